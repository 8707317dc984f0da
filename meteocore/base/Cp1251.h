// The Windows-1251 ("ANSI") code page used by 8-bit products, messages and legacy files.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Characters without a Windows-1251 code become `replacement`.
std::string Utf8ToCp1251(std::string_view utf8, char replacement = '?');
std::string Cp1251ToUtf8(std::string_view cp1251);

}  // namespace qm
