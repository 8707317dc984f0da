// The geoid corrector: the grid file mapped read-only and bilinear lookups in the calling thread.
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/Log.h"

namespace qm {
namespace {

// Closes a descriptor on every way out of open(); the mapping stays valid after the close.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

  private:
    int fd_;
};

}  // namespace

TWGS84EGMCorrector::TWGS84EGMCorrector(std::filesystem::path gridFile) : gridFile_(std::move(gridFile)) {
    open();
}

TWGS84EGMCorrector::~TWGS84EGMCorrector() {
    if (Stream) ::munmap(const_cast<uint8_t*>(Stream), mappedBytes_);
}

void TWGS84EGMCorrector::open() {
    // Non-blocking so that a FIFO put in the grid's place cannot hold start-up.
    const int fd = ::open(gridFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        WorkLog(fmt::format("WGS84 corrector: {}: {}; every geoid correction is 0", gridFile_.string(),
                            std::strerror(err)));
        QM_REPORT("Cant open wgs84 correction file!");
        return;
    }
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != kGeoidFileBytes) {
        // Mapping a shorter file would fault on the rows it lacks; a longer one is some other layout.
        QM_REPORT(
            fmt::format("Wrong wgs84 correction file {}: {} bytes, expected {} ({} rows of {} bytes); "
                        "every geoid correction is 0",
                        gridFile_.string(), S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1,
                        kGeoidFileBytes, kGeoidRowCount, kGeoidRowBytes));
        return;
    }
    void* map = ::mmap(nullptr, kGeoidFileBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        const int err = errno;
        WorkLog(fmt::format("WGS84 corrector: cannot map {}: {}", gridFile_.string(), std::strerror(err)));
        QM_REPORT("Cant open wgs84 correction file!");
        return;
    }
    Stream = static_cast<const uint8_t*>(map);
    mappedBytes_ = kGeoidFileBytes;

    std::array<uint8_t, kGeoidTagBytes> tagBytes{};
    for (size_t row = 0; row < kGeoidTagRows; ++row)
        std::memcpy(tagBytes.data() + 4 * row, Stream + row * kGeoidRowBytes + kGeoidValueBytes, 4);
    if (const auto tag = DecodeGeoidModelTag(tagBytes)) {
        model_ = tag->Model;
        modelSource_ = tag->Source;
        WorkLog(fmt::format("WGS84 corrector: geoid model {} (grid {} converted from {})", model_,
                            gridFile_.string(), modelSource_.empty() ? "an unnamed grid" : modelSource_));
    } else {
        model_ = kGeoidDefaultModel;
        WorkLog(fmt::format("WGS84 corrector: geoid model {} (grid {})", model_, gridFile_.string()));
    }
}

int32_t TWGS84EGMCorrector::LatitudeToId(double Lat) {
    // Multiplying by the cells per degree rather than dividing by LatStep keeps grid rows exact.
    return static_cast<int32_t>((90.0 - Lat) * kGeoidCellsPerDegree);
}

int32_t TWGS84EGMCorrector::LongitudeToIndex(double Lon) {
    if (Lon == 360.0) return 0;
    return static_cast<int32_t>(Lon * kGeoidCellsPerDegree);
}

double TWGS84EGMCorrector::LinearInterpolation(double X, double Y2, double Y1, double X2, double X1) {
    return Y1 + (X - X1) / (X2 - X1) * (Y2 - Y1);
}

double TWGS84EGMCorrector::value(int32_t row, int32_t index) const {
    if (index == kGeoidRowValues - 1) index = 0;
    const size_t offset = static_cast<size_t>(row) * kGeoidRowBytes + 4 * static_cast<size_t>(index);
    ByteReader reader(std::span<const uint8_t>(Stream + offset, 4), "geoid grid");
    return reader.f32("correction");
}

double TWGS84EGMCorrector::interpolate(int32_t a, double dlat, double Lon) const {
    int32_t i = static_cast<int32_t>(Lon);
    // The last cell starts at column 8639: whatever the caller's rounding, nothing past column 8640 is read.
    if (i > kGeoidRowValues - 2) i = kGeoidRowValues - 2;
    const int32_t j = i + 1;
    const double Y1 = LinearInterpolation(dlat, value(a + 1, i), value(a, i), 1.0, 0.0);
    const double Y2 = LinearInterpolation(dlat, value(a + 1, j), value(a, j), 1.0, 0.0);
    return LinearInterpolation(Lon, Y2, Y1, j, i);
}

double TWGS84EGMCorrector::GetHeightCorrection(double lon, double lat) const {
    if (!Stream || !std::isfinite(lon) || !std::isfinite(lat)) return 0.0;
    if (lon > 360.0)
        lon -= 360.0;
    else if (lon < 0.0)
        lon += 360.0;
    if (lat < -90.0 || lat > 90.0 || lon < 0.0 || lon > 360.0) return 0.0;
    // 360° is the meridian of 0°; its right-hand neighbour would lie past the end of the row.
    if (lon == 360.0) lon = 0.0;

    // Distances in grid cells rather than degrees, so that a position on a grid point gives its value.
    const double rowPos = (90.0 - lat) * kGeoidCellsPerDegree;
    int32_t b = LatitudeToId(lat);
    // The South Pole is the last row: interpolate from the row above it at full weight.
    if (b > kGeoidRowCount - 2) b = kGeoidRowCount - 2;
    const double dlat = std::fabs(rowPos - b);
    double result = interpolate(b, dlat, lon * kGeoidCellsPerDegree);
    // A grid with holes (NaN, infinity) has nothing to say here.
    if (!std::isfinite(result)) return 0.0;
    if (result == 0.0) result = 0.0000001;
    return result;
}

}  // namespace qm
