// Bounds-checked little-endian reader and writer for packed records and outside bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Outside bytes that do not fit the expected layout: says what was wrong and where.
class FormatError : public std::runtime_error {
  public:
    FormatError(const std::string& context, size_t offset, const std::string& field, const std::string& what);
    size_t offset() const { return offset_; }
    const std::string& field() const { return field_; }

  private:
    size_t offset_;
    std::string field_;
};

// Reads little-endian values from a byte span; every read is checked against the remaining size and
// throws FormatError (context, offset, field) instead of reading past the end.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data, std::string context = "data");

    uint8_t u8(const char* field);
    uint16_t u16(const char* field);
    uint32_t u32(const char* field);
    uint64_t u64(const char* field);
    int8_t i8(const char* field);
    int16_t i16(const char* field);
    int32_t i32(const char* field);
    int64_t i64(const char* field);
    float f32(const char* field);
    double f64(const char* field);
    std::span<const uint8_t> bytes(size_t count, const char* field);
    void skip(size_t count, const char* field);
    // A length or count read from the input, checked against a limit and against what remains when
    // each item takes itemSize bytes; throws before anything is allocated.
    size_t checkedCount(uint64_t count, size_t itemSize, uint64_t limit, const char* field) const;

    size_t offset() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool atEnd() const { return pos_ == data_.size(); }
    [[noreturn]] void fail(const char* field, const std::string& what) const;

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    std::string context_;
};

// Appends little-endian values to a growing byte vector.
class ByteWriter {
  public:
    ByteWriter() = default;

    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void i8(int8_t v) { u8(static_cast<uint8_t>(v)); }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void bytes(std::span<const uint8_t> b);
    void zeros(size_t count);
    // Overwrites 4 bytes at an offset already written (for counts known only at the end).
    void patchU32(size_t offset, uint32_t v);

    // Grows the buffer once when the final size is known.
    void reserve(size_t n) { buf_.reserve(n); }
    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

  private:
    std::vector<uint8_t> buf_;
};

}  // namespace qm
