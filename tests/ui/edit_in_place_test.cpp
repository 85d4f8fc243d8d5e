// Edit in place against real servers (pyftpdlib, OpenSSH's sftp): the file comes down into a
// private folder and opens through the opener seam; each save asks (through the message seam)
// and goes back as a safe replace; a change made on the server meanwhile is asked about first.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "remote/edit/EditFiles.h"
#include "remote/edit/FileOpener.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::SshTestServer;
using tarvix::test::timeOf;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// The opener seam: what it was asked to open, and the copy as it was then.
struct RecordingOpener : FileOpener {
    bool open(const QString& localPath) override {
        opened.push_back(fs::path(localPath.toStdString()));
        contents.push_back(readBytes(opened.back()));
        return true;
    }
    std::vector<fs::path> opened;
    std::vector<std::string> contents;
};

enum class Server { Pyftpdlib, Sshd };

struct ServerName {
    std::string operator()(const ::testing::TestParamInfo<Server>& info) const {
        return info.param == Server::Sshd ? "sshd" : "pyftpdlib";
    }
};

void PrintTo(Server server, std::ostream* os) {
    *os << (server == Server::Sshd ? "sshd" : "pyftpdlib");
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Saves as most editors do: a new file renamed over the old one.
void saveByRename(const fs::path& file, const std::string& bytes) {
    const fs::path temporary = file.parent_path() / (".edit-" + file.filename().string() + "~");
    writeBytes(temporary, bytes);
    fs::rename(temporary, file);
}

class EditInPlaceTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        ASSERT_TRUE(cache.isValid() && clientHome.isValid());
        cacheHome.emplace("XDG_CACHE_HOME", cache.path().toStdString());
        userHome.emplace("HOME", clientHome.path().toStdString());
        if (GetParam() == Server::Sshd) {
            ssh = SshTestServer::start();
            home = ssh->home();
        } else {
            ftp = FtpTestServer::start(ServerKind::Pyftpdlib);
            home = ftp->root();
        }
        writeBytes(home / "pub" / "notes.txt", "first");
        writeBytes(home / "pub" / "other.txt", "other");
        if (ssh)
            ssh->giveToUser(home / "pub");
        h.w->editFiles().setOpener(opener);
        // Short, so the tests wait less; the waits are on what the window does, not on time.
        h.w->editFiles().setSettleMs(100);
        h.w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h.w.get()));
        h.startSession();
        h.boxes.answers = {MsgAnswer::Yes};  // an SSH host key seen for the first time
        if (ssh)
            h.connect(*ssh);
        else
            h.connect(*ftp);
        h.boxes.clear();
        h.boxes.answers.clear();
        ASSERT_EQ(h.w->bActiveSession, fmVelmor::kTrue);
        root = h.w->txtServer->text();
        h.activate(root + "/pub");
    }

    fs::path editRoot() const {
        return fs::path(cache.path().toStdString()) / "tarvix-ftp" / "edit";
    }
    fs::path serverFile() const { return home / "pub" / "notes.txt"; }

    QMenu* rightClick(const QString& key) {
        RemoteTree* tree = h.w->TreeView1;
        tree->scrollTo(h.node(key));
        const QPoint at = tree->visualRect(h.node(key)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    static QAction* item(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    void edit(const QString& key) {
        QMenu* menu = rightClick(key);
        ASSERT_TRUE(menu);
        QAction* action = item(menu, "Edit");
        ASSERT_TRUE(action && action->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    // Waits until the window has asked `count` questions in all.
    bool waitForBoxes(std::size_t count) {
        return QTest::qWaitFor([&] { return h.boxes.shown.size() >= count; }, 30000);
    }
    bool waitForServer(const std::string& bytes) {
        return QTest::qWaitFor([&] { return readBytes(serverFile()) == bytes; }, 30000);
    }

    // Nothing but the file itself in its server folder: no hidden upload left.
    std::vector<std::string> serverFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home / "pub"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QString uploadQuestion() const { return "'notes.txt' was changed. Upload it to " + root + "?"; }
    static QString overwriteQuestion() {
        return "'notes.txt' was changed on the server since you opened it. Overwrite it?";
    }

    QTemporaryDir cache;
    QTemporaryDir clientHome;
    std::optional<ScopedEnv> cacheHome;
    std::optional<ScopedEnv> userHome;
    std::unique_ptr<SshTestServer> ssh;
    std::unique_ptr<FtpTestServer> ftp;
    fs::path home;
    RecordingOpener opener;
    WindowHarness h;
    QString root;
};

TEST_P(EditInPlaceTest, MenuItemIsNamedForAssistiveTools) {
    QMenu* menu = rightClick(root + "/pub/notes.txt");
    ASSERT_TRUE(menu);
    QAction* action = item(menu, "Edit");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->isEnabled());
    QAccessibleInterface* menuInterface = QAccessible::queryAccessibleInterface(menu);
    ASSERT_TRUE(menuInterface);
    const int index = menu->actions().indexOf(action);
    ASSERT_GE(index, 0);
    QAccessibleInterface* itemInterface = menuInterface->child(index);
    ASSERT_TRUE(itemInterface);
    EXPECT_EQ(itemInterface->text(QAccessible::Name), "Edit");
    menu->close();
}

TEST_P(EditInPlaceTest, SavesAskThenUploadAndChangesOnTheServerAskBeforeTheyAreOverwritten) {
    edit(root + "/pub/notes.txt");
    ASSERT_EQ(opener.opened.size(), 1u) << h.boxes.texts().join("|").toStdString();
    const fs::path copy = opener.opened[0];
    const fs::path folder = copy.parent_path();
    EXPECT_EQ(copy.filename(), "notes.txt");
    EXPECT_EQ(folder.parent_path(), editRoot());
    EXPECT_EQ(opener.contents[0], "first");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(editRoot()), 0700u);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();

    // A save: the question, then Yes uploads it in place of the server's file.
    h.boxes.choices = {{"Yes", false}};
    saveByRename(copy, "second");
    ASSERT_TRUE(waitForBoxes(1));
    const ShownBox& asked = h.boxes.shown[0];
    EXPECT_EQ(asked.text, uploadQuestion());
    EXPECT_EQ(asked.title, "Tarvix FTP");
    EXPECT_EQ(asked.choices, (QStringList{"Yes", "No"}));
    EXPECT_EQ(asked.checkBox, "Upload without asking for this file");
    EXPECT_EQ(readBytes(serverFile()), "second");
    EXPECT_EQ(serverFolder(), (std::vector<std::string>{"notes.txt", "other.txt"}));
    if (ftp) {
        // A safe replace: the bytes went to a hidden name first, renamed over the file after.
        const auto log = ftp->commandLog();
        const auto has = [&](const std::string& start, const std::string& end) {
            return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
                return line.starts_with(start) && line.ends_with(end);
            });
        };
        EXPECT_TRUE(has("STOR ", ".notes.txt.tarvix-upload"));
        EXPECT_TRUE(has("RNTO ", "notes.txt"));
    }

    // No leaves the server alone.
    h.boxes.choices = {{"No", false}};
    writeBytes(copy, "third, written in place");
    ASSERT_TRUE(waitForBoxes(2));
    EXPECT_EQ(h.boxes.shown[1].text, uploadQuestion());
    EXPECT_EQ(readBytes(serverFile()), "second");

    // Yes with the box ticked: this save and the later ones go without a question.
    h.boxes.choices = {{"Yes", true}};
    saveByRename(copy, "fourth");
    ASSERT_TRUE(waitForBoxes(3));
    EXPECT_EQ(readBytes(serverFile()), "fourth");
    saveByRename(copy, "fifth!");
    ASSERT_TRUE(waitForServer("fifth!"));
    EXPECT_EQ(h.boxes.shown.size(), 3u) << h.boxes.texts().join("|").toStdString();

    // Changed on the server, by its size and by its time alone: asked first, No the default;
    // No keeps the server's file, Yes overwrites it.
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"size", [&] { writeBytes(serverFile(), "someone else's"); }},
        {"time", [&] { tarvix::test::setTime(serverFile(), timeOf(serverFile()) - 3600); }},
    };
    int round = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        const std::string theirs = readBytes(serverFile());
        const std::size_t before = h.boxes.shown.size();
        h.boxes.answers = {MsgAnswer::No};
        saveByRename(copy, "mine " + std::to_string(round));
        ASSERT_TRUE(waitForBoxes(before + 1));
        const ShownBox& overwrite = h.boxes.shown[before];
        EXPECT_EQ(overwrite.text, overwriteQuestion());
        EXPECT_EQ(overwrite.buttons, MsgButtons::YesNo);
        EXPECT_EQ(overwrite.defaultButton, MsgDefault::Second);
        EXPECT_EQ(readBytes(serverFile()), theirs);

        // Still changed there: asked again; Yes overwrites it.
        h.boxes.answers = {MsgAnswer::Yes};
        const std::string mine = "mine, again " + std::to_string(round++);
        saveByRename(copy, mine);
        ASSERT_TRUE(waitForBoxes(before + 2));
        EXPECT_EQ(h.boxes.shown[before + 1].text, overwriteQuestion());
        EXPECT_EQ(readBytes(serverFile()), mine);
        // Our own upload is no change on the server: the next save asks nothing.
        saveByRename(copy, mine + " and more");
        ASSERT_TRUE(waitForServer(mine + " and more"));
        EXPECT_EQ(h.boxes.shown.size(), before + 2) << h.boxes.texts().join("|").toStdString();
    }
    EXPECT_EQ(serverFolder(), (std::vector<std::string>{"notes.txt", "other.txt"}));

    // Close Session: the private copy goes.
    h.click(h.w->cmdClosehOpen);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(editRoot()));
}

TEST_P(EditInPlaceTest, AFailedDownloadLeavesNothingAndDisconnectOrExitRemovesTheCopies) {
    // Gone from the server after the tree listed it.
    fs::remove(home / "pub" / "other.txt");
    edit(root + "/pub/other.txt");
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_FALSE(h.boxes.shown.empty());
    EXPECT_TRUE(h.boxes.shown.back().text.startsWith("FtpGetFile Err: "))
        << h.boxes.texts().join("|").toStdString();
    EXPECT_TRUE(fs::is_empty(editRoot()));

    // Disconnect ends the edits too: a later connection may be to another server.
    edit(root + "/pub/notes.txt");
    ASSERT_EQ(opener.opened.size(), 1u);
    h.click(h.w->cmdDisconnect);
    EXPECT_TRUE(fs::is_empty(editRoot()));

    // Two at once, each in a folder of its own; both go when the program ends.
    h.click(h.w->cmdConnect);
    ASSERT_EQ(h.w->bActiveSession, fmVelmor::kTrue) << h.boxes.texts().join("|").toStdString();
    h.activate(root + "/pub");
    edit(root + "/pub/notes.txt");
    edit(root + "/pub/notes.txt");
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_NE(opener.opened[1].parent_path(), opener.opened[2].parent_path());
    h.w->close();
    EXPECT_TRUE(fs::is_empty(editRoot()));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, EditInPlaceTest,
                         ::testing::Values(Server::Pyftpdlib, Server::Sshd), ServerName());
