// SftpConnection: how an SFTP operation runs on the connection and what it came to, and the
// operations besides transfers.
#include "platform/sftp/SftpConnection.h"

#include "platform/core/ErrorMap.h"
#include "platform/core/RemoteEntry.h"
#include "platform/core/RemotePath.h"
#include "platform/core/ThreadTrust.h"

#include <sys/socket.h>

#include <cstring>
#include <new>

namespace tarvix::net {
namespace {

// libssh2 takes no SFTP packet larger than this, so no name in a listing is longer.
constexpr std::size_t kMaxSftpPacket = 256u << 10;
// Names longer than this are left out of a listing: no system makes them, and no other
// operation could use one.
constexpr std::size_t kMaxNameBytes = 64u << 10;

// What an entry of a listing took on the wire: the name and the long entry, each after its
// length, and the attributes the flags announce (SFTP version 3).
std::uint64_t entryBytes(std::size_t name, std::size_t longEntry,
                         const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
    std::uint64_t bytes = 4 + name + 4 + longEntry + 4;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
        bytes += 8;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID)
        bytes += 8;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        bytes += 4;
    if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        bytes += 8;
    return bytes;
}

}  // namespace

void SftpConnection::readyForCall() {
    stop_ = Stop::None;
    localError_ = 0;
    payloadMoved_ = false;
}

SftpConnection::Result SftpConnection::perform(const ProgressCallback* progress,
                                               const std::function<int()>& attempt) {
    progress_ = progress;
    {
        std::lock_guard lock(socketMutex_);
        busy_ = true;
    }
    struct NotBusy {
        SftpConnection* self;
        ~NotBusy() {
            std::lock_guard lock(self->socketMutex_);
            self->busy_ = false;
            self->progress_ = nullptr;
        }
    } notBusy{this};

    if (session_ && connectionLooksDead())
        drop(false);
    const bool reused = bool(session_);
    if (!session_) {
        Result connected = connect();
        if (connected.error != ERROR_SUCCESS)
            return connected;
    }
    // The receive timeout may have changed since the connection was made.
    libssh2_session_set_timeout(session_.get(), long(receiveTimeoutMs_.load()));
    int rc = attempt();
    // A connection that died while idle shows up only when used: once more on a fresh one, as
    // long as nothing moved.
    if (rc < 0 && reused && connectionError(rc) && !payloadMoved_ && stop_ == Stop::None &&
        !stopRequested()) {
        drop(false);
        Result connected = connect();
        if (connected.error != ERROR_SUCCESS)
            return connected;
        rc = attempt();
    }
    return outcome(rc);
}

SftpConnection::Result SftpConnection::outcome(int rc) {
    if (rc >= 0 && stop_ == Stop::None)
        return {};
    Result result;
    if (stop_ == Stop::Cancelled || stop_ == Stop::ProgressDeclined || stopRequested()) {
        result.error = ERROR_INTERNET_OPERATION_CANCELLED;
    } else if (stop_ == Stop::LocalFile) {
        result.error = localError_;
    } else if (stop_ == Stop::TooManyEntries || stop_ == Stop::WrongLength) {
        // Nothing was left half-way on the connection: it stays as good as before.
        return {stop_ == Stop::TooManyEntries ? ERROR_NOT_ENOUGH_MEMORY
                                              : ERROR_INTERNET_CONNECTION_ABORTED,
                {}};
    } else if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp_) {
        // The server said no; the connection is as good as before.
        return refusal(libssh2_sftp_last_error(sftp_.get()));
    } else if (rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_SOCKET_TIMEOUT) {
        result.error = ERROR_INTERNET_TIMEOUT;
    } else if (connectionError(rc)) {
        result.error = ERROR_INTERNET_CONNECTION_ABORTED;
    } else {
        result.error = ERROR_INTERNET_INTERNAL_ERROR;
    }
    if (result.error != ERROR_INTERNET_OPERATION_CANCELLED && stop_ == Stop::None)
        result.detail = sessionMessage();
    // Whatever was in flight is abandoned with the connection; the next call starts afresh.
    drop(false);
    return result;
}

std::string SftpConnection::sessionMessage() const {
    char* message = nullptr;
    int length = 0;
    if (!session_)
        return {};
    libssh2_session_last_error(session_.get(), &message, &length, 0);
    return message && length > 0 ? std::string(message, std::size_t(length)) : std::string();
}

SftpConnection::Result SftpConnection::refusal(unsigned long status) const {
    struct Text {
        unsigned long status;
        int code;
        const char* text;
    };
    static constexpr Text texts[] = {
        {LIBSSH2_FX_EOF, 550, "End of file"},
        {LIBSSH2_FX_NO_SUCH_FILE, 550, "No such file"},
        {LIBSSH2_FX_PERMISSION_DENIED, 550, "Permission denied"},
        {LIBSSH2_FX_FAILURE, 550, "Failure"},
        {LIBSSH2_FX_BAD_MESSAGE, 501, "Bad message"},
        {LIBSSH2_FX_NO_CONNECTION, 421, "No connection"},
        {LIBSSH2_FX_CONNECTION_LOST, 421, "Connection lost"},
        {LIBSSH2_FX_OP_UNSUPPORTED, 502, "Operation unsupported"},
        {LIBSSH2_FX_INVALID_HANDLE, 550, "Invalid handle"},
        {LIBSSH2_FX_NO_SUCH_PATH, 550, "No such path"},
        {LIBSSH2_FX_FILE_ALREADY_EXISTS, 550, "File already exists"},
        {LIBSSH2_FX_WRITE_PROTECT, 550, "Write protected"},
        {LIBSSH2_FX_NO_MEDIA, 550, "No media"},
        {LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM, 552, "No space left on the server"},
        {LIBSSH2_FX_QUOTA_EXCEEDED, 552, "Quota exceeded"},
        {LIBSSH2_FX_UNKNOWN_PRINCIPAL, 550, "Unknown principal"},
        {LIBSSH2_FX_LOCK_CONFLICT, 550, "Lock conflict"},
        {LIBSSH2_FX_DIR_NOT_EMPTY, 550, "Folder not empty"},
        {LIBSSH2_FX_NOT_A_DIRECTORY, 550, "Not a folder"},
        {LIBSSH2_FX_INVALID_FILENAME, 553, "Invalid file name"},
        {LIBSSH2_FX_LINK_LOOP, 550, "Too many levels of symbolic links"},
    };
    for (const auto& entry : texts) {
        if (entry.status == status)
            return {ERROR_INTERNET_EXTENDED_ERROR, ServerReply{entry.code, entry.text}};
    }
    return {ERROR_INTERNET_EXTENDED_ERROR,
            ServerReply{550, "SFTP error " + std::to_string(status)}};
}

bool SftpConnection::reportProgress(std::uint64_t done, std::uint64_t total) {
    if (stopRequested()) {
        stop_ = Stop::Cancelled;
        abandonConnection();
        return false;
    }
    if (AskProgress(progress_, done, total))
        return true;
    stop_ = Stop::ProgressDeclined;
    abandonConnection();
    return false;
}

void SftpConnection::abandonConnection() {
    // Requests still in flight would be waited for when the file is closed; with the socket
    // shut down that close fails at once, and the connection is dropped afterwards.
    std::lock_guard lock(socketMutex_);
    if (socket_.valid())
        ::shutdown(socket_.get(), SHUT_RDWR);
}

std::string SftpConnection::remotePath(std::string_view name) const {
    return RemotePath::resolve(currentFolder_, name);
}

SftpConnection::Result SftpConnection::doLogin(const ProgressCallback* progress) {
    if (session_)
        drop(true);
    return perform(progress, [] { return 0; });
}

SftpConnection::Result SftpConnection::doChangeFolder(std::string_view path,
                                                      const ProgressCallback* progress) {
    std::string resolved;
    bool notFolder = false;
    Result result = perform(progress, [&] {
        // The server resolves "..", links and the like; the folder kept is its answer. Asking
        // about the folder first gets the server's own words when it is missing.
        const std::string wanted = remotePath(path);
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        int rc = libssh2_sftp_stat_ex(sftp_.get(), wanted.data(), unsigned(wanted.size()),
                                      LIBSSH2_SFTP_STAT, &attributes);
        if (rc < 0)
            return rc;
        notFolder = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                    !LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
        if (notFolder)
            return 0;
        std::vector<char> buffer(4096);
        rc = libssh2_sftp_symlink_ex(sftp_.get(), wanted.data(), unsigned(wanted.size()),
                                     buffer.data(), unsigned(buffer.size()), LIBSSH2_SFTP_REALPATH);
        if (rc < 0)
            return rc;
        resolved.assign(buffer.data(), std::size_t(rc));
        return 0;
    });
    if (result.error != ERROR_SUCCESS)
        return result;
    if (notFolder)
        return refusal(LIBSSH2_FX_NOT_A_DIRECTORY);
    currentFolder_ = resolved;
    return result;
}

// An SFTP listing tells links from folders as it is (the attributes are the links' own).
SftpConnection::Result SftpConnection::doList(std::string_view folderName,
                                              std::vector<RemoteEntry>& entries, bool /*markLinks*/,
                                              const ProgressCallback* progress) {
    const std::string path = listedFolder(folderName);
    std::vector<RemoteEntry> found;
    Result result = perform(progress, [&] {
        found.clear();
        Handle folder(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()), 0, 0,
                                           LIBSSH2_SFTP_OPENDIR));
        if (!folder)
            return libssh2_session_last_errno(session_.get());
        try {
            // A name longer than the buffer fails the call with the entry already taken: the
            // buffer holds any name a packet can carry, and a name too long to be of use is
            // then left out alone, never cut and never failing the folder.
            std::vector<char> name(kMaxSftpPacket);
            // ls -l's line for the entry, which the server sends too: it counts for progress.
            std::vector<char> longEntry(kMaxSftpPacket);
            std::uint64_t bytes = 0;
            for (;;) {
                LIBSSH2_SFTP_ATTRIBUTES attributes{};
                const int length =
                    libssh2_sftp_readdir_ex(folder.get(), name.data(), name.size(),
                                            longEntry.data(), longEntry.size(), &attributes);
                if (length < 0)
                    return length;
                if (length == 0)
                    break;
                payloadMoved_ = true;
                bytes += entryBytes(std::size_t(length),
                                    strnlen(longEntry.data(), longEntry.size()), attributes);
                if (std::size_t(length) > kMaxNameBytes)
                    continue;
                // The same bound as an FTP listing: a folder without end must not take all
                // the memory there is.
                if (found.size() == kMaxListingEntries) {
                    found = {};
                    stop_ = Stop::TooManyEntries;
                    return -1;
                }
                RemoteEntry entry;
                entry.name.assign(name.data(), std::size_t(length));
                if (entry.name == "." || entry.name == "..")
                    continue;
                if (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
                    entry.isDirectory = LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
                    entry.isSymlink = LIBSSH2_SFTP_S_ISLNK(attributes.permissions);
                    entry.mode = std::uint32_t(attributes.permissions & 07777);
                }
                if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)
                    entry.size = attributes.filesize;
                if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
                    entry.modified = std::int64_t(attributes.mtime);
                found.push_back(std::move(entry));
                // Bytes, as an FTP listing counts them; SFTP tells no total.
                if (!reportProgress(bytes, 0))
                    return -1;
            }
        } catch (const std::bad_alloc&) {
            found = {};
            stop_ = Stop::TooManyEntries;
            return -1;
        }
        return 0;
    });
    if (result.error == ERROR_SUCCESS)
        entries = std::move(found);
    return result;
}

SftpConnection::Result SftpConnection::doMakeFolder(std::string_view name,
                                                    const ProgressCallback* progress) {
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_mkdir_ex(sftp_.get(), path.data(), unsigned(path.size()), 0755);
    });
}

SftpConnection::Result SftpConnection::doRename(std::string_view from, std::string_view to,
                                                const ProgressCallback* progress) {
    const std::string source = remotePath(from);
    const std::string target = remotePath(to);
    return perform(progress, [&] {
        return libssh2_sftp_rename_ex(sftp_.get(), source.data(), unsigned(source.size()),
                                      target.data(), unsigned(target.size()),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    });
}

SftpConnection::Result SftpConnection::doDeleteFile(std::string_view name,
                                                    const ProgressCallback* progress) {
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_unlink_ex(sftp_.get(), path.data(), unsigned(path.size()));
    });
}

SftpConnection::Result SftpConnection::doRemoveFolder(std::string_view name,
                                                      const ProgressCallback* progress) {
    const std::string path = remotePath(name);
    return perform(progress, [&] {
        return libssh2_sftp_rmdir_ex(sftp_.get(), path.data(), unsigned(path.size()));
    });
}

}  // namespace tarvix::net
