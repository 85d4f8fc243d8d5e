// ErrorMap: turns a local file's errno into the layer's numbers.
#include "platform/core/ErrorMap.h"

#include <cerrno>

namespace tarvix::net {

// Turns errno into the layer's error numbers; 0 gives ERROR_SUCCESS, and only ENOENT and unlisted
// codes depend on the role.
DWORD ErrorMap::fromLocalErrno(int error, LocalRole role) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            // A missing source reads as file not found (2), while a target whose folder is missing
            // reads as path not found (3).
            return role == LocalRole::Source ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        // Any other errno becomes a read fault (30) for a source, or a write fault (29) for a
        // target.
        default:
            return role == LocalRole::Source ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    }
}

}  // namespace tarvix::net
