// The model tag of the geoid correction grid: encoding and decoding.
#include "meteocore/sounding/geoid/GeoidGridLayout.h"

#include <algorithm>
#include <stdexcept>

namespace qm {
namespace {

// With the 8-byte magic and the ';', a 32-character model fills 41 of the 64 tag bytes, leaving 23
// for the source.
constexpr size_t kMaxModelChars = 32;

// Zero is not a tag character, so it can mark the end of the text.
bool IsTagChar(uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}

}  // namespace

std::array<uint8_t, kGeoidTagBytes> EncodeGeoidModelTag(const TGeoidModelTag& tag) {
    // The model may not contain ';', because decoding splits at the first ';'.
    const bool modelOk = !tag.Model.empty() && tag.Model.size() <= kMaxModelChars &&
                         std::all_of(tag.Model.begin(), tag.Model.end(),
                                     [](char c) { return IsTagChar(static_cast<uint8_t>(c)) && c != ';'; });
    if (!modelOk) throw std::invalid_argument("geoid model name must be 1-32 printable ASCII characters");
    std::string text(kGeoidTagMagic);
    text += tag.Model;
    text += ';';
    for (const char c : tag.Source) {
        // This stops at 64 bytes and cuts the source there: with model "EGM96" the prefix takes 14
        // bytes, leaving up to 50 source characters.
        if (text.size() == kGeoidTagBytes) break;
        // A source name is only informative: characters the tag cannot carry become '_'.
        text += IsTagChar(static_cast<uint8_t>(c)) ? c : '_';
    }
    std::array<uint8_t, kGeoidTagBytes> out{};
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

std::optional<TGeoidModelTag> DecodeGeoidModelTag(std::span<const uint8_t, kGeoidTagBytes> bytes) {
    size_t len = 0;
    while (len < bytes.size() && bytes[len] != 0) {
        if (!IsTagChar(bytes[len])) return std::nullopt;
        ++len;
    }
    // Every byte after the first zero must be zero, so a tag with trailing content is refused.
    for (size_t i = len; i < bytes.size(); ++i)
        if (bytes[i] != 0) return std::nullopt;
    const std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    if (!text.starts_with(kGeoidTagMagic)) return std::nullopt;
    const std::string body = text.substr(kGeoidTagMagic.size());
    const size_t semi = body.find(';');
    // A semi of 0 means an empty model, and above 32 means a model too long to encode; the source
    // may be empty.
    if (semi == std::string::npos || semi == 0 || semi > kMaxModelChars) return std::nullopt;
    return TGeoidModelTag{body.substr(0, semi), body.substr(semi + 1)};
}

}  // namespace qm
