// Layout of the geoid correction grid "qmetsysdata/egm2008wgs84.dat" and the model tag its converter leaves
// in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// The grid is a raw little-endian array of rows, from the North Pole southwards:
//   row a (0 … 4320) covers latitude 90 − a/24 degrees and starts at byte a × 34 568:
//       0  f32 × 8641  correction in metres (added to the WGS-84 height) at longitudes
//                      0, 1/24, 2/24, …, 360 degrees east; the value at 360 is read as the one at 0
//   34564  4 bytes     spare, unused by the lookup; rows 0 … 15 together carry the model tag below
//   total  4321 × 34 568 = 149 368 328 bytes
inline constexpr int32_t kGeoidCellsPerDegree = 24;
inline constexpr int32_t kGeoidRowValues = 360 * kGeoidCellsPerDegree + 1;  // 8641
inline constexpr int32_t kGeoidRowCount = 180 * kGeoidCellsPerDegree + 1;   // 4321
inline constexpr size_t kGeoidValueBytes = 4 * static_cast<size_t>(kGeoidRowValues);
inline constexpr size_t kGeoidRowBytes = kGeoidValueBytes + 4;
inline constexpr uint64_t kGeoidFileBytes = static_cast<uint64_t>(kGeoidRowCount) * kGeoidRowBytes;
static_assert(kGeoidValueBytes == 34564 && kGeoidRowBytes == 34568);
static_assert(kGeoidFileBytes == 149368328u);

// The model tag: the spare bytes of rows 0 … 15 in order make 64 bytes of ASCII,
//   "QMGEOID:" model ";" source file name, zero-padded (e.g. "QMGEOID:EGM96;egm96_15.gtx").
// A grid without the tag (a grid from elsewhere) is taken to be EGM2008, the model the file is named for.
inline constexpr std::string_view kGeoidTagMagic = "QMGEOID:";
inline constexpr size_t kGeoidTagRows = 16;
inline constexpr size_t kGeoidTagBytes = 4 * kGeoidTagRows;
inline constexpr std::string_view kGeoidDefaultModel = "EGM2008";

struct TGeoidModelTag {
    std::string Model;   // "EGM96", "EGM2008", …
    std::string Source;  // file name of the grid it was converted from; may be empty
    bool operator==(const TGeoidModelTag&) const = default;
};

// Encodes a tag; the model must be 1 … 32 printable ASCII characters without ';', the source is cut to
// what fits (the model is what matters). Throws std::invalid_argument for a model that does not fit.
std::array<uint8_t, kGeoidTagBytes> EncodeGeoidModelTag(const TGeoidModelTag& tag);
// Reads a tag; nullopt when the bytes are not one (wrong magic, no model, characters that are not
// printable ASCII, or bytes after the first zero).
std::optional<TGeoidModelTag> DecodeGeoidModelTag(std::span<const uint8_t, kGeoidTagBytes> bytes);

}  // namespace qm
