// Working with files against real servers: the remote tree's menu and keys, many files and
// folders at once, the local lists' menus, and drag and drop with real MIME data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "remote/RemoteTreeActions.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerProcess.h"
#include "support/TestFiles.h"
#include "transfer/TransferBatch.h"
#include "transfer/TransfersModel.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::countCommands;
using tarvix::test::FtpTestServer;
using tarvix::test::KindName;
using tarvix::test::payload;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// Every file below `folder` with its contents, as "relative/path=contents".
std::vector<std::string> contents(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "=" + readBytes(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class FilesTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(local.isValid() && xdg.isValid());
        dataHome.emplace("XDG_DATA_HOME", xdg.path().toStdString());
        server = FtpTestServer::start(GetParam());
        writeBytes(server->root() / "pub" / "a.txt", "alpha");
        writeBytes(server->root() / "pub" / "nested" / "b.txt", "beta");
        writeBytes(server->root() / "pub" / "nested" / "deeper" / "c.bin", payload(70000, 3));
        fs::create_directories(server->root() / "drop");
        localDir = local.path().toStdString();
        h.w->File1->setPath(local.path());
        h.w->Dir1->setPath(local.path());
        h.w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h.w.get()));
        h.startSession();
        h.connect(*server);
        root = QString::fromStdString(server->address());
        ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    }

    RemoteTree* tree() const { return h.w->TreeView1; }

    QPoint centreOf(const QString& key) const { return tree()->visualRect(h.node(key)).center(); }

    // A right click on the node, as the user makes it; the menu that pops up.
    QMenu* rightClick(const QString& key) {
        tree()->scrollTo(h.node(key));
        const QPoint at = centreOf(key);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree()->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    // "text" for enabled items, "(text)" for disabled ones, in order.
    static QStringList itemsOf(const QMenu* menu) {
        QStringList out;
        for (const QAction* action : menu->actions())
            out << (action->isEnabled() ? action->text() : "(" + action->text() + ")");
        return out;
    }

    static void choose(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        FAIL() << "no item " << text.toStdString();
    }

    void press(const QString& key, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        h.select(key);
        QTest::keyClick(tree(), k, mods);
    }

    // Selects the named files in the file list as Ctrl+clicks do.
    void selectFiles(const QStringList& names) {
        h.w->File1->refresh();
        h.w->File1->clearSelection();
        for (const QString& name : names) {
            const auto found = h.w->File1->findItems(name, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1) << name.toStdString();
            const QPoint at = h.w->File1->visualItemRect(found.first()).center();
            QTest::mouseClick(h.w->File1->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
        }
    }

    // A drag that arrives at `target` (a view's viewport) and is dropped there, with `data`.
    static bool dropOn(QWidget* target, const QPoint& at, const QMimeData& data) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (!move.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // The batch starts once the drop has been answered.
        QCoreApplication::processEvents();
        return drop.isAccepted();
    }

    std::unique_ptr<FtpTestServer> server;
    QTemporaryDir local;
    QTemporaryDir xdg;
    std::optional<ScopedEnv> dataHome;
    fs::path localDir;
    WindowHarness h;
    QString root;
};

TEST_P(FilesTest, TreeMenuHasItsItemsInOrderEnabledWhereTheyApply) {
    h.activate(root + "/pub");
    struct Case {
        QString key;
        QStringList items;
    };
    const std::vector<Case> cases = {
        {root,
         {"Download", "(Edit)", "Upload Here", "New Folder...", "(Rename...)", "(Delete)",
          "(Permissions...)", "Refresh", "Synchronize..."}},
        {root + "/pub",
         {"Download", "(Edit)", "Upload Here", "New Folder...", "Rename...", "Delete",
          "Permissions...", "Refresh", "Synchronize..."}},
        {root + "/drop",
         {"Download", "(Edit)", "Upload Here", "New Folder...", "Rename...", "Delete",
          "Permissions...", "Refresh", "Synchronize..."}},
        {root + "/pub/a.txt",
         {"Download", "Edit", "(Upload Here)", "New Folder...", "Rename...", "Delete",
          "Permissions...", "Refresh", "(Synchronize...)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        QMenu* menu = rightClick(c.key);
        ASSERT_TRUE(menu);
        EXPECT_EQ(tree()->selectedNode(), h.node(c.key));  // the right click selected it
        EXPECT_EQ(itemsOf(menu), c.items);
        menu->close();
    }
    // The Menu key and Shift+F10 open it for the selected node.
    for (const auto& [k, mods] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        press(root + "/pub/a.txt", k, mods);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(itemsOf(menu), cases.back().items);
        menu->close();
    }
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
}

TEST_P(FilesTest, NewFolderRenameDeleteAndRefreshChangeTheServerAndTheTree) {
    // F7 on a file node: made in the file's folder, which is then open with the new folder.
    h.activate(root + "/pub");
    h.inputs.answers = {QString("made here")};
    press(root + "/pub/a.txt", Qt::Key_F7);
    ASSERT_EQ(h.inputs.asked.size(), 1u);
    EXPECT_EQ(h.inputs.asked[0].title, "Tarvix FTP");
    EXPECT_EQ(h.inputs.asked[0].label, "New folder name:");
    EXPECT_EQ(h.inputs.asked[0].text, "");
    EXPECT_TRUE(fs::is_directory(server->root() / "pub" / "made here"));
    EXPECT_EQ(h.image(root + "/pub"), "open");
    EXPECT_EQ(h.image(root + "/pub/made here"), "closed");

    // Rename... from the menu: the dialog holds the current name.
    h.inputs.answers = {QString("renamed.txt")};
    choose(rightClick(root + "/pub/a.txt"), "Rename...");
    ASSERT_EQ(h.inputs.asked.size(), 2u);
    EXPECT_EQ(h.inputs.asked[1].label, "New name:");
    EXPECT_EQ(h.inputs.asked[1].text, "a.txt");
    EXPECT_EQ(readBytes(server->root() / "pub" / "renamed.txt"), "alpha");
    EXPECT_FALSE(h.node(root + "/pub/a.txt").isValid());
    EXPECT_TRUE(h.node(root + "/pub/renamed.txt").isValid());

    // Cancel in the dialog: nothing happens.
    press(root + "/pub/renamed.txt", Qt::Key_F2);
    EXPECT_TRUE(fs::exists(server->root() / "pub" / "renamed.txt"));

    // Delete on a file: asked first; No keeps it, Yes deletes it.
    h.boxes.answers = {MsgAnswer::No};
    press(root + "/pub/renamed.txt", Qt::Key_Delete);
    EXPECT_EQ(h.boxes.texts(), QStringList{"Delete 'renamed.txt' from the server?"});
    EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_TRUE(fs::exists(server->root() / "pub" / "renamed.txt"));
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    press(root + "/pub/renamed.txt", Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(server->root() / "pub" / "renamed.txt"));
    EXPECT_FALSE(h.node(root + "/pub/renamed.txt").isValid());

    // Delete on a folder: everything below goes, deepest first.
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    choose(rightClick(root + "/pub"), "Delete");
    EXPECT_EQ(h.boxes.texts(),
              QStringList{"Delete the folder 'pub' and everything in it from the server?"});
    EXPECT_FALSE(fs::exists(server->root() / "pub"));
    EXPECT_FALSE(h.node(root + "/pub").isValid());
    const auto log = server->commandLog();
    const auto at = [&](const std::string& line) {
        return std::find_if(log.begin(), log.end(),
                            [&](const std::string& l) { return l == line; });
    };
    EXPECT_LT(at("DELE /pub/nested/deeper/c.bin"), at("RMD /pub/nested/deeper"));
    EXPECT_LT(at("RMD /pub/nested/deeper"), at("RMD /pub/nested"));
    EXPECT_LT(at("RMD /pub/nested"), at("RMD /pub"));

    // F5 on the root lists it afresh; on a file, its folder; on a closed folder, it lists and
    // opens it.
    writeBytes(server->root() / "late.txt", "late");
    press(root, Qt::Key_F5);
    EXPECT_TRUE(h.node(root + "/late.txt").isValid());
    writeBytes(server->root() / "later.txt", "later");
    press(root + "/late.txt", Qt::Key_F5);
    EXPECT_TRUE(h.node(root + "/later.txt").isValid());
    writeBytes(server->root() / "drop" / "in.txt", "in");
    ASSERT_EQ(h.image(root + "/drop"), "closed");
    press(root + "/drop", Qt::Key_F5);
    EXPECT_EQ(h.image(root + "/drop"), "open");
    EXPECT_TRUE(h.node(root + "/drop/in.txt").isValid());
    EXPECT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
}

TEST_P(FilesTest, RefusalsAreReportedWithTheNewCallNames) {
    h.activate(root + "/readonly");
    h.inputs.answers = {QString("x")};
    press(root + "/readonly", Qt::Key_F7);
    h.boxes.answers = {MsgAnswer::No};
    press(root + "/readonly/readme.txt", Qt::Key_Delete);  // the question, answered No
    h.boxes.answers = {MsgAnswer::Yes, MsgAnswer::No};
    press(root + "/readonly/readme.txt", Qt::Key_Delete);
    h.inputs.answers = {QString("other.txt")};
    press(root + "/readonly/readme.txt", Qt::Key_F2);
    const QStringList texts = h.boxes.texts();
    ASSERT_EQ(texts.size(), 8) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("FtpCreateDirectory Extd Err: 55")) << texts[0].toStdString();
    EXPECT_EQ(texts[1], question("FtpCreateDirectory", 12003));
    EXPECT_EQ(texts[2], "Delete 'readme.txt' from the server?");
    EXPECT_EQ(texts[3], "Delete 'readme.txt' from the server?");
    EXPECT_TRUE(texts[4].startsWith("FtpDeleteFile Extd Err: 55")) << texts[4].toStdString();
    EXPECT_EQ(texts[5], question("FtpDeleteFile", 12003));
    EXPECT_TRUE(texts[6].startsWith("FtpRenameFile Extd Err: 55")) << texts[6].toStdString();
    EXPECT_EQ(texts[7], question("FtpRenameFile", 12003));
    EXPECT_TRUE(fs::exists(server->root() / "readonly" / "readme.txt"));
    EXPECT_TRUE(h.w->bActiveSession);
}

TEST_P(FilesTest, ManySelectedFilesGoUpInOneBatchAndTheFolderIsListedOnce) {
    for (int i = 0; i < 5; ++i)
        writeBytes(localDir / ("f" + std::to_string(i) + ".bin"), payload(5000 + i, i));
    writeBytes(localDir / "not-me.txt", "no");
    selectFiles({"f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin"});
    EXPECT_EQ(h.w->File1->selectedFileNames().size(), 5);
    h.select(root + "/drop");
    const auto before = server->commandLog().size();
    h.click(h.w->cmdPut);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readBytes(server->root() / "drop" / ("f" + std::to_string(i) + ".bin")),
                  payload(5000 + i, i));
    EXPECT_FALSE(fs::exists(server->root() / "drop" / "not-me.txt"));
    const auto log = server->commandLog();
    const std::vector<std::string> after(log.begin() + static_cast<long>(before), log.end());
    EXPECT_EQ(countCommands(after, "STOR"), 5);
    EXPECT_EQ(countCommands(after, "MLSD") + countCommands(after, "LIST"), 1);
    EXPECT_EQ(h.image(root + "/drop"), "open");
    EXPECT_EQ(h.children(root + "/drop").size(), 5);

    // Upload Here with one file selected is the old >>>>.
    selectFiles({"not-me.txt"});
    choose(rightClick(root + "/pub"), "Upload Here");
    EXPECT_EQ(readBytes(server->root() / "pub" / "not-me.txt"), "no");
}

TEST_P(FilesTest, AFolderDownloadsWithEverythingBelowIntoASameNamedLocalFolder) {
    h.activate(root + "/pub");
    choose(rightClick(root + "/pub/nested"), "Download");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(contents(localDir / "nested"), contents(server->root() / "pub" / "nested"));
    // The lists show it, refreshed once the batch is over.
    EXPECT_FALSE(h.w->Dir1->findItems("nested", Qt::MatchEndsWith).isEmpty());

    // A file node downloads as <<<< does.
    choose(rightClick(root + "/pub/a.txt"), "Download");
    EXPECT_EQ(readBytes(localDir / "a.txt"), "alpha");
    EXPECT_FALSE(h.w->File1->findItems("a.txt", Qt::MatchExactly).isEmpty());
}

// Links lead out of the folder the user chose, or in circles: a folder download does not
// follow them, and Delete removes a link as a link, never what it leads to.
TEST_P(FilesTest, LinksAreNeitherWalkedNorEmptiedAndDeleteRemovesOnlyTheLink) {
    writeBytes(server->root() / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink("../outside", server->root() / "pub" / "tolink");
    fs::create_directory_symlink(".", server->root() / "pub" / "self");
    fs::create_directory_symlink("outside", server->root() / "alias");
    const auto outsideIntact = [&] {
        return contents(server->root() / "outside") == std::vector<std::string>{"keep.txt=keep"};
    };
    h.w->TreeView1->setFocus();

    // A folder download: every file, each link reported and passed over, nothing twice.
    h.boxes.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    h.DownloadNodes({root + "/pub"}, QString::fromStdString(localDir.string()));
    // Items run on several connections at once: the two may fail in either order.
    QStringList texts = h.boxes.texts();
    texts.sort();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("Could not download 'self':\r\n")) << texts[0].toStdString();
    EXPECT_TRUE(texts[1].startsWith("Could not download 'tolink':\r\n")) << texts[1].toStdString();
    EXPECT_EQ(
        contents(localDir / "pub"),
        (std::vector<std::string>{"a.txt=alpha", "nested/", "nested/b.txt=beta", "nested/deeper/",
                                  "nested/deeper/c.bin=" + payload(70000, 3)}));

    // Delete on a folder holding links: the links go, what they lead to stays.
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    h.activate(root + "/pub");
    choose(rightClick(root + "/pub"), "Delete");
    EXPECT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
    EXPECT_FALSE(fs::exists(fs::symlink_status(server->root() / "pub")));
    EXPECT_TRUE(outsideIntact());

    // Delete on a link itself (some servers list it as a folder, some as a file): only the link.
    h.boxes.clear();
    h.boxes.answers = {MsgAnswer::Yes};
    press(root + "/alias", Qt::Key_Delete);
    EXPECT_EQ(h.boxes.texts().size(), 1) << h.boxes.texts().join("|").toStdString();
    EXPECT_FALSE(fs::exists(fs::symlink_status(server->root() / "alias")));
    EXPECT_TRUE(outsideIntact());
}

TEST_P(FilesTest, AFailedItemAsksWhetherToGoOnWithTheServersReply) {
    // A folder on the server where a file is to go: the server refuses that one file.
    fs::create_directories(server->root() / "drop" / "b.txt");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeBytes(localDir / name, name);
    // On one connection the items go in order, so No surely comes before c.txt has started.
    h.w->transfers().setConnections(1);
    for (const MsgAnswer answer : {MsgAnswer::Yes, MsgAnswer::No}) {
        SCOPED_TRACE(answer == MsgAnswer::Yes ? "Yes" : "No");
        fs::remove(server->root() / "drop" / "a.txt");
        fs::remove(server->root() / "drop" / "c.txt");
        h.boxes.clear();
        h.boxes.answers = {answer};
        // The second time the folder's listing still shows what the first sent.
        h.boxes.choices = {{"Overwrite", true}};
        selectFiles({"a.txt", "b.txt", "c.txt"});
        h.select(root + "/drop");
        h.click(h.w->cmdPut);
        std::erase_if(h.boxes.shown, [](const ShownBox& box) { return !box.choices.isEmpty(); });
        ASSERT_EQ(h.boxes.shown.size(), 1u) << h.boxes.texts().join("|").toStdString();
        const QStringList lines = h.boxes.shown[0].text.split("\r\n");
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "Could not upload 'b.txt':");
        EXPECT_TRUE(lines[1].startsWith("55")) << lines[1].toStdString();
        EXPECT_EQ(lines[2], "Continue with the rest?");
        EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::YesNo);
        EXPECT_TRUE(fs::exists(server->root() / "drop" / "a.txt"));
        EXPECT_EQ(fs::exists(server->root() / "drop" / "c.txt"), answer == MsgAnswer::Yes);
    }
}

TEST_P(FilesTest, ProgressShowsTheBatchAndCancelLeavesOnlyWholeFiles) {
    for (int i = 1; i <= 3; ++i)
        writeBytes(localDir / ("big" + std::to_string(i) + ".bin"), payload(40 << 20, i));
    h.w->longCalls().setDialogDelayMs(0);
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    seen << label->text();
    });
    watch.start(5);
    selectFiles({"big1.bin", "big2.bin", "big3.bin"});
    h.select(root + "/drop");
    h.click(h.w->cmdPut);
    watch.stop();
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    const QRegularExpression line(R"(^Uploading [123] of 3: big[123]\.bin\n.* of 120(\.0+)? MiB)");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString& text) {
        return line.match(text).hasMatch();
    })) << seen.join(" | ").toStdString();

    // Cancel at once: the batch stops, nothing half-written stays on either side.
    for (int i = 1; i <= 3; ++i)
        fs::remove(server->root() / "drop" / ("big" + std::to_string(i) + ".bin"));
    h.progress.cancelOnShow(QStringLiteral("Uploading"));
    // The folder's listing still shows them: they are overwritten.
    h.boxes.choices = {{"Overwrite", true}};
    ASSERT_EQ(h.w->File1->selectedFileNames().size(), 3);
    h.click(h.w->cmdPut);
    // No error report; the folder is listed afresh. pyftpdlib may still be closing the
    // cancelled upload's file when the listing comes, so the folder may not read as empty yet;
    // what must hold is that nothing half-written stays (below).
    ASSERT_FALSE(h.boxes.shown.empty());
    EXPECT_EQ(h.boxes.shown[0].text, "'big1.bin' already exists in '/drop'.");
    h.boxes.shown.erase(h.boxes.shown.begin());
    EXPECT_TRUE(h.boxes.texts().isEmpty() ||
                h.boxes.texts() == QStringList{"This directory is empty!"})
        << h.boxes.texts().join("|").toStdString();
    h.boxes.clear();
    for (int i = 1; i <= 3; ++i) {
        const fs::path up = server->root() / "drop" / ("big" + std::to_string(i) + ".bin");
        EXPECT_TRUE(!fs::exists(up) || readBytes(up) == payload(40 << 20, i)) << up;
    }
    h.progress.cancelOnShow(std::nullopt);
    h.activate(root + "/pub");
    h.progress.cancelOnShow(QStringLiteral("Downloading"));
    choose(rightClick(root + "/pub/nested"), "Download");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    for (const auto& e : fs::recursive_directory_iterator(localDir)) {
        if (e.is_regular_file() && e.path().filename() == "c.bin") {
            EXPECT_EQ(readBytes(e.path()), payload(70000, 3));
        }
    }
    h.progress.cancelOnShow(std::nullopt);
    EXPECT_TRUE(h.w->bActiveSession);
}

TEST_P(FilesTest, LocalMenusUploadOpenTrashAndUploadAFolder) {
    writeBytes(localDir / "one.txt", "1");
    writeBytes(localDir / "two.txt", "2");
    writeBytes(localDir / "tree" / "sub" / "deep.txt", "deep");
    writeBytes(localDir / "tree" / "top.txt", "top");
    h.w->Dir1->setPath(local.path());
    h.select(root + "/drop");

    const auto fileMenuOn = [&](const QString& name) {
        h.w->File1->refresh();
        const auto found = h.w->File1->findItems(name, Qt::MatchExactly);
        const QPoint at = h.w->File1->visualItemRect(found.first()).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                h.w->File1->viewport()->mapToGlobal(at));
        QApplication::sendEvent(h.w->File1->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    QMenu* menu = fileMenuOn("one.txt");
    ASSERT_TRUE(menu);
    EXPECT_EQ(itemsOf(menu), (QStringList{"Upload", "Open", "Move to Trash"}));
    choose(menu, "Upload");
    EXPECT_EQ(readBytes(server->root() / "drop" / "one.txt"), "1");

    choose(fileMenuOn("two.txt"), "Open");
    ASSERT_EQ(h.browser.opened.size(), 1);
    EXPECT_EQ(h.browser.opened[0], QUrl::fromLocalFile(local.path() + "/two.txt"));

    choose(fileMenuOn("two.txt"), "Move to Trash");
    EXPECT_FALSE(fs::exists(localDir / "two.txt"));
    EXPECT_EQ(readBytes(fs::path(xdg.path().toStdString()) / "Trash" / "files" / "two.txt"), "2");
    EXPECT_TRUE(h.w->File1->findItems("two.txt", Qt::MatchExactly).isEmpty());

    // The folder list's Upload Folder: the folder with everything in it.
    const auto found = h.w->Dir1->findItems("tree", Qt::MatchEndsWith);
    ASSERT_EQ(found.size(), 1);
    const QPoint at = h.w->Dir1->visualItemRect(found.first()).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, h.w->Dir1->viewport()->mapToGlobal(at));
    QApplication::sendEvent(h.w->Dir1->viewport(), &event);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(itemsOf(menu), (QStringList{"Upload Folder", "Synchronize..."}));
    choose(menu, "Upload Folder");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(contents(server->root() / "drop" / "tree"), contents(localDir / "tree"));
    EXPECT_TRUE(h.node(root + "/drop/tree").isValid());
}

TEST_P(FilesTest, DragAndDropBetweenTheTreeAndTheLocalListsAndTheDesktop) {
    h.activate(root + "/pub");
    // A tree node dropped on the file list, and a folder node on the folder list.
    auto fileData = RemoteTreeActions::mimeForKeys({root + "/pub/a.txt"});
    EXPECT_TRUE(dropOn(h.w->File1->viewport(), QPoint(5, 5), *fileData));
    EXPECT_EQ(readBytes(localDir / "a.txt"), "alpha");
    auto folderData = RemoteTreeActions::mimeForKeys({root + "/pub/nested"});
    EXPECT_TRUE(dropOn(h.w->Dir1->viewport(), QPoint(5, 5), *folderData));
    EXPECT_EQ(contents(localDir / "nested"), contents(server->root() / "pub" / "nested"));

    // Files from the file list, as the list itself packs them, dropped on a folder node.
    writeBytes(localDir / "up1.txt", "u1");
    writeBytes(localDir / "up2.txt", "u2");
    selectFiles({"up1.txt", "up2.txt"});
    std::unique_ptr<QMimeData> fromList(
        h.w->File1->model()->mimeData(h.w->File1->selectionModel()->selectedIndexes()));
    ASSERT_TRUE(fromList && fromList->hasUrls());
    EXPECT_TRUE(dropOn(tree()->viewport(), centreOf(root + "/drop"), *fromList));
    EXPECT_EQ(readBytes(server->root() / "drop" / "up1.txt"), "u1");
    EXPECT_EQ(readBytes(server->root() / "drop" / "up2.txt"), "u2");

    // A folder from the desktop's file manager dropped on a file node: into that file's folder.
    QTemporaryDir desktop;
    writeBytes(fs::path(desktop.path().toStdString()) / "pack" / "in.txt", "in");
    QMimeData uriList;
    uriList.setData("text/uri-list",
                    QUrl::fromLocalFile(desktop.path() + "/pack").toEncoded() + "\r\n");
    EXPECT_TRUE(dropOn(tree()->viewport(), centreOf(root + "/pub/a.txt"), uriList));
    EXPECT_EQ(readBytes(server->root() / "pub" / "pack" / "in.txt"), "in");

    // A tree node dropped back on the tree is no upload.
    EXPECT_FALSE(dropOn(tree()->viewport(), centreOf(root + "/drop"), *fileData));
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
}

TEST(FolderDownload, ServerNamesThatLeadOutOfTheFolderAreRefusedAndNothingIsWrittenForThem) {
    const auto server = tarvix::test::ScriptedFtpServer::start("hostile-names");
    QTemporaryDir outer;
    const fs::path inside = fs::path(outer.path().toStdString()) / "inside";
    fs::create_directories(inside);
    WindowHarness h;
    h.w->File1->setPath(QString::fromStdString(inside.string()));
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "u", "p");
    const QString root = QString::fromStdString(server->address());
    h.boxes.answers = {MsgAnswer::Yes, MsgAnswer::Yes};
    h.DownloadNodes({root + "/docs"}, QString::fromStdString(inside.string()));
    // Items run on several connections at once: the two may fail in either order.
    QStringList texts = h.boxes.texts();
    texts.sort();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("Could not download '../escape.txt':\r\n"));
    EXPECT_TRUE(texts[1].startsWith("Could not download 'sub/inner.txt':\r\n"));
    EXPECT_TRUE(texts[1].endsWith("\r\nContinue with the rest?"));
    EXPECT_EQ(readBytes(inside / "docs" / "good.txt"), "data");
    // Nothing anywhere but docs/good.txt.
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(outer.path().toStdString()))
        written.push_back(fs::relative(e.path(), outer.path().toStdString()).string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"inside", "inside/docs", "inside/docs/good.txt"}));
}

// A server may nest folders without end: the plan stops at its depth bound and says so, and
// everything above it comes down.
TEST(FolderDownload, FoldersNestedWithoutEndStopAtTheDepthBound) {
    const auto server = tarvix::test::ScriptedFtpServer::start("endless-folders");
    QTemporaryDir local;
    WindowHarness h;
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "u", "p");
    const QString root = QString::fromStdString(server->address());
    h.activate(root);
    h.activate(root);
    ASSERT_TRUE(h.node(root + "/d").isValid());
    h.DownloadNodes({root + "/d"}, local.path());
    const QStringList texts = h.boxes.texts();
    ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    EXPECT_EQ(texts[0],
              "Could not download 'd':\r\nFtpGetFile Err: 8 more than 256 folders "
              "deep\r\nContinue with the rest?");
    std::size_t depth = 0;
    fs::path folder = local.path().toStdString();
    while (fs::is_directory(folder / "d")) {
        folder /= "d";
        ++depth;
        EXPECT_EQ(readBytes(folder / "f.txt"), "data") << depth;
    }
    EXPECT_EQ(depth, TransferBatch::kMaxDepth + 1);
}

// A name longer than a find record holds is a node of its own, whole: renaming and deleting it
// reach that very file, never the one named with its first bytes.
TEST(LongNames, TheTreeShowsAndActsOnTheWholeName) {
    const auto server = tarvix::test::ScriptedFtpServer::start("long-names");
    WindowHarness h;
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "u", "p");
    const QString folder = QString::fromStdString(server->address()) + "/long";
    const QString longName = "x" + QString(150, QChar(0xe9));
    const QString cutName = "x" + QString(129, QChar(0xe9));
    h.activate(folder);
    QStringList children = h.children(folder);
    children.sort();
    EXPECT_EQ(children,
              (QStringList{folder + "/" + cutName + "|leaf", folder + "/" + longName + "|leaf"}));

    const QString renamed = longName + "-renamed";
    h.inputs.answers = {renamed};
    h.select(folder + "/" + longName);
    QTest::keyClick(h.w->TreeView1, Qt::Key_F2);
    h.boxes.answers = {MsgAnswer::Yes};
    h.select(folder + "/" + renamed);
    QTest::keyClick(h.w->TreeView1, Qt::Key_Delete);
    EXPECT_EQ(h.boxes.texts(), QStringList{"Delete '" + renamed + "' from the server?"});
    EXPECT_EQ(h.children(folder), QStringList{folder + "/" + cutName + "|leaf"});
    const auto log = server->commandLog();
    EXPECT_EQ(countCommands(log, "RNFR /long/" + longName.toStdString()), 1);
    EXPECT_EQ(countCommands(log, "DELE /long/" + renamed.toStdString()), 1);
    EXPECT_EQ(countCommands(log, "DELE"), 1);
}

// A failure the server gave no reply to still says what happened, in the layer's words.
TEST(BatchFailureLine, ALostConnectionIsToldWithoutAServerReply) {
    const auto server = tarvix::test::ScriptedFtpServer::start("drop-data");
    QTemporaryDir local;
    WindowHarness h;
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "u", "p");
    const QString root = QString::fromStdString(server->address());
    h.boxes.answers = {MsgAnswer::No};
    h.DownloadNodes({root + "/hello.txt"}, local.path());
    const QStringList texts = h.boxes.texts();
    ASSERT_FALSE(texts.isEmpty());
    const QStringList lines = texts[0].split("\r\n");
    ASSERT_EQ(lines.size(), 3) << texts[0].toStdString();
    EXPECT_EQ(lines[0], "Could not download 'hello.txt':");
    const QRegularExpression told(QStringLiteral("^FtpGetFile Err: 120(30|31) \\S.*"));
    EXPECT_TRUE(told.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_FALSE(QDir(local.path()).exists("hello.txt"));
}

// The mode of a file on the server's disk, without following a link.
std::uint32_t modeOnDisk(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? std::uint32_t(info.st_mode & 07777) : 0xFFFFFFFFu;
}

TEST_P(FilesTest, PermissionsFromTheMenuStartFromTheListedModeAndChangeTheServer) {
    const fs::path pub = server->root() / "pub";
    if (GetParam() == ServerKind::Vsftpd) {
        // vsftpd acts as "ftp", and only a file's owner may change its mode.
        const passwd* ftp = ::getpwnam("ftp");
        ASSERT_TRUE(ftp);
        ASSERT_EQ(::chown(pub.c_str(), ftp->pw_uid, ftp->pw_gid), 0);
        for (const auto& e : fs::recursive_directory_iterator(pub))
            ASSERT_EQ(::chown(e.path().c_str(), ftp->pw_uid, ftp->pw_gid), 0);
    }
    fs::permissions(pub / "a.txt", fs::perms(0640));
    ASSERT_EQ(modeOnDisk(pub / "a.txt"), 0640u);
    h.activate(root + "/pub");

    // The tool tip: what the listing gave, with no call of its own.
    const auto commandsBefore = server->commandLog().size();
    const QStringList tip =
        h.node(root + "/pub/a.txt").data(Qt::ToolTipRole).toString().split('\n');
    ASSERT_EQ(tip.size(), 3) << tip.join("|").toStdString();
    EXPECT_EQ(tip[0], "Size: 5 bytes");
    struct stat info {};
    ASSERT_EQ(::stat((pub / "a.txt").c_str(), &info), 0);
    // LIST gives minutes only.
    EXPECT_TRUE(tip[1].startsWith(
        "Modified: " + QDateTime::fromSecsSinceEpoch(info.st_mtime).toString("yyyy-MM-dd HH:mm")))
        << tip[1].toStdString();
    EXPECT_EQ(tip[2], "Permissions: rw-r----- (640)");
    const QString folderTip = h.node(root + "/pub/nested").data(Qt::ToolTipRole).toString();
    EXPECT_FALSE(folderTip.contains("Size")) << folderTip.toStdString();
    EXPECT_EQ(server->commandLog().size(), commandsBefore);

    // A file: the dialog starts from the listed mode.
    h.inputs.permissionAnswers = {InputDialogs::Permissions{0600, false}};
    choose(rightClick(root + "/pub/a.txt"), "Permissions...");
    ASSERT_EQ(h.inputs.askedPermissions.size(), 1u);
    EXPECT_EQ(h.inputs.askedPermissions[0].name, "a.txt");
    EXPECT_EQ(h.inputs.askedPermissions[0].mode, 0640u);
    EXPECT_FALSE(h.inputs.askedPermissions[0].folder);
    EXPECT_EQ(modeOnDisk(pub / "a.txt"), 0600u);
    // The folder is listed afresh: the node shows the new mode.
    EXPECT_TRUE(h.node(root + "/pub/a.txt")
                    .data(Qt::ToolTipRole)
                    .toString()
                    .endsWith("Permissions: rw------- (600)"));

    // A folder with everything inside; Cancel changes nothing.
    h.inputs.permissionAnswers = {std::nullopt, InputDialogs::Permissions{0700, true}};
    choose(rightClick(root + "/pub"), "Permissions...");
    EXPECT_EQ(modeOnDisk(pub / "nested"), modeOnDisk(pub / "nested" / "deeper"));
    choose(rightClick(root + "/pub"), "Permissions...");
    ASSERT_EQ(h.inputs.askedPermissions.size(), 3u);
    EXPECT_TRUE(h.inputs.askedPermissions[2].folder);
    for (const char* below :
         {"", "a.txt", "nested", "nested/b.txt", "nested/deeper", "nested/deeper/c.bin"})
        EXPECT_EQ(modeOnDisk(pub / below), 0700u) << below;
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();

    // A refusal: the call's name and the server's words.
    h.activate(root + "/readonly");
    h.inputs.permissionAnswers = {InputDialogs::Permissions{0777, false}};
    h.boxes.answers = {MsgAnswer::No};
    choose(rightClick(root + "/readonly/readme.txt"), "Permissions...");
    const QStringList texts = h.boxes.texts();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("FtpSetPermissions Extd Err: 55")) << texts[0].toStdString();
    EXPECT_EQ(texts[1], question("FtpSetPermissions", 12003));
    EXPECT_TRUE(h.w->bActiveSession);
}

INSTANTIATE_TEST_SUITE_P(Table, FilesTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

}  // namespace
