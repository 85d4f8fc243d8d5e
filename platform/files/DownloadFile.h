// DownloadFile: a download's bytes in a temporary file beside the target, renamed over it on
// success.
#pragma once

#include "platform/files/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::net {

class DownloadFile {
public:
    // Makes a new, uniquely named temporary file in the target's folder: `namePrefix` (a path
    // in that folder ending in the start of a hidden name), random characters and ".part". It
    // is always a new file: whatever already sits under a name tried is left alone. On failure
    // the errno is in error() and nothing is left behind.
    explicit DownloadFile(std::string target, bool writeThrough = false);
    DownloadFile(std::string target, const std::string& namePrefix, bool writeThrough);
    // Resumes into the partial file an earlier attempt left at `partialPath`, keeping its first
    // `keepBytes` bytes and dropping the rest. Only a regular file of the user's own with no
    // other name qualifies, and it must hold those bytes; anything else under that name (a
    // FIFO, a link, a folder, another user's file) is left untouched and isOpen() is false.
    // Never blocks.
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
    // Everything written so far, from the file's first byte (what a resumed download is
    // checked with), or -1 with error() set. Flushes first.
    int readableDescriptor();

private:
    void create(const std::string& namePrefix);
    void rememberIdentity();
    // Whether tempPath_ still names the file we made or checked (nobody swapped it meanwhile).
    bool stillOurs() const;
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
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace tarvix::net
