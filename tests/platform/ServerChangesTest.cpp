// Making, renaming and removing files and folders on real FTP servers through the layer.
#include "LayerSession.h"

#include "FtpTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// Each test runs once per ServerKind. SetUp starts a fresh server, gives its root a pub folder
// holding the folder inner and the file a.txt, logs in once and moves to /pub, so relative names
// in a test resolve inside pub().
class ServerChanges : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server_ = FtpTestServer::start(GetParam());
        fs::create_directories(server_->root() / "pub" / "inner");
        std::ofstream(server_->root() / "pub" / "a.txt") << "a";
        // connect returns 0 when it fails, and the ASSERT ends SetUp there, so no test body runs
        // on a null connection.
        ASSERT_NE(layer_.connect(server_->address(), server_->user(), server_->password()), 0u);
        ASSERT_TRUE(FtpSetCurrentDirectoryA(c(), "/pub"));
    }
    HINTERNET c() const { return layer_.connection(); }
    fs::path pub() const { return server_->root() / "pub"; }

    // Members are destroyed in reverse order, so layer_ closes its connection before server_ stops
    // the server.
    std::unique_ptr<FtpTestServer> server_;
    LayerSession layer_;
};

TEST_P(ServerChanges, NamesAreTakenFromTheCurrentFolderOrStandAbsolute) {
    // A relative name lands under the current folder /pub, while a leading slash counts from the
    // server root; the second name also checks that a space reaches the server intact.
    EXPECT_TRUE(FtpCreateDirectoryA(c(), "made"));
    EXPECT_TRUE(fs::is_directory(pub() / "made"));
    EXPECT_TRUE(FtpCreateDirectoryA(c(), "/top made"));
    EXPECT_TRUE(fs::is_directory(server_->root() / "top made"));

    // The target may name a subfolder, so the rename moves the file as well as renaming it.
    EXPECT_TRUE(FtpRenameFileA(c(), "a.txt", "made/b.txt"));
    EXPECT_FALSE(fs::exists(pub() / "a.txt"));
    EXPECT_TRUE(fs::exists(pub() / "made" / "b.txt"));

    EXPECT_TRUE(FtpDeleteFileA(c(), "made/b.txt"));
    EXPECT_FALSE(fs::exists(pub() / "made" / "b.txt"));
    EXPECT_TRUE(FtpRemoveDirectoryA(c(), "made"));
    EXPECT_FALSE(fs::exists(pub() / "made"));
    EXPECT_TRUE(FtpRemoveDirectoryA(c(), "/top made"));
    EXPECT_FALSE(fs::exists(server_->root() / "top made"));

    // All on the one login, and the current folder is where it was.
    EXPECT_TRUE(layer_.list().find("inner"));
    // A single login shows that no call reconnected behind the test's back.
    EXPECT_EQ(server_->loginCount(), 1);
}

// Each case pairs a call expected to fail with the FTP command whose reply it should surface; name
// labels the case in failure output.
struct Refusal {
    const char* name;
    std::function<BOOL(HINTERNET)> call;
    const char* sentVerb;  // the command the refusal answers
};

TEST_P(ServerChanges, RefusalsKeepTheServersReplyAndTheConnection) {
    const std::vector<Refusal> cases = {
        {"mkdir over an existing folder",
         [](HINTERNET h) { return FtpCreateDirectoryA(h, "inner"); }, "MKD"},
        {"rename of a missing file",
         [](HINTERNET h) { return FtpRenameFileA(h, "missing.txt", "other.txt"); }, "RNFR"},
        {"delete of a missing file", [](HINTERNET h) { return FtpDeleteFileA(h, "missing.txt"); },
         "DELE"},
        {"remove a folder that is not empty",
         [](HINTERNET h) { return FtpRemoveDirectoryA(h, "/pub"); }, "RMD"},
        {"write in the read-only folder",
         [](HINTERNET h) { return FtpCreateDirectoryA(h, "/readonly/new"); }, "MKD"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        EXPECT_FALSE(refusal.call(c()));
        // A refused command sets ERROR_INTERNET_EXTENDED_ERROR, and lastResponse holds the
        // server's own reply.
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        const KeptReply reply = lastResponse();
        // Codes of 500 and up are permanent refusals, and the text is printed if the check fails.
        EXPECT_GE(reply.code, 500u) << reply.text;
        // The kept text starts with the reply code itself; for example, code 550 means the text
        // begins with 550.
        EXPECT_EQ(reply.text.substr(0, 3), std::to_string(reply.code));
    }
    // The failed rename left no other.txt behind and kept a.txt, and the listing shows the same
    // connection still works.
    EXPECT_FALSE(fs::exists(pub() / "other.txt"));
    EXPECT_TRUE(fs::exists(pub() / "a.txt"));
    EXPECT_TRUE(layer_.list().find("a.txt"));
    EXPECT_EQ(server_->loginCount(), 1);
}

TEST_P(ServerChanges, ControlCharactersAndEmptyNamesNeverReachTheServer) {
    // The log size before the bad calls; if it is unchanged afterwards, not one command left the
    // client.
    const auto before = server_->commandLog().size();
    // A name carrying CR or LF would end the command line and let the rest reach the server as a
    // second command, and a tab is refused the same way. The empty string is checked with these,
    // and every operation is tried with each name in every position.
    for (const char* bad : {"x\r\nDELE a.txt", "x\nRMD inner", "tab\there", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FtpCreateDirectoryA(c(), bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(FtpRenameFileA(c(), "a.txt", bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(FtpRenameFileA(c(), bad, "b.txt"));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(FtpDeleteFileA(c(), bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(FtpRemoveDirectoryA(c(), bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A null name fails the same way as the bad strings.
    EXPECT_FALSE(FtpDeleteFileA(c(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(server_->commandLog().size(), before);
    EXPECT_TRUE(fs::exists(pub() / "a.txt"));
    // Neither a.txt nor inner was touched, although the bad names spell out commands that would
    // remove them.
    EXPECT_TRUE(fs::is_directory(pub() / "inner"));
}

TEST_P(ServerChanges, AClosedOrWrongHandleIs6) {
    // The session handle is the wrong kind of handle for a folder call.
    EXPECT_FALSE(FtpCreateDirectoryA(layer_.session(), "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A zero handle is refused as invalid before any name is checked.
    EXPECT_FALSE(FtpRenameFileA(0, "a", "b"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Every test runs against both server kinds, and KindName() supplies the instance names.
INSTANTIATE_TEST_SUITE_P(Table, ServerChanges,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

}  // namespace
}  // namespace tarvix::test
