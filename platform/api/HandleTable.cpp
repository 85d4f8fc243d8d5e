// HandleTable: the 32-bit handles given to callers, what each stands for, and who owns whom.
#include "platform/api/HandleTable.h"

namespace tarvix::net {

// Fails with 0 when a nonzero parent is gone (for example a session closed meanwhile), so no
// handle is filed under a parent the table no longer holds.
HINTERNET HandleTable::add(HINTERNET parent, Object object) {
    std::lock_guard lock(mutex_);
    if (parent != 0 && !entries_.contains(parent))
        return 0;
    // 0 means failure to callers, so it is skipped, as is any value still in the table.
    while (next_ == 0 || entries_.contains(next_))
        ++next_;
    HINTERNET handle = next_++;
    entries_.emplace(handle, Entry{parent, std::move(object)});
    return handle;
}

// Caller must hold mutex_. The handle comes first, then its children level by level: session 1
// with connection 2 and search 3 gives {1, 2, 3}.
std::vector<HINTERNET> HandleTable::subtreeLocked(HINTERNET handle) const {
    std::vector<HINTERNET> subtree;
    if (!entries_.contains(handle))
        return subtree;
    subtree.push_back(handle);
    // Breadth first: the table is small, one scan per level is plenty.
    for (std::size_t i = 0; i < subtree.size(); ++i) {
        for (const auto& [child, entry] : entries_)
            if (entry.parent == subtree[i])
                subtree.push_back(child);
    }
    return subtree;
}

std::vector<HandleTable::Object> HandleTable::remove(HINTERNET handle) {
    std::lock_guard lock(mutex_);
    std::vector<Object> removed;
    // Each handle comes from subtreeLocked under this same lock, so find always hits.
    for (HINTERNET h : subtreeLocked(handle)) {
        auto it = entries_.find(h);
        removed.push_back(std::move(it->second.object));
        entries_.erase(it);
    }
    return removed;
}

std::vector<std::shared_ptr<RemoteConnection>> HandleTable::connectionsUnder(
    HINTERNET handle) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RemoteConnection>> connections;
    for (HINTERNET h : subtreeLocked(handle)) {
        if (auto* c = std::get_if<std::shared_ptr<RemoteConnection>>(&entries_.at(h).object))
            connections.push_back(*c);
    }
    return connections;
}

}  // namespace tarvix::net
