// Locale-free upper-casing of UTF-8 text for the Latin and Cyrillic letters the workstation shows.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The simple upper-case letter of a Basic Latin, Latin-1, Latin Extended-A or Cyrillic (incl.
// Cyrillic Supplement) letter; every other code point is returned as it is. One code point maps to
// one, so "ß" stays as it is.
char32_t UpperCaseCodePoint(char32_t cp);

// The text with UpperCaseCodePoint applied to each code point; invalid UTF-8 becomes U+FFFD.
std::string Utf8UpperCase(std::string_view utf8);

}  // namespace qm
