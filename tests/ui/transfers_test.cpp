// Batches on the transfer engine as the user meets them, against real servers: the Transfers
// window and its buttons, batches in the background while the main window goes on working, the
// progress dialog's Background button and the question about targets that exist.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>

#include "local/FileListBox.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"
#include "ui/TransfersRows.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::KindName;
using tarvix::test::payload;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// Each test gets its own local, XDG data and settings folders, a server holding pub/a.txt,
// pub/b.bin and pub/c.bin and an empty drop/, and a shown, connected window with pub open in the
// tree.
class TransfersTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        ASSERT_TRUE(local.isValid() && xdg.isValid() && config.isValid());
        dataHome.emplace("XDG_DATA_HOME", xdg.path().toStdString());
        // User-scope settings in the native format are written under the fixture's config folder,
        // so the remembered Background choice (686) stays inside the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        server = FtpTestServer::start(GetParam());
        writeBytes(server->root() / "pub" / "a.txt", "alpha");
        writeBytes(server->root() / "pub" / "b.bin", payload(90000, 2));
        writeBytes(server->root() / "pub" / "c.bin", payload(70000, 3));
        fs::create_directories(server->root() / "drop");
        localDir = local.path().toStdString();
        // Built only after the environment and settings path are set. As a member declared after
        // server, it is destroyed before the server stops.
        h = std::make_unique<WindowHarness>();
        h->w->File1->setPath(local.path());
        h->w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h->w.get()));
        h->startSession();
        h->connect(*server);
        root = QString::fromStdString(server->address());
        h->activate(root + "/pub");
        ASSERT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();
    }

    // Both are reached through the main window, so the test sees the same table the window's
    // batches are put in.
    TransfersWindow& window() { return h->w->transfersWindow(); }
    TransfersModel& model() { return h->w->transfers(); }

    QStringList states() { return stateTexts(model()); }
    // The leading :: calls the free function of the same name, which this member would otherwise
    // hide.
    bool allEnded() { return ::allEnded(model()); }
    // Clears, then adds each listed row as a whole-row selection; an empty list leaves nothing
    // selected.
    void selectRows(std::initializer_list<int> rows) {
        window().table->clearSelection();
        for (const int row : rows)
            window().table->selectionModel()->select(
                model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Three downloads into the local folder in one call.
    void downloadAll() {
        h->DownloadNodes({root + "/pub/a.txt", root + "/pub/b.bin", root + "/pub/c.bin"},
                         local.path());
    }

    std::unique_ptr<FtpTestServer> server;
    QTemporaryDir local;
    QTemporaryDir xdg;
    QTemporaryDir config;
    std::optional<ScopedEnv> dataHome;
    fs::path localDir;
    std::unique_ptr<WindowHarness> h;
    QString root;
};

TEST_P(TransfersTest, TheWindowHasItsColumnsControlsAndRemembersTheBackgroundChoice) {
    // Ctrl+T on the main window opens the Transfers window.
    QTest::keyClick(h->w.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowTitle(), "Tarvix FTP Transfers");
    QStringList columns;
    for (int c = 0; c < model().columnCount(); ++c)
        columns << model().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(columns, (QStringList{"Direction", "Name", "Server path", "Local path", "Size",
                                    "Progress", "Rate", "State"}));
    // Every visible control that can take focus must carry an accessible name.
    for (QWidget* control : window().findChildren<QWidget*>())
        // A spin box's own line edit is named by the spin box.
        if (control->focusPolicy() != Qt::NoFocus && control->isVisible() &&
            !qobject_cast<QAbstractSpinBox*>(control->parentWidget())) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    // The connections spin box ranges from 1 to 10 and starts at 4.
    EXPECT_EQ(window().connections->minimum(), 1);
    EXPECT_EQ(window().connections->maximum(), 10);
    EXPECT_EQ(window().connections->value(), 4);
    EXPECT_FALSE(window().background->isChecked());
    // A fresh window on a separate model reading the box back as ticked shows the choice is stored
    // in settings, not held in the first window.
    window().background->setChecked(true);
    TransfersModel other;
    TransfersWindow again(other);
    EXPECT_TRUE(again.background->isChecked());
}

TEST_P(TransfersTest, ABackgroundBatchLeavesTheMainWindowToItsOwnConnection) {
    // With Background ticked the upload does not hold the main window busy (703).
    window().background->setChecked(true);
    // Held queued, so the main window's work surely falls while the batch is unfinished.
    h->click(window().pauseButton);
    EXPECT_EQ(window().pauseButton->text(), "Resume");
    for (int i = 0; i < 3; ++i)
        writeBytes(localDir / ("up" + std::to_string(i) + ".bin"), payload(60000 + i, i));
    // The call returns while the batch is paused, leaving all three rows Queued.
    h->w->UploadLocal(
        {local.path() + "/up0.bin", local.path() + "/up1.bin", local.path() + "/up2.bin"},
        root + "/drop");
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(h->w->longCalls().busy());
    EXPECT_EQ(states(), (QStringList{"Queued", "Queued", "Queued"}));

    // The main window opens a folder and fetches a file with <<<< meanwhile.
    writeBytes(server->root() / "drop" / "here.txt", "here");
    // Opening a folder and fetching a file on the main window's own connection succeed while the
    // batch is still held.
    h->activate(root + "/drop");
    h->select(root + "/pub/a.txt");
    h->click(h->w->cmdGet);
    EXPECT_EQ(readBytes(localDir / "a.txt"), "alpha");
    EXPECT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();

    // Resuming turns the button back to "Pause"; the test then waits until every row has ended.
    h->click(window().pauseButton);
    EXPECT_EQ(window().pauseButton->text(), "Pause");
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done", "Done"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readBytes(server->root() / "drop" / ("up" + std::to_string(i) + ".bin")),
                  payload(60000 + i, i));
    // The folder the batch went into is listed afresh once it is done.
    EXPECT_TRUE(waitFor([&] { return h->childCount(root + "/drop") == 4; }));
    // Only the prefix is compared, since the rest of the summary text is not fixed.
    EXPECT_TRUE(window().summary->text().startsWith("3 of 3 done, 0 running, "))
        << window().summary->text().toStdString();
    EXPECT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();
}

TEST_P(TransfersTest, BackgroundInTheProgressDialogFreesTheWindow) {
    // Pausing keeps the batch from ending before its progress dialog shows, and the zero delay
    // shows that dialog at once.
    h->click(window().pauseButton);
    h->w->longCalls().setDialogDelayMs(0);
    int pressed = 0;
    ProgressDialogWatcher watcher;
    QTimer press;
    // Every 10 ms, clicks the "background" button of any visible top-level "progressDialog". The
    // timer can fire during downloadAll only if that call runs an event loop, and the count at 745
    // requires the dialog to be gone after the first press.
    QObject::connect(&press, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "progressDialog" && top->isVisible())
                if (auto* button = top->findChild<QPushButton*>("background")) {
                    ++pressed;
                    button->click();
                }
    });
    press.start(10);
    downloadAll();
    press.stop();
    EXPECT_EQ(pressed, 1);
    // After Background, the main window is no longer busy, and the paused batch goes on in the
    // Transfers window.
    EXPECT_FALSE(h->w->longCalls().busy());
    EXPECT_TRUE(window().isVisible());
    h->click(window().pauseButton);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done", "Done"}));
    EXPECT_EQ(readBytes(localDir / "b.bin"), payload(90000, 2));
}

TEST_P(TransfersTest, CancelRetryRemoveAndClearFinished) {
    window().background->setChecked(true);
    h->click(window().pauseButton);
    downloadAll();
    ASSERT_EQ(model().rowCount(), 3);
    // Cancel stops the selected row alone; with none selected, every batch.
    selectRows({1});
    h->click(window().cancelButton);
    // Only the selected row is cancelled.
    EXPECT_EQ(states(), (QStringList{"Queued", "Cancelled", "Queued"}));
    window().table->clearSelection();
    // With no row selected, Cancel applies to every row.
    h->click(window().cancelButton);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Cancelled", "Cancelled", "Cancelled"}));

    selectRows({0, 2});
    // Retry puts rows 0 and 2 back to Queued. They stay held until the Pause click at 771 resumes
    // them.
    h->click(window().retryButton);
    EXPECT_EQ(states(), (QStringList{"Queued", "Cancelled", "Queued"}));
    h->click(window().pauseButton);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Cancelled", "Done"}));
    EXPECT_EQ(readBytes(localDir / "c.bin"), payload(70000, 3));
    // The cancelled b.bin was never fetched.
    EXPECT_FALSE(fs::exists(localDir / "b.bin"));

    selectRows({1});
    // Remove takes out the selected cancelled row, and Clear then removes the finished rows,
    // leaving none.
    h->click(window().removeButton);
    EXPECT_EQ(states(), (QStringList{"Done", "Done"}));
    h->click(window().clearButton);
    EXPECT_EQ(model().rowCount(), 0);
}

TEST_P(TransfersTest, AFailedItemStaysWithItsReasonAndRetryTakesItAgain) {
    window().background->setChecked(true);
    // Listed in the tree, gone from the server when its turn comes.
    fs::rename(server->root() / "pub" / "b.bin", server->root() / "b.away");
    downloadAll();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    const QStringList ended = states();
    ASSERT_EQ(ended.size(), 3);
    EXPECT_EQ(ended[0], "Done");
    // The failure's code and the server's 55x reply stay in the row's state text, and no message
    // box is raised for it.
    EXPECT_TRUE(ended[1].startsWith("Failed: 12003 55")) << ended[1].toStdString();
    EXPECT_EQ(ended[2], "Done");
    EXPECT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();

    fs::rename(server->root() / "b.away", server->root() / "pub" / "b.bin");
    selectRows({1});
    // Retrying only row 1 takes it again, now that the file is back.
    h->click(window().retryButton);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done", "Done"}));
    EXPECT_EQ(readBytes(localDir / "b.bin"), payload(90000, 2));
}

TEST_P(TransfersTest, TheConnectionsSpinBoxReachesTheEngine) {
    window().background->setChecked(true);
    window().connections->setValue(1);
    // The spin box's value reaches the model as soon as it is set.
    EXPECT_EQ(model().connections(), 1);
    const int before = server->loginCount();
    downloadAll();
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done", "Done"}));
    // Three files over a single connection means exactly one new login.
    EXPECT_EQ(server->loginCount() - before, 1);
}

// A batch already on its engine (held by Pause) gets the connections the spin box gives after
// it was queued: before, the value reached only batches started later.
TEST_P(TransfersTest, TheConnectionsSpinBoxReachesAQueuedBatch) {
    window().background->setChecked(true);
    window().connections->setValue(1);
    h->click(window().pauseButton);
    const int before = server->loginCount();
    downloadAll();
    EXPECT_EQ(states(), (QStringList{"Queued", "Queued", "Queued"}));
    // Raised while the batch is already queued and paused.
    window().connections->setValue(3);
    h->click(window().pauseButton);
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done", "Done"}));
    // Between two and three new logins shows the queued batch used more than one connection and no
    // more than three.
    EXPECT_GE(server->loginCount() - before, 2);
    EXPECT_LE(server->loginCount() - before, 3);
}

TEST_P(TransfersTest, ClosingTheSessionLeavesUnfinishedItemsWaitingForAConnection) {
    window().background->setChecked(true);
    h->click(window().pauseButton);
    downloadAll();
    EXPECT_EQ(states(), (QStringList{"Queued", "Queued", "Queued"}));
    // Closing the session leaves every unfinished row waiting for a connection, with nothing
    // downloaded.
    h->click(h->w->cmdClosehOpen);
    EXPECT_EQ(states(), (QStringList{"Waiting for connection", "Waiting for connection",
                                     "Waiting for connection"}));
    EXPECT_FALSE(fs::exists(localDir / "a.txt"));
}

// The question about a target that exists: each answer, and the check box that answers it for
// the rest of the batch.
struct ExistingCase {
    const char* name;
    const char* button;
    bool localIsOlder;
    const char* kept;     // a.txt afterwards
    const char* renamed;  // "a (1).txt" afterwards, or nullptr for none
};

TEST_P(TransfersTest, ATargetThatExistsIsAskedAboutOncePerBatch) {
    // "old" is the local contents and "alpha" the server's, so kept and renamed show which side
    // won each answer.
    const ExistingCase cases[] = {
        {"Overwrite", "Overwrite", false, "alpha", nullptr},
        {"Skip", "Skip", false, "old", nullptr},
        {"Rename", "Rename", false, "old", "alpha"},
        {"IfNewer, local newer", "Overwrite If Newer", false, "old", nullptr},
        {"IfNewer, local older", "Overwrite If Newer", true, "alpha", nullptr},
    };
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the renamed copy a previous case may have left.
        fs::remove(localDir / "a (1).txt");
        writeBytes(localDir / "a.txt", "old");
        QFile file(local.path() + "/a.txt");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The local time is set 30 years before or after now, so Overwrite If Newer decides the
        // same way whatever the server file's time is.
        file.setFileTime(QDateTime::currentDateTime().addYears(c.localIsOlder ? -30 : 30),
                         QFileDevice::FileModificationTime);
        file.close();
        h->boxes.clear();
        // Each pair gives one box's answer: the button to press and whether to tick the check box.
        h->boxes.choices = {{c.button, false}};
        h->DownloadNodes({root + "/pub/a.txt"}, local.path());
        ASSERT_EQ(h->boxes.shown.size(), 1u) << h->boxes.texts().join("|").toStdString();
        EXPECT_EQ(h->boxes.shown[0].text, "'a.txt' already exists in '" + local.path() + "'.");
        EXPECT_EQ(h->boxes.shown[0].choices,
                  (QStringList{"Overwrite", "Overwrite If Newer", "Skip", "Rename"}));
        EXPECT_EQ(h->boxes.shown[0].checkBox, "Do this for the rest of the batch");
        EXPECT_EQ(readBytes(localDir / "a.txt"), c.kept);
        EXPECT_EQ(fs::exists(localDir / "a (1).txt"), c.renamed != nullptr);
        if (c.renamed) {
            EXPECT_EQ(readBytes(localDir / "a (1).txt"), c.renamed);
        }
    }

    // Three that exist: without the tick the question comes for each, with it once.
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick ? "ticked" : "not ticked");
        for (const char* name : {"a.txt", "b.bin", "c.bin"})
            writeBytes(localDir / name, "old");
        h->boxes.clear();
        // Ticked, the first Skip answers all three, so one box appears and every file stays "old".
        // Unticked, the answers are Skip, Overwrite and Skip in turn, so only b.bin is fetched.
        h->boxes.choices = {{"Skip", tick}, {"Overwrite", false}, {"Skip", false}};
        downloadAll();
        EXPECT_EQ(h->boxes.shown.size(), tick ? 1u : 3u)
            << h->boxes.texts().join("|").toStdString();
        EXPECT_EQ(readBytes(localDir / "a.txt"), "old");
        EXPECT_EQ(readBytes(localDir / "b.bin"), tick ? "old" : payload(90000, 2));
        EXPECT_EQ(readBytes(localDir / "c.bin"), "old");
    }

    // Uploads: known from the target folder's listing in the tree.
    writeBytes(localDir / "a.txt", "new");
    h->boxes.clear();
    h->boxes.choices = {{"Rename", false}};
    // The server's a.txt is known from pub's listing in the tree. Rename puts the upload up as "a
    // (1).txt" and leaves the server's a.txt as it was.
    h->w->UploadLocal({local.path() + "/a.txt"}, root + "/pub");
    ASSERT_EQ(h->boxes.shown.size(), 1u) << h->boxes.texts().join("|").toStdString();
    // The target folder is named by its server path, "/pub".
    EXPECT_EQ(h->boxes.shown[0].text, "'a.txt' already exists in '/pub'.");
    EXPECT_EQ(readBytes(server->root() / "pub" / "a.txt"), "alpha");
    EXPECT_EQ(readBytes(server->root() / "pub" / "a (1).txt"), "new");
}

// Every test runs once per server kind, and KindName adds the kind to the test name.
INSTANTIATE_TEST_SUITE_P(Table, TransfersTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

}  // namespace
