// Files for tests: write and read whole files as bytes, and reproducible contents to send.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tarvix::test {

// Writes `bytes` as the whole file, making the folders above it first.
inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The whole file; empty when it cannot be read.
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A read that fails (a /proc file of a process that just ended) throws from libstdc++'s
    // buffer whatever the stream's exception mask says: it reads as empty.
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// A file's modification (and access) time, in seconds since the epoch.
inline void setTime(const std::filesystem::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::time_t timeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtime;
}

// `size` pseudo-random bytes, the same for the same seed and different from the first byte on
// for different seeds.
inline std::string payload(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Every byte value, CR/LF pairs, lone CRs and LFs, then pseudo-random bytes up to `size`: what
// a line-end conversion or a buffer boundary would get wrong shows in a comparison.
inline std::string binaryPayload(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b)
            bytes += char(b);
        bytes += "\r\n\r\n\n\r line\r\n\r";
    }
    std::size_t at = bytes.size();
    bytes.resize(std::max(size, at));
    for (; at < bytes.size(); ++at) {
        seed = seed * 1664525u + 1013904223u;
        bytes[at] = char(seed >> 24);
    }
    return bytes;
}

}  // namespace tarvix::test
