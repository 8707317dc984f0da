// Shared helpers of the sounding record tests: temporary options store, logs, a fixed clock and fakes of
// the processing stages, the collector and the options override table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PackedValue.h"
#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

class FixedClock : public IClock {
  public:
    TDateTime nowLocal() const override { return now; }
    TDateTime now = 45000.5;
};

// Records every stage it is asked to run, with the profile lock state checked.
class FakeProcessor : public IMeteoRecordsProcessor {
  public:
    void RefindTropopauses(TMeteoDataRecords&, int32_t maxi) override {
        calls.push_back("trop:" + std::to_string(maxi));
    }
    void CorrentTempRadioactive(TMeteoDataRecords&, int32_t index) override {
        calls.push_back("radc:" + std::to_string(index));
    }
    void RecalcRadiationCorrections(TMeteoDataRecords&) override { calls.push_back("radiation"); }
    void SmoothWholeProfile(TMeteoDataRecords&) override { calls.push_back("smooth"); }
    void RecalcWindGradients(TMeteoDataRecords&) override { calls.push_back("gradients"); }
    void RecalcUnwrappedDirections(TMeteoDataRecords&) override { calls.push_back("unwrap"); }
    void RefindSpecPoints(TMeteoDataRecords&, int listIndex) override {
        calls.push_back("points:" + std::to_string(listIndex));
    }
    void RecalcLayerMeanWind(TMeteoDataRecords&) override { calls.push_back("meanwind"); }

    bool Called(const std::string& what) const {
        for (const auto& c : calls)
            if (c == what) return true;
        return false;
    }
    std::vector<std::string> calls;
};

class FakeOwner : public IMeteoRecordsOwner {
  public:
    TDataCollectorState CollectorState() const override { return state; }
    int32_t SmoothingWindowLag() const override { return lag; }
    int32_t SplineNCW() const override { return ncw; }
    void SetCollectorState(TDataCollectorState s) override { state = s; }
    void ClearFlyJustEnded() override { flyJustEndedCleared = true; }

    TDataCollectorState state = dcsPrepare;
    int32_t lag = 0;
    int32_t ncw = 0;
    bool flyJustEndedCleared = false;
};

class FakeOverrides : public IFlightOptionOverrides {
  public:
    void Make(TDORExtensionS& into) override {
        ++made;
        into = snapshot;
    }
    void Attach(const TDORExtensionS& overrides) override {
        attached = overrides;
        ++attachCount;
    }
    void Detach() override { ++detachCount; }
    void StationEcefChanged() override { ++ecefChanged; }

    TDORExtensionS snapshot;
    TDORExtensionS attached;
    int made = 0, attachCount = 0, detachCount = 0, ecefChanged = 0;
};

// An options store in a temporary data root, logs in the same folder, and an environment for records.
class RecordsFixture : public ::testing::Test {
  protected:
    RecordsFixture() {
        PointLogsInto(dir_.path(), "test_records");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        env_.Options = options_.get();
        env_.Clock = &clock_;
        env_.Processor = &processor_;
        env_.Overrides = &overrides_;
    }
    ~RecordsFixture() override { ResetLogsForTest(); }

    TOptions& opts() { return *options_; }

    // An initialised record of this fixture's environment.
    std::unique_ptr<TMeteoDataRecords> NewRecord() {
        auto r = std::make_unique<TMeteoDataRecords>(&env_);
        r->Init();
        return r;
    }

    TempDir dir_{"qm_records"};
    std::unique_ptr<TOptions> options_;
    FixedClock clock_;
    FakeProcessor processor_;
    FakeOverrides overrides_;
    TMeteoRecordsEnv env_;
};

// A packet with the given corrected height and pressure, otherwise zero.
inline zpUniPacket Sample(double height, double pressure = 0) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.HeightCorrected = height;
    p.valPressure = pressure;
    return p;
}

}  // namespace qm::test
