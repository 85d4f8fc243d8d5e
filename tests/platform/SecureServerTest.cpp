// FTP over TLS against real servers on loopback: the server forms, trust on first use, and
// transfers over explicit and implicit TLS.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "ServerProcess.h"
#include "WaitUntil.h"
#include "platform/ftp/FtpConnection.h"
#include "platform/trust/CertificateStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <iostream>

#include <cstdlib>
#include <deque>
#include <optional>
#include <regex>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// Each test keeps its trust in a folder of its own, answers questions from a script and
// records what it was asked, together with how many logins the server had seen by then.
class Trust : public ::testing::Test {
protected:
    struct Asked {
        TrustQuestion question;
        int loginsSoFar;
    };

    void SetUp() override {
        dataHome_.emplace("XDG_DATA_HOME", data_.path().string());
        ::unsetenv("TARVIX_CA_FILE");
        // The question is recorded before it is answered, so asked_ also holds questions the
        // script had no answer for. An empty script answers No. loginsSoFar is -1 when no server
        // has been started.
        SetThreadTrustCallback([this](const TrustQuestion& question) {
            asked_.push_back({question, server_ ? server_->loginCount() : -1});
            if (answers_.empty())
                return false;
            const bool answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
    }
    // The callback captures this, so it must be cleared before the fixture is destroyed. The CA
    // variable is removed again so the next test starts with no trusted authority.
    void TearDown() override {
        SetThreadTrustCallback({});
        ::unsetenv("TARVIX_CA_FILE");
    }

    void start(ServerKind kind, TlsKind tls) {
        ServerOptions options;
        options.tls = tls;
        server_ = FtpTestServer::start(kind, options);
    }
    // Reads server_, so it only works after start(). The final 1 overwrites any value already set.
    void trustTestAuthority() { ::setenv("TARVIX_CA_FILE", server_->caFile().c_str(), 1); }
    std::string typed(const char* scheme = "") const {
        return std::string(scheme) + server_->address();
    }
    // Returns the layer's connection handle; 0 means the connect failed and layer_.lastError()
    // holds the reason.
    HINTERNET connect(const std::string& text) {
        return layer_.connect(text, server_->user(), server_->password());
    }
    // Entries are keyed by loopback address and port, so each test server has its own entry.
    std::string storeKey() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    // Builds a new CertificateStore on the default path each time instead of keeping one, so every
    // check reads the store after the connection has written it.
    CertificateStore store() const { return CertificateStore(CertificateStore::defaultPath()); }

    ScratchFolder data_;
    // Held in an optional so it can be created in SetUp, once data_ already has a path.
    std::optional<ScopedEnv> dataHome_;
    ScratchFolder local_;
    std::unique_ptr<FtpTestServer> server_;
    LayerSession layer_;
    // Answers to trust questions, used front first.
    std::deque<bool> answers_;
    std::vector<Asked> asked_;
};

// --- the trust paths

TEST_F(Trust, ACertificateTheSystemTrustsConnectsWithoutAQuestion) {
    start(ServerKind::Pyftpdlib, TlsKind::Explicit);
    trustTestAuthority();
    // The test authority is trusted through TARVIX_CA_FILE, so no question is expected.
    ASSERT_NE(connect(typed()), 0u) << layer_.lastError();
    EXPECT_TRUE(asked_.empty());
    // Secured before the login, and the data too.
    const auto log = server_->commandLog();
    // Makes sure log.front() exists. AUTH TLS must be the first command, ahead of USER. PBSZ 0 and
    // PROT P show the data channel was protected too.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "AUTH TLS");
    EXPECT_GT(countCommands(server_->commandLog(), "PBSZ 0"), 0);
    EXPECT_GT(countCommands(server_->commandLog(), "PROT P"), 0);
    // Trust that comes from an authority is stored as usedTls with no fingerprint. The fingerprint
    // field is kept for certificates the user accepted.
    auto entry = store().find(storeKey());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->usedTls);
    EXPECT_FALSE(entry->fingerprint);
}

TEST_F(Trust, AnUnknownCertificateIsShownBeforeThePasswordAndYesRemembersIt) {
    start(ServerKind::Pyftpdlib, TlsKind::Explicit);
    answers_ = {true};
    ASSERT_NE(connect(typed()), 0u) << layer_.lastError();
    ASSERT_EQ(asked_.size(), 1u);
    const TrustQuestion& question = asked_[0].question;
    // Zero logins when the question came shows it was asked before USER and PASS were sent.
    EXPECT_EQ(asked_[0].loginsSoFar, 0) << "a login was sent before the question";
    EXPECT_TRUE(question.yesNo);
    EXPECT_FALSE(question.defaultNo);
    // Expects an SHA-256 fingerprint of 32 hex pairs joined by 31 colons, and a validity range in
    // UTC.
    const std::regex expected(
        "The server's certificate is not trusted\\.\r\n"
        "Subject: CN=127\\.0\\.0\\.1,O=Tarvix Test\r\n"
        "Issuer: CN=Tarvix Test Authority,O=Tarvix Test\r\n"
        "Valid: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC to "
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\r\n"
        "SHA-256 fingerprint: ([0-9A-F]{2}:){31}[0-9A-F]{2}\r\n"
        "Trust this certificate and connect\\?");
    EXPECT_TRUE(std::regex_match(question.text, expected)) << question.text;
    // The accepted certificate is good for later work on the same connection.
    EXPECT_EQ(layer_.list().firstError, ERROR_SUCCESS);

    // Remembered: a later connection goes ahead without asking.
    auto entry = store().find(storeKey());
    ASSERT_TRUE(entry && entry->fingerprint);
    // The remembered fingerprint is the one the user was shown.
    EXPECT_NE(question.text.find(*entry->fingerprint), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(CertificateStore::defaultPath().c_str(), &info), 0);
    // Only the owner may read or write the store file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A separate session on the same thread still goes through this fixture's callback. asked_
    // staying at 1 shows the remembered fingerprint was matched without a question.
    LayerSession again;
    EXPECT_NE(again.connect(typed(), server_->user(), server_->password()), 0u);
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(Trust, AnAcceptedCertificateCarriesOverToAReconnectAfterAnIdleDrop) {
    ServerOptions options;
    options.tls = TlsKind::Explicit;
    // A one-second idle timeout makes the server drop the control connection soon after login.
    options.idleTimeoutSeconds = 1;
    server_ = FtpTestServer::start(ServerKind::Pyftpdlib, options);
    answers_ = {true};
    ASSERT_NE(connect(typed()), 0u) << layer_.lastError();
    // The listing must only run after the drop, so that it has to reconnect.
    ASSERT_TRUE(waitUntil([&] { return server_->idleDrops() == 1; }))
        << "the server never closed the idle connection";
    EXPECT_EQ(layer_.list().firstError, ERROR_SUCCESS);
    // Two logins show the listing reconnected. A single question means the reconnect reused the
    // accepted certificate.
    EXPECT_EQ(server_->loginCount(), 2);
    EXPECT_EQ(asked_.size(), 1u) << "the reconnect asked again";
}

TEST_F(Trust, NoToAnUnknownCertificateFailsBeforeAnyLogin) {
    start(ServerKind::Vsftpd, TlsKind::Explicit);
    // No answers are scripted, so the callback answers No.
    EXPECT_EQ(connect(typed("ftpes://")), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(server_->loginCount(), 0);
    // Refusing leaves the entry marked as not having used TLS.
    EXPECT_FALSE(store().find(storeKey())->usedTls);
}

TEST_F(Trust, AChangedCertificateAsksWithNoAsDefaultAndNoFails) {
    start(ServerKind::Vsftpd, TlsKind::Implicit);
    // Makes a fingerprint that cannot match the server's but has the right shape. 95 characters
    // are 32 pairs and 31 separators, and colons go at indexes 2, 5, … 92, giving "AA:AA:…:AA".
    const std::string earlier(95, 'A');
    std::string fingerprint = earlier;
    for (std::size_t i = 2; i < fingerprint.size(); i += 3)
        fingerprint[i] = ':';
    ASSERT_TRUE(store().rememberFingerprint(storeKey(), fingerprint));
    EXPECT_EQ(connect(typed("ftps://")), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(asked_.size(), 1u);
    const TrustQuestion& question = asked_[0].question;
    EXPECT_TRUE(question.defaultNo);
    // rfind with a start of 0 works as a starts-with check.
    EXPECT_EQ(question.text.rfind("The server's certificate has CHANGED since you trusted it.\r\n"
                                  "Subject: ",
                                  0),
              0u)
        << question.text;
    EXPECT_TRUE(question.text.ends_with("\r\nTrust the new certificate and connect?"));
    EXPECT_EQ(server_->loginCount(), 0);
    // Answering No keeps the old fingerprint in place.
    EXPECT_EQ(*store().find(storeKey())->fingerprint, fingerprint) << "No must keep the old one";
}

TEST_F(Trust, AServerThatDroppedEncryptionIsRefusedBeforeThePassword) {
    start(ServerKind::Pyftpdlib, TlsKind::None);
    // Marks the server as having used TLS before, while the server now starts without TLS.
    ASSERT_TRUE(store().rememberTls(storeKey()));
    EXPECT_EQ(connect(typed()), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(asked_.size(), 1u);
    // A notice rather than a yes/no question, so no answer can allow the downgrade.
    EXPECT_FALSE(asked_[0].question.yesNo);
    EXPECT_EQ(asked_[0].question.text,
              "The server '" + server_->address() +
                  "' used encryption before and now offers none. To connect without "
                  "encryption, write ftp://" +
                  server_->address() + ".");
    EXPECT_EQ(server_->loginCount(), 0);

    // The user's explicit choice of plain FTP goes ahead, and never asks for TLS.
    ASSERT_NE(connect(typed("ftp://")), 0u) << layer_.lastError();
    EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(Trust, ABareHostWithoutTlsLogsInPlainAndQuietly) {
    start(ServerKind::Vsftpd, TlsKind::None);
    ASSERT_NE(connect(typed()), 0u) << layer_.lastError();
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(server_->loginCount(), 1);
    // A server that never offered TLS gets an entry without the TLS mark, so a later connect does
    // not treat it as a downgrade.
    EXPECT_FALSE(store().find(storeKey())->usedTls);
}

TEST_F(Trust, ExplicitTlsRequiredFailsOnAServerWithoutIt) {
    start(ServerKind::Pyftpdlib, TlsKind::None);
    // ftpes requires TLS, so the connection fails before any login. No question is asked because
    // no certificate was ever offered.
    EXPECT_EQ(connect(typed("ftpes://")), 0u);
    EXPECT_NE(layer_.lastError(), ERROR_SUCCESS);
    EXPECT_EQ(server_->loginCount(), 0);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(Trust, AFailedHandshakeWithoutAReplyIsToldInTheKeptText) {
    start(ServerKind::Pyftpdlib, TlsKind::None);
    // Implicit TLS meets a plain server's greeting: no reply was ever read.
    EXPECT_EQ(connect(typed("ftps://")), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
    // Code 0 means no FTP reply was read. The kept text then describes the TLS failure instead.
    const KeptReply said = lastResponse();
    EXPECT_EQ(said.code, 0u);
    EXPECT_NE(said.text.find("SSL"), std::string::npos) << said.text;
    EXPECT_EQ(server_->loginCount(), 0);

    // Where the server does refuse, its reply is kept as it came.
    EXPECT_EQ(connect(typed("ftpes://")), 0u);
    const KeptReply refused = lastResponse();
    // Over explicit TLS the plain server does answer, with a 5xx refusal. That reply is kept word
    // for word, starting with its three-digit code and a space.
    EXPECT_EQ(refused.code / 100, 5u);
    EXPECT_EQ(refused.text.substr(0, 4), std::to_string(refused.code) + " ") << refused.text;
    EXPECT_EQ(refused.text.find("SSL"), std::string::npos) << refused.text;
}

TEST_F(Trust, PlainFtpNeverAsksForTls) {
    start(ServerKind::Pyftpdlib, TlsKind::Explicit);
    // The server insists on TLS; the user insisted on plain FTP: the server's refusal it is.
    EXPECT_EQ(connect(typed("ftp://")), 0u);
    // The server refuses the login because TLS is missing. The count shows no AUTH command was
    // sent.
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(countCommands(server_->commandLog(), "AUTH"), 0);
    EXPECT_TRUE(asked_.empty());
}

TEST_F(Trust, ADamagedStoreIsReportedAndTrustsNothing) {
    start(ServerKind::Pyftpdlib, TlsKind::Explicit);
    // A line whose second field is not a fingerprint.
    writeBytes(data_.path() / "tarvix-ftp" / "certificates", storeKey() + " not-a-fingerprint\n");
    // A Yes is scripted only to show it does not help: the damaged-store message is a notice, not
    // a yes/no question.
    answers_ = {true};
    EXPECT_EQ(connect(typed()), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(asked_[0].question.yesNo);
    EXPECT_NE(asked_[0].question.text.find("damaged at line 1"), std::string::npos)
        << asked_[0].question.text;
    EXPECT_EQ(server_->loginCount(), 0);
}

TEST_F(Trust, SecureFormsThroughAGatewayFailBeforeAnythingIsSent) {
    // Port 1 on loopback has nothing listening, so an attempt to reach the gateway would fail with
    // a different error. ERROR_INVALID_PARAMETER shows each secure form is rejected before
    // anything is sent.
    LayerSession gateway("127.0.0.1:1");  // nothing listens there: any attempt would say so
    for (const char* text : {"ftpes://127.0.0.1", "ftps://127.0.0.1", "sftp://127.0.0.1"}) {
        EXPECT_EQ(gateway.connect(text, "user", "password"), 0u) << text;
        EXPECT_EQ(gateway.lastError(), ERROR_INVALID_PARAMETER) << text;
    }
    EXPECT_TRUE(asked_.empty());
}

// --- transfers over TLS

struct SecureCase {
    const char* name;
    ServerKind kind;
    TlsKind tls;
    // The prefix passed to typed(); empty means a bare host.
    const char* scheme;
};

// Test output names the row, not its bytes.
void PrintTo(const SecureCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureTransfers : public Trust, public ::testing::WithParamInterface<SecureCase> {
protected:
    void SetUp() override {
        // The base SetUp must run first so the store folder and trust callback exist before
        // connect. A failed ASSERT here stops the test body from running.
        Trust::SetUp();
        start(GetParam().kind, GetParam().tls);
        trustTestAuthority();
        ASSERT_NE(connect(typed(GetParam().scheme)), 0u) << layer_.lastError();
    }
    bool get(const std::string& remote, const std::string& local) {
        // Binary type so the bytes are compared unchanged.
        return FtpGetFileA(layer_.connection(), remote.c_str(), local.c_str(), 0,
                           FILE_FLAG_WRITE_THROUGH, FTP_TRANSFER_TYPE_BINARY, 0);
    }
    bool put(const std::string& local, const std::string& remote) {
        return FtpPutFileA(layer_.connection(), local.c_str(), remote.c_str(),
                           FTP_TRANSFER_TYPE_BINARY, 0);
    }
};

TEST_P(SecureTransfers, MoveEveryByteBothWaysAgainAndAgainOnOneConnection) {
    // Sizes of 3 MiB and 5 MiB plus 7 bytes, so the upload does not end on a round size. Different
    // seeds keep the two payloads apart.
    const std::string down = binaryPayload(3 << 20, 1), up = binaryPayload((5 << 20) + 7, 2);
    writeBytes(server_->root() / "down.bin", down);
    writeBytes(local_.path() / "up.bin", up);
    // Twice each way: a second data connection must resume the control connection's session.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Each round uses new local and remote names, so a file left from round 0 cannot pass
        // round 1.
        const std::string local = local_.file("down" + std::to_string(round) + ".bin");
        ASSERT_TRUE(get("down.bin", local)) << GetLastError();
        EXPECT_TRUE(readBytes(local) == down);
        const std::string remote = "up" + std::to_string(round) + ".bin";
        ASSERT_TRUE(put(local_.file("up.bin"), remote)) << GetLastError();
        EXPECT_TRUE(readBytes(server_->root() / remote) == up);
    }
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("up1.bin") && listing.find("readonly"));
    // One login shows all transfers and the listing stayed on the first control connection.
    EXPECT_EQ(server_->loginCount(), 1);
    EXPECT_TRUE(asked_.empty());
}

TEST_P(SecureTransfers, RefusalsCancelAndUnsafeNamesWorkAsInClear) {
    writeBytes(local_.path() / "small.txt", "small");
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "readonly"));
    // The server's readonly folder refuses the upload with a 5xx reply, reported as
    // ERROR_INTERNET_EXTENDED_ERROR.
    EXPECT_FALSE(put(local_.file("small.txt"), "refused.txt"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(lastResponse().code / 100, 5u) << lastResponse().text;
    EXPECT_FALSE(get("missing.txt", local_.file("missing.txt")));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_FALSE(get("readme.txt\r\nDELE readme.txt", local_.file("x.txt")));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "/"));

    // 32 MiB is enough for progress to be reported after bytes have arrived.
    const std::string big = binaryPayload(32 << 20, 3);
    writeBytes(server_->root() / "big.bin", big);
    // The callback continues only while nothing has moved yet. The first report with bytes cancels
    // the transfer.
    SetThreadProgressCallback([](std::uint64_t done, std::uint64_t) { return done == 0; });
    const BOOL cancelled = get("big.bin", local_.file("big.bin"));
    // The error is read right away, before the next call can change it.
    const DWORD error = GetLastError();
    SetThreadProgressCallback({});
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    // After the cancel, the same connection can still download the whole file, replacing the
    // partial copy.
    ASSERT_TRUE(get("big.bin", local_.file("big.bin"))) << GetLastError();
    EXPECT_TRUE(readBytes(local_.path() / "big.bin") == big);
    EXPECT_TRUE(fs::exists(server_->root() / "readonly" / "readme.txt"));
}

// The vsftpd explicit row uses a bare host, so TLS is reached by trying it. The other two rows
// name their scheme. Each test is named after its row's label.
INSTANTIATE_TEST_SUITE_P(Servers, SecureTransfers,
                         ::testing::Values(SecureCase{"vsftpdExplicit", ServerKind::Vsftpd,
                                                      TlsKind::Explicit, ""},
                                           SecureCase{"vsftpdImplicit", ServerKind::Vsftpd,
                                                      TlsKind::Implicit, "ftps://"},
                                           SecureCase{"pyftpdlibExplicit", ServerKind::Pyftpdlib,
                                                      TlsKind::Explicit, "ftpes://"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- libcurl 7.88 and TLS 1.3

// With TLS 1.3 allowed, libcurl before 8.0 cannot resume vsftpd's session on the second data
// connection of a control connection ("522 session reuse required", or a data connection cut
// short); the connection stays at TLS 1.2 there, and many transfers on one control connection
// go through.
TEST_F(Trust, OnOldLibcurlTransfersOnOneConnectionKeepReusingTheSession) {
    // Only runs where TlsSetup reports an old libcurl.
    if (!TlsSetup::oldCurl())
        GTEST_SKIP() << "libcurl 8 or later has no such fault";
    start(ServerKind::Vsftpd, TlsKind::Explicit);
    writeBytes(server_->root() / "a.bin", payload(100000, 4));
    ConnectionSettings settings;
    // The address already carries its port, so 21 is only the default.
    settings.endpoint = *ServerAddress::parse(server_->address(), 21);
    settings.protocol = Protocol::FtpExplicitTls;
    settings.user = server_->user();
    settings.password = server_->password();
    // The CA file is passed in the settings instead of through TARVIX_CA_FILE.
    settings.extraCaFile = server_->caFile().string();
    // Limits waiting to 5000 ms.
    settings.receiveTimeoutMs = 5000;
    FtpConnection connection(settings);
    ASSERT_EQ(connection.login(nullptr).error, ERROR_SUCCESS);
    writeBytes(local_.path() / "up.bin", payload(100000, 5));
    // The fault depends on when the server's session ticket arrives: enough rounds show it.
    for (int i = 0; i < 8; ++i) {
        const auto down =
            connection.download("a.bin", local_.file("a.bin"), false, false, false, nullptr);
        const auto up = connection.upload(local_.file("up.bin"), "up.bin", false, nullptr);
        // Both results are checked each round, and any server reply text is printed when one
        // fails.
        for (const auto* result : {&down, &up})
            ASSERT_EQ(result->error, ERROR_SUCCESS) << (result->reply ? result->reply->text : "");
    }
}

}  // namespace
}  // namespace tarvix::test
