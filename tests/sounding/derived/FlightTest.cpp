// A generated flight fed sample by sample: winds and pressure against the true atmosphere, and the
// incremental results against one whole-profile recomputation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#include "DerivedTestSupport.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"
#include "tools/flightgen/FlightGenerator.h"

namespace qm::test {
namespace {

class Flight : public DerivedFixture {
  protected:
    // A 40-minute ascent (to about 12 km) at night, with receiver noise, fix losses and dropouts; the
    // single-sample spikes are left out because the collector removes them before this.
    static TFlightGenParams Params(uint64_t seed) {
        TFlightGenParams p;
        p.seed = seed;
        p.launchTimeUtc = EncodeDate(2024, 1, 15) + 21.0 / 24.0;
        p.maxDurationSeconds = 2400;
        p.noise.positionSpikes = 0;
        p.noise.temperatureSpikes = 0;
        p.noise.humiditySpikes = 0;
        // A quieter vertical fix than the default, so heights (and the pressures built on them) can be
        // held to a few metres.
        p.noise.gpsVertical = 1.0;
        return p;
    }

    void Prepare(const TSyntheticFlight& flight) {
        const TFlightGenParams& fp = flight.Params();
        const double stationWgs = fp.stationHeight + fp.geoidUndulation;
        const TEcefPoint st = latlontoXYZ(stationWgs, fp.stationLongitude, fp.stationLatitude);
        options_->setflo(kOptStatEcefX, st.X);
        options_->setflo(kOptStatEcefY, st.Y);
        options_->setflo(kOptStatEcefZ, st.Z);
        options_->setflo(kOptStatLat, fp.stationLatitude);
        options_->setflo(kOptStatLon, fp.stationLongitude);
        options_->setflo(kOptStatHeight, stationWgs);
        performer_ = std::make_unique<TWindLayerPerformer>(*options_);
        TProfileServices services;
        const double correction = -fp.geoidUndulation;
        services.GeoidCorrection = [correction](double, double) { return correction; };
        services.WindLayers = performer_.get();
        processor_->SetServices(services);
        processor_->Params.SetSplineLength(54);
        processor_->ReloadSettings();

        const TFlightTruthState ground = flight.TruthAt(0);
        data_->FStation.valPressure = ground.pressure;
        data_->FStation.valTEMPgrad_radc = ground.temperature;
        data_->FStation.filtHUMpers = ground.humidity;
        data_->FStation.Vwind = ground.windSpeed;
        data_->FStation.VaRad = ground.windDirection * M_PI / 180.0;
        data_->AttrSet_OngroundInfoHeight(fp.stationHeight);
        data_->FCollectStartTime = fp.launchTimeUtc + 3.0 / 24.0;  // local time, "gmt" 3
    }

    std::unique_ptr<TWindLayerPerformer> performer_;
};

double DirectionDifference(double a, double b) {
    return std::fabs(std::remainder(a - b, 360.0));
}

TEST_F(Flight, WindsAndPressureFollowTheTrueAtmosphere) {
    for (uint64_t seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        data_->Zero();
        processor_->Forget(*data_);
        const TSyntheticFlight flight(Params(seed));
        Prepare(flight);
        for (const zpUniPacket& p : flight.Packets()) Feed(p);
        const double t0 = flight.Packets().front().SRC.SpecTime;

        int checked = 0;
        for (int32_t i = 0; i < data_->Count(); ++i) {
            const zpUniPacket& p = data_->Data[static_cast<size_t>(i)];
            if (p.SRC.isZeroECEF()) continue;
            const TFlightTruthState truth = flight.TruthAt(Val(p.SRC.SpecTime) - t0);
            if (truth.phase != TFlightPhase::Ascent || truth.heightAboveGeoid < 1000) continue;
            SCOPED_TRACE(testing::Message() << "t=" << truth.time << " h=" << truth.heightAboveGeoid);
            ++checked;
            EXPECT_NEAR(Val(p.HeightCorrected), truth.heightAboveGeoid, 5.0);
            EXPECT_NEAR(Val(p.Vwind), truth.windSpeed, 1.0);
            if (truth.windSpeed > 3) {
                EXPECT_LT(DirectionDifference(Val(p.VaGrad), truth.windDirection), 5.0);
            }
            EXPECT_NEAR(Val(p.valPressure), truth.pressure, 1.5);
        }
        EXPECT_GT(checked, 1500);
    }
}

// Every Double the navigation pass writes, compared bit for bit.
constexpr size_t kCompared[] = {
    offsetof(zpUniPacket, Latitude),
    offsetof(zpUniPacket, Longitude),
    offsetof(zpUniPacket, HeightWgs84),
    offsetof(zpUniPacket, HeightCorrected),
    offsetof(zpUniPacket, HeightCorrection),
    offsetof(zpUniPacket, pdDownRange),
    offsetof(zpUniPacket, pdazimuth),
    offsetof(zpUniPacket, pdElevationAngle),
    offsetof(zpUniPacket, RelativeHeight),
    offsetof(zpUniPacket, Vx),
    offsetof(zpUniPacket, Vy),
    offsetof(zpUniPacket, Vz),
    offsetof(zpUniPacket, VaRad),
    offsetof(zpUniPacket, VaGrad),
    offsetof(zpUniPacket, VaPlain),
    offsetof(zpUniPacket, VaPlainGrad),
    offsetof(zpUniPacket, Vwind),
    offsetof(zpUniPacket, Vup),
    offsetof(zpUniPacket, Vnorth),
    offsetof(zpUniPacket, Veast),
    offsetof(zpUniPacket, Vlimit),
    offsetof(zpUniPacket, valPressure),
    offsetof(zpUniPacket, Prognoz_Wind),
    offsetof(zpUniPacket, Prognoz_Temp),
};

TEST_F(Flight, IncrementalResultsEqualOneWholeProfilePass) {
    const TSyntheticFlight flight(Params(5));
    Prepare(flight);
    for (const zpUniPacket& p : flight.Packets()) Feed(p);

    auto whole = NewRecord();
    data_->CopyTo(*whole);
    // The whole pass starts from scratch on the same smoothed positions and telemetry.
    for (zpUniPacket& p : whole->Data) {
        for (const size_t o : kCompared) {
            // The first sample's vertical speed is the decoder's and is never recomputed.
            if (o != offsetof(zpUniPacket, Vup)) std::memset(reinterpret_cast<unsigned char*>(&p) + o, 0, 8);
        }
        std::memset(p.WindGradients, 0, sizeof p.WindGradients);
    }
    processor_->RecalcNaviInfoAll(*whole, true);

    ASSERT_EQ(whole->Count(), data_->Count());
    int mismatches = 0;
    for (int32_t i = 0; i < data_->Count() && mismatches < 20; ++i) {
        const auto* a = reinterpret_cast<const unsigned char*>(&data_->Data[static_cast<size_t>(i)]);
        const auto* b = reinterpret_cast<const unsigned char*>(&whole->Data[static_cast<size_t>(i)]);
        for (const size_t o : kCompared) {
            if (std::memcmp(a + o, b + o, 8) != 0) {
                ++mismatches;
                ADD_FAILURE() << "sample " << i << " field at offset " << o;
            }
        }
        const size_t g = offsetof(zpUniPacket, WindGradients);
        if (std::memcmp(a + g, b + g, sizeof(double) * std::extent_v<decltype(zpUniPacket::WindGradients)>) !=
            0) {
            ++mismatches;
            ADD_FAILURE() << "gradients of sample " << i;
        }
    }
    // The gradients are not all trivial: the shear steps were reached.
    EXPECT_GT(Val(data_->Data.back().WindGradients[0]), 0.0);
    processor_->Forget(*whole);
}

}  // namespace
}  // namespace qm::test
