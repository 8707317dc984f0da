// The grid that qmeteo-geoidgrid makes from PROJ's EGM96 against PROJ's own cs2cs (WGS 84 → WGS 84 + EGM96
// height).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "tests/runtime/RuntimeTestSupport.h"

namespace qm::test {
namespace {

using ::testing::HasSubstr;

struct Place {
    std::string name;
    double lat, lon;
};

// Mountains, oceans, both hemispheres, the date line, the zero meridian and the poles.
std::vector<Place> NamedPlaces() {
    return {
        {"Everest", 27.988, 86.925},       {"Mont Blanc", 45.833, 6.865},
        {"Aconcagua", -32.653, -70.011},   {"Denali", 63.069, -151.007},
        {"Kilimanjaro", -3.066, 37.355},   {"Tibet", 33.0, 90.0},
        {"Indian Ocean low", 4.7, 78.8},   {"New Guinea high", -4.0, 147.0},
        {"Iceland", 64.1, -21.9},          {"mid Pacific", 0.0, -140.0},
        {"South Atlantic", -40.0, -20.0},  {"Southern Ocean", -60.5, -100.25},
        {"date line west", 10.0, 179.99},  {"date line east", 10.0, -179.99},
        {"date line", 51.9, 180.0},        {"Fiji", -17.7, 178.1},
        {"Chukotka", 65.5, -179.5},        {"Greenwich", 51.4779, 0.0},
        {"Gulf of Guinea", 0.0, 0.0},      {"just west of 0", 40.0, -0.01},
        {"Moscow", 55.75, 37.62},          {"Sydney", -33.9, 151.2},
        {"Svalbard", 78.2, 15.6},          {"McMurdo", -77.85, 166.67},
        {"near North Pole", 89.99, 120.0}, {"North Pole", 90.0, 0.0},
        {"near South Pole", -89.99, 45.0}, {"South Pole", -90.0, 0.0},
    };
}

// Absent cs2cs is a failure with its cure, never a silent skip.
std::string FindCs2cs() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / "cs2cs";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

std::string ReadText(const std::filesystem::path& p) {
    const std::vector<uint8_t> bytes = ReadBytes(p);
    return {bytes.begin(), bytes.end()};
}

class GeoidOracle : public RuntimeTest {};

// Every position goes to cs2cs in one batch through a text file, and the answers come back one
// line each in the same order, so the check loop below pairs them by position. The test fails
// instead of skipping when cs2cs or the grid is absent.
TEST_F(GeoidOracle, Egm96GridAgreesWithCs2csWithinADecimetre) {
    // FindCs2cs returns an empty string when no PATH entry holds an executable cs2cs, and the
    // assertion turns that into a failure carrying the install hint.
    const std::string cs2cs = FindCs2cs();
    ASSERT_FALSE(cs2cs.empty()) << "cs2cs not found: install the Debian package proj-bin (and proj-data)";
    const std::filesystem::path grid = QM_GEOID_EGM96_GRID;
    ASSERT_TRUE(std::filesystem::exists(grid)) << grid << " was not built (ctest fixture geoid_egm96)";

    // The corrector reads the model tag that the converter wrote into the grid's spare bytes, so
    // the name, the source and the log line are checked before any value is.
    const TWGS84EGMCorrector corrector(grid);
    ASSERT_TRUE(corrector.Available());
    EXPECT_EQ(corrector.ModelName(), "EGM96");
    EXPECT_EQ(corrector.ModelSource(), "egm96_15.gtx");
    EXPECT_THAT(WorkLogText(), HasSubstr("geoid model EGM96"));

    // The named places come first, so their indices in the cs2cs output match NamedPlaces() and
    // the samples follow them.
    std::vector<Place> places = NamedPlaces();
    // And a fixed spread over the whole sphere (uniform in area).
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        // asin(2u − 1) spreads latitudes evenly by area: u in [0.25, 0.75] maps to [−30°, 30°],
        // which is half of the sphere's surface, so the tropics get no more samples than their
        // share.
        const double lat = std::asin(2.0 * unit(rng) - 1.0) * 180.0 / std::numbers::pi;
        // Longitudes fall in [−180, 180), which leaves the corrector to bring negative values into
        // its own range.
        const double lon = 360.0 * unit(rng) - 180.0;
        places.push_back({fmt::format("sample {}", i), lat, lon});
    }

    const auto in = tmp_.path() / "places.txt";
    {
        std::ofstream f(in);
        // Ellipsoidal height 0: the output height is then minus the undulation, the correction itself.
        for (const Place& p : places) f << fmt::format("{:.9f} {:.9f} 0\n", p.lat, p.lon);
    }
    const auto out = tmp_.path() / "heights.txt";
    const auto err = tmp_.path() / "cs2cs.err";
    // PROJ stays offline and keeps whatever it writes for itself inside the test's folder.
    const std::string cmd = fmt::format(
        "env PROJ_NETWORK=OFF HOME='{0}' XDG_DATA_HOME='{0}' '{1}' -f %.6f EPSG:4979 EPSG:9707 "
        "<'{2}' >'{3}' 2>'{4}'",
        tmp_.path().string(), cs2cs, in.string(), out.string(), err.string());
    // std::system returns a wait status, so a clean exit has to be checked with WIFEXITED and
    // WEXITSTATUS; on failure the command and cs2cs's stderr are shown.
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << ReadText(err);

    std::ifstream heights(out);
    double worst = 0.0;
    std::string worstName;
    for (const Place& p : places) {
        SCOPED_TRACE(testing::Message() << p.name << " (" << p.lat << ", " << p.lon << ")");
        std::string line;
        ASSERT_TRUE(std::getline(heights, line)) << "cs2cs gave fewer lines than places";
        double lat = 0, lon = 0, h = 0;
        // cs2cs echoes latitude and longitude before the height, so only the third field is
        // compared.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &lat, &lon, &h), 3) << line;
        // cs2cs can print a non-finite height, and one usually means the EGM96 grid file is
        // missing from the PROJ data.
        ASSERT_TRUE(std::isfinite(h)) << "cs2cs found no geoid here (is proj-data installed?): " << line;
        // The corrector takes longitude first; with ellipsoidal height 0 its correction should
        // equal the cs2cs height directly, within 0.1 m.
        const double ours = corrector.GetHeightCorrection(p.lon, p.lat);
        EXPECT_NEAR(ours, h, 0.1);
        // The largest difference is tracked even when it is within tolerance, so the printed
        // figure shows how close the grid really is.
        if (std::fabs(ours - h) > worst) {
            worst = std::fabs(ours - h);
            worstName = p.name;
        }
    }
    std::printf("largest difference from cs2cs: %.6f m at %s\n", worst, worstName.c_str());
}

}  // namespace
}  // namespace qm::test
