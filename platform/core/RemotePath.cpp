// RemotePath: server paths as the layer keeps them, whatever the protocol.
#include "platform/core/RemotePath.h"

#include <algorithm>

namespace tarvix::net {

std::string RemotePath::resolve(std::string_view currentFolder, std::string_view path) {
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

std::pair<std::string, std::string> RemotePath::splitFolder(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool RemotePath::hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace tarvix::net
