// Shared helpers of the product tests: a sounding built row by row with exact telegram heights, the
// station's ground observation, and an options store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "meteocore/config/Options.h"
#include "meteocore/sounding/math/MathConstants.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogs.h"

namespace qm::test {

// One sample of a hand-made profile.
struct TProductRow {
    double h = 0;   // telegram (geopotential) height, m
    double p = 0;   // hPa
    double t = 0;   // °C
    double u = 50;  // %
    double v = 0;   // wind speed, m/s
    double d = 0;   // direction the wind blows from, degrees
};

// The standard-atmosphere pressure (hPa) at a geopotential height (m), troposphere and lower stratosphere.
inline double StdPressure(double h) {
    if (h <= 11000) return 1013.25 * std::pow(1 - 2.25577e-5 * h, 5.25588);
    return 226.32 * std::exp(-(h - 11000) / 6341.6);
}

// The standard-atmosphere temperature (°C) at a geopotential height (m).
inline double StdTemperature(double h) {
    return h <= 11000 ? 15 - 0.0065 * h : -56.5;
}

// A sounding with an options store of its own; rows are appended as samples one second apart.
class ProductRecord {
  public:
    ProductRecord() {
        PointLogsInto(dir_.path(), "test_products");
        options_ = std::make_unique<TOptions>("meteo", dir_.path() / "root", nullptr);
        env_.Options = options_.get();
        mdr_ = std::make_unique<TMeteoDataRecords>(&env_);
        mdr_->Init();
    }
    ~ProductRecord() {
        mdr_.reset();
        ResetLogsForTest();
    }
    ProductRecord(const ProductRecord&) = delete;
    ProductRecord& operator=(const ProductRecord&) = delete;

    TMeteoDataRecords& mdr() { return *mdr_; }
    TOptions& options() { return *options_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The station height and its ground observation.
    void Station(double hs, double p, double t, double u, double v = 0, double d = 0) {
        mdr_->AttrSet_OngroundInfoHeight(hs);
        zpUniPStationRec& st = mdr_->FStation;
        st.valPressure = p;
        st.valTEMPgrad_radc = t;
        st.valTEMPgrad_src = t;
        st.filtTEMPgrad_radc = t;
        st.filtHUMpers = u;
        st.Vwind = v;
        st.VaRad = d * kDegToRad;
        st.VaGrad = d;
    }

    void Append(const TProductRow& r) {
        zpUniPacket p = ZeroRecord<zpUniPacket>();
        const int32_t i = mdr_->Count();
        p.HeightCorrected = r.h;
        // The geopotential cache holds the telegram height itself, so tests read exact heights.
        p._hgp_cache_scrheight = r.h;
        p._hgp_cache_value = r.h;
        p.valPressure = r.p;
        p.filtTEMPgrad_radc = r.t;
        p.SRC.valTEMPgrad_radc = r.t;
        p.SRC.valTEMPgrad_src = r.t;
        p.filtHUMpers = r.u;
        p.Vwind = r.v;
        p.VaGrad = r.d;
        p.VaRad = r.d * kDegToRad;
        p.Vnorth = -r.v * std::cos(r.d * kDegToRad);
        p.Veast = -r.v * std::sin(r.d * kDegToRad);
        p.DewPoint = r.t - 5;
        p.Latitude = 55.75;
        p.Longitude = 37.62;
        p.SRC.flytime = i;
        p.SRC.SpecTime = 40000 + i;
        mdr_->AddElemData(p);
    }
    void Append(const std::vector<TProductRow>& rows) {
        for (const TProductRow& r : rows) Append(r);
    }
    void AddPoint(int list, int32_t index, TSpecPointType type) {
        mdr_->SpecPoints[static_cast<size_t>(list)].AddSpecPointIndex(index, type, true);
    }

  private:
    TempDir dir_;
    std::unique_ptr<TOptions> options_;
    TMeteoRecordsEnv env_;
    std::unique_ptr<TMeteoDataRecords> mdr_;
};

// A standard-atmosphere ascent from h0 by `step` metres a sample up to `top`, humidity 60 %, a westerly
// wind growing 1 m/s a kilometre.
inline std::vector<TProductRow> StandardAscent(double h0, double top, double step) {
    std::vector<TProductRow> rows;
    for (double h = h0; h <= top + 1e-9; h += step)
        rows.push_back({h, StdPressure(h), StdTemperature(h), 60, 3 + h / 1000, 270});
    return rows;
}

}  // namespace qm::test
