// DownloadFile: a download's bytes in a temporary file beside the target, renamed over it on
// success.
#include "platform/DownloadFile.h"

#include "platform/FtpPath.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace modWinInet {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// With write-through, the disk is asked to start writing every this many bytes, so the
// final fsync finds little left to do instead of the whole file.
constexpr std::uint64_t kWriteBackStep = 16u << 20;

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += digits[generator() % 36];
    return suffix;
}

}  // namespace

DownloadFile::DownloadFile(std::string target, bool writeThrough)
    : target_(std::move(target)), writeThrough_(writeThrough) {
    const std::string folder = FtpPath::splitFolder(target_).first;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden and short, so it neither clutters file lists nor hits the name length limit.
        std::string candidate = folder + "/.tarvix-" + randomSuffix() + ".part";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            tempPath_ = std::move(candidate);
            buffer_.reserve(kBufferSize);
            return;
        }
        if (errno != EEXIST) {
            error_ = errno;
            return;
        }
    }
    error_ = EEXIST;
}

DownloadFile::DownloadFile(std::string target, std::string partialPath, std::uint64_t keepBytes,
                           bool writeThrough)
    : target_(std::move(target)),
      tempPath_(std::move(partialPath)),
      writeThrough_(writeThrough),
      keptBytes_(keepBytes) {
    // O_NOFOLLOW: a link planted under the partial's name must not redirect the bytes.
    const int fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = errno;
        tempPath_.clear();
        return;
    }
    fd_ = UniqueFd(fd);
    buffer_.reserve(kBufferSize);
    if (::ftruncate(fd, off_t(keepBytes)) != 0 || ::lseek(fd, off_t(keepBytes), SEEK_SET) < 0)
        error_ = errno;
    written_ = keepBytes;
    writeBackStarted_ = keepBytes;
}

void DownloadFile::keepPartial() {
    if (fd_.valid() && !error_)
        flush();
    keepPartial_ = true;
}

DownloadFile::~DownloadFile() {
    if (!committed_ && !keepPartial_ && !tempPath_.empty()) {
        fd_.reset();
        ::unlink(tempPath_.c_str());
    }
}

bool DownloadFile::fail(int error) {
    if (!error_)
        error_ = error;
    return false;
}

bool DownloadFile::write(const char* data, std::size_t size) {
    if (!fd_.valid() || error_)
        return false;
    if (buffer_.size() + size > kBufferSize && !flush())
        return false;
    if (size >= kBufferSize)
        return writeAll(data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool DownloadFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_.get(), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += n;
        size -= std::size_t(n);
        written_ += std::uint64_t(n);
    }
    startWriteBack();
    return true;
}

void DownloadFile::startWriteBack() {
    if (!writeThrough_ || written_ - writeBackStarted_ < kWriteBackStep)
        return;
    // Asynchronous: starts the disk on the new range and returns. Only a hint, so its
    // result does not matter; the fsync in commit() is what guarantees the data.
    ::sync_file_range(fd_.get(), off64_t(writeBackStarted_), off64_t(written_ - writeBackStarted_),
                      SYNC_FILE_RANGE_WRITE);
    writeBackStarted_ = written_;
}

bool DownloadFile::flush() {
    if (!writeAll(buffer_.data(), buffer_.size()))
        return false;
    buffer_.clear();
    return true;
}

bool DownloadFile::restart() {
    if (!fd_.valid())
        return false;
    buffer_.clear();
    error_ = 0;
    written_ = keptBytes_;
    writeBackStarted_ = keptBytes_;
    if (::ftruncate(fd_.get(), off_t(keptBytes_)) != 0 ||
        ::lseek(fd_.get(), off_t(keptBytes_), SEEK_SET) < 0)
        return fail(errno);
    return true;
}

bool DownloadFile::commit(bool writeThrough, bool keepExisting) {
    if (!fd_.valid() || error_)
        return false;
    if (!flush())
        return false;
    if (writeThrough && ::fsync(fd_.get()) != 0)
        return fail(errno);
    // close() is where some file systems report a failed write.
    if (fd_.reset() != 0)
        return fail(errno);
    int result = keepExisting ? ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(),
                                            RENAME_NOREPLACE)
                              : ::rename(tempPath_.c_str(), target_.c_str());
    if (result != 0 && keepExisting && errno == EINVAL) {
        // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
        result = ::link(tempPath_.c_str(), target_.c_str());
        if (result == 0)
            ::unlink(tempPath_.c_str());
    }
    if (result != 0)
        return fail(errno);
    committed_ = true;
    return true;
}

}  // namespace modWinInet
