// The internet layer against real FTP servers (pyftpdlib and vsftpd) on loopback.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "LoopbackPort.h"
#include "ServerProcess.h"
#include "WaitUntil.h"
#include "platform/files/ResumeStore.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// A cancelled binary download keeps its hidden part for the next attempt; nothing else stays.
bool onlyResumeParts(const std::vector<std::string>& names) {
    // all_of is true on an empty list, so a folder with nothing left in it passes. Any name the
    // resume store does not count as partial fails the check.
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return ResumeStore::isPartialName(name); });
}

// Folders shared by the folder and listing cases.
void makeTree(const fs::path& root) {
    // Builds top.txt at the root, alpha/in-alpha.txt, alpha/beta/in-beta.txt and an empty folder.
    // The folder cases check their listings against these names.
    writeBytes(root / "top.txt", "top");
    writeBytes(root / "alpha" / "in-alpha.txt", "a");
    writeBytes(root / "alpha" / "beta" / "in-beta.txt", "b");
    fs::create_directories(root / "empty");
}

class ServerTest : public ::testing::TestWithParam<ServerKind> {
protected:
    // Each test gets a fresh server of the parameter's kind, so command logs and login counts
    // start from nothing.
    void SetUp() override { server_ = FtpTestServer::start(GetParam()); }
    // A failed connect is only an EXPECT here: it returns 0 and the test goes on, and later calls
    // on that handle then fail.
    HINTERNET connect(bool passive = true) {
        HINTERNET c =
            layer_.connect(server_->address(), server_->user(), server_->password(), passive);
        EXPECT_NE(c, 0u) << "connect failed with " << layer_.lastError();
        return c;
    }
    bool get(const std::string& remote, const std::string& local, BOOL failIfExists = 0,
             DWORD type = FTP_TRANSFER_TYPE_BINARY) {
        // Every download asks for write-through. failIfExists defaults to 0, so an existing local
        // file is overwritten.
        return FtpGetFileA(layer_.connection(), remote.c_str(), local.c_str(), failIfExists,
                           FILE_FLAG_WRITE_THROUGH, type, 0);
    }

    std::unique_ptr<FtpTestServer> server_;
    ScratchFolder local_;
    LayerSession layer_;
};

// Every parameterised suite below runs once against each server kind; serverName turns the kind
// into the test name.
const auto bothServers = ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd);
const auto serverName = KindName();

// --- login

enum class LoginCase { Accepted, WrongPassword, UnknownHost, ClosedPort };

// One row of the login table: the case to set up, its display name, the error connect must leave,
// and what the server and the kept reply must show.
struct LoginExpectation {
    LoginCase which;
    const char* name;
    DWORD error;
    int replyCode;  // kept reply after a failure (0: not looked at)
    int usersSeen;  // USER commands the server received
    // Without a reply from the server: what the kept text says instead (null: nothing).
    const char* saidInstead = nullptr;
};

// Test output names the row, not its bytes.
void PrintTo(const LoginExpectation& c, std::ostream* os) {
    *os << c.name;
}

class Login : public ::testing::TestWithParam<std::tuple<ServerKind, LoginExpectation>> {};

TEST_P(Login, ConnectsAndLogsInAtOnceOrSaysWhyNot) {
    // Each row changes only one thing: the password, the host name, or the port, to one with
    // nothing listening.
    const auto& [kind, expect] = GetParam();
    auto server = FtpTestServer::start(kind);
    LayerSession layer;
    std::string address = server->address();
    std::string password = server->password();
    if (expect.which == LoginCase::WrongPassword)
        password = "wrong-password";
    if (expect.which == LoginCase::UnknownHost)
        address = "no-such-host.invalid";
    if (expect.which == LoginCase::ClosedPort)
        address = "127.0.0.1:" + std::to_string(freeLoopbackPort());

    HINTERNET connection = layer.connect(address, server->user(), password);
    // A handle must come back exactly when the expected error is ERROR_SUCCESS.
    EXPECT_EQ(connection != 0, expect.error == ERROR_SUCCESS);
    EXPECT_EQ(layer.lastError(), expect.error);
    const KeptReply reply = lastResponse();
    // For a refused login, the kept reply must start with the server's own code and a space, e.g.
    // "530 ", with no text added on the client side.
    if (expect.replyCode) {
        // The server's words exactly, nothing of libcurl's added.
        EXPECT_EQ(reply.code, DWORD(expect.replyCode));
        EXPECT_EQ(reply.text.substr(0, 4), std::to_string(expect.replyCode) + " ") << reply.text;
        EXPECT_EQ(reply.text.find("Access denied"), std::string::npos) << reply.text;
    }
    if (expect.error != ERROR_SUCCESS && !expect.replyCode) {
        EXPECT_EQ(reply.code, 0u);
        if (expect.saidInstead)
            EXPECT_NE(reply.text.find(expect.saidInstead), std::string::npos) << reply.text;
        else
            EXPECT_EQ(reply.text, "");
    }
    // In every row, including the accepted one, the password used must never appear in the kept
    // text.
    EXPECT_EQ(reply.text.find(password), std::string::npos) << reply.text;
    // usersSeen counts USER commands the server saw: 1 where a login was tried, 0 where resolving
    // or connecting failed first.
    EXPECT_EQ(server->loginCount(), expect.usersSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Login,
    ::testing::Combine(bothServers,
                       ::testing::Values(LoginExpectation{LoginCase::Accepted, "accepted",
                                                          ERROR_SUCCESS, 0, 1},
                                         LoginExpectation{LoginCase::WrongPassword, "wrongPassword",
                                                          ERROR_INTERNET_EXTENDED_ERROR, 530, 1},
                                         // Refused at once, before anything is sent.
                                         LoginExpectation{LoginCase::UnknownHost, "unknownHost",
                                                          ERROR_INTERNET_NAME_NOT_RESOLVED, 0, 0},
                                         LoginExpectation{LoginCase::ClosedPort, "closedPort",
                                                          ERROR_INTERNET_CANNOT_CONNECT, 0, 0,
                                                          "Failed to connect to 127.0.0.1"})),
    [](const auto& info) {
        // Names tests like "<kind>_wrongPassword", using the row's name rather than its bytes.
        return kindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_P(ServerTest, OneLoginServesEveryLaterCall) {
    makeTree(server_->root());
    connect();
    EXPECT_EQ(layer_.list().firstError, ERROR_SUCCESS);
    EXPECT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "alpha"));
    EXPECT_TRUE(get("in-alpha.txt", local_.file("a.txt")));
    EXPECT_TRUE(FtpPutFileA(layer_.connection(), local_.file("a.txt").c_str(), "copy.txt",
                            FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(layer_.list().firstError, ERROR_SUCCESS);
    // Two listings, a folder change, a download and an upload all ran on the one login that
    // connect() made.
    EXPECT_EQ(server_->loginCount(), 1);
}

// --- current folder

struct FolderCase {
    const char* name;
    std::vector<const char*> steps;  // FtpSetCurrentDirectoryA calls, in order
    bool lastSucceeds;
    const char* fileSeenAfter;  // a file the listing of the resulting folder holds
};

// Test output names the row, not its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class Folders : public ::testing::TestWithParam<std::tuple<ServerKind, FolderCase>> {};

TEST_P(Folders, ChangeOrKeepTheCurrentFolder) {
    const auto& [kind, c] = GetParam();
    auto server = FtpTestServer::start(kind);
    makeTree(server->root());
    LayerSession layer;
    ASSERT_NE(layer.connect(server->address(), server->user(), server->password()), 0u);
    // Every step but the last must succeed. Each row needs at least one step, since steps.back()
    // is read unconditionally.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i)
        ASSERT_TRUE(FtpSetCurrentDirectoryA(layer.connection(), c.steps[i])) << c.steps[i];
    const BOOL last = FtpSetCurrentDirectoryA(layer.connection(), c.steps.back());
    // Read at once, before list() can change the thread's last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(last != 0, c.lastSucceeds);
    if (!c.lastSucceeds) {
        EXPECT_EQ(error, ERROR_INTERNET_EXTENDED_ERROR);
        const KeptReply reply = lastResponse();
        EXPECT_EQ(reply.code, 550u);
        EXPECT_EQ(reply.text.substr(0, 4), "550 ") << reply.text;
    }
    // Listing afterwards shows which folder is current: for a refused change, it must still be the
    // folder from the step before.
    const Listing listing = layer.list();
    EXPECT_TRUE(listing.find(c.fileSeenAfter)) << "listing lacks " << c.fileSeenAfter;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Folders,
    ::testing::Combine(
        bothServers,
        ::testing::Values(
            FolderCase{"relative", {"alpha"}, true, "in-alpha.txt"},
            FolderCase{"relativeTwice", {"alpha", "beta"}, true, "in-beta.txt"},
            FolderCase{"absolute", {"alpha", "/alpha/beta"}, true, "in-beta.txt"},
            FolderCase{"trailingSlash", {"alpha/"}, true, "in-alpha.txt"},
            FolderCase{"parent", {"alpha/beta", ".."}, true, "in-alpha.txt"},
            FolderCase{"root", {"alpha", "/"}, true, "top.txt"},
            FolderCase{
                "refusedKeepsTheOldFolder", {"alpha", "no-such-folder"}, false, "in-alpha.txt"},
            FolderCase{"refusedAbsolute", {"/no/such/folder"}, false, "top.txt"},
            FolderCase{"aFileIsNoFolder", {"alpha", "/top.txt"}, false, "in-alpha.txt"},
            // Sent as it is; these servers know no folder of that name.
            FolderCase{"backslash", {"alpha", "\\"}, false, "in-alpha.txt"})),
    [](const auto& info) {
        return kindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_P(ServerTest, FolderChangesAndTransfersElsewhereKeepTrackOfEachOther) {
    makeTree(server_->root());
    connect();
    const HINTERNET c = layer_.connection();
    ASSERT_TRUE(FtpSetCurrentDirectoryA(c, "alpha"));
    // An absolute path in a download is resolved by the server without changing the current
    // folder, so the next relative name still finds in-alpha.txt in alpha.
    ASSERT_TRUE(get("/top.txt", local_.file("1")));
    EXPECT_EQ(readBytes(local_.path() / "1"), "top");
    ASSERT_TRUE(get("in-alpha.txt", local_.file("2")));
    EXPECT_EQ(readBytes(local_.path() / "2"), "a");
    ASSERT_TRUE(FtpSetCurrentDirectoryA(c, "/"));
    EXPECT_TRUE(layer_.list().find("top.txt"));
    ASSERT_TRUE(FtpSetCurrentDirectoryA(c, "alpha"));
    // A path with ".." or a subfolder is also taken relative to alpha, and the listing after it
    // shows alpha is still current.
    ASSERT_TRUE(get("../top.txt", local_.file("3")));
    EXPECT_EQ(readBytes(local_.path() / "3"), "top");
    ASSERT_TRUE(get("beta/in-beta.txt", local_.file("4")));
    EXPECT_EQ(readBytes(local_.path() / "4"), "b");
    EXPECT_TRUE(layer_.list().find("in-alpha.txt"));
    // Changing to the folder already current must succeed too.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(c, "/alpha/beta"));
    ASSERT_TRUE(FtpSetCurrentDirectoryA(c, "/alpha/beta"));
    EXPECT_TRUE(layer_.list().find("in-beta.txt"));
}

// --- listing

TEST_P(ServerTest, ListsFilesAndFoldersWithTheirDetails) {
    const fs::path root = server_->root();
    writeBytes(root / "file.bin", std::string(1234, 'x'));
    fs::create_directories(root / "folder");
    writeBytes(root / "name with spaces.txt", "s");
    writeBytes(root / ".hidden", "h");
    writeBytes(root /
                   "gr\xC3\xBC\xC3\x9F"
                   "e.txt",
               "u");
    // 2020-01-02 12:00:00 UTC: old enough for LIST to show a year, not a time.
    const std::int64_t stamp = 1577966400;
    fs::last_write_time(
        root / "file.bin",
        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{stamp}}));
    connect();
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_EQ(listing.endError, ERROR_NO_MORE_FILES);

    const auto* file = listing.find("file.bin");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(file->nFileSizeLow, 1234u);
    EXPECT_EQ(file->nFileSizeHigh, 0u);
    // FILETIME counts 100-ns ticks since 1601, so ticks / 10^7 gives seconds, and subtracting
    // 11644473600 moves the count to 1970. Here: (1577966400 + 11644473600) · 10^7 ticks gives
    // back the stamp. One day is allowed because a year-style LIST line carries only a date.
    const std::uint64_t ticks = (std::uint64_t(file->ftLastWriteTime.dwHighDateTime) << 32) |
                                file->ftLastWriteTime.dwLowDateTime;
    const std::int64_t seconds = std::int64_t(ticks / 10000000) - 11644473600;
    EXPECT_LE(std::llabs(seconds - stamp), 86400) << "modified " << seconds;

    ASSERT_TRUE(listing.find("folder"));
    EXPECT_EQ(listing.find("folder")->dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    for (const char* name : {"name with spaces.txt", ".hidden",
                             "gr\xC3\xBC\xC3\x9F"
                             "e.txt"}) {
        ASSERT_TRUE(listing.find(name)) << name;
        EXPECT_EQ(listing.find(name)->dwFileAttributes, FILE_ATTRIBUTE_NORMAL) << name;
    }
    // The folder itself and its parent are no entries of it (an empty folder is empty).
    const auto names = listing.names();
    // "readonly" is not created here: it is already in the server's root, the same folder the
    // refused-upload case changes into.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"file.bin", "folder", "name with spaces.txt", ".hidden",
                                     "gr\xC3\xBC\xC3\x9F"
                                     "e.txt",
                                     "readonly"}));
    // Checked apart from the set, because the set would hide an entry listed twice.
    EXPECT_EQ(names.size(), 6u);
}

TEST_P(ServerTest, AnEmptyFolderGives18) {
    fs::create_directories(server_->root() / "empty");
    connect();
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "empty"));
    const Listing listing = layer_.list();
    // An empty folder fails on the first find with ERROR_NO_MORE_FILES rather than yielding an
    // entry.
    EXPECT_EQ(listing.firstError, ERROR_NO_MORE_FILES);
    EXPECT_TRUE(listing.entries.empty());
}

TEST_P(ServerTest, ListsAFolderOf30000Entries) {
    constexpr int count = 30000;
    const fs::path folder = server_->root() / "many";
    fs::create_directories(folder);
    // Zero-padded names f00000 to f29999 are all distinct, so 30000 names with 30000 unique ones
    // shows none lost or repeated.
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        writeBytes(folder / name, "");
    }
    connect();
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "/many"));
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_EQ(listing.endError, ERROR_NO_MORE_FILES);
    const auto names = listing.names();
    const std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(names.size(), std::size_t(count));
    EXPECT_EQ(unique.size(), std::size_t(count));
    EXPECT_TRUE(unique.contains("f00000"));
    EXPECT_TRUE(unique.contains("f29999"));
}

TEST_P(ServerTest, ASearchPatternSelectsNames) {
    writeBytes(server_->root() / "a.txt", "1");
    writeBytes(server_->root() / "b.txt", "2");
    writeBytes(server_->root() / "c.bin", "3");
    connect();
    WIN32_FIND_DATAA data{};
    HINTERNET search = FtpFindFirstFileA(layer_.connection(), "*.txt", &data, 0, 0);
    ASSERT_NE(search, 0u);
    // The first match comes back through FtpFindFirstFileA's data; only later ones come from
    // InternetFindNextFileA.
    std::set<std::string> names{data.cFileName};
    while (InternetFindNextFileA(search, &data))
        names.insert(data.cFileName);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    InternetCloseHandle(search);
    // A pattern matching nothing returns no handle and sets ERROR_NO_MORE_FILES.
    EXPECT_EQ(FtpFindFirstFileA(layer_.connection(), "*.none", &data, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

// --- transfers, passive and active

class Transfers : public ::testing::TestWithParam<std::tuple<ServerKind, bool>> {
protected:
    void SetUp() override {
        server_ = FtpTestServer::start(std::get<0>(GetParam()));
        ASSERT_NE(
            layer_.connect(server_->address(), server_->user(), server_->password(), passive()),
            0u);
    }
    // The second parameter picks passive (true) or active (false) data connections for the whole
    // test.
    bool passive() const { return std::get<1>(GetParam()); }
    void expectDataConnectionsOfTheRightKind() {
        const auto log = server_->commandLog();
        // Counts are taken from the server's own log. The chosen mode must have sent EPSV or PASV
        // (or EPRT or PORT), and the other mode's commands never.
        const int passiveCommands = countCommands(log, "EPSV") + countCommands(log, "PASV");
        const int activeCommands = countCommands(log, "EPRT") + countCommands(log, "PORT");
        EXPECT_GT(passive() ? passiveCommands : activeCommands, 0);
        EXPECT_EQ(passive() ? activeCommands : passiveCommands, 0);
    }

    std::unique_ptr<FtpTestServer> server_;
    ScratchFolder local_;
    LayerSession layer_;
};

TEST_P(Transfers, BinaryIsByteExactBothWays) {
    // 3 << 20 is 3,145,728 bytes. Comparing inside EXPECT_TRUE means a mismatch does not print
    // both payloads.
    const std::string payload = binaryPayload(3 << 20);
    writeBytes(local_.path() / "up.bin", payload);
    ASSERT_TRUE(FtpPutFileA(layer_.connection(), local_.file("up.bin").c_str(), "stored.bin",
                            FTP_TRANSFER_TYPE_BINARY, 0))
        << GetLastError();
    EXPECT_TRUE(readBytes(server_->root() / "stored.bin") == payload) << "upload changed bytes";

    writeBytes(server_->root() / "remote.bin", payload);
    ASSERT_TRUE(FtpGetFileA(layer_.connection(), "remote.bin", local_.file("down.bin").c_str(), 0,
                            FILE_FLAG_WRITE_THROUGH, FTP_TRANSFER_TYPE_BINARY, 0))
        << GetLastError();
    EXPECT_TRUE(readBytes(local_.path() / "down.bin") == payload) << "download changed bytes";
    EXPECT_GT(countCommands(server_->commandLog(), "TYPE I"), 0);
    expectDataConnectionsOfTheRightKind();
}

TEST_P(Transfers, AsciiKeepsLocalLineEndsOnARoundTrip) {
    // Includes an empty line, so the round trip must keep a blank line as well as ordinary line
    // ends.
    const std::string text = "one\ntwo\n\nthree\n";
    writeBytes(local_.path() / "text.txt", text);
    ASSERT_TRUE(FtpPutFileA(layer_.connection(), local_.file("text.txt").c_str(), "text.txt",
                            FTP_TRANSFER_TYPE_ASCII, 0))
        << GetLastError();
    ASSERT_TRUE(FtpGetFileA(layer_.connection(), "text.txt", local_.file("back.txt").c_str(), 0, 0,
                            FTP_TRANSFER_TYPE_ASCII, 0))
        << GetLastError();
    EXPECT_EQ(readBytes(local_.path() / "back.txt"), text);

    // A server file with bare LF endings must come back locally as LF endings, unchanged.
    writeBytes(server_->root() / "unix.txt", "a\nb\n");
    ASSERT_TRUE(FtpGetFileA(layer_.connection(), "unix.txt", local_.file("unix.txt").c_str(), 0, 0,
                            FTP_TRANSFER_TYPE_ASCII, 0));
    EXPECT_EQ(readBytes(local_.path() / "unix.txt"), "a\nb\n");
    EXPECT_GT(countCommands(server_->commandLog(), "TYPE A"), 0);
    expectDataConnectionsOfTheRightKind();
}

TEST_P(Transfers, ListingUsesTheChosenDataConnection) {
    writeBytes(server_->root() / "x.txt", "x");
    const Listing listing = layer_.list();
    EXPECT_TRUE(listing.find("x.txt"));
    expectDataConnectionsOfTheRightKind();
}

INSTANTIATE_TEST_SUITE_P(Table, Transfers, ::testing::Combine(bothServers, ::testing::Bool()),
                         [](const auto& info) {
                             // Names tests "<kind>_passive" or "<kind>_active".
                             return kindName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

// --- what a failed transfer leaves behind

TEST_P(ServerTest, AMissingRemoteFileLeavesTheLocalFileUntouched) {
    connect();
    writeBytes(local_.path() / "keep.txt", "precious");
    // The local file exists before the failed download and must survive it.
    EXPECT_FALSE(get("no-such-file.txt", local_.file("keep.txt")));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    EXPECT_EQ(reply.code, 550u);
    EXPECT_EQ(reply.text.substr(0, 4), "550 ");
    EXPECT_EQ(readBytes(local_.path() / "keep.txt"), "precious");
    // Besides keep.txt being untouched, no temporary or partial file may remain in the folder.
    EXPECT_EQ(local_.names(), std::vector<std::string>{"keep.txt"});
    // The refusal shown is RETR's own, even where a SIZE asked first was refused too.
    const auto log = server_->commandLog();
    // RETR was sent once and is the last command, so the kept 550 belongs to it.
    EXPECT_EQ(countCommands(log, "RETR no-such-file.txt"), 1);
    EXPECT_EQ(log.back().rfind("RETR no-such-file.txt", 0), 0u);
}

TEST_P(ServerTest, FailIfExistsRefusesBeforeAsking) {
    writeBytes(server_->root() / "r.txt", "remote");
    connect();
    writeBytes(local_.path() / "r.txt", "local");
    // With failIfExists set and the local file present, the call fails with ERROR_FILE_EXISTS and
    // sends no RETR. A new local name then succeeds.
    EXPECT_FALSE(get("r.txt", local_.file("r.txt"), 1));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(readBytes(local_.path() / "r.txt"), "local");
    EXPECT_EQ(countCommands(server_->commandLog(), "RETR"), 0);
    EXPECT_TRUE(get("r.txt", local_.file("new.txt"), 1));
    EXPECT_EQ(readBytes(local_.path() / "new.txt"), "remote");
}

TEST_P(ServerTest, LocalProblemsAreLocalErrors) {
    writeBytes(server_->root() / "r.txt", "remote");
    connect();
    // Each local fault is reported by its own code: a missing target folder, a missing source, or
    // a folder as source. No STOR or RETR is sent for any of them.
    EXPECT_FALSE(get("r.txt", local_.file("no-such-folder/r.txt")));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FtpPutFileA(layer_.connection(), local_.file("missing.txt").c_str(), "m.txt",
                             FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(FtpPutFileA(layer_.connection(), local_.path().c_str(), "dir.txt",
                             FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(countCommands(server_->commandLog(), "STOR"), 0);
    EXPECT_EQ(countCommands(server_->commandLog(), "RETR"), 0);
}

TEST_P(ServerTest, AnUploadTheServerRefusesKeepsItsReply) {
    connect();
    writeBytes(local_.path() / "a.txt", "a");
    // readonly already exists in the server's root. Only the upload into it is refused.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "readonly"));
    EXPECT_FALSE(FtpPutFileA(layer_.connection(), local_.file("a.txt").c_str(), "a.txt",
                             FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    // Either refusal code is accepted, since both server kinds are run.
    EXPECT_TRUE(reply.code == 550 || reply.code == 553) << reply.text;
    EXPECT_FALSE(fs::exists(server_->root() / "readonly" / "a.txt"));
}

// --- progress and cancel

TEST_P(ServerTest, ProgressReportsAnUploadToItsEnd) {
    connect();
    const std::string payload = binaryPayload(2 << 20);
    writeBytes(local_.path() / "p.bin", payload);
    std::uint64_t lastDone = 0, lastTotal = 0;
    bool monotonic = true;
    // monotonic turns false for good once done goes backwards. Returning true lets the upload
    // continue.
    SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t total) {
        monotonic = monotonic && done >= lastDone;
        lastDone = done;
        lastTotal = total;
        return true;
    });
    const BOOL ok = FtpPutFileA(layer_.connection(), local_.file("p.bin").c_str(), "p.bin",
                                FTP_TRANSFER_TYPE_BINARY, 0);
    // Cleared before any ASSERT can leave the test, because the callback refers to locals of this
    // body.
    SetThreadProgressCallback({});
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_TRUE(monotonic);
    // The last report must reach the full 2 << 20 = 2,097,152 bytes for both done and total.
    EXPECT_EQ(lastDone, payload.size());
    EXPECT_EQ(lastTotal, payload.size());
}

TEST_P(ServerTest, ACallbackThatSaysStopCancelsAndTheNextCallWorks) {
    const std::string payload = binaryPayload(32 << 20);
    writeBytes(server_->root() / "big.bin", payload);
    connect();
    // The call may continue only while done is 0. The first report with any bytes stops it.
    SetThreadProgressCallback([](std::uint64_t done, std::uint64_t) { return done == 0; });
    const BOOL ok = get("big.bin", local_.file("big.bin"));
    // The error is taken before the callback is cleared, so nothing in between can overwrite it.
    const DWORD error = GetLastError();
    SetThreadProgressCallback({});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_TRUE(onlyResumeParts(local_.names())) << "a temporary file was left";

    // After the cancel, the same connection downloads the whole file byte for byte.
    ASSERT_TRUE(get("big.bin", local_.file("big.bin"))) << GetLastError();
    EXPECT_TRUE(readBytes(local_.path() / "big.bin") == payload);
}

TEST_P(ServerTest, CancelFromAnotherThreadStopsARunningCall) {
    writeBytes(server_->root() / "big.bin", binaryPayload(32 << 20));
    makeTree(server_->root());
    connect();
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "alpha"));
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, cancelled = false;
    std::atomic<DWORD> workerError{0};
    std::thread worker([&] {
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
            // Reports of 0 bytes pass straight through, so the wait below starts only once data is
            // flowing.
            if (done == 0)
                return true;
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // Holds the transfer for up to 10 s until the main thread has cancelled. Returning
            // true means the stop must come from InternetCancelRequests, not from the callback.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return cancelled; });
            return true;
        });
        if (!FtpGetFileA(layer_.connection(), "/big.bin", local_.file("big.bin").c_str(), 0, 0,
                         FTP_TRANSFER_TYPE_BINARY, 0))
            workerError = GetLastError();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
        // Called while the worker waits inside its callback. wait_for has released the mutex, so
        // the main thread holds it here.
        InternetCancelRequests(layer_.session());
        cancelled = true;
        changed.notify_all();
    }
    worker.join();
    // workerError is atomic because the worker writes it; it is read only after join.
    EXPECT_EQ(workerError, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_TRUE(onlyResumeParts(local_.names()));
    // The next call logs in again and is back in the folder it left.
    const Listing listing = layer_.list();
    EXPECT_TRUE(listing.find("in-alpha.txt"));
    // A second login shows the cancel ended the control connection. in-alpha.txt in the listing
    // shows the new login went back to alpha.
    EXPECT_EQ(server_->loginCount(), 2);
}

// --- a connection the server closed while idle

class IdleServerTest : public ::testing::TestWithParam<ServerKind> {};

TEST_P(IdleServerTest, IsReopenedAndBackInItsFolder) {
    ServerOptions options;
    // With a one-second idle limit, the server drops the connection soon after the folder change.
    options.idleTimeoutSeconds = 1;
    auto server = FtpTestServer::start(GetParam(), options);
    makeTree(server->root());
    LayerSession layer;
    ASSERT_NE(layer.connect(server->address(), server->user(), server->password()), 0u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer.connection(), "alpha"));
    // waitUntil polls until the server reports exactly one idle drop, so the listing below meets a
    // closed connection.
    ASSERT_TRUE(waitUntil([&] { return server->idleDrops() == 1; }))
        << "the server never closed the idle connection";
    const Listing listing = layer.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("in-alpha.txt"));
    // Two logins: the first one and the reconnect that listing caused, which also returned to
    // alpha.
    EXPECT_EQ(server->loginCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, IdleServerTest, bothServers, serverName);

// --- handles

TEST_P(ServerTest, ClosingAParentInvalidatesItsChildren) {
    makeTree(server_->root());
    HINTERNET connection = connect();
    WIN32_FIND_DATAA data{};
    HINTERNET search = FtpFindFirstFileA(connection, "*.*", &data, 0, 0);
    ASSERT_NE(search, 0u);
    // A search handle is no connection handle, nor the other way round.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(search, "/"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetFindNextFileA(connection, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Timeouts belong to sessions and connections, not to searches.
    DWORD ms = 5000;
    // A timeout can be set on a connection, but on a search it fails with
    // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
    EXPECT_TRUE(InternetSetOptionA(connection, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
    EXPECT_FALSE(InternetSetOptionA(search, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

    // Closing the session makes its connection and search invalid too, so using them, or closing
    // them again, fails.
    EXPECT_TRUE(InternetCloseHandle(layer_.session()));
    EXPECT_FALSE(InternetFindNextFileA(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, "/"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetCloseHandle(connection));
    EXPECT_FALSE(InternetCloseHandle(search));
}

INSTANTIATE_TEST_SUITE_P(Table, ServerTest, bothServers, serverName);

}  // namespace
}  // namespace tarvix::test
