// SftpConnection's transfers: downloads into a file that replaces the target only when whole,
// and uploads.
#include "platform/sftp/SftpConnection.h"

#include "platform/core/ErrorMap.h"
#include "platform/core/PartialUpload.h"
#include "platform/core/RemotePath.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/ResumeStore.h"
#include "platform/files/UploadSource.h"
#include "platform/sftp/TransferPacer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace tarvix::net {
namespace {

// libssh2 keeps up to four times the size asked for in flight on a read; a few MiB keep a fast
// link busy. Writes are pipelined over whatever part of the buffer is not yet acknowledged, and
// the buffer is topped up when half of it is: 2 MiB left a 40 ms round trip at half of what
// OpenSSH's sftp moves, 8 MiB matches it and costs no more on loopback (sftp_bench).
constexpr std::size_t kReadSize = 2u << 20;
constexpr std::size_t kWriteBuffer = 8u << 20;
// Downloads smaller than this are fetched again whole rather than resumed (as over FTP).
constexpr std::uint64_t kResumeThreshold = 1u << 20;

}  // namespace

std::string SftpConnection::serverId() const {
    return settings_.endpoint.urlAuthority("sftp") + " " + settings_.user.value_or("");
}

int SftpConnection::downloadTo(const std::string& path, Download& download) {
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                       LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const bool stated = libssh2_sftp_fstat_ex(remote.get(), &attributes, 0) == 0;
    const bool sized = stated && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE);
    const bool timed = stated && (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME);
    const std::uint64_t size = sized ? attributes.filesize : 0;
    if (timed)
        download.serverTime = std::int64_t(attributes.mtime);
    if (!download.file) {
        if (!openTarget(download, sized, size))
            return -1;
    } else if (download.attempted && !download.file->restart()) {
        // A second attempt on a fresh connection starts where the first one did.
        return localFailure(download.file->error());
    }
    download.attempted = true;
    if (download.resumeFrom > 0)
        libssh2_sftp_seek64(remote.get(), download.resumeFrom);
    // A record is worth keeping only for a file the server can tell apart from a changed one.
    const bool keepRecord = sized && timed && size >= kResumeThreshold && download.resumeFrom == 0;
    download.record.size = size;
    download.record.modified = download.serverTime.value_or(0);

    // As with FTP, progress counts what this attempt fetches, of what was missing.
    const std::uint64_t total = sized ? size - download.resumeFrom : 0;
    std::vector<char> buffer(kReadSize);
    std::uint64_t done = 0;
    if (!reportProgress(0, total))
        return -1;
    // libssh2 asks ahead for several times what one call takes: a limited download takes
    // small pieces, each when the rate has paid for it.
    const TransferPacer pacer(downloadLimit_);
    const std::size_t piece = pacer.chunk(buffer.size());
    for (;;) {
        if (!pacer.waitFor(done, piece, [this] { return stopRequested(); })) {
            reportProgress(done, total);  // stops it as a cancel
            return -1;
        }
        const ssize_t n = libssh2_sftp_read(remote.get(), buffer.data(), piece);
        if (n < 0)
            return int(n);
        if (n == 0)
            break;
        payloadMoved_ = true;
        // Saved with the first bytes: from now on the partial file outlives an interruption.
        if (keepRecord && !download.recordSaved)
            download.recordSaved = ResumeStore::save(download.record);
        if (!download.file->write(buffer.data(), std::size_t(n))) {
            abandonConnection();
            return localFailure(download.file->error());
        }
        done += std::uint64_t(n);
        if (!reportProgress(done, total))
            return -1;
    }
    // A server that ends early, or sends more than the size it gave, would otherwise pass for
    // complete and replace the user's file.
    if (sized && download.resumeFrom + done != size) {
        stop_ = Stop::WrongLength;
        return -1;
    }
    return 0;
}

bool SftpConnection::openTarget(Download& download, bool sized, std::uint64_t size) {
    ResumeRecord& record = download.record;
    if (download.earlier) {
        // Only a part of the very file the server still has: the same size and time.
        const bool unchanged = sized && download.serverTime && download.earlier->size == size &&
                               download.earlier->modified == *download.serverTime;
        const std::uint64_t kept = unchanged ? ResumeStore::keptBytes(*download.earlier) : 0;
        if (kept > 0) {
            download.file.emplace(record.target, download.earlier->partial, kept,
                                  download.writeThrough);
            if (download.file->isOpen() && download.file->error() == 0) {
                download.resumeFrom = kept;
                download.recordSaved = true;
            } else {
                // Not the file it was (someone else's, a FIFO, a link...): left alone.
                download.file.reset();
            }
        }
        if (download.resumeFrom == 0)
            ResumeStore::forget(*download.earlier);
    }
    if (!download.file)
        download.file.emplace(
            record.target,
            ResumeStore::partialPrefixFor(record.server, record.remotePath, record.target),
            download.writeThrough);
    if (!download.file->isOpen() || download.file->error() != 0) {
        localFailure(download.file->error());
        download.file.reset();
        return false;
    }
    record.partial = download.file->temporaryPath();
    return true;
}

int SftpConnection::localFailure(int error) {
    stop_ = Stop::LocalFile;
    localError_ = int(ErrorMap::fromLocalErrno(error, ErrorMap::LocalRole::Target));
    return -1;
}

int SftpConnection::uploadFrom(UploadSource& source, const std::string& path,
                               std::uint64_t offset) {
    if ((source.bytesRead() != 0 || source.start() != offset) && !source.skipTo(offset)) {
        stop_ = Stop::LocalFile;
        localError_ = int(ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source));
        return -1;
    }
    // A continued file keeps what it holds; the first write goes where it ends.
    const unsigned long flags =
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (offset == 0 ? LIBSSH2_FXF_TRUNC : 0);
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()), flags, 0644,
                                       LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    if (offset > 0)
        libssh2_sftp_seek64(remote.get(), offset);
    // As for a download, progress counts what this attempt sends, of what was missing.
    const std::uint64_t total = source.size() - offset;
    if (!reportProgress(0, total))
        return -1;
    const TransferPacer pacer(uploadLimit_);
    // libssh2 sends all it is given, in pieces, and returns as soon as the first is
    // acknowledged; the rest must be offered again (it is not sent twice). Keeping the buffer
    // topped up keeps many writes in flight.
    std::vector<char> buffer(kWriteBuffer);
    std::size_t begin = 0, end = 0;
    bool atEnd = false;
    std::uint64_t done = 0, offered = 0;
    for (;;) {
        if (!atEnd && end - begin < kWriteBuffer / 2) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            while (end < buffer.size()) {
                const long n = source.read(buffer.data() + end, buffer.size() - end);
                if (n < 0) {
                    stop_ = Stop::LocalFile;
                    abandonConnection();
                    localError_ =
                        int(ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source));
                    return -1;
                }
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                end += std::size_t(n);
            }
        }
        if (begin == end && atEnd)
            break;
        std::size_t offer = end - begin;
        if (pacer.limited()) {
            // Only what the rate has paid for goes beyond what is already in flight.
            const std::size_t inFlight = std::size_t(offered - done);
            const std::size_t fresh = offer > inFlight ? pacer.chunk(offer - inFlight) : 0;
            if (!pacer.waitFor(offered, fresh, [this] { return stopRequested(); })) {
                reportProgress(done, total);  // stops it as a cancel
                return -1;
            }
            offered += fresh;
            offer = inFlight + fresh;
        }
        const ssize_t n = libssh2_sftp_write(remote.get(), buffer.data() + begin, offer);
        if (n < 0)
            return int(n);
        payloadMoved_ = true;
        begin += std::size_t(n);
        done += std::uint64_t(n);
        offered = std::max(offered, done);
        if (!reportProgress(done, total))
            return -1;
    }
    // The server reports a failed write at the latest when the file is closed.
    LIBSSH2_SFTP_HANDLE* handle = remote.release();
    return libssh2_sftp_close_handle(handle);
}

int SftpConnection::setRemoteTimes(const std::string& path, const struct stat& local) {
    LIBSSH2_SFTP_ATTRIBUTES times{};
    times.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    times.atime = static_cast<unsigned long>(local.st_atime);
    times.mtime = static_cast<unsigned long>(local.st_mtime);
    // A server that will not set times fails nothing: the file is there all the same.
    const int set = libssh2_sftp_stat_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                         LIBSSH2_SFTP_SETSTAT, &times);
    return set == LIBSSH2_ERROR_SFTP_PROTOCOL ? 0 : set;
}

std::optional<std::uint64_t> SftpConnection::remoteSize(const std::string& path, int& rc) {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    rc = libssh2_sftp_stat_ex(sftp_.get(), path.data(), unsigned(path.size()), LIBSSH2_SFTP_STAT,
                              &attributes);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
        rc = 0;  // none there (or none to be seen)
    if (rc < 0 || !(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE))
        return std::nullopt;
    return attributes.filesize;
}

int SftpConnection::renameOnServer(const std::string& from, const std::string& to) {
    return libssh2_sftp_rename_ex(
        sftp_.get(), from.data(), unsigned(from.size()), to.data(), unsigned(to.size()),
        LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
}

int SftpConnection::unlinkOnServer(const std::string& path) {
    return libssh2_sftp_unlink_ex(sftp_.get(), path.data(), unsigned(path.size()));
}

int SftpConnection::putInPlace(const std::string& hidden, const std::string& path,
                               const std::string& aside) {
    // libssh2 has no posix-rename@openssh.com (nor any extended request of our own making),
    // and a plain SFTP rename does not go over an existing file on OpenSSH: where it is
    // refused, the old file steps aside to a second hidden name first. The real name then
    // never holds a part of the file; it is missing for a moment at worst.
    int rc = renameOnServer(hidden, path);
    if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL)
        return rc;
    const unsigned long refused = libssh2_sftp_last_error(sftp_.get());
    if (refused == LIBSSH2_FX_OP_UNSUPPORTED || aside.empty())
        return rc;
    // Only a file steps aside: a folder in the way would vanish under the hidden name.
    LIBSSH2_SFTP_ATTRIBUTES inTheWay{};
    if (libssh2_sftp_stat_ex(sftp_.get(), path.data(), unsigned(path.size()), LIBSSH2_SFTP_LSTAT,
                             &inTheWay) == 0 &&
        (inTheWay.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
        LIBSSH2_SFTP_S_ISDIR(inTheWay.permissions)) {
        unlinkOnServer(hidden);  // no later attempt can put it in place either
        lastRefusal_ = refused;
        return rc;
    }
    rc = renameOnServer(path, aside);
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        // An old file an earlier attempt set aside and never removed is in the way.
        if (unlinkOnServer(aside) == 0)
            rc = renameOnServer(path, aside);
    }
    if (rc < 0) {
        // Not movable either: the first refusal is the answer.
        lastRefusal_ = refused;
        return rc;
    }
    rc = renameOnServer(hidden, path);
    if (rc < 0) {
        const unsigned long status = libssh2_sftp_last_error(sftp_.get());
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
            renameOnServer(aside, path);  // the old file back where it was
        lastRefusal_ = status;
        return rc;
    }
    // The old file is gone from view; should its removal fail, it stays hidden.
    unlinkOnServer(aside);
    return 0;
}

// Resumes the part an interrupted attempt left, as an FTP download does: the same hidden
// partial file beside the target and the same record of what it is part of.
SftpConnection::Result SftpConnection::doDownload(std::string_view remoteName,
                                                  const std::string& localPath, bool failIfExists,
                                                  bool writeThrough, bool /*ascii*/,
                                                  const ProgressCallback* progress,
                                                  const std::optional<KnownFile>& /*known*/) {
    // The open file's attributes give size and time at no extra cost: the listing's facts are
    // not needed.
    if (!staleRecordsRemoved_) {
        ResumeStore::removeStale(std::int64_t(std::time(nullptr)));
        staleRecordsRemoved_ = true;
    }
    Download download;
    download.record.server = serverId();
    download.record.remotePath = remotePath(remoteName);
    download.record.target = localPath;
    download.writeThrough = writeThrough;
    download.earlier =
        ResumeStore::find(download.record.server, download.record.remotePath, localPath);
    // Without an earlier part the file is opened before anything goes to the server, so that a
    // target that cannot be written costs no connection.
    if (!download.earlier && !openTarget(download, false, 0))
        return {DWORD(localError_), {}};
    const std::string& path = download.record.remotePath;
    Result result = perform(progress, [&] { return downloadTo(path, download); });
    if (!download.file)
        return result;
    if (stop_ == Stop::WrongLength) {
        // What came cannot be trusted: neither it nor its record may serve a later attempt.
        ResumeStore::remove(download.record.server, path, localPath);
        return result;
    }
    if (result.error != ERROR_SUCCESS) {
        if (download.recordSaved)
            download.file->keepPartial();  // the record says what it is; the next attempt resumes
        return result;
    }
    if (!download.file->commit(writeThrough, failIfExists)) {
        result.error =
            ErrorMap::fromLocalErrno(download.file->error(), ErrorMap::LocalRole::Target);
        return result;
    }
    ResumeStore::remove(download.record.server, path, localPath);
    if (download.serverTime) {
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time_t(*download.serverTime), 0}};
        ::utimensat(AT_FDCWD, localPath.c_str(), times, 0);
    }
    return result;
}

SftpConnection::Result SftpConnection::doUpload(const std::string& localPath,
                                                std::string_view remoteName, bool /*ascii*/,
                                                const ProgressCallback* progress, UploadMode mode) {
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    const std::string path = remotePath(remoteName);
    // The server's copy gets the local file's times, as MFMT gives an FTP server's copy.
    struct stat local {};
    const bool timed = ::stat(localPath.c_str(), &local) == 0;
    std::string hidden, aside;
    if (mode.safeReplace && !renameRefused_) {
        auto [folder, name] = RemotePath::splitFolder(path);
        if (const std::string hiddenName = PartialUpload::nameFor(name); !hiddenName.empty()) {
            hidden = RemotePath::resolve(folder, hiddenName);
            // The old file's place while the new one takes its name; a hidden name too.
            if (const std::string asideName = PartialUpload::nameFor(name + ".tarvix-old");
                !asideName.empty())
                aside = RemotePath::resolve(folder, asideName);
        }
    }
    bool plainWay = hidden.empty();
    Result result = perform(progress, [&] {
        lastRefusal_.reset();
        if (plainWay) {
            const int rc = uploadFrom(source, path, 0);
            return rc < 0 || !timed ? rc : setRemoteTimes(path, local);
        }
        std::uint64_t offset = 0;
        if (mode.continueUpload) {
            // An earlier attempt's bytes, where they can be all of the local file's first ones.
            int rc = 0;
            const auto there = remoteSize(hidden, rc);
            if (rc < 0)
                return rc;
            if (there && *there <= source.size())
                offset = *there;
        }
        int rc = uploadFrom(source, hidden, offset);
        if (rc < 0)
            return rc;
        // The length the server holds, before the file takes the real name.
        const auto stored = remoteSize(hidden, rc);
        if (rc < 0)
            return rc;
        if (stored && *stored != source.size()) {
            unlinkOnServer(hidden);
            stop_ = Stop::WrongLength;
            return -1;
        }
        if (timed && (rc = setRemoteTimes(hidden, local)) < 0)
            return rc;
        rc = putInPlace(hidden, path, aside);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL &&
            libssh2_sftp_last_error(sftp_.get()) == LIBSSH2_FX_OP_UNSUPPORTED) {
            // No rename here at all: from now on this connection uploads to the real names,
            // this one included.
            renameRefused_ = true;
            plainWay = true;
            unlinkOnServer(hidden);
            rc = uploadFrom(source, path, 0);
            return rc < 0 || !timed ? rc : setRemoteTimes(path, local);
        }
        return rc;
    });
    if (mode.safeReplace && result.error == ERROR_INTERNET_OPERATION_CANCELLED) {
        // What reached the server of a cancelled upload is no file of the user's. A cut
        // connection (no cancel) leaves the hidden file for the next attempt to continue.
        cancelRequested_ = false;
        doDeleteFile(plainWay ? path : hidden, nullptr);
    }
    if (lastRefusal_ && result.error == ERROR_INTERNET_EXTENDED_ERROR)
        return refusal(*lastRefusal_);
    return result;
}

}  // namespace tarvix::net
