// TerminalPrompt: a password read from /dev/tty with echo off, echo restored whatever happens.
#include "main/cli/TerminalPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tarvix::ui {

namespace {

// Holds one descriptor on the controlling terminal, or -1 when there is none. O_NOCTTY keeps the
// open from making it the controlling terminal, and O_CLOEXEC keeps it out of child processes.
class TerminalFd {
public:
    TerminalFd() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~TerminalFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TerminalFd(const TerminalFd&) = delete;
    TerminalFd& operator=(const TerminalFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Echo off while it lives.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        // When the attributes cannot be read, active_ stays false, and the line is then read with
        // echo as it was.
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the typed newline, so output after the prompt starts on a fresh
        // line.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH discards any input typed ahead before echo went off.
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<std::string> TerminalPrompt::password(const std::string& prompt) {
    const TerminalFd tty;
    if (tty.get() < 0 || !::isatty(tty.get()))
        return std::nullopt;
    [[maybe_unused]] const auto written = ::write(tty.get(), prompt.data(), prompt.size());
    const NoEcho quiet(tty.get());
    std::string line;
    char c = 0;
    while (true) {
        // Reads one byte at a time so nothing after the newline is consumed. End of file or an
        // error drops the partial line, and NoEcho restores echo on every return.
        const ssize_t got = ::read(tty.get(), &c, 1);
        if (got <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

}  // namespace tarvix::ui
