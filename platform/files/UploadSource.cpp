// UploadSource: the local file an upload reads, checked before anything is sent.
#include "platform/files/UploadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvix::net {

// On any failure fd_ stays invalid, so isOpen() is false and error_ holds the errno; owned closes
// the descriptor on each early return.
UploadSource::UploadSource(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error_ = errno;
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        // Anything other than a folder or a regular file, such as a pipe or a device, reports
        // EACCES.
        error_ = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
        return;
    }
    size_ = std::uint64_t(info.st_size);
    fd_ = std::move(owned);
    // The whole file is read once, front to back.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// A read interrupted by a signal is retried; only other errors are recorded.
long UploadSource::read(char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer, capacity);
        if (n >= 0) {
            bytesRead_ += std::uint64_t(n);
            return long(n);
        }
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

bool UploadSource::rewind() {
    if (::lseek(fd_.get(), off_t(start_), SEEK_SET) != off_t(start_)) {
        error_ = errno;
        return false;
    }
    bytesRead_ = 0;
    return true;
}

bool UploadSource::skipTo(std::uint64_t offset) {
    // An offset equal to size_ is allowed: reading then returns 0 at once, leaving nothing to
    // send.
    if (offset > size_) {
        error_ = EINVAL;
        return false;
    }
    start_ = offset;
    return rewind();
}

}  // namespace tarvix::net
