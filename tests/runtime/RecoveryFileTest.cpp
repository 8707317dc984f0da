// The recovery files: layout read back by an independent reader, every damage refused with its reason and
// the other file used, the choice between the two, and a write killed half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "meteocore/base/AtomicFile.h"
#include "meteocore/base/ByteStream.h"
#include "meteocore/runtime/RecoveryFile.h"
#include "tests/runtime/RuntimeTestSupport.h"

namespace qm {
namespace {

using test::TempDir;

// Three records: a large one filled with the byte pattern i*7 (truncated to 8 bits), a 3-byte one
// and an empty one. Time tells snapshots apart, and dataBytes sets the first record's size.
TRecoverySnapshot Sample(double time, size_t dataBytes = 905) {
    TRecoverySnapshot s;
    s.Time = time;
    std::vector<uint8_t> big(dataBytes);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    s.Records.push_back({"dc.datarecs", big});
    s.Records.push_back({"dc.atts", {1, 2, 3}});
    s.Records.push_back({"empty", {}});
    return s;
}

// memcpy copies four bytes in host byte order and needs no alignment at the given offset.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// Writes bytes as given, bypassing the encoder, so tests can plant damaged files.
void WriteRaw(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(RecoveryFile, RawLayoutAsDrawn) {
    const auto file = EncodeRecoveryFile(Sample(45000.5, 10), false);
    ASSERT_EQ(file[0], 0);
    // Byte 0 is the compression flag (0 for raw), bytes 1 to 4 hold the record count, and bytes 5
    // to 12 hold the double time.
    EXPECT_EQ(Le32At(file, 1), 3u);  // record count
    double t = 0;
    std::memcpy(&t, file.data() + 5, 8);
    EXPECT_EQ(t, 45000.5);
    // The first name, UTF-16LE "dc.datarecs" zero-padded to 64 bytes, then the length.
    EXPECT_EQ(file[13], 'd');
    EXPECT_EQ(file[14], 0);
    EXPECT_EQ(file[15], 'c');
    // "dc.datarecs" is 11 characters or 22 bytes, so offset 35 is the first padding byte. The
    // length field follows the 64-byte name at offset 77.
    EXPECT_EQ(file[13 + 2 * 11], 0);
    EXPECT_EQ(Le32At(file, 13 + 64), 10u);
    EXPECT_EQ(Le32At(file, file.size() - 8), 0xFFAA0493u);
    EXPECT_EQ(Le32At(file, file.size() - 4), 0x017F5555u);
    // 1 + 4 + 8 + 3 × 68 + 13 + 8 = 238 bytes: flag, count, time, three name-and-length headers,
    // 13 data bytes and two 4-byte end marks.
    const size_t expected = 1 + 4 + 8 + 3 * (64 + 4) + 10 + 3 + 0 + 8;
    EXPECT_EQ(file.size(), expected);
}

TEST(RecoveryFile, RoundTripRawAndCompressed) {
    // The first record holds 10800 × 904 = 9 763 200 bytes, large enough to give the compressed
    // path real work.
    const TRecoverySnapshot s = Sample(46000.25, 10800 * 904);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const auto file = EncodeRecoveryFile(s, compress);
        EXPECT_EQ(file[0], compress ? 1 : 0);
        if (compress) {
            // zlib itself reads the stream back to the raw body.
            const auto raw = EncodeRecoveryBody(s);
            std::vector<uint8_t> out(raw.size());
            uLongf len = static_cast<uLongf>(out.size());
            // With flag 1, everything after byte 0 is a zlib stream that inflates to exactly the
            // raw body; out is sized to that body.
            ASSERT_EQ(uncompress(out.data(), &len, file.data() + 1, static_cast<uLong>(file.size() - 1)),
                      Z_OK);
            EXPECT_EQ(out, raw);
        }
        const TRecoverySnapshot back = DecodeRecoveryFile(file);
        EXPECT_EQ(back.Time, s.Time);
        EXPECT_EQ(back.Records, s.Records);
    }
}

TEST(RecoveryFile, PutRecordKeepsOnePerName) {
    std::vector<TRecordData> list;
    PutRecord(list, "a", {1});
    PutRecord(list, "b", {2});
    // A repeated name replaces the data in place, so "a" keeps its first position.
    PutRecord(list, "a", {3, 4});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Data, (std::vector<uint8_t>{3, 4}));
    // Names longer than 31 characters are cut, and the cut name is the key.
    PutRecord(list, std::string(40, 'x'), {5});
    // Both names are cut to the same 31 'x' characters, so the second call replaces the first
    // record's data instead of adding one.
    PutRecord(list, std::string(35, 'x'), {6});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].Name.size(), 31u);
    EXPECT_EQ(list[2].Data, (std::vector<uint8_t>{6}));
}

// Each damage of a newer recovery1.dat: refused with its reason, and the older recovery0.dat is used.
TEST(RecoveryFile, DamagedNewerFileIsRefusedAndOlderUsed) {
    const auto good = EncodeRecoveryFile(Sample(100.0, 20), false);
    // 1 + 4 + 8 + 64 = 77, the offset of the first record's length field.
    const size_t firstLen = 1 + 4 + 8 + 64;
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        const char* reason;
    };
    const TRecoverySnapshot newer = Sample(200.0, 20);
    const auto raw = EncodeRecoveryFile(newer, false);
    const auto packed = EncodeRecoveryFile(newer, true);
    // Each case damages the newer snapshot (time 200), which would win if it were readable.
    const std::vector<Case> cases = {
        {"101 records",
         [&] {
             auto b = raw;
             // 101 is one over the largest allowed count.
             PutLe32(b, 1, 101);
             return b;
         },
         "count 101 outside 0..100"},
        {"negative count",
         [&] {
             auto b = raw;
             // All bits set read as a signed count of -1.
             PutLe32(b, 1, 0xFFFFFFFFu);
             return b;
         },
         "count -1 outside"},
        {"length beyond the file",
         [&] {
             auto b = raw;
             // A length of 5000 runs far past the 20 data bytes.
             PutLe32(b, firstLen, 5000);
             return b;
         },
         "record length"},
        {"negative length",
         [&] {
             auto b = raw;
             // The top bit set reads as a negative signed length.
             PutLe32(b, firstLen, 0x80000000u);
             return b;
         },
         "record length"},
        {"truncated body", [&] { return std::vector<uint8_t>(raw.begin(), raw.begin() + 40); }, "record"},
        {"no end mark", [&] { return std::vector<uint8_t>(raw.begin(), raw.end() - 8); }, "end mark"},
        {"wrong end mark",
         [&] {
             auto b = raw;
             // size - 6 falls inside the first 4-byte end mark, which occupies bytes size - 8 to
             // size - 5.
             b[b.size() - 6] ^= 0x40;
             return b;
         },
         "wrong first end mark"},
        {"wrong second mark",
         [&] {
             auto b = raw;
             // size - 1 is the last byte of the second end mark.
             b[b.size() - 1] ^= 0x01;
             return b;
         },
         "wrong second end mark"},
        {"bytes after the mark",
         [&] {
             auto b = raw;
             // One trailing zero byte after an otherwise valid file.
             b.push_back(0);
             return b;
         },
         "bytes after the end mark"},
        {"unknown flag",
         [&] {
             auto b = raw;
             // A flag of 2 is neither raw nor compressed.
             b[0] = 2;
             return b;
         },
         "neither 0 nor 1"},
        {"empty file", [&] { return std::vector<uint8_t>{}; }, "compression flag"},
        {"broken zlib stream",
         [&] {
             auto b = packed;
             // Byte 2 is the second byte of the zlib stream, inside its two-byte header.
             b[2] ^= 0xFF;
             return b;
         },
         "compressed body is broken"},
        {"cut zlib stream", [&] { return std::vector<uint8_t>(packed.begin(), packed.end() - 6); },
         "compressed body is cut short"},
        {"raw body flagged compressed",
         [&] {
             // A raw body under flag 1 is not a zlib stream.
             auto b = raw;
             b[0] = 1;
             return b;
         },
         "compressed body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("qm_recovery");
        WriteRaw(RecoveryFilePath(dir.path(), 0), good);
        WriteRaw(RecoveryFilePath(dir.path(), 1), c.make());
        // File 0 is good at time 100 and file 1 is damaged, so file 0 is loaded and only file 1
        // carries a refusal reason.
        const TRecoveryLoad load = LoadRecoveryPair(dir.path());
        ASSERT_TRUE(load.Snapshot.has_value());
        EXPECT_EQ(load.FileIndex, 0);
        EXPECT_EQ(load.Snapshot->Time, 100.0);
        EXPECT_TRUE(load.Refused[0].empty());
        EXPECT_NE(load.Refused[1].find(c.reason), std::string::npos) << load.Refused[1];
        // The same damage in file 0 leaves file 1, even when older.
        WriteRaw(RecoveryFilePath(dir.path(), 0), c.make());
        WriteRaw(RecoveryFilePath(dir.path(), 1), good);
        const TRecoveryLoad swapped = LoadRecoveryPair(dir.path());
        ASSERT_TRUE(swapped.Snapshot.has_value());
        EXPECT_EQ(swapped.FileIndex, 1);
        EXPECT_FALSE(swapped.Refused[0].empty());
    }
}

TEST(RecoveryFile, TheLaterFileWinsAndTiesGoToFileZero) {
    struct Case {
        double t0, t1;
        int winner;
    };
    // The first record's size is 1 in file 0 and 2 in file 1, so winner + 1 identifies which file
    // loaded. File 1 is compressed, showing the format plays no part in the choice, and a tie at
    // 15 goes to file 0.
    for (const Case c : {Case{10, 20, 1}, Case{20, 10, 0}, Case{15, 15, 0}}) {
        SCOPED_TRACE(std::to_string(c.t0) + " " + std::to_string(c.t1));
        TempDir dir("qm_recovery");
        WriteFileAtomic(RecoveryFilePath(dir.path(), 0), EncodeRecoveryFile(Sample(c.t0, 1), false));
        WriteFileAtomic(RecoveryFilePath(dir.path(), 1), EncodeRecoveryFile(Sample(c.t1, 2), true));
        const TRecoveryLoad load = LoadRecoveryPair(dir.path());
        ASSERT_TRUE(load.Snapshot);
        EXPECT_EQ(load.FileIndex, c.winner);
        EXPECT_EQ(load.Snapshot->Records[0].Data.size(), static_cast<size_t>(c.winner + 1));
    }
}

TEST(RecoveryFile, NoFilesIsNothingToRecover) {
    TempDir dir("qm_recovery");
    const TRecoveryLoad load = LoadRecoveryPair(dir.path());
    EXPECT_FALSE(load.Snapshot);
    EXPECT_FALSE(load.Present[0] || load.Present[1]);
    // Deleting files that are not there is no error; the four names go.
    for (int n = 0; n < 4; ++n) WriteRaw(RecoveryFilePath(dir.path(), n), {1});
    DeleteRecoveryFiles(dir.path());
    for (int n = 0; n < 4; ++n) EXPECT_FALSE(std::filesystem::exists(RecoveryFilePath(dir.path(), n)));
}

// A process killed at a random moment while rewriting one file never spoils the other, nor leaves the
// one it wrote unreadable: the old version or the new one is there, whole.
TEST(RecoveryFile, KillDuringWriteLeavesReadableFiles) {
    TempDir dir("qm_recovery");
    const auto path0 = RecoveryFilePath(dir.path(), 0);
    const auto path1 = RecoveryFilePath(dir.path(), 1);
    WriteFileAtomic(path0, EncodeRecoveryFile(Sample(1, 904 * 3000), true));
    WriteFileAtomic(path1, EncodeRecoveryFile(Sample(2, 904 * 3000), false));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // The child rewrites both files alternately with sizes that change on every pass; file 0
        // is compressed and file 1 raw. The parent kills it after 20 to 109 ms, a delay that
        // varies by round, and both files must then load without refusal.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child loops forever and ends only when killed, so it never runs the rest of the
        // test.
        if (child == 0) {
            // Rewrites the files in turn, as the watchdog does, until killed.
            for (int i = 0;; ++i) {
                const int n = i % 2;
                WriteFileAtomic(n == 0 ? path0 : path1,
                                EncodeRecoveryFile(Sample(10 + i, 904 * 3000 + i), n == 0));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (round * 37) % 90));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Confirms the child died from the signal and did not exit on its own, so the kill really
        // interrupted a write.
        ASSERT_TRUE(WIFSIGNALED(status));
        const TRecoveryLoad load = LoadRecoveryPair(dir.path());
        EXPECT_TRUE(load.Refused[0].empty()) << load.Refused[0];
        EXPECT_TRUE(load.Refused[1].empty()) << load.Refused[1];
        ASSERT_TRUE(load.Snapshot);
    }
}

}  // namespace
}  // namespace qm
