// Conversion of a GTX geoid grid into the workstation's geoid correction grid "egm2008wgs84.dat".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/sounding/geoid/GeoidGridLayout.h"

namespace qm {

// A grid that parses but cannot become the workstation's grid (not global, holes, unknown model).
class GeoidConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A GTX grid of geoid undulation N (metres of geoid above the WGS-84 ellipsoid).
struct TGtxGrid {
    double LowerLat = 0.0;  // latitude of row 0, degrees
    double LowerLon = 0.0;  // longitude of column 0, degrees east
    double DeltaLat = 0.0;
    double DeltaLon = 0.0;
    int32_t Rows = 0;
    int32_t Cols = 0;
    std::vector<float> Values;  // Rows × Cols, row 0 the southernmost, each row from the west

    float at(int32_t row, int32_t col) const {
        return Values[static_cast<size_t>(row) * static_cast<size_t>(Cols) + static_cast<size_t>(col)];
    }
};

// GTX bytes are no larger than this (the 1′ EGM2008 grid, 933 MB, does not fit: the 2.5′ one does).
inline constexpr size_t kMaxGtxBytes = size_t{512} << 20;

// Parses GTX bytes; throws FormatError (offset, field) for anything that does not fit the layout.
TGtxGrid ParseGtx(std::span<const uint8_t> bytes);
// Reads and parses a GTX file; throws FileError or FormatError.
TGtxGrid ReadGtxFile(const std::filesystem::path& file);

// Throws GeoidConversionError unless the grid covers latitudes −90 … 90 and a whole turn of longitude
// with finite values and without the GTX no-data value −88.8888.
void CheckGlobalGeoidGrid(const TGtxGrid& grid);

// Resamples a checked global grid onto the workstation's rows by bilinear interpolation (longitude
// wrapping around the globe) and turns undulation N into the correction −N that the corrector adds.
class TGeoidResampler {
  public:
    // Checks the grid (CheckGlobalGeoidGrid); the grid must outlive the resampler.
    explicit TGeoidResampler(const TGtxGrid& grid);
    // The 8641 corrections of workstation row `row` (0 … 4320, latitude 90 − row/24).
    void Row(int32_t row, std::span<float, kGeoidRowValues> out) const;

  private:
    struct Column {
        int32_t x0;
        int32_t x1;
        double fx;
    };
    const TGtxGrid& grid_;
    std::vector<Column> columns_;  // the same for every row
};

// The whole grid file (149 368 328 bytes) with the model tag in the spare bytes of its first rows.
std::vector<uint8_t> BuildGeoidCorrectionGrid(const TGtxGrid& grid, const TGeoidModelTag& tag);

// The model a GTX file name announces: "EGM96" for egm96…, "EGM2008" for egm08… or egm2008…
std::optional<std::string> GeoidModelFromFileName(std::string_view fileName);

// Reads `in`, builds the grid and writes it to `out` atomically (creating its folder). The model is
// `model` when given, else the one the input's file name announces; GeoidConversionError when neither
// names one. Returns the tag written.
TGeoidModelTag ConvertGtxToGeoidGrid(const std::filesystem::path& in, const std::filesystem::path& out,
                                     const std::optional<std::string>& model);

}  // namespace qm
