// CallGuard: held by a connection's operation while it runs, so that operations on one
// connection take turns and each starts from a state readied for it.
#pragma once

#include <mutex>

namespace tarvix::net {

class CallGuard {
public:
    // `start` runs under the lock; it readies the connection and says whether it is still open.
    template <class Start>
    CallGuard(std::mutex& mutex, Start start) : lock_(mutex), open_(start()) {}
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

    // False once the handle is closed: the operation must not start.
    bool open() const { return open_; }

private:
    std::lock_guard<std::mutex> lock_;
    bool open_;
};

}  // namespace tarvix::net
