// RemoteEntry: one entry of a server folder's listing, whatever the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix::net {

struct RemoteEntry {
    std::string name;  // exact bytes, leading/trailing spaces kept (never CR, LF or NUL)
    // A link is a directory only where the server said it leads to one; else its target is
    // unknown.
    bool isDirectory = false;
    bool isSymlink = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds UTC, 0 when unknown
    // How finely `modified` was listed: the true time lies in [modified, modified + the step).
    // LIST gives "HH:MM" (a minute) for recent files and a year (a day) for old ones.
    enum class TimePrecision : std::uint8_t { Exact, Minute, Day };
    TimePrecision precision = TimePrecision::Exact;
    // The permission bits (07777) as the listing gave them; kUnknownMode when it gave none.
    std::uint32_t mode = kUnknownMode;

    static constexpr std::uint32_t kUnknownMode = 0xFFFFFFFFu;
};

// A listing beyond this many entries is no listing: a server that sends tens of millions of
// them would otherwise take the program's memory.
constexpr std::size_t kMaxListingEntries = 2'000'000;

}  // namespace tarvix::net
