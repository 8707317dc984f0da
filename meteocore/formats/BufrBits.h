// The bit writer of binary weather messages: values of a given width, most significant bit first, with
// the all-ones pattern as the missing value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm {

class TBitStream {
  public:
    // The bit shifted into the current byte; the byte is emitted after 8 bits.
    void WriteBit(bool bit);
    // The lowest `bits` bits of value (at most 64), high bit first: −1 writes all ones.
    void WriteOrdLoBits(uint64_t value, int bits);
    // All ones: the missing value of a field of that width, or of several fields together (any width).
    void WriteMissing(int bits);
    // A coded value that must fit its field: 0 up to 2^bits − 2 is written, anything else (negative or
    // too large) is written as missing rather than cut to its low bits.
    void WriteValue(int64_t value, int bits);
    // round(x × scale) + reference as WriteValue; a value that is not finite is missing.
    void WriteScaled(double x, double scale, int64_t reference, int bits);
    // 8-bit characters, 8 bits each.
    void WriteSymbols(std::string_view bytes);
    // UTF-8 text in the 8-bit code page, padded with `pad` to `symbols` characters or cut.
    void WriteSymbolsCL(std::string_view utf8, size_t symbols, char pad);
    // 1-bits until the byte is complete.
    void CompleteOctet();

    // Bits written so far.
    size_t BitCount() const { return bytes_.size() * 8 + static_cast<size_t>(wbitcounter_); }
    // Only complete bytes: call CompleteOctet first.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void Reserve(size_t bytes) { bytes_.reserve(bytes); }

  private:
    std::vector<uint8_t> bytes_;
    int wbitcounter_ = 0;
    uint8_t currwrbyte_ = 0;
};

// The largest value a field of that width carries (all ones less one).
constexpr int64_t BufrMaxValue(int bits) {
    return (int64_t{1} << bits) - 2;
}

}  // namespace qm
