/*
 * Starts delay_proxy from the benchmark's own folder as a child process with its stdout on a pipe,
 * reads the "PORT n" line it prints, and keeps that port for port(). The constructor throws when
 * no such line arrives within 10 s, killing and reaping the child first. The destructor sends
 * SIGTERM and reaps.
 */
#include "DelayProxyProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace tarvix::bench {

namespace {

// delay_proxy sits in the folder of the running benchmark.
std::string proxyPath() {
    // /proc/self/exe links to the running executable, so the proxy is looked up beside it and not
    // on PATH.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "delay_proxy").string();
}

}  // namespace

DelayProxyProcess::DelayProxyProcess(int upstreamPort, int delayMs) {
    const std::string path = proxyPath();
    const std::string upstream = std::to_string(upstreamPort);
    const std::string delay = std::to_string(delayMs);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // In the child, dup2 puts the pipe on stdout; O_CLOEXEC closes the original ends at exec. If
    // exec fails, _exit(127) closes the pipe and the parent's read sees the end.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(path.c_str(), path.c_str(), "--upstream", upstream.c_str(), "--delay-ms",
                delay.c_str(), "--max-seconds", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // "PORT n\n" within 10 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each poll waits at most 200 ms, so the deadline is checked even while the proxy prints
    // nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        // Zero or an error means the proxy closed its stdout or exited, so no port will come.
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // When the constructor throws, the destructor never runs, so the child must be killed and
    // reaped here.
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1 || port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("delay_proxy did not start (" + path + ")");
    }
}

DelayProxyProcess::~DelayProxyProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace tarvix::bench
