// UploadSource: the local file an upload reads, checked before anything is sent.
#pragma once

#include "platform/files/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix::net {

class UploadSource {
public:
    // Opens a regular file for reading; on failure error() holds the errno (EISDIR for a folder).
    explicit UploadSource(const std::string& path);

    bool isOpen() const { return fd_.valid(); }
    int error() const { return error_; }
    std::uint64_t size() const { return size_; }
    // Bytes handed out so far; a request may only be tried again while this is 0.
    std::uint64_t bytesRead() const { return bytesRead_; }

    // Up to `capacity` bytes; 0 at the end; -1 on a read error (errno in error()).
    long read(char* buffer, std::size_t capacity);
    // Back to where reading starts: the file's start, or where skipTo() put it.
    bool rewind();
    // Reading starts at `offset` from now on (an upload that continues an earlier one).
    bool skipTo(std::uint64_t offset);
    std::uint64_t start() const { return start_; }

private:
    UniqueFd fd_;
    int error_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t start_ = 0;
};

}  // namespace tarvix::net
