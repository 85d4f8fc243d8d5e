// DelayQueue: the bytes one direction of a delayed link has read and not yet sent, each piece
// with the time it is due at the far end; the end of the stream is queued like data.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace tarvix::bench {

class DelayQueue {
public:
    using Clock = std::chrono::steady_clock;
    enum class Flush { Idle, Blocked, Ended, Failed };

    // Due times never go backwards, so the queue stays in arrival order.
    void push(std::string data, Clock::time_point due) {
        if (data.empty())
            return;
        bytes_ += data.size();
        pieces_.push_back({monotonic(due), std::move(data), 0, false});
    }
    void pushEnd(Clock::time_point due) { pieces_.push_back({monotonic(due), {}, 0, true}); }

    std::size_t bytes() const { return bytes_; }
    bool empty() const { return pieces_.empty(); }
    std::optional<Clock::time_point> nextDue() const {
        if (pieces_.empty())
            return std::nullopt;
        return pieces_.front().due;
    }

    // Sends what is due by `now` to `fd` (non-blocking). Ended: the queued end was reached and
    // `fd` shut for writing; Blocked: due data is left because the socket is full.
    Flush flush(int fd, Clock::time_point now) {
        while (!pieces_.empty() && pieces_.front().due <= now) {
            Piece& piece = pieces_.front();
            if (piece.end) {
                pieces_.pop_front();
                ::shutdown(fd, SHUT_WR);
                return Flush::Ended;
            }
            const ssize_t n = ::send(fd, piece.data.data() + piece.offset,
                                     piece.data.size() - piece.offset, MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Flush::Blocked
                                                                                 : Flush::Failed;
            piece.offset += static_cast<std::size_t>(n);
            bytes_ -= static_cast<std::size_t>(n);
            if (piece.offset == piece.data.size())
                pieces_.pop_front();
        }
        return Flush::Idle;
    }

private:
    struct Piece {
        Clock::time_point due;
        std::string data;
        std::size_t offset;
        bool end;
    };

    Clock::time_point monotonic(Clock::time_point due) const {
        return pieces_.empty() || pieces_.back().due <= due ? due : pieces_.back().due;
    }

    std::deque<Piece> pieces_;
    std::size_t bytes_ = 0;
};

}  // namespace tarvix::bench
