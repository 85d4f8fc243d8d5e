// ConnectionBudget: how many connections to one server all transfer engines together may hold,
// changed at run time. The engines that share it share its lock and its condition, so a slot
// that comes free or a raised limit wakes the workers of every one of them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarvix::ui {

class ConnectionBudget {
public:
    static constexpr std::size_t kMost = 10;

    explicit ConnectionBudget(std::size_t limit = 4);
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    // 1 to kMost. Raising it lets waiting workers connect at once; lowering it retires the
    // connections beyond it as soon as their current item has ended.
    void setLimit(std::size_t limit);
    std::size_t limit() const;
    std::size_t inUse() const;
    // Refused connections, each of which lowered the limit.
    std::size_t backOffs() const;

    // For the engines: the lock their state is kept under, and the condition they wait on.
    std::mutex& mutex() { return mutex_; }
    std::condition_variable& changed() { return changed_; }

    // The rest under mutex(). A slot for a connection about to log in. `first`: its engine holds
    // none yet; such an engine goes before those that would add one more.
    bool takeLocked(bool first);
    // After an item, whether a slot is to be given back: the budget holds more than its limit,
    // or an engine without any connection waits and this is not its engine's last. True: the
    // slot counts as leaving (not beyond the limit any more) until giveLocked(true).
    bool yieldLocked(bool last);
    // After the connection has closed; `leaving`: the slot yieldLocked let go.
    void giveLocked(bool leaving = false);
    // An engine starts (+1) or stops (-1) waiting for its first slot.
    void starvingLocked(int change);
    // The server refused another connection while `inUse` were ours: it gets fewer, never less
    // than one.
    void backOffLocked();
    std::size_t limitLocked() const { return limit_; }
    std::size_t inUseLocked() const { return inUse_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t limit_;
    std::size_t inUse_ = 0;
    std::size_t starving_ = 0;
    std::size_t leaving_ = 0;  // yielded, their connections still closing
    std::size_t backOffs_ = 0;
};

}  // namespace tarvix::ui
