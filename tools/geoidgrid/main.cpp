// qmeteo-geoidgrid: converts a GTX geoid grid (such as PROJ's egm96_15.gtx) into "egm2008wgs84.dat".
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/geoidgrid/GeoidGrid.h"

namespace {

constexpr const char* kUsage =
    "usage: qmeteo-geoidgrid [--model NAME] IN.gtx OUT.dat\n"
    "Resamples a global GTX geoid grid (undulation N, metres) bilinearly onto the workstation's grid of\n"
    "4321 rows of 8641 values at 2.5 arc-minutes holding the correction -N, and writes it atomically.\n"
    "The model (EGM96, EGM2008, ...) is taken from IN's name unless --model gives it; the grid carries it\n"
    "so the workstation can log which model it uses.\n";

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> model;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // "--model NAME" takes the next argument only when one exists. A trailing "--model" falls
        // through to the option check below and is reported as an unknown option with exit 2.
        if (arg == "--model" && i + 1 < argc) {
            model = argv[++i];
        } else if (arg.starts_with("--model=")) {
            // Skips the eight characters of "--model=", so "--model=EGM96" gives "EGM96".
            // "--model=" alone passes an empty name rather than no name.
            model = std::string(arg.substr(8));
        } else if (arg.starts_with("-") && arg != "-") {
            std::fprintf(stderr, "qmeteo-geoidgrid: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    // Exactly an input and an output are needed. Any other count prints the usage to stderr, while
    // --help prints it to stdout with exit 0.
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const qm::TGeoidModelTag tag = qm::ConvertGtxToGeoidGrid(files[0], files[1], model);
        std::printf("qmeteo-geoidgrid: wrote %s: geoid model %s from %s, %d rows of %d values\n",
                    files[1].c_str(), tag.Model.c_str(), tag.Source.c_str(), qm::kGeoidRowCount,
                    qm::kGeoidRowValues);
        return 0;
    } catch (const std::exception& e) {
        // Every conversion error is reported against the input file with exit 1. This keeps it
        // apart from the usage exit code 2.
        std::fprintf(stderr, "qmeteo-geoidgrid: %s: %s\n", files[0].c_str(), e.what());
        return 1;
    }
}
