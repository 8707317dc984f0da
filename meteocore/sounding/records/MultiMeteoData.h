// Additionally loaded flights kept for comparison: each a sounding record with the file it came from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "meteocore/runtime/TrackedLock.h"
#include "meteocore/sounding/records/MeteoDataRecords.h"

namespace qm {

inline constexpr int kMultiMeteoDataLockId = 37;

// A flight and the archive file it was read from.
struct TArchiveRecord {
    explicit TArchiveRecord(const TMeteoRecordsEnv* env) : MDR(env) {}
    TMeteoDataRecords MDR;
    std::string Filename;
};

// A reference to a flight owned elsewhere.
struct TArchiveRefRecord {
    TMeteoDataRecords* MDR = nullptr;
    std::string Filename;
};

// Reads an archive file into a record through the format registry ("qmdf"); false when it fails.
using TQmdfImporter = std::function<bool(const std::string& fileName, TMeteoDataRecords& into)>;

// The collector's set of comparison flights, guarded by its own tracked lock.
class TMultiMeteoData {
  public:
    TMultiMeteoData(const TMeteoRecordsEnv* env, TQmdfImporter importer);
    ~TMultiMeteoData();
    TMultiMeteoData(const TMultiMeteoData&) = delete;
    TMultiMeteoData& operator=(const TMultiMeteoData&) = delete;

    // Appends an initialised record; returns its index.
    int32_t initNewMeteoDataRecordsSet();
    void deleteMeteoDataRecordsSet(int32_t index);
    void deleteall();
    // The record at index, null when out of range; valid until it is deleted.
    TMeteoDataRecords* GetPMDR(int32_t index);
    const std::string* GetFilename(int32_t index);
    int32_t Count();

    void Lock();
    // The tracked try-enter; true and held on success.
    bool LockTry();
    void unlock();

    // The index of the set already loaded from that file name, else a new set read from the file
    // (its file name stored); -1 when the read fails, the set then removed again.
    int32_t ImportFromQMDFfile(const std::string& name);

  private:
    const TMeteoRecordsEnv* env_;
    TQmdfImporter importer_;
    TTrackedSection cs;
    std::vector<std::unique_ptr<TArchiveRecord>> Data;
};

}  // namespace qm
