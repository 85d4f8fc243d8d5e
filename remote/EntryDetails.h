// EntryDetails: what a listing told of one remote entry besides its name, kept on its tree node
// for the tool tip and the permissions dialog (no extra round trip for either).
#pragma once

#include <QString>
#include <cstdint>

#include "platform/api/modWinInet.h"

namespace tarvix::ui {

struct EntryDetails {
    static constexpr std::uint32_t kUnknownMode = 0xFFFFFFFFu;

    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds UTC, 0 when unknown
    std::uint32_t mode = kUnknownMode;
    bool listed = false;  // false: the node came from no listing, and tells nothing

    bool modeKnown() const { return mode != kUnknownMode; }

    static EntryDetails fromFindData(const tarvix::net::WIN32_FIND_DATAA& data);
    // "rwxr-xr-x" for 0755 (s, S, t and T as ls shows the set-id and sticky bits).
    static QString modeString(std::uint32_t mode);
    // The tool tip's lines: size (files only), modification time (local), permissions; what the
    // listing did not give is left out. Empty when nothing was listed.
    QString toolTip(bool folder) const;
};

}  // namespace tarvix::ui
