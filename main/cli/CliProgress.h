// CliProgress: one line on stderr, rewritten in place with "\r", that tells how far a command's
// transfers are. Only when stderr is a terminal: a log file or a pipe gets nothing of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tarvix::ui {

class CliProgress {
public:
    CliProgress();
    // Clears the line, if one was shown.
    ~CliProgress();
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    bool shown() const { return enabled_; }

    // From any thread.
    void addFiles(std::size_t count);
    void bytes(std::size_t index, std::uint64_t done);
    void fileEnded();
    // Clears the line so that a message can take its place; the next update draws it again.
    void clear();

private:
    void drawLocked(bool force);

    const bool enabled_;
    std::mutex mutex_;
    std::size_t files_ = 0;
    std::size_t ended_ = 0;
    std::uint64_t bytes_ = 0;
    std::unordered_map<std::size_t, std::uint64_t> running_;
    std::chrono::steady_clock::time_point drawn_{};
    bool onScreen_ = false;
};

}  // namespace tarvix::ui
