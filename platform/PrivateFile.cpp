// PrivateFile: a temporary file, written, flushed and renamed over the old one.
#include "platform/PrivateFile.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace modWinInet::PrivateFile {

// Rename-over-path keeps the old contents intact until the new file is complete; UniqueFd closes
// the descriptor on every early return.
int replace(const std::string& path, std::string_view text) {
    // mkostemp turns the six X's into a unique suffix in the same folder, so the final rename
    // stays inside one file system.
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        return errno;
    // Each failure after creation unlinks the temporary before returning its code.
    const auto failed = [&](int code) {
        ::unlink(temporary.c_str());
        return code;
    };
    if (::fchmod(fd.get(), 0600) != 0)
        return failed(errno);
    // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR retries, and a
    // zero return becomes EIO instead of looping forever.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    if (::fsync(fd.get()) != 0)
        return failed(errno);
    // Closing can report a write error of its own, so a nonzero result from reset fails the
    // replace too.
    if (fd.reset() != 0)
        return failed(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed(errno);
    return 0;
}

}  // namespace modWinInet::PrivateFile
