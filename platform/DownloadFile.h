// DownloadFile: a download's bytes in a temporary file beside the target, renamed over it on
// success.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modWinInet {

class DownloadFile {
public:
    // Makes a new, uniquely named temporary file in the target's folder. On failure the errno
    // is in error() and nothing is left behind.
    explicit DownloadFile(std::string target, bool writeThrough = false);
    // Writes into the given partial file instead, keeping its first `keepBytes` bytes (a
    // resumed download) and dropping the rest; it is made when missing.
    DownloadFile(std::string target, std::string partialPath, std::uint64_t keepBytes,
                 bool writeThrough);
    // Removes the temporary file unless commit() moved it into place.
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    bool isOpen() const { return fd_.valid(); }
    int error() const { return error_; }

    // Buffered: large writes keep the disk busy in big steps. False (errno in error()) on failure.
    bool write(const char* data, std::size_t size);
    // Drops what was written so far (a request tried again from the start); a resumed file
    // goes back to the bytes it was resumed from.
    bool restart();
    // Leaves the partial file where it is when this object goes (a download to resume later).
    // What is buffered is written first.
    void keepPartial();
    // Flushes, optionally fsyncs, closes and renames over the target (refusing to replace an
    // existing file when asked). False with error() set on failure; the target is untouched then.
    bool commit(bool writeThrough, bool keepExisting);

    const std::string& temporaryPath() const { return tempPath_; }

private:
    bool flush();
    bool writeAll(const char* data, std::size_t size);
    void startWriteBack();
    bool fail(int error);

    std::string target_;
    std::string tempPath_;
    UniqueFd fd_;
    std::vector<char> buffer_;
    int error_ = 0;
    bool committed_ = false;
    bool writeThrough_ = false;
    // Bytes written to the file, and how far the disk has been asked to catch up.
    std::uint64_t written_ = 0;
    std::uint64_t keptBytes_ = 0;
    bool keepPartial_ = false;
    std::uint64_t writeBackStarted_ = 0;
};

}  // namespace modWinInet
