// The QMDF archive format: a whole flight exported to bytes or a file and imported from a file, and its
// registration as "qmdf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "meteocore/formats/FormatController.h"

namespace qm {

class TMeteoDataRecords;
class TOptions;
struct zpUniPacket;

inline constexpr std::string_view kQmdfFormatID = "qmdf";
inline constexpr std::string_view kQmdfExtension = ".qmdf";
inline constexpr std::string_view kQmdfShortName = "QMDF";
inline constexpr std::string_view kQmdfFormatName = "QMDF файлы (формат QMeteo)";
inline constexpr std::string_view kQmdfArchiveSubDir = "Архивные файлы";
// Whether the writer compresses the body (default true).
inline constexpr std::string_view kOptQmdfCompress = "qmdf.compress";
// Largest file the reader loads.
inline constexpr size_t kQmdfMaxFileBytes = size_t{256} << 20;

// Work log lines of a refused import; the file name follows.
inline constexpr std::string_view kQmdfLogFileNotFound = "FileImportMDRfromQMDF:Result = file not found ";
inline constexpr std::string_view kQmdfLogBadMagic = "FileImportMDRfromQMDF:Result = bad magic in ";
inline constexpr std::string_view kQmdfLogBadVersion = "FileImportMDRfromQMDF:Result = invalid version in ";

// The data collector as the importer sees it: a flight loaded into the collector's own records also
// becomes the collector's flight.
class IQmdfLiveCollector {
  public:
    virtual ~IQmdfLiveCollector() = default;
    // True for the collector's own (live) records.
    virtual bool IsLiveRecords(const TMeteoDataRecords& mdr) const = 0;
    // Called with the records locked, before AfterLoad, when the loaded profile has more than one sample.
    virtual void SetLastForGui(const zpUniPacket& packet) = 0;
    // After a good load, with the records unlocked: state dcsCompleted, the height-sampled records
    // cleared and rebuilt, the last sample as display point, "new data" raised, the sonde type taken
    // from the attributes.
    virtual void QmdfLoaded() = 0;
    // Around the swap and QmdfLoaded (EndLoad also after a failure): the collector takes no packet in
    // between, so none lands in a flight half swapped in. Called before the records' lock is taken.
    virtual void BeginLoad() {}
    virtual void EndLoad() {}
};

// The option "qmdf.compress" of the store; true when there is no store or the option was never set.
bool QmdfCompressOption(TOptions* options);

// The whole file of the flight, with the inverted-data flag of the parameters.
std::vector<uint8_t> QmdfExportToBytes(TMeteoDataRecords& mdr, const TMakeTelegrammParams& params,
                                       bool compress);

// Export to stream: the stream is replaced by the whole file (compressed as the option says). False
// (logged) when the flight cannot be written, the stream then unchanged.
bool QmdfExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        TOptions* options);
// Export to file: ".qmdf" is appended to a name without extension; the file is replaced atomically. The
// flight is encoded under the records' lock and written after its release, so call it without that lock.
// False (logged) when it cannot be written.
bool QmdfExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      TOptions* options);

// What an import did: Error says why it failed. The sounding is exactly as it was after any failure to
// read or check the file; only a failure while loading a good file into it (memory, the live collector)
// may leave it partly loaded.
struct TQmdfImportResult {
    bool Ok = false;
    std::string Error;
};

// Import from file. The whole file is read and checked before the sounding is touched; on success its
// content is replaced, AfterLoad runs, params.WriteInversedDataFlag holds the file's flag (version 0x11),
// and with isLoadOnlyHeadersAndAttributes only the header and attributes are loaded and FileName is set.
// A headers-only import reads the file only as far as the header and attributes go (QmdfDecodeHeaders):
// damage behind them is not noticed then.
// A missing file, a foreign file and an unknown version are logged to the work log.
TQmdfImportResult QmdfImportFile(TMeteoDataRecords& mdr, const std::filesystem::path& file,
                                 TMakeTelegrammParams& params, IQmdfLiveCollector* live = nullptr);
// The registry's procedure: QmdfImportFile with the error text kept for QmdfLastImportError.
bool QmdfImportFromFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                        IQmdfLiveCollector* live);
// Why the last QmdfImportFromFile on this thread failed; empty after a success.
std::string QmdfLastImportError();

// The registry entry of "qmdf" with its three procedures, reading the controller's options and loading
// into its live collector.
TFormatRegisterRecord QmdfFormatRecord(const TFormatController& controller);
// Registers "qmdf" with a controller.
void RegisterQmdfFormat(TFormatController* controller);

}  // namespace qm
