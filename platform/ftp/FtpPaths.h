// FtpPaths: server paths as FTP spells them: inside libcurl URLs, and in a PWD reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvix::net {

namespace FtpPaths {

// The URL path that makes libcurl (single-CWD method, path kept as is) send
// "CWD <folder>" and then act on `file` (empty: on the folder itself).
std::string urlPath(std::string_view folder, std::string_view file = {});

// Every byte but the unreserved ones percent-encoded, so no byte can reshape the URL.
std::string percentEncode(std::string_view bytes);

// The folder named in a 257 reply: `257 "/a ""quoted"" b" is current` gives
// `/a "quoted" b`. nullopt when the reply names none.
std::optional<std::string> folderFromPwdReply(std::string_view reply);
}  // namespace FtpPaths

}  // namespace tarvix::net
