// FtpConnection's change of a file's permission bits: SITE CHMOD, the one command servers that
// allow it at all agree on.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/RemotePath.h"

#include <cstdio>

namespace tarvix::net {

FtpConnection::Result FtpConnection::doSetPermissions(std::string_view name, std::uint32_t mode,
                                                      const ProgressCallback* progress) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", unsigned(mode & 07777));
    return runCommands(
        {"SITE CHMOD " + std::string(octal) + " " + RemotePath::resolve(currentFolder_, name)},
        progress);
}

}  // namespace tarvix::net
