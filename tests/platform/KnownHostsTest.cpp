// How host keys are named and printed (OpenSSH's spellings, which other tools must find again),
// which types a host is known by, and the files of trusted keys read within bounds.
#include "ScratchFolder.h"
#include "support/ScopedEnv.h"

#include "platform/trust/KnownHosts.h"
#include "platform/files/PrivateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;
using tarvix::net::KnownHosts;

std::string blobOf(const std::string& type, char fill) {
    return std::string("\0\0\0", 3) + char(type.size()) + type + std::string("\0\0\0\x20", 4) +
           std::string(32, fill);
}

// Our file and the user's OpenSSH file in a scratch home, through the variables that place them.
class KnownHostsFiles : public ::testing::Test {
protected:
    fs::path own() const { return folder_.path() / "data" / "tarvix-ftp" / "known_hosts"; }
    fs::path user() const { return folder_.path() / ".ssh" / "known_hosts"; }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        writeBytes(path, text);
    }
    static std::string line(const std::string& entry, const std::string& blob) {
        return entry + " " + KnownHosts::keyTypeName(blob) + " " + KnownHosts::base64(blob) + "\n";
    }

    ScratchFolder folder_;
    ScopedEnv home_{"HOME", folder_.path().string()};
    ScopedEnv data_{"XDG_DATA_HOME", (folder_.path() / "data").string()};
};

TEST(KnownHostsTest, EntryNamesAreSpelledAsOpenSshFilesThem) {
    struct Case {
        const char* host;
        int port;
        const char* entry;
    };
    for (const Case& c :
         {Case{"Example.COM", 22, "example.com"}, Case{"example.com", 2222, "[example.com]:2222"},
          Case{"127.0.0.1", 22, "127.0.0.1"}, Case{"::1", 22, "::1"},
          Case{"::1", 2200, "[::1]:2200"}}) {
        EXPECT_EQ(KnownHosts::entryName(c.host, c.port), c.entry) << c.host << " " << c.port;
    }
}

TEST(KnownHostsTest, KeyTypeAndFingerprintText) {
    const std::string blob =
        std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');
    EXPECT_EQ(KnownHosts::keyTypeName(blob), "ssh-ed25519");
    // A length running past the end names no type.
    EXPECT_EQ(KnownHosts::keyTypeName(std::string("\0\0\0\x40ssh", 7)), "");
    EXPECT_EQ(KnownHosts::keyTypeName(""), "");

    EXPECT_EQ(KnownHosts::base64("f"), "Zg==");
    EXPECT_EQ(KnownHosts::base64("fo"), "Zm8=");
    EXPECT_EQ(KnownHosts::base64("foo"), "Zm9v");
    EXPECT_EQ(KnownHosts::base64(std::string("\xff\xfe\x00", 3)), "//4A");
    // OpenSSH prints SHA-256 fingerprints without the padding.
    EXPECT_EQ(KnownHosts::fingerprint(std::string(32, '\0')),
              "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

TEST_F(KnownHostsFiles, TypesFiledForAHostComeFromBothFiles) {
    const std::string ed = blobOf("ssh-ed25519", 'e');
    const std::string ecdsa = blobOf("ecdsa-sha2-nistp256", 'c');
    write(own(), line("[example.com]:2222", ed) + line("other", blobOf("ssh-rsa", 'r')));
    write(user(), line("[example.com]:2222", ecdsa));
    KnownHosts hosts;
    ASSERT_FALSE(hosts.damaged()) << hosts.problem();
    EXPECT_EQ(hosts.typesFiledFor("[example.com]:2222"),
              (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
    EXPECT_EQ(hosts.typesFiledFor("example.com"), std::vector<std::string>{}) << "another port";
    EXPECT_EQ(hosts.check("[example.com]:2222", ed), KnownHosts::Verdict::Trusted);
    // Of a type the host is not known by: not a mismatch for libssh2, which the caller must
    // tell from a new host by the types above.
    EXPECT_EQ(hosts.check("[example.com]:2222", blobOf("ssh-rsa", 'r')),
              KnownHosts::Verdict::Unknown);
}

TEST_F(KnownHostsFiles, FilesPastTheBoundOrNotRegularTrustNothing) {
    const std::string key = blobOf("ssh-ed25519", 'e');
    const std::string sound = line("example.com", key);
    // Comment lines past the bound, the sound entry last.
    const std::string huge =
        std::string(tarvix::net::PrivateFile::kMaxReadBytes, '#').append("\n").append(sound);
    struct Case {
        const char* what;
        bool userFile;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    const auto toDevZero = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::create_symlink("/dev/zero", path);
    };
    const std::vector<Case> cases = {
        {"ours too large", false, [&](const fs::path& p) { write(p, huge); }, "far too large"},
        {"ours a link to /dev/zero", false, toDevZero, "symbolic links"},
        {"ours a folder", false, [](const fs::path& p) { fs::create_directories(p); },
         "not a regular file"},
        {"the user's too large", true, [&](const fs::path& p) { write(p, huge); }, "far too large"},
        {"the user's a link to /dev/zero", true, toDevZero, "not a regular file"},
        {"the user's a named pipe", true,
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_.path() / "data");
        fs::remove_all(folder_.path() / ".ssh");
        write(c.userFile ? own() : user(), sound);
        c.make(c.userFile ? user() : own());
        KnownHosts hosts;
        ASSERT_TRUE(hosts.damaged());
        EXPECT_NE(hosts.problem().find((c.userFile ? user() : own()).string()), std::string::npos)
            << hosts.problem();
        EXPECT_NE(hosts.problem().find(c.why), std::string::npos) << hosts.problem();
        std::string error;
        EXPECT_FALSE(hosts.remember("example.com", key, error));
    }

    // The user's file may be a link to a file kept elsewhere.
    fs::remove_all(folder_.path() / "data");
    fs::remove_all(folder_.path() / ".ssh");
    write(folder_.path() / "dotfiles" / "known_hosts", sound);
    fs::create_directories(user().parent_path());
    fs::create_symlink(folder_.path() / "dotfiles" / "known_hosts", user());
    KnownHosts hosts;
    ASSERT_FALSE(hosts.damaged()) << hosts.problem();
    EXPECT_EQ(hosts.check("example.com", key), KnownHosts::Verdict::Trusted);
}

}  // namespace
}  // namespace tarvix::test
