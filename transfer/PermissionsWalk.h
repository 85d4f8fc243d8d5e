// PermissionsWalk: sets the permission bits of a server file or folder, and with `inside`, of
// everything below the folder, walking as the batches do.
#pragma once

#include <optional>
#include <string>

#include "platform/api/modWinInet.h"
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

class PermissionsWalk {
public:
    // `path` is absolute. Links are never changed nor entered: a change would reach whatever
    // they lead to. Names that are not plain are left as they are, and the walk then ends with
    // ERROR_INVALID_PARAMETER once everything else is done. Folders are changed after what is
    // inside them, so a mode that closes a folder still lets the walk finish.
    static std::optional<BatchFailure> run(tarvix::net::HINTERNET connection,
                                           const std::string& path, tarvix::net::DWORD mode,
                                           bool inside);
};

}  // namespace tarvix::ui
