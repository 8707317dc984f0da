// The significant-point list operations and the codecs of the point and tropopause records.
#include "meteocore/sounding/records/SpecPoints.h"

#include <algorithm>
#include <functional>

#include "meteocore/base/ByteStream.h"
#include "meteocore/sounding/records/RecordsLockOrder.h"

namespace qm {

// TSpecPoint, 16 bytes: 0 i32 DataIndex, 4 u8 PointType, 5 u8×3 zero, 8 i32 Attribute, 12 i32 _adid.
void WriteSpecPoint(ByteWriter& w, const TSpecPoint& p) {
    // Fields are written one by one rather than as the raw struct, so the three padding bytes
    // always go out as zeros, whatever _pad holds in memory.
    w.i32(p.DataIndex);
    w.u8(p.PointType);
    w.zeros(3);
    w.i32(p.Attribute);
    w.i32(p._adid);
}

TSpecPoint ReadSpecPoint(ByteReader& r) {
    // Value-initialising the point zeroes _pad, so a point read back has zero padding even though
    // the three bytes in the stream are skipped.
    TSpecPoint p{};
    p.DataIndex = r.i32("DataIndex");
    p.PointType = static_cast<TSpecPointType>(r.u8("PointType"));
    r.skip(3, "PointType padding");
    p.Attribute = r.i32("Attribute");
    p._adid = r.i32("_adid");
    return p;
}

// TTropopauseRec, 24 bytes: 0 u8 isSet, 1 u8×7 zero, 8 f64 Height, 16 i32 DataIndex, 20 u8×4 zero.
void WriteTropopause(ByteWriter& w, const TTropopauseRec& t) {
    // isSet is written as exactly 1 or 0; on reading, any non-zero byte counts as set.
    w.u8(t.isSet ? 1 : 0);
    w.zeros(7);
    w.f64(t.Height);
    w.i32(t.DataIndex);
    w.zeros(4);
}

TTropopauseRec ReadTropopause(ByteReader& r) {
    TTropopauseRec t{};
    t.isSet = r.u8("isSet") != 0;
    r.skip(7, "isSet padding");
    t.Height = r.f64("Height");
    t.DataIndex = r.i32("DataIndex");
    r.skip(4, "DataIndex padding");
    return t;
}

// Takes the list's lock only when the caller asked for it.
class TSpecPointsRecords::OptLock {
  public:
    // Scoped lock: when use is true, the list is unlocked on every way out of the operation,
    // including an exception.
    OptLock(TSpecPointsRecords& list, bool use) : list_(list), use_(use) {
        if (use_) list_.Lock();
    }
    ~OptLock() {
        if (use_) list_.Unlock();
    }
    OptLock(const OptLock&) = delete;
    OptLock& operator=(const OptLock&) = delete;

  private:
    TSpecPointsRecords& list_;
    bool use_;
};

// The mutex is taken before the inner lock is recorded, and Unlock reverses this order. Because cs
// is recursive, the same thread may nest Lock calls, and each one must be matched by an Unlock.
void TSpecPointsRecords::Lock() {
    cs.lock();
    if (lockOrderKey_ != nullptr) TRecordsLockOrder::InnerEnter(lockOrderKey_);
}

void TSpecPointsRecords::Unlock() {
    if (lockOrderKey_ != nullptr) TRecordsLockOrder::InnerLeave(lockOrderKey_);
    cs.unlock();
}

void TSpecPointsRecords::initialize() {
    // Locks even when called from the constructor. shrink_to_fit releases the capacity, so growth
    // in steps of ten starts again from an empty buffer.
    OptLock lock(*this, true);
    Data.clear();
    Data.shrink_to_fit();
    Allow100hpComplete = false;
    WPIIndex = 0;
    LATpi = -1;
    LEWPIIndex = 0;
    ChangeIndex = 0;
    HighHumiIndex = 0;
    PassNote.reset();
}

// lower_bound gives the first point whose DataIndex is not below index. With DataIndex values {3,
// 8, 12}, index 8 finds position 1 and returns that point with _adid 1. Index 10 inserts a new
// point at position 2, before 12, and the points after it shift right with their stored _adid left
// unchanged.
TSpecPoint TSpecPointsRecords::AddSpecPointIndex(int32_t index, TSpecPointType ptype, bool uselocks) {
    OptLock lock(*this, uselocks);
    auto it = std::lower_bound(Data.begin(), Data.end(), index,
                               [](const TSpecPoint& p, int32_t i) { return p.DataIndex < i; });
    const auto pos = static_cast<int32_t>(it - Data.begin());
    if (it != Data.end() && it->DataIndex == index) {
        it->_adid = pos;
        return *it;
    }
    // The list grows in steps of ten points.
    if (Data.size() == Data.capacity()) Data.reserve(Data.capacity() + 10);
    TSpecPoint p{};
    p.DataIndex = index;
    p.PointType = ptype;
    p.Attribute = 0;
    p._adid = pos;
    Data.insert(Data.begin() + pos, p);
    // ChangeIndex moves only when a point is inserted, not when an existing one is returned.
    ++ChangeIndex;
    return p;
}

// Because the list is sorted, everything from the first match to the end goes. With {3, 8, 12} and
// index 9, {3, 8} remain. ChangeIndex is not touched here.
void TSpecPointsRecords::DeleteSP_IndexUpper(int32_t index, bool uselocks) {
    OptLock lock(*this, uselocks);
    auto it =
        std::find_if(Data.begin(), Data.end(), [index](const TSpecPoint& p) { return p.DataIndex >= index; });
    Data.erase(it, Data.end());
}

void TSpecPointsRecords::DeleteSpecPointByDataIndex(int32_t index, bool uselocks) {
    OptLock lock(*this, uselocks);
    auto it =
        std::find_if(Data.begin(), Data.end(), [index](const TSpecPoint& p) { return p.DataIndex == index; });
    // Erasing keeps the remaining points in order, so the sort invariant holds.
    if (it != Data.end()) Data.erase(it);
    ++ChangeIndex;
}

bool TSpecPointsRecords::HavePoint(int32_t dataindex, bool uselocks) {
    OptLock lock(*this, uselocks);
    // The probe's fields other than DataIndex play no part, because the comparator looks only at
    // DataIndex. The search is correct only while the list stays sorted.
    return std::binary_search(
        Data.begin(), Data.end(), TSpecPoint{dataindex, sptManual, {}, 0, 0},
        [](const TSpecPoint& a, const TSpecPoint& b) { return a.DataIndex < b.DataIndex; });
}

int32_t TSpecPointsRecords::GetLastSpecpointIndex(TSpecPointTypes IncludeTypes, int32_t StartIndex,
                                                  int32_t Attribute) {
    // Always takes the list's lock, whatever the caller holds.
    OptLock lock(*this, true);
    const int32_t last = Count() - 1;
    // With 5 points, a StartIndex of -1 or 7 starts at 4, and a StartIndex of 2 starts at 2. An
    // empty list gives last = -1, so the loop never runs and the result is -1. Types of 8 or more
    // are never contained.
    int32_t i = (StartIndex < 0 || StartIndex > last) ? last : StartIndex;
    for (; i >= 0; --i) {
        const TSpecPoint& p = Data[static_cast<size_t>(i)];
        if (!IncludeTypes.Contains(p.PointType)) continue;
        if (Attribute != 0 && p.Attribute != Attribute) continue;
        return i;
    }
    return -1;
}

void TSpecPointsRecords::CopyTo(TSpecPointsRecords& rec) {
    if (&rec == this) return;
    // Both lists' locks in a fixed order, so two opposite copies cannot deadlock.
    TSpecPointsRecords* first = std::less<>()(this, &rec) ? this : &rec;
    TSpecPointsRecords* second = first == this ? &rec : this;
    OptLock l1(*first, true);
    OptLock l2(*second, true);
    // Only the points are copied. WPIIndex, LATpi, ChangeIndex and the other working indexes of
    // rec keep their values.
    rec.Data = Data;
    rec.PassNote.reset();
}

void TSpecPointsRecords::Clear(bool uselocks) {
    OptLock lock(*this, uselocks);
    // Unlike initialize, Clear keeps the vector's capacity and the working indexes.
    if (!Data.empty()) ++ChangeIndex;
    Data.clear();
    PassNote.reset();
}

}  // namespace qm
