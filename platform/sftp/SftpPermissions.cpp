// SftpConnection's change of a file's permission bits: a set-stat that carries them alone, so
// the owner, size and times stay as they are.
#include "platform/sftp/SftpConnection.h"

namespace tarvix::net {

SftpConnection::Result SftpConnection::doSetPermissions(std::string_view name, std::uint32_t mode,
                                                        const ProgressCallback* progress) {
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attributes.permissions = mode & 07777;
        return libssh2_sftp_stat_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                    LIBSSH2_SFTP_SETSTAT, &attributes);
    });
}

}  // namespace tarvix::net
