// Bounds-checked little-endian reader and writer.
#include "meteocore/base/ByteStream.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qm {

namespace {

std::string FormatErrorText(const std::string& context, size_t offset, const std::string& field,
                            const std::string& what) {
    // Example: "data: needs 4 bytes but only 2 remain (field 'len' at offset 10)".
    return context + ": " + what + " (field '" + field + "' at offset " + std::to_string(offset) + ")";
}

}  // namespace

FormatError::FormatError(const std::string& context, size_t offset, const std::string& field,
                         const std::string& what)
    : std::runtime_error(FormatErrorText(context, offset, field, what)), offset_(offset), field_(field) {}

ByteReader::ByteReader(std::span<const uint8_t> data, std::string context)
    : data_(data), context_(std::move(context)) {}

void ByteReader::fail(const char* field, const std::string& what) const {
    // pos_ only moves on a successful read, so the offset reported is where the failed field
    // begins; a null field name shows as "?".
    throw FormatError(context_, pos_, field ? field : "?", what);
}

std::span<const uint8_t> ByteReader::bytes(size_t count, const char* field) {
    // Comparing with remaining() instead of computing pos_ + count cannot overflow, even for a
    // huge count taken from the input.
    if (count > remaining())
        fail(field,
             "needs " + std::to_string(count) + " bytes but only " + std::to_string(remaining()) + " remain");
    const auto out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
}

void ByteReader::skip(size_t count, const char* field) {
    // Goes through bytes() so skipping past the end fails with the same message; the returned span
    // is dropped.
    bytes(count, field);
}

size_t ByteReader::checkedCount(uint64_t count, size_t itemSize, uint64_t limit, const char* field) const {
    if (count > limit)
        fail(field, "count " + std::to_string(count) + " exceeds the limit " + std::to_string(limit));
    // Dividing remaining() rather than multiplying count by itemSize keeps the test free of
    // overflow: with 10 bytes left and 4-byte items, at most 2 pass. An itemSize of 0 leaves only
    // the limit check.
    if (itemSize > 0 && count > remaining() / itemSize)
        fail(field, "count " + std::to_string(count) + " of " + std::to_string(itemSize) +
                        "-byte items exceeds the " + std::to_string(remaining()) + " bytes remaining");
    // Compiled only where size_t is narrower than 64 bits; with itemSize 0 a count that passed the
    // limit could still not fit in size_t.
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (count > SIZE_MAX) fail(field, "count " + std::to_string(count) + " is too large");
    }
    return static_cast<size_t>(count);
}

namespace {

template <typename T>
T LoadLe(std::span<const uint8_t> b) {
    T v = 0;
    // Builds the value from the lowest byte up, so the result is little-endian on any host;
    // bytes() has already guaranteed sizeof(T) bytes.
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(b[i]) << (8 * i)));
    return v;
}

}  // namespace

uint8_t ByteReader::u8(const char* field) {
    return bytes(1, field)[0];
}
uint16_t ByteReader::u16(const char* field) {
    return LoadLe<uint16_t>(bytes(2, field));
}
uint32_t ByteReader::u32(const char* field) {
    return LoadLe<uint32_t>(bytes(4, field));
}
uint64_t ByteReader::u64(const char* field) {
    return LoadLe<uint64_t>(bytes(8, field));
}
int8_t ByteReader::i8(const char* field) {
    // Signed reads reinterpret the unsigned bits as two's complement, so 0xFF reads as -1.
    return static_cast<int8_t>(u8(field));
}
int16_t ByteReader::i16(const char* field) {
    return static_cast<int16_t>(u16(field));
}
int32_t ByteReader::i32(const char* field) {
    return static_cast<int32_t>(u32(field));
}
int64_t ByteReader::i64(const char* field) {
    return static_cast<int64_t>(u64(field));
}
float ByteReader::f32(const char* field) {
    // A float travels as its IEEE bit pattern in a little-endian 32-bit integer; the double works
    // the same way with 64 bits.
    return std::bit_cast<float>(u32(field));
}
double ByteReader::f64(const char* field) {
    return std::bit_cast<double>(u64(field));
}

namespace {

template <typename T>
void StoreLe(std::vector<uint8_t>& buf, T v) {
    // Emitting the low byte first writes little-endian whatever the host byte order.
    for (size_t i = 0; i < sizeof(T); ++i) buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ByteWriter::u8(uint8_t v) {
    buf_.push_back(v);
}
void ByteWriter::u16(uint16_t v) {
    StoreLe(buf_, v);
}
void ByteWriter::u32(uint32_t v) {
    StoreLe(buf_, v);
}
void ByteWriter::u64(uint64_t v) {
    StoreLe(buf_, v);
}
void ByteWriter::f32(float v) {
    u32(std::bit_cast<uint32_t>(v));
}
void ByteWriter::f64(double v) {
    u64(std::bit_cast<uint64_t>(v));
}
void ByteWriter::bytes(std::span<const uint8_t> b) {
    buf_.insert(buf_.end(), b.begin(), b.end());
}
void ByteWriter::zeros(size_t count) {
    buf_.resize(buf_.size() + count, 0);
}

void ByteWriter::patchU32(size_t offset, uint32_t v) {
    // Checking offset <= size first and then size - offset < 4 avoids computing offset + 4, which
    // could overflow; the last valid offset is size - 4.
    if (offset > buf_.size() || buf_.size() - offset < 4)
        throw std::out_of_range("ByteWriter::patchU32 past the written bytes at offset " +
                                std::to_string(offset));
    for (size_t i = 0; i < 4; ++i) buf_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace qm
