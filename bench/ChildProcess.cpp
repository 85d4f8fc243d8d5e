// fork/exec with pipes for stdin, stdout and stderr; /proc for the peak memory.
#include "ChildProcess.h"

#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace tarvix::bench {

namespace {

using Fd = tarvix::net::UniqueFd;

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        read = Fd(fds[0]);
        write = Fd(fds[1]);
    }
    Fd read, write;
};

// VmHWM of `pid` once it runs `name`; -1 before its exec or after its exit.
long peakOf(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word, current;
    long peak = -1;
    while (status >> word) {
        if (word == "Name:")
            status >> current;
        else if (word == "VmHWM:")
            status >> peak;
    }
    return current == name.substr(0, 15) ? peak : -1;
}

// Reads what is there; false at the end of the stream.
bool drain(Fd& fd, std::string& into) {
    char buffer[8192];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    if (into.size() < (1u << 20))
        into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

ChildProcess::Result ChildProcess::run(const std::vector<std::string>& argv,
                                       const std::string& input, int timeoutSeconds) {
    Pipe in, out, err;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string name = argv.front().substr(argv.front().rfind('/') + 1);

    // A tool that exits before reading all its input must not take the benchmark with it.
    ::signal(SIGPIPE, SIG_IGN);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in.read.get(), 0);
        ::dup2(out.write.get(), 1);
        ::dup2(err.write.get(), 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    in.read.reset();
    out.write.reset();
    err.write.reset();

    // Feed the input and collect the output without blocking on either: lftp reads its
    // commands as it goes.
    Result result;
    std::size_t written = 0;
    if (input.empty())
        in.write.reset();
    else
        ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    while (out.read.get() >= 0 || err.read.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[3] = {
            {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
        // Short waits: the peak memory is sampled between them.
        ::poll(fds, 3, static_cast<int>(std::min<long>(left.count(), 5)));
        if (const long peak = peakOf(pid, name); peak > result.peakKiB)
            result.peakKiB = peak;
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t n =
                ::write(in.write.get(), input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || written == input.size())
                in.write.reset();
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(out.read, result.output))
            out.read.reset();
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !drain(err.read, result.errorOutput))
            err.read.reset();
    }
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.exitCode = (!timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tarvix::bench
