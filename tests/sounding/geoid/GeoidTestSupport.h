// Helpers of the geoid tests: synthetic grid files written byte by byte, independently of the code under
// test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "meteocore/sounding/geoid/GeoidGridLayout.h"

namespace qm::test {

// A full-size correction grid as a sparse file: every value reads 0 until set, so a test writes only
// the few rows it looks at and the file costs no disk space.
class SparseGeoidGrid {
  public:
    explicit SparseGeoidGrid(const std::filesystem::path& path, uint64_t size = kGeoidFileBytes) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("cannot create " + path.string());
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate failed");
    }
    ~SparseGeoidGrid() { ::close(fd_); }
    SparseGeoidGrid(const SparseGeoidGrid&) = delete;
    SparseGeoidGrid& operator=(const SparseGeoidGrid&) = delete;

    // Value `col` (0 … 8640) of row `row` as little-endian binary32.
    void Set(int32_t row, int32_t col, float value) {
        const auto bits = std::bit_cast<uint32_t>(value);
        const uint8_t b[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        Write(static_cast<uint64_t>(row) * kGeoidRowBytes + 4 * static_cast<uint64_t>(col), b, 4);
    }
    // Every value of a row from f(col).
    void SetRow(int32_t row, const std::function<float(int32_t col)>& f) {
        for (int32_t c = 0; c < kGeoidRowValues; ++c) Set(row, c, f(c));
    }
    // The 4 spare bytes after a row's values.
    void SetSpare(int32_t row, const uint8_t (&bytes)[4]) {
        Write(static_cast<uint64_t>(row) * kGeoidRowBytes + kGeoidValueBytes, bytes, 4);
    }

  private:
    void Write(uint64_t offset, const uint8_t* bytes, size_t n) {
        if (::pwrite(fd_, bytes, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
            throw std::runtime_error("pwrite failed");
    }
    int fd_ = -1;
};

// GTX bytes: big-endian header (lower-left latitude, longitude, steps, rows, columns) and values
// row by row from the south.
inline std::vector<uint8_t> GtxBytes(double lat0, double lon0, double dlat, double dlon, int32_t rows,
                                     int32_t cols, const std::vector<float>& values) {
    std::vector<uint8_t> out;
    auto put = [&out](uint64_t bits, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    };
    for (const double d : {lat0, lon0, dlat, dlon}) put(std::bit_cast<uint64_t>(d), 8);
    put(static_cast<uint32_t>(rows), 4);
    put(static_cast<uint32_t>(cols), 4);
    for (const float v : values) put(std::bit_cast<uint32_t>(v), 4);
    return out;
}

// A global GTX grid with the value f(lat, lon) at each node.
inline std::vector<uint8_t> GlobalGtx(double lat0, double lon0, double step, int32_t rows, int32_t cols,
                                      const std::function<float(double lat, double lon)>& f) {
    std::vector<float> values;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) values.push_back(f(lat0 + r * step, lon0 + c * step));
    return GtxBytes(lat0, lon0, step, step, rows, cols, values);
}

}  // namespace qm::test
