// FtpSearch: the entries of one folder listing, handed out one by one.
#pragma once

#include "platform/ListingParser.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace modWinInet {

class FtpSearch {
public:
    explicit FtpSearch(std::vector<RemoteEntry> entries) : entries_(std::move(entries)) {}

    // The next entry, or nullopt once all were handed out.
    std::optional<RemoteEntry> next() {
        std::lock_guard lock(mutex_);
        if (position_ >= entries_.size())
            return std::nullopt;
        return entries_[position_++];
    }

private:
    std::mutex mutex_;
    std::vector<RemoteEntry> entries_;
    std::size_t position_ = 0;
};

}  // namespace modWinInet
