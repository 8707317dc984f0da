// Shared helpers of the derived-quantity tests: an options store in a temporary folder, records wired to a
// processor, synthetic tracks built in a local east-north-up frame, and the collector's per-sample steps.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/runtime/Prompt.h"
#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/derived/ProfileProcessor.h"
#include "meteocore/sounding/math/Mathematics.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

// Reads a member of a packed record by value, so assertions never bind a reference to it.
template <class T>
T Val(T v) {
    return v;
}

class FixedClock : public IClock {
  public:
    TDateTime nowLocal() const override { return now; }
    TDateTime now = 45000.5;
};

class FakeOwner : public IMeteoRecordsOwner {
  public:
    TDataCollectorState CollectorState() const override { return state; }
    int32_t SmoothingWindowLag() const override { return 0; }
    int32_t SplineNCW() const override { return 0; }
    void SetCollectorState(TDataCollectorState s) override { state = s; }
    void ClearFlyJustEnded() override {}
    TDataCollectorState state = dcsCompleted;
};

// Answers every question from a script (no when the script ran out) and records what was asked, with
// the tracked locks the asking thread held at that moment.
class ScriptedPrompt final : public IPrompt {
  public:
    void ShowMessage(const std::string& text, const std::string&, PromptIcon) override {
        messages.push_back(text);
    }
    bool Confirm(const std::string& text, const std::string& caption) override {
        questions.push_back(caption + ": " + text);
        locksHeldAtQuestions.push_back(TrackedLocksHeldByThisThread());
        // What the rest of the workstation does while the operator thinks.
        if (whileAsking) whileAsking();
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<bool> answers;
    std::vector<std::string> questions;
    std::vector<int> locksHeldAtQuestions;
    std::vector<std::string> messages;
    std::function<void()> whileAsking;
};

// Unit vectors of the local frame at a geodetic position (degrees), in ECEF.
struct TLocalFrame {
    TEcefPoint east, north, up;
    explicit TLocalFrame(double latDeg, double lonDeg) {
        const double f = latDeg * M_PI / 180.0, l = lonDeg * M_PI / 180.0;
        east = {-std::sin(l), std::cos(l), 0};
        north = {-std::sin(f) * std::cos(l), -std::sin(f) * std::sin(l), std::cos(f)};
        up = {std::cos(f) * std::cos(l), std::cos(f) * std::sin(l), std::sin(f)};
    }
    TEcefPoint Vector(double e, double n, double u) const {
        return {e * east.X + n * north.X + u * up.X, e * east.Y + n * north.Y + u * up.Y,
                e * east.Z + n * north.Z + u * up.Z};
    }
};

// A sample at time t (s of the day) at an ECEF position, with the given raw telemetry.
inline zpUniPacket TrackSample(double t, const TEcefPoint& pos, double temperature = 10.0,
                               double humidity = 50.0) {
    zpUniPacket p = ZeroRecord<zpUniPacket>();
    p.SRC.SpecTime = t;
    p.SRC.srcECEF_X_m = pos.X;
    p.SRC.srcECEF_Y_m = pos.Y;
    p.SRC.srcECEF_Z_m = pos.Z;
    p.SRC.valTEMPgrad_src = temperature;
    p.SRC.valTEMPgrad_radc = temperature;
    p.SRC.valHUMpers_src = humidity;
    return p;
}

class DerivedFixture : public ::testing::Test {
  protected:
    // Station near Moscow at 150 m.
    static constexpr double kLat = 55.75, kLon = 37.62, kHeight = 150.0;

    DerivedFixture() {
        PointLogsInto(dir_.path(), "test_derived");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        station_ = GeodeticToEcef(kHeight, kLon, kLat);
        options_->setflo(kOptStatEcefX, station_.X);
        options_->setflo(kOptStatEcefY, station_.Y);
        options_->setflo(kOptStatEcefZ, station_.Z);
        options_->setflo(kOptStatLat, kLat);
        options_->setflo(kOptStatLon, kLon);
        options_->setflo(kOptStatHeight, kHeight);
        // Midnight at the station: the sun is down, so no radiation correction unless a test wants one.
        clock_.now = EncodeDate(2024, 1, 15) + 0.0;
        env_.Options = options_.get();
        env_.Clock = &clock_;
        processor_ = std::make_unique<TProfileProcessor>(*options_);
        processor_->Params.SetSplineLength(10);
        env_.Processor = processor_.get();
        data_ = NewRecord();
        hdata_ = NewRecord();
        data_->SetOwner(&owner_);
        data_->AttrSet_VAR_Float("gmt", 3.0);
        data_->FCollectStartTime = clock_.now;
    }
    ~DerivedFixture() override {
        processor_->Forget(*data_);
        processor_->Forget(*hdata_);
        data_.reset();
        hdata_.reset();
        ResetLogsForTest();
    }

    std::unique_ptr<TMeteoDataRecords> NewRecord() {
        auto r = std::make_unique<TMeteoDataRecords>(&env_);
        r->Init();
        return r;
    }

    // The collector's steps for a new sample: append, smooth the newest window, correct the newest
    // temperature, recompute the navigation of the samples the smoothing moved.
    static void Feed(TProfileProcessor& pp, TMeteoDataRecords& d, zpUniPacket p) {
        TMeteoDataRecordsLock lock(d);
        p.filtHUMpers = p.SRC.valHUMpers_src;
        p.filtTEMPgrad_src = p.SRC.valTEMPgrad_src;
        p.SRC.flytime = d.Count() == 0 ? 0.0 : p.SRC.SpecTime - d.Data.front().SRC.SpecTime;
        const int32_t b = d.AddElemData(p);
        const int32_t len = pp.Params.ECEFSplineLength;
        if (d.Count() >= 3) {
            pp.DoFilterECEFsrc(d, b - len + 1, len, false);
            pp.DoFilterTelemetryProceed(d, b - len + 1, false, len);
        }
        pp.CorrentTempRadioactive(d, b);
        for (int32_t i = std::max(0, b + pp.Params.SplineNCW - len); i <= b; ++i)
            pp.RecalcNaviInfo(d, i, false);
    }
    void Feed(const zpUniPacket& p) { Feed(*processor_, *data_, p); }

    // A straight track from the station: constant velocity (east, north, up m/s in the station's frame),
    // one sample a second from t0.
    std::vector<zpUniPacket> StraightTrack(int n, double e, double nn, double u, double t0 = 36000.0,
                                           double startHeight = 0.0) const {
        const TLocalFrame f(kLat, kLon);
        const TEcefPoint v = f.Vector(e, nn, u);
        const TEcefPoint s0 = f.Vector(0, 0, startHeight);
        std::vector<zpUniPacket> out;
        for (int i = 0; i < n; ++i) {
            const double dt = i;
            out.push_back(TrackSample(t0 + dt, {station_.X + s0.X + v.X * dt, station_.Y + s0.Y + v.Y * dt,
                                                station_.Z + s0.Z + v.Z * dt}));
        }
        return out;
    }

    TempDir dir_;
    std::unique_ptr<TOptions> options_;
    FixedClock clock_;
    FakeOwner owner_;
    TMeteoRecordsEnv env_;
    TEcefPoint station_;
    std::unique_ptr<TProfileProcessor> processor_;
    std::unique_ptr<TMeteoDataRecords> data_;
    std::unique_ptr<TMeteoDataRecords> hdata_;
};

}  // namespace qm::test
