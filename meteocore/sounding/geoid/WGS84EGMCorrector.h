// The geoid corrector `TWGS84EGMCorrector`: the correction from WGS-84 ellipsoid heights to heights above the
// geoid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "meteocore/sounding/geoid/GeoidGridLayout.h"

namespace qm {

// Looks corrections up in the grid file "qmetsysdata/egm2008wgs84.dat" (layout in GeoidGridLayout.h),
// mapped read-only into memory. Every lookup is answered at once in the calling thread: there is no row
// cache, no loader thread and no later call back into the collector, so a caller never waits and a
// sample's height is written only by the caller that asked for it.
//
// After construction the object never changes, so any number of threads may call it without a lock.
// The converter replaces the file by renaming a new one over it, which leaves the mapped file intact.
class TWGS84EGMCorrector {
  public:
    // Grid spacing in degrees.
    static constexpr double LatStep = 1.0 / kGeoidCellsPerDegree;
    static constexpr double LonStep = 1.0 / kGeoidCellsPerDegree;

    // Maps the grid file. A file that cannot be opened is reported as "Cant open wgs84 correction file!",
    // one of the wrong size as such (both through the assertion handler); every correction is then 0.
    // The geoid model (from the converter's tag, else EGM2008) is written to the work log. Throws only
    // when the object itself cannot be made (out of memory): start-up stops the process then.
    explicit TWGS84EGMCorrector(std::filesystem::path gridFile);
    ~TWGS84EGMCorrector();
    TWGS84EGMCorrector(const TWGS84EGMCorrector&) = delete;
    TWGS84EGMCorrector& operator=(const TWGS84EGMCorrector&) = delete;

    // The correction in metres to add to a WGS-84 height at a position in degrees (longitude east);
    // 0 means "not available" (no grid, latitude beyond ±90, longitude outside −360 … 720), and a
    // correction that happens to be exactly 0 is returned as 0.0000001 so it still reads as available.
    double GetHeightCorrection(double lon, double lat) const;

    // True when the grid is mapped and corrections come from it.
    bool Available() const { return Stream != nullptr; }
    const std::filesystem::path& GridFile() const { return gridFile_; }
    // "EGM96", "EGM2008", … as the grid's tag says (EGM2008 for a grid without a tag); empty without a grid.
    const std::string& ModelName() const { return model_; }
    // The grid the converter made this one from; empty when unknown.
    const std::string& ModelSource() const { return modelSource_; }

    // Grid row of a latitude: (90 − Lat) ÷ LatStep truncated.
    static int32_t LatitudeToId(double Lat);
    // Grid column of a longitude in 0 … 360: Lon ÷ LonStep truncated, 0 for exactly 360.
    static int32_t LongitudeToIndex(double Lon);
    // Y1 + (X − X1)/(X2 − X1)·(Y2 − Y1).
    static double LinearInterpolation(double X, double Y2, double Y1, double X2, double X1);

  private:
    // Bilinear value between row a and a + 1; dlat is the distance from row a and Lon the longitude,
    // both in grid cells (0 ≤ dlat ≤ 1, 0 ≤ Lon ≤ 8640).
    double interpolate(int32_t a, double dlat, double Lon) const;
    // Value `index` (0 … 8640) of row `row`; index 8640 (360°) reads index 0.
    double value(int32_t row, int32_t index) const;
    void open();

    std::filesystem::path gridFile_;
    const uint8_t* Stream = nullptr;  // the mapped grid, or none
    size_t mappedBytes_ = 0;
    std::string model_;
    std::string modelSource_;
};

}  // namespace qm
