// Permissions on the server: the layer's FtpSetPermissionsA, the modes listings give, and the walk
// below a folder, against pyftpdlib, vsftpd and OpenSSH's sshd on loopback, checked on the disk.
#include "platform/LayerSession.h"
#include "platform/ScratchFolder.h"

#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/SshTestServer.h"
#include "transfer/PermissionsWalk.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
using tarvix::ui::PermissionsWalk;
namespace fs = std::filesystem;

enum class Server { Pyftpdlib, Vsftpd, Sftp };

std::string serverName(const ::testing::TestParamInfo<Server>& info) {
    switch (info.param) {
        case Server::Pyftpdlib:
            return "pyftpdlib";
        case Server::Vsftpd:
            return "vsftpd";
        case Server::Sftp:
            return "sftp";
    }
    return "unknown";
}

// Uses lstat, so a link reports its own mode and not that of what it leads to. The mask keeps the
// permission bits plus setuid, setgid and sticky. On failure it returns 0xFFFFFFFF, which no
// masked mode can equal, so a missing file fails the comparison instead of passing.
std::uint32_t modeOnDisk(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0xFFFFFFFFu;
    return std::uint32_t(info.st_mode & 07777);
}

// vsftpd acts as the system user "ftp", and only a file's owner may change its mode.
void giveToFtpUser(const fs::path& path) {
    // Uses lchown and symlink_status so that links are re-owned themselves and never followed. The
    // recursive iterator also does not enter folder links by default, so the target of
    // p/folder-link keeps its owner.
    const passwd* ftp = ::getpwnam("ftp");
    ASSERT_TRUE(ftp);
    ASSERT_EQ(::lchown(path.c_str(), ftp->pw_uid, ftp->pw_gid), 0);
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path))
            ASSERT_EQ(::lchown(entry.path().c_str(), ftp->pw_uid, ftp->pw_gid), 0);
    }
}

class PermissionsTest : public ::testing::TestWithParam<Server> {
protected:
    // For SFTP, the data folder, HOME and an empty agent socket keep the client off the real
    // user's files and agent. The trust callback answers yes to every host question. The login
    // folder is the user's home, so that home becomes the prefix for remote paths. FTP leaves
    // prefix_ empty, so the server's "/" is the root.
    void SetUp() override {
        if (GetParam() == Server::Sftp) {
            ssh_ = SshTestServer::start();
            data_.emplace("XDG_DATA_HOME", (scratch_.path() / "data").string());
            home_.emplace("HOME", ssh_->clientHome().string());
            noAgent_.emplace("SSH_AUTH_SOCK", "");
            SetThreadTrustCallback([](const TrustQuestion&) { return true; });
            root_ = ssh_->home();
            prefix_ = ssh_->home().string();
        } else {
            ftp_ = FtpTestServer::start(GetParam() == Server::Vsftpd ? ServerKind::Vsftpd
                                                                     : ServerKind::Pyftpdlib);
            root_ = ftp_->root();
        }
        // Builds p/file.txt, p/sub/deep.txt, outside.txt and elsewhere in the server's root.
        // outside.txt and elsewhere get fixed modes (0644, 0755), so any change made by the walk
        // would show in the disk checks.
        fs::create_directories(root_ / "p" / "sub");
        writeBytes(root_ / "p" / "file.txt", "f");
        writeBytes(root_ / "p" / "sub" / "deep.txt", "d");
        writeBytes(root_ / "outside.txt", "o");
        fs::create_directories(root_ / "elsewhere");
        // Links inside the walked folder: what they lead to must stay as it is.
        fs::create_directory_symlink(root_ / "elsewhere", root_ / "p" / "folder-link");
        fs::permissions(root_ / "outside.txt", fs::perms(0644));
        fs::permissions(root_ / "elsewhere", fs::perms(0755));
        if (ssh_)
            ssh_->giveToUser(root_);
        else if (GetParam() == Server::Vsftpd)
            giveToFtpUser(root_ / "p");
    }
    // Clearing the callback keeps later tests on this thread from inheriting the accept-all
    // answer.
    void TearDown() override { SetThreadTrustCallback({}); }

    HINTERNET connect() {
        if (ssh_)
            return layer_.connect(ssh_->address(), ssh_->user(), ssh_->password());
        return layer_.connect(ftp_->address(), ftp_->user(), ftp_->password());
    }
    // The server's path of a path below the login folder.
    std::string remote(const std::string& below) const { return prefix_ + "/" + below; }

    ScratchFolder scratch_;
    std::unique_ptr<FtpTestServer> ftp_;
    std::unique_ptr<SshTestServer> ssh_;
    // These are held as optionals so that only the SFTP run sets them, and they last as long as
    // the fixture does.
    std::optional<ScopedEnv> data_, home_, noAgent_;
    fs::path root_;
    std::string prefix_;  // "" where the login folder is the server's "/"
    LayerSession layer_;
};

TEST_P(PermissionsTest, AFileChangesAndItsListingShowsTheNewMode) {
    // The mode is checked twice: on disk, which is what the server really did, and in the listing,
    // which is what the layer parsed back.
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    ASSERT_TRUE(FtpSetPermissionsA(layer_.connection(), remote("p/file.txt").c_str(), 0604))
        << GetLastError() << " " << lastResponse().text;
    EXPECT_EQ(modeOnDisk(root_ / "p" / "file.txt"), 0604u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), remote("p").c_str()));
    // A relative name is taken from the current folder, as every other call takes it.
    ASSERT_TRUE(FtpSetPermissionsA(layer_.connection(), "sub", 0750));
    EXPECT_EQ(modeOnDisk(root_ / "p" / "sub"), 0750u);

    const Listing listing = layer_.list();
    const WIN32_FIND_DATAA* file = listing.find("file.txt");
    const WIN32_FIND_DATAA* sub = listing.find("sub");
    ASSERT_TRUE(file && sub);
    // The bits above the mode say how finely the time was listed.
    constexpr DWORD kMode = FIND_DATA_MODE_KNOWN | 07777;
    EXPECT_EQ(file->dwReserved1 & kMode, FIND_DATA_MODE_KNOWN | 0604u);
    EXPECT_EQ(sub->dwReserved1 & kMode, FIND_DATA_MODE_KNOWN | 0750u);
}

TEST_P(PermissionsTest, AFolderWithEverythingInsideLeavesLinksAndWhatTheyLeadToAlone) {
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // An empty result means every call succeeded. With inside set, p, file.txt, sub and deep.txt
    // all become 0700. elsewhere, reached only through folder-link, keeps 0755, and outside.txt
    // keeps 0644.
    const auto failure =
        PermissionsWalk::run(layer_.connection(), remote("p"), 0700, /*inside=*/true);
    ASSERT_FALSE(failure) << failure->call << " " << failure->error << " " << failure->detail;
    for (const char* changed : {"p", "p/file.txt", "p/sub", "p/sub/deep.txt"})
        EXPECT_EQ(modeOnDisk(root_ / changed), 0700u) << changed;
    EXPECT_EQ(modeOnDisk(root_ / "elsewhere"), 0755u);
    EXPECT_EQ(modeOnDisk(root_ / "outside.txt"), 0644u);

    // Without "inside" the folder alone changes.
    ASSERT_FALSE(PermissionsWalk::run(layer_.connection(), remote("p"), 0755, false));
    EXPECT_EQ(modeOnDisk(root_ / "p"), 0755u);
    EXPECT_EQ(modeOnDisk(root_ / "p" / "file.txt"), 0700u);
}

TEST_P(PermissionsTest, ARefusalComesWithTheServersWordsAndBadArgumentsSendNothing) {
    fs::path refused;
    std::string path;
    if (ssh_) {
        // Root's file in the user's home: only its owner may change it.
        refused = root_ / "roots.txt";
        writeBytes(refused, "r");
        path = remote("roots.txt");
    } else {
        refused = root_ / "readonly" / "readme.txt";
        // The FTP path has no prefix because the FTP login folder is the server's "/".
        path = "/readonly/readme.txt";
    }
    const std::uint32_t before = modeOnDisk(refused);
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // The refusal must surface as ERROR_INTERNET_EXTENDED_ERROR with a kept reply of code 500 or
    // above and non-empty text, and the file's mode must stay as it was.
    EXPECT_FALSE(FtpSetPermissionsA(layer_.connection(), path.c_str(), 0777));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    EXPECT_GE(reply.code, 500u) << reply.text;
    EXPECT_FALSE(reply.text.empty());
    EXPECT_EQ(modeOnDisk(refused), before);

    // The walk must name the failing call and carry the same server text that lastResponse gave.
    const auto walked = PermissionsWalk::run(layer_.connection(), path, 0777, false);
    ASSERT_TRUE(walked);
    EXPECT_STREQ(walked->call, "FtpSetPermissions");
    EXPECT_EQ(walked->detail, reply.text);

    // A CR LF inside the path would start a second command, so it is refused as a bad parameter.
    // 010644 sets a bit above 07777 and is refused the same way.
    EXPECT_FALSE(FtpSetPermissionsA(layer_.connection(), "a\r\nSITE CHMOD 777 x", 0644));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FtpSetPermissionsA(layer_.connection(), remote("p/file.txt").c_str(), 010644));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Each test runs once per server, and serverName supplies the name suffix for each run.
INSTANTIATE_TEST_SUITE_P(Servers, PermissionsTest,
                         ::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::Sftp),
                         serverName);

}  // namespace
}  // namespace tarvix::test
