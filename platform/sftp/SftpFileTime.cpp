// SftpConnection's exact time of one file: a stat (links followed, as the server resolves them).
#include "platform/sftp/SftpConnection.h"

namespace tarvix::net {

SftpConnection::Result SftpConnection::doFileTime(std::string_view name, std::int64_t& seconds,
                                                  const ProgressCallback* progress) {
    seconds = 0;
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int rc = libssh2_sftp_stat_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                            LIBSSH2_SFTP_STAT, &attributes);
        if (rc == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME))
            seconds = std::int64_t(attributes.mtime);
        return rc;
    });
}

}  // namespace tarvix::net
