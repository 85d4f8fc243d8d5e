// HandleTable: the 32-bit handles given to callers, what each stands for, and who owns whom.
#pragma once

#include "platform/api/modWinInet.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarvix::net {

struct InternetSession;
class RemoteConnection;
class FolderSearch;

class HandleTable {
public:
    using Object = std::variant<std::shared_ptr<InternetSession>, std::shared_ptr<RemoteConnection>,
                                std::shared_ptr<FolderSearch>>;

    // A new handle below `parent` (0: none). 0 when the parent is no longer there.
    HINTERNET add(HINTERNET parent, Object object);

    // The object behind `handle` when it is of type T, else null.
    template <class T>
    std::shared_ptr<T> find(HINTERNET handle) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end())
            return nullptr;
        auto* object = std::get_if<std::shared_ptr<T>>(&it->second.object);
        return object ? *object : nullptr;
    }

    // Removes `handle` and every handle below it. The objects are handed back so that they are
    // let go (a connection says goodbye to its server) outside the table's lock. Empty when
    // the handle was not there.
    std::vector<Object> remove(HINTERNET handle);

    // The connections at or below `handle`.
    std::vector<std::shared_ptr<RemoteConnection>> connectionsUnder(HINTERNET handle) const;

private:
    struct Entry {
        HINTERNET parent = 0;
        Object object;
    };
    std::vector<HINTERNET> subtreeLocked(HINTERNET handle) const;

    mutable std::mutex mutex_;
    std::unordered_map<HINTERNET, Entry> entries_;
    // Handles are never reused, so a stale one cannot reach a newer object.
    HINTERNET next_ = 1;
};

}  // namespace tarvix::net
