// FtpPaths: server paths as FTP spells them: inside libcurl URLs, and in a PWD reply.
#include "platform/ftp/FtpPaths.h"

namespace tarvix::net {

std::string FtpPaths::urlPath(std::string_view folder, std::string_view file) {
    // libcurl takes everything before the URL path's last "/" (decoded) as the folder for one
    // CWD and the rest as the file, so the folder's own slashes may stay encoded.
    std::string path = "/" + percentEncode(folder);
    if (folder.empty() || folder.back() != '/')
        path += '/';
    path += percentEncode(file);
    return path;
}

std::string FtpPaths::percentEncode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> FtpPaths::folderFromPwdReply(std::string_view reply) {
    auto open = reply.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string folder;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            folder += reply[i];
        } else if (i + 1 < reply.size() && reply[i + 1] == '"') {
            folder += '"';
            ++i;
        } else {
            return folder;
        }
    }
    return std::nullopt;
}

}  // namespace tarvix::net
