// Coordinate conversions, local frames, distances and azimuths checked against GeographicLib's tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/math/Mathematics.h"

namespace qm {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kAngleTolDeg = 1e-7;
constexpr double kLengthTol = 0.001;  // metres

// WGS-84 as GeographicLib uses it by default.
constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
constexpr double kWgs84E2 = kWgs84F * (2.0 - kWgs84F);
// Both ECEF → geodetic heights are taken against a semi-major axis 0.51 m shorter than WGS-84's: on the
// ellipsoid normal this raises the height by 0.51·√(1 − e²·sin²φ) m (the foot point moves by a·w).
constexpr double kShortA = 6378136.49;

struct Geo {
    double lat, lon, h;
};

// Both hemispheres, poles within a few hundred metres, both sides of the date line, −400 m .. 40 km.
const std::vector<Geo> kPoints = {
    {0.0, 0.0, 0.0},           {0.0, 180.0, 0.0},
    {55.7522, 37.6156, 150.0}, {-33.8688, 151.2093, -400},
    {89.99, -45.0, 40000.0},   {-89.995, 120.0, 1000.0},
    {64.7333, 177.5, 30000.0}, {-16.5, 179.9999, 12000},
    {-16.5, -179.9999, 12000}, {71.29, -156.79, 25000.0},
    {-77.85, 166.67, 40000.0}, {5.0, -80.0, -400.0},
    {-45.0, -60.0, 20000.0},   {35.0, -120.0, 8000.0},
    {0.0, 90.0, 40000.0},      {-0.001, -90.0, 5.0},
    {45.0, 0.0, -200.0},       {-60.0, -179.5, 35000.0},
};

double Wrap180(double deg) {
    return std::remainder(deg, 360.0);
}

std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string GeoLine(const Geo& g) {
    return Num(g.lat) + " " + Num(g.lon) + " " + Num(g.h);
}

bool OnPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Runs a GeographicLib tool on input lines (joined with ";") and returns the numbers of each output line.
std::vector<std::vector<double>> RunTool(const std::string& command, const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& l : lines) input += (input.empty() ? "" : ";") + l;
    const std::string full = command + " -p 9 --line-separator ';' --input-string '" + input + "' 2>&1";
    std::vector<std::vector<double>> rows;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return rows;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::vector<double> row;
        const char* p = buf;
        const char* end = buf + std::char_traits<char>::length(buf);
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
            if (p == end) break;
            double v = 0;
            const auto [next, ec] = std::from_chars(p, end, v);
            if (ec != std::errc()) {
                ADD_FAILURE() << command << " printed: " << buf;
                break;
            }
            row.push_back(v);
            p = next;
        }
        rows.push_back(row);
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    EXPECT_EQ(rows.size(), lines.size()) << command;
    return rows;
}

class GeographicLibOracle : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"CartConvert", "GeodSolve"}) {
            if (!OnPath(tool))
                GTEST_FAIL() << "GeographicLib's " << tool
                             << " is not on PATH: install the Debian package geographiclib-tools "
                                "(scripts/install-deps does)";
        }
    }

    // ECEF of each point by CartConvert on WGS-84.
    static std::vector<std::vector<double>> Ecef(const std::vector<Geo>& points) {
        std::vector<std::string> lines;
        for (const Geo& g : points) lines.push_back(GeoLine(g));
        return RunTool("CartConvert", lines);
    }
};

TEST_F(GeographicLibOracle, GeodeticToEcefMatchesWgs84) {
    // Its e² (0.006694379983166804) differs from WGS-84's in the twelfth decimal: at most 0.05 mm.
    const auto expected = Ecef(kPoints);
    ASSERT_EQ(expected.size(), kPoints.size());
    for (size_t i = 0; i < kPoints.size(); ++i) {
        const Geo& g = kPoints[i];
        SCOPED_TRACE(GeoLine(g));
        const TEcefPoint p = GeodeticToEcef(g.h, g.lon, g.lat);
        ASSERT_EQ(expected[i].size(), 3u);
        EXPECT_NEAR(p.X, expected[i][0], kLengthTol);
        EXPECT_NEAR(p.Y, expected[i][1], kLengthTol);
        EXPECT_NEAR(p.Z, expected[i][2], kLengthTol);
    }
}

TEST_F(GeographicLibOracle, CollectorConversionMatchesItsOwnEllipsoidAndShortPi) {
    // latlontoXYZ works on a = 6378136.49 m with e² = 0.0066943799901414 and turns degrees into radians
    // with 3.1415926/180: GeographicLib on that ellipsoid, fed the angles scaled by 3.1415926/π, gives the
    // same positions. Against GeodeticToEcef they differ by up to about 0.6 m.
    const double f = 1.0 - std::sqrt(1.0 - 0.0066943799901414);
    const double shortPi = 3.1415926 / std::numbers::pi;
    std::vector<std::string> lines;
    for (const Geo& g : kPoints) lines.push_back(GeoLine({g.lat * shortPi, g.lon * shortPi, g.h}));
    const auto expected = RunTool("CartConvert -e " + Num(kShortA) + " " + Num(f), lines);
    ASSERT_EQ(expected.size(), kPoints.size());
    for (size_t i = 0; i < kPoints.size(); ++i) {
        const Geo& g = kPoints[i];
        SCOPED_TRACE(GeoLine(g));
        const TEcefPoint p = latlontoXYZ(g.h, g.lon, g.lat);
        ASSERT_EQ(expected[i].size(), 3u);
        EXPECT_NEAR(p.X, expected[i][0], kLengthTol);
        EXPECT_NEAR(p.Y, expected[i][1], kLengthTol);
        EXPECT_NEAR(p.Z, expected[i][2], kLengthTol);
    }
}

TEST_F(GeographicLibOracle, EcefToGeodeticAndItsHeightMatchWgs84WithTheShortAxisOffset) {
    // CartConvert's ECEF of each point is converted back; GeographicLib's own inverse gives the truth.
    const auto ecef = Ecef(kPoints);
    ASSERT_EQ(ecef.size(), kPoints.size());
    std::vector<std::string> lines;
    for (const auto& row : ecef) {
        ASSERT_EQ(row.size(), 3u);
        lines.push_back(Num(row[0]) + " " + Num(row[1]) + " " + Num(row[2]));
    }
    const auto truth = RunTool("CartConvert -r", lines);
    ASSERT_EQ(truth.size(), kPoints.size());
    for (size_t i = 0; i < kPoints.size(); ++i) {
        SCOPED_TRACE(GeoLine(kPoints[i]));
        ASSERT_EQ(truth[i].size(), 3u);
        const double lat = truth[i][0], lon = truth[i][1], h = truth[i][2];
        const double heightOffset =
            (kWgs84A - kShortA) * std::sqrt(1.0 - kWgs84E2 * std::pow(std::sin(lat * kDeg), 2));
        const TGeodeticPoint g = EcefToGeodetic(ecef[i][0], ecef[i][1], ecef[i][2]);
        EXPECT_NEAR(g.lat, lat, kAngleTolDeg);
        EXPECT_NEAR(Wrap180(g.lon - lon), 0.0, kAngleTolDeg);
        EXPECT_LE(g.lon, 180.0);
        EXPECT_GT(g.lon, -180.0);
        EXPECT_NEAR(g.h, h + heightOffset, kLengthTol);
        EXPECT_NEAR(EcefToGeodeticHeight(ecef[i][0], ecef[i][1], ecef[i][2]), h + heightOffset, kLengthTol);
    }
}

TEST_F(GeographicLibOracle, LocalNorthEastMatchesTheLocalCartesianFrame) {
    // CartConvert -l gives east, north, up of a point in the frame of an origin; LocalNorthEast rotates the
    // ECEF difference (GeodeticToEcef) into the same frame.
    struct Case {
        Geo origin;
        std::vector<Geo> points;
    };
    const std::vector<Case> cases = {
        {{55.75, 37.6, 150}, {{55.80, 37.7, 8000}, {55.2, 36.1, 30000}, {55.75, 37.6, 40000}}},
        {{-33.9, 151.2, 0}, {{-34.3, 150.6, 20000}, {-33.1, 152.4, -400}}},
        {{64.7, 179.9, 50}, {{64.9, -179.8, 25000}, {64.5, 179.2, 12000}}},
        {{89.95, 0, 0}, {{89.97, 90, 15000}, {89.9, 180, 30000}, {89.99, -120, 5000}}},
        {{-89.9, 45, 2800}, {{-89.85, -135, 20000}}},
        {{0, -0.01, 0}, {{0.3, 0.2, 1000}, {-0.4, -0.3, 35000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("origin " + GeoLine(c.origin));
        std::vector<std::string> lines;
        for (const Geo& g : c.points) lines.push_back(GeoLine(g));
        const auto enu = RunTool(
            "CartConvert -l " + Num(c.origin.lat) + " " + Num(c.origin.lon) + " " + Num(c.origin.h), lines);
        ASSERT_EQ(enu.size(), c.points.size());
        const TEcefPoint o = GeodeticToEcef(c.origin.h, c.origin.lon, c.origin.lat);
        for (size_t i = 0; i < c.points.size(); ++i) {
            const Geo& g = c.points[i];
            SCOPED_TRACE(GeoLine(g));
            ASSERT_EQ(enu[i].size(), 3u);
            const TEcefPoint p = GeodeticToEcef(g.h, g.lon, g.lat);
            const TNorthEast ne = LocalNorthEast(p.X - o.X, p.Y - o.Y, p.Z - o.Z, c.origin.lon, c.origin.lat);
            EXPECT_NEAR(ne.east, enu[i][0], kLengthTol);
            EXPECT_NEAR(ne.north, enu[i][1], kLengthTol);
        }
    }
}

struct Pair {
    Geo a, b;
};

// Pairs up to about 60 km apart: different heights, both hemispheres, across the date line, near a pole.
const std::vector<Pair> kPairs = {
    {{55.75, 37.6, 150}, {55.9, 38.1, 30000}},
    {{-33.87, 151.2, 0}, {-34.2, 150.9, 25000}},
    {{-16.5, 179.95, 10}, {-16.45, -179.97, 12000}},
    {{64.73, -179.99, 40}, {64.9, 179.6, 35000}},
    {{89.9, 0, 0}, {89.92, 90, 20000}},
    {{-89.9, -10, 2800}, {-89.91, 170, 9000}},
    {{0.0, 0.0, 0}, {0.1, -0.2, -400}},
    {{45, -100, 500}, {45, -100, 40000}},
};

TEST_F(GeographicLibOracle, DistanceAzimuthIsTheHorizontalDifferenceInTheMeanFrame) {
    // The frame sits at the mean latitude and at the longitude halfway the short way round; CartConvert -l
    // at that origin gives both points' east and north, whose difference is the vector measured.
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(GeoLine(p.a) + " -> " + GeoLine(p.b));
        const double meanLat = (p.a.lat + p.b.lat) / 2;
        const double meanLon = p.a.lon + Wrap180(p.b.lon - p.a.lon) / 2;
        const auto enu = RunTool("CartConvert -l " + Num(meanLat) + " " + Num(meanLon) + " 0",
                                 {GeoLine(p.a), GeoLine(p.b)});
        ASSERT_EQ(enu.size(), 2u);
        ASSERT_EQ(enu[0].size(), 3u);
        ASSERT_EQ(enu[1].size(), 3u);
        const double east = enu[1][0] - enu[0][0];
        const double north = enu[1][1] - enu[0][1];
        const TDistanceAzimuth da = DistanceAzimuth({p.a.lat, p.a.lon, p.a.h}, {p.b.lat, p.b.lon, p.b.h});
        EXPECT_NEAR(da.distance, std::hypot(east, north), kLengthTol);
        EXPECT_GE(da.azimuth, 0.0);
        EXPECT_LT(da.azimuth, 2 * std::numbers::pi);
        if (std::hypot(east, north) > 1.0) {
            EXPECT_NEAR(Wrap180(da.azimuth / kDeg - std::atan2(east, north) / kDeg), 0.0, kAngleTolDeg);
        }
    }
}

TEST_F(GeographicLibOracle, DistanceAzimuthAgreesWithTheGeodesicOverShortBaselines) {
    // On the ellipsoid (h = 0) over a few kilometres the measured vector is the chord of the geodesic:
    //   distance = s − s³/(24 R²)   (chord against arc, R the earth's mean radius), and
    //   azimuth  = the geodesic's azimuth at its midpoint, less sin φ·(λ_mid − λ_mean), because the frame
    //              sits at the mean longitude rather than at the geodesic's midpoint and the meridians
    //              converge by sin φ per degree of longitude.
    // The first-order convergence term holds away from the poles, so the pairs stay within 80°.
    const std::vector<Pair> pairs = {
        {{50, 10, 0}, {50.03, 10.05, 0}},
        {{-33.4, -70.1, 0}, {-33.45, -70.0, 0}},
        {{0, 0, 0}, {0, 0.1, 0}},
        {{80, 100, 0}, {80.05, 100.2, 0}},
        {{-60, -150, 0}, {-60.08, -150.1, 0}},
        {{55.7, 37.5, 0}, {55.7, 37.6, 0}},
        {{-16.5, 179.95, 0}, {-16.45, -179.97, 0}},
        {{12, -45, 0}, {11.93, -45.04, 0}},
    };
    constexpr double kMeanRadius = 6371000.0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(GeoLine(p.a) + " -> " + GeoLine(p.b));
        const auto inverse = RunTool(
            "GeodSolve -i", {Num(p.a.lat) + " " + Num(p.a.lon) + " " + Num(p.b.lat) + " " + Num(p.b.lon)});
        ASSERT_EQ(inverse.size(), 1u);
        ASSERT_EQ(inverse[0].size(), 3u);
        const double azi1 = inverse[0][0], s = inverse[0][2];
        const auto mid =
            RunTool("GeodSolve", {Num(p.a.lat) + " " + Num(p.a.lon) + " " + Num(azi1) + " " + Num(s / 2)});
        ASSERT_EQ(mid.size(), 1u);
        ASSERT_EQ(mid[0].size(), 3u);
        const double midLon = mid[0][1], midAzimuth = mid[0][2];
        const double meanLat = (p.a.lat + p.b.lat) / 2;
        const double meanLon = p.a.lon + Wrap180(p.b.lon - p.a.lon) / 2;
        const double convergence = std::sin(meanLat * kDeg) * Wrap180(midLon - meanLon);

        const TDistanceAzimuth da = DistanceAzimuth({p.a.lat, p.a.lon, 0}, {p.b.lat, p.b.lon, 0});
        EXPECT_NEAR(da.distance, s - s * s * s / (24 * kMeanRadius * kMeanRadius), kLengthTol);
        EXPECT_NEAR(Wrap180(da.azimuth / kDeg - (midAzimuth - convergence)), 0.0, kAngleTolDeg);
    }
}

TEST(EcefToGeodetic, PointsOnTheAxesDoNotDivideByZero) {
    // Zero inputs count as 0.0001 m, so a point on an axis gets a finite position close to the exact one.
    struct Case {
        double X, Y, Z, lat, lon;
    };
    for (const Case c : {Case{kWgs84A, 0, 0, 0, 0}, Case{-kWgs84A, 0, 0, 0, 180}, Case{0, kWgs84A, 0, 0, 90},
                         Case{0, 0, 6356752.314245, 90, 45}}) {
        SCOPED_TRACE(Num(c.X) + " " + Num(c.Y) + " " + Num(c.Z));
        const TGeodeticPoint g = EcefToGeodetic(c.X, c.Y, c.Z);
        EXPECT_NEAR(g.lat, c.lat, 1e-6);
        if (std::fabs(c.lat) < 90) {
            EXPECT_NEAR(Wrap180(g.lon - c.lon), 0.0, 1e-6);
        }
        EXPECT_TRUE(std::isfinite(g.lon));
        EXPECT_NEAR(g.h, kWgs84A - kShortA, 0.01);
        EXPECT_NEAR(EcefToGeodeticHeight(c.X, c.Y, c.Z), kWgs84A - kShortA, 0.01);
    }
    const TGeodeticPoint centre = EcefToGeodetic(0, 0, 0);
    EXPECT_TRUE(std::isfinite(centre.lat) && std::isfinite(centre.lon) && std::isfinite(centre.h));
    EXPECT_TRUE(std::isfinite(EcefToGeodeticHeight(0, 0, 0)));
}

}  // namespace
}  // namespace qm
