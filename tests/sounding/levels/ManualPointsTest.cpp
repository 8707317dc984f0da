// The operator's points in every list survive every automatic pass of every method: searches during the
// flight, the tropopause entry, thinning, the first-part preparation and the completed flight's search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "meteocore/sounding/levels/FinderCommon.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/levels/Tropopauses.h"
#include "tests/sounding/levels/LevelsTestSupport.h"

namespace qm {
namespace {

using test::LevelsRecord;
using test::TLevelRow;

// A sounding with a troposphere, a tropopause near 11 km, wandering humidity and a jet.
std::vector<TLevelRow> Sounding(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<TLevelRow> rows = test::ClimbingRows(2000, 7.5, 150);
    double u = 70, dir = 200;
    for (TLevelRow& r : rows) {
        r.t = r.h < 11000 ? 15 - 6.5 * r.h / 1000 + 0.8 * std::sin(r.h / 700)
                          : -56.5 + 0.5 * std::sin(r.h / 900);
        u = std::clamp(u + 0.4 * noise(rng), 3.0, 100.0);
        r.u = u;
        r.v = 8 + 35 * std::exp(-std::pow((r.h - 10500) / 2500, 2)) + 1.5 * std::sin(r.h / 300);
        dir += 0.3 * noise(rng);
        r.d = dir;
    }
    return rows;
}

TEST(ManualPoints, SurviveEveryMethodDuringAndAfterTheFlight) {
    const std::vector<int32_t> manual = {30, 470, 1000, 1400, 1750};
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const std::vector<TLevelRow> rows = Sounding(static_cast<uint32_t>(31 + method));
        LevelsRecord rec;
        rec.options().setint(kOptSpecpointsMethod, method);
        test::LevelsOwner& owner = rec.OwnedBy(dcsFly);
        owner.lag = 10;
        TMeteoDataRecords& mdr = rec.mdr();
        for (size_t i = 0; i < rows.size(); ++i) {
            rec.Append(rows[i]);
            // The operator marks a level as soon as the flight has passed it.
            for (const int32_t m : manual)
                if (static_cast<size_t>(m) == i)
                    for (TSpecPointsRecords& l : mdr.SpecPoints) l.AddSpecPointIndex(m, sptManual, true);
            RefindTropopausesOf(mdr, mdr.Count() - 6);
            SearchAllSpecPoints(mdr, kSearchToEnd);
        }
        PrepareFirstPartSpecPoints(mdr);
        owner.state = dcsCompleted;
        owner.lag = 0;
        SearchAllSpecPoints(mdr, kSearchToEnd);
        for (int id = 0; id < kSpecPointListCount; ++id) FinishSpecPointList(mdr, id);
        ASSERT_GE(mdr.TropopausesCount, 1);
        for (int id = 0; id < kSpecPointListCount; ++id) {
            SCOPED_TRACE(id);
            std::vector<int32_t> kept;
            for (const TSpecPoint& p : rec.Points(id))
                if (p.PointType == sptManual) kept.push_back(p.DataIndex);
            EXPECT_EQ(kept, manual);
        }
    }
}

}  // namespace
}  // namespace qm
