// Headers-only reading of QMDF files from a byte source: the same header and items as the whole-file
// decoder, only the start of a large file read, the same refusals for damage inside section 1, and the
// headers-only import that no longer notices damage behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "QmdfTestSupport.h"
#include "meteocore/formats/QmdfCodec.h"
#include "meteocore/formats/QmdfFormat.h"

namespace qm::test {
namespace {

constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// Hands out the bytes of a file at most `piece` at a time, counting what it handed out.
class CountingSource {
  public:
    explicit CountingSource(std::span<const uint8_t> bytes, size_t piece = kUnbounded)
        : bytes_(bytes), piece_(piece) {}

    QmdfByteSource Source() {
        return [this](std::span<uint8_t> buffer) {
            const size_t n = std::min({buffer.size(), piece_, bytes_.size() - handedOut_});
            if (n > 0) std::memcpy(buffer.data(), bytes_.data() + handedOut_, n);
            handedOut_ += n;
            return n;
        };
    }
    size_t handedOut() const { return handedOut_; }

  private:
    std::span<const uint8_t> bytes_;
    size_t piece_;
    size_t handedOut_ = 0;
};

TQmdfFlight DecodeHeaders(std::span<const uint8_t> file, size_t piece = kUnbounded, bool tellSize = true) {
    CountingSource source(file, piece);
    return QmdfDecodeHeaders(source.Source(), "QMDF",
                             tellSize ? std::optional<uint64_t>(file.size()) : std::nullopt);
}

// The text of the FormatError a decode throws; empty when it reads.
template <class Decode>
std::string ErrorOf(Decode&& decode) {
    try {
        decode();
    } catch (const FormatError& e) {
        return e.what();
    }
    return {};
}

void ExpectSameHeaders(const TQmdfFlight& expected, const TQmdfFlight& actual) {
    EXPECT_TRUE(actual.HeadersOnly);
    EXPECT_EQ(actual.Header, expected.Header);
    ASSERT_EQ(actual.Items.size(), expected.Items.size());
    for (size_t i = 0; i < expected.Items.size(); ++i) {
        SCOPED_TRACE(expected.Items[i].Name);
        EXPECT_EQ(actual.Items[i], expected.Items[i]);
    }
    EXPECT_TRUE(actual.Fields.empty());
    EXPECT_TRUE(actual.Points.empty());
}

// Bytes that no zlib level shrinks.
std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    return b;
}

// Where the zlib stream of a compressed version 0x11 file starts: after the header and the body length.
constexpr size_t kStreamAt = 33 + 4;

class QmdfHeaders : public QmdfFixture {
  protected:
    std::vector<uint8_t> FileOf(TMeteoDataRecords& mdr, bool compress) {
        return QmdfExportToBytes(mdr, TMakeTelegrammParams{}, compress);
    }
};

TEST_F(QmdfHeaders, LongFlightGivesTheWholeFileHeadersFromItsFirstBytes) {
    // Three hours at one sample a second; the generated sonde lands before that, so samples repeat.
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 10800);
    const std::vector<zpUniPacket> flown = mdr->Data;
    while (mdr->Data.size() < 10800) mdr->Data.push_back(flown[mdr->Data.size() % flown.size()]);
    for (const bool compress : {false, true}) {
        const std::vector<uint8_t> file = FileOf(*mdr, compress);
        const TQmdfFlight expected = QmdfDecode(file, true);
        ASSERT_GT(expected.Items.size(), 20u);
        for (const size_t piece : {kUnbounded, size_t{7}}) {
            SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + ", pieces of " +
                         (piece == kUnbounded ? "any size" : std::to_string(piece)));
            CountingSource source(file, piece);
            const TQmdfFlight actual = QmdfDecodeHeaders(source.Source(), "QMDF", file.size());
            ExpectSameHeaders(expected, actual);
            // Section 1 of a flight fits in the first read; the file is megabytes.
            EXPECT_LE(source.handedOut(), kQmdfHeadersFirstReadBytes);
            EXPECT_LT(source.handedOut() * 20, file.size());
            RecordProperty(std::string(compress ? "compressed" : "plain") + "FileBytes",
                           std::to_string(file.size()));
            RecordProperty(std::string(compress ? "compressed" : "plain") + "BytesRead",
                           std::to_string(source.handedOut()));
        }
    }
}

TEST_F(QmdfHeaders, SectionOneLongerThanTheFirstReadIsReadInGrowingPieces) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 3600);
    // Attributes of incompressible bytes make section 1 long in the plain and the compressed file.
    for (uint32_t k = 0; k < 8; ++k) {
        const std::vector<uint8_t> blob = NoiseBytes(60000, k);
        mdr->Att_Ptr_Set("blob" + std::to_string(k), blob.data(), static_cast<int32_t>(blob.size()),
                         udtBinary);
    }
    for (const bool compress : {false, true}) {
        const std::vector<uint8_t> file = FileOf(*mdr, compress);
        const TQmdfFlight expected = QmdfDecode(file, true);
        // Section 1 as written: each item is a name element and a value element.
        size_t sectionBytes = 0;
        for (const TQmdfNamedItem& item : expected.Items)
            sectionBytes += 6 + Utf8ToUtf16LeBytes(item.Name).size() + item.Value.Value.size();
        ASSERT_GT(sectionBytes, 8 * kQmdfHeadersFirstReadBytes);
        for (const size_t piece : {kUnbounded, size_t{4093}}) {
            SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + ", pieces of " +
                         (piece == kUnbounded ? "any size" : std::to_string(piece)));
            CountingSource source(file, piece);
            ExpectSameHeaders(expected, QmdfDecodeHeaders(source.Source(), "QMDF", file.size()));
            // Reads double: at most about twice what section 1 needs.
            EXPECT_LE(source.handedOut(), 2 * (sectionBytes + kQmdfHeadersFirstReadBytes));
            EXPECT_LT(source.handedOut(), file.size());
        }
    }
}

TEST_F(QmdfHeaders, FileCutBehindSectionOneIsReadAndOneCutInsideItIsRefused) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 900);
    // Incompressible, so section 1 takes thousands of bytes of the compressed file too.
    const std::vector<uint8_t> blob = NoiseBytes(6000, 3);
    mdr->Att_Ptr_Set("blob", blob.data(), static_cast<int32_t>(blob.size()), udtBinary);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const std::vector<uint8_t> file = FileOf(*mdr, compress);
        const TQmdfFlight whole = QmdfDecode(file, true);

        // Cut behind section 1: the headers read as from the whole file.
        const std::span<const uint8_t> half(file.data(), file.size() / 2);
        ExpectSameHeaders(whole, DecodeHeaders(half));
        // The whole-file decoder inflates everything, and a compressed body cut short stops it.
        EXPECT_EQ(ErrorOf([&] { QmdfDecode(half, true); }).empty(), !compress);

        // Cut inside section 1: refused as the whole-file decoder refuses it.
        const std::span<const uint8_t> inside(file.data(), compress ? kStreamAt + 2000 : 33 + 2000);
        const std::string expected = ErrorOf([&] { QmdfDecode(inside, true); });
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected.find(compress ? "zlib stream ends early" : "item"), std::string::npos) << expected;
        for (const size_t piece : {kUnbounded, size_t{3}}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(ErrorOf([&] { DecodeHeaders(inside, piece); }), expected);
        }
    }
}

TEST_F(QmdfHeaders, DamageInsideSectionOneIsRefusedWithTheWholeFileDecodersError) {
    struct Case {
        const char* what;
        void (*build)(QmdfFileBuilder&);
        const char* error;  // part of the error text
    };
    const Case cases[] = {
        {"unknown element type",
         [](QmdfFileBuilder& b) {
             b.Text("probe:A");
             b.Raw({13, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
             ++b.items;
         },
         "unknown element type 13"},
        {"fixed item of the wrong size",
         [](QmdfFileBuilder& b) {
             b.ItemElement("probe:A", 10, {1, 2, 3, 4});
         },
         "needs 8 bytes"},
        {"display name of the wrong type",
         [](QmdfFileBuilder& b) {
             b.ItemElement("$GMT", 10, {1, 2, 3});
         },
         "needs 8 bytes"},
        {"name of odd length",
         [](QmdfFileBuilder& b) {
             b.Element(7, {'a', 0, 'b'});
             b.Double(1.0);
             ++b.items;
         },
         "odd length"},
        // Reading on cannot help: the count is beyond the whole body, found once all of it was read.
        {"more items than the body holds", [](QmdfFileBuilder& b) { b.items = 1000000; }, "exceeds the"},
    };
    for (const Case& c : cases) {
        QmdfFileBuilder b;
        b.ItemDouble("probe:B", 2.5);
        b.ItemText("#SONDE:TYPE", "МРЗ-3МК");
        c.build(b);
        // A long tail, so that the damage is found on a start of the file first.
        b.Raw(NoiseBytes(100000, 5));
        for (const bool compress : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ", plain"));
            const std::vector<uint8_t> file = b.Build(0x11, compress);
            const std::string expected = ErrorOf([&] { QmdfDecode(file, true); });
            EXPECT_NE(expected.find(c.error), std::string::npos) << expected;
            for (const size_t piece : {kUnbounded, size_t{1021}}) {
                SCOPED_TRACE(piece);
                EXPECT_EQ(ErrorOf([&] { DecodeHeaders(file, piece); }), expected);
            }
        }
    }
}

TEST_F(QmdfHeaders, DamagedCompressedBodyIsRefusedOnlyWhereSectionOneLies) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 900);
    const std::vector<uint8_t> file = FileOf(*mdr, true);
    const TQmdfFlight whole = QmdfDecode(file, true);
    const auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> f = file;
        std::memcpy(f.data() + 33, &length, 4);
        return f;
    };
    uint32_t bodyLength = 0;
    std::memcpy(&bodyLength, file.data() + 33, 4);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* error;  // part of the error text; null: the headers read, the whole file is refused
        bool needsSize;     // refused only when the decoder is told the file's size
    };
    std::vector<uint8_t> badStart = file;
    for (size_t i = kStreamAt + 2; i < kStreamAt + 12; ++i) badStart[i] ^= 0x5A;
    std::vector<uint8_t> badTail = file;
    for (size_t i = file.size() - 40; i < file.size() - 10; ++i) badTail[i] ^= 0x5A;
    // Just more than the compressed bytes can hold at zlib's largest ratio.
    const size_t beyondRatio = (file.size() - kStreamAt) * kQmdfMaxInflateRatio + 2048;
    ASSERT_LE(beyondRatio, kQmdfMaxBodyBytes);
    const Case cases[] = {
        {"corrupt stream at its start", badStart, "corrupt zlib stream", false},
        {"stated length above the limit", withLength(static_cast<uint32_t>(kQmdfMaxBodyBytes + 1)),
         "exceeds the limit", false},
        {"stated length the file cannot hold", withLength(static_cast<uint32_t>(beyondRatio)),
         "cannot come from", true},
        {"corrupt stream behind section 1", badTail, nullptr, false},
        {"stated length longer than the body", withLength(bodyLength + 100), nullptr, false},
        {"stated length shorter than the body", withLength(bodyLength - 100), nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = ErrorOf([&] { QmdfDecode(c.file, true); });
        ASSERT_FALSE(expected.empty());
        if (c.error == nullptr) {
            ExpectSameHeaders(whole, DecodeHeaders(c.file));
            continue;
        }
        EXPECT_NE(expected.find(c.error), std::string::npos) << expected;
        for (const bool tellSize : {true, false}) {
            if (c.needsSize && !tellSize) continue;
            SCOPED_TRACE(tellSize ? "size known" : "size unknown");
            EXPECT_EQ(ErrorOf([&] { DecodeHeaders(c.file, kUnbounded, tellSize); }), expected);
        }
    }

    // A file that lies whole in the first read has its size known anyway.
    QmdfFileBuilder small;
    small.ItemDouble("probe:A", 1.0);
    std::vector<uint8_t> tiny = small.Build(0x11, true);
    const auto tinyLength = static_cast<uint32_t>((tiny.size() - kStreamAt) * kQmdfMaxInflateRatio + 2048);
    std::memcpy(tiny.data() + 33, &tinyLength, 4);
    const std::string expected = ErrorOf([&] { QmdfDecode(tiny, true); });
    EXPECT_NE(expected.find("cannot come from"), std::string::npos) << expected;
    EXPECT_EQ(ErrorOf([&] { DecodeHeaders(tiny, 5, false); }), expected);
}

TEST_F(QmdfHeaders, ForeignFilesAreRefusedAsByTheWholeFileDecoder) {
    QmdfFileBuilder b;
    b.ItemDouble("probe:A", 1.0);
    std::vector<uint8_t> badVersion = b.Build(0x11, false);
    badVersion[4] = 0x12;
    std::vector<uint8_t> badMagic = b.Build(0x11, true);
    badMagic[1] = 'm';
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        QmdfFormatError::Kind kind;
    };
    const Case cases[] = {
        {"empty", {}, QmdfFormatError::BadMagic},
        {"bad magic", badMagic, QmdfFormatError::BadMagic},
        {"unknown version", badVersion, QmdfFormatError::BadVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            DecodeHeaders(c.file, 2);
            ADD_FAILURE() << "read";
        } catch (const QmdfFormatError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), ErrorOf([&] { QmdfDecode(c.file, true); }));
        }
    }
    // A file that ends inside the header is damaged, not foreign.
    const std::vector<uint8_t> good = b.Build(0x11, false);
    const std::span<const uint8_t> shortHeader(good.data(), 30);
    const std::string expected = ErrorOf([&] { QmdfDecode(shortHeader, true); });
    EXPECT_NE(expected.find("header"), std::string::npos) << expected;
    EXPECT_EQ(ErrorOf([&] { DecodeHeaders(shortHeader, 1); }), expected);
}

TEST_F(QmdfHeaders, HeadersOnlyImportReadsAFileWhoseTailIsLost) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 900);
    const std::vector<uint8_t> file = FileOf(*mdr, true);
    const auto path = File("cut.qmdf");
    WriteAll(path,
             std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2)));

    auto headers = NewRecord();
    TMakeTelegrammParams params;
    params.isLoadOnlyHeadersAndAttributes = true;
    const TQmdfImportResult r = QmdfImportFile(*headers, path, params, nullptr);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(headers->Att_Str_Get("sonde:type"), "МРЗ-3МК");
    EXPECT_EQ(headers->Overcast, "8/7Cb");
    EXPECT_EQ(headers->FileName, path.string());
    EXPECT_EQ(headers->Count(), 0);

    // The whole flight cannot be loaded from it.
    auto full = NewRecord();
    params.isLoadOnlyHeadersAndAttributes = false;
    const TQmdfImportResult whole = QmdfImportFile(*full, path, params, nullptr);
    EXPECT_FALSE(whole.Ok);
    EXPECT_NE(whole.Error.find("zlib stream ends early"), std::string::npos) << whole.Error;
}

TEST_F(QmdfHeaders, HeadersOnlyImportRefusesFilesAboveTheSizeLimit) {
    auto mdr = NewRecord();
    MakeGeneratedFlight(*mdr, 60);
    const auto path = File("huge.qmdf");
    WriteAll(path, FileOf(*mdr, false));
    // Sparse: the file system stores none of the zeros behind the flight.
    std::filesystem::resize_file(path, kQmdfMaxFileBytes + 1);
    TMakeTelegrammParams params;
    params.isLoadOnlyHeadersAndAttributes = true;
    auto headers = NewRecord();
    const TQmdfImportResult r = QmdfImportFile(*headers, path, params, nullptr);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("larger than " + std::to_string(kQmdfMaxFileBytes)), std::string::npos) << r.Error;

    // A directory is no file to read.
    std::filesystem::create_directory(File("dir.qmdf"));
    const TQmdfImportResult dir = QmdfImportFile(*headers, File("dir.qmdf"), params, nullptr);
    EXPECT_FALSE(dir.Ok);
    EXPECT_NE(dir.Error.find(File("dir.qmdf").string()), std::string::npos) << dir.Error;
}

}  // namespace
}  // namespace qm::test
