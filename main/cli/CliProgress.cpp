// CliProgress: the progress line on a terminal.
#include "main/cli/CliProgress.h"

#include <unistd.h>

#include <cstdio>

namespace tarvix::ui {

namespace {

// Redrawing faster than this only costs the terminal.
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

// enabled_ is fixed here, once. When stderr is not a terminal every draw returns at once, but the
// counts are still kept.
CliProgress::CliProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

CliProgress::~CliProgress() {
    clear();
}

void CliProgress::addFiles(std::size_t count) {
    const std::lock_guard lock(mutex_);
    files_ += count;
    drawLocked(false);
}

void CliProgress::bytes(std::size_t index, std::uint64_t done) {
    const std::lock_guard lock(mutex_);
    // running_ holds the last count reported for each item index, and only growth is added. For
    // one item, 800 then 1200 adds 400, while a repeated or smaller report adds nothing.
    std::uint64_t& known = running_[index];
    if (done > known) {
        bytes_ += done - known;
        known = done;
    }
    drawLocked(false);
}

void CliProgress::fileEnded() {
    const std::lock_guard lock(mutex_);
    ++ended_;
    // The last file's end forces a draw past the redraw limit, so the final count is what stays on
    // screen.
    drawLocked(ended_ == files_);
}

void CliProgress::clear() {
    const std::lock_guard lock(mutex_);
    if (!onScreen_)
        return;
    // Moves back to column 0 and erases to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    onScreen_ = false;
}

void CliProgress::drawLocked(bool force) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw always happens because onScreen_ is false. After that there is at most one
    // draw every 200 ms, unless one is forced.
    if (!force && onScreen_ && now - drawn_ < kRedraw)
        return;
    drawn_ = now;
    onScreen_ = true;
    std::fprintf(stderr, "\r\033[K%zu of %zu files, %.1f MiB", ended_, files_,
                 double(bytes_) / (1024.0 * 1024.0));
    std::fflush(stderr);
}

}  // namespace tarvix::ui
