// The significant-point finder's entry points: the search of all four lists or of one, the thinning pass,
// the first-part preparation and the step-by-step search limit.
#pragma once

#include <cstdint>

namespace qm {

class TMeteoDataRecords;
class TFinderView;
struct TProfileServices;

// No end of the search: the pass stops at the last sample the finder may use.
inline constexpr int32_t kSearchToEnd = 2147483647;

// Sets Allow100hpComplete of lists 0, 1 and 3, then searches lists 0 to 3 in order up to sample maxi.
void SearchAllSpecPoints(TMeteoDataRecords& records, int32_t maxi);
// Searches one list with the method of option "SpecPoints.fm" up to sample maxi (-1: every usable sample),
// holding the record's profile lock.
void SearchSpecPoints(TMeteoDataRecords& records, int id, int32_t maxi);
// One list's search over the whole profile (Count - 1), as a loaded flight's short lists are searched again.
void SearchWholeSpecPointList(TMeteoDataRecords& records, int id);
// Gives a profile processor's services the finder's passes (tropopauses and whole point lists), as every
// processor of the workstation's flights, collected or loaded, has them.
void UsePointFinder(TProfileServices& services);
// The number of samples the finder may use (see TFinderView::FinderSampleCount).
int32_t FinderSampleCount(TMeteoDataRecords& records);

// The operator's message when the wind-speed pass could not finish.
inline constexpr const char* kWindSearchGaveUpText =
    "Не удается корректно заврешить поиск особых точек по ветру. Пожалуйста удалите ручные точки и "
    "повторите поиск еще раз";
inline constexpr const char* kWindSearchGaveUpCaption = "QMeteo";
// The wind-speed pass notes that it gave up; the message waits until the search has let go of the record.
void NoteWindSearchGaveUp();
// Shows a message the finder noted on this thread, on the main thread once it holds no sounding lock; a
// search that ends with its caller still holding the record leaves it to the caller to call this again
// after letting go. Other threads drop the note: their searches tell nobody.
void ShowPendingFinderMessage();

// The step-by-step window's end of every search; -1 when not limited.
int32_t SpecPointSearchLimit();
void SetSpecPointSearchLimit(int32_t limit);

// Deletes the automatic points between list positions StartIndex and EndPos that the straight line through
// their neighbours makes redundant (saturation marks are kept).
void ThinSpecPoints(TMeteoDataRecords& records, int32_t StartIndex, int32_t EndPos, int id);
void ThinSpecPoints(const TFinderView& view, int32_t StartIndex, int32_t EndPos, int id);
// Thins the whole list under the profile lock and the list's lock.
void FinishSpecPointList(TMeteoDataRecords& records, int id);
void FinishSpecPointList(const TFinderView& view, int id);

// Before the first-part messages: closes an isotherm candidate left open at the top of the temperature and
// humidity lists and thins them (method 1 only).
void PrepareFirstPartSpecPoints(TMeteoDataRecords& records);

}  // namespace qm
