// Texts of the sounding enumerations.
#include "meteocore/sounding/records/SoundingEnums.h"

#include <iterator>

namespace qm {

std::string_view SpecPointTypeMnemonic(uint8_t type) {
    static constexpr std::string_view kNames[] = {"man", "aut", "trp", "gnd", "maw", "wnw"};
    return type < std::size(kNames) ? kNames[type] : std::string_view("unk");
}

}  // namespace qm
