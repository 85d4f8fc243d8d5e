// Starts a Python test server as a child process, waits until it listens, and ends it.
#include "ServerProcess.h"

#include "TestFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvix::test {

namespace {

// A fixed interpreter path with no PATH lookup; spawn checks that it is executable before anything
// else.
constexpr const char* kPython = "/usr/bin/python3";

// mkdtemp replaces the X's in place and creates the folder with mode 0700 under the system
// temporary folder.
std::filesystem::path makeWorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvix-ftp-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder for the test server: " +
                                 std::string(std::strerror(errno)));
    }
    return pattern;
}

// Setting fd to -1 after closing makes a second call harmless; waitReady and terminate both close
// stdout.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// posix_spawn's helper objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

// The scratch folder comes first because the script receives it as an argument and writes
// stderr.log there; on a runtime_error the log's tail is read before stop() removes the folder,
// then the error is rethrown with the script name and that tail.
ServerProcess::ServerProcess(const std::filesystem::path& script,
                             const std::vector<std::string>& args, const std::string& input,
                             std::chrono::milliseconds readyTimeout) {
    workDir_ = makeWorkDir();
    try {
        spawn(script, args);
        // send with MSG_NOSIGNAL returns an error on a dead child instead of raising SIGPIPE; a
        // short send also counts as failure.
        if (!input.empty() && ::send(stdinFd_, input.data(), input.size(), MSG_NOSIGNAL) !=
                                  static_cast<ssize_t>(input.size())) {
            throw std::runtime_error("cannot pass the settings to the test server");
        }
        waitReady(readyTimeout);
    } catch (const std::runtime_error& e) {
        std::string details = errorOutput();
        stop();
        throw std::runtime_error(std::string(e.what()) + " (" + script.filename().string() +
                                 (details.empty() ? "" : ": " + details) + ")");
    }
}

ServerProcess::~ServerProcess() {
    stop();
}

void ServerProcess::spawn(const std::filesystem::path& script,
                          const std::vector<std::string>& args) {
    if (::access(kPython, X_OK) != 0) {
        throw std::runtime_error(std::string(kPython) + " is missing");
    }
    // stdin is a socket so that writing to a dead child fails instead of raising SIGPIPE.
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    // The parent keeps input[0] and output[0]; the child's ends are closed right after the spawn.
    stdinFd_ = input[0];
    stdoutFd_ = output[0];

    // -I runs Python isolated from PYTHON* environment variables and the user's site folder; the
    // scratch folder is always the script's first argument.
    std::vector<std::string> argStrings{kPython, "-I", script.string(), workDir_.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string errorLog = (workDir_ / "stderr.log").string();

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
    // stderr goes to a file opened in the child, so errorOutput can read it after a failure.
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Own process group: stop() can end whatever the script started.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    // The child gets an empty signal mask and default actions for SIGPIPE, SIGTERM and SIGINT,
    // whatever the test process has set for itself.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // Without these flags posix_spawn ignores the process group and signal settings made above.
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Closing the child's ends here matters: otherwise read would never see end of file when the
    // child exits, and the script would never see its stdin end.
    const int rc = ::posix_spawn(&pid_, kPython, &setup.actions, &setup.attr, argv.data(), environ);
    ::close(input[1]);
    ::close(output[1]);
    if (rc != 0) {
        // Reset so terminate does not wait for or signal a process that never ran.
        pid_ = -1;
        throw std::runtime_error("cannot start " + std::string(kPython) + ": " + std::strerror(rc));
    }
}

// Collects stdout until a full line arrives, drops lines not starting with "READY ", and stops at
// the first that does: "READY 40123\n" sets port_ to 40123.
void ServerProcess::waitReady(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    for (;;) {
        const auto newline = received.find('\n');
        if (newline != std::string::npos) {
            const std::string line = received.substr(0, newline);
            if (line.rfind("READY ", 0) == 0) {
                port_ = std::stoi(line.substr(6));
                // Nothing else is read from stdout; the scripts print only this line.
                closeFd(stdoutFd_);
                return;
            }
            received.erase(0, newline + 1);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed on every pass, so interrupted or empty polls never stretch
        // the deadline.
        if (left.count() <= 0) {
            throw std::runtime_error("test server did not get ready in time");
        }
        pollfd pfd{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll that timed out loops back to the deadline check, which then throws.
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means end of file: the script closed stdout or exited without printing READY.
        if (n <= 0) {
            throw std::runtime_error("test server exited before it was ready");
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// Order: close stdin so the script can clean up, poll every 10 ms for up to 5 seconds for it to
// exit, SIGKILL the whole process group, reap the script, then hunt processes that left the group.
void ServerProcess::terminate() {
    // End of stdin asks the script to stop and clean up after itself.
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    if (pid_ <= 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place: its pid keeps naming our process group below.
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        // Any waitid error other than EINTR ends the wait early.
        if (rc != 0 && errno != EINTR) {
            break;
        }
        // With WNOHANG, waitid leaves si_pid at 0 while the child still runs; si_pid equal to pid_
        // means it has exited.
        if (rc == 0 && info.si_pid == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::killpg(pid_, SIGKILL);
    // Reaps the zombie that WNOWAIT kept, retrying on EINTR.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    killStragglers();
}

// vsftpd's session processes leave our process group (setsid) and die with their listener
// only a moment later; they carry the scratch folder on their command line.
void ServerProcess::killStragglers() const {
    // Repeats for up to 5 seconds because new processes may still appear; each round kills every
    // process whose command line holds the scratch path.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto pids = processesMentioning(workDir_.string());
        if (pids.empty() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        for (const pid_t pid : pids) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ServerProcess::stop() {
    terminate();
    // Cleared after removal, so a later stop() or errorOutput() finds no folder to touch.
    if (!workDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workDir_, ignored);
        workDir_.clear();
    }
}

std::string ServerProcess::errorOutput() const {
    if (workDir_.empty()) {
        return {};
    }
    std::string text = readBytes(workDir_ / "stderr.log");
    // Only the last 2000 bytes are kept: a 5000-byte log becomes "..." plus its final 2000, then
    // trailing line ends are cut so it fits inside one message.
    constexpr std::size_t kTail = 2000;
    if (text.size() > kTail) {
        text = "..." + text.substr(text.size() - kTail);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> pids;
    // An empty text would match every process.
    if (text.empty()) {
        return pids;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; entries such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // Skips this test process, whose own command line may contain the text.
        if (pid == ::getpid()) {
            continue;
        }
        // cmdline separates arguments with NUL bytes, which std::string keeps, so a match may span
        // any single argument.
        std::string commandLine = readBytes(entry.path() / "cmdline");
        // A zombie has an empty command line and is no longer running anything.
        if (commandLine.find(text) != std::string::npos) {
            pids.push_back(pid);
        }
    }
    return pids;
}

bool processEnded(pid_t pid) {
    // Signal 0 only checks existence; ESRCH means gone, while another error such as EPERM means
    // the process exists, giving false.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    const std::string stat = readBytes("/proc/" + std::to_string(pid) + "/stat");
    // After the ")" closing the command name comes the state; "Z" marks a zombie, and an empty
    // read means the entry has vanished.
    return stat.empty() || stat.find(") Z") != std::string::npos;
}

std::vector<std::string> readCommandLog(const std::filesystem::path& file) {
    std::vector<std::string> commands;
    // A missing file makes the stream fail at once, giving an empty list.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        commands.push_back(line);
    }
    return commands;
}

// rfind with position 0 looks for the prefix only at the start of each line.
int countCommands(const std::vector<std::string>& log, const std::string& prefix) {
    return int(std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

}  // namespace tarvix::test
