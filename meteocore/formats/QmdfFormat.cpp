// The QMDF archive format: file export and import around the codec, and the "qmdf" registration.
#include "meteocore/formats/QmdfFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <span>
#include <system_error>
#include <utility>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/config/Options.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/runtime/Log.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

namespace {

thread_local std::string tLastImportError;

std::string SystemReason(const char* step, int err) {
    return std::string(step) + ": " + std::strerror(err);
}

// The header and section 1 of a file, read from its start only as far as they go: the archive
// catalogue loads thousands of these on start-up.
TQmdfFlight DecodeFileHeaders(const std::filesystem::path& file, const std::string& context) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(file, SystemReason("open", errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError(file, SystemReason("stat", errno));
    const auto size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > kQmdfMaxFileBytes)
        throw FileError(file, "larger than " + std::to_string(kQmdfMaxFileBytes) + " bytes");
    const QmdfByteSource read = [&](std::span<uint8_t> buffer) -> size_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) throw FileError(file, SystemReason("read", errno));
        }
    };
    return QmdfDecodeHeaders(read, context, size);
}

// The collector's intake held off for the whole of a load into its own records.
class LiveLoadHold {
  public:
    explicit LiveLoadHold(IQmdfLiveCollector* live) : live_(live) {
        if (live_ != nullptr) live_->BeginLoad();
    }
    ~LiveLoadHold() {
        if (live_ != nullptr) live_->EndLoad();
    }
    LiveLoadHold(const LiveLoadHold&) = delete;
    LiveLoadHold& operator=(const LiveLoadHold&) = delete;

  private:
    IQmdfLiveCollector* live_;
};

}  // namespace

bool QmdfCompressOption(TOptions* opts) {
    return opts == nullptr || opts->getBooleanDef(kOptQmdfCompress, true);
}

std::vector<uint8_t> QmdfExportToBytes(TMeteoDataRecords& mdr, const TMakeTelegrammParams& params,
                                       bool compress) {
    return QmdfEncode(mdr, compress, params.WriteInversedDataFlag);
}

bool QmdfExportToStream(TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream, TMakeTelegrammParams& params,
                        TOptions* options) {
    if (MDR == nullptr) return false;
    // A flight the file cannot frame (too many points, a text too long for an element) or memory running
    // out is a failed export, never an exception out of the format controller.
    try {
        Stream = QmdfExportToBytes(*MDR, params, QmdfCompressOption(options));
        return true;
    } catch (const std::exception& e) {
        WorkLog(std::string("QMDF export to stream failed: ") + e.what());
        return false;
    }
}

bool QmdfExportToFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                      TOptions* options) {
    if (MDR == nullptr) return false;
    std::filesystem::path path(FileName);
    if (!path.has_extension()) path += kQmdfExtension;
    try {
        // Encoded under the records' lock (the encoder takes it); written and flushed after its release.
        const std::vector<uint8_t> bytes = QmdfExportToBytes(*MDR, params, QmdfCompressOption(options));
        WriteFileAtomic(path, bytes);
        return true;
    } catch (const std::exception& e) {
        WorkLog("QMDF export to " + path.string() + " failed: " + e.what());
        return false;
    }
}

TQmdfImportResult QmdfImportFile(TMeteoDataRecords& mdr, const std::filesystem::path& file,
                                 TMakeTelegrammParams& params, IQmdfLiveCollector* live) {
    const std::string name = file.string();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        WorkLog(std::string(kQmdfLogFileNotFound) + name);
        return {false, "file not found: " + name};
    }
    TQmdfFlight flight;
    const std::string context = "QMDF file " + name;
    try {
        if (params.isLoadOnlyHeadersAndAttributes) {
            flight = DecodeFileHeaders(file, context);
        } else {
            const std::vector<uint8_t> bytes = ReadFileBytes(file, kQmdfMaxFileBytes);
            flight = QmdfDecode(bytes, false, QmdfFieldTable(), context);
        }
    } catch (const QmdfFormatError& e) {
        WorkLog(std::string(e.kind() == QmdfFormatError::BadMagic ? kQmdfLogBadMagic : kQmdfLogBadVersion) +
                name);
        return {false, e.what()};
    } catch (const FormatError& e) {
        return {false, e.what()};
    } catch (const FileError& e) {
        return {false, e.what()};
    } catch (const std::exception& e) {
        // Memory running out while reading, or any other failure: the sounding is still untouched.
        return {false, std::string("QMDF import of ") + name + " failed: " + e.what()};
    }

    try {
        const bool isLive = live != nullptr && live->IsLiveRecords(mdr);
        const bool headersOnly = flight.HeadersOnly;
        const LiveLoadHold intake(isLive ? live : nullptr);
        {
            TMeteoDataRecordsLock lock(mdr);
            if (flight.Header.Version == kQmdfVersion11)
                params.WriteInversedDataFlag = flight.Header.WriteInversedDataFlag;
            QmdfApply(std::move(flight), mdr);
            if (isLive && !headersOnly && mdr.Count() > 1) live->SetLastForGui(mdr.Data.back());
            mdr.AfterLoad(false, TAfterLoadParams{params.WriteInversedDataFlag});
            if (headersOnly) mdr.FileName = QmdfCutText(name, kFileNameUnits - 1);
        }
        // The collector takes its own locks before the records', so it is told after they are released;
        // its intake stays held off until it has made the flight its completed one.
        if (isLive) live->QmdfLoaded();
    } catch (const std::exception& e) {
        // Failing past this point (memory, the collector) may leave the sounding partly loaded.
        return {false, std::string("QMDF import of ") + name + " failed: " + e.what()};
    }
    return {true, {}};
}

bool QmdfImportFromFile(TMeteoDataRecords* MDR, const std::string& FileName, TMakeTelegrammParams& params,
                        IQmdfLiveCollector* live) {
    if (MDR == nullptr) {
        tLastImportError = "no records to load into";
        return false;
    }
    TQmdfImportResult r = QmdfImportFile(*MDR, FileName, params, live);
    tLastImportError = std::move(r.Error);
    return r.Ok;
}

std::string QmdfLastImportError() {
    return tLastImportError;
}

TFormatRegisterRecord QmdfFormatRecord(const TFormatController& controller) {
    const TFormatController* c = &controller;
    TFormatRegisterRecord rec = FormatTableRecord(kQmdfFormatID);
    rec.Proc_ExportToStream = [c](TMeteoDataRecords* MDR, std::vector<uint8_t>& Stream,
                                  TMakeTelegrammParams& params) {
        return QmdfExportToStream(MDR, Stream, params, c->Options());
    };
    rec.Proc_ExportToFile = [c](TMeteoDataRecords* MDR, const std::string& FileName,
                                TMakeTelegrammParams& params) {
        return QmdfExportToFile(MDR, FileName, params, c->Options());
    };
    rec.Proc_ImportFromFile = [c](TMeteoDataRecords* MDR, const std::string& FileName,
                                  TMakeTelegrammParams& params) {
        return QmdfImportFromFile(MDR, FileName, params, c->LiveCollector());
    };
    return rec;
}

void RegisterQmdfFormat(TFormatController* controller) {
    controller->RegisterFormat(QmdfFormatRecord(*controller));
}

}  // namespace qm
