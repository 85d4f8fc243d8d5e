// TransferPacer: holds one transfer to a rate (bytes per second) by a token bucket of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace tarvix::net {

class TransferPacer {
public:
    // 0: no limit.
    explicit TransferPacer(std::uint64_t bytesPerSecond)
        : rate_(bytesPerSecond), start_(Clock::now()) {}

    bool limited() const { return rate_ > 0; }
    // The most bytes to offer at once: a pipelined library sends all it is given, so a whole
    // buffer would run ahead of the rate. An eighth of a second's worth keeps the bucket small.
    std::size_t chunk(std::size_t wanted) const {
        if (!limited())
            return wanted;
        const std::uint64_t piece = std::max<std::uint64_t>(rate_ / 8, kSmallest);
        return std::size_t(std::min<std::uint64_t>(wanted, piece));
    }
    // Waits until `bytes` more may go after `done` so far, in short steps so that `stop` (asked
    // between them) ends the wait early; false when it did.
    template <class Stop>
    bool waitFor(std::uint64_t done, std::size_t bytes, Stop&& stop) const {
        if (!limited())
            return true;
        for (;;) {
            if (stop())
                return false;
            // A chunk may start at once; after that each waits for the time its bytes buy.
            const double due = double(done + bytes - chunk(bytes)) / double(rate_);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
            if (elapsed >= due)
                return true;
            const auto wait = std::chrono::duration<double>(std::min(due - elapsed, kStep));
            std::this_thread::sleep_for(wait);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kSmallest = 16u << 10;
    static constexpr double kStep = 0.05;

    std::uint64_t rate_;
    Clock::time_point start_;
};

}  // namespace tarvix::net
