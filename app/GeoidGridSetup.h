// The geoid grid of an installed workstation, made on its first start from PROJ's EGM96 grid.
#pragma once

#include <filesystem>

namespace qm {

// What makes the grid: the converter program and the GTX grid it reads.
struct TGeoidGridMaker {
    std::filesystem::path Tool;    // qmeteo-geoidgrid
    std::filesystem::path Source;  // a global GTX grid such as egm96_15.gtx
};

// The converter installed beside this program and the EGM96 grid of Debian's proj-data.
TGeoidGridMaker InstalledGeoidGridMaker();

// Makes `grid` with `maker` when it does not exist yet, writing the outcome to the work log. True when
// the grid exists afterwards; a grid that cannot be made is left for the geoid corrector to report.
bool ProvideGeoidGrid(const std::filesystem::path& grid, const TGeoidGridMaker& maker);

}  // namespace qm
