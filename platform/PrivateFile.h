// PrivateFile: replaces a small file of the user's own (trusted certificates, trusted host keys)
// in one step.
#pragma once

#include <string>
#include <string_view>

namespace modWinInet::PrivateFile {

// Writes `text` to a new file beside `path`, readable by the user alone, flushes it to the disk
// and renames it over `path`: a reader sees the old contents or the new, never a part. 0, or
// the errno of the step that failed; nothing new is left behind then.
int replace(const std::string& path, std::string_view text);

}  // namespace modWinInet::PrivateFile
