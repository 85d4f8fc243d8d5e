// The window against servers that misbehave on purpose: a folder refused before a transfer,
// a size announced wrongly, a reply too long for its box, and Cancel pressed as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "local/FileListBox.h"
#include "main/QtMessageBoxes.h"
#include "support/ScriptedFtpServer.h"
#include "support/ServerProcess.h"
#include "support/TestFiles.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::countCommands;
using tarvix::test::readBytes;
using tarvix::test::ScriptedFtpServer;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// Calls `step` every 10 ms on the window's thread, also while a handler waits in its own
// event loop or a modal box, until it returns true.
void pollUntil(QObject* context, std::function<bool()> step) {
    // The timer is parented to context, so one whose step never returns true is still deleted with
    // that object. It fires in whatever event loop runs on this thread, a modal box's exec
    // included.
    auto* timer = new QTimer(context);
    // The timer is also the receiver, so the connection ends with the timer.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        if (step()) {
            timer->stop();
            // The timer is deleted later rather than at once because this code is still running
            // inside its own timeout signal.
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// The progress dialog while it shows for a call whose text begins with `what`.
QDialog* progressDialog(fmVelmor& w, const QString& what) {
    // Returns null until the dialog exists and is visible.
    auto* dialog = w.findChild<QDialog*>(QStringLiteral("progressDialog"));
    if (!dialog || !dialog->isVisible())
        return nullptr;
    // The first label found is taken as the caption, so a dialog shown for some other call yields
    // null.
    auto* label = dialog->findChild<QLabel*>();
    return label && label->text().startsWith(what) ? dialog : nullptr;
}

class ScriptedWindow : public ::testing::Test {
protected:
    // Starts the scripted server, points the local list at a fresh temporary folder, then
    // connects. The last assertion fails the test if Connect itself raised any box.
    void open(const std::string& scenario, const std::vector<std::string>& args = {}) {
        server = ScriptedFtpServer::start(scenario, args);
        ASSERT_TRUE(local.isValid());
        localDir = local.path().toStdString();
        h.w->File1->setPath(local.path());
        h.startSession();
        h.connect(QString::fromStdString(server->address()), "tester", "secret");
        // Remote tree keys are this address followed by the path, as in root + "/a/hello.txt".
        root = QString::fromStdString(server->address());
        ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    }

    // Selects the remote item by its tree key and presses Get, as a user would.
    void get(const QString& key) {
        h.select(key);
        h.click(h.w->cmdGet);
    }

    std::unique_ptr<ScriptedFtpServer> server;
    QTemporaryDir local;
    fs::path localDir;
    // Declared after server and local, so destruction in reverse order takes down the window
    // harness before the server and the temporary folder.
    WindowHarness h;
    QString root;
};

// --- a folder refused before a transfer

struct RefusedCase {
    const char* name;
    // True presses Put with the local hello.txt; false presses Get on the remote one.
    bool upload;
    MsgAnswer answer;
};

// Test output names the row, not its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedFolderTest : public ScriptedWindow,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFolderTest, TransfersNothingAndReportsOnlyTheFolderChange) {
    const RefusedCase c = GetParam();
    open("revoke-folder");
    h.activate(root + "/a");  // "/a" may be entered this once
    h.activate(root + "/b");  // "/b" is now current
    ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    // Known local content, so a transfer that wrote anything would show in the final readBytes
    // check.
    writeBytes(localDir / "hello.txt", "precious");
    h.boxes.answers = {c.answer};
    if (c.upload) {
        // Refreshed so the file just written can be found and made current before Put.
        h.w->File1->refresh();
        h.w->File1->setCurrentItem(h.w->File1->findItems("hello.txt", Qt::MatchExactly).value(0));
        // The upload target is the refused /a, not the current /b, so the window must change
        // folder first.
        h.select(root + "/a");
        h.click(h.w->cmdPut);
    } else {
        get(root + "/a/hello.txt");
    }
    // Exactly two boxes are expected: the server's 550 reply to the folder change, then the
    // question. No transfer error follows them.
    EXPECT_EQ(h.boxes.texts(),
              (QStringList{"rcd Extd Err: 550 550 Permission denied.", question("rcd", 12003)}));
    // Neither RETR nor STOR may reach the server, which shows the transfer stopped at the refused
    // change.
    EXPECT_EQ(countCommands(server->commandLog(), "RETR"), 0);
    EXPECT_EQ(countCommands(server->commandLog(), "STOR"), 0);
    EXPECT_EQ(readBytes(localDir / "hello.txt"), "precious");
    // Answering Yes to the question closes the connection and leaves hConnection at 0; No keeps
    // it.
    EXPECT_EQ(h.w->hConnection == 0, c.answer == MsgAnswer::Yes);
}

// The lambda turns each row's name into the test name, so a row shows as
// Table/RefusedFolderTest.TransfersNothingAndReportsOnlyTheFolderChange/getNo.
INSTANTIATE_TEST_SUITE_P(Table, RefusedFolderTest,
                         ::testing::Values(RefusedCase{"getNo", false, MsgAnswer::No},
                                           RefusedCase{"getYes", false, MsgAnswer::Yes},
                                           RefusedCase{"putNo", true, MsgAnswer::No},
                                           RefusedCase{"putYes", true, MsgAnswer::Yes}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a size announced wrongly

TEST_F(ScriptedWindow, AnUnderAnnouncedDownloadFillsTheBarAndFails) {
    open("wrong-length", {"under"});
    writeBytes(localDir / "hello.txt", "precious");
    // With no delay the progress dialog shows at once, so the poll can sample its bar during this
    // short transfer.
    h.w->longCalls().setDialogDelayMs(0);
    // Starts at -1 so that any value seen, even 0, replaces it; sawBar records whether the dialog
    // was ever caught.
    int highest = -1;
    int maximum = 0;
    bool sawBar = false;
    pollUntil(h.w.get(), [&] {
        if (QDialog* dialog = progressDialog(*h.w, QStringLiteral("Downloading"))) {
            auto* bar = dialog->findChild<QProgressBar*>();
            sawBar = true;
            highest = std::max(highest, bar->value());
            maximum = bar->maximum();
        }
        // Sampling stops once any box is shown, that is, once the download has ended in failure.
        return !h.boxes.shown.empty();
    });
    get(root + "/hello.txt");
    EXPECT_TRUE(sawBar);
    // The bar runs from 0 to 1000. With more bytes arriving than were announced, the received
    // fraction passes 1, yet the value must stop at 1000.
    EXPECT_EQ(maximum, 1000);
    EXPECT_EQ(highest, 1000) << "a fraction past the end must show as full";
    // Only the question is shown; no separate reply box comes before it.
    EXPECT_EQ(h.boxes.texts(), QStringList{question("FtpGetFile", 12030)});
    // The failed download leaves the existing local file untouched.
    EXPECT_EQ(readBytes(localDir / "hello.txt"), "precious");
}

TEST_F(ScriptedWindow, AnUploadTheServerCutShortIsReportedInItsWords) {
    open("truncating-store");
    // 10000 bytes are sent, while the scripted reply expected below names 5000.
    writeBytes(localDir / "up.bin", std::string(10000, 'u'));
    h.w->File1->refresh();
    h.w->File1->setCurrentItem(h.w->File1->findItems("up.bin", Qt::MatchExactly).value(0));
    // The remote listing is taken before the upload, so the test can require that it ends exactly
    // as it was.
    const QStringList before = h.children(root);
    h.select(root);
    h.click(h.w->cmdPut);
    EXPECT_EQ(h.boxes.texts(),
              (QStringList{"FtpPutFile Extd Err: 213 213 5000", question("FtpPutFile", 12003)}));
    EXPECT_EQ(h.children(root), before);
}

// --- a reply too long for its box

TEST(LongReplyTest, TheBoxShowsTheStartAndHidesTheRestBehindDetails) {
    // Built without WindowHarness, so real QtMessageBoxes show real modal boxes whose text,
    // details and geometry can be read.
    auto server = ScriptedFtpServer::start("long-550");
    QtMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    // Parented to the window so that QApplication::activeModalWidget finds each box.
    boxes.setParentWidget(&w);
    QTest::mouseClick(w.cmdInternetOpen, Qt::LeftButton);
    w.txtServer->setText(QString::fromStdString(server->address()));
    w.txtUser->setText("tester");
    w.txtPassword->setText("secret");
    QTest::mouseClick(w.cmdConnect, Qt::LeftButton);
    // Connect must have succeeded before the long refusal is asked for.
    ASSERT_NE(w.hConnection, 0u);

    // Each record holds what a box showed when it was seen: its text, details and outer size, and
    // whether every button lay within it.
    struct Seen {
        QString text;
        QString details;
        QSize size;
        bool buttonsInside = false;
    };
    std::vector<Seen> seen;
    // Set before activation because the folder change blocks inside each box's exec, and the timer
    // keeps firing in that nested loop.
    pollUntil(&w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        Seen s{box->text(), box->detailedText(), box->frameGeometry().size()};
        s.buttonsInside = true;
        for (QAbstractButton* button : box->buttons())
            s.buttonsInside &= box->rect().contains(button->geometry());
        seen.push_back(s);
        // The question offers No, which keeps the connection; the reply box offers only Ok.
        QAbstractButton* answer = box->button(QMessageBox::No) ? box->button(QMessageBox::No)
                                                               : box->button(QMessageBox::Ok);
        answer->click();
        // Stops after the second box, the question.
        return seen.size() == 2;
    });
    const QString key = QString::fromStdString(server->address()) + "/docs";
    w.TreeView1->setCurrentIndex(w.TreeView1->node(key));
    // The node is made current and then activated, the signal a view emits for a double-click or
    // Enter.
    emit w.TreeView1->activated(w.TreeView1->node(key));

    ASSERT_EQ(seen.size(), 2u);
    const Seen& reply = seen[0];
    // The start of the 550 reply is kept up to the limits, then cut with U+2026.
    EXPECT_TRUE(reply.text.startsWith("rcd Extd Err: 550 550-0000 "))
        << reply.text.left(80).toStdString();
    EXPECT_LE(reply.text.size(), MessageBoxes::kMaxChars);
    EXPECT_LE(reply.text.count(QLatin1Char('\n')) + 1, MessageBoxes::kMaxLines);
    EXPECT_TRUE(reply.text.endsWith(QChar(0x2026)));
    EXPECT_TRUE(reply.details.endsWith("550 End of a very long refusal."));
    // The whole reply, over 300000 characters, goes into details and ends with the server's last
    // line.
    EXPECT_GT(reply.details.size(), 300000);
    // Despite the reply's length, the box's frame stays within 1024 by 768.
    EXPECT_LE(reply.size.width(), 1024);
    EXPECT_LE(reply.size.height(), 768);
    EXPECT_TRUE(reply.buttonsInside);
    // The question that follows is short and shown whole.
    EXPECT_EQ(seen[1].text, "rcd Err: 12003\nClose Connection and Session?");
    EXPECT_TRUE(seen[1].details.isEmpty());
}

// --- Cancel, pressed as a user presses it

enum class Press { Mouse, Space, Enter, Escape };

// Presses the dialog's Cancel in one of four ways, each sent through the dialog's window handle so
// the event takes the path of real input.
void press(QDialog* dialog, Press how) {
    QWindow* window = dialog->windowHandle();
    // The first push button found is taken as Cancel.
    auto* cancel = dialog->findChild<QPushButton*>();
    switch (how) {
        // mapTo(dialog, ...) gives coordinates in the dialog, which for a top-level dialog are its
        // window's coordinates.
        case Press::Mouse:
            // Where the button is on screen, through the dialog's window as a real click comes.
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              cancel->mapTo(dialog, cancel->rect().center()));
            break;
        // Space presses the focused button, Return the default one, and Escape rejects the dialog,
        // as Qt dialogs handle these keys.
        case Press::Space:
            QTest::keyClick(window, Qt::Key_Space);
            break;
        case Press::Enter:
            QTest::keyClick(window, Qt::Key_Return);
            break;
        case Press::Escape:
            QTest::keyClick(window, Qt::Key_Escape);
            break;
    }
}

struct CancelCase {
    const char* name;
    Press how;
    bool listing;  // the listing that Connect makes, else a download
};

// Test output names the row, not its bytes.
void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, StopsTheCallAtOnce) {
    const CancelCase c = GetParam();
    // Each kind of call gets a scenario where only the cancel or the server's time-out can end it.
    auto server = ScriptedFtpServer::start(c.listing ? "silent-listing" : "stall-data");
    QTemporaryDir local;
    WindowHarness h;
    h.w->File1->setPath(local.path());
    h.startSession();
    const QString root = QString::fromStdString(server->address());
    // A download needs a connection first. In the listing case Connect itself makes the listing,
    // so it runs only after the poll is set.
    if (!c.listing) {
        h.connect(root, "tester", "secret");
        ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    }
    h.w->longCalls().setDialogDelayMs(0);
    bool pressed = false;
    bool reportedAfterPress = false;
    // Records whether any box came after the press; a box before it would mean the call had ended
    // on its own.
    h.boxes.onShow = [&](const ShownBox&) { reportedAfterPress = reportedAfterPress || pressed; };
    const QString what = c.listing ? QStringLiteral("Listing") : QStringLiteral("Downloading");
    pollUntil(h.w.get(), [&] {
        QDialog* dialog = progressDialog(*h.w, what);
        if (!dialog)
            return false;
        pressed = true;
        press(dialog, c.how);
        // Presses once; returning true stops the timer.
        return true;
    });
    if (c.listing)
        h.connect(root, "tester", "secret");
    else
        h.select(root + "/hello.txt"), h.click(h.w->cmdGet);

    EXPECT_TRUE(pressed) << "the dialog never showed";
    EXPECT_EQ(h.boxes.texts(),
              QStringList{question(c.listing ? "FtpFindFirstFile" : "FtpGetFile", 12017)});
    // The cancel, not the server's time-out, ended it (the question names 12017). How soon
    // the layer stops once asked: bench/stop_bench.
    EXPECT_TRUE(reportedAfterPress);
    // Nothing half-written in sight; a long download keeps its hidden part to resume from.
    EXPECT_TRUE(QDir(local.path()).entryList(QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, CancelTest,
                         ::testing::Values(CancelCase{"mouseDownload", Press::Mouse, false},
                                           CancelCase{"spaceDownload", Press::Space, false},
                                           CancelCase{"enterDownload", Press::Enter, false},
                                           CancelCase{"escapeDownload", Press::Escape, false},
                                           CancelCase{"mouseListing", Press::Mouse, true},
                                           CancelCase{"escapeListing", Press::Escape, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
