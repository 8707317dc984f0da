// The tropopause search: up to ten tropopauses of the ascent by the lapse-rate rules.
#pragma once

#include <cstdint>

namespace qm {

class TMeteoDataRecords;

// Sets the tropopause entries not yet set from the ascent up to sample maxi (-1: the whole ascent): the
// first at the lowest level above 500 hPa from which the mean lapse rate to every level of the 2 km above
// stays under 2 °C/km; each higher one the same way above a layer whose mean lapse rate to every level of
// its 1 km exceeds 3 °C/km. Entries already set are kept; each new one is also a point of list 0. During a
// flight the search resumes where the previous sample left it.
void RefindTropopausesOf(TMeteoDataRecords& mdr, int32_t maxi);

}  // namespace qm
