// FolderSearch: the entries of one folder listing, handed out one by one.
#pragma once

#include "platform/core/RemoteEntry.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace tarvix::net {

class FolderSearch {
public:
    explicit FolderSearch(std::vector<RemoteEntry> entries) : entries_(std::move(entries)) {}

    // The next entry, or null once all were handed out. It stays valid as long as the
    // search does; no copy is made, as a listing may hand out a million of them.
    const RemoteEntry* next() {
        std::lock_guard lock(mutex_);
        if (position_ >= entries_.size())
            return nullptr;
        return &entries_[position_++];
    }
    // The entry handed out last, or null before the first.
    const RemoteEntry* current() {
        std::lock_guard lock(mutex_);
        return position_ == 0 ? nullptr : &entries_[position_ - 1];
    }

private:
    std::mutex mutex_;
    std::vector<RemoteEntry> entries_;
    std::size_t position_ = 0;
};

}  // namespace tarvix::net
