// Start Session, Connect, Disconnect, Close Session and the error report, against real
// servers: the message boxes' texts, the record, the enabled controls and the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/FtpTestServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"
#include "ui/TreeQueries.h"
#include "ui/WindowHarness.h"

using tarvix::test::FtpTestServer;
using tarvix::test::ScriptedFtpServer;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;

namespace {

class SessionTest : public ::testing::Test {
protected:
    // One server serves the whole suite and is started once before its first test, so files
    // written under its root and its login count carry over from test to test.
    static void SetUpTestSuite() { server_ = FtpTestServer::start(ServerKind::Pyftpdlib); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<FtpTestServer> server_;
    // Google Test builds a new fixture for each test, so every test starts with a fresh window and
    // an empty record of message boxes while sharing the one server.
    WindowHarness h;
};
// The static member declared in the class still needs this single definition outside it.
std::unique_ptr<FtpTestServer> SessionTest::server_;

TEST_F(SessionTest, StartSessionOpensAndEnablesSessionControls) {
    h.startSession();
    EXPECT_NE(h.w->hOpen, 0u);
    EXPECT_EQ(h.enabledPattern(), kSessionOpen);
    EXPECT_TRUE(h.boxes.shown.empty());
}

TEST_F(SessionTest, ConnectShowsRootAndEntriesAndLogsInOnce) {
    // The folder and the file are made before connecting so that the first listing of the root
    // already contains them.
    std::filesystem::create_directories(server_->root() / "pub");
    writeBytes(server_->root() / "readme.txt", "x");
    // The count is read before connecting because the shared server has also counted the logins of
    // earlier tests.
    const int loginsBefore = server_->loginCount();
    h.startSession();
    h.connect(*server_);
    // The root item is found by the server's address, which is the text the connect used.
    const QString root = QString::fromStdString(server_->address());
    // Connected is shown as -1 in this flag, and the other tests expect 0 once no connection is
    // open.
    EXPECT_EQ(h.w->bActiveSession, -1);
    EXPECT_NE(h.w->hConnection, 0u);
    EXPECT_EQ(h.enabledPattern(), kConnected);
    ASSERT_EQ(topLevelCount(*h.w->TreeView1), 1);
    EXPECT_EQ(h.image(root), "root");
    // Each child comes back as its path, a bar and its image name, so a folder reads "closed" and
    // a file reads "leaf".
    EXPECT_TRUE(h.children(root).contains(root + "/pub|closed"));
    EXPECT_TRUE(h.children(root).contains(root + "/readme.txt|leaf"));
    EXPECT_TRUE(h.expanded(root));
    // Connecting and listing the root together must cost exactly one login on the server.
    EXPECT_EQ(server_->loginCount() - loginsBefore, 1);
    // On failure the texts of any boxes are joined with bars into the failure message.
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
}

TEST_F(SessionTest, EmptyServerBoxAsksForOneAndChangesNothing) {
    h.startSession();
    // An empty server name must be caught before any connection is tried.
    h.connect("", "u", "p");
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, "Please enter ftp server name!");
    EXPECT_EQ(h.boxes.shown[0].title, "Tarvix FTP");
    EXPECT_EQ(h.boxes.shown[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::Ok);
    // No connection handle is made and the controls stay as they were for an open session.
    EXPECT_EQ(h.w->hConnection, 0u);
    EXPECT_EQ(h.enabledPattern(), kSessionOpen);
}

TEST_F(SessionTest, DisconnectKeepsSessionAndBoxes) {
    h.startSession();
    h.connect(*server_);
    // The session handle is kept so the test can prove that Disconnect does not replace or close
    // it.
    const auto session = h.w->hOpen;
    h.click(h.w->cmdDisconnect);
    EXPECT_EQ(h.w->hConnection, 0u);
    EXPECT_EQ(h.w->hOpen, session);
    EXPECT_EQ(h.w->bActiveSession, 0);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    EXPECT_EQ(h.enabledPattern(), kSessionOpen);
    // The server box keeps its text, which lets the Connect below work with no new typing.
    EXPECT_EQ(h.w->txtServer->text().toStdString(), server_->address());
    EXPECT_EQ(h.names().count(), 0u);
    // Connect works again at once.
    h.click(h.w->cmdConnect);
    EXPECT_EQ(h.w->bActiveSession, -1);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 1);
}

// The root goes by the key it was made with, even after the server box was edited.
TEST_F(SessionTest, EditedServerBoxLeavesNoOrphanRoot) {
    h.startSession();
    h.connect(*server_);
    // A trailing space makes the box no longer match the key of the root, yet Disconnect must
    // still remove that root.
    h.w->txtServer->setText(h.w->txtServer->text() + " ");
    h.click(h.w->cmdDisconnect);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    h.w->txtServer->setText(QString::fromStdString(server_->address()));
    h.click(h.w->cmdConnect);
    // The same holds for Close Session, with a name that differs entirely from the one used to
    // connect.
    h.w->txtServer->setText("elsewhere");
    h.click(h.w->cmdClosehOpen);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
}

// Each row picks the state that Close Session starts from.
struct CloseCase {
    const char* name;
    // When set, the case connects to the shared server before closing.
    bool connect;
    // When set, the session start fails with a proxy name the layer refuses, which leaves the
    // controls enabled with no session handle.
    bool failedStart;
};

// Test output names the row, not its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

// Adding the parameter interface to the session fixture lets each row use the shared server and
// the per-test window.
class CloseSessionTest : public SessionTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseSessionTest, EndsInNoSessionState) {
    const CloseCase c = GetParam();
    // An empty proxy gives a normal start, and the refused name gives the failed start.
    h.startSession(c.failedStart ? QStringLiteral("gw\x01") : QString());
    // The box from a failed start is cleared here so that the final check sees only what Close
    // Session shows.
    h.boxes.clear();
    if (c.connect)
        h.connect(*server_);
    h.click(h.w->cmdClosehOpen);
    EXPECT_EQ(h.w->hOpen, 0u);
    EXPECT_EQ(h.w->hConnection, 0u);
    EXPECT_EQ(h.w->bActiveSession, 0);
    EXPECT_EQ(h.enabledPattern(), kNoSession);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    for (QLineEdit* box : {h.w->txtServer, h.w->txtUser, h.w->txtPassword, h.w->txtProxy})
        EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(h.boxes.shown.empty());
}

// The name generator turns each row's name into the test's suffix, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FromEachState, CloseSessionTest,
                         ::testing::Values(CloseCase{"sessionOpen", false, false},
                                           CloseCase{"connected", true, false},
                                           CloseCase{"controlsWithoutSession", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A proxy name the layer refuses makes the session fail to open.
TEST_F(SessionTest, FailedStartAnsweredNoLeavesControlsWithoutSession) {
    // No answer is queued, and the test's name and checks show that this is taken as No.
    h.startSession(QStringLiteral("gw\x01"));
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, question("InternetOpen", 87));
    EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(h.boxes.shown[0].icon, MsgIcon::None);
    EXPECT_EQ(h.w->hOpen, 0u);
    // The controls look like those of an open session even though no session handle exists.
    EXPECT_EQ(h.enabledPattern(), kSessionOpen);
    // The refused proxy name stays in its box so it can be seen and edited.
    EXPECT_EQ(h.w->txtProxy->text(), QStringLiteral("gw\x01"));
    // Connect does nothing at all, not even the empty-server message.
    h.boxes.clear();
    // With no session handle, Connect must return before it checks the server box.
    h.click(h.w->cmdConnect);
    EXPECT_TRUE(h.boxes.shown.empty());
    EXPECT_EQ(h.w->hConnection, 0u);
}

TEST_F(SessionTest, FailedStartAnsweredYesEmptiesBoxesThenEnablesControls) {
    // The server box is filled first so that the test proves a Yes answer empties it.
    h.w->txtServer->setText("srv");
    // Queued answers are used by the boxes in the order they appear, and this one answers the
    // failed-start question.
    h.boxes.answers = {MsgAnswer::Yes};
    h.startSession(QStringLiteral("gw\x01"));
    EXPECT_EQ(h.w->hOpen, 0u);
    EXPECT_EQ(h.enabledPattern(), kSessionOpen);
    // A Yes answer empties the four boxes and still enables the session controls.
    for (QLineEdit* box : {h.w->txtServer, h.w->txtUser, h.w->txtPassword, h.w->txtProxy})
        EXPECT_TRUE(box->text().isEmpty());
}

struct RefusalCase {
    const char* name;
    ServerKind kind;
    // The enum picks how the connection is made to fail.
    enum { WrongPassword, UnknownHost, ClosedPort } what;
    // This is the error code the question box is expected to name for that failure.
    int code;
};

// Test output names the row, not its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// This class does not use the session fixture because each case starts its own server, or none,
// together with its own window.
class ConnectRefusedTest : public ::testing::TestWithParam<std::tuple<RefusalCase, bool>> {};

TEST_P(ConnectRefusedTest, ReportsAndFollowsTheAnswer) {
    const auto [c, answerYes] = GetParam();
    std::unique_ptr<FtpTestServer> server;
    QString address;
    QString user = "tester";
    QString password = "wrong-password";
    if (c.what == RefusalCase::WrongPassword) {
        server = FtpTestServer::start(c.kind);
        address = QString::fromStdString(server->address());
    } else if (c.what == RefusalCase::UnknownHost) {
        // A name under the .invalid top-level domain never resolves.
        address = "no-such-host.invalid";
    } else {
        // A port nothing listens on: a server started and stopped again.
        auto gone = FtpTestServer::start(c.kind);
        address = QString::fromStdString(gone->address());
    }
    WindowHarness h;
    h.startSession();
    // Only the question box waits for an answer, so one queued answer is enough.
    h.boxes.answers = {answerYes ? MsgAnswer::Yes : MsgAnswer::No};
    h.connect(address, user, password);

    const QString q = question("InternetConnect", c.code);
    if (c.what == RefusalCase::WrongPassword) {
        // A wrong password first brings an Ok box with the server's reply and then the question
        // box.
        ASSERT_EQ(h.boxes.shown.size(), 2u);
        const QString reply =
            c.kind == ServerKind::Vsftpd ? "530 Login incorrect." : "530 Authentication failed.";
        // The reply itself begins with 530, so the full text reads, for example, "InternetConnect
        // Extd Err: 530 530 Login incorrect.".
        EXPECT_EQ(h.boxes.shown[0].text, "InternetConnect Extd Err: 530 " + reply);
        EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::Ok);
        EXPECT_EQ(h.boxes.shown[0].icon, MsgIcon::None);
        EXPECT_EQ(h.boxes.shown[1].text, q);
    } else {
        ASSERT_EQ(h.boxes.shown.size(), 1u);
        EXPECT_EQ(h.boxes.shown[0].text, q);
    }
    // Whatever boxes come before it, the last box is always the Yes/No question.
    EXPECT_EQ(h.boxes.shown.back().buttons, MsgButtons::YesNo);
    EXPECT_EQ(h.boxes.shown.back().title, "Tarvix FTP");
    EXPECT_EQ(h.w->hConnection, 0u);
    EXPECT_EQ(h.w->bActiveSession, 0);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    // Yes also closes the session and empties the boxes, while No keeps the session and the typed
    // address.
    if (answerYes) {
        EXPECT_EQ(h.w->hOpen, 0u);
        EXPECT_EQ(h.enabledPattern(), kNoSession);
        EXPECT_TRUE(h.w->txtServer->text().isEmpty());
    } else {
        EXPECT_NE(h.w->hOpen, 0u);
        EXPECT_EQ(h.enabledPattern(), kSessionOpen);
        EXPECT_EQ(h.w->txtServer->text(), address);
    }
}

// Four refusals combined with both answers give eight tests.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ConnectRefusedTest,
    ::testing::Combine(::testing::Values(RefusalCase{"wrongPasswordPyftpdlib",
                                                     ServerKind::Pyftpdlib,
                                                     RefusalCase::WrongPassword, 12003},
                                         RefusalCase{"wrongPasswordVsftpd", ServerKind::Vsftpd,
                                                     RefusalCase::WrongPassword, 12003},
                                         RefusalCase{"unknownHost", ServerKind::Pyftpdlib,
                                                     RefusalCase::UnknownHost, 12007},
                                         RefusalCase{"closedPort", ServerKind::Pyftpdlib,
                                                     RefusalCase::ClosedPort, 12029}),
                       ::testing::Bool()),
    [](const auto& info) {
        // Names come out as, for example, "closedPort_Yes".
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Yes" : "_No");
    });

// A listing failure right after connecting, answered Yes, takes the new root away again.
TEST(SessionFailureTest, ListingFailureAnsweredYesRemovesRoot) {
    auto silent = ScriptedFtpServer::start("silent-listing");
    WindowHarness h;
    h.startSession();
    // The waits are set before connecting so that the listing the server never answers fails
    // within the test.
    h.setTimeouts(2000, 1000);
    h.boxes.answers = {MsgAnswer::Yes};
    bool rootWhileReporting = false;
    // The hook runs as each box is shown, so it records whether the root still exists while the
    // failure is being reported.
    h.boxes.onShow = [&](const ShownBox&) {
        rootWhileReporting = topLevelCount(*h.w->TreeView1) == 1;
    };
    h.connect(QString::fromStdString(silent->address()), "tester", "pw");
    // The connect itself succeeds, and the only box is the question about the listing.
    EXPECT_EQ(h.boxes.texts(), QStringList{question("FtpFindFirstFile", 12002)});
    EXPECT_TRUE(rootWhileReporting);
    // Once the question is answered Yes, the root added by the connect is gone and the session is
    // closed.
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    EXPECT_EQ(h.w->hOpen, 0u);
    EXPECT_EQ(h.enabledPattern(), kNoSession);
}

TEST(SessionGatewayTest, ConnectsThroughGatewayAsUserAtServer) {
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    writeBytes(server->root() / "through-gateway.txt", "x");
    auto gateway = ScriptedFtpServer::start("gateway");
    WindowHarness h;
    // The gateway's address is passed as the proxy, so the connection to the real server goes
    // through it.
    h.startSession(QString::fromStdString(gateway->address()));
    h.connect(*server);
    ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    const QString root = QString::fromStdString(server->address());
    // The listing that arrives through the gateway shows the real server's file.
    EXPECT_TRUE(h.children(root).contains(root + "/through-gateway.txt|leaf"));
    const auto log = gateway->commandLog();
    // The gateway must receive the login as the user name, an at sign and the real server's
    // address.
    const std::string expected = "USER " + server->user() + "@" + server->address();
    EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end());
}

TEST(SessionUnloadTest, ClosingTheWindowWhileConnectedClosesEverything) {
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    WindowHarness h;
    // The window is shown first so that closing it has something to hide and the visibility check
    // means something.
    h.w->show();
    h.startSession();
    h.connect(*server);
    ASSERT_EQ(h.w->bActiveSession, -1);
    // Closing the window must end the connection and the session and clear the tree.
    h.w->close();
    EXPECT_FALSE(h.w->isVisible());
    EXPECT_EQ(h.w->hConnection, 0u);
    EXPECT_EQ(h.w->hOpen, 0u);
    EXPECT_EQ(topLevelCount(*h.w->TreeView1), 0);
    // The server saw the connection end.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto log = server->commandLog();
            return std::find(log.begin(), log.end(), "QUIT") != log.end();
        }(),
        5000);
}

}  // namespace
