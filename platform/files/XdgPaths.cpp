// Where the program keeps what it must remember between runs, by the XDG base directories.
#include "platform/files/XdgPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvix::net::XdgPaths {
namespace {

// The variable when it holds an absolute path (the standard says to ignore a relative one),
// else the fall-back under the home folder.
std::string base(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return homeFolder() + underHome;
}

}  // namespace

std::string homeFolder() {
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::string dataDir() {
    return base("XDG_DATA_HOME", "/.local/share") + "/tarvix-ftp";
}

std::string cacheDir() {
    return base("XDG_CACHE_HOME", "/.cache") + "/tarvix-ftp";
}

bool makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tarvix::net::XdgPaths
