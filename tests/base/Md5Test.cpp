// The MD5 digest against the published test vectors and a digest of the system's own md5sum.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "meteocore/base/Md5.h"

namespace qm {
namespace {

std::string Hex(std::string_view text) {
    return Md5HexUpper({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(Md5, KnownDigestsAcrossBlockBoundaries) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        // 55 and 56 bytes: the length still fits the last block, and no longer does.
        {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
        {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
        {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.text), c.digest) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace qm
