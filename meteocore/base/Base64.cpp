// Base64 encoding and decoding.
#include "meteocore/base/Base64.h"

namespace qm {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps an alphabet character back to its 6-bit value; -1 marks anything else, and the decoder
// rejects it.
int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes, size_t lineLength) {
    std::string out;
    // Capacity hint only: every started group of 3 input bytes becomes 4 characters, plus about
    // two bytes of CR LF per lineLength input bytes.
    out.reserve((bytes.size() + 2) / 3 * 4 + (lineLength ? bytes.size() / lineLength * 2 : 0));
    size_t column = 0;
    auto put = [&](char c) {
        // The break is written before the next character rather than after the last one, so output
        // ending exactly on a line boundary gets no trailing CR LF.
        if (lineLength != 0 && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes; "Man" (0x4D 0x61 0x6E) gives 19,
        // 22, 5, 46, which is "TWFu".
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero: one leftover byte yields two characters and "==", two
        // leftover bytes yield three characters and "=".
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string Base64Encode(std::string_view bytes, size_t lineLength) {
    return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), lineLength);
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = ValueOf(c);
        // A real character after any "=" is rejected, so padding can only close the text.
        if (v < 0 || padding > 0) return std::nullopt;
        // Each character adds 6 bits; once 8 are pending, the top 8 of them become a byte, and the
        // rest stay in the low bits of acc for the next character.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be the zero fill of a properly padded group.
    if (padding > 2 || bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace qm
