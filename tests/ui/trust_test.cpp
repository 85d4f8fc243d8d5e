// The window answers the layer's trust questions: on its own thread, through the message seam,
// while the connect waits on the worker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QThread>
#include <optional>
#include <string>

#include "platform/trust/CertificateStore.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "ui/TreeQueries.h"
#include "ui/WindowHarness.h"

using tarvix::test::FtpTestServer;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::ServerOptions;
using tarvix::test::TlsKind;

namespace {

// Starts an explicit-TLS pyftpdlib server for each test and connects the window to it, so the
// certificate question is answered through recorded message boxes. The onShow hook notes, when a
// box appears, whether it is on the application's thread and how many logins the server has seen.
// This lets each test check that the question comes on the window thread and before any login.
class WindowTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        // XDG_DATA_HOME points at the temporary folder for the whole test. dataHome_ is declared
        // after data_, so it is destroyed first and the variable is restored before the folder is
        // removed.
        dataHome_.emplace("XDG_DATA_HOME", data_.path().toStdString());
        ServerOptions options;
        options.tls = TlsKind::Explicit;
        server_ = FtpTestServer::start(ServerKind::Pyftpdlib, options);
        typed_ = QStringLiteral("ftpes://") + QString::fromStdString(server_->address());
        h.boxes.onShow = [this](const ShownBox&) {
            onWindowThread_ = QThread::currentThread() == qApp->thread();
            loginsAtQuestion_ = server_->loginCount();
        };
    }
    void connect() {
        h.startSession();
        h.connect(typed_, QString::fromStdString(server_->user()),
                  QString::fromStdString(server_->password()));
    }

    QTemporaryDir data_;
    std::optional<ScopedEnv> dataHome_;
    std::unique_ptr<FtpTestServer> server_;
    QString typed_;
    WindowHarness h;
    bool onWindowThread_ = false;
    // Stays -1 when no box was shown; 0 means the question came before any login.
    int loginsAtQuestion_ = -1;
};

TEST_F(WindowTrustTest, YesToAnUnknownCertificateConnectsUnderTheTypedText) {
    h.boxes.answers = {MsgAnswer::Yes};
    h.w->longCalls().setDialogDelayMs(0);  // the question also comes over the progress dialog
    connect();
    ASSERT_EQ(h.boxes.shown.size(), 1u) << h.boxes.texts().join("|").toStdString();
    const ShownBox& box = h.boxes.shown[0];
    EXPECT_TRUE(onWindowThread_);
    EXPECT_EQ(loginsAtQuestion_, 0);
    EXPECT_EQ(box.title, "Tarvix FTP");
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    EXPECT_EQ(box.icon, MsgIcon::None);
    EXPECT_EQ(box.defaultButton, MsgDefault::First);
    EXPECT_TRUE(box.text.startsWith("The server's certificate is not trusted.\r\nSubject: "));
    EXPECT_TRUE(box.text.endsWith("\r\nTrust this certificate and connect?"));
    EXPECT_NE(h.w->hConnection, 0u);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 1);
    EXPECT_TRUE(h.node(typed_).isValid()) << "the root's key is the text as typed";
}

TEST_F(WindowTrustTest, NoToAChangedCertificateIsReportedAsAFailedConnect) {
    std::string old;
    for (int i = 0; i < 32; ++i)
        old += i ? ":0A" : "0A";
    tarvix::net::CertificateStore store(tarvix::net::CertificateStore::defaultPath());
    ASSERT_TRUE(store.rememberFingerprint("127.0.0.1:" + std::to_string(server_->port()), old));
    connect();
    // First the changed-certificate question, then the failed-connect box.
    ASSERT_EQ(h.boxes.shown.size(), 2u) << h.boxes.texts().join("|").toStdString();
    EXPECT_TRUE(onWindowThread_);
    EXPECT_EQ(loginsAtQuestion_, 0);
    EXPECT_TRUE(h.boxes.shown[0].text.startsWith(
        "The server's certificate has CHANGED since you trusted it."));
    EXPECT_EQ(h.boxes.shown[0].defaultButton, MsgDefault::Second);
    EXPECT_EQ(h.boxes.shown[1].text, "InternetConnect Err: 12045\r\nClose Connection and Session?");
    EXPECT_EQ(h.w->hConnection, 0u);
    // Refusing ended the connect before any login reached the server.
    EXPECT_EQ(server_->loginCount(), 0);
}

}  // namespace
