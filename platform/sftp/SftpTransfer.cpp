// SftpConnection's transfers: downloads into a file that replaces the target only when whole,
// and uploads.
#include "platform/sftp/SftpConnection.h"

#include "platform/core/ErrorMap.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/UploadSource.h"

#include <cstring>

namespace tarvix::net {
namespace {

// libssh2 keeps up to four times the size asked for in flight on a read; a few MiB keep a fast
// link busy. Writes are pipelined over whatever part of the buffer is not yet acknowledged:
// libssh2 1.10 walks every unacknowledged piece on each call, so a deeper pipeline than a
// couple of MiB costs more than it gains (measured on loopback).
constexpr std::size_t kReadSize = 2u << 20;
constexpr std::size_t kWriteBuffer = 2u << 20;

}  // namespace

int SftpConnection::downloadTo(const std::string& path, DownloadFile& file) {
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                       LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    std::uint64_t total = 0;
    const bool sized = libssh2_sftp_fstat_ex(remote.get(), &attributes, 0) == 0 &&
                       (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE);
    if (sized)
        total = attributes.filesize;
    std::vector<char> buffer(kReadSize);
    std::uint64_t done = 0;
    if (!reportProgress(0, total))
        return -1;
    for (;;) {
        const ssize_t n = libssh2_sftp_read(remote.get(), buffer.data(), buffer.size());
        if (n < 0)
            return int(n);
        if (n == 0)
            break;
        payloadMoved_ = true;
        if (!file.write(buffer.data(), std::size_t(n))) {
            stop_ = Stop::LocalFile;
            abandonConnection();
            localError_ = int(ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target));
            return -1;
        }
        done += std::uint64_t(n);
        if (!reportProgress(done, total))
            return -1;
    }
    // A server that ends early, or sends more than the size it gave, would otherwise pass for
    // complete and replace the user's file.
    if (sized && done != total) {
        stop_ = Stop::WrongLength;
        return -1;
    }
    return 0;
}

int SftpConnection::uploadFrom(UploadSource& source, const std::string& path) {
    if (source.bytesRead() != 0 && !source.rewind()) {
        stop_ = Stop::LocalFile;
        localError_ = int(ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source));
        return -1;
    }
    Handle remote(libssh2_sftp_open_ex(sftp_.get(), path.data(), unsigned(path.size()),
                                       LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                       0644, LIBSSH2_SFTP_OPENFILE));
    if (!remote)
        return libssh2_session_last_errno(session_.get());
    const std::uint64_t total = source.size();
    if (!reportProgress(0, total))
        return -1;
    // libssh2 sends all it is given, in pieces, and returns as soon as the first is
    // acknowledged; the rest must be offered again (it is not sent twice). Keeping the buffer
    // topped up keeps many writes in flight.
    std::vector<char> buffer(kWriteBuffer);
    std::size_t begin = 0, end = 0;
    bool atEnd = false;
    std::uint64_t done = 0;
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
        const ssize_t n = libssh2_sftp_write(remote.get(), buffer.data() + begin, end - begin);
        if (n < 0)
            return int(n);
        payloadMoved_ = true;
        begin += std::size_t(n);
        done += std::uint64_t(n);
        if (!reportProgress(done, total))
            return -1;
    }
    // The server reports a failed write at the latest when the file is closed.
    LIBSSH2_SFTP_HANDLE* handle = remote.release();
    return libssh2_sftp_close_handle(handle);
}

SftpConnection::Result SftpConnection::doDownload(std::string_view remoteName,
                                                  const std::string& localPath, bool failIfExists,
                                                  bool writeThrough, bool /*ascii*/,
                                                  const ProgressCallback* progress) {
    DownloadFile file(localPath, writeThrough);
    if (!file.isOpen())
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    const std::string path = remotePath(remoteName);
    Result result = perform(progress, [&] { return downloadTo(path, file); });
    if (result.error == ERROR_SUCCESS && !file.commit(writeThrough, failIfExists))
        result.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
    return result;
}

SftpConnection::Result SftpConnection::doUpload(const std::string& localPath,
                                                std::string_view remoteName, bool /*ascii*/,
                                                const ProgressCallback* progress) {
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    const std::string path = remotePath(remoteName);
    return perform(progress, [&] { return uploadFrom(source, path); });
}

}  // namespace tarvix::net
