// FILETIME (100-nanosecond steps since 1601-01-01 UTC) to and from Unix seconds, where the
// layer's find data meets the rest of the program.
#pragma once

#include <cstdint>

#include "platform/api/modWinInet.h"

namespace tarvix::net {

inline constexpr std::int64_t kFileTimeEpochDifference = 11644473600;  // 1601 to 1970

// 0 for a zero time (none known).
inline std::int64_t UnixFromFileTime(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks == 0)
        return 0;
    return std::int64_t(ticks / 10000000ull) - kFileTimeEpochDifference;
}

// A zero time for 0 (none known) and for what lies before 1601.
inline FILETIME FileTimeFromUnix(std::int64_t seconds) {
    if (seconds == 0 || seconds < -kFileTimeEpochDifference)
        return {0, 0};
    const auto ticks = std::uint64_t(seconds + kFileTimeEpochDifference) * 10000000ull;
    return {DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

}  // namespace tarvix::net
