// Tests of atomic file writes (replacement, cleanup, failures) and bounded reads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "meteocore/base/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::ReadText;

// Lists a folder's entry names, sorted, so a test can assert that only the target file remains; a
// leftover temporary or any other entry would show up in the list.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFile, WritesAndReplacesLeavingNoTemporary) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "counters.ini";
    // A long text followed by shorter contents shows that each replacement leaves no tail of the
    // earlier data; the empty write must still leave a zero-length file, not remove it.
    WriteFileAtomic(file, std::string_view("first version, quite long\n"));
    EXPECT_EQ(ReadText(file), "first version, quite long\n");
    const std::vector<uint8_t> bytes = {0, 1, 2, 0xFF};
    WriteFileAtomic(file, bytes);
    EXPECT_EQ(ReadFileBytes(file), bytes);
    WriteFileAtomic(file, std::string_view());
    EXPECT_TRUE(ReadFileBytes(file).empty());
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"counters.ini"});
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissions) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "secret.key";
    WriteFileAtomic(file, std::string_view("old"));
    // Narrowing the mode after the first write means a match after the second write can only come
    // from the old file's mode being carried over to the replacement.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    WriteFileAtomic(file, std::string_view("new"));
    // Masking with perms::all keeps only the nine read, write and execute bits, so set-id or
    // sticky bits do not enter the comparison.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(file), "new");
}

TEST(AtomicFile, FailureWhenTheFolderIsAFile) {
    const test::TempDir tmp;
    const fs::path notAFolder = tmp.path() / "plain";
    WriteFileAtomic(notAFolder, std::string_view("keep me"));
    try {
        // The parent of the target is a regular file, so the write must throw a FileError that
        // carries the full target path and the system's "Not a directory" text.
        WriteFileAtomic(notAFolder / "child.txt", std::string_view("data"));
        FAIL() << "wrote below a regular file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), notAFolder / "child.txt");
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    // The regular file that blocked the write keeps its content, and no temporary appears next to
    // it.
    EXPECT_EQ(ReadText(notAFolder), "keep me");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"plain"});
}

TEST(AtomicFile, FailedRenameRemovesTheTemporary) {
    const test::TempDir tmp;
    // A folder in the way: the temporary is written, the rename over the folder fails.
    const fs::path folder = tmp.path() / "busy";
    fs::create_directories(folder / "inside");
    EXPECT_THROW(WriteFileAtomic(folder, std::string_view("data")), FileError);
    // The folder keeps its contents, and the name list shows that the temporary written before the
    // rename was deleted again.
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"busy"});
}

TEST(AtomicFile, FailedWriteKeepsTheOldFile) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "archive.dat";
    WriteFileAtomic(file, std::string_view("old content"));
    // A file size limit on this process makes the write fail part way (EFBIG).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // 4096 bytes is far below the 100000 bytes written below, so the write fails part way through
    // the temporary file.
    small.rlim_cur = 4096;
    // Ignoring SIGXFSZ is required because its default action ends the process once the limit is
    // passed; when it is ignored, the write call fails with EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        WriteFileAtomic(file, std::vector<uint8_t>(100000, 'x'));
    } catch (const FileError& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // If no exception was thrown, error stays empty and this check fails as well.
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(ReadText(file), "old content");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"archive.dat"});
}

TEST(AtomicFile, ReadFileBytesIsBounded) {
    const test::TempDir tmp;
    const fs::path file = tmp.path() / "data.bin";
    WriteFileAtomic(file, std::vector<uint8_t>(200000, 7));
    // The limit is inclusive: exactly 200000 bytes may be read with limit 200000, while limit
    // 199999 is refused with the file's path and the limit in the message.
    EXPECT_EQ(ReadFileBytes(file, 200000).size(), 200000u);
    try {
        ReadFileBytes(file, 199999);
        FAIL() << "read more than the limit";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), file);
        EXPECT_NE(std::string(e.what()).find("larger than 199999"), std::string::npos) << e.what();
    }
    try {
        // Without a limit argument the default limit applies; a missing file reports the system's
        // "No such file" text.
        ReadFileBytes(tmp.path() / "missing.bin");
        FAIL() << "read a missing file";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    // A directory is refused as well.
    EXPECT_THROW(ReadFileBytes(tmp.path()), FileError);
}

}  // namespace
}  // namespace qm
