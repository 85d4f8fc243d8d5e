// OpenSSH's sshd on a free 127.0.0.1 port with its own host key and a system user made for the run.
#include "SshTestServer.h"

#include "LoopbackPort.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TestFiles.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kSshd = "/usr/sbin/sshd";

// Parent pid of every process, from /proc.
std::vector<std::pair<pid_t, pid_t>> processParents() {
    // The command name in stat may hold spaces or parentheses, so parsing starts after the last
    // ")": "123 (a b) S 1 ..." gives state 'S' and parent 1.
    std::vector<std::pair<pid_t, pid_t>> result;
    DIR* folder = ::opendir("/proc");
    if (!folder)
        return result;
    while (dirent* entry = ::readdir(folder)) {
        // atoi yields 0 for names such as "self", which the check below skips.
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = readBytes(fs::path("/proc") / entry->d_name / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        result.emplace_back(pid, parent);
    }
    ::closedir(folder);
    return result;
}

// found grows while it is walked, so every child found is itself searched in turn; an index is
// used because push_back may reallocate. E.g. pairs (10,5), (11,10), (12,1) with root 5 give
// {5,10,11}, and {10,11} once the root is erased.
std::vector<pid_t> descendantsOf(pid_t root) {
    const auto parents = processParents();
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// All are sent SIGKILL first, then each is waited for, under one shared 5-second deadline, until
// it is gone or a zombie, which counts as ended.
void killAndWait(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t pid : pids) {
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            // Children of sshd are reaped by it (or by init once it is gone).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
            if (stat.empty() || stat.find(") Z") != std::string::npos)
                break;
        }
    }
}

}  // namespace

int SshTestServer::run(const std::vector<std::string>& argv, const std::string& input,
                       std::string* output) {
    return runProgram(argv, input, output);
}

// Root and sshd are checked before anything is created, so a missing prerequisite throws with
// nothing to clean up.
std::unique_ptr<SshTestServer> SshTestServer::start() {
    if (::geteuid() != 0)
        throw std::runtime_error("the sshd test server needs root (it adds a user)");
    if (::access(kSshd, X_OK) != 0)
        throw std::runtime_error(std::string(kSshd) + " is missing (openssh-server)");
    std::unique_ptr<SshTestServer> server(new SshTestServer);
    server->launch();
    return server;
}

void SshTestServer::launch() {
    // Mode 0711 lets other users pass through the folder without listing it.
    std::string pattern = (fs::temp_directory_path() / "tarvix-sshd-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    workDir_ = pattern;
    // The user must reach its home inside.
    ::chmod(workDir_.c_str(), 0711);
    clientHome_ = workDir_ / "client";
    fs::create_directories(clientHome_ / ".ssh");
    ::chmod(clientHome_.c_str(), 0700);
    ::chmod((clientHome_ / ".ssh").c_str(), 0700);

    user_ = std::make_unique<SystemUser>(workDir_);
    home_ = user_->home();

    const fs::path hostKey = workDir_ / "host_ed25519";
    const fs::path clientKey = clientHome_ / ".ssh" / "id_ed25519";
    // Both keys are made the same way: quiet, no passphrase, empty comment.
    for (const auto& key : {hostKey, clientKey}) {
        if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key.string()}) != 0)
            throw std::runtime_error("ssh-keygen failed");
    }
    const fs::path authorized = workDir_ / "authorized_keys";
    // The client's public key becomes the only authorized key; mode 0644 makes it readable by
    // everyone.
    writeBytes(authorized, readBytes(clientKey.string() + ".pub"));
    ::chmod(authorized.c_str(), 0644);

    ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
    // Up to five attempts, since freeLoopbackPort releases its port before sshd binds it and
    // another program may take it in between; each attempt rewrites the config with a new port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        const fs::path config = workDir_ / "sshd_config";
        writeBytes(config, "Port " + std::to_string(port_) +
                               "\n"
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " +
                               hostKey.string() +
                               "\n"
                               "PidFile " +
                               (workDir_ / "sshd.pid").string() +
                               "\n"
                               "AuthorizedKeysFile " +
                               authorized.string() +
                               "\n"
                               "AllowUsers " +
                               user() +
                               "\n"
                               "PasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication yes\n"
                               "PermitRootLogin no\n"
                               "UsePAM no\n"
                               "StrictModes no\n"
                               "PrintMotd no\n"
                               "X11Forwarding no\n"
                               "MaxStartups 100\n"
                               "LogLevel DEBUG1\n"
                               "Subsystem sftp internal-sftp\n");
        const std::string logFile = (workDir_ / "sshd.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdout and stderr both append to sshd.log, so the log of every failed attempt remains
        // for the final error; -D keeps sshd in the foreground so pid_ is the daemon itself, and
        // -e sends its log to stderr.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args{kSshd, "-D", "-e", "-f", config.string()};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, kSshd, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error(std::string("cannot start sshd: ") + std::strerror(rc));
        try {
            waitReady();
            return;
        } catch (const std::runtime_error&) {
            // Most likely another program took the port meanwhile: once more on a new one.
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Reached only after five failed attempts; the message carries the whole sshd.log.
    throw std::runtime_error("sshd did not start: " + log());
}

// Ready means the port accepts a connection and sends the first seven bytes "SSH-2.0" of the
// banner within 2 seconds; it retries every 20 ms for up to 10 seconds and gives up early if sshd
// exits.
void SshTestServer::waitReady() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            throw std::runtime_error("sshd ended");
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd ready{s, POLLIN, 0};
            // Eight bytes with only seven read keeps a terminating zero, so the string stops after
            // "SSH-2.0".
            char banner[8] = {};
            if (::poll(&ready, 1, 2000) > 0 && ::recv(s, banner, 7, 0) == 7 &&
                std::string(banner) == "SSH-2.0") {
                ::close(s);
                return;
            }
        }
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("sshd does not answer");
}

// Session processes are killed and waited for first, then sshd gets SIGTERM and is reaped; the
// system user goes before the folder is removed.
SshTestServer::~SshTestServer() {
    if (pid_ > 0) {
        killAndWait(descendantsOf(pid_));
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    user_.reset();
    std::error_code ignored;
    fs::remove_all(workDir_, ignored);
}

std::string SshTestServer::address() const {
    return "sftp://127.0.0.1:" + std::to_string(port_);
}

std::string SshTestServer::hostKeyLine() const {
    // The public key file reads "TYPE KEY COMMENT"; only the first two fields are kept, e.g.
    // "ssh-ed25519 AAAA...".
    std::istringstream fields(readBytes(workDir_ / "host_ed25519.pub"));
    std::string type, key;
    fields >> type >> key;
    return type + " " + key;
}

// ssh-keygen -l prints "BITS FINGERPRINT COMMENT (TYPE)"; with -E sha256 the second field has the
// form "SHA256:...".
std::string SshTestServer::hostKeyFingerprint() const {
    std::string output;
    run({"ssh-keygen", "-l", "-E", "sha256", "-f", (workDir_ / "host_ed25519.pub").string()}, {},
        &output);
    std::istringstream fields(output);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

std::string SshTestServer::log() const {
    return readBytes(workDir_ / "sshd.log");
}

void SshTestServer::giveToUser(const fs::path& path) const {
    user_->giveTo(path);
}

// Every descendant of sshd counts, at any depth; none once sshd has been reaped or never ran.
std::vector<pid_t> SshTestServer::sessionProcesses() const {
    return pid_ > 0 ? descendantsOf(pid_) : std::vector<pid_t>{};
}

void SshTestServer::dropSessions() const {
    killAndWait(sessionProcesses());
}

// True when no sessions remain at all, since all_of holds on an empty list.
bool SshTestServer::sessionsEnded() const {
    const auto sessions = sessionProcesses();
    return std::all_of(sessions.begin(), sessions.end(), processEnded);
}

}  // namespace tarvix::test
