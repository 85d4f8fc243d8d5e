// The file of trusted certificates: what it remembers, how it writes, and a damaged one.
#include "ScratchFolder.h"

#include "platform/trust/CertificateStore.h"
#include "platform/files/PrivateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace tarvix::test {
namespace {

using tarvix::net::CertificateStore;

// Gives 32 pairs of `digit` joined by colons, for example '1' gives "11:11:...:11", 95 characters
// in all (32 × 2 + 31).
std::string fingerprint(char digit) {
    std::string text;
    for (int i = 0; i < 32; ++i)
        text += std::string(i ? ":" : "") + digit + digit;
    return text;
}

// In a store that loaded, find returns a record even for an unknown host, with usedTls false, so
// the arrow is used unchecked; only a store that failed to load returns nothing.
TEST(CertificateStore, RemembersServersApartAndWritesAPrivateFileAtomically) {
    ScratchFolder folder;
    const std::string path = (folder.path() / "new" / "certificates").string();
    CertificateStore store(path);
    EXPECT_FALSE(store.find("a:21")->usedTls) << "a missing file is an empty store";
    ASSERT_TRUE(store.rememberFingerprint("a:21", fingerprint('1'))) << store.error();
    ASSERT_TRUE(store.rememberTls("[::1]:990")) << store.error();
    // "verified" never weakens an accepted certificate; a new one replaces the old.
    ASSERT_TRUE(store.rememberTls("a:21"));
    ASSERT_TRUE(store.rememberFingerprint("a:21", fingerprint('2')));

    // A second store reads the file back, so these checks cover what was written to disk rather
    // than what is held in memory.
    CertificateStore reread(path);
    EXPECT_EQ(reread.find("a:21")->fingerprint, fingerprint('2'));
    EXPECT_TRUE(reread.find("[::1]:990")->usedTls);
    EXPECT_FALSE(reread.find("[::1]:990")->fingerprint);
    // Host and port together are the key: "a:990" shares nothing with "a:21".
    EXPECT_FALSE(reread.find("a:990")->usedTls);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the file and its lock may remain, so no temporary file from the atomic write is left
    // behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "new")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "certificates" || name == "certificates.lock") << name;
    }
}

TEST(CertificateStore, ADamagedFileTrustsNothingAndIsNotOverwritten) {
    ScratchFolder folder;
    const auto path = folder.path() / "certificates";
    // Damage cases: a fingerprint short by its first character, a missing field, a host without a
    // port, an extra field, a trailing space, and 95 characters that are not hexadecimal.
    for (const std::string& damage : std::vector<std::string>{
             "a:21 " + fingerprint('1').substr(1) + "\n", "a:21\n", "a " + fingerprint('1') + "\n",
             "a:21 verified extra\n", "a:21 " + fingerprint('1') + " \n",
             "a:21 " + std::string(95, 'G') + "\n"}) {
        const std::string text = "# comment\nb:21 verified\n" + damage;
        writeBytes(path, text);
        CertificateStore store(path.string());
        EXPECT_FALSE(store.find("b:21")) << damage;
        EXPECT_NE(store.error().find("damaged at line 3"), std::string::npos) << store.error();
        // A damaged store refuses writes, so the file keeps its exact bytes.
        EXPECT_FALSE(store.rememberTls("c:21"));
        EXPECT_EQ(readBytes(path), text);
    }
}

TEST(CertificateStore, AFileTooLargeOrNotRegularIsRefusedAtOnce) {
    ScratchFolder folder;
    const auto path = folder.path() / "certificates";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    // The oversized file is one byte past the read limit; a named pipe with no writer would block
    // a read, and a link to /dev/zero would never end.
    const std::vector<Case> cases = {
        {"too large",
         [&] { writeBytes(path, std::string(tarvix::net::PrivateFile::kMaxReadBytes + 1, '#')); },
         "far too large"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is removed first because mkfifo and create_symlink fail when it already exists.
        std::filesystem::remove(path);
        c.make();
        CertificateStore store(path.string());
        EXPECT_FALSE(store.find("b:21"));
        EXPECT_NE(store.error().find(c.why), std::string::npos) << store.error();
    }
}

}  // namespace
}  // namespace tarvix::test
