// A small flight file for the start-up tests: three samples with positions, started on 5 March 2026 at noon.
#pragma once

#include <filesystem>

#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm::test {

inline constexpr int kSmallFlightSamples = 3;
inline constexpr double kSmallFlightLastX = 2850002.0;  // the last sample's ECEF X

// False when the file could not be written. `overrides` are the flight's option values.
inline bool WriteSmallFlightFile(const std::filesystem::path& file, const TDORExtensionS& overrides = {}) {
    TMeteoDataRecords mdr;
    mdr.Init();
    mdr.DORoptExtensions = overrides;
    mdr.FCollectStartTime = 46086.5;
    for (int i = 0; i < kSmallFlightSamples; ++i) {
        zpUniPacket p{};
        p.SRC.SpecTime = 43200 + i;
        p.SRC.srcECEF_X_m = kSmallFlightLastX - (kSmallFlightSamples - 1 - i);
        p.SRC.srcECEF_Y_m = 2200000.0;
        p.SRC.srcECEF_Z_m = 5250000.0;
        mdr.AddElemData(p);
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    TMakeTelegrammParams params;
    return QmdfExportToFile(&mdr, file.string(), params, nullptr);
}

}  // namespace qm::test
