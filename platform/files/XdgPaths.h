// Where the program keeps what it must remember between runs, by the XDG base directories.
#pragma once

#include <string>

namespace tarvix::net::XdgPaths {

// The user's home folder: $HOME, else the password database's, else "/".
std::string homeFolder();
// $XDG_DATA_HOME/tarvix-ftp, or ~/.local/share/tarvix-ftp: what the user decided to trust.
std::string dataDir();
// $XDG_CACHE_HOME/tarvix-ftp, or ~/.cache/tarvix-ftp: what may be thrown away.
std::string cacheDir();
// Makes the folder and its parents (mode 0700 for new ones); false when it cannot be made.
bool makeFolders(const std::string& path);

}  // namespace tarvix::net::XdgPaths
