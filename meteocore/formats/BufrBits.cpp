// The bit writer of binary weather messages.
#include "meteocore/formats/BufrBits.h"

#include <algorithm>
#include <cmath>

#include "meteocore/base/Cp1251.h"

namespace qm {

// Bits enter at the low end and shift up, so the first bit written ends up most significant; after
// eight bits the byte is appended and the counter resets.
void TBitStream::WriteBit(bool bit) {
    currwrbyte_ = static_cast<uint8_t>((currwrbyte_ << 1) | (bit ? 1 : 0));
    if (++wbitcounter_ == 8) {
        bytes_.push_back(currwrbyte_);
        currwrbyte_ = 0;
        wbitcounter_ = 0;
    }
}

void TBitStream::WriteOrdLoBits(uint64_t value, int bits) {
    // Widths are clamped to 0..64: a negative width writes nothing, and 70 writes 64 bits.
    bits = std::clamp(bits, 0, 64);
    // Whole bytes go out at once when the stream is on a byte boundary.
    while (bits > 0) {
        // With 12 bits left on a boundary, value >> 4 appends bits 11..4 as one byte; the
        // remaining four go bit by bit.
        if (wbitcounter_ == 0 && bits >= 8) {
            bits -= 8;
            bytes_.push_back(static_cast<uint8_t>(value >> bits));
            continue;
        }
        --bits;
        WriteBit(((value >> bits) & 1U) != 0);
    }
}

void TBitStream::WriteMissing(int bits) {
    // 100 bits become 64 ones, then 36.
    for (; bits > 64; bits -= 64) WriteOrdLoBits(~uint64_t{0}, 64);
    WriteOrdLoBits(~uint64_t{0}, bits);
}

void TBitStream::WriteValue(int64_t value, int bits) {
    // 2^bits − 1 (255 for 8 bits) is above the maximum, so a real value is never read back as
    // missing.
    if (value < 0 || value > BufrMaxValue(bits)) {
        WriteMissing(bits);
        return;
    }
    WriteOrdLoBits(static_cast<uint64_t>(value), bits);
}

void TBitStream::WriteScaled(double x, double scale, int64_t reference, int bits) {
    const double v = std::round(x * scale);
    // Beyond any field width: the comparison keeps the cast below defined.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) {
        WriteMissing(bits);
        return;
    }
    // For example, latitude 55.75 with scale 1e5 and reference 9000000 gives 14575000.
    WriteValue(static_cast<int64_t>(v) + reference, bits);
}

void TBitStream::WriteSymbols(std::string_view bytes) {
    for (const char c : bytes) WriteOrdLoBits(static_cast<uint8_t>(c), 8);
}

void TBitStream::WriteSymbolsCL(std::string_view utf8, size_t symbols, char pad) {
    std::string s = Utf8ToCp1251(utf8);
    // Padding or cutting happens after conversion, so the count is in code-page bytes, not UTF-8
    // bytes.
    s.resize(symbols, pad);
    WriteSymbols(s);
}

// Adds nothing when already on a byte boundary.
void TBitStream::CompleteOctet() {
    while (wbitcounter_ != 0) WriteBit(true);
}

}  // namespace qm
