// Fuzz target: records of UTF-16LE fixed fields read through the bounds-checked reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "meteocore/base/ByteStream.h"
#include "meteocore/base/Utf16.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "UTF-16 field check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

// Input: repeated [u16 field width in units][u32 declared item count][field bytes ...].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qm::ByteReader r(std::span<const uint8_t>(data, size), "fuzz record");
    try {
        while (!r.atEnd()) {
            const size_t units = r.u16("width");
            const uint32_t declared = r.u32("count");
            // A declared count is never trusted before it is checked against what remains.
            const size_t count = r.checkedCount(declared, units * 2, 1000, "count");
            for (size_t i = 0; i < count; ++i) {
                const std::string text = qm::ReadUtf16Fixed(r, units, "name");
                // Written back into the same width, the text reads back as itself or a prefix of it.
                qm::ByteWriter w;
                qm::WriteUtf16Fixed(w, text, units);
                Check(w.size() == units * 2, "field width");
                qm::ByteReader back(w.data(), "rewritten");
                const std::string again = qm::ReadUtf16Fixed(back, units, "name");
                Check(text.starts_with(again), "rewritten text is not a prefix");
                if (units > 0 && qm::Utf8ToUtf16(text).size() < units) Check(again == text, "text changed");
                Check(qm::Utf16ToUtf8(qm::Utf8ToUtf16(text)) == text, "UTF-16 round trip");
            }
        }
    } catch (const qm::FormatError&) {
        // Malformed input is reported, never read past.
    }
    return 0;
}
