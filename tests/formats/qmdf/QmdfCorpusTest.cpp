// Damaged QMDF files: every file of the corpus named "bad_*" is refused with a reason and leaves the flight
// in memory as it was, every "ok_*" file loads, and no cut-short file of ours is taken for a whole one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

const std::filesystem::path kCorpus = std::filesystem::path(QM_TEST_DATA_DIR) / "fuzz" / "qmdf";

class QmdfCorpus : public QmdfFixture {};

TEST_F(QmdfCorpus, DamagedFilesAreRefusedAndGoodOnesLoad) {
    auto reference = NewRecord();
    MakeGeneratedFlight(*reference, 60);

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(kCorpus)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int bad = 0, ok = 0;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        for (const bool headersOnly : {false, true}) {
            TMakeTelegrammParams params;
            params.isLoadOnlyHeadersAndAttributes = headersOnly;
            if (name.starts_with("bad_")) {
                auto mdr = NewRecord();
                reference->CopyTo(*mdr);
                const TQmdfImportResult r = QmdfImportFile(*mdr, file, params, nullptr);
                // Damage behind the attributes does not stop a header-only load.
                if (headersOnly && r.Ok) continue;
                EXPECT_FALSE(r.Ok);
                // The reason names the file and the place.
                EXPECT_NE(r.Error.find(file.string()), std::string::npos) << r.Error;
                EXPECT_TRUE(r.Error.find("offset") != std::string::npos ||
                            r.Error.find("magic") != std::string::npos)
                    << r.Error;
                ExpectIdenticalFlight(*reference, *mdr);
                bad += headersOnly ? 0 : 1;
            } else if (name.starts_with("ok_")) {
                auto loaded = NewRecord();
                const TQmdfImportResult r = QmdfImportFile(*loaded, file, params, nullptr);
                EXPECT_TRUE(r.Ok) << r.Error;
                ok += headersOnly ? 0 : 1;
            }
        }
    }
    EXPECT_GT(bad, 0);
    EXPECT_GT(ok, 0);
}

TEST_F(QmdfCorpus, EveryCutShortFileIsRefused) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 10);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const std::vector<uint8_t> file = QmdfExportToBytes(*mdr, TMakeTelegrammParams{}, compress);
        ASSERT_NO_THROW(QmdfDecode(file, false));
        for (size_t n = 0; n < file.size(); ++n) {
            const std::span<const uint8_t> cut(file.data(), n);
            try {
                QmdfDecode(cut, false);
                ADD_FAILURE() << "a file cut to " << n << " of " << file.size() << " bytes was read";
                return;
            } catch (const FormatError&) {
            }
        }
    }
}

TEST_F(QmdfCorpus, HugeCountsFailBeforeAnythingIsAllocated) {
    // Counts that would ask for gigabytes, in a file of a few bytes: each is refused by the check of its
    // count.
    struct Case {
        const char* what;
        size_t countOffset;
        const char* field;
    };
    for (const Case c : {Case{"items", 5, "items"}, Case{"points", 13, "points"},
                         Case{"overrides", 25, "option overrides"}}) {
        SCOPED_TRACE(c.what);
        QmdfFileBuilder b;
        b.Field("Sct", 10, 8);
        std::vector<uint8_t> file = b.Build(0x11, false);
        const int32_t huge = 0x7FFFFFF0;
        std::memcpy(file.data() + c.countOffset, &huge, 4);
        try {
            QmdfDecode(file, false);
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.field(), c.field) << e.what();
        }
    }
}

}  // namespace
}  // namespace qm::test
