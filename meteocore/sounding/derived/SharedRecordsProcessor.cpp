// The shared after-load processor: every call under one mutex, taken after the record's own lock.
#include "meteocore/sounding/derived/SharedRecordsProcessor.h"

namespace qm {

// Each method holds m_ for the whole forwarded call and releases it on return or on an exception,
// so calls for different records also run one at a time. The record's own lock is not taken here
// and must already be held.
void TSharedRecordsProcessor::RefindTropopauses(TMeteoDataRecords& mdr, int32_t maxi) {
    std::lock_guard lock(m_);
    processor_.RefindTropopauses(mdr, maxi);
}

// This lock is taken per sample, so a loop over indexes locks and unlocks m_ once per index, and
// other threads' calls can run between samples.
void TSharedRecordsProcessor::CorrentTempRadioactive(TMeteoDataRecords& mdr, int32_t index) {
    std::lock_guard lock(m_);
    processor_.CorrentTempRadioactive(mdr, index);
}

void TSharedRecordsProcessor::RecalcRadiationCorrections(TMeteoDataRecords& mdr) {
    std::lock_guard lock(m_);
    processor_.RecalcRadiationCorrections(mdr);
}

void TSharedRecordsProcessor::SmoothWholeProfile(TMeteoDataRecords& mdr) {
    std::lock_guard lock(m_);
    processor_.SmoothWholeProfile(mdr);
}

void TSharedRecordsProcessor::RecalcWindGradients(TMeteoDataRecords& mdr) {
    std::lock_guard lock(m_);
    processor_.RecalcWindGradients(mdr);
}

void TSharedRecordsProcessor::RecalcUnwrappedDirections(TMeteoDataRecords& mdr) {
    std::lock_guard lock(m_);
    processor_.RecalcUnwrappedDirections(mdr);
}

void TSharedRecordsProcessor::RefindSpecPoints(TMeteoDataRecords& mdr, int listIndex) {
    std::lock_guard lock(m_);
    processor_.RefindSpecPoints(mdr, listIndex);
}

void TSharedRecordsProcessor::RecalcLayerMeanWind(TMeteoDataRecords& mdr) {
    std::lock_guard lock(m_);
    processor_.RecalcLayerMeanWind(mdr);
}

}  // namespace qm
