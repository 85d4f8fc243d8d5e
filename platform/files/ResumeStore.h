// ResumeStore: what an unfinished binary download left behind (a hidden partial file beside its
// target) and the record of what it is part of, kept under $XDG_CACHE_HOME/tarvix-ftp/resume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvix::net {

struct ResumeRecord {
    std::string server;      // scheme, host, port and user: never the password
    std::string remotePath;  // absolute
    std::string target;      // the local file the download is for
    std::string partial;     // the hidden file holding the bytes so far
    std::uint64_t size = 0;  // the server's size and modification time when it started
    std::int64_t modified = 0;
};

class ResumeStore {
public:
    // Records unused for this long are removed, with their partial files.
    static constexpr std::int64_t kMaxAgeSeconds = 7 * 24 * 3600;

    // Where this download's hidden partial file goes, beside the target so that the final
    // rename stays within one file system: the start of its name, which random characters and
    // ".part" complete (no one can tell the name beforehand). The record says which it is.
    static std::string partialPrefixFor(const std::string& server, const std::string& remotePath,
                                        const std::string& target);
    // The record of this download, if there is one and it names a partial file of this
    // download's; its use counts as a use (its age restarts).
    static std::optional<ResumeRecord> find(const std::string& server,
                                            const std::string& remotePath,
                                            const std::string& target);
    // False when it cannot be kept (no cache folder, or a field that cannot be written).
    static bool save(const ResumeRecord& record);
    static void remove(const std::string& server, const std::string& remotePath,
                       const std::string& target);
    // Removes the record and the partial file it names, if that is still a file of the user's
    // own with no other name (whatever else took its name stays).
    static void forget(const ResumeRecord& record);
    // Removes records older than kMaxAgeSeconds (relative to `now`, seconds since the epoch)
    // and their partial files.
    static void removeStale(std::int64_t now);
    // How many bytes of the record's partial file a resumed download may keep: its size when it
    // is a regular file of the user's own with no other name, holding at most the record's size;
    // else 0 (DownloadFile checks again what it opens).
    static std::uint64_t keptBytes(const ResumeRecord& record);
    // True for the names partial files get: the file list leaves them out.
    static bool isPartialName(const std::string& fileName);
};

}  // namespace tarvix::net
