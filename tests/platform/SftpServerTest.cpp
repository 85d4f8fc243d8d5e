// The internet layer over SFTP against OpenSSH's sshd on loopback: trust, login, transfers.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "LoopbackPort.h"
#include "ScopedEnv.h"
#include "ScriptedSftpServer.h"
#include "SshTestServer.h"
#include "WaitUntil.h"
#include "platform/files/ResumeStore.h"
#include "platform/sftp/SftpConnection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// Each test gets a fresh sshd. XDG_DATA_HOME points into files_, so the layer's own known_hosts
// lands there. HOME is the client home the server prepared. SSH_AUTH_SOCK is blanked, so no
// running agent offers keys. The trust callback records every question, answers yes/no questions
// with answer_, and answers true to the others.
class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = SshTestServer::start();
        data_.emplace("XDG_DATA_HOME", (files_.path() / "data").string());
        home_.emplace("HOME", server_->clientHome().string());
        noAgent_.emplace("SSH_AUTH_SOCK", "");
        SetThreadTrustCallback([this](const TrustQuestion& question) {
            questions_.push_back(question);
            return question.yesNo ? answer_ : true;
        });
    }
    // Both callbacks are per thread; clearing them keeps a later test on this thread from calling
    // into a destroyed fixture.
    void TearDown() override {
        SetThreadTrustCallback({});
        SetThreadProgressCallback({});
    }

    // The known_hosts file the layer keeps under XDG_DATA_HOME, as these tests expect it.
    fs::path ownKnownHosts() const { return files_.path() / "data" / "tarvix-ftp" / "known_hosts"; }
    // Connections sshd has taken so far. It may still be logging the end of an earlier
    // session; what shows that nothing reached it is that no new connection arrived.
    std::size_t connectionsSeen() const {
        const std::string log = server_->log();
        // Each search starts one byte past the last hit, so every occurrence is counted once; two
        // sessions give 2.
        std::size_t count = 0;
        for (auto at = log.find("Connection from "); at != std::string::npos;
             at = log.find("Connection from ", at + 1))
            ++count;
        return count;
    }
    std::string entryName() const { return "[127.0.0.1]:" + std::to_string(server_->port()); }

    HINTERNET connect(const std::string& password) {
        return layer_.connect(server_->address(), server_->user(), password);
    }
    HINTERNET connect() { return connect(server_->password()); }

    // Puts a file in the user's home, owned by the user.
    fs::path serverFile(const std::string& name, const std::string& bytes) {
        const fs::path path = server_->home() / name;
        writeBytes(path, bytes);
        // Ownership is given again over the whole home, so folders created for a nested name such
        // as folder/inside.txt belong to the user too.
        server_->giveToUser(server_->home());
        return path;
    }

    BOOL get(const std::string& remote, const std::string& local,
             DWORD type = FTP_TRANSFER_TYPE_BINARY) {
        // fFailIfExists is 0, so an existing local file may be replaced, which the tests that keep
        // an old file rely on.
        return FtpGetFileA(layer_.connection(), remote.c_str(), local.c_str(), 0,
                           FILE_FLAG_WRITE_THROUGH, type, 0);
    }
    BOOL put(const std::string& local, const std::string& remote,
             DWORD type = FTP_TRANSFER_TYPE_BINARY) {
        return FtpPutFileA(layer_.connection(), local.c_str(), remote.c_str(), type, 0);
    }

    // Files to write local test data to (the download folder must stay free of leftovers).
    ScratchFolder local_;
    ScratchFolder files_;
    std::unique_ptr<SshTestServer> server_;
    // These are optional so they are set in SetUp, after files_ and server_ exist, and the old
    // environment returns when the fixture is destroyed.
    std::optional<ScopedEnv> data_, home_, noAgent_;
    std::vector<TrustQuestion> questions_;
    // Yes by default; tests that refuse a key set it to false first.
    bool answer_ = true;
    LayerSession layer_;
};

// --- host keys

TEST_F(SftpTest, UnknownHostKeyTrustedOnceIsRememberedForLaterConnects) {
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // A first connect to an unknown key asks exactly once.
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].text,
              "The server's host key is not known.\r\n"
              "Key type: ssh-ed25519\r\n"
              "SHA256 fingerprint: " +
                  server_->hostKeyFingerprint() +
                  "\r\n"
                  "Trust this host key and connect?");
    EXPECT_TRUE(questions_[0].yesNo);
    EXPECT_FALSE(questions_[0].defaultNo);

    // Kept in OpenSSH's own format and readable by the user alone.
    EXPECT_EQ(readBytes(ownKnownHosts()), entryName() + " " + server_->hostKeyLine() + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(ownKnownHosts().c_str(), &info), 0);
    // Only the permission bits are compared; 0600 means read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string verdict;
    // ssh-keygen -F exits 0 only when it finds an entry for the host, so this proves OpenSSH can
    // read the entry.
    EXPECT_EQ(SshTestServer::run({"ssh-keygen", "-F", entryName(), "-f", ownKnownHosts().string()},
                                 {}, &verdict),
              0)
        << "OpenSSH cannot find the entry";

    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // The count staying at 1 shows the saved entry was matched without a question.
    EXPECT_EQ(questions_.size(), 1u) << "asked again about a key already trusted";
}

TEST_F(SftpTest, UnknownHostKeyRefusedFailsBeforeAnyLoginAttempt) {
    answer_ = false;
    EXPECT_EQ(connect(), 0u);
    // A refused key is reported as a certificate problem, and nothing is written to known_hosts.
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    EXPECT_EQ(questions_.size(), 1u);
    EXPECT_FALSE(fs::exists(ownKnownHosts()));
    // sshd logs every authentication request; none came before the connection ended.
    ASSERT_TRUE(waitUntil([&] { return server_->sessionsEnded(); }));
    const std::string log = server_->log();
    EXPECT_NE(log.find("Connection from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;

    // The later successful connect proves the log does show userauth-request, so its absence above
    // means something.
    answer_ = true;
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    EXPECT_NE(server_->log().find("userauth-request"), std::string::npos)
        << "the log would not have shown a login attempt";
}

TEST_F(SftpTest, ChangedHostKeyIsAskedWithNoAsDefaultAndReplacedOnlyOnYes) {
    const fs::path otherKey = files_.path() / "other";
    // A fresh key unrelated to the server's, used to make a stale entry.
    ASSERT_EQ(SshTestServer::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f",
                                  otherKey.string()}),
              0);
    std::string otherLine = readBytes(otherKey.string() + ".pub");
    // Keeps everything before the last space, leaving the key type and key data as they appear in
    // an entry.
    otherLine = otherLine.substr(0, otherLine.rfind(' '));
    // A comment line, an entry for another host and a stale entry for this server; the first two
    // must survive the update.
    const std::string before =
        "# kept as it is\nexample.org " + otherLine + "\n" + entryName() + " " + otherLine + "\n";
    writeBytes(ownKnownHosts(), before);

    answer_ = false;
    EXPECT_EQ(connect(), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].text,
              "The server's host key has CHANGED since you trusted it.\r\n"
              "Key type: ssh-ed25519\r\n"
              "SHA256 fingerprint: " +
                  server_->hostKeyFingerprint() +
                  "\r\n"
                  "Trust the new host key and connect?");
    // A changed key defaults to No, unlike the unknown-key question.
    EXPECT_TRUE(questions_[0].defaultNo);
    // Refusing leaves the file byte for byte as it was.
    EXPECT_EQ(readBytes(ownKnownHosts()), before);
    EXPECT_EQ(server_->log().find("userauth-request"), std::string::npos);

    answer_ = true;
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // On yes, only this server's line gets the new key; the comment and the other host's line keep
    // their place.
    EXPECT_EQ(readBytes(ownKnownHosts()), "# kept as it is\nexample.org " + otherLine + "\n" +
                                              entryName() + " " + server_->hostKeyLine() + "\n");
}

TEST_F(SftpTest, KeyOfATypeTheHostWasNeverTrustedWithIsAskedAsAChangedKey) {
    // The host is known by an ECDSA key; sshd offers only its Ed25519 one.
    const fs::path otherKey = files_.path() / "ecdsa";
    ASSERT_EQ(SshTestServer::run(
                  {"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-C", "", "-f", otherKey.string()}),
              0);
    std::string ecdsaLine = readBytes(otherKey.string() + ".pub");
    ecdsaLine = entryName() + " " + ecdsaLine.substr(0, ecdsaLine.rfind(' ')) + "\n";
    const fs::path userFile = server_->clientHome() / ".ssh" / "known_hosts";
    // The same ECDSA entry is tried first in the layer's own file and then in the user's ~/.ssh
    // file; both must ask and leave their file unchanged.
    for (const fs::path& file : {ownKnownHosts(), userFile}) {
        SCOPED_TRACE(file);
        writeBytes(file, ecdsaLine);
        questions_.clear();
        answer_ = false;
        EXPECT_EQ(connect(), 0u);
        EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
        ASSERT_EQ(questions_.size(), 1u);
        EXPECT_EQ(questions_[0].text,
                  "The server's host key has CHANGED since you trusted it.\r\n"
                  "Key type: ssh-ed25519\r\n"
                  "Key type trusted so far: ecdsa-sha2-nistp256\r\n"
                  "SHA256 fingerprint: " +
                      server_->hostKeyFingerprint() +
                      "\r\n"
                      "Trust the new host key and connect?");
        EXPECT_TRUE(questions_[0].yesNo);
        EXPECT_TRUE(questions_[0].defaultNo);
        EXPECT_EQ(readBytes(file), ecdsaLine);
        // Removed so that on the next pass only one file holds the old entry.
        fs::remove(file);
    }
    // A refused question in either file means no login was attempted.
    EXPECT_EQ(server_->log().find("userauth-request"), std::string::npos);

    // Accepted: the new key is kept beside the old one and asked about no more.
    writeBytes(ownKnownHosts(), ecdsaLine);
    answer_ = true;
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // The new Ed25519 entry is appended after the old ECDSA one, which stays.
    EXPECT_EQ(readBytes(ownKnownHosts()),
              ecdsaLine + entryName() + " " + server_->hostKeyLine() + "\n");
    questions_.clear();
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // With both keys on record, a further connect asks nothing.
    EXPECT_TRUE(questions_.empty());
}

TEST_F(SftpTest, KeyInTheUsersOwnKnownHostsNeedsNoQuestionEvenHashed) {
    const fs::path userFile = server_->clientHome() / ".ssh" / "known_hosts";
    writeBytes(userFile, entryName() + " " + server_->hostKeyLine() + "\n");
    // ssh-keygen -H rewrites host names as hashes, and those lines begin with |1|.
    ASSERT_EQ(SshTestServer::run({"ssh-keygen", "-q", "-H", "-f", userFile.string()}), 0);
    ASSERT_EQ(readBytes(userFile).rfind("|1|", 0), 0u) << "not hashed";
    const std::string userText = readBytes(userFile);

    ASSERT_NE(connect(), 0u) << layer_.lastError();
    EXPECT_TRUE(questions_.empty());
    // A key found in the user's file is used in place and is not copied into the layer's own file.
    EXPECT_FALSE(fs::exists(ownKnownHosts()));
    // The user's file is read only, even after a hashed match.
    EXPECT_EQ(readBytes(userFile), userText) << "the user's own file was written";
}

TEST_F(SftpTest, DamagedFileOfTrustedKeysIsReportedAndNothingIsTrusted) {
    // A sound entry for this very server after a line that cannot be read.
    const std::string damaged =
        "this line is no entry\n" + entryName() + " " + server_->hostKeyLine() + "\n";
    writeBytes(ownKnownHosts(), damaged);
    const std::size_t before = connectionsSeen();
    EXPECT_EQ(connect(), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_INVALID_CA);
    ASSERT_EQ(questions_.size(), 1u);
    // Not a yes/no question but a notice; the callback answers true, yet the connect still fails.
    EXPECT_FALSE(questions_[0].yesNo);
    // The text names the line number, counted from 1, and the file's path.
    EXPECT_NE(questions_[0].text.find("damaged (line 1)"), std::string::npos) << questions_[0].text;
    EXPECT_NE(questions_[0].text.find(ownKnownHosts().string()), std::string::npos);
    EXPECT_EQ(readBytes(ownKnownHosts()), damaged);
    // The check fails before any TCP connection to sshd is made.
    EXPECT_EQ(connectionsSeen(), before) << "went to the server regardless";
}

// --- logging in

TEST_F(SftpTest, LoginWithPasswordWithKeysOrRefused) {
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    EXPECT_NE(server_->log().find("Accepted password for " + server_->user()), std::string::npos);

    // An empty password logs in with the key in ~/.ssh.
    ASSERT_NE(connect(""), 0u) << layer_.lastError();
    EXPECT_NE(server_->log().find("Accepted publickey for " + server_->user()), std::string::npos);

    EXPECT_EQ(connect("wrong-" + server_->password()), 0u);
    // A refused login is reported as 530 with sshd's refusal turned into words, the same as an FTP
    // server would answer.
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_EXTENDED_ERROR);
    KeptReply reply = lastResponse();
    EXPECT_EQ(reply.code, 530u);
    EXPECT_EQ(reply.text, "Login incorrect.");

    // No key the server knows: refused too, in words.
    fs::remove(server_->clientHome() / ".ssh" / "id_ed25519");
    EXPECT_EQ(connect(""), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_EXTENDED_ERROR);
    reply = lastResponse();
    EXPECT_EQ(reply.code, 530u);
    EXPECT_NE(reply.text.find("Login incorrect"), std::string::npos);
    // The host key trusted on the first connect covered every later connect.
    EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(SftpTest, EmptyPasswordUsesTheSshAgent) {
    const fs::path socket = files_.path() / "agent.sock";
    std::string started;
    // With -s, ssh-agent prints shell assignments, including SSH_AGENT_PID=<pid>;.
    ASSERT_EQ(SshTestServer::run({"ssh-agent", "-s", "-a", socket.string()}, {}, &started), 0);
    const auto at = started.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << started;
    // Adding 14 skips the 14 characters of SSH_AGENT_PID=, and atoi stops at the semicolon after
    // the number.
    const pid_t agent = pid_t(std::atoi(started.c_str() + at + 14));
    ASSERT_GT(agent, 0);
    // The destructor signals the agent when the test ends, even when an ASSERT returns early.
    struct StopAgent {
        pid_t pid;
        ~StopAgent() { ::kill(pid, SIGTERM); }
    } stopAgent{agent};
    // Overrides the blank socket set in SetUp for this test only, and the old value returns at
    // scope end.
    ScopedEnv agentSocket("SSH_AUTH_SOCK", socket.string());
    const fs::path key = server_->clientHome() / ".ssh" / "id_ed25519";
    ASSERT_EQ(SshTestServer::run({"ssh-add", "-q", key.string()}), 0);
    // Only the agent holds the key now.
    fs::rename(key, files_.path() / "id_ed25519");
    fs::rename(key.string() + ".pub", files_.path() / "id_ed25519.pub");

    ASSERT_NE(connect(""), 0u) << layer_.lastError();
    EXPECT_NE(server_->log().find("Accepted publickey for " + server_->user()), std::string::npos);
}

// --- listing and transfers

TEST_F(SftpTest, ListingShowsSftpAttributesAndExactNames) {
    // The names cover leading and trailing spaces, UTF-8 bytes, a backslash and a leading dot, and
    // each must come back exactly.
    const std::vector<std::string> names = {"plain.txt", " spaced name ", "caf\xc3\xa9",
                                            "back\\slash", ".hidden"};
    for (const auto& name : names)
        serverFile(name, "12345");
    serverFile("folder/inside.txt", "x");
    serverFile("big.bin", std::string(5'000'000, 'b'));
    fs::create_symlink("plain.txt", server_->home() / "link");
    const utimbuf when{1'600'000'000, 1'600'000'000};  // 2020-09-13 12:26:40 UTC
    ::utime((server_->home() / "plain.txt").c_str(), &when);
    // Ownership is given again because the symlink and the time change came after the last
    // serverFile.
    server_->giveToUser(server_->home());

    ASSERT_NE(connect(), 0u) << layer_.lastError();
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    // The first call succeeds, and the end of the listing is reported as ERROR_NO_MORE_FILES.
    EXPECT_EQ(listing.endError, ERROR_NO_MORE_FILES);
    for (const auto& name : names)
        EXPECT_TRUE(listing.find(name)) << "missing " << name;
    EXPECT_FALSE(listing.find(".") || listing.find(".."));
    // The listing holds the five names plus folder, big.bin and link, which makes 8. The dot
    // entries are left out, and inside.txt is in the subfolder.
    EXPECT_EQ(listing.entries.size(), names.size() + 3);

    const auto* folder = listing.find("folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    const auto* big = listing.find("big.bin");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(big->nFileSizeLow, 5'000'000u);
    const auto* link = listing.find("link");
    ASSERT_TRUE(link);
    // A link is no folder, and says it is a link.
    EXPECT_EQ(link->dwFileAttributes, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(link->dwReserved0, IO_REPARSE_TAG_SYMLINK);
    const auto* plain = listing.find("plain.txt");
    ASSERT_TRUE(plain);
    // A FILETIME splits one 64-bit count across two DWORDs. The expectation shifts the Unix
    // seconds to the FILETIME epoch and scales them to 100-nanosecond ticks.
    const std::uint64_t ticks = (std::uint64_t(plain->ftLastWriteTime.dwHighDateTime) << 32) |
                                plain->ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(ticks, (1'600'000'000ull + 11644473600ull) * 10000000ull);
}

TEST_F(SftpTest, TransfersAreByteExactEvenInAsciiMode) {
    // 3 << 20 makes a 3 MiB payload.
    const std::string payload = binaryPayload(3 << 20);
    serverFile("payload.bin", payload);
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // SFTP has no text mode, so an ASCII transfer must still give the same bytes in both
    // directions.
    for (DWORD type : {FTP_TRANSFER_TYPE_ASCII, FTP_TRANSFER_TYPE_BINARY}) {
        SCOPED_TRACE(type);
        // The name carries the numeric type, and the later overwrite targets up-copy1, the ASCII
        // upload.
        const std::string name = "copy" + std::to_string(type);
        ASSERT_TRUE(get("payload.bin", local_.file(name), type)) << GetLastError();
        // Compared with == so that a failure does not print megabytes of payload.
        EXPECT_TRUE(readBytes(local_.path() / name) == payload);

        writeBytes(files_.path() / name, payload);
        ASSERT_TRUE(put(files_.file(name), "up-" + name, type)) << GetLastError();
        EXPECT_TRUE(readBytes(server_->home() / ("up-" + name)) == payload);
    }
    // A second upload over the first replaces it whole.
    writeBytes(files_.path() / "short", "short");
    ASSERT_TRUE(put(files_.file("short"), "up-copy1")) << GetLastError();
    EXPECT_EQ(readBytes(server_->home() / "up-copy1"), "short");
    // An empty file.
    writeBytes(files_.path() / "empty", "");
    ASSERT_TRUE(put(files_.file("empty"), "empty")) << GetLastError();
    // Downloading the empty file checks the zero-length case the other way.
    ASSERT_TRUE(get("empty", local_.file("empty"))) << GetLastError();
    EXPECT_EQ(readBytes(local_.path() / "empty"), "");
}

TEST_F(SftpTest, RefusalsComeWithTheServersWordsAndKeepTheOldFile) {
    serverFile("secret.txt", "secret");
    // Owned by root and mode 0600, so the login user cannot read it.
    ASSERT_EQ(::chown((server_->home() / "secret.txt").c_str(), 0, 0), 0);
    ::chmod((server_->home() / "secret.txt").c_str(), 0600);
    fs::create_directory(server_->home() / "locked");  // root's, so the user cannot write
    ASSERT_NE(connect(), 0u) << layer_.lastError();

    // A local file with the same name must survive the failed downloads aimed at it.
    writeBytes(local_.path() / "secret.txt", "old contents");
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        const char* text;
    };
    writeBytes(files_.path() / "up.txt", "up");
    const std::vector<Case> cases = {
        {"unreadable", [&] { return get("secret.txt", local_.file("secret.txt")); },
         "Permission denied"},
        {"missing", [&] { return get("missing.txt", local_.file("secret.txt")); }, "No such file"},
        {"unwritable", [&] { return put(files_.file("up.txt"), "locked/up.txt"); },
         "Permission denied"},
        {"missing folder",
         [&] { return FtpSetCurrentDirectoryA(layer_.connection(), "no/such/folder"); },
         "No such file"},
        {"file as folder",
         [&] { return FtpSetCurrentDirectoryA(layer_.connection(), "secret.txt"); },
         "Not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        const KeptReply reply = lastResponse();
        // Each SFTP failure is reported as FTP code 550, with the status turned into short text.
        EXPECT_EQ(reply.code, 550u);
        EXPECT_EQ(reply.text, c.text);
    }
    EXPECT_EQ(readBytes(local_.path() / "secret.txt"), "old contents");
    // The only file left locally is the one written before the refusals.
    EXPECT_EQ(local_.names(), std::vector<std::string>{"secret.txt"})
        << "a temporary file was left";
    // The connection is still the same, in the same folder.
    EXPECT_TRUE(layer_.list().find("locked"));
}

TEST_F(SftpTest, CancelStopsARunningDownloadAndTheNextCallWorks) {
    // 256 MiB, so the download is still running when the cancel arrives.
    serverFile("big.bin", binaryPayload(256 << 20));
    serverFile("sub/inside.txt", "x");
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // Moving into sub means a reconnect after the cancel must restore that folder.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "sub"));
    std::atomic<bool> started{false};
    std::atomic<DWORD> workerError{0};
    std::thread worker([&] {
        // Progress callbacks are per thread, so the worker sets its own. started turns true once
        // bytes have arrived.
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
            if (done > 0)
                started = true;
            return true;
        });
        // The path is relative to sub, the current folder.
        if (!FtpGetFileA(layer_.connection(), "../big.bin", local_.file("big.bin").c_str(), 0, 0,
                         FTP_TRANSFER_TYPE_BINARY, 0))
            workerError = GetLastError();
        SetThreadProgressCallback({});
    });
    // How soon the call returns is measured by bench/stop_bench.
    EXPECT_TRUE(waitUntil([&] { return started.load(); })) << "no progress";
    // Issued on the session handle from the test thread while the worker is inside FtpGetFileA.
    InternetCancelRequests(layer_.session());
    worker.join();
    EXPECT_EQ(workerError, ERROR_INTERNET_OPERATION_CANCELLED);
    // Only the hidden part a later download resumes from may stay.
    for (const auto& name : local_.names())
        EXPECT_TRUE(ResumeStore::isPartialName(name)) << "a temporary file was left: " << name;

    // The next call connects again, back in the folder it left.
    const Listing listing = layer_.list();
    EXPECT_TRUE(listing.find("inside.txt"));
    // Reconnecting asked no second trust question.
    EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(SftpTest, AStopFromTheProgressCallbackKeepsTheOldFile) {
    const std::string payload = binaryPayload(32 << 20);
    serverFile("big.bin", payload);
    writeBytes(local_.path() / "big.bin", "old contents");
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // The callback returns true only for the first report of zero bytes, so the first report of
    // progress stops the transfer.
    SetThreadProgressCallback([](std::uint64_t done, std::uint64_t) { return done == 0; });
    EXPECT_FALSE(get("big.bin", local_.file("big.bin")));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    SetThreadProgressCallback({});
    EXPECT_EQ(readBytes(local_.path() / "big.bin"), "old contents");
    // Besides the old file, only the hidden part a later download resumes from.
    auto names = local_.names();
    // Partial files kept for resuming are allowed, and anything else left would show up beside
    // big.bin.
    std::erase_if(names, [](const std::string& name) { return ResumeStore::isPartialName(name); });
    EXPECT_EQ(names, std::vector<std::string>{"big.bin"});

    // A second download with no callback completes and replaces the old file with the whole
    // payload.
    ASSERT_TRUE(get("big.bin", local_.file("big.bin"))) << GetLastError();
    EXPECT_TRUE(readBytes(local_.path() / "big.bin") == payload);
}

TEST_F(SftpTest, ADroppedIdleConnectionIsReopenedInItsFolder) {
    serverFile("sub/inside.txt", "x");
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "sub"));
    server_->dropSessions();
    // The server end is gone before the next call, so that call must find the connection dropped.
    ASSERT_TRUE(waitUntil([&] { return server_->sessionsEnded(); }));
    // The listing reopens the connection and returns to sub without any extra call.
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("inside.txt"));
    ASSERT_TRUE(get("inside.txt", local_.file("inside.txt"))) << GetLastError();
}

TEST_F(SftpTest, FolderAndFileOperations) {
    serverFile("keep.txt", "keep");
    // SftpConnection is used directly here, without the WinINet-style layer; login must succeed
    // before the other calls.
    ConnectionSettings settings;
    settings.endpoint = *ServerAddress::parse("127.0.0.1", std::uint16_t(server_->port()));
    settings.user = server_->user();
    settings.password = server_->password();
    settings.protocol = Protocol::Sftp;
    SftpConnection connection(settings);
    ASSERT_EQ(connection.login(nullptr).error, ERROR_SUCCESS);

    // A Result counts as success only when its error is ERROR_SUCCESS.
    auto ok = [](const RemoteConnection::Result& result) { return result.error == ERROR_SUCCESS; };
    ASSERT_TRUE(ok(connection.makeFolder("made", nullptr)));
    ASSERT_TRUE(ok(connection.changeFolder("made", nullptr)));
    writeBytes(files_.path() / "f.txt", "f");
    ASSERT_TRUE(ok(connection.upload(files_.file("f.txt"), "f.txt", false, nullptr)));
    ASSERT_TRUE(ok(connection.rename("f.txt", "g.txt", nullptr)));
    EXPECT_TRUE(fs::exists(server_->home() / "made" / "g.txt"));
    EXPECT_FALSE(fs::exists(server_->home() / "made" / "f.txt"));
    // A target with ../ moves the file up out of made.
    ASSERT_TRUE(ok(connection.rename("g.txt", "../moved.txt", nullptr)));
    EXPECT_EQ(readBytes(server_->home() / "moved.txt"), "f");

    writeBytes(files_.path() / "h.txt", "h");
    ASSERT_TRUE(ok(connection.upload(files_.file("h.txt"), "h.txt", false, nullptr)));
    // An absolute path also works, and a folder that still holds h.txt is refused with 550.
    const auto notEmpty = connection.removeFolder(server_->home().string() + "/made", nullptr);
    EXPECT_EQ(notEmpty.error, ERROR_INTERNET_EXTENDED_ERROR);
    ASSERT_TRUE(notEmpty.reply);
    EXPECT_EQ(notEmpty.reply->code, 550);

    ASSERT_TRUE(ok(connection.deleteFile("h.txt", nullptr)));
    ASSERT_TRUE(ok(connection.changeFolder("..", nullptr)));
    // made is empty after h.txt is deleted, so it can be removed from its parent.
    ASSERT_TRUE(ok(connection.removeFolder("made", nullptr)));
    EXPECT_FALSE(fs::exists(server_->home() / "made"));
    ASSERT_TRUE(ok(connection.deleteFile("moved.txt", nullptr)));

    const auto missing = connection.deleteFile("moved.txt", nullptr);
    EXPECT_EQ(missing.error, ERROR_INTERNET_EXTENDED_ERROR);
    ASSERT_TRUE(missing.reply);
    // Deleting a second time reports the missing file in words.
    EXPECT_EQ(missing.reply->text, "No such file");
    std::vector<RemoteEntry> entries;
    ASSERT_TRUE(ok(connection.list(entries, false, nullptr)));
    // Every test file was removed again, leaving only keep.txt.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "keep.txt");
}

TEST_F(SftpTest, ControlCharactersAndGatewaysAreRefusedBeforeAnythingIsSent) {
    ASSERT_NE(connect(), 0u) << layer_.lastError();
    // CR, LF or a lone CR in any name or path is refused locally, and so is a newline in the user
    // name at connect.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(layer_.connection(), "a\r\nb"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(get("x\ny", local_.file("x")));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    writeBytes(files_.path() / "up.txt", "up");
    EXPECT_FALSE(put(files_.file("up.txt"), "a\rb"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(layer_.connect(server_->address(), server_->user() + "\n", server_->password()), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INVALID_PARAMETER);

    // A TIS gateway relays plain FTP only.
    LayerSession viaGateway(("127.0.0.1:" + std::to_string(server_->port())).c_str());
    const std::size_t before = connectionsSeen();
    EXPECT_EQ(viaGateway.connect(server_->address(), server_->user(), server_->password()), 0u);
    EXPECT_EQ(viaGateway.lastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(connectionsSeen(), before);
}

// --- a server that breaks the rules (scripted_sftp_server.py)

class SftpScriptedTest : public ::testing::Test {
protected:
    // The scripted server breaks protocol rules on purpose, so every host key is accepted and the
    // tests go straight to SftpConnection.
    void SetUp() override {
        server_ = ScriptedSftpServer::start();
        SetThreadTrustCallback([](const TrustQuestion&) { return true; });
        ConnectionSettings settings;
        settings.endpoint = *ServerAddress::parse("127.0.0.1", std::uint16_t(server_->port()));
        settings.user = "user";
        settings.password = "any";
        settings.protocol = Protocol::Sftp;
        connection_.emplace(settings);
        ASSERT_EQ(connection_->login(nullptr).error, ERROR_SUCCESS);
    }
    void TearDown() override { SetThreadTrustCallback({}); }

    // files_ is declared before home_ and data_, whose initializers read files_.path(); members
    // are built in declaration order.
    ScratchFolder files_, local_;
    ScopedEnv home_{"HOME", files_.path().string()};
    ScopedEnv data_{"XDG_DATA_HOME", (files_.path() / "data").string()};
    std::unique_ptr<ScriptedSftpServer> server_;
    std::optional<SftpConnection> connection_;
};

TEST_F(SftpScriptedTest, AListingWithoutEndStopsAtTheBoundAndTheConnectionStays) {
    ASSERT_EQ(connection_->changeFolder("endless", nullptr).error, ERROR_SUCCESS);
    // Prefilled with one entry, so any change by a failed list would show.
    std::vector<RemoteEntry> entries{RemoteEntry{}};
    // An unending listing stops at a size bound with ERROR_NOT_ENOUGH_MEMORY, and nothing is
    // handed back.
    EXPECT_EQ(connection_->list(entries, false, nullptr).error, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(entries.size(), 1u) << "the caller's entries were touched";

    // The same connection still changes folder and lists after the bounded failure.
    ASSERT_EQ(connection_->changeFolder("..", nullptr).error, ERROR_SUCCESS);
    ASSERT_EQ(connection_->list(entries, false, nullptr).error, ERROR_SUCCESS);
    EXPECT_EQ(entries.size(), 5u);
    // One connection in all, so the failure did not force a reconnect.
    EXPECT_EQ(server_->connections(), 1);
}

TEST_F(SftpScriptedTest, ANameTooLongIsLeftOutAndTheRestOfTheFolderIsListed) {
    ASSERT_EQ(connection_->changeFolder("names", nullptr).error, ERROR_SUCCESS);
    std::vector<RemoteEntry> entries;
    ASSERT_EQ(connection_->list(entries, false, nullptr).error, ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    // 64 KiB is kept whole; the 70,000-byte name is left out, never cut.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", std::string(65'536, 'k'), "b.txt"}));
    EXPECT_EQ(server_->connections(), 1);
}

TEST_F(SftpScriptedTest, ADownloadOfAnotherLengthThanTheSizeFailsAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        DWORD error;
    };
    // short.bin and long.bin send fewer or more bytes than their reported size and fail as an
    // aborted connection; hello.txt is the control case that succeeds.
    for (const Case& c :
         {Case{"short.bin", ERROR_INTERNET_CONNECTION_ABORTED},
          Case{"long.bin", ERROR_INTERNET_CONNECTION_ABORTED}, Case{"hello.txt", ERROR_SUCCESS}}) {
        SCOPED_TRACE(c.name);
        const std::string target = local_.file(c.name);
        writeBytes(target, "old contents");
        const auto result = connection_->download(c.name, target, false, false, false, nullptr);
        EXPECT_EQ(result.error, c.error) << (result.reply ? result.reply->text : "");
        if (c.error == ERROR_SUCCESS)
            EXPECT_EQ(readBytes(target).size(), 100'000u);
        else
            EXPECT_EQ(readBytes(target), "old contents");
    }
    EXPECT_EQ(server_->connections(), 1);
    // Three names, one target per case and all written beforehand, so no temporary file remains.
    EXPECT_EQ(local_.names().size(), 3u) << "a temporary file was left";
}

// --- servers that cannot be reached or do not speak

TEST(SftpUnreachableTest, ClosedPortAndSilentServerFailWithTheirOwnErrors) {
    // A listener that never accepts: the TCP connect succeeds, no SSH greeting ever comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialized, so sin_port is 0 and bind takes any free port; getsockname then reads back
    // the port chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens, so the kernel completes TCP connects, but accept is never called.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const int silentPort = ntohs(address.sin_port);
    const int closedPort = freeLoopbackPort();

    // No server reply either way: the kept text says what happened instead.
    struct Case {
        int port;
        DWORD error;
        std::string told;
    };
    for (const Case& c : {Case{closedPort, ERROR_INTERNET_CANNOT_CONNECT,
                               "Failed to connect to 127.0.0.1 port " + std::to_string(closedPort) +
                                   ": Connection refused"},
                          Case{silentPort, ERROR_INTERNET_TIMEOUT, ""}}) {
        SCOPED_TRACE(c.port);
        LayerSession layer;
        // A one-second connect timeout keeps the silent case short.
        layer.setTimeout(INTERNET_OPTION_CONNECT_TIMEOUT, 1000);
        EXPECT_EQ(layer.connect("sftp://127.0.0.1:" + std::to_string(c.port), "user", "pw"), 0u);
        EXPECT_EQ(layer.lastError(), c.error);
        // 99 is a marker value, so the check below shows the call really wrote 0.
        DWORD code = 99;
        char text[512] = {};
        DWORD length = sizeof text;
        ASSERT_TRUE(InternetGetLastResponseInfoA(&code, text, &length));
        EXPECT_EQ(code, 0u);
        // With no expected text, the silent case only requires that some text was kept.
        if (c.told.empty())
            EXPECT_GT(length, 0u) << "libssh2's words are kept";
        else
            EXPECT_EQ(std::string(text), c.told);
    }
    ::close(silent);
}

}  // namespace
}  // namespace tarvix::test
