// Starts pyftpdlib or vsftpd through ftp_server.py and reads back the commands they received.
#include "FtpTestServer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "ServerProcess.h"
#include "SystemUser.h"

namespace tarvix::test {

namespace {

// TARVIX_TEST_SUPPORT_DIR is a build-time macro naming the folder that holds ftp_server.py.
const std::filesystem::path kScriptDir = TARVIX_TEST_SUPPORT_DIR;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            // The escape is six characters plus the terminator, which fits in the eight bytes of
            // escaped.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Linux-PAM lower-cases service names; the pid lets a later run remove files left by a killed one.
std::string uniquePamService() {
    std::random_device random;
    char name[64];
    // The name fits easily in 64 bytes: 12 for the prefix, at most 11 for the pid, a dash and 8
    // hex digits. %08x prints lower-case digits, so the whole name is already lower case.
    std::snprintf(name, sizeof name, "tarvix-test-%d-%08x", static_cast<int>(::getpid()),
                  static_cast<unsigned>(random()));
    return name;
}

// vsftpd logs `... FTP command: Client "127.0.0.1", "LIST -a"`, and PASS as "PASS <password>".
std::vector<std::string> readVsftpdLog(const std::filesystem::path& file) {
    static const std::string kMarker = "FTP command: Client \"";
    std::vector<std::string> commands;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto marker = line.find(kMarker);
        if (marker == std::string::npos) {
            continue;
        }
        // Finds the separator after the client address; the command starts 4 characters on, past
        // the quote, comma, space and quote.
        const auto start = line.find("\", \"", marker + kMarker.size());
        // The line must end in the closing quote, and a size of at least start + 5 leaves room for
        // the separator and that quote.
        if (start == std::string::npos || line.size() < start + 5 || line.back() != '"') {
            continue;
        }
        std::string command = line.substr(start + 4, line.size() - start - 5);
        // rfind at position 0 is a prefix test; each PASS line is masked so the password is kept
        // out of the returned commands.
        if (command.rfind("PASS", 0) == 0) {
            command = "PASS ****";
        }
        commands.push_back(command);
    }
    return commands;
}

// vsftpd logs `... [pid N] [user] FTP response: Client "127.0.0.1", "421 Timeout."` and its
// session process ends right after: the connection is closed once that pid has ended.
int vsftpdIdleDrops(const std::filesystem::path& file) {
    static const std::string kTimeout = "FTP response: Client \"127.0.0.1\", \"421 Timeout.\"";
    int drops = 0;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto pid = line.find("[pid ");
        if (line.find(kTimeout) == std::string::npos || pid == std::string::npos)
            continue;
        // std::stol reads the digits after "[pid " and stops at the closing bracket. A timeout
        // counts only once its session process has ended, so a drop still in progress is not
        // counted yet.
        if (processEnded(static_cast<pid_t>(std::stol(line.substr(pid + 5)))))
            ++drops;
    }
    return drops;
}

}  // namespace

// Only stores the kind and options; start does the rest, including replacing options_.user for a
// home user.
FtpTestServer::FtpTestServer(ServerKind kind, const ServerOptions& options)
    : kind_(kind), options_(options) {}

std::unique_ptr<FtpTestServer> FtpTestServer::start(ServerKind kind, const ServerOptions& options) {
    std::unique_ptr<FtpTestServer> server(new FtpTestServer(kind, options));
    const bool vsftpd = kind == ServerKind::Vsftpd;
    if (vsftpd) {
        // The check comes before any setup, so a non-root run creates no user and no PAM service
        // file.
        if (::geteuid() != 0) {
            throw std::runtime_error("vsftpd test server needs root (PAM login and chroot)");
        }
        if (options.homeUser) {
            // The login then uses the created system user's name, which is why the settings read
            // options_.user and not options.user.
            server->homeUser_ = std::make_unique<SystemUser>("/home", options.password);
            server->options_.user = server->homeUser_->name();
        } else {
            // Without a home user, a PAM service with a per-run name is used; the destructor
            // removes its file if the script left it behind.
            server->pamService_ = uniquePamService();
        }
    } else if (options.homeUser) {
        throw std::runtime_error("only vsftpd logs a system user in to its home");
    }
    // The settings are one line of JSON ending in a newline, such as {"user": "anna", ..., "tls":
    // "none", "tls12Only": false}. Strings go through jsonString, and pamService and home are
    // empty strings when not used.
    const std::string settings =
        "{\"user\": " + jsonString(server->options_.user) +
        ", \"password\": " + jsonString(options.password) +
        ", \"idleTimeout\": " + std::to_string(options.idleTimeoutSeconds) +
        ", \"readOnlyFolder\": " + (options.readOnlyFolder ? "true" : "false") +
        ", \"maxPerIp\": " + std::to_string(options.maxConnectionsPerIp) +
        ", \"pamService\": " + jsonString(server->pamService_) +
        ", \"home\": " + jsonString(server->homeUser_ ? server->homeUser_->home().string() : "") +
        ", \"tls\": \"" +
        (options.tls == TlsKind::Explicit   ? "explicit"
         : options.tls == TlsKind::Implicit ? "implicit"
                                            : "none") +
        "\", \"tls12Only\": " + (options.tls12Only ? "true" : "false") + "}\n";
    // A start failure from ServerProcess is rethrown with the server's name in front of its
    // message.
    try {
        server->process_ = std::make_unique<ServerProcess>(
            kScriptDir / "ftp_server.py", std::vector<std::string>{vsftpd ? "vsftpd" : "pyftpdlib"},
            settings);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("cannot start ") + (vsftpd ? "vsftpd" : "pyftpdlib") +
                                 ": " + e.what());
    }
    // Served files live in the user's home for a home user, otherwise in root under the process's
    // work folder.
    server->root_ =
        server->homeUser_ ? server->homeUser_->home() : server->process_->workDir() / "root";
    return server;
}

FtpTestServer::~FtpTestServer() {
    // process_ is null when start threw before creating it.
    if (process_) {
        process_->stop();
    }
    // The script removes it itself; this covers a script that had to be killed.
    if (!pamService_.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a missing file or a failed removal from throwing in the
        // destructor.
        std::filesystem::remove(std::filesystem::path("/etc/pam.d") / pamService_, ignored);
    }
    // After the server: vsftpd's session processes run as this user.
    homeUser_.reset();
}

int FtpTestServer::port() const {
    return process_->port();
}

std::string FtpTestServer::address() const {
    // Gives host:port, host_ followed by the port that ServerProcess reports.
    return host_ + ":" + std::to_string(port());
}

const std::filesystem::path& FtpTestServer::workDir() const {
    return process_->workDir();
}

std::vector<std::string> FtpTestServer::commandLog() const {
    // vsftpd's own log is parsed here; pyftpdlib's commands come from commands.log through
    // readCommandLog.
    if (kind_ == ServerKind::Vsftpd) {
        return readVsftpdLog(workDir() / "vsftpd.log");
    }
    return readCommandLog(workDir() / "commands.log");
}

int FtpTestServer::loginCount() const {
    int count = 0;
    for (const auto& command : commandLog()) {
        // Counts commands that begin with USER or user, only those two exact forms; a log of USER
        // anna, PASS ****, user bob gives 2.
        if (command.size() >= 4 &&
            (command.compare(0, 4, "USER") == 0 || command.compare(0, 4, "user") == 0)) {
            ++count;
        }
    }
    return count;
}

int FtpTestServer::idleDrops() const {
    if (kind_ == ServerKind::Vsftpd)
        return vsftpdIdleDrops(workDir() / "vsftpd.log");
    // For pyftpdlib, idle closes are the idle-closed entries in events.log.
    return countCommands(readCommandLog(workDir() / "events.log"), "idle-closed");
}

}  // namespace tarvix::test
