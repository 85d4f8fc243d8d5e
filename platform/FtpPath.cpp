// FtpPath: server paths kept by the layer, and their spelling inside libcurl URLs.
#include "platform/FtpPath.h"

#include <algorithm>

namespace modWinInet {

std::string FtpPath::resolve(std::string_view currentFolder, std::string_view path) {
    std::string result;
    if (!path.empty() && path.front() == '/') {
        result = path;
    } else {
        result = currentFolder;
        if (result.empty() || result.back() != '/')
            result += '/';
        result += path;
    }
    // "CWD /a/b/" and "CWD /a/b" mean the same; the single-CWD URL form needs the latter.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::pair<std::string, std::string> FtpPath::splitFolder(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string FtpPath::urlPath(std::string_view folder, std::string_view file) {
    // libcurl takes everything before the URL path's last "/" (decoded) as the folder for one
    // CWD and the rest as the file, so the folder's own slashes may stay encoded.
    std::string path = "/" + percentEncode(folder);
    if (folder.empty() || folder.back() != '/')
        path += '/';
    path += percentEncode(file);
    return path;
}

std::string FtpPath::percentEncode(std::string_view bytes) {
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

std::optional<std::string> FtpPath::folderFromPwdReply(std::string_view reply) {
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

bool FtpPath::hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace modWinInet
