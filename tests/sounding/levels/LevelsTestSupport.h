// Shared helpers of the significant-level tests: a record filled from rows of height, temperature, humidity,
// wind and pressure, an options store in a temporary folder, and a stand-in for the collector's state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

// One sample of a test profile.
struct TLevelRow {
    double h = 0;   // HeightCorrected, m
    double t = 0;   // filtTEMPgrad_radc, °C
    double u = 50;  // filtHUMpers, %
    double v = 0;   // Vwind, m/s
    double d = 0;   // VaPlainGrad, degrees
    double p = 0;   // valPressure, hPa
};

// The collector's state as its own record sees it.
class LevelsOwner : public IMeteoRecordsOwner {
  public:
    TDataCollectorState CollectorState() const override { return state; }
    int32_t SmoothingWindowLag() const override { return lag; }
    int32_t SplineNCW() const override { return ncw; }
    void SetCollectorState(TDataCollectorState s) override { state = s; }
    void ClearFlyJustEnded() override {}
    TDataCollectorState state = dcsCompleted;
    int32_t lag = 0;
    int32_t ncw = 0;
};

// The standard-atmosphere pressure (hPa) at a geopotential height (m), troposphere and lower stratosphere.
inline double StandardPressureAt(double h) {
    if (h <= 11000) return 1013.25 * std::pow(1 - 2.25577e-5 * h, 5.25588);
    return 226.32 * std::exp(-(h - 11000) / 6341.6);
}

// A record with an options store of its own; rows are appended as samples.
class LevelsRecord {
  public:
    LevelsRecord() {
        PointLogsInto(dir_.path(), "test_levels");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        env_.Options = options_.get();
        mdr_ = std::make_unique<TMeteoDataRecords>(&env_);
        mdr_->Init();
    }
    ~LevelsRecord() {
        mdr_.reset();
        ResetLogsForTest();
    }
    LevelsRecord(const LevelsRecord&) = delete;
    LevelsRecord& operator=(const LevelsRecord&) = delete;

    TMeteoDataRecords& mdr() { return *mdr_; }
    TOptions& options() { return *options_; }
    // Makes the record the collector's own, in the given state.
    LevelsOwner& OwnedBy(TDataCollectorState state) {
        owner_.state = state;
        mdr_->SetOwner(&owner_);
        return owner_;
    }

    void Append(const TLevelRow& r) {
        zpUniPacket p = ZeroRecord<zpUniPacket>();
        p.HeightCorrected = r.h;
        p.filtTEMPgrad_radc = r.t;
        p.filtHUMpers = r.u;
        p.Vwind = r.v;
        p.VaPlainGrad = r.d;
        p.valPressure = r.p;
        p.Latitude = 55.75;
        mdr_->AddElemData(p);
    }
    void Append(const std::vector<TLevelRow>& rows) {
        for (const TLevelRow& r : rows) Append(r);
    }
    // The points of a list as (DataIndex, type, tag).
    std::vector<TSpecPoint> Points(int id) {
        TSpecPointsRecords& l = mdr_->SpecPoints[static_cast<size_t>(id)];
        l.Lock();
        std::vector<TSpecPoint> out = l.Data;
        l.Unlock();
        return out;
    }
    std::vector<int32_t> Indexes(int id) {
        std::vector<int32_t> out;
        for (const TSpecPoint& p : Points(id)) out.push_back(p.DataIndex);
        return out;
    }

  private:
    TempDir dir_;
    std::unique_ptr<TOptions> options_;
    TMeteoRecordsEnv env_;
    LevelsOwner owner_;
    std::unique_ptr<TMeteoDataRecords> mdr_;
};

// A profile climbing at `step` metres a sample from `h0`, with pressure from the standard atmosphere; the
// caller fills the values.
inline std::vector<TLevelRow> ClimbingRows(int n, double step = 5, double h0 = 150) {
    std::vector<TLevelRow> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TLevelRow& r = rows[static_cast<size_t>(i)];
        r.h = h0 + step * i;
        r.p = StandardPressureAt(r.h);
    }
    return rows;
}

}  // namespace qm::test
