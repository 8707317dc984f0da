// The passes of the significant-point finder, one list at a time; SearchSpecPoints picks one by method and
// list. Every pass is called with the record's profile lock held and takes its list's lock itself.
#pragma once

#include <cstdint>

namespace qm {

class TFinderView;

// Extremes and restoration criteria, temperature (list 0) or humidity (list 1), up to sample N.
void SearchTempHumiExtremes(const TFinderView& view, int id, int32_t N);

// Extremes and restoration criteria for wind speed with the maximum-wind levels (list 2), up to sample N.
void SearchWindSpeedExtremes(const TFinderView& view, int32_t N);
// Extremes and restoration criteria for wind direction (list 3), up to sample N.
void SearchWindDirectionExtremes(const TFinderView& view, int32_t N);

// Gradient change and restoration criteria, any list, up to sample maxi.
void SearchByGradientChange(const TFinderView& view, int id, int32_t maxi);
// The least number of points that restore the profile within the criteria, any list, up to sample maxi.
void SearchMinimalPoints(const TFinderView& view, int id, int32_t maxi);

}  // namespace qm
