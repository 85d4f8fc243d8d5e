// Waiting on something a test server does (a log line, a process ending, a file appearing).
#pragma once

#include <chrono>
#include <thread>

namespace tarvix::test {

// Checks `happened` every few milliseconds until it holds or `limit` has passed, and says
// whether it held. The limit is generous on purpose: a loaded machine under a sanitizer may
// take seconds for what takes milliseconds on a quiet one; only a fault runs into it.
template <class Event>
bool waitUntil(Event happened, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (happened())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tarvix::test
