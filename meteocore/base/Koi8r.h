// The KOI8-R code page, one of the character sets a letter may be written in.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Characters without a KOI8-R code become `replacement`.
std::string Utf8ToKoi8r(std::string_view utf8, char replacement = '?');
std::string Koi8rToUtf8(std::string_view koi8r);

}  // namespace qm
