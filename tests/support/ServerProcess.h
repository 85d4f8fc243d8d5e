// A Python test server run as a child process, with its own scratch folder; stopped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvix::test {

// Runs `/usr/bin/python3 SCRIPT WORKDIR ARGS...` in its own process group, writes
// `input` to its stdin and keeps stdin open: the script stops when stdin ends, so it also
// goes when the test process dies. Waits for the script's "READY <port>" line.
class ServerProcess {
public:
    // Throws std::runtime_error (with the script's error output) if it does not get ready.
    ServerProcess(const std::filesystem::path& script, const std::vector<std::string>& args,
                  const std::string& input,
                  std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Scratch folder of this server, removed on destruction; it is on the command line of
    // every process the server runs, which lets a test look for leftovers.
    const std::filesystem::path& workDir() const { return workDir_; }
    // The script's error output so far (for failure messages).
    std::string errorOutput() const;

    // Ends the script and everything in its process group, then removes the scratch folder.
    void stop();

private:
    void spawn(const std::filesystem::path& script, const std::vector<std::string>& args);
    void waitReady(std::chrono::milliseconds timeout);
    void terminate();
    void killStragglers() const;

    std::filesystem::path workDir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
};

// Processes (other than this one) whose command line contains `text`.
std::vector<pid_t> processesMentioning(const std::string& text);

// Whether `pid` has ended (gone, or a zombie waiting to be reaped).
bool processEnded(pid_t pid);

// Reads a command log written by the scripts: one command per line.
std::vector<std::string> readCommandLog(const std::filesystem::path& file);

// How many commands in `log` start with `prefix`.
int countCommands(const std::vector<std::string>& log, const std::string& prefix);

}  // namespace tarvix::test
