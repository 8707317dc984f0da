// Smoothing windows, navigation, winds, pressure, radiation correction and the guards against holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "DerivedTestSupport.h"
#include "meteocore/sounding/math/Smoother.h"

namespace qm::test {
namespace {

using Derived = DerivedFixture;

constexpr double kSentinel = 12345.0;
constexpr double kHumSentinel = 77.0;  // below the humidity ceiling the telemetry step applies

// Every Double of a packet the processing writes, by name, so a failure names the field. The record is
// packed: fields are read by offset into a local.
struct NamedField {
    const char* name;
    size_t offset;
};
#define QM_FIELD(f)                  \
    NamedField {                     \
#f, offsetof(zpUniPacket, f) \
    }
const NamedField kDerivedFields[] = {
    QM_FIELD(Latitude),
    QM_FIELD(Longitude),
    QM_FIELD(HeightWgs84),
    QM_FIELD(HeightCorrected),
    QM_FIELD(pdDownRange),
    QM_FIELD(pdazimuth),
    QM_FIELD(pdElevationAngle),
    QM_FIELD(RelativeHeight),
    QM_FIELD(Vx),
    QM_FIELD(Vy),
    QM_FIELD(Vz),
    QM_FIELD(VaRad),
    QM_FIELD(VaPlain),
    QM_FIELD(Vwind),
    QM_FIELD(Vup),
    QM_FIELD(Vnorth),
    QM_FIELD(Veast),
    QM_FIELD(valPressure),
    QM_FIELD(filtTEMPgrad_radc),
    QM_FIELD(filtHUMpers),
    QM_FIELD(filtECEF_X_m),
    QM_FIELD(DewPoint),
    QM_FIELD(Vlimit),
    QM_FIELD(HeightCorrection),
};
#undef QM_FIELD

double At(const zpUniPacket& p, size_t offset) {
    double v = 0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&p) + offset, sizeof v);
    return v;
}

void ExpectAllFinite(const TMeteoDataRecords& mdr) {
    for (int32_t i = 0; i < mdr.Count(); ++i) {
        const zpUniPacket& p = mdr.Data[static_cast<size_t>(i)];
        for (const NamedField& f : kDerivedFields)
            EXPECT_TRUE(std::isfinite(At(p, f.offset))) << f.name << " of sample " << i;
        for (size_t k = 0; k < std::extent_v<decltype(zpUniPacket::WindGradients)>; ++k)
            EXPECT_TRUE(std::isfinite(At(p, offsetof(zpUniPacket, WindGradients) + 8 * k)))
                << "gradient " << i;
        EXPECT_TRUE(std::isfinite(Val(p.SRC.flytime))) << i;
        EXPECT_TRUE(std::isfinite(Val(p.SRC.valTEMPgrad_radc))) << i;
    }
}

TEST_F(Derived, SmoothingLeavesTheFirstHalfOfTheWindowAndSkipsTinyRanges) {
    // Three samples: nothing is smoothed, whatever the smoothed fields held stays.
    for (const zpUniPacket& p : StraightTrack(3, 1, 1, 5)) data_->AddElemData(p);
    for (zpUniPacket& p : data_->Data) p.filtECEF_X_m = p.filtTEMPgrad_src = kSentinel;
    processor_->DoFilterECEFsrc(*data_, 0, 3, true);
    processor_->DoReFilterECEFsrc(*data_, 0, 3, true);
    processor_->DoFilterTelemetryProceed(*data_, 0, true, 3);
    for (const zpUniPacket& p : data_->Data) {
        EXPECT_EQ(Val(p.filtECEF_X_m), kSentinel);
        EXPECT_EQ(Val(p.filtTEMPgrad_src), kSentinel);
    }

    // A window of 10 with SplineNCW 5: positions 0..4 keep their values, 5..9 are written.
    data_->Zero();
    for (const zpUniPacket& p : StraightTrack(10, 1, 1, 5)) data_->AddElemData(p);
    for (zpUniPacket& p : data_->Data) {
        p.filtECEF_Y_m = kSentinel;
        p.filtHUMpers = kHumSentinel;
    }
    processor_->DoFilterECEFsrc(*data_, 0, 10, true);
    processor_->DoFilterTelemetryProceed(*data_, -5, true, 10);  // a start below 0 counts from 0
    for (int32_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
        if (i < 5) {
            EXPECT_EQ(Val(p.filtECEF_Y_m), kSentinel);
            EXPECT_EQ(Val(p.filtHUMpers), kHumSentinel);
        } else {
            // A straight line is reproduced by the smoother.
            EXPECT_NEAR(Val(p.filtECEF_Y_m), Val(p.SRC.srcECEF_Y_m), 1e-6);
            EXPECT_NEAR(Val(p.filtHUMpers), 50.0, 1e-9);
        }
    }
    // The whole-range variant writes every sample.
    processor_->DoReFilterECEFsrc(*data_, 0, 10, true);
    for (const zpUniPacket& p : data_->Data) EXPECT_NEAR(Val(p.filtECEF_Y_m), Val(p.SRC.srcECEF_Y_m), 1e-6);
}

TEST_F(Derived, TelemetryRefilterCoversEveryChunkAndLimitsHumidity) {
    // 400 samples: chunks of 75 every 70 from the end must reach the first sample.
    std::vector<zpUniPacket> track = StraightTrack(400, 1, 1, 5);
    for (size_t i = 0; i < track.size(); ++i) {
        track[i].SRC.valTEMPgrad_src = 20.0 - 0.01 * static_cast<double>(i);
        track[i].SRC.valHUMpers_src = i % 2 == 0 ? 110.0 : 104.0;  // smoothed above 100: capped
    }
    track[200].SRC.valHUMpers_src = NAN;  // takes no part and is zeroed afterwards
    for (const zpUniPacket& p : track) data_->AddElemData(p);
    for (zpUniPacket& p : data_->Data) p.filtTEMPgrad_src = kSentinel;
    processor_->DoReFilterTelemetry(*data_, 0, true, 400);
    for (int32_t i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
        EXPECT_NEAR(Val(p.filtTEMPgrad_src), 20.0 - 0.01 * i, 0.05);
        EXPECT_EQ(Val(p.filtTEMPgrad_radc), Val(p.filtTEMPgrad_src));  // night: no radiation correction
        if (i == 200) {
            EXPECT_EQ(Val(p.filtHUMpers), 0.0);
        } else {
            EXPECT_EQ(Val(p.filtHUMpers), 100.0);
        }
    }
}

TEST_F(Derived, StraightAscentGivesTheTrueWindRangeAzimuthAndElevation) {
    struct Case {
        double east, north;
    };
    for (const Case c : {Case{-3, 6}, Case{12, 0}, Case{-7, -7}, Case{0.5, -20}}) {
        SCOPED_TRACE(testing::Message() << c.east << "," << c.north);
        data_->Zero();
        processor_->Forget(*data_);
        const std::vector<zpUniPacket> track = StraightTrack(120, c.east, c.north, 5.0);
        for (const zpUniPacket& p : track) Feed(p);
        const double speed = std::hypot(c.east, c.north);
        double from = std::atan2(-c.east, -c.north) * 180.0 / M_PI;
        if (from < 0) from += 360.0;
        const TLocalFrame f(kLat, kLon);
        for (int32_t i = 20; i < data_->Count(); ++i) {
            SCOPED_TRACE(i);
            const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
            EXPECT_NEAR(Val(p.Vnorth), c.north, 0.02);
            EXPECT_NEAR(Val(p.Veast), c.east, 0.02);
            EXPECT_NEAR(Val(p.Vwind), speed, 0.02);
            EXPECT_NEAR(Val(p.VaGrad), from, 0.2);
            EXPECT_NEAR(Val(p.Vup), 5.0, 0.01);  // a straight line rises off the curved earth
            // Geometry against the station, from the known displacement.
            const double t = i;
            const double e = c.east * t, n = c.north * t, u = 5.0 * t;
            EXPECT_NEAR(Val(p.pdDownRange), std::sqrt(e * e + n * n + u * u), 1e-3);
            double az = std::atan2(e, n) * 180.0 / M_PI;
            if (az < 0) az += 360.0;
            EXPECT_NEAR(Val(p.pdazimuth), az, 1e-3);
            // The navigation height is on a 0.51 m larger ellipsoid; the elevation follows it.
            // ...and a straight track leaves the curved surface by d²/2R.
            const double rise = (e * e + n * n) / (2 * 6.38e6);
            EXPECT_NEAR(Val(p.RelativeHeight), u + 0.51 + rise, 0.03);
            EXPECT_NEAR(Val(p.pdElevationAngle),
                        std::asin((u + 0.51 + rise) / std::sqrt(e * e + n * n + u * u)) * 180.0 / M_PI, 0.02);
            EXPECT_NEAR(Val(p.SRC.flytime), t, 1e-9);
        }
    }
}

TEST_F(Derived, GroundWindBlendsIntoTheMeasuredWindUntilTust) {
    // Ground wind 4 m/s from the south (its north component 4); the sonde moves north at 10 m/s.
    data_->FStation.Vwind = 4.0;
    data_->FStation.VaRad = 3.1415926;
    const std::vector<zpUniPacket> track = StraightTrack(40, 0, 10, 5);
    for (const zpUniPacket& p : track) Feed(p);
    struct Case {
        int index;
        double north;
    };
    // At flight time 2 s: 4 + (10 - 4) * 2 / 5.
    for (const Case c :
         {Case{1, 4 + 6 * 0.2}, Case{2, 6.4}, Case{4, 4 + 6 * 0.8}, Case{5, 10.0}, Case{30, 10.0}}) {
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(Val(data_->Data[static_cast<size_t>(c.index)].Vnorth), c.north, 1e-3);
    }
}

TEST_F(Derived, PressureFollowsTheHydrostaticProfileFromTheGroundPressure) {
    // A dry standard-like atmosphere: 15 °C at the ground falling 6.5 K/km; ground pressure 1000 hPa at
    // the ground data height (the station's).
    data_->FStation.valPressure = 1000.0;
    data_->FStation.valTEMPgrad_radc = 15.0;
    data_->AttrSet_OngroundInfoHeight(kHeight);
    const double lapse = 0.0065;
    std::vector<zpUniPacket> track = StraightTrack(2000, 2, 3, 5.0);
    for (size_t i = 0; i < track.size(); ++i) {
        const double u = 5.0 * static_cast<double>(i);
        track[i].SRC.valTEMPgrad_src = 15.0 - lapse * u;
        track[i].SRC.valHUMpers_src = 0.0;
    }
    for (const zpUniPacket& p : track) Feed(p);
    // The reference: p = p0 (T/T0)^(g0/(Rd L)) in geopotential height above the ground data height.
    const double g0Rd = 0.0341632;
    const double latRad = kLat * M_PI / 180.0;
    for (int32_t i = 100; i < data_->Count(); i += 97) {
        SCOPED_TRACE(i);
        const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
        const double dz = GeopotentialHeight(latRad, p.HeightCorrected) - GeopotentialHeight(latRad, kHeight);
        const double T0 = 288.15;
        const double expected = 1000.0 * std::pow((T0 - lapse * dz) / T0, g0Rd / lapse);
        EXPECT_NEAR(Val(p.valPressure), expected, 0.5);
    }
    // Nearly 10 km up the pressure is far below the ground pressure: the chain really integrates.
    EXPECT_LT(Val(data_->Data.back().valPressure), 300.0);

    // Without a ground pressure nothing is computed.
    data_->Zero();
    data_->FStation.valPressure = 0;
    for (size_t i = 0; i < 50; ++i) Feed(track[i]);
    for (const zpUniPacket& p : data_->Data) EXPECT_EQ(Val(p.valPressure), 0.0);
}

TEST_F(Derived, PressureReferenceIsTheGroundBelowThirtyMetres) {
    data_->FStation.valPressure = 1000.0;
    data_->FStation.valTEMPgrad_radc = 15.0;
    data_->AttrSet_OngroundInfoHeight(kHeight);
    for (const zpUniPacket& p : StraightTrack(10, 0, 0, 5.0)) Feed(p);
    // Poison the predecessor: samples below 30 m must not use it, samples above must.
    TMeteoDataRecordsLock lock(*data_);
    for (int32_t i : {4, 8}) {
        SCOPED_TRACE(i);
        const double before = data_->Data[static_cast<size_t>(i)].valPressure;
        data_->Data[static_cast<size_t>(i) - 1].valPressure = 500.0;
        processor_->RecalculatePressure(*data_, i, false);
        const double after = data_->Data[static_cast<size_t>(i)].valPressure;
        if (data_->Data[static_cast<size_t>(i)].RelativeHeight < 30) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_LT(after, 500.0);
            EXPECT_GT(after, 490.0);
        }
    }
}

TEST_F(Derived, NumericHolesAreMarkedMissingNeverNaN) {
    // No station height (the options' -1e6), no ground pressure, a first sample at the station, a
    // stretch without navigation and a position that is not a number.
    options_->setflo(kOptStatHeight, -1000000.0);
    processor_->ReloadSettings();
    std::vector<zpUniPacket> track = StraightTrack(60, 3, 4, 5.0);
    for (int i = 20; i < 24; ++i) track[static_cast<size_t>(i)].SRC.resetECEF();
    track[40].SRC.srcECEF_Y_m = NAN;
    for (const zpUniPacket& p : track) Feed(p);
    ExpectAllFinite(*data_);

    const zpUniPacket& first = data_->Data[0];
    EXPECT_TRUE(IsMissing(first.RelativeHeight));
    EXPECT_TRUE(IsMissing(first.pdElevationAngle));
    EXPECT_TRUE(IsMissing(Val(data_->Data[30].pdElevationAngle)));
    EXPECT_EQ(Val(data_->Data[30].valPressure), 0.0);  // no ground pressure: not computed

    // A station height and a ground pressure, and the whole profile recomputed as after loading a file.
    options_->setflo(kOptStatHeight, kHeight);
    processor_->ReloadSettings();
    data_->FStation.valPressure = 1000.0;
    data_->Data[0].valPressure = 0;
    processor_->RecalcAll(*data_);
    ExpectAllFinite(*data_);
    // Through the fix loss the track is interpolated: heights and winds run on.
    for (int32_t i = 20; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Val(data_->Data[static_cast<size_t>(i)].Vnorth), 4.0, 0.05);
        EXPECT_NEAR(Val(data_->Data[static_cast<size_t>(i)].HeightCorrected), kHeight + 5.0 * i, 1.0);
    }
    EXPECT_FALSE(IsMissing(Val(data_->Data[30].pdElevationAngle)));
    EXPECT_GT(Val(data_->Data[30].valPressure), 900.0);
}

TEST_F(Derived, ZeroRangeAtTheStationIsMissingElevation) {
    // The smoothed position is the station itself.
    zpUniPacket p = TrackSample(100, station_);
    p.filtECEF_X_m = station_.X;
    p.filtECEF_Y_m = station_.Y;
    p.filtECEF_Z_m = station_.Z;
    processor_->RecalcNaviInfoSingle(*data_, p);
    EXPECT_EQ(Val(p.pdDownRange), 0.0);
    EXPECT_TRUE(IsMissing(Val(p.pdElevationAngle)));
    EXPECT_TRUE(IsMissing(Val(p.pdazimuth)));
    EXPECT_NEAR(Val(p.Latitude), kLat, 1e-6);
    EXPECT_NEAR(Val(p.HeightWgs84), kHeight + 0.51, 0.05);
}

TEST_F(Derived, RadiationCorrectionFollowsTheFormulaAndTheHeightRamp) {
    // Local noon in June at the station: the sun is high.
    data_->FCollectStartTime = EncodeDate(2024, 6, 21) + 12.5 / 24.0;
    options_->setflo(kOptRcorrHs, 800);
    options_->setflo(kOptRcorrHc, 1000);
    processor_->ReloadSettings();
    struct Case {
        double height, scale;
    };
    for (const Case c :
         {Case{500, 0}, Case{800, 0}, Case{900, 0.5}, Case{950, 0.75}, Case{1000, 1}, Case{15000, 1}}) {
        SCOPED_TRACE(c.height);
        data_->Zero();
        zpUniPacket p = TrackSample(100, station_, -20.0);
        p.filtTEMPgrad_src = -20.5;
        p.Latitude = kLat;
        p.Longitude = kLon;
        p.HeightCorrected = c.height;
        data_->AddElemData(p);
        processor_->CorrentTempRadioactive(*data_, 0);
        const double alpha = SunElevation(3.0, data_->FCollectStartTime, kLon, kLat);
        ASSERT_GT(alpha, 50);
        const double full = std::exp(0.0815 * (c.height / 1000.0 - 1.0 / (0.0014 * alpha + 0.038)));
        const zpUniPacket& q = data_->Data[0];
        EXPECT_NEAR(Val(q.SRC.valTEMPradcorr), full * c.scale, 1e-12);
        EXPECT_NEAR(Val(q.SRC.valTEMPgrad_radc), -20.0 - full * c.scale, 1e-12);
        EXPECT_NEAR(Val(q.filtTEMPgrad_radc), -20.5 - full * c.scale, 1e-12);
    }
    // Equal start and complete heights: a step, never a division by zero.
    options_->setflo(kOptRcorrHc, 800);
    processor_->ReloadSettings();
    processor_->CorrentTempRadioactive(*data_, 0);
    EXPECT_TRUE(std::isfinite(Val(data_->Data[0].SRC.valTEMPradcorr)));
    EXPECT_GT(Val(data_->Data[0].SRC.valTEMPradcorr), 0.0);
}

TEST_F(Derived, UnwrappedDirectionCrossesNorthBothWays) {
    struct Case {
        std::vector<double> degrees;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {{350, 10}, {350, 370}},
        {{10, 350}, {10, -10}},
        {{350, 10, 30, 350, 10, 30, 50}, {350, 370, 390, 350, 370, 390, 410}},
        {{0, 90, 180, 270, 0, 90}, {0, 90, 180, 270, 360, 450}},
        {{180, 300}, {180, 300}},  // 120° apart: not a wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.degrees));
        data_->Zero();
        for (double d : c.degrees) {
            zpUniPacket p = ZeroRecord<zpUniPacket>();
            p.VaSetRad(d * 3.1415926 / 180.0);
            data_->AddElemData(p);
        }
        processor_->RecalcUnwrappedDirections(*data_);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(Val(data_->Data[i].VaPlainGrad), c.expected[i], 1e-6) << i;
        // Changing one direction and unwrapping from there gives what a full pass gives.
        data_->Data[1].VaSetRad(data_->Data[1].VaRad + 3.0);
        processor_->RecalcPlainAngleAtIndexAndUp(*data_, 1);
        std::vector<double> incremental;
        for (const zpUniPacket& p : data_->Data) incremental.push_back(Val(p.VaPlain));
        processor_->RecalcUnwrappedDirections(*data_);
        for (size_t i = 0; i < incremental.size(); ++i)
            EXPECT_EQ(incremental[i], Val(data_->Data[i].VaPlain)) << i;
    }
}

}  // namespace
}  // namespace qm::test
