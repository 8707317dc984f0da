// What reading a compressed QMDF file allocates: the largest single allocation, seen through this
// program's own operator new, follows what the stream really holds, not the length the file claims.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "meteocore/base/ByteStream.h"
#include "meteocore/formats/QmdfCodec.h"

namespace {

std::atomic<size_t> gLargestAllocation{0};

void* Allocate(size_t n) {
    size_t seen = gLargestAllocation.load();
    while (n > seen && !gLargestAllocation.compare_exchange_weak(seen, n)) {
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) {
    return Allocate(n);
}
void* operator new[](size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace qm::test {
namespace {

// A version 0x11 file with empty sections and no significant-point sets, whose compressed body is
// `body` and whose header claims `stated` body bytes.
std::vector<uint8_t> CompressedFile(const std::vector<uint8_t>& body, uint32_t stated) {
    ByteWriter w;
    for (const char c : std::string("QMDF")) w.u8(static_cast<uint8_t>(c));
    w.u8(0x91);
    for (const int32_t v : {0, 0, 0, -1, 33, 0, 0}) w.i32(v);
    w.u32(stated);
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> z(size);
    if (compress2(z.data(), &size, body.data(), static_cast<uLong>(body.size()), 9) != Z_OK)
        throw std::runtime_error("compress2");
    z.resize(size);
    std::vector<uint8_t> file = w.take();
    file.insert(file.end(), z.begin(), z.end());
    return file;
}

// Bytes zlib cannot shrink: a 260 KB stream may then claim the whole body limit.
std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> b(n);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (uint8_t& v : b) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<uint8_t>(x >> 56);
    }
    return b;
}

TEST(QmdfMemory, FalseBodyLengthCostsOnlyWhatTheStreamGives) {
    const std::vector<uint8_t> whole =
        CompressedFile(Noise(260 << 10), static_cast<uint32_t>(kQmdfMaxBodyBytes));
    ASSERT_LT(whole.size(), size_t{300} << 10);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* error;
    };
    const Case cases[] = {
        {"stream ends before the stated length", whole, "not the stated 268435456"},
        {"stream cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 1000), "ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gLargestAllocation = 0;
        try {
            QmdfDecode(c.file, false);
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_LT(gLargestAllocation.load(), size_t{8} << 20);
    }
}

TEST(QmdfMemory, BodiesFarLargerThanTheirStreamStillInflate) {
    // Zeros shrink about a thousandfold: the output must grow well past its first piece, yet never
    // beyond the stated length and its one spare byte.
    struct Case {
        size_t bodyBytes;
        uint32_t stated;
        const char* error;  // part of the error text, or null for a good file
    };
    const Case cases[] = {
        {size_t{8} << 20, uint32_t{8} << 20, nullptr},
        {size_t{8} << 20, uint32_t{4} << 20, "more than the stated"},
        {size_t{8} << 20, (uint32_t{8} << 20) + 1, "inflates to 8388608 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stated);
        const std::vector<uint8_t> file = CompressedFile(std::vector<uint8_t>(c.bodyBytes, 0), c.stated);
        gLargestAllocation = 0;
        try {
            const TQmdfFlight f = QmdfDecode(file, false);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_TRUE(f.Items.empty());
        } catch (const FormatError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_LE(gLargestAllocation.load(), size_t{c.stated} + 1);
    }
}

}  // namespace
}  // namespace qm::test
