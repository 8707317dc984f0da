// Reading and writing the preflight entry limits.
#include "meteocore/sounding/records/OperatorPreflyLimits.h"

#include "meteocore/config/Options.h"

namespace qm {

// The record's current value is passed as the fallback of getflodef, so a key missing from the
// options leaves that limit as it was before the call.
void TOperatorPreflyLimits::LoadFromOptions(TOptions& options) {
    for (const TPreflyLimitOption& o : kPreflyLimitOptions)
        this->*o.field = options.getflodef(o.key, this->*o.field);
}

// Writes all ten limits, one setflo per row of kPreflyLimitOptions, under the same keys
// LoadFromOptions reads.
void TOperatorPreflyLimits::SaveToOptions(TOptions& options) const {
    for (const TPreflyLimitOption& o : kPreflyLimitOptions) options.setflo(o.key, this->*o.field);
}

}  // namespace qm
