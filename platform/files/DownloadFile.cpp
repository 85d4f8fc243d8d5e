// DownloadFile: a download's bytes in a temporary file beside the target, renamed over it on
// success.
#include "platform/files/DownloadFile.h"

#include "platform/core/RemotePath.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace tarvix::net {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
// With write-through, the disk is asked to start writing every this many bytes, so the
// final fsync finds little left to do instead of the whole file.
constexpr std::uint64_t kWriteBackStep = 16u << 20;
// Read too: a resumed file is checked against the server's hash before it is used.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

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
    // Hidden and short, so it neither clutters file lists nor hits the name length limit.
    create(RemotePath::splitFolder(target_).first + "/.tarvix-");
}

DownloadFile::DownloadFile(std::string target, const std::string& namePrefix, bool writeThrough)
    : target_(std::move(target)), writeThrough_(writeThrough) {
    create(namePrefix);
}

void DownloadFile::create(const std::string& namePrefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = namePrefix + randomSuffix() + ".part";
        // O_EXCL: never an existing file, FIFO or link; O_NONBLOCK: nothing here may wait.
        int fd = ::open(candidate.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            tempPath_ = std::move(candidate);
            rememberIdentity();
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
    : target_(std::move(target)), writeThrough_(writeThrough), keptBytes_(keepBytes) {
    // The partial's folder may be one others can write to: what sits under its name now need
    // not be what an earlier attempt left there. O_NOFOLLOW: not through a link; O_NONBLOCK:
    // a FIFO does not hold the open.
    UniqueFd fd(::open(partialPath.c_str(), kOpenFlags));
    if (!fd.valid()) {
        error_ = errno;
        return;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error_ = errno;
        return;
    }
    // A file of someone else's, or one with another name (a hard link), is never written to.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        std::uint64_t(info.st_size) < keepBytes) {
        error_ = EPERM;
        return;
    }
    fd_ = std::move(fd);
    tempPath_ = std::move(partialPath);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    buffer_.reserve(kBufferSize);
    if (::ftruncate(fd_.get(), off_t(keepBytes)) != 0 ||
        ::lseek(fd_.get(), off_t(keepBytes), SEEK_SET) < 0)
        error_ = errno;
    written_ = keepBytes;
    writeBackStarted_ = keepBytes;
}

void DownloadFile::rememberIdentity() {
    struct stat info {};
    if (::fstat(fd_.get(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

bool DownloadFile::stillOurs() const {
    struct stat named {};
    return ::lstat(tempPath_.c_str(), &named) == 0 && named.st_dev == device_ &&
           named.st_ino == inode_;
}

int DownloadFile::readableDescriptor() {
    if (!fd_.valid() || error_ || !flush())
        return -1;
    return fd_.get();
}

void DownloadFile::keepPartial() {
    if (fd_.valid() && !error_)
        flush();
    keepPartial_ = true;
}

DownloadFile::~DownloadFile() {
    // Only the file we made or checked goes: not whatever took its name meanwhile.
    if (!committed_ && !keepPartial_ && !tempPath_.empty()) {
        fd_.reset();
        if (stillOurs())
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

}  // namespace tarvix::net
