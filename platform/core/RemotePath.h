// RemotePath: server paths as the layer keeps them, whatever the protocol.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tarvix::net {

namespace RemotePath {

// Where a file name given by the caller leads from the current folder: an absolute path
// stands as it is, a relative one is appended. The server resolves ".." and the like.
std::string resolve(std::string_view currentFolder, std::string_view path);

// A slash-separated path (the server's, or a local one) as its folder and last name:
// "/a/b/c.txt" -> {"/a/b", "c.txt"}; "/c.txt" -> {"/", "c.txt"}; "c.txt" -> {".", "c.txt"}.
std::pair<std::string, std::string> splitFolder(const std::string& path);

// True when any byte is a control character (below 0x20, or DEL): such text could smuggle
// a second command onto the control connection, or edit the line on a server's terminal.
bool hasControlCharacter(std::string_view text);
}  // namespace RemotePath

}  // namespace tarvix::net
