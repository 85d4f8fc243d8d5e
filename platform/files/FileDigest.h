// FileDigest: a file's hash, to compare with the one a server reports for its copy.
#pragma once

#include <optional>
#include <string>

namespace tarvix::net::FileDigest {

// The hash of everything in the open file `fd` from its first byte, as lower-case hex, by
// OpenSSL's name for the algorithm ("SHA256", "SHA1", "MD5"...). Empty when the algorithm is
// unknown or the file cannot be read. The file's offset is left where it was.
std::optional<std::string> hex(int fd, const char* algorithm);

}  // namespace tarvix::net::FileDigest
