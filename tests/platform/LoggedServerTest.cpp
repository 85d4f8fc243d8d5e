// The connection log against real servers: FTP's commands and replies with the password
// masked, FTPS's handshake, SFTP's host key and way of login, and failures.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "SshTestServer.h"
#include "platform/core/ConnectionLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// A session whose connections log into a list the test reads.
class Logged : public ::testing::Test {
protected:
    // XDG_DATA_HOME points at a scratch folder, so anything the layer stores under the user's data
    // folder lands there and goes away with the test. TARVIX_CA_FILE is cleared so that a CA file
    // set by the FTPS case cannot carry over into this test.
    void SetUp() override {
        dataHome_.emplace("XDG_DATA_HOME", data_.path().string());
        ::unsetenv("TARVIX_CA_FILE");
        // The sink captures this and appends under mutex_, which is the same lock lines() takes. A
        // copy read by the test therefore never sees the vector half changed, whichever thread
        // does the logging.
        const LogSink sink = [this](const LogLine& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        // The option receives the address and size of a LogSink. ASSERT stops the test if the
        // session refuses it, because every later check reads lines_.
        ASSERT_TRUE(
            InternetSetOptionA(layer_.session(), INTERNET_OPTION_TARVIX_LOG, &sink, sizeof sink));
    }
    void TearDown() override {
        // Removes the trust callback the SFTP case installs and the CA file the FTPS case sets, so
        // neither reaches the next test run on this thread.
        SetThreadTrustCallback({});
        ::unsetenv("TARVIX_CA_FILE");
    }

    // Returns a copy taken under the lock, so callers can iterate without holding mutex_ while the
    // sink may still append.
    std::vector<LogLine> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // Keeps log order, so front() is the first line of that kind.
    std::vector<std::string> texts(LogKind kind) const {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.kind == kind)
                found.push_back(line.text);
        return found;
    }
    // Uses regex_search rather than regex_match, so a pattern matches anywhere in the text unless
    // it is anchored with ^ and $, as most callers do.
    bool anyMatches(LogKind kind, const std::string& pattern) const {
        const std::regex wanted(pattern);
        for (const auto& text : texts(kind))
            if (std::regex_search(text, wanted))
                return true;
        return false;
    }
    // Checks lines of every kind, not just commands, so a secret leaking into a reply, event or
    // failure text also fails the test.
    void expectNoLineHolds(const std::string& secret) const {
        for (const auto& line : lines())
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }

    ScratchFolder data_;
    ScratchFolder local_;
    // Declared after data_, so the variable is restored before the scratch folder it points at is
    // removed. It is optional because it is set in SetUp rather than in the constructor.
    std::optional<ScopedEnv> dataHome_;
    LayerSession layer_;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

TEST_F(Logged, FtpConnectListAndDownloadShowCommandsRepliesAndAMaskedPassword) {
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    std::ofstream(server->root() / "hello.txt") << "hello\n";
    ASSERT_NE(layer_.connect(server->address(), server->user(), server->password()), 0u)
        << layer_.lastError();
    EXPECT_FALSE(layer_.list().entries.empty());
    const std::string target = (local_.path() / "hello.txt").string();
    ASSERT_TRUE(FtpGetFileA(layer_.connection(), "hello.txt", target.c_str(), 0, 0,
                            FTP_TRANSFER_TYPE_BINARY, 0));

    const auto commands = texts(LogKind::Command);
    ASSERT_FALSE(commands.empty());
    // A bare host asks for TLS first; this server has none.
    EXPECT_EQ(commands.front(), "AUTH TLS");
    // The user name goes out in plain text, while PASS shows exactly eight asterisks whatever the
    // password's length.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER " + server->user()),
              commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PASS ********"), commands.end());
    EXPECT_TRUE(anyMatches(LogKind::Command, "^(MLSD|LIST)"));
    EXPECT_TRUE(anyMatches(LogKind::Command, "^RETR hello\\.txt$"));
    // Expects the greeting (220), the accepted login (230) and the end of a data transfer (226),
    // which LIST or MLSD and RETR both produce.
    EXPECT_TRUE(anyMatches(LogKind::Reply, "^220"));
    EXPECT_TRUE(anyMatches(LogKind::Reply, "^230 "));
    EXPECT_TRUE(anyMatches(LogKind::Reply, "^226"));
    EXPECT_TRUE(texts(LogKind::Failure).empty());
    expectNoLineHolds(server->password());

    // One connection, one number; the next connection gets another.
    std::set<std::uint64_t> numbers;
    // A set of size one shows that the login, listing and download lines all carry the same
    // connection number, and the next check shows it is never 0.
    for (const auto& line : lines())
        numbers.insert(line.connection);
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_GT(*numbers.begin(), 0u);
    // Lines are counted before the second connect, so the check below looks at a line the second
    // connection added.
    const std::size_t before = lines().size();
    ASSERT_NE(layer_.connect(server->address(), server->user(), server->password()), 0u);
    const auto after = lines();
    ASSERT_GT(after.size(), before);
    EXPECT_NE(after.back().connection, *numbers.begin());
}

TEST_F(Logged, ARefusedLoginIsLoggedAsAFailureWithTheServersReply) {
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    const std::string wrong = "wrong-" + server->password();
    EXPECT_EQ(layer_.connect(server->address(), server->user(), wrong), 0u);
    // The server's 530 refusal reaches the failure line as "Error N: " followed by the reply
    // itself.
    EXPECT_TRUE(anyMatches(LogKind::Failure, "^Error [0-9]+: 530"));
    EXPECT_TRUE(anyMatches(LogKind::Command, "^PASS \\*{8}$"));
    expectNoLineHolds(wrong);
}

TEST_F(Logged, FtpsShowsTheTlsProtocolCipherAndCertificate) {
    ServerOptions options;
    options.tls = TlsKind::Explicit;
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib, options);
    ::setenv("TARVIX_CA_FILE", server->caFile().c_str(), 1);
    ASSERT_NE(layer_.connect("ftpes://" + server->address(), server->user(), server->password()),
              0u)
        << layer_.lastError();
    EXPECT_TRUE(anyMatches(LogKind::Command, "^AUTH TLS$"));
    // Expects TLS 1.2 or 1.3, a cipher name, and a SHA-256 fingerprint written as 32 upper-case
    // hex pairs: 31 pairs each followed by a colon, plus a last pair.
    EXPECT_TRUE(anyMatches(LogKind::Event,
                           "^TLS TLSv1\\.[23], cipher [A-Z0-9_-]+, certificate SHA-256 "
                           "([0-9A-F]{2}:){31}[0-9A-F]{2}$"));
    expectNoLineHolds(server->password());
}

TEST_F(Logged, SftpShowsTheHostKeyAndTheWayOfLogin) {
    auto server = SshTestServer::start();
    // HOME points at the server's client folder, so ~/.ssh, and with it the key used below, comes
    // from there. An empty SSH_AUTH_SOCK keeps an agent from offering other keys.
    const ScopedEnv home("HOME", server->clientHome().string());
    const ScopedEnv noAgent("SSH_AUTH_SOCK", "");
    // Answering every trust question with true lets the unknown host key through without a prompt.
    SetThreadTrustCallback([](const TrustQuestion&) { return true; });
    ASSERT_NE(layer_.connect(server->address(), server->user(), server->password()), 0u)
        << layer_.lastError();
    const auto events = texts(LogKind::Event);
    const std::string hostKey = server->hostKeyLine();
    // The key type is the text before the first space of the host key line; the event joins it to
    // the fingerprint.
    const std::string type = hostKey.substr(0, hostKey.find(' '));
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "Host key " + type + " " + server->hostKeyFingerprint()),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "Login by password: ********"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "Logged in as " + server->user()),
              events.end());
    expectNoLineHolds(server->password());

    // With an empty password the key in ~/.ssh logs in, and the log says which.
    ASSERT_NE(layer_.connect(server->address(), server->user(), ""), 0u) << layer_.lastError();
    EXPECT_TRUE(anyMatches(LogKind::Event, "^Login by key .*/\\.ssh/id_ed25519$"));

    // A wrong SFTP password is logged in the same "Error N: 530" form as a refused FTP login, with
    // error number 12003.
    EXPECT_EQ(layer_.connect(server->address(), server->user(), "wrong"), 0u);
    EXPECT_TRUE(anyMatches(LogKind::Failure, "^Error 12003: 530"))
        << ::testing::PrintToString(texts(LogKind::Failure));
}

}  // namespace
}  // namespace tarvix::test
