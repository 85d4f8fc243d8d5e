// Servers that put the user in a home folder (vsftpd's local users, OpenSSH without chroot): every
// node stands for a path below that folder, and nothing at the server's top is touched, whatever
// the user does in the tree.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "local/FileListBox.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "support/TopLevelDecoy.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::SshTestServer;
using tarvix::test::TopLevelDecoy;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

enum class Setup { VsftpdLocalUser, Sshd };

struct SetupName {
    std::string operator()(const ::testing::TestParamInfo<Setup>& info) const {
        return info.param == Setup::Sshd ? "sshd" : "vsftpdLocalUser";
    }
};

void PrintTo(Setup setup, std::ostream* os) {
    *os << (setup == Setup::Sshd ? "sshd" : "vsftpd local user");
}

class HomeFolderTest : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        ASSERT_TRUE(local.isValid() && xdg.isValid() && clientHome.isValid());
        dataHome.emplace("XDG_DATA_HOME", xdg.path().toStdString());
        userHome.emplace("HOME", clientHome.path().toStdString());
        if (GetParam() == Setup::Sshd) {
            ssh = SshTestServer::start();
            home = ssh->home();
            address = ssh->address();
            user = ssh->user();
            password = ssh->password();
        } else {
            tarvix::test::ServerOptions options;
            options.homeUser = true;
            ftp = FtpTestServer::start(ServerKind::Vsftpd, options);
            home = ftp->root();
            address = ftp->address();
            user = ftp->user();
            password = ftp->password();
        }
        // The same names in the home as in the decoy at the top, with other contents.
        name = QString::fromStdString(decoy.name());
        mine = home / decoy.name();
        writeBytes(mine / "decoy.txt", "home");
        writeBytes(mine / "inner" / "deep.txt", "home deep");
        writeBytes(home / "stays.txt", "stays");
        // A link inside the home that leads to the top.
        fs::create_directory_symlink(decoy.path(), mine / "tolink");
        if (ssh)
            ssh->giveToUser(mine);
        localDir = local.path().toStdString();
        h.w->File1->setPath(local.path());
        h.startSession();
        h.boxes.answers = {MsgAnswer::Yes};  // an SSH host key seen for the first time
        h.connect(QString::fromStdString(address), QString::fromStdString(user),
                  QString::fromStdString(password));
        h.boxes.clear();
        root = QString::fromStdString(address);
        ASSERT_EQ(h.w->bActiveSession, fmVelmor::kTrue);
    }

    void selectLocalFile(const QString& fileName) {
        h.w->File1->refresh();
        const auto found = h.w->File1->findItems(fileName, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        h.w->File1->setCurrentItem(found.first());
    }

    void press(const QString& key, Qt::Key k) {
        h.select(key);
        QTest::keyClick(h.w->TreeView1, k);
    }

    QTemporaryDir local;
    QTemporaryDir xdg;
    QTemporaryDir clientHome;
    std::optional<ScopedEnv> dataHome;
    std::optional<ScopedEnv> userHome;
    TopLevelDecoy decoy;
    std::unique_ptr<SshTestServer> ssh;
    std::unique_ptr<FtpTestServer> ftp;
    fs::path home;
    fs::path mine;
    fs::path localDir;
    std::string address;
    std::string user;
    std::string password;
    QString name;
    QString root;
    WindowHarness h;
};

TEST_P(HomeFolderTest, EveryActionTouchesThePathShownAndNothingAtTheTop) {
    const QString folder = root + "/" + name;
    // Browsing: the root lists the home; a folder opens from there.
    ASSERT_EQ(h.image(folder), "closed") << h.children(root).join("|").toStdString();
    h.activate(folder);
    EXPECT_EQ(h.children(folder), (QStringList{folder + "/decoy.txt|leaf", folder + "/inner|closed",
                                               folder + "/tolink|leaf"}))
        << h.boxes.texts().join("|").toStdString();
    h.activate(folder + "/inner");
    EXPECT_EQ(h.children(folder + "/inner"), QStringList{folder + "/inner/deep.txt|leaf"});

    // <<<< fetches the home's file.
    h.select(folder + "/decoy.txt");
    h.click(h.w->cmdGet);
    EXPECT_EQ(readBytes(localDir / "decoy.txt"), "home");

    // >>>> sends into the home's folder.
    writeBytes(localDir / "up.txt", "up");
    selectLocalFile("up.txt");
    h.select(folder);
    h.click(h.w->cmdPut);
    EXPECT_EQ(readBytes(mine / "up.txt"), "up");

    // New Folder, Rename, Delete of a file.
    h.inputs.answers = {QString("made")};
    press(folder, Qt::Key_F7);
    EXPECT_TRUE(fs::is_directory(mine / "made"));

    // A batch (a local folder) goes up on the transfer engine's own connections, into the home.
    writeBytes(localDir / "batchup" / "a.txt", "a");
    writeBytes(localDir / "batchup" / "sub" / "b.txt", "b");
    h.boxes.clear();
    h.w->UploadLocal({QString::fromStdString((localDir / "batchup").string())}, folder + "/made");
    EXPECT_TRUE(h.boxes.texts().isEmpty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(mine / "made" / "batchup" / "a.txt"), "a");
    EXPECT_EQ(readBytes(mine / "made" / "batchup" / "sub" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(mine / "made" / "batchup" / ".a.txt.tarvix-upload"));
    EXPECT_EQ(decoy.changes(), "");
    h.inputs.answers = {QString("up2.txt")};
    press(folder + "/up.txt", Qt::Key_F2);
    EXPECT_EQ(readBytes(mine / "up2.txt"), "up");
    h.boxes.answers = {MsgAnswer::Yes};
    press(folder + "/up2.txt", Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(mine / "up2.txt"));
    EXPECT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(decoy.changes(), "");

    // A folder download, then a recursive Delete: the link is neither followed nor emptied.
    fs::create_directories(localDir / "copy");
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    h.DownloadNodes({folder}, QString::fromStdString((localDir / "copy").string()));
    ASSERT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
    EXPECT_TRUE(h.boxes.texts()[0].startsWith("Could not download 'tolink':\r\n"));
    EXPECT_EQ(readBytes(localDir / "copy" / decoy.name() / "decoy.txt"), "home");
    EXPECT_EQ(readBytes(localDir / "copy" / decoy.name() / "inner" / "deep.txt"), "home deep");
    EXPECT_FALSE(fs::exists(localDir / "copy" / decoy.name() / "tolink" / "decoy.txt"));
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    press(folder, Qt::Key_Delete);
    EXPECT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_EQ(decoy.changes(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, HomeFolderTest,
                         ::testing::Values(Setup::VsftpdLocalUser, Setup::Sshd), SetupName());

}  // namespace
