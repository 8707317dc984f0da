// Significant points: the packed point and tropopause records and the locked sorted point list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "meteocore/sounding/records/SoundingEnums.h"

namespace qm {

class ByteReader;
class ByteWriter;

#pragma pack(push, 1)

// One significant point of a list.
struct TSpecPoint {
    int32_t DataIndex;         // index of the packet in the profile
    TSpecPointType PointType;  // one byte, then three zero bytes
    uint8_t _pad[3];
    int32_t Attribute;  // criterion tag set by the point finder
    int32_t _adid;      // position in its list when it was last returned
};

// One tropopause found in the profile.
struct TTropopauseRec {
    bool isSet;
    uint8_t _pad1[7];
    double Height;  // HeightCorrected of the tropopause sample
    int32_t DataIndex;
    uint8_t _pad2[4];
};

#pragma pack(pop)

static_assert(sizeof(TSpecPoint) == 16);
static_assert(offsetof(TSpecPoint, DataIndex) == 0);
static_assert(offsetof(TSpecPoint, PointType) == 4);
static_assert(offsetof(TSpecPoint, Attribute) == 8);
static_assert(offsetof(TSpecPoint, _adid) == 12);

static_assert(sizeof(TTropopauseRec) == 24);
static_assert(offsetof(TTropopauseRec, isSet) == 0);
static_assert(offsetof(TTropopauseRec, Height) == 8);
static_assert(offsetof(TTropopauseRec, DataIndex) == 16);

inline constexpr int kTropopauseSlots = 10;

// Codecs; the padding bytes are always written as zeros and ignored when read.
void WriteSpecPoint(ByteWriter& w, const TSpecPoint& p);
TSpecPoint ReadSpecPoint(ByteReader& r);
void WriteTropopause(ByteWriter& w, const TTropopauseRec& t);
TTropopauseRec ReadTropopause(ByteReader& r);

// What a pass of the point finder keeps with a list between runs to take up its work where it stopped;
// the finder defines its content. The list forgets it whenever it is emptied or copied over, since it
// speaks of the points and samples as they were.
class TSpecPointsPassNote {
  public:
    virtual ~TSpecPointsPassNote() = default;
};

// One list of significant points, kept sorted by DataIndex with no index twice, with the working
// indexes of the point finder. `uselocks` says whether an operation takes the list's lock itself;
// a caller that already holds it passes false.
class TSpecPointsRecords {
  public:
    TSpecPointsRecords() { initialize(); }
    TSpecPointsRecords(const TSpecPointsRecords&) = delete;
    TSpecPointsRecords& operator=(const TSpecPointsRecords&) = delete;

    // Empty list, Allow100hpComplete false, WPIIndex 0, LATpi -1, LEWPIIndex 0, no pass note.
    void initialize();

    // The existing point of that DataIndex with only its _adid refreshed, or a new point inserted at its
    // sorted place (Attribute 0, ChangeIndex incremented). Returns a copy of the point.
    TSpecPoint AddSpecPointIndex(int32_t index, TSpecPointType ptype, bool uselocks);
    // Drops every point from the first one whose DataIndex is at least `index`.
    void DeleteSP_IndexUpper(int32_t index, bool uselocks);
    // Removes the point of that DataIndex keeping order; ChangeIndex is incremented in any case.
    void DeleteSpecPointByDataIndex(int32_t index, bool uselocks);
    bool HavePoint(int32_t dataindex, bool uselocks);
    // Searching backwards from StartIndex (-1: the last point), the position of the first point whose
    // type is in IncludeTypes and, when Attribute is not 0, whose Attribute equals it; -1 when none.
    int32_t GetLastSpecpointIndex(TSpecPointTypes IncludeTypes, int32_t StartIndex, int32_t Attribute);
    // Copies the points (and their count) into rec under both lists' locks; rec forgets its pass note.
    void CopyTo(TSpecPointsRecords& rec);

    // Removes every point (ChangeIndex incremented when there were any) and forgets the pass note; the
    // caller holds the lock or passes uselocks.
    void Clear(bool uselocks);

    void Lock();
    void Unlock();
    // The record this list belongs to, for the lock-order check (null for a free-standing list).
    void SetLockOrderKey(const void* key) { lockOrderKey_ = key; }

    int32_t Count() const { return static_cast<int32_t>(Data.size()); }

    std::vector<TSpecPoint> Data;
    bool Allow100hpComplete = false;
    int32_t WPIIndex = 0;
    int32_t LEWPIIndex = 0;
    int32_t ChangeIndex = 0;
    int32_t LATpi = -1;
    int32_t HighHumiIndex = 0;
    std::unique_ptr<TSpecPointsPassNote> PassNote;

  private:
    class OptLock;

    std::recursive_mutex cs;
    const void* lockOrderKey_ = nullptr;
};

}  // namespace qm
