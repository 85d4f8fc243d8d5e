// FtpPath: server paths kept by the layer, and their spelling inside libcurl URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace modWinInet {

namespace FtpPath {

// Where a file name given by the caller leads from the current folder: an absolute path
// stands as it is, a relative one is appended. The server resolves ".." and the like.
std::string resolve(std::string_view currentFolder, std::string_view path);

// A slash-separated path (the server's, or a local one) as its folder and last name:
// "/a/b/c.txt" -> {"/a/b", "c.txt"}; "/c.txt" -> {"/", "c.txt"}; "c.txt" -> {".", "c.txt"}.
std::pair<std::string, std::string> splitFolder(const std::string& path);

// The URL path that makes libcurl (single-CWD method, path kept as is) send
// "CWD <folder>" and then act on `file` (empty: on the folder itself).
std::string urlPath(std::string_view folder, std::string_view file = {});

// Every byte but the unreserved ones percent-encoded, so no byte can reshape the URL.
std::string percentEncode(std::string_view bytes);

// The folder named in a 257 reply: `257 "/a ""quoted"" b" is current` gives
// `/a "quoted" b`. nullopt when the reply names none.
std::optional<std::string> folderFromPwdReply(std::string_view reply);

// True when any byte is a control character (below 0x20, or DEL): such text could smuggle
// a second command onto the control connection, or edit the line on a server's terminal.
bool hasControlCharacter(std::string_view text);
}  // namespace FtpPath

}  // namespace modWinInet
