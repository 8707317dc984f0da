// Settings of the layer mean-wind calculator.
#include "meteocore/sounding/records/MidWindCalculator.h"

#include "meteocore/config/Options.h"

namespace qm {

// Loads and saves the requested layer's bottom and top heights and the graphical binding step as
// floating-point options under fixed keys. On loading, each missing key falls back to its header
// default.
void TMidWindCalculator::LoadFromOptions(TOptions& options) {
    DstBottomHeight = options.getflodef(kMidWindBottomKey, kMidWindBottomDefault);
    DstTopHeight = options.getflodef(kMidWindTopKey, kMidWindTopDefault);
    GraphicalBindingStep = options.getflodef(kMidWindStepKey, kMidWindStepDefault);
}

void TMidWindCalculator::SaveToOptions(TOptions& options) const {
    options.setflo(kMidWindBottomKey, DstBottomHeight);
    options.setflo(kMidWindTopKey, DstTopHeight);
    options.setflo(kMidWindStepKey, GraphicalBindingStep);
}

}  // namespace qm
