// Writes an options store into <folder>/qmetsysdata/config.dat with the settings the export tool's
// METEO-11 test needs: the averaged message on and the station's height.
#include <cstdio>
#include <filesystem>

#include "meteocore/config/Options.h"
#include "meteocore/runtime/Log.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    qm::LogConfig logs;
    logs.workLogDir = root / "logs";
    qm::InitLogs(logs);
    qm::TOptions o("meteo", root, nullptr);
    o.setBoolean("meteo11.meteosred", true);
    o.setflo("station.heightcorr", 180);
    return o.Resaveoptions() ? 0 : 1;
}
