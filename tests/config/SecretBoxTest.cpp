// Tests of the libsodium secret box: key file creation and checks, sealing and opening.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "meteocore/config/SecretBox.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Exercises SodiumSecretBox directly against key files in a temporary folder. It checks that the
// key is created on first use with private permissions. It checks that sealed text carries the
// protection marker and opens only with the same key. It checks that bad key files are refused
// with one logged reason, and how ResolveSecretKeyPath picks a location from its two arguments.
// Log capture runs for each test so error lines can be counted.
class SecretBoxTest : public ::testing::Test {
  protected:
    SecretBoxTest() : logs_(dir_.path() / "logs") {}
    test::TempDir dir_;
    test::LogCapture logs_;
};

std::vector<uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// Masking with 07777 keeps the permission and special bits and drops the file-type bits, so
// results compare against plain octal modes.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// No key exists until the first protect call. That call writes a 32-byte key with mode 0600, and
// both folders it creates get mode 0700.
TEST_F(SecretBoxTest, KeyIsCreatedOnFirstProtectPrivateToTheUser) {
    const fs::path keyFile = dir_.path() / "cfg" / "qmeteo" / "secret.key";
    SodiumSecretBox box(keyFile);
    EXPECT_FALSE(box.available());  // reading alone creates nothing
    EXPECT_FALSE(fs::exists(keyFile));

    const auto sealed = box.protect(Bytes("swordfish"));
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(IsProtectedText(*sealed));
    EXPECT_EQ(sealed->find("swordfish"), std::string::npos);
    EXPECT_EQ(fs::file_size(keyFile), 32u);
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ModeOf(keyFile.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(keyFile.parent_path().parent_path()), 0700u);

    EXPECT_EQ(box.unprotect(*sealed), Bytes("swordfish"));
    // A fresh nonce every time: the same secret never gives the same text.
    EXPECT_NE(box.protect(Bytes("swordfish")), sealed);
    // Another box on the same key file opens it.
    SodiumSecretBox again(keyFile);
    EXPECT_EQ(again.unprotect(*sealed), Bytes("swordfish"));
}

// A box with a different key cannot open the sealed text.
TEST_F(SecretBoxTest, ForeignOrDamagedTextDoesNotOpen) {
    SodiumSecretBox mine(dir_.path() / "a" / "secret.key");
    SodiumSecretBox theirs(dir_.path() / "b" / "secret.key");
    const auto sealed = mine.protect(Bytes("payload"));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(theirs.available(true));
    EXPECT_FALSE(theirs.unprotect(*sealed));

    std::string flipped = *sealed;
    // One character near the end is changed, and the ternary makes sure the replacement differs
    // from the original.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // None of these open: the flipped text, the bare marker, the marker with short payloads, the
    // sealed text missing its first character, and text with no marker.
    const std::string cases[] = {flipped,
                                 std::string(kProtectedMarker),
                                 std::string(kProtectedMarker) + "@@@@",
                                 std::string(kProtectedMarker) + "AAAA",
                                 sealed->substr(1),
                                 "plain text"};
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(mine.unprotect(c));
    }
}

// For each refused file, protect returns nothing and available(true) is false. The reason is
// logged only once although both calls hit it. Modes 0640 and 0604 fail on the group or other
// bits, and a 31-byte file fails on size.
TEST_F(SecretBoxTest, UnsafeKeyFilesAreRefusedAndReportedOnce) {
    struct Case {
        const char* what;
        mode_t mode;
        size_t size;
        const char* reason;
    };
    for (const Case c : {Case{"group readable", 0640, 32, "open to group or others"},
                         {"world readable", 0604, 32, "open to group or others"},
                         {"short key", 0600, 31, "size is not 32 bytes"}}) {
        SCOPED_TRACE(c.what);
        const fs::path keyFile = dir_.path() / c.what / "secret.key";
        test::WriteBytes(keyFile, std::vector<uint8_t>(c.size, 7));
        fs::permissions(keyFile, static_cast<fs::perms>(c.mode));
        SodiumSecretBox box(keyFile);
        EXPECT_FALSE(box.protect(Bytes("x")));
        EXPECT_FALSE(box.available(true));
        const std::string errors = test::ErrorLogText();
        EXPECT_EQ(test::CountOf(errors, keyFile.string() + ": " + c.reason), 1u) << errors;
        // The refused file is left as it was.
        EXPECT_EQ(fs::file_size(keyFile), c.size);
    }
}

// A symlink is refused even when it points to a 0600 file of 32 bytes.
TEST_F(SecretBoxTest, ASymlinkedKeyFileIsRefused) {
    const fs::path real = dir_.path() / "real.key";
    test::WriteBytes(real, std::vector<uint8_t>(32, 1));
    fs::permissions(real, fs::perms(0600));
    const fs::path link = dir_.path() / "cfg" / "secret.key";
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);
    SodiumSecretBox box(link);
    EXPECT_FALSE(box.available(true));
}

// The first argument is used only when it is an absolute, non-empty path. Otherwise the key goes
// under the second argument's .config folder, and with neither argument the path is empty.
TEST(SecretKeyPath, FollowsXdgConfigHomeThenHome) {
    EXPECT_EQ(ResolveSecretKeyPath("/x/cfg", "/home/u"), fs::path("/x/cfg/qmeteo/secret.key"));
    EXPECT_EQ(ResolveSecretKeyPath(nullptr, "/home/u"), fs::path("/home/u/.config/qmeteo/secret.key"));
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    EXPECT_EQ(ResolveSecretKeyPath("rel/cfg", "/home/u"), fs::path("/home/u/.config/qmeteo/secret.key"));
    EXPECT_EQ(ResolveSecretKeyPath("", "/home/u"), fs::path("/home/u/.config/qmeteo/secret.key"));
    EXPECT_TRUE(ResolveSecretKeyPath(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace qm
