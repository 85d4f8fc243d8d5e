// Checks the test servers themselves: they start, serve what the fixtures promise, and leave
// nothing behind.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestServer.h"
#include "RunProgram.h"
#include "ScriptedFtpServer.h"
#include "ServerProcess.h"
#include "SshTestServer.h"
#include "SystemUser.h"
#include "TestFiles.h"
#include "TopLevelDecoy.h"

namespace tarvix::test {
namespace {

using namespace std::chrono_literals;

// A plain control (or data) connection to 127.0.0.1, enough to talk FTP by hand.
class Connection {
public:
    // SOCK_CLOEXEC keeps programs this process starts from inheriting the socket. An inherited
    // copy would hold the connection open after close(). A failed connect is only recorded in
    // connected_, and nothing is thrown.
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }

    // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of raising
    // SIGPIPE in the test process. ASSERT_EQ returns only from this function, so the test goes on
    // after a short send but is marked failed.
    void send(const std::string& line) {
        const std::string data = line + "\r\n";
        ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
    }

    // One reply (all lines of a multi-line one), or nothing on timeout or end of stream.
    std::vector<std::string> reply(std::chrono::milliseconds timeout = 5s) {
        std::vector<std::string> lines;
        while (auto line = readLine(timeout)) {
            lines.push_back(*line);
            const std::string& first = lines.front();
            // A line ends the reply when its first three characters equal those of the reply's
            // first line and its fourth is a space. "530-Login incorrect." followed by "530
            // Goodbye." ends at the second line. A single "230 Logged in." is compared with itself
            // and ends at once.
            if (line->size() >= 4 && line->compare(0, 3, first, 0, 3) == 0 && (*line)[3] == ' ') {
                return lines;
            }
        }
        // A timeout or a close in the middle of a reply drops the lines read so far. The caller
        // sees the same empty result as for silence.
        return {};
    }

    std::string replyText(std::chrono::milliseconds timeout = 5s) {
        const auto lines = reply(timeout);
        // For a multi-line reply the last line is returned, because it carries the final code.
        return lines.empty() ? std::string() : lines.back();
    }

    // Everything until the peer closes; `reset` tells whether it ended with a reset.
    std::string readAll(bool* reset = nullptr) {
        // The data starts with bytes readLine has already buffered, so data that came in with
        // control traffic is kept.
        std::string data = buffer_;
        buffer_.clear();
        char chunk[65536];
        for (;;) {
            pollfd pfd{fd_, POLLIN, 0};
            // Ten seconds with nothing to read end the read as if the peer had closed.
            if (::poll(&pfd, 1, 10000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // reset is written only when recv fails. A clean close leaves the caller's value,
            // which is why callers start it at false.
            if (n < 0 && reset != nullptr) {
                *reset = errno == ECONNRESET;
            }
            if (n <= 0) {
                break;
            }
            data.append(chunk, static_cast<std::size_t>(n));
        }
        // closed_ is set however the read ended, the ten-second silence included.
        closed_ = true;
        return data;
    }

    // True when the peer closes the connection within `timeout` (data before that is dropped).
    bool closesWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            // Each round gives readLine whatever time is left. Lines that arrive are thrown away,
            // and the loop ends once a recv sees end of stream or an error.
            readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
        }
        return closed_;
    }

private:
    // Lines end only at CRLF, so a bare LF stays inside a line. Buffered data is checked before
    // each poll, so several lines from one recv come out one per call.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd{fd_, POLLIN, 0};
            // Once closed_ is set, later calls still hand out buffered lines and then return
            // nothing at once, without polling again.
            if (closed_ || left.count() <= 0 ||
                ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // An orderly close (0) and an error (negative) both mark the connection closed.
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

// Logs in by hand; returns the reply to PASS.
std::string login(Connection& control, const std::string& user, const std::string& password) {
    control.replyText();  // banner
    control.send("USER " + user);
    // The USER reply is read and dropped, so that the PASS reply is the one returned.
    control.replyText();
    control.send("PASS " + password);
    return control.replyText();
}

// Port of a "229 Entering Extended Passive Mode (|||port|)" reply.
int epsvPort(const std::string& reply) {
    const auto open = reply.find("(|||");
    // stoi reads the digits after "(|||" and stops at the '|': "229 Entering Extended Passive Mode
    // (|||50123|)" gives 50123. A reply without "(|||", such as a refusal, gives 0.
    return open == std::string::npos ? 0 : std::stoi(reply.substr(open + 4));
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// --- libcurl, only to prove that an ordinary client can use the real servers

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

size_t appendToString(char* data, size_t size, size_t count, void* target) {
    // Returning the full count tells libcurl that everything was taken. A smaller count would make
    // it end the transfer with an error.
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct Upload {
    std::string data;
    std::size_t offset = 0;
};

size_t readFromUpload(char* buffer, size_t size, size_t count, void* source) {
    auto* upload = static_cast<Upload*>(source);
    // This copies at most the room libcurl offers from the current offset. For "uploaded" (8
    // bytes), the first call returns 8 and the next returns 0, and 0 tells libcurl the upload is
    // complete.
    const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
    std::copy_n(upload->data.data() + upload->offset, n, buffer);
    upload->offset += n;
    return n;
}

// The path is appended to the address as is, so it must start with "/" and be URL-encoded, as
// "%20" is in the tests. NOSIGNAL keeps libcurl from using signals in a test process that may run
// threads. The 30-second timeout ends a transfer that hangs.
CurlPtr newCurl(const FtpTestServer& server, const std::string& path, const std::string& password) {
    CurlPtr curl(curl_easy_init());
    const std::string url = "ftp://" + server.address() + path;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, server.user().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    return curl;
}

CURLcode curlUpload(const FtpTestServer& server, const std::string& path, const std::string& data) {
    auto curl = newCurl(server, path, server.password());
    // upload lives on this stack until curl_easy_perform returns, and READDATA points at it only
    // for that long.
    Upload upload{data};
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readFromUpload);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    return curl_easy_perform(curl.get());
}

// The password is a parameter so that a wrong one can be tried against the same server.
CURLcode curlGet(const FtpTestServer& server, const std::string& path, std::string& body,
                 const std::string& password) {
    auto curl = newCurl(server, path, password);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    return curl_easy_perform(curl.get());
}

// A server kind, and for vsftpd whether it logs a system user in to its home.
struct ServerSetup {
    ServerKind kind;
    bool homeUser = false;
};

// Test output names the row, not its bytes.
void PrintTo(const ServerSetup& c, std::ostream* os) {
    *os << kindName(c.kind) << (c.homeUser ? " home user" : "");
}

class RealServer : public ::testing::TestWithParam<ServerSetup> {
protected:
    // homeUser always comes from the test row, whatever the caller set in options.
    std::unique_ptr<FtpTestServer> start(ServerOptions options = {}) const {
        options.homeUser = GetParam().homeUser;
        return FtpTestServer::start(GetParam().kind, options);
    }
};

TEST_P(RealServer, UserWritesRootButNotReadonlyAndPasswordsStayOutOfTheLog) {
    const auto server = start();
    EXPECT_EQ(server->host(), "127.0.0.1");
    EXPECT_EQ(server->address(), "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(server->kind(), GetParam().kind);
    ASSERT_TRUE(std::filesystem::is_directory(server->root() / "readonly"));

    EXPECT_EQ(curlUpload(*server, "/up.txt", "uploaded"), CURLE_OK);
    EXPECT_EQ(readBytes(server->root() / "up.txt"), "uploaded");

    // A folder the test makes itself must be writable by the server's user too.
    std::filesystem::create_directory(server->root() / "made by test");
    std::ofstream(server->root() / "made by test" / "old.txt") << "old";
    // The space in the folder name is sent as %20 because it is part of a URL.
    EXPECT_EQ(curlUpload(*server, "/made%20by%20test/new.txt", "new"), CURLE_OK);
    EXPECT_EQ(curlUpload(*server, "/made%20by%20test/old.txt", "replaced"), CURLE_OK);
    EXPECT_EQ(readBytes(server->root() / "made by test" / "old.txt"), "replaced");

    // The upload into readonly must fail and must not leave even an empty file behind.
    EXPECT_NE(curlUpload(*server, "/readonly/not-allowed.txt", "x"), CURLE_OK);
    EXPECT_FALSE(std::filesystem::exists(server->root() / "readonly" / "not-allowed.txt"));
    std::string readme;
    EXPECT_EQ(curlGet(*server, "/readonly/readme.txt", readme, server->password()), CURLE_OK);
    EXPECT_FALSE(readme.empty());

    std::string listing;
    EXPECT_EQ(curlGet(*server, "/", listing, server->password()), CURLE_OK);
    EXPECT_NE(listing.find("up.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("made by test"), std::string::npos) << listing;
    EXPECT_NE(listing.find("readonly"), std::string::npos) << listing;

    std::string ignored;
    // A refused login must show up in libcurl as CURLE_LOGIN_DENIED, not as some other transfer
    // error.
    EXPECT_EQ(curlGet(*server, "/", ignored, "wrong-password"), CURLE_LOGIN_DENIED);

    const auto log = server->commandLog();
    // The server's command log keeps the USER line as it was sent but masks the PASS argument. No
    // line may contain either password.
    EXPECT_TRUE(contains(log, "USER " + server->user()));
    EXPECT_TRUE(contains(log, "PASS ****"));
    for (const auto& line : log) {
        EXPECT_EQ(line.find(server->password()), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-password"), std::string::npos) << line;
    }
    // Four uploads, two downloads and the refused login, one connection each.
    EXPECT_EQ(server->loginCount(), 7);
}

TEST_P(RealServer, CustomUserWithAwkwardPasswordLogsIn) {
    ServerOptions options;
    options.user = "other.user";
    // The password holds a quote, a backslash, a space, a dollar sign and non-ASCII bytes, which
    // must reach the server unchanged.
    options.password = "p\"w\\ \xc3\xa9 $x";
    options.readOnlyFolder = false;
    const auto server = start(options);
    // A home user gets a name made for the run, the password stays.
    EXPECT_EQ(server->user() == "other.user", !GetParam().homeUser);
    EXPECT_FALSE(std::filesystem::exists(server->root() / "readonly"));
    Connection control(server->port());
    ASSERT_TRUE(control.connected());
    // Logging in with options.password, not server->password(), shows that the password asked for
    // is the one that works.
    EXPECT_EQ(login(control, server->user(), options.password).substr(0, 3), "230");
    control.send("PWD");
    EXPECT_EQ(control.replyText().substr(0, 3), "257");
    EXPECT_EQ(server->loginCount(), 1);
}

TEST_P(RealServer, IdleTimeoutSends421AndCloses) {
    ServerOptions options;
    options.idleTimeoutSeconds = 1;
    const auto server = start(options);
    Connection control(server->port());
    EXPECT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    // The wait is longer than the five-second default, so a slow machine still sees the 421 the
    // one-second idle limit brings.
    EXPECT_EQ(control.replyText(10s).substr(0, 3), "421");
    EXPECT_TRUE(control.closesWithin(5s));
}

TEST_P(RealServer, StopEndsEveryProcessAndRemovesTheRoot) {
    auto server = start();
    const auto workDir = server->workDir();
    const auto root = server->root();
    const auto user = server->user();
    Connection control(server->port());
    EXPECT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    // An open session is what makes the check after reset() mean something: some process named the
    // work folder before the stop.
    EXPECT_FALSE(processesMentioning(workDir.string()).empty());

    // Destroying the server must end its processes, remove its folders and its user, and close the
    // client's connection.
    server.reset();
    EXPECT_TRUE(processesMentioning(workDir.string()).empty());
    EXPECT_FALSE(std::filesystem::exists(workDir));
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(::getpwnam(user.c_str()), nullptr) << user;
    EXPECT_TRUE(control.closesWithin(5s));
    // No entry in /etc/pam.d may be left whose name starts with "tarvix-test-" and this process's
    // pid.
    for (const auto& entry : std::filesystem::directory_iterator("/etc/pam.d")) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind("tarvix-test-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    }
}

// Test names must be unique and made of letters, digits and underscores. The kind name alone
// serves the row without a home user, and "HomeUser" marks the other vsftpd row.
INSTANTIATE_TEST_SUITE_P(Setups, RealServer,
                         ::testing::Values(ServerSetup{ServerKind::Pyftpdlib},
                                           ServerSetup{ServerKind::Vsftpd},
                                           ServerSetup{ServerKind::Vsftpd, true}),
                         [](const auto& info) {
                             return kindName(info.param.kind) +
                                    (info.param.homeUser ? "HomeUser" : "");
                         });

// Two servers of each kind, plus two vsftpd with home users, run at once. Each must let its own
// user log in.
TEST(RealServers, SeveralRunAtOnceOnDistinctPorts) {
    const auto a = FtpTestServer::start(ServerKind::Pyftpdlib);
    const auto b = FtpTestServer::start(ServerKind::Pyftpdlib);
    const auto c = FtpTestServer::start(ServerKind::Vsftpd);
    const auto d = FtpTestServer::start(ServerKind::Vsftpd);
    ServerOptions home;
    home.homeUser = true;
    const auto e = FtpTestServer::start(ServerKind::Vsftpd, home);
    const auto f = FtpTestServer::start(ServerKind::Vsftpd, home);
    const std::vector<const FtpTestServer*> servers{a.get(), b.get(), c.get(),
                                                    d.get(), e.get(), f.get()};
    std::vector<int> ports;
    for (const auto* server : servers) {
        ports.push_back(server->port());
        Connection control(server->port());
        EXPECT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    }
    std::sort(ports.begin(), ports.end());
    // After sorting, any repeated port would sit next to its twin, so adjacent_find finds every
    // clash.
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    EXPECT_NE(a->root(), b->root());
    EXPECT_NE(c->root(), d->root());
    // Each home-user server gets its own system user, so the two names and homes differ.
    EXPECT_NE(e->user(), f->user());
    EXPECT_NE(e->root(), f->root());
}

// --- a login folder other than "/", and a decoy at the machine's own top

namespace fs = std::filesystem;

ServerOptions homeUserOptions() {
    ServerOptions options;
    options.homeUser = true;
    return options;
}

// The last reply line to `command`.
std::string ask(Connection& control, const std::string& command) {
    control.send(command);
    return control.replyText();
}

// The data a listing command sends over EPSV, or its refusal.
std::string listing(Connection& control, const std::string& command) {
    // The data connection is opened right after EPSV and before the listing command, so the server
    // has a peer to send to. If the command is refused, that connection is dropped unused.
    Connection data(epsvPort(ask(control, "EPSV")));
    const std::string opening = ask(control, command);
    if (opening.substr(0, 3) != "150")
        return opening;
    const std::string text = data.readAll();
    // The 226 is read so that the next ask() gets the reply to its own command.
    control.replyText();  // 226
    return text;
}

TEST(HomeUser, VsftpdStartsInTheHomeWithTheMachinesRootAbove) {
    const auto server = FtpTestServer::start(ServerKind::Vsftpd, homeUserOptions());
    // The home is /home/NAME and agrees with the passwd entry made for the user.
    EXPECT_EQ(server->root(), fs::path("/home") / server->user());
    const passwd* entry = ::getpwnam(server->user().c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(server->root(), entry->pw_dir);
    Connection control(server->port());
    ASSERT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    EXPECT_EQ(ask(control, "PWD"),
              "257 \"" + server->root().string() + "\" is the current directory");
    EXPECT_EQ(ask(control, "CWD /").substr(0, 3), "250");
    EXPECT_EQ(ask(control, "PWD"), "257 \"/\" is the current directory");
    const std::string top = listing(control, "NLST");
    // NLST lines end in CRLF. The machine's real "/" holds "home", which shows that the server was
    // not confined to the login folder.
    EXPECT_NE(top.find("home\r\n"), std::string::npos) << top;
}

TEST(HomeUser, ALinkToAFolderListsAsALinkAndLeadsToItsTarget) {
    const auto server = FtpTestServer::start(ServerKind::Vsftpd, homeUserOptions());
    writeBytes(server->root() / "sub" / "inside.txt", "x");
    // The relative target "sub" resolves next to the link, inside the home.
    fs::create_directory_symlink("sub", server->root() / "linked");
    Connection control(server->port());
    ASSERT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    const std::string text = listing(control, "LIST");
    const auto at = text.find(" linked -> sub\r\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The listing line begins after the last '\n' before the match, or at 0 for the first line.
    // Its first character is the entry type, and 'l' means a link.
    const auto lineStart = text.rfind('\n', at);
    EXPECT_EQ(text[lineStart == std::string::npos ? 0 : lineStart + 1], 'l') << text;
    // vsftpd answers PWD from getcwd(): the link is resolved.
    EXPECT_EQ(ask(control, "CWD linked").substr(0, 3), "250");
    EXPECT_EQ(ask(control, "PWD"),
              "257 \"" + (server->root() / "sub").string() + "\" is the current directory");
    EXPECT_NE(listing(control, "NLST").find("inside.txt"), std::string::npos);
}

TEST(HomeUser, ARelativePathTakesTheHomesEntryWhileAnAbsoluteOneHitsTheDecoy) {
    // The decoy exists before the server starts. A folder of the same name is then made inside the
    // home.
    const TopLevelDecoy decoy;
    const auto server = FtpTestServer::start(ServerKind::Vsftpd, homeUserOptions());
    const fs::path target = server->root() / decoy.name() / "decoy.txt";
    writeBytes(target, "the one in the home");
    Connection control(server->port());
    ASSERT_EQ(login(control, server->user(), server->password()).substr(0, 3), "230");
    // The relative path must reach only the copy inside the home, and the decoy must stay
    // untouched.
    EXPECT_EQ(ask(control, "DELE " + decoy.name() + "/decoy.txt").substr(0, 3), "250");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(decoy.changes(), "");
    // The fault the decoy is there to show: a path taken from "/" in place of the home.
    EXPECT_EQ(ask(control, "DELE /" + decoy.name() + "/decoy.txt").substr(0, 3), "250");
    // Only decoy.txt went. The decoy's other entries are unchanged.
    EXPECT_EQ(decoy.changes(), "decoy.txt: gone\n");
}

TEST(SshHome, SftpStartsInTheHome) {
    const auto server = SshTestServer::start();
    const std::string port = std::to_string(server->port());
    const fs::path knownHosts = server->clientHome() / "known_hosts";
    writeBytes(knownHosts, "[127.0.0.1]:" + port + " " + server->hostKeyLine() + "\n");
    // sftp asks the server for realpath(".") to learn where it starts.
    std::string output;
    // -F /dev/null ignores any ssh config, and "-b -" reads batch commands ("pwd") from stdin.
    // BatchMode and the key given with -i keep sftp from asking for anything.
    ASSERT_EQ(runProgram({"sftp", "-F", "/dev/null", "-b", "-", "-P", port, "-i",
                          (server->clientHome() / ".ssh" / "id_ed25519").string(), "-o",
                          "UserKnownHostsFile=" + knownHosts.string(), "-o",
                          "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o",
                          "BatchMode=yes", server->user() + "@127.0.0.1"},
                         "pwd\n", &output),
              0);
    // The directory sftp reports must be the home, not the machine's root.
    EXPECT_NE(output.find("Remote working directory: " + server->home().string() + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(server->home(), "/");
}

TEST(TopLevelDecoy, IsMadeDirectlyUnderTheRootAndRemoved) {
    fs::path path;
    {
        const TopLevelDecoy decoy;
        // A second decoy made at the same time gets a different name, because the random part
        // differs within one pid.
        const TopLevelDecoy other;
        path = decoy.path();
        EXPECT_EQ(path, "/" + decoy.name());
        EXPECT_EQ(path.parent_path(), "/");
        EXPECT_NE(decoy.name(), other.name());
        EXPECT_TRUE(fs::is_regular_file(path / "decoy.txt"));
        EXPECT_TRUE(fs::is_regular_file(path / "inner" / "deep.txt"));
        EXPECT_TRUE(decoy.untouched());
    }
    // symlink_status is used so that a link left at the path would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(TopLevelDecoy, ChangesNameEachKindOfHarm) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> harm;
        std::string changes;
    };
    // Replacing decoy.txt with a link keeps the key but changes its value from "file: ..." to
    // "link -> ...", so it shows as changed, not as gone and added. When the whole folder is
    // removed, every original key is reported in map order, "." first.
    const std::vector<Case> cases{
        {"rewritten", [](const fs::path& p) { writeBytes(p / "decoy.txt", "other"); },
         "decoy.txt: changed\n"},
        {"deleted", [](const fs::path& p) { fs::remove(p / "inner" / "deep.txt"); },
         "inner/deep.txt: gone\n"},
        {"added", [](const fs::path& p) { writeBytes(p / "inner" / "new.txt", ""); },
         "inner/new.txt: added\n"},
        {"replaced by a link",
         [](const fs::path& p) {
             fs::remove(p / "decoy.txt");
             fs::create_symlink("inner/deep.txt", p / "decoy.txt");
         },
         "decoy.txt: changed\n"},
        {"removed whole", [](const fs::path& p) { fs::remove_all(p); },
         ".: gone\ndecoy.txt: gone\ninner: gone\ninner/deep.txt: gone\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh decoy, so one harm never shows up in another case's report.
        const TopLevelDecoy decoy;
        c.harm(decoy.path());
        EXPECT_EQ(decoy.changes(), c.changes);
        EXPECT_FALSE(decoy.untouched());
    }
}

// The pid of a process that has ended.
pid_t endedProcess() {
    // The child ends at once and waitpid reaps it. Its pid then names no process, and kill answers
    // ESRCH for it.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(LeftoversOfDeadRuns, GoWhenTheNextRunMakesItsOwnAndThoseOfLiveRunsStay) {
    // These are made first, under this live process's pid, and must survive the cleanup below.
    const TopLevelDecoy livingDecoy;
    const SystemUser livingUser("/home");
    // What a run killed midway leaves: named after its pid.
    const pid_t dead = endedProcess();
    const fs::path staleDecoy = "/tarvix-decoy-" + std::to_string(dead) + "-stale";
    writeBytes(staleDecoy / "decoy.txt", "left");
    // The name does not follow the "tvx" pattern: removeStale goes by the comment field, and the
    // home's last part equals the name, as removeUser requires.
    const std::string staleUser = "tvxstale" + std::to_string(dead);
    const fs::path staleHome = fs::path("/home") / staleUser;
    fs::create_directory(staleHome);
    ASSERT_EQ(runProgram({"useradd", "-M", "-N", "-c", "tarvix-test pid " + std::to_string(dead),
                          "-d", staleHome.string(), "-s", "/bin/sh", staleUser}),
              0);
    {
        // Making a new decoy and a new user runs both stale scans. They are destroyed again at the
        // end of this scope.
        const TopLevelDecoy decoy;
        const SystemUser user("/home");
    }
    EXPECT_FALSE(fs::exists(staleDecoy));
    EXPECT_EQ(::getpwnam(staleUser.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(staleHome));
    EXPECT_TRUE(livingDecoy.untouched());
    EXPECT_NE(::getpwnam(livingUser.name().c_str()), nullptr);
    EXPECT_TRUE(fs::is_directory(livingUser.home()));
}

// --- the scripted server

// Replies to a short exchange on the control connection, for scenarios without data.
struct Exchange {
    std::string command;                  // empty: only wait for what the server sends
    std::vector<std::string> replyLines;  // empty: no reply expected within a short wait
};

struct ScenarioCase {
    std::string name;
    std::string scenario;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
};

// Test output names the row, not its bytes.
void PrintTo(const ScenarioCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBanner = "220 Tarvix scripted test server ready.";

class ScriptedReplies : public ::testing::TestWithParam<ScenarioCase> {};

// Each row opens one control connection and plays its exchanges in order against the named
// scenario.
TEST_P(ScriptedReplies, ServerAnswersAsScripted) {
    const auto& param = GetParam();
    const auto server = ScriptedFtpServer::start(param.scenario, param.args);
    EXPECT_EQ(server->host(), "127.0.0.1");
    Connection control(server->port());
    ASSERT_TRUE(control.connected());
    for (const auto& exchange : param.exchanges) {
        if (!exchange.command.empty()) {
            control.send(exchange.command);
        }
        // Where silence is expected, a short wait is enough to show that no reply came. A real
        // reply gets five seconds.
        const auto wait = exchange.replyLines.empty() ? 700ms : 5000ms;
        EXPECT_EQ(control.reply(wait), exchange.replyLines) << "after " << exchange.command;
    }
    // The expected log is every command sent, in order, with the PASS argument masked as "PASS
    // ****".
    std::vector<std::string> sent;
    for (const auto& exchange : param.exchanges) {
        if (!exchange.command.empty()) {
            sent.push_back(exchange.command.rfind("PASS", 0) == 0 ? "PASS ****" : exchange.command);
        }
    }
    EXPECT_EQ(server->commandLog(), sent);
}

// An exchange with an empty command only listens. In idle421, the last one waits for the 421 that
// the "1" argument brings. In neverAnswers, not even the banner arrives.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ScriptedReplies,
    ::testing::Values(
        ScenarioCase{
            "multiline530",
            "multiline-530",
            {},
            {{"", {kBanner}},
             {"USER tester", {"331 Password required."}},
             {"PASS secret",
              {"530-Login incorrect.", "530-This account is not allowed here.", "530 Goodbye."}}}},
        ScenarioCase{"refuseCwdMultiline",
                     "refuse-cwd-multiline",
                     {},
                     {{"", {kBanner}},
                      {"USER tester", {"331 Password required."}},
                      {"PASS secret", {"230 Logged in."}},
                      {"CWD docs",
                       {"550-Cannot change to that folder.",
                        "550-It does not exist or you may not enter it.", "550 Request refused."}},
                      {"PWD", {"257 \"/\" is the current directory."}}}},
        ScenarioCase{"silentAfterLogin",
                     "silent-after-login",
                     {},
                     {{"", {kBanner}},
                      {"USER tester", {"331 Password required."}},
                      {"PASS secret", {"230 Logged in."}},
                      {"PWD", {}},
                      {"NOOP", {}}}},
        ScenarioCase{"neverAnswers", "never-answers", {}, {{"", {}}, {"USER tester", {}}}},
        ScenarioCase{"idle421",
                     "idle-421",
                     {"1"},
                     {{"", {kBanner}},
                      {"USER tester", {"331 Password required."}},
                      {"PASS secret", {"230 Logged in."}},
                      {"CWD docs", {"250 Directory changed."}},
                      {"PWD", {"257 \"/docs\" is the current directory."}},
                      {"", {"421 Timeout."}}}},
        ScenarioCase{"garbageListingRefusesMlsd",
                     "garbage-listing",
                     {},
                     {{"", {kBanner}},
                      {"USER tester", {"331 Password required."}},
                      {"PASS secret", {"230 Logged in."}},
                      {"MLSD", {"500 Unknown command."}}}},
        ScenarioCase{"pasvWrongAddressRefusesEpsv",
                     "pasv-wrong-address",
                     {},
                     {{"", {kBanner}},
                      {"USER tester", {"331 Password required."}},
                      {"PASS secret", {"230 Logged in."}},
                      {"EPSV", {"500 EPSV not understood."}}}}),
    [](const auto& info) { return info.param.name; });

// Logs in to a scripted server by hand.
void scriptedLogin(Connection& control) {
    // ASSERT_EQ returns only from this helper. The calling test goes on, already marked failed.
    ASSERT_EQ(login(control, "tester", "secret"), "230 Logged in.");
}

TEST(ScriptedServer, Idle421AcceptsAFreshConnectionAfterClosing) {
    const auto server = ScriptedFtpServer::start("idle-421", {"1"});
    {
        Connection first(server->port());
        scriptedLogin(first);
        // The first connection times out and closes. The block ends before a second client
        // connects, to show the server still accepts connections afterwards.
        EXPECT_EQ(first.replyText(5s), "421 Timeout.");
        EXPECT_TRUE(first.closesWithin(2s));
    }
    Connection second(server->port());
    scriptedLogin(second);
    second.send("EPSV");
    Connection data(epsvPort(second.replyText()));
    second.send("LIST");
    EXPECT_EQ(second.replyText().substr(0, 3), "150");
    const std::string listing = data.readAll();
    EXPECT_NE(listing.find(" docs\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" hello.txt\r\n"), std::string::npos) << listing;
    EXPECT_EQ(second.replyText(), "226 Transfer complete.");
}

TEST(ScriptedServer, DropDataSendsHalfTheFileThenDropsBothConnections) {
    const auto server = ScriptedFtpServer::start("drop-data");
    Connection control(server->port());
    scriptedLogin(control);
    control.send("SIZE big.bin");
    EXPECT_EQ(control.replyText(), "213 1000000");
    control.send("EPSV");
    Connection data(epsvPort(control.replyText()));
    control.send("RETR big.bin");
    EXPECT_EQ(control.replyText().substr(0, 3), "150");
    bool reset = false;
    const std::string body = data.readAll(&reset);
    // SIZE reports 1,000,000 bytes, but the data connection carries at most half of that before a
    // reset. The control connection then closes without a final reply.
    EXPECT_LE(body.size(), 500000u);
    EXPECT_GT(body.size(), 0u);
    EXPECT_TRUE(reset);
    EXPECT_TRUE(control.reply(5s).empty());
    EXPECT_TRUE(control.closed());
}

TEST(ScriptedServer, GarbageListingMixesValidLinesWithJunk) {
    const auto server = ScriptedFtpServer::start("garbage-listing");
    Connection control(server->port());
    scriptedLogin(control);
    control.send("EPSV");
    Connection data(epsvPort(control.replyText()));
    control.send("LIST");
    EXPECT_EQ(control.replyText().substr(0, 3), "150");
    const std::string listing = data.readAll();
    EXPECT_EQ(control.replyText(), "226 Transfer complete.");
    const auto first = listing.find(" first.txt\r\n");
    const auto folder = listing.find(" folder one\r\n");
    const auto last = listing.find(" last.txt\r\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(folder, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, folder);
    EXPECT_LT(folder, last);
    // The listing must hold the binary junk and a 100,000-dash line among the valid entries. The
    // valid entries must keep their order, after a "total 3" first line.
    EXPECT_NE(listing.find(std::string("\x00\x01\x02\xff", 4)), std::string::npos);
    EXPECT_NE(listing.find(std::string(100000, '-')), std::string::npos);
    EXPECT_EQ(listing.rfind("total 3\r\n", 0), 0u);
}

TEST(ScriptedServer, PasvNamesTheWrongHostButServesOnTheControlHost) {
    const auto server = ScriptedFtpServer::start("pasv-wrong-address");
    Connection control(server->port());
    scriptedLogin(control);
    control.send("PASV");
    const std::string reply = control.replyText();
    const auto open = reply.find("(127,0,0,2,");
    ASSERT_NE(open, std::string::npos) << reply;
    int p1 = 0;
    int p2 = 0;
    ASSERT_EQ(std::sscanf(reply.c_str() + open, "(127,0,0,2,%d,%d)", &p1, &p2), 2) << reply;
    Connection data(p1 * 256 + p2);  // the control connection's host
    ASSERT_TRUE(data.connected());
    control.send("RETR hello.txt");
    EXPECT_EQ(control.replyText().substr(0, 3), "150");
    EXPECT_EQ(data.readAll(), "Hello from the scripted server.\r\n");
    EXPECT_EQ(control.replyText(), "226 Transfer complete.");
}

TEST(ScriptedServer, GatewayRelaysToTheNamedServer) {
    const auto real = FtpTestServer::start(ServerKind::Pyftpdlib);
    const auto gateway = ScriptedFtpServer::start("gateway");
    Connection control(gateway->port());
    EXPECT_EQ(control.replyText().substr(0, 3), "220");
    // The gateway takes the target from the part of USER after '@'. The real server must see only
    // "USER tester" and count exactly one login.
    const std::string user = "tester@127.0.0.1:" + std::to_string(real->port());
    control.send("USER " + user);
    EXPECT_EQ(control.replyText().substr(0, 3), "331");
    control.send("PASS " + real->password());
    EXPECT_EQ(control.replyText().substr(0, 3), "230");
    std::ofstream(real->root() / "via-gateway.txt") << "relayed";
    control.send("TYPE I");
    EXPECT_EQ(control.replyText().substr(0, 3), "200");
    control.send("EPSV");
    Connection data(epsvPort(control.replyText()));
    control.send("RETR via-gateway.txt");
    EXPECT_EQ(control.replyText().substr(0, 1), "1");  // 125 or 150
    EXPECT_EQ(data.readAll(), "relayed");
    EXPECT_EQ(control.replyText().substr(0, 3), "226");

    const auto gatewayLog = gateway->commandLog();
    ASSERT_GE(gatewayLog.size(), 2u);
    EXPECT_EQ(gatewayLog[0], "USER " + user);
    EXPECT_EQ(gatewayLog[1], "PASS ****");
    const auto realLog = real->commandLog();
    ASSERT_GE(realLog.size(), 2u);
    EXPECT_EQ(realLog[0], "USER tester");
    EXPECT_EQ(realLog[1], "PASS ****");
    EXPECT_EQ(real->loginCount(), 1);
}

TEST(ScriptedServer, GatewayRefusesHostsOtherThanLoopback) {
    const auto gateway = ScriptedFtpServer::start("gateway");
    Connection control(gateway->port());
    control.replyText();
    // A host that is not loopback, and a USER with no host at all, are both refused with 530.
    control.send("USER tester@ftp.invalid");
    EXPECT_EQ(control.replyText().substr(0, 3), "530");
    control.send("USER tester-without-host");
    EXPECT_EQ(control.replyText().substr(0, 3), "530");
}

TEST(ScriptedServer, UnknownScenarioFailsToStartWithItsName) {
    try {
        // start must throw, naming the unknown scenario. FAIL() marks the test failed if it
        // returns.
        ScriptedFtpServer::start("no-such-scenario");
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-scenario"), std::string::npos) << e.what();
    }
}

TEST(ScriptedServer, StopEndsTheProcessWithAClientStillConnected) {
    auto server = ScriptedFtpServer::start("silent-after-login");
    const auto workDir = server->workDir();
    Connection control(server->port());
    scriptedLogin(control);
    // The client is logged in and the scenario keeps silent, yet destroying the server must end
    // its process, remove its folder and close the connection.
    EXPECT_FALSE(processesMentioning(workDir.string()).empty());
    server.reset();
    EXPECT_TRUE(processesMentioning(workDir.string()).empty());
    EXPECT_FALSE(std::filesystem::exists(workDir));
    EXPECT_TRUE(control.closesWithin(5s));
}

}  // namespace
}  // namespace tarvix::test
