// The internet layer against servers that misbehave on purpose, and through a gateway.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "ScriptedFtpServer.h"
#include "ServerProcess.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

namespace tarvix::test {
namespace {

using namespace tarvix::net;

// Members are destroyed in reverse order: the local folder, then the session, then the server.
class Scripted : public ::testing::Test {
protected:
    // The scenario picks the scripted server's behaviour; args tune it.
    void start(const std::string& scenario, const std::vector<std::string>& args = {}) {
        server_ = ScriptedFtpServer::start(scenario, args);
    }
    // Logs in as "tester"; returns 0 on failure.
    HINTERNET connect() { return layer_.connect(server_->address(), "tester", "secret"); }

    std::unique_ptr<ScriptedFtpServer> server_;
    LayerSession layer_;
    ScratchFolder local_;
};

TEST_F(Scripted, AMultiLineRefusalIsKeptWhole) {
    start("multiline-530");
    EXPECT_EQ(connect(), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const std::string expected =
        "530-Login incorrect.\r\n530-This account is not allowed here.\r\n530 Goodbye.";

    // Without a buffer: the length of the text.
    DWORD code = 0;
    // A zero length with no buffer asks only for the size.
    DWORD length = 0;
    ASSERT_TRUE(InternetGetLastResponseInfoA(&code, nullptr, &length));
    EXPECT_EQ(code, 530u);
    EXPECT_EQ(length, expected.size());

    // A buffer of exactly that length: the text, and no zero written past it.
    std::string exact(length + 1, '#');
    // The buffer holds one byte more than the length given, so the trailing '#' shows that no zero
    // was written past the stated size.
    ASSERT_TRUE(InternetGetLastResponseInfoA(&code, exact.data(), &length));
    EXPECT_EQ(exact.substr(0, expected.size()), expected);
    EXPECT_EQ(exact.back(), '#');
    EXPECT_EQ(length, expected.size());

    // Room to spare: the text and its terminating zero.
    char roomy[256];
    // The '#' fill shows whether a terminating zero was written.
    std::memset(roomy, '#', sizeof roomy);
    // The full 256 bytes are offered.
    length = sizeof roomy;
    ASSERT_TRUE(InternetGetLastResponseInfoA(&code, roomy, &length));
    // EXPECT_STREQ needs the zero terminator written right after the text.
    EXPECT_STREQ(roomy, expected.c_str());
    EXPECT_EQ(length, expected.size());

    // Too small: as much as fits, 122, and the length needed.
    char small[11];
    // 11 bytes, but only 10 are offered: small[10] is a sentinel that must stay '#'.
    std::memset(small, '#', sizeof small);
    length = 10;
    // The call fails with ERROR_INSUFFICIENT_BUFFER, copies the first 10 bytes with no terminator
    // and sets length to the size needed.
    EXPECT_FALSE(InternetGetLastResponseInfoA(&code, small, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small, 10), expected.substr(0, 10));
    EXPECT_EQ(small[10], '#');
    EXPECT_EQ(length, expected.size());
}

TEST_F(Scripted, ARefusedFolderChangeKeepsTheWholeReply) {
    start("refuse-cwd-multiline");
    ASSERT_NE(connect(), 0u);
    EXPECT_FALSE(FtpSetCurrentDirectoryA(layer_.connection(), "docs"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    EXPECT_EQ(reply.code, 550u);
    EXPECT_EQ(reply.text,
              "550-Cannot change to that folder.\r\n550-It does not exist or you may not enter "
              "it.\r\n550 Request refused.");
}

// A 1000 ms receive timeout turns the server's silence after login into ERROR_INTERNET_TIMEOUT.
// Only one PASS appears in its log, so the login was not repeated.
TEST_F(Scripted, AServerSilentAfterLoginTimesOut) {
    start("silent-after-login");
    layer_.setTimeout(INTERNET_OPTION_RECEIVE_TIMEOUT, 1000);
    // libcurl asks PWD right after the login, so the stall shows in the connect itself. How
    // soon: bench/stop_bench.
    EXPECT_EQ(connect(), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(countCommands(server_->commandLog(), "PASS"), 1);
}

// The parameter is the option whose timeout is set to 1000 ms.
class NeverAnswers : public Scripted, public ::testing::WithParamInterface<DWORD> {};

// Either timeout on its own must end a connect to a server that never greets with
// ERROR_INTERNET_TIMEOUT.
TEST_P(NeverAnswers, AServerThatNeverGreetsTimesOut) {
    start("never-answers");
    layer_.setTimeout(GetParam(), 1000);
    EXPECT_EQ(connect(), 0u);
    EXPECT_EQ(layer_.lastError(), ERROR_INTERNET_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Table, NeverAnswers,
                         ::testing::Values(INTERNET_OPTION_CONNECT_TIMEOUT,
                                           INTERNET_OPTION_RECEIVE_TIMEOUT),
                         [](const auto& info) {
                             // Gives the two cases readable test names.
                             return info.param == INTERNET_OPTION_CONNECT_TIMEOUT ? "connect"
                                                                                  : "receive";
                         });

// The server closes the connection once it has idled, with "1" passed to the scenario. The next
// listing must still succeed in /docs. A second USER in the log shows the layer logged in again
// and went back to that folder.
TEST_F(Scripted, AGoodbyeAfterIdlingIsFollowedByAFreshLogin) {
    start("idle-421", {"1"});
    ASSERT_NE(connect(), 0u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "docs"));
    // waitUntil polls until the server counts one idle drop.
    ASSERT_TRUE(waitUntil([&] { return server_->idleDrops() == 1; }))
        << "the server never closed the idle connection";
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("notes.txt")) << "not back in /docs";
    EXPECT_EQ(countCommands(server_->commandLog(), "USER"), 2);
}

// The data connection drops during a download. The call must fail as aborted or reset and leave no
// file of any kind in the local folder.
TEST_F(Scripted, ADroppedDataConnectionLeavesNoFile) {
    start("drop-data");
    ASSERT_NE(connect(), 0u);
    EXPECT_FALSE(FtpGetFileA(layer_.connection(), "hello.txt", local_.file("hello.txt").c_str(), 0,
                             0, FTP_TRANSFER_TYPE_BINARY, 0));
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_ABORTED ||
                error == ERROR_INTERNET_CONNECTION_RESET)
        << error;
    // The server's last word was its 150: no answer to show, so libcurl's words are kept.
    DWORD code = 99;
    // code starts at 99, so reading 0 proves the call wrote it.
    char text[512] = {};
    DWORD length = sizeof text;
    ASSERT_TRUE(InternetGetLastResponseInfoA(&code, text, &length));
    EXPECT_EQ(code, 0u);
    // The text kept is not the server's 150, and it is not empty.
    EXPECT_TRUE(length > 0 && std::string(text).rfind("150", 0) != 0) << text;
    EXPECT_TRUE(local_.names().empty()) << "a partial or temporary file was left";
}

// The scripted listing mixes garbage lines with good entries. Only the good entries come back, in
// order, including names of 259 and MAX_PATH characters.
TEST_F(Scripted, GarbageInAListingIsSkipped) {
    start("garbage-listing");
    ASSERT_NE(connect(), 0u);
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    // A name longer than the record's 259 characters fills it with no zero after it: the
    // caller cannot mistake its first bytes for a name.
    EXPECT_EQ(listing.names(),
              (std::vector<std::string>{"first.txt", "folder one", "last.txt",
                                        std::string(259, 'L'), std::string(MAX_PATH, 'M')}));
    ASSERT_TRUE(listing.find("folder one"));
    // The folder entry carries the directory attribute and the file its size of 1234 in the low
    // word.
    EXPECT_EQ(listing.find("folder one")->dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(listing.find("first.txt")->nFileSizeLow, 1234u);
}

// A server that answers a listing naming its folder with 450 (which libcurl takes for an empty
// folder) is asked by CWD instead: the folder lists as before, never as empty.
TEST_F(Scripted, AListingRefusedWithItsPathIsAskedByCwd) {
    // The server refuses a LIST that names the folder with 450. The layer must then list after
    // CWD, so the folder is not shown as empty.
    start("list-path-450");
    const HINTERNET connection = connect();
    ASSERT_NE(connection, 0u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "/docs"));
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_FALSE(listing.names().empty());
    const std::vector<std::string> log = server_->commandLog();
    // The bare "LIST -a" is searched only after the named one, so the order is checked as well as
    // presence.
    const auto named = std::find(log.begin(), log.end(), "LIST -a /docs");
    ASSERT_NE(named, log.end());
    EXPECT_NE(std::find(named, log.end(), "LIST -a"), log.end()) << "no listing after the CWD";
}

// A listing is bounded in entries as well as in bytes: tiny lines may not make millions of
// entries. Exactly the bound lists; one more fails with 8, and the connection goes on.
TEST_F(Scripted, AListingBeyondTwoMillionEntriesFailsWithNotEnoughMemory) {
    // The argument for the scenario, the error FtpFindFirstFileA must leave, and how many entries
    // must come back.
    struct Case {
        const char* lines;
        DWORD firstError;
        std::size_t entries;
    };
    for (const Case& c :
         {Case{"2000000", ERROR_SUCCESS, 2000000}, Case{"2000001", ERROR_NOT_ENOUGH_MEMORY, 0}}) {
        // Failures are tagged with the line count of the run.
        SCOPED_TRACE(c.lines);
        // Each run starts a fresh server, replacing the previous one.
        start("tiny-lines", {c.lines});
        const HINTERNET connection = connect();
        ASSERT_NE(connection, 0u);
        ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "/docs"));
        WIN32_FIND_DATAA data{};
        const HINTERNET search = FtpFindFirstFileA(connection, "*.*", &data, 0, 0);
        EXPECT_EQ(GetLastError(), c.firstError);
        std::size_t entries = 0;
        if (search) {
            // FtpFindFirstFileA already returned the first entry, so counting starts at 1 and each
            // successful InternetFindNextFileA adds one.
            for (entries = 1; InternetFindNextFileA(search, &data);)
                ++entries;
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
            // The last entry read is named "x".
            EXPECT_STREQ(data.cFileName, "x");
            InternetCloseHandle(search);
        }
        EXPECT_EQ(entries, c.entries);

        // The same connection lists the next folder as usual.
        ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "/"));
        const Listing after = layer_.list();
        EXPECT_EQ(after.firstError, ERROR_SUCCESS);
        EXPECT_EQ(after.names(), (std::vector<std::string>{"docs", "hello.txt"}));
    }
}

// The PASV reply names another host. The listing and a download must still work, and the file's
// bytes must be the server's.
TEST_F(Scripted, APassiveReplyNamingAnotherHostIsIgnored) {
    start("pasv-wrong-address");
    ASSERT_NE(connect(), 0u);
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("hello.txt"));
    ASSERT_TRUE(FtpGetFileA(layer_.connection(), "hello.txt", local_.file("hello.txt").c_str(), 0,
                            0, FTP_TRANSFER_TYPE_BINARY, 0))
        << GetLastError();
    EXPECT_EQ(readBytes(local_.path() / "hello.txt"), "Hello from the scripted server.\r\n");
}

// --- lengths the server announced or reports

class WrongLength : public Scripted, public ::testing::WithParamInterface<const char*> {};

// For each of the three lengths, the download fails with ERROR_INTERNET_CONNECTION_ABORTED. The
// existing "precious" file is untouched, and no other file is left beside it.
TEST_P(WrongLength, ADownloadOfAnotherLengthFailsAndKeepsTheOldFile) {
    start("wrong-length", {GetParam()});
    ASSERT_NE(connect(), 0u);
    writeBytes(local_.path() / "hello.txt", "precious");
    EXPECT_FALSE(FtpGetFileA(layer_.connection(), "hello.txt", local_.file("hello.txt").c_str(), 0,
                             0, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_EQ(readBytes(local_.path() / "hello.txt"), "precious");
    EXPECT_EQ(local_.names(), std::vector<std::string>{"hello.txt"}) << "a partial file was left";
}

// The scenario argument doubles as the test name.
INSTANTIATE_TEST_SUITE_P(Table, WrongLength, ::testing::Values("short", "long", "under"),
                         [](const auto& info) { return std::string(info.param); });

// 10000 bytes are uploaded, and the server's 213 reply reports 5000. The upload must fail with
// ERROR_INTERNET_EXTENDED_ERROR and keep that reply as the text to show.
TEST_F(Scripted, AnUploadTheServerCutShortFailsWithItsWords) {
    start("truncating-store");
    ASSERT_NE(connect(), 0u);
    writeBytes(local_.path() / "up.bin", std::string(10000, 'u'));
    EXPECT_FALSE(FtpPutFileA(layer_.connection(), local_.file("up.bin").c_str(), "up.bin",
                             FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    EXPECT_EQ(reply.code, 213u);
    EXPECT_EQ(reply.text, "213 5000");
}

// --- resuming: the server's bytes and hashes are checked, not believed

struct ResumeCase {
    // Names the test and is printed for the row.
    const char* name;
    // Passed to the resume scenario: how it answers REST and, optionally, a hash verb and whether
    // the hash agrees.
    std::vector<std::string> args;
    DWORD error;              // of the resumed download
    const char* hashCommand;  // what the client asks the server's hash with, if anything
};

// Test output names the row, not its bytes.
void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptedResume : public Scripted, public ::testing::WithParamInterface<ResumeCase> {
protected:
    // Always fetches remote big.bin; only the local name varies.
    BOOL get(const std::string& target) {
        return FtpGetFileA(layer_.connection(), "big.bin", local_.file(target).c_str(), 0, 0,
                           FTP_TRANSFER_TYPE_BINARY, 0);
    }
    // Counts the resume records under this fixture's cache; a missing folder counts as zero.
    std::size_t records() const {
        const auto folder = cache_.path() / "tarvix-ftp" / "resume";
        return std::filesystem::exists(folder)
                   ? std::size_t(std::distance(std::filesystem::directory_iterator(folder),
                                               std::filesystem::directory_iterator()))
                   : 0;
    }

    ScratchFolder cache_;
    // Declared after cache_, so it is built once the scratch cache exists and records land there.
    ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.path().string()};
};

// A local "precious" file exists and the first attempt is cancelled at 1 MiB, keeping one part and
// one record. Then each row checks the second attempt's outcome, its single REST at the part's
// size and which hash verb, if any, was asked.
TEST_P(ScriptedResume, AResumedFileIsUsedOnlyWhenItsLengthAndHashAgree) {
    const ResumeCase& c = GetParam();
    start("resume", c.args);
    ASSERT_NE(connect(), 0u);
    writeBytes(local_.path() / "big.bin", "precious");
    // The first attempt stops halfway and keeps its part.
    SetThreadProgressCallback([](std::uint64_t done, std::uint64_t) { return done < (1u << 20); });
    EXPECT_FALSE(get("big.bin"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    SetThreadProgressCallback({});
    std::vector<std::string> parts = local_.names();
    // Dropping the target's name leaves just the part.
    std::erase(parts, "big.bin");
    ASSERT_EQ(parts.size(), 1u);
    const auto kept = std::filesystem::file_size(local_.path() / parts[0]);
    ASSERT_EQ(records(), 1u);

    const std::size_t logBefore = server_->commandLog().size();
    const BOOL ok = get("big.bin");
    // Success is mapped to ERROR_SUCCESS, so the outcome can be compared with the row's error.
    EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), c.error);
    std::vector<std::string> log = server_->commandLog();
    // Keeps only the commands of the second attempt.
    log.erase(log.begin(), log.begin() + long(logBefore));
    // Every row sends exactly one REST at the kept size, including the rows where the server
    // refuses or ignores it.
    EXPECT_EQ(countCommands(log, "REST " + std::to_string(kept)), 1);
    // The row's hash verb is sent once for /big.bin, and every other verb is never sent.
    for (const char* verb : {"HASH", "XSHA256", "XSHA1", "XMD5"}) {
        const bool asked = c.hashCommand && std::string(verb) == c.hashCommand;
        EXPECT_EQ(countCommands(log, std::string(verb) + " /big.bin"), asked ? 1 : 0) << verb;
    }
    // Either way the part and its record are used up.
    EXPECT_EQ(records(), 0u);
    // A failed resume leaves the old target untouched and removes the part.
    if (c.error != ERROR_SUCCESS) {
        EXPECT_EQ(readBytes(local_.path() / "big.bin"), "precious");
        EXPECT_EQ(local_.names(), std::vector<std::string>{"big.bin"}) << "the part stayed";
        return;
    }
    EXPECT_EQ(local_.names(), std::vector<std::string>{"big.bin"});
    // whole.bin is fetched from the start as a reference; the resumed file must equal it.
    ASSERT_TRUE(get("whole.bin"));  // from the start, as the server has it
    EXPECT_TRUE(readBytes(local_.path() / "big.bin") == readBytes(local_.path() / "whole.bin"));
}

// Each row gives the scenario arguments, the expected error of the resumed download and the hash
// verb it must ask, if any.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptedResume,
    ::testing::Values(
        ResumeCase{"honest", {"honest"}, ERROR_SUCCESS, nullptr},
        ResumeCase{"announcesTheWholeFile", {"whole"}, ERROR_SUCCESS, nullptr},
        // Then the part is of no use: the file comes from the start.
        ResumeCase{"restRefused", {"refuse-rest"}, ERROR_SUCCESS, nullptr},
        ResumeCase{"restIgnored", {"from-zero"}, ERROR_INTERNET_CONNECTION_ABORTED, nullptr},
        ResumeCase{
            "wrongAnnouncement", {"announce-wrong"}, ERROR_INTERNET_CONNECTION_ABORTED, nullptr},
        ResumeCase{"restIgnoredDespiteAHash",
                   {"from-zero", "HASH", "good"},
                   ERROR_INTERNET_CONNECTION_ABORTED,
                   "HASH"},
        ResumeCase{"hashAgrees", {"honest", "HASH", "good"}, ERROR_SUCCESS, "HASH"},
        ResumeCase{"hashDiffers", {"honest", "HASH", "bad"}, ERROR_INTERNET_EXTENDED_ERROR, "HASH"},
        ResumeCase{"xsha256Agrees", {"honest", "XSHA256", "good"}, ERROR_SUCCESS, "XSHA256"},
        ResumeCase{"xsha256Differs",
                   {"honest", "XSHA256", "bad"},
                   ERROR_INTERNET_EXTENDED_ERROR,
                   "XSHA256"},
        ResumeCase{"xsha1Agrees", {"honest", "XSHA1", "good"}, ERROR_SUCCESS, "XSHA1"},
        ResumeCase{
            "xmd5Differs", {"honest", "XMD5", "bad"}, ERROR_INTERNET_EXTENDED_ERROR, "XMD5"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the server's words never become commands

TEST_F(Scripted, AFolderFromPwdWithControlCharactersIsNotUsed) {
    // The PWD reply carries control characters. The layer must not send that folder text: CWD docs
    // and CWD .. still land in the right folders, and no DELE ever reaches the server.
    start("pwd-control");
    ASSERT_NE(connect(), 0u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "docs")) << GetLastError();
    const Listing listing = layer_.list();
    EXPECT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_TRUE(listing.find("notes.txt")) << "not in the folder asked for";
    // A relative change names the current folder first.
    EXPECT_TRUE(FtpSetCurrentDirectoryA(layer_.connection(), "..")) << GetLastError();
    // The log has no DELE, so none of the server's text was sent as a command.
    EXPECT_EQ(countCommands(server_->commandLog(), "DELE"), 0) << "server text sent as a command";
    EXPECT_TRUE(layer_.list().find("hello.txt"));
}

// --- the record of the last call

TEST_F(Scripted, EachThreadKeepsItsOwnRecordClearedByEveryCall) {
    // The record of the last reply belongs to each thread and is reset by every call.
    start("refuse-cwd-multiline");
    ASSERT_NE(connect(), 0u);
    EXPECT_FALSE(FtpSetCurrentDirectoryA(layer_.connection(), "docs"));
    ASSERT_EQ(lastResponse().code, 550u);

    // Another thread's call on another connection, with a reply of its own, leaves it alone.
    std::thread other([&] {
        // A second session on its own thread logs in, and its 230 lands in that thread's record
        // only.
        LayerSession second;
        EXPECT_NE(second.connect(server_->address(), "other", "secret"), 0u);
        EXPECT_EQ(lastResponse().code, 230u);
    });
    other.join();
    // After the other thread ends, this thread still sees its own 550.
    EXPECT_EQ(lastResponse().code, 550u);

    // A call that gets no reply leaves none behind: DEL is refused before anything is sent.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(layer_.connection(), "do\x7f"));
    // The DEL in the folder name is refused before sending, with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The earlier 550 is gone: code 0 and empty text.
    const KeptReply none = lastResponse();
    EXPECT_EQ(none.code, 0u);
    EXPECT_EQ(none.text, "");
}

// --- through a gateway

class Gateway : public ::testing::TestWithParam<ServerKind> {};

// The session is built with the gateway's address. The gateway must get exactly one USER of
// user@address, the real server one login, and the listing must show the real server's file.
TEST_P(Gateway, LogsInAsUserAtServer) {
    auto server = FtpTestServer::start(GetParam());
    writeBytes(server->root() / "via-gateway.txt", "g");
    auto gateway = ScriptedFtpServer::start("gateway");
    // The gateway's address is passed to the session when it is built.
    LayerSession layer(gateway->address().c_str());
    ASSERT_NE(layer.connect(server->address(), server->user(), server->password()), 0u)
        << layer.lastError();
    EXPECT_EQ(
        countCommands(gateway->commandLog(), "USER " + server->user() + "@" + server->address()),
        1);
    EXPECT_EQ(server->loginCount(), 1);
    EXPECT_TRUE(layer.list().find("via-gateway.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, Gateway,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

// --- command injection

enum class Where { User, Password, Server, Folder, Download, Upload, Pattern };

// A named case putting text into one place a call takes a string.
struct InjectionCase {
    const char* name;
    Where where;
    const char* text;
};

// Test output names the row, not its bytes.
void PrintTo(const InjectionCase& c, std::ostream* os) {
    *os << c.name;
}

class Injection : public ::testing::TestWithParam<InjectionCase> {};

// Text holding CR, LF, tab or DEL must fail the call with ERROR_INVALID_PARAMETER. The server's
// log must not grow, and victim.txt must still exist.
TEST_P(Injection, IsRefusedBeforeAnythingIsSent) {
    const auto& c = GetParam();
    auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    writeBytes(server->root() / "victim.txt", "v");
    ScratchFolder local;
    writeBytes(local.path() / "up.txt", "u");
    LayerSession layer;
    // Connect cases put the text into the user, password or address, so logBefore stays 0 and the
    // server's log must stay empty.
    const bool connectCase =
        c.where == Where::User || c.where == Where::Password || c.where == Where::Server;
    std::size_t logBefore = 0;
    BOOL ok = 0;
    if (connectCase) {
        std::string user = c.where == Where::User ? c.text : server->user();
        std::string password = c.where == Where::Password ? c.text : server->password();
        std::string address = c.where == Where::Server ? c.text : server->address();
        ok = layer.connect(address, user, password) != 0;
        EXPECT_EQ(layer.lastError(), ERROR_INVALID_PARAMETER);
    } else {
        // The other cases log in first; logBefore holds the login's commands.
        ASSERT_NE(layer.connect(server->address(), server->user(), server->password()), 0u);
        logBefore = server->commandLog().size();
        WIN32_FIND_DATAA data{};
        switch (c.where) {
            case Where::Folder:
                ok = FtpSetCurrentDirectoryA(layer.connection(), c.text);
                break;
            case Where::Download:
                ok = FtpGetFileA(layer.connection(), c.text, local.file("d.txt").c_str(), 0, 0,
                                 FTP_TRANSFER_TYPE_BINARY, 0);
                break;
            case Where::Upload:
                ok = FtpPutFileA(layer.connection(), local.file("up.txt").c_str(), c.text,
                                 FTP_TRANSFER_TYPE_BINARY, 0);
                break;
            // Where::Pattern: the text is the search pattern of FtpFindFirstFileA.
            default:
                ok = FtpFindFirstFileA(layer.connection(), c.text, &data, 0, 0) != 0;
                break;
        }
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(ok);
    // An unchanged log means nothing of the call reached the server.
    EXPECT_EQ(server->commandLog().size(), logBefore) << "something reached the server";
    EXPECT_TRUE(std::filesystem::exists(server->root() / "victim.txt"));
}

// Each row gives a name, where the text goes and the text itself, with CR, LF, tab or DEL inside.
INSTANTIATE_TEST_SUITE_P(
    Table, Injection,
    ::testing::Values(InjectionCase{"user", Where::User, "tester\r\nDELE victim.txt"},
                      InjectionCase{"password", Where::Password, "pw\r\nDELE victim.txt"},
                      InjectionCase{"server", Where::Server, "127.0.0.1\r\nDELE victim.txt"},
                      InjectionCase{"folder", Where::Folder, "x\r\nDELE victim.txt"},
                      InjectionCase{"folderLf", Where::Folder, "x\nDELE victim.txt"},
                      InjectionCase{"download", Where::Download, "x\r\nDELE victim.txt"},
                      InjectionCase{"upload", Where::Upload, "x\rDELE victim.txt"},
                      InjectionCase{"uploadTab", Where::Upload, "x\tname"},
                      InjectionCase{"pattern", Where::Pattern, "*\r\nDELE victim.txt"},
                      InjectionCase{"userDel", Where::User, "tester\x7f"},
                      InjectionCase{"passwordDel", Where::Password, "pw\x7f"},
                      InjectionCase{"folderDel", Where::Folder, "x\x7f"},
                      InjectionCase{"downloadDel", Where::Download, "victim\x7f.txt"},
                      InjectionCase{"uploadDel", Where::Upload, "x\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvix::test
