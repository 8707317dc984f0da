// Base64 with the standard alphabet and "=" padding, for mail arguments and message parts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// Encodes the bytes; with lineLength > 0 a CR LF follows every lineLength output characters (none at
// the very end).
std::string Base64Encode(std::span<const uint8_t> bytes, size_t lineLength = 0);
std::string Base64Encode(std::string_view bytes, size_t lineLength = 0);
// Decodes, skipping CR, LF and blanks; nullopt for any other character outside the alphabet or bad
// padding.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace qm
