// GTX parsing, global coverage checks and bilinear resampling onto the workstation's geoid grid.
#include "tools/geoidgrid/GeoidGrid.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"

namespace qm {
namespace {

// GTX values are big-endian; the shared reader is little-endian, so read the bits and turn them round.
double BigEndianF64(ByteReader& reader, const char* field) {
    return std::bit_cast<double>(__builtin_bswap64(reader.u64(field)));
}
int32_t BigEndianI32(ByteReader& reader, const char* field) {
    return static_cast<int32_t>(__builtin_bswap32(reader.u32(field)));
}
float BigEndianF32At(std::span<const uint8_t> bytes, size_t offset) {
    const uint32_t bits = (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
                          (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
    return std::bit_cast<float>(bits);
}

// How far a grid edge may fall short of a pole or of a whole turn, in degrees.
constexpr double kEdgeTolerance = 1e-9;
// GTX marks cells without data with this value.
constexpr float kGtxNoData = -88.8888f;
constexpr uint64_t kMaxGtxValues = (kMaxGtxBytes - 40) / 4;

// Cells of the grid in one turn of longitude; 0 when the step does not divide 360.
int32_t CellsPerTurn(const TGtxGrid& grid) {
    const double cells = 360.0 / grid.DeltaLon;
    const double rounded = std::round(cells);
    if (!(rounded >= 1.0 && rounded <= grid.Cols) || std::fabs(cells - rounded) > 1e-6) return 0;
    return static_cast<int32_t>(rounded);
}

}  // namespace

// GTX vertical grid, big-endian:
//    0  f64  latitude of the lower-left (south-west) node, degrees
//    8  f64  longitude of the lower-left node, degrees east
//   16  f64  latitude step, degrees           24  f64  longitude step, degrees
//   32  i32  rows                             36  i32  columns
//   40  f32 × rows × columns: row by row from the south, each row from the west
TGtxGrid ParseGtx(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes, "GTX grid");
    TGtxGrid grid;
    grid.LowerLat = BigEndianF64(reader, "lower latitude");
    grid.LowerLon = BigEndianF64(reader, "lower longitude");
    grid.DeltaLat = BigEndianF64(reader, "latitude step");
    grid.DeltaLon = BigEndianF64(reader, "longitude step");
    grid.Rows = BigEndianI32(reader, "rows");
    grid.Cols = BigEndianI32(reader, "columns");
    if (!std::isfinite(grid.LowerLat) || std::fabs(grid.LowerLat) > 90.0)
        throw FormatError("GTX grid", 0, "lower latitude", "not a latitude");
    if (!std::isfinite(grid.LowerLon) || std::fabs(grid.LowerLon) > 360.0)
        throw FormatError("GTX grid", 8, "lower longitude", "not a longitude");
    if (!std::isfinite(grid.DeltaLat) || grid.DeltaLat <= 0.0 || grid.DeltaLat > 180.0)
        throw FormatError("GTX grid", 16, "latitude step", "not in (0, 180]");
    if (!std::isfinite(grid.DeltaLon) || grid.DeltaLon <= 0.0 || grid.DeltaLon > 360.0)
        throw FormatError("GTX grid", 24, "longitude step", "not in (0, 360]");
    if (grid.Rows <= 0) throw FormatError("GTX grid", 32, "rows", "not positive");
    if (grid.Cols <= 0) throw FormatError("GTX grid", 36, "columns", "not positive");
    const uint64_t count = static_cast<uint64_t>(grid.Rows) * static_cast<uint64_t>(grid.Cols);
    const size_t n = reader.checkedCount(count, 4, kMaxGtxValues, "values");
    if (reader.remaining() != 4 * n)
        throw FormatError(
            "GTX grid", reader.offset(), "values",
            fmt::format("{} bytes after the header, rows × columns need {}", reader.remaining(), 4 * n));
    const std::span<const uint8_t> data = reader.bytes(4 * n, "values");
    grid.Values.resize(n);
    for (size_t i = 0; i < n; ++i) grid.Values[i] = BigEndianF32At(data, 4 * i);
    return grid;
}

TGtxGrid ReadGtxFile(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file, kMaxGtxBytes);
    return ParseGtx(bytes);
}

void CheckGlobalGeoidGrid(const TGtxGrid& grid) {
    if (grid.Rows < 2 || grid.Cols < 2)
        throw GeoidConversionError("the grid needs at least 2 rows and 2 columns to interpolate");
    const double top = grid.LowerLat + (grid.Rows - 1) * grid.DeltaLat;
    if (grid.LowerLat > -90.0 + kEdgeTolerance || top < 90.0 - kEdgeTolerance)
        throw GeoidConversionError(
            fmt::format("the grid covers latitudes {} to {}, not -90 to 90", grid.LowerLat, top));
    const int32_t turn = CellsPerTurn(grid);
    if (turn == 0 || turn > grid.Cols)
        throw GeoidConversionError(
            fmt::format("the grid's {} columns of {} degrees do not cover a whole turn of longitude",
                        grid.Cols, grid.DeltaLon));
    for (size_t i = 0; i < grid.Values.size(); ++i) {
        const float v = grid.Values[i];
        if (!std::isfinite(v) || v == kGtxNoData)
            throw GeoidConversionError(fmt::format("the grid has no value at row {}, column {}",
                                                   i / static_cast<size_t>(grid.Cols),
                                                   i % static_cast<size_t>(grid.Cols)));
    }
}

TGeoidResampler::TGeoidResampler(const TGtxGrid& grid) : grid_(grid) {
    CheckGlobalGeoidGrid(grid_);
    const int32_t turn = CellsPerTurn(grid_);
    columns_.reserve(kGeoidRowValues);
    for (int32_t k = 0; k < kGeoidRowValues; ++k) {
        const double lon = static_cast<double>(k) / kGeoidCellsPerDegree;
        double x = (lon - grid_.LowerLon) / grid_.DeltaLon;
        // Wrap onto the grid's turn: the cell east of the last column closes on column 0.
        x -= std::floor(x / turn) * turn;
        if (x >= turn || x < 0.0) x = 0.0;
        const auto x0 = std::min(static_cast<int32_t>(x), turn - 1);
        columns_.push_back({x0, x0 + 1 == turn ? 0 : x0 + 1, x - x0});
    }
}

void TGeoidResampler::Row(int32_t row, std::span<float, kGeoidRowValues> out) const {
    const double lat = static_cast<double>(90 * kGeoidCellsPerDegree - row) / kGeoidCellsPerDegree;
    const double y = (lat - grid_.LowerLat) / grid_.DeltaLat;
    const auto y0 = static_cast<int32_t>(std::floor(std::clamp(y, 0.0, grid_.Rows - 2.0)));
    const double fy = std::clamp(y - y0, 0.0, 1.0);
    const float* south = &grid_.Values[static_cast<size_t>(y0) * static_cast<size_t>(grid_.Cols)];
    const float* north = south + grid_.Cols;
    for (size_t k = 0; k < out.size(); ++k) {
        const Column& c = columns_[k];
        const double s = (1.0 - c.fx) * south[c.x0] + c.fx * south[c.x1];
        const double n = (1.0 - c.fx) * north[c.x0] + c.fx * north[c.x1];
        const double undulation = (1.0 - fy) * s + fy * n;
        // The corrector adds its value to the ellipsoidal height: H = h - N.
        out[k] = static_cast<float>(-undulation);
    }
}

std::vector<uint8_t> BuildGeoidCorrectionGrid(const TGtxGrid& grid, const TGeoidModelTag& tag) {
    const auto tagBytes = EncodeGeoidModelTag(tag);
    const TGeoidResampler resampler(grid);
    std::vector<uint8_t> out(kGeoidFileBytes, 0);
    std::array<float, kGeoidRowValues> row{};
    for (int32_t a = 0; a < kGeoidRowCount; ++a) {
        resampler.Row(a, row);
        uint8_t* dst = out.data() + static_cast<size_t>(a) * kGeoidRowBytes;
        // 37 million values: copy each row whole instead of value by value through ByteWriter.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(dst, row.data(), kGeoidValueBytes);
        } else {
            for (size_t k = 0; k < row.size(); ++k) {
                const auto bits = std::bit_cast<uint32_t>(row[k]);
                for (size_t b = 0; b < 4; ++b) dst[4 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
            }
        }
        if (static_cast<size_t>(a) < kGeoidTagRows)
            std::memcpy(dst + kGeoidValueBytes, tagBytes.data() + 4 * static_cast<size_t>(a), 4);
    }
    return out;
}

std::optional<std::string> GeoidModelFromFileName(std::string_view fileName) {
    std::string lower(fileName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower.find("egm96") != std::string::npos) return "EGM96";
    if (lower.find("egm2008") != std::string::npos || lower.find("egm08") != std::string::npos)
        return "EGM2008";
    return std::nullopt;
}

TGeoidModelTag ConvertGtxToGeoidGrid(const std::filesystem::path& in, const std::filesystem::path& out,
                                     const std::optional<std::string>& model) {
    TGeoidModelTag tag;
    tag.Source = in.filename().string();
    if (model) {
        tag.Model = *model;
    } else if (auto named = GeoidModelFromFileName(tag.Source)) {
        tag.Model = std::move(*named);
    } else {
        throw GeoidConversionError(fmt::format(
            "cannot tell the geoid model from the name \"{}\": give it with --model", tag.Source));
    }
    // Checked before the long part, so a bad name fails at once.
    (void)EncodeGeoidModelTag(tag);
    const TGtxGrid grid = ReadGtxFile(in);
    const std::vector<uint8_t> bytes = BuildGeoidCorrectionGrid(grid, tag);
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    WriteFileAtomic(out, bytes);
    return tag;
}

}  // namespace qm
