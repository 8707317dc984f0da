// UTF-8 <-> UTF-16 conversion and the zero-terminated, zero-padded UTF-16LE fixed fields of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class ByteReader;
class ByteWriter;

// Invalid UTF-8 becomes U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD; never throws.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The code point starting at utf8[pos], advancing pos past it; an invalid or cut sequence gives
// U+FFFD and advances past its longest valid start (at least one byte).
char32_t NextUtf8CodePoint(std::string_view utf8, size_t& pos);
// The bytes are well-formed UTF-8 (no overlong forms, surrogates or cut sequences).
bool IsValidUtf8(std::string_view bytes);
// Appends a code point as UTF-8 (surrogates and values past U+10FFFF as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);
// The text cut to at most `units` UTF-16 code units, never splitting a surrogate pair; invalid UTF-8
// becomes U+FFFD.
std::string CutToUtf16Units(std::string_view utf8, size_t units);

// UTF-16LE bytes without terminator (an odd last byte is ignored).
std::string Utf16LeBytesToUtf8(std::span<const uint8_t> bytes);
std::vector<uint8_t> Utf8ToUtf16LeBytes(std::string_view utf8);

// A fixed field of `units` UTF-16 code units: the text cut to units-1 code units (never splitting a
// surrogate pair), then zero-padded.
void WriteUtf16Fixed(ByteWriter& w, std::string_view utf8, size_t units);
// Reads `units` code units and returns the text up to the first zero.
std::string ReadUtf16Fixed(ByteReader& r, size_t units, const char* field);

}  // namespace qm
