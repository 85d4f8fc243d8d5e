// PrivateFile: reads, within a bound, and replaces in one step a small file of the user's own
// (trusted certificates, trusted host keys).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvix::net::PrivateFile {

// Writes `text` to a new file beside `path`, readable by the user alone, flushes it to the disk
// and renames it over `path`: a reader sees the old contents or the new, never a part. 0, or
// the errno of the step that failed; nothing new is left behind then.
int replace(const std::string& path, std::string_view text);

// Far more than any real file of trusted servers holds; a file past it is taken for damaged,
// so that a huge file costs no memory and no time at each connect.
constexpr std::size_t kMaxReadBytes = std::size_t(16) << 20;

// Reads the regular file at `path` whole into `text`; a file that does not exist reads as empty.
// False, with the reason in words in `why`, when it cannot be read, is longer than
// kMaxReadBytes or is no regular file (a folder, a device such as /dev/zero, a pipe: none of
// them can hang the read). A symbolic link is followed only when `followLinks`.
bool read(const std::string& path, bool followLinks, std::string& text, std::string& why);

}  // namespace tarvix::net::PrivateFile
