// The window's log against a real server: Ctrl+L opens "Tarvix FTP Log" with what Connect,
// the listing and a download said, the password masked there and in the saved file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "local/FileListBox.h"
#include "log/LogModel.h"
#include "log/LogWindow.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"
#include "ui/WindowHarness.h"

using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;

namespace {

TEST(LogSessionTest, CtrlLShowsTheSessionsCommandsAndRepliesWithThePasswordMasked) {
    // A real server, with a file placed in its root for the download.
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    writeBytes(server->root() / "readme.txt", "hello");
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    WindowHarness h;
    h.w->File1->setPath(local.path());
    // The window is shown and made active so that Ctrl+L reaches its shortcut.
    h.w->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.w.get()));
    h.startSession();
    h.connect(*server);
    const QString root = QString::fromStdString(server->address());
    h.select(root + "/readme.txt");
    h.click(h.w->cmdGet);
    ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    ASSERT_TRUE(QFile::exists(local.filePath("readme.txt")));

    QTest::keyClick(h.w.get(), Qt::Key_L, Qt::ControlModifier);
    LogWindow* log = h.w->logWindow();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_TRUE(log->isWindow());
    EXPECT_EQ(log->windowTitle(), "Tarvix FTP Log");

    // The view's model is cast to LogModel for its plainText export.
    auto* model = static_cast<LogModel*>(log->view()->model());
    const QString text = model->plainText();
    const QString password = QString::fromStdString(server->password());
    EXPECT_FALSE(text.contains(password));
    // Each plainText line ends with two spaces, the text and a newline. Commands appear as sent,
    // except that the PASS argument is masked.
    for (const char* expected : {"  USER tester\n", "  PASS ********\n", "  RETR readme.txt\n"})
        EXPECT_TRUE(text.contains(expected)) << expected << "\n" << text.toStdString();
    // Replies 230 and 226 are matched after a "#" and any connection number.
    EXPECT_TRUE(QRegularExpression("  #\\d+  230 ").match(text).hasMatch());
    EXPECT_TRUE(QRegularExpression("  #\\d+  226 ").match(text).hasMatch());

    QTemporaryDir saved;
    const QString path = saved.filePath("log.txt");
    // The asker answers with the path, so no file dialog can open; saveTo is given the path
    // directly.
    log->setSavePathAsker([&](QWidget*) { return path; });
    ASSERT_TRUE(log->saveTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The saved bytes carry the same mask and never the password.
    EXPECT_TRUE(bytes.contains("PASS ********"));
    EXPECT_FALSE(bytes.contains(password.toUtf8()));
}

}  // namespace
