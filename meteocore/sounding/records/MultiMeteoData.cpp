// The comparison flight set: append, delete, look up and import by file name.
#include "meteocore/sounding/records/MultiMeteoData.h"

#include <exception>

#include "meteocore/runtime/Log.h"

namespace qm {

// Keeps comparison flights as owned records, each with the file it was read from, behind one
// tracked section cs that the methods take or release. Records are held by unique_ptr, so growing
// Data does not move them, and pointers from GetPMDR stay valid until that record is deleted.
// ImportFromQMDFfile reuses a set already read from the same name. Otherwise it appends a set,
// fills it through the injected importer and removes it again on failure.
TMultiMeteoData::TMultiMeteoData(const TMeteoRecordsEnv* env, TQmdfImporter importer)
    : env_(env), importer_(std::move(importer)) {}

TMultiMeteoData::~TMultiMeteoData() {
    deleteall();
}

int32_t TMultiMeteoData::initNewMeteoDataRecordsSet() {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    // The set grows in steps of ten flights.
    if (Data.size() == Data.capacity()) Data.reserve(Data.capacity() + 10);
    auto rec = std::make_unique<TArchiveRecord>(env_);
    rec->MDR.Init();
    Data.push_back(std::move(rec));
    return static_cast<int32_t>(Data.size()) - 1;
}

void TMultiMeteoData::deleteMeteoDataRecordsSet(int32_t index) {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    if (index < 0 || index >= static_cast<int32_t>(Data.size())) return;
    // Erasing destroys the record and shifts every later set down one index, so pointers from
    // GetPMDR to it must not be used afterwards.
    Data.erase(Data.begin() + index);
}

void TMultiMeteoData::deleteall() {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    Data.clear();
}

TMeteoDataRecords* TMultiMeteoData::GetPMDR(int32_t index) {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    if (index < 0 || index >= static_cast<int32_t>(Data.size())) return nullptr;
    // The lock is released on return. To keep another thread from deleting the record while it is
    // in use, hold Lock around the access.
    return &Data[static_cast<size_t>(index)]->MDR;
}

const std::string* TMultiMeteoData::GetFilename(int32_t index) {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    if (index < 0 || index >= static_cast<int32_t>(Data.size())) return nullptr;
    return &Data[static_cast<size_t>(index)]->Filename;
}

int32_t TMultiMeteoData::Count() {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    return static_cast<int32_t>(Data.size());
}

void TMultiMeteoData::Lock() {
    TrackedEnter(cs, kMultiMeteoDataLockId);
}

bool TMultiMeteoData::LockTry() {
    return TrackedTryEnter(cs, kMultiMeteoDataLockId);
}

void TMultiMeteoData::unlock() {
    TrackedLeave(cs, kMultiMeteoDataLockId);
}

int32_t TMultiMeteoData::ImportFromQMDFfile(const std::string& name) {
    TrackedLock lock(cs, kMultiMeteoDataLockId);
    // A match returns the existing set without reading the file again. Sets made by
    // initNewMeteoDataRecordsSet have an empty Filename, so an empty name matches them.
    for (size_t i = 0; i < Data.size(); ++i)
        if (Data[i]->Filename == name) return static_cast<int32_t>(i);
    // This takes cs again while it is already held, so the section must be re-enterable by the
    // same thread.
    const int32_t index = initNewMeteoDataRecordsSet();
    TArchiveRecord& rec = *Data[static_cast<size_t>(index)];
    bool ok = false;
    try {
        // A missing importer counts as failure, and so does a std::exception, which is logged
        // first.
        ok = importer_ && importer_(name, rec.MDR);
    } catch (const std::exception& e) {
        QM_REPORT("Work::comparison flight " + name + " not read: " + e.what());
    }
    if (!ok) {
        deleteMeteoDataRecordsSet(index);
        return -1;
    }
    rec.Filename = name;
    return index;
}

}  // namespace qm
