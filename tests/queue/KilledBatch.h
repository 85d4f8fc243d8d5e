// A batch cut by a SIGKILL, for the queue's tests and the window's: queue_driver fetches three
// small files and two large ones on one connection, holds in the middle of the first large one
// and is killed there; then what the server's log says was fetched.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FtpTestServer.h"
#include "TestFiles.h"

extern char** environ;

namespace tarvix::test {

// Three small files, then two large ones: the driver holds in the first large one, the second
// never starts.
inline const std::vector<std::pair<std::string, std::size_t>> kKilledBatch{
    {"s1", 64 * 1024}, {"s2", 64 * 1024}, {"s3", 64 * 1024}, {"big1", 4 << 20}, {"big2", 4 << 20}};

// Puts the batch's files on the server and returns the arguments that have `driver` fetch them
// into `localFolder`, holding after 1 MiB of big1.
inline std::vector<std::string> killedBatchArgs(const std::string& driver,
                                                const FtpTestServer& server,
                                                const std::filesystem::path& localFolder) {
    std::vector<std::string> args{driver, "start", server.address(), server.user(),
                                  std::to_string(1 << 20)};
    std::uint32_t seed = 1;
    for (const auto& [name, size] : kKilledBatch) {
        writeBytes(server.root() / name, payload(size, seed++));
        args.push_back("/" + name + "=" + (localFolder / name).string());
    }
    return args;
}

// The driver running in the background, its password on stdin, so that no process list shows
// it. Killed with SIGKILL at the latest when it goes.
class Driver {
public:
    Driver(const std::vector<std::string>& args, const std::string& password) {
        int in[2];
        if (::pipe(in) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        const std::string line = password + "\n";
        if (spawned == 0)
            (void)!::write(in[1], line.data(), line.size());
        ::close(in[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start the driver");
    }
    ~Driver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    // Kills it with SIGKILL and says whether that is how it ended.
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = 0;
};

// What a server's command log says was fetched: how often each name, and the REST command that
// came before big1's second RETR (empty where there was none).
struct Fetched {
    std::map<std::string, int> times;
    std::string bigRestart;
};

inline Fetched fetchedIn(const std::vector<std::string>& log) {
    Fetched fetched;
    std::string lastRest;
    for (const std::string& line : log) {
        if (line.rfind("REST ", 0) == 0)
            lastRest = line;
        if (line.rfind("RETR ", 0) != 0)
            continue;
        // vsftpd logs the name as it came: the whole path or the name alone.
        const std::string name = line.substr(line.find_last_of(" /") + 1);
        if (++fetched.times[name] == 2 && name == "big1")
            fetched.bigRestart = lastRest;
        lastRest.clear();
    }
    return fetched;
}

}  // namespace tarvix::test
