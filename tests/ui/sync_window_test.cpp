// Synchronize... as the user meets it, against real servers (pyftpdlib and OpenSSH's sshd): the
// menus pair the right folders, Compare lists what differs, cleared rows stay undone, a pair
// synchronised compares as the same, and a local deletion lands in the trash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "transfer/sync/SyncChangesModel.h"
#include "transfer/sync/SynchronizeDialog.h"
#include "ui/TransfersRows.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::setTime;
using tarvix::test::SshTestServer;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// The two server setups every test in this suite runs against, one instantiation each (see 314).
enum class Setup { Pyftpdlib, Sshd };

struct SetupName {
    // Gives each instantiation a readable suffix in the test name, "sshd" or "pyftpdlib", instead
    // of a bare index.
    std::string operator()(const ::testing::TestParamInfo<Setup>& info) const {
        return info.param == Setup::Sshd ? "sshd" : "pyftpdlib";
    }
};

// gtest finds this through argument-dependent lookup and uses it to print the parameter in failure
// messages, with the same spelling as SetupName.
void PrintTo(Setup setup, std::ostream* os) {
    *os << (setup == Setup::Sshd ? "sshd" : "pyftpdlib");
}

constexpr std::time_t kThen = 1'600'000'000;  // a time both sides of a same file are given

// Each test gets its own local folder, XDG data folder, client home and server, and starts
// connected with the window shown. The server side holds site/, site/inner/ and top.txt.
class SyncWindowTest : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        // The three temporary folders must exist before the environment variables point at them;
        // an ASSERT here stops the test before its body runs.
        ASSERT_TRUE(local.isValid() && xdg.isValid() && clientHome.isValid());
        // XDG_DATA_HOME points into the fixture's own folder, so a local deletion sent to the
        // trash is found under xdg/Trash/files (303). Both ScopedEnv objects sit in std::optional
        // so they can be built here, after the folders exist, and are destroyed with the fixture.
        dataHome.emplace("XDG_DATA_HOME", xdg.path().toStdString());
        userHome.emplace("HOME", clientHome.path().toStdString());
        std::string address, user, password;
        // With sshd the tree shows absolute server paths, so serverTop is the home folder's full
        // path; with pyftpdlib the login folder is shown as "/" (77).
        if (GetParam() == Setup::Sshd) {
            ssh = SshTestServer::start();
            home = ssh->home();
            serverTop = QString::fromStdString(home.string());
            address = ssh->address();
            user = ssh->user();
            password = ssh->password();
        } else {
            ftp = FtpTestServer::start(ServerKind::Pyftpdlib);
            home = ftp->root();
            serverTop = "/";
            address = ftp->address();
            user = ftp->user();
            password = ftp->password();
        }
        // A folder, a subfolder and a file on the server give the menus each kind of node to be
        // opened on, and make site/inner a server-only entry in the later sync tests.
        site = home / "site";
        fs::create_directories(site / "inner");
        writeBytes(home / "top.txt", "top");
        // Called after server files are written here and again after each test writes more; it
        // does nothing unless the sshd setup is running (99).
        giveToUser();
        localDir = local.path().toStdString();
        // The folder list's folder is what every Synchronize dialog takes as its local path (207).
        h.w->Dir1->setPath(local.path());
        // The window must be shown and exposed for context-menu events and mouse clicks to reach
        // real widget geometry.
        h.w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h.w.get()));
        h.startSession();
        h.boxes.answers = {MsgAnswer::Yes};  // an SSH host key seen for the first time
        h.connect(QString::fromStdString(address), QString::fromStdString(user),
                  QString::fromStdString(password));
        h.boxes.clear();
        // The address is the tree key of the top node; every other key is root plus "/" and a path
        // below it.
        root = QString::fromStdString(address);
        ASSERT_EQ(h.w->bActiveSession, fmVelmor::kTrue);
    }

    // Only the sshd setup changes anything; with pyftpdlib the files stay as written.
    void giveToUser() {
        if (ssh)
            ssh->giveToUser(home);
    }

    // The server path the tree shows for a folder below the login folder.
    QString serverPath(const QString& below) const {
        // Avoids a doubled slash. With "/", "site" gives "/site"; with an absolute home path such
        // as "/h", "site" gives "/h/site".
        return serverTop.endsWith('/') ? serverTop + below : serverTop + '/' + below;
    }

    // Picks the item from a context menu that pops up for `target` (a view's viewport) at `at`.
    static void chooseFromMenu(QWidget* target, const QPoint& at, const QString& text) {
        // The event carries both the viewport-local and the global position. After the synchronous
        // sendEvent the handler must have left its menu open as the active popup, or the ASSERT
        // below fails.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions())
            if (action->text() == text) {
                // A disabled item fails the test here instead of being clicked with no effect.
                ASSERT_TRUE(action->isEnabled());
                // Clicking the centre of the item's rectangle triggers it the way a user's click
                // does.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        FAIL() << "no item " << text.toStdString();
    }

    // The dialog Synchronize... opened from the tree's menu on the node.
    QPointer<SynchronizeDialog> fromTree(const QString& key) {
        RemoteTree* tree = h.w->TreeView1;
        // Scrolling first makes visualRect the node's on-screen rectangle, so the menu opens on
        // that node.
        tree->scrollTo(h.node(key));
        chooseFromMenu(tree->viewport(), tree->visualRect(h.node(key)).center(), "Synchronize...");
        // Takes the first SynchronizeDialog child of the window. The QPointer turns null once that
        // dialog is destroyed, which 217 relies on.
        return h.w->findChild<SynchronizeDialog*>();
    }

    // The dialog Synchronize... opened from the folder list's menu.
    QPointer<SynchronizeDialog> fromFolderList() {
        DirListBox* folders = h.w->Dir1;
        // A fixed point just inside the viewport's top-left corner.
        chooseFromMenu(folders->viewport(), QPoint(5, 5), "Synchronize...");
        return h.w->findChild<SynchronizeDialog*>();
    }

    // Clicks Compare, then waits until the dialog is no longer comparing. It returns false when
    // waitFor gives up, so callers ASSERT on the result.
    static bool compare(SynchronizeDialog& dialog) {
        QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
        return waitFor([&] { return !dialog.comparing(); });
    }

    // "WORDS PATH" per row, in the table's order.
    static QStringList rows(SynchronizeDialog& dialog) {
        QStringList out;
        const SyncChangesModel& m = dialog.changes();
        for (int row = 0; row < m.rowCount(); ++row)
            out << m.index(row, SyncChangesModel::Action).data().toString() + ' ' +
                       m.index(row, SyncChangesModel::Path).data().toString();
        return out;
    }

    // The first row whose Path text matches exactly, or -1 when none does.
    static int rowOf(SynchronizeDialog& dialog, const QString& path) {
        const SyncChangesModel& m = dialog.changes();
        for (int row = 0; row < m.rowCount(); ++row)
            if (m.index(row, SyncChangesModel::Path).data().toString() == path)
                return row;
        return -1;
    }

    QTemporaryDir local;
    QTemporaryDir xdg;
    QTemporaryDir clientHome;
    std::optional<ScopedEnv> dataHome;
    std::optional<ScopedEnv> userHome;
    // Exactly one of these two is set, chosen by GetParam in SetUp.
    std::unique_ptr<SshTestServer> ssh;
    std::unique_ptr<FtpTestServer> ftp;
    fs::path home;
    fs::path site;
    fs::path localDir;
    QString serverTop;
    QString root;
    // Declared last, so destroyed first: the window and its connection go before the server stops,
    // before the environment variables are put back and before the temporary folders are removed.
    WindowHarness h;
};

TEST_P(SyncWindowTest, BothMenusPairTheServerFolderWithTheFolderListsFolder) {
    // Opens site first so that site/inner exists as a tree node when the first case looks it up.
    h.activate(root + "/site");
    struct Case {
        const char* label;
        std::function<QPointer<SynchronizeDialog>()> open;
        QString remote;
    };
    // From the tree, the remote side is the node's own folder. From the folder list, it is the
    // folder selected in the tree; with top.txt selected it is the top folder, which holds
    // top.txt.
    const std::vector<Case> cases = {
        {"tree on a folder", [&] { return fromTree(root + "/site/inner"); },
         serverPath("site/inner")},
        {"tree on the top", [&] { return fromTree(root); }, serverTop},
        {"folder list, a folder selected in the tree",
         [&] {
             h.select(root + "/site");
             return fromFolderList();
         },
         serverPath("site")},
        {"folder list, a file selected in the tree",
         [&] {
             h.select(root + "/top.txt");
             return fromFolderList();
         },
         serverTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QPointer<SynchronizeDialog> dialog = c.open();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), "Tarvix FTP Synchronize");
        EXPECT_EQ(dialog->localPath->text(), local.path());
        EXPECT_EQ(dialog->remotePath->text(), c.remote);
        // Deleting each dialog before the next case ensures findChild returns the newly opened
        // dialog and not an old one.
        delete dialog.data();
    }
    // No case may have raised a message box.
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();

    // A pair belongs to its connection: Disconnect closes the dialog (it is deleted on close).
    QPointer<SynchronizeDialog> dialog = fromTree(root + "/site");
    ASSERT_TRUE(dialog);
    QTest::mouseClick(h.w->cmdDisconnect, Qt::LeftButton);
    // The QPointer goes null only when the dialog is destroyed, so the wait covers a deletion that
    // happens after the click returns.
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); })) << "the dialog outlived its connection";
}

TEST_P(SyncWindowTest, UploadChangesWithDeletionsThenTheSynchronisedPairIsTheSame) {
    // The same file on both sides, a new one, a changed one, a new folder, and one the server
    // alone has.
    for (const fs::path& side : {fs::path(localDir), site}) {
        writeBytes(side / "same.txt", "same");
        // Equal content and equal modification times on both sides, so compare lists no row for
        // same.txt (245).
        setTime(side / "same.txt", kThen);
    }
    writeBytes(localDir / "new.txt", "new");
    writeBytes(localDir / "changed.txt", "changed here");
    writeBytes(site / "changed.txt", "old");
    writeBytes(localDir / "docs" / "guide.txt", "guide");
    // extra.txt and SetUp's site/inner are the two server-only entries that deleteExtra turns into
    // Delete on server rows.
    writeBytes(site / "extra.txt", "extra");
    giveToUser();

    h.activate(root + "/site");
    QPointer<SynchronizeDialog> dialog = fromTree(root + "/site");
    ASSERT_TRUE(dialog);
    // Upload is already the chosen direction when the dialog opens.
    EXPECT_TRUE(dialog->upload->isChecked());
    dialog->deleteExtra->setChecked(true);
    ASSERT_TRUE(compare(*dialog));
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    const QStringList found = rows(*dialog);
    // Folder rows carry a trailing "/" in their Path text.
    for (const char* row : {"Upload changed changed.txt", "Upload new docs/", "Upload new new.txt",
                            "Delete on server extra.txt", "Delete on server inner/"})
        EXPECT_TRUE(found.contains(row)) << row << " in " << found.join("|").toStdString();
    EXPECT_FALSE(found.join('|').contains("same.txt")) << found.join("|").toStdString();
    const int deletion = rowOf(*dialog, "extra.txt");
    // Deletion rows are drawn with a red foreground in column 0.
    EXPECT_EQ(dialog->changes().index(deletion, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
              QColor(Qt::red));
    // Every row counts, a new folder and what it holds alike.
    EXPECT_EQ(dialog->summary->text(), "4 to upload, 0 to download, 2 to delete");
    // The six rows are changed.txt, docs/, docs/guide.txt, new.txt, extra.txt and inner/, which
    // gives the summary's 4 uploads and 2 deletions.
    EXPECT_EQ(found.size(), 6) << found.join("|").toStdString();

    // The changed file is kept back: the rest is done.
    dialog->changes().setChecked(rowOf(*dialog, "changed.txt"), false);
    // The files are read straight after the click with no wait, so the run must have finished by
    // the time mouseClick returns.
    QTest::mouseClick(dialog->synchronizeButton, Qt::LeftButton);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(site / "new.txt"), "new");
    EXPECT_EQ(readBytes(site / "docs" / "guide.txt"), "guide");
    EXPECT_FALSE(fs::exists(site / "extra.txt"));
    EXPECT_EQ(readBytes(site / "changed.txt"), "old");
    // Through the engine, as the window's batches go: they show in the Transfers window.
    EXPECT_GE(h.w->transfers().rowCount(), 2);

    // Only the unticked row remains, which shows the first run also carried out both deletions and
    // the new folder.
    ASSERT_TRUE(compare(*dialog));
    EXPECT_EQ(rows(*dialog), QStringList{"Upload changed changed.txt"});
    QTest::mouseClick(dialog->synchronizeButton, Qt::LeftButton);
    EXPECT_EQ(readBytes(site / "changed.txt"), "changed here");
    // After the last row is carried out, the pair compares as the same and the table is empty.
    ASSERT_TRUE(compare(*dialog));
    EXPECT_EQ(dialog->summary->text(), "Nothing to do: the folders are the same.");
    EXPECT_EQ(dialog->changes().rowCount(), 0);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    // The dialog is deleted before the fixture tears down the window and the server.
    delete dialog.data();
}

TEST_P(SyncWindowTest, DownloadChangesPutsALocalDeletionInTheTrash) {
    writeBytes(site / "fresh.txt", "fresh");
    writeBytes(localDir / "gone.txt", "gone");
    // A local-only folder with content, to show the whole folder goes to the trash with what it
    // holds.
    writeBytes(localDir / "old" / "deep.txt", "deep");
    giveToUser();

    h.activate(root + "/site");
    QPointer<SynchronizeDialog> dialog = fromTree(root + "/site");
    ASSERT_TRUE(dialog);
    // Download direction with deleteExtra, so the local-only gone.txt and old/ become Delete
    // locally rows.
    dialog->download->setChecked(true);
    dialog->deleteExtra->setChecked(true);
    ASSERT_TRUE(compare(*dialog));
    const QStringList found = rows(*dialog);
    // SetUp's site/inner exists only on the server, so it is listed as a new folder to download.
    for (const char* row : {"Download new fresh.txt", "Delete locally gone.txt",
                            "Delete locally old/", "Download new inner/"})
        EXPECT_TRUE(found.contains(row)) << row << " in " << found.join("|").toStdString();
    // Both local deletions, the file and the folder, are drawn red.
    for (const char* path : {"gone.txt", "old/"})
        EXPECT_EQ(dialog->changes()
                      .index(rowOf(*dialog, QString::fromLatin1(path)), 0)
                      .data(Qt::ForegroundRole)
                      .value<QBrush>()
                      .color(),
                  QColor(Qt::red));
    QTest::mouseClick(dialog->synchronizeButton, Qt::LeftButton);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(localDir / "fresh.txt"), "fresh");
    EXPECT_TRUE(fs::is_directory(localDir / "inner"));
    // Not gone: in the desktop's trash, the folder whole.
    const fs::path trash = fs::path(xdg.path().toStdString()) / "Trash" / "files";
    EXPECT_FALSE(fs::exists(localDir / "gone.txt"));
    EXPECT_EQ(readBytes(trash / "gone.txt"), "gone");
    EXPECT_FALSE(fs::exists(localDir / "old"));
    EXPECT_EQ(readBytes(trash / "old" / "deep.txt"), "deep");

    // After the download and the moves to the trash, the two sides compare as the same.
    ASSERT_TRUE(compare(*dialog));
    EXPECT_EQ(dialog->summary->text(), "Nothing to do: the folders are the same.");
    delete dialog.data();
}

// Every test runs once per setup, and SetupName adds the "pyftpdlib" or "sshd" suffix to its name.
INSTANTIATE_TEST_SUITE_P(Servers, SyncWindowTest, ::testing::Values(Setup::Pyftpdlib, Setup::Sshd),
                         SetupName());

}  // namespace
