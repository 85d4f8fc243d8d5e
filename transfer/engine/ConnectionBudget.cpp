// The slots of a connection budget and its back-off.
#include "transfer/engine/ConnectionBudget.h"

#include <algorithm>

namespace tarvix::ui {

ConnectionBudget::ConnectionBudget(std::size_t limit)
    : limit_(std::clamp<std::size_t>(limit, 1, kMost)) {}

void ConnectionBudget::setLimit(std::size_t limit) {
    {
        std::lock_guard lock(mutex_);
        limit_ = std::clamp<std::size_t>(limit, 1, kMost);
    }
    changed_.notify_all();
}

std::size_t ConnectionBudget::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

std::size_t ConnectionBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

std::size_t ConnectionBudget::backOffs() const {
    std::lock_guard lock(mutex_);
    return backOffs_;
}

bool ConnectionBudget::takeLocked(bool first) {
    if (inUse_ >= limit_ || (!first && starving_ > 0))
        return false;
    ++inUse_;
    return true;
}

bool ConnectionBudget::yieldLocked(bool last) {
    // Those already leaving have made room: without them, every connection would go at once.
    const bool yield = inUse_ - leaving_ > limit_ || (starving_ > leaving_ && !last);
    if (yield)
        ++leaving_;
    return yield;
}

void ConnectionBudget::giveLocked(bool leaving) {
    if (leaving && leaving_ > 0)
        --leaving_;
    if (inUse_ > 0)
        --inUse_;
}

void ConnectionBudget::starvingLocked(int change) {
    if (change > 0)
        ++starving_;
    else if (starving_ > 0)
        --starving_;
}

void ConnectionBudget::backOffLocked() {
    // The server took the others: as many as that, less this one.
    limit_ = std::max<std::size_t>(1, std::min(limit_, inUse_) - 1);
    ++backOffs_;
}

}  // namespace tarvix::ui
