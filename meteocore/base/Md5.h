// The MD5 digest of a byte string, for fingerprints of data that must tell whether it changed (not for
// security).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qm {

std::array<uint8_t, 16> Md5(std::span<const uint8_t> bytes);
// The digest as 32 upper-case hexadecimal digits.
std::string Md5HexUpper(std::span<const uint8_t> bytes);

}  // namespace qm
