// PrivateFile: a bounded read; a temporary file, written, flushed and renamed over the old one.
#include "platform/files/PrivateFile.h"

#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvix::net::PrivateFile {

// Returns 0 or an errno. mkostemp replaces the six X's beside `path` with a new exclusive name.
// The order is permissions 0600, every byte written, fsync, close, then rename. This way the old
// file is replaced only by a complete, durable copy, and `failed` removes the temporary file on
// each later failure.
int replace(const std::string& path, std::string_view text) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        return errno;
    const auto failed = [&](int code) {
        ::unlink(temporary.c_str());
        return code;
    };
    if (::fchmod(fd.get(), 0600) != 0)
        return failed(errno);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as EIO, so the loop cannot spin forever.
        if (n <= 0)
            return failed(n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    if (::fsync(fd.get()) != 0)
        return failed(errno);
    // close() can be where a failed write is reported, so its result is checked before the rename.
    if (fd.reset() != 0)
        return failed(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed(errno);
    return 0;
}

// A missing file counts as success with empty text. `why` is set only when false is returned. A
// link is refused unless `followLinks` is set, and non-regular files are refused even after a
// successful open.
bool read(const std::string& path, bool followLinks, std::string& text, std::string& why) {
    text.clear();
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return true;
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    // The size is only a hint (the file may grow while read): the bound holds on what is read.
    if (info.st_size > off_t(kMaxReadBytes)) {
        why = "it is far too large";
        return false;
    }
    text.reserve(std::size_t(info.st_size));
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            text.clear();
            return false;
        }
        if (n == 0)
            return true;
        // The bound is enforced on bytes actually read, so a file that grows past the limit after
        // fstat still fails, with `text` cleared.
        if (text.size() + std::size_t(n) > kMaxReadBytes) {
            why = "it is far too large";
            text.clear();
            return false;
        }
        text.append(buffer, std::size_t(n));
    }
}

}  // namespace tarvix::net::PrivateFile
