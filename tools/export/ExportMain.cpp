// qmeteo-export: lists the product formats of the registry and makes a product from an archived sounding.
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/Paths.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/FormatController.h"
#include "meteocore/formats/QmdfFormat.h"
#include "meteocore/options/OptionsRecords.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/derived/SharedRecordsProcessor.h"
#include "meteocore/sounding/geoid/WGS84EGMCorrector.h"
#include "meteocore/sounding/levels/PointFinder.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"
#include "meteocore/sounding/windtables/WindLayerPerformer.h"

namespace qm {
namespace {
namespace fs = std::filesystem;

// The archive format every sounding file is read with.
constexpr std::string_view kArchiveFormatId = "qmdf";

// Printed to standard error, and the tool exits with 2 whenever ParseArgs returns nullopt.
constexpr std::string_view kUsage =
    "usage: qmeteo-export --list-formats\n"
    "       qmeteo-export FILE.qmdf --format ID [--out PATH] [--partial]\n"
    "  --list-formats  one line per format in display order: identifier, short name, flags\n"
    "  --format ID     the product to make (an identifier from --list-formats)\n"
    "  --out PATH      write the product there (standard output without it)\n"
    "  --partial       only the parts of the messages below 100 hPa, as during the ascent\n";

// A failure the operator reads: the message goes to standard error and the tool exits with 1.
struct ToolError {
    std::string message;
};

// Filled by ParseArgs. The file and the format are required unless listFormats is set, and an
// absent out means standard output.
struct Args {
    bool listFormats = false;
    std::string file;
    std::string format;
    std::optional<std::string> out;
    bool partial = false;
};

// Returns nullopt after printing the usage for a command line it cannot read.
std::optional<Args> ParseArgs(std::span<char*> argv) {
    Args a;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        // Takes the following argument as the value and moves i past it; a missing value returns
        // nullopt, which leads to the usage text.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argv.size()) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--list-formats") {
            a.listFormats = true;
        } else if (arg == "--format") {
            auto v = value();
            if (!v) return std::nullopt;
            a.format = *v;
        } else if (arg == "--out") {
            auto v = value();
            if (!v) return std::nullopt;
            a.out = *v;
        } else if (arg == "--partial") {
            a.partial = true;
        } else if (arg == "--help" || arg == "-h") {
            // Asking for help is answered like a bad command line: usage and exit code 2.
            return std::nullopt;
        } else if (!arg.empty() && arg.front() == '-') {
            return std::nullopt;
        } else if (a.file.empty()) {
            a.file = arg;
        } else {
            // A second file name is rejected.
            return std::nullopt;
        }
    }
    // --list-formats must stand alone; any other option or a file with it gives the usage text.
    if (a.listFormats)
        return a.file.empty() && a.format.empty() && !a.out && !a.partial ? std::optional(a) : std::nullopt;
    if (a.file.empty() || a.format.empty()) return std::nullopt;
    return a;
}

void ListFormats(TFormatController& fc) {
    for (const TFormatRegisterRecord& r : fc.Snapshot()) {
        std::string flags = FormatFlagsText(r);
        // Formats registered without procedures are still listed, with "not available" added after
        // any other flags.
        if (!r.HasProcedures()) flags += flags.empty() ? "not available" : ",not available";
        std::cout << r.FormatID << '\t' << r.ShortName << '\t' << flags << '\n';
    }
}

void WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop continues from done. A call
        // interrupted by a signal (EINTR) is retried; any other error stops the tool.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError{"cannot write the product to standard output"};
        }
        done += static_cast<size_t>(n);
    }
}

// Text products keep the line ends of coded messages.
std::vector<uint8_t> JoinLines(const std::vector<std::string>& lines) {
    // Every line, the last included, ends with CR LF.
    std::vector<uint8_t> out;
    for (const std::string& l : lines) {
        out.insert(out.end(), l.begin(), l.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

void LoadSounding(TFormatController& fc, TMeteoDataRecords& mdr, const std::string& file) {
    std::error_code ec;
    // The error code keeps the filesystem checks from throwing, and the message tells a missing
    // path from one that is not a plain file.
    if (!fs::is_regular_file(file, ec))
        throw ToolError{"cannot read \"" + file +
                        "\": " + (fs::exists(file, ec) ? "not a plain file" : "no such file")};
    const TFormatRegisterRecord* archive = fc.FormatGetFromId(kArchiveFormatId);
    // The sounding can only be read through the archive format's import procedure.
    if (archive == nullptr || !archive->Proc_ImportFromFile)
        throw ToolError{"the archive format \"qmdf\" is not available in this build: cannot read \"" + file +
                        "\""};
    TMakeTelegrammParams params;
    bool loaded = false;
    // An exception from the import becomes a ToolError naming the file.
    try {
        loaded = fc.Format_ImportFile(&mdr, kArchiveFormatId, file, params);
    } catch (const std::exception& e) {
        throw ToolError{"\"" + file + "\" is not a readable sounding file: " + e.what()};
    }
    if (!loaded) {
        // When the import returns false, the archive reader's last error is added to the message
        // if it is not empty.
        const std::string why = QmdfLastImportError();
        throw ToolError{"\"" + file + "\" is not a readable sounding file" + (why.empty() ? "" : ": " + why)};
    }
}

// Produces the chosen form of the product: stream, text lines, or (when it has no other form) a file.
std::vector<uint8_t> MakeProductBytes(TFormatController& fc, const TFormatRegisterRecord& rec,
                                      TMeteoDataRecords& mdr, TMakeTelegrammParams& params) {
    // Forms are tried in order: stream, then text lines, then a file.
    if (rec.Proc_ExportToStream) {
        std::vector<uint8_t> bytes;
        if (!fc.Format_ExportToStream(&mdr, rec.FormatID, bytes, params))
            throw ToolError{"format \"" + rec.FormatID + "\" could not be made from this sounding"};
        return bytes;
    }
    if (rec.Proc_ExportToStrings) {
        std::vector<std::string> lines;
        if (!fc.Format_ExportToStrings(&mdr, rec.FormatID, lines, params))
            throw ToolError{"format \"" + rec.FormatID + "\" could not be made from this sounding"};
        return JoinLines(lines);
    }
    // A file-only product goes through a private folder and is read back.
    std::string pattern = (fs::temp_directory_path() / "qmeteo-export-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why a writable string is passed;
    // the folder name is read back from it.
    if (::mkdtemp(pattern.data()) == nullptr) throw ToolError{"cannot create a temporary folder"};
    const fs::path dir(pattern);
    const fs::path file = dir / ("product" + rec.FormatDefaultExtWithPoint);
    std::vector<uint8_t> bytes;
    // The folder is removed whether or not the export succeeded; a removal error is ignored.
    const bool ok = fc.Format_ExportToFile(&mdr, rec.FormatID, file.string(), params);
    if (ok) bytes = ReadFileBytes(file);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ok) throw ToolError{"format \"" + rec.FormatID + "\" could not be made from this sounding"};
    return bytes;
}

// What a flight read here is processed with after loading, as the workstation processes the flights its
// archive reads: the station's wind tables and, when installed, its geoid grid.
class TExportRecordsEnv {
  public:
    // The geoid grid is used only when the file exists. If it fails to load, a warning is printed
    // and processing goes on without height correction.
    explicit TExportRecordsEnv(TOptions& options) : windLayers_(options) {
        const std::filesystem::path grid = SysDataDir() / "egm2008wgs84.dat";
        std::error_code ec;
        if (std::filesystem::is_regular_file(grid, ec)) {
            try {
                geoid_ = std::make_unique<TWGS84EGMCorrector>(grid);
            } catch (const std::exception& e) {
                std::cerr << "qmeteo-export: geoid grid not used: " << e.what() << '\n';
            }
        }
        TProfileServices services;
        services.WindLayers = &windLayers_;
        UsePointFinder(services);
        if (geoid_)
            services.GeoidCorrection = [g = geoid_.get()](double lon, double lat) {
                return g->GetHeightCorrection(lon, lat);
            };
        processor_ = std::make_unique<TSharedRecordsProcessor>(options, std::move(services));
        env_.Options = &options;
        env_.Processor = processor_.get();
    }
    const TMeteoRecordsEnv* Env() const { return &env_; }

  private:
    // Members are destroyed in reverse order, so processor_ goes before geoid_ and windLayers_,
    // whose addresses it was given; reordering these fields would break that.
    TWindLayerPerformer windLayers_;
    std::unique_ptr<TWGS84EGMCorrector> geoid_;
    std::unique_ptr<TSharedRecordsProcessor> processor_;
    TMeteoRecordsEnv env_;
};

void MakeProduct(TFormatController& fc, TOptions& options, const Args& a) {
    const TFormatRegisterRecord* found = fc.FormatGetFromId(a.format);
    if (found == nullptr) throw ToolError{"unknown format \"" + a.format + "\" (see --list-formats)"};
    const TFormatRegisterRecord rec = *found;
    // A registered format with none of the three export procedures cannot be made.
    if (!rec.Proc_ExportToStream && !rec.Proc_ExportToStrings && !rec.Proc_ExportToFile)
        throw ToolError{"format \"" + a.format + "\" is not available in this build"};

    // recordsEnv is declared before mdr, so the environment mdr points to outlives it.
    const TExportRecordsEnv recordsEnv(options);
    TMeteoDataRecords mdr(recordsEnv.Env());
    mdr.Init();
    LoadSounding(fc, mdr, a.file);
    // The check runs after loading because it is made against the loaded sounding.
    if (!CanExport(rec, &mdr, -1))
        throw ToolError{"format \"" + a.format + "\" cannot be made from this sounding"};

    TMakeTelegrammParams params;
    params.isOnlyBelow100hpaTelegramms = a.partial;
    // With --out and a file procedure, the format writes directly; written receives the name it
    // actually used.
    if (a.out && rec.Proc_ExportToFile) {
        std::string written;
        if (!fc.Format_ExportToFile(&mdr, rec.FormatID, *a.out, params, &written))
            throw ToolError{"format \"" + a.format + "\" could not be written to \"" + *a.out + "\""};
        // A format adds its extension to a name without one; the product goes where it was asked for.
        std::error_code ec;
        // The rename happens only when the format changed the name; its error code is then
        // checked.
        if (written != *a.out) std::filesystem::rename(written, *a.out, ec);
        if (ec) throw ToolError{"cannot move the product to \"" + *a.out + "\": " + ec.message()};
        return;
    }
    // Otherwise the product is built in memory. With --out it is written atomically; without it,
    // it goes to standard output.
    const std::vector<uint8_t> bytes = MakeProductBytes(fc, rec, mdr, params);
    if (a.out) {
        try {
            WriteFileAtomic(*a.out, bytes);
        } catch (const std::exception& e) {
            throw ToolError{std::string("cannot write the product: ") + e.what()};
        }
        return;
    }
    WriteAll(STDOUT_FILENO, bytes);
}

int Run(std::span<char*> argv) {
    // A helper program leaves the station's work log alone.
    LogConfig logs;
    // Marked as a companion under its own command line, as the comment above says.
    logs.commandLine = "qmeteo-export";
    logs.companion = true;
    InitLogs(logs);
    const std::optional<Args> args = ParseArgs(argv);
    if (!args) {
        std::cerr << kUsage;
        return 2;
    }
    // The station's settings, read only: formats take their headings and station data from them.
    std::unique_ptr<TOptions> options;
    std::unique_ptr<TOptionsRecords> optionsRecords;
    // Listing formats needs no station settings, so the controller then gets null options.
    if (!args->listFormats) {
        options = std::make_unique<TOptions>("meteo", DataRoot(), nullptr);
        optionsRecords = std::make_unique<TOptionsRecords>(options.get());
    }
    TFormatControllerEnv env;
    env.Options = options.get();
    env.OptionsRecords = optionsRecords.get();
    TFormatController fc(std::move(env));
    RegisterFormatModules(fc);
    // Formats are registered first, then put in the display order that --list-formats prints.
    fc.SetOrder();
    int rc = 0;
    try {
        if (args->listFormats)
            ListFormats(fc);
        else
            MakeProduct(fc, *options, *args);
    } catch (const ToolError& e) {
        std::cerr << "qmeteo-export: " << e.message << '\n';
        rc = 1;
    } catch (const std::exception& e) {
        std::cerr << "qmeteo-export: " << e.what() << '\n';
        rc = 1;
    }
    // Reached on success and after any caught error, so the controller is always stopped before
    // exit.
    fc.Stop();
    return rc;
}

}  // namespace
}  // namespace qm

int main(int argc, char** argv) {
    // The span covers argc entries, and ParseArgs starts at index 1, skipping the program name.
    return qm::Run(std::span<char*>(argv, static_cast<size_t>(argc)));
}
