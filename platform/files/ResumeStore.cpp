// ResumeStore: records of unfinished downloads, one small text file each.
#include "platform/files/ResumeStore.h"

#include "platform/core/RemotePath.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/XdgPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace tarvix::net {
namespace {

// A partial's file name is this prefix, the download's 16-digit id, optionally "-" and
// kRandomLength random characters, then this suffix; isPartialName and find both depend on that
// layout.
constexpr char kPartialPrefix[] = ".tarvix-resume-";
constexpr char kPartialSuffix[] = ".part";
// Random characters in a partial's name (DownloadFile's).
constexpr std::size_t kRandomLength = 10;

// A 64-bit hash of each byte in order: the same text always gives the same value, so a download
// finds its record again by recomputing the id, with no index kept.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Always exactly 16 zero-padded lower-case hex digits, so every id has the fixed length that
// isPartialName and find count on; the buffer holds the 16 digits and the terminator.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string idOf(const std::string& server, const std::string& remotePath,
                 const std::string& target) {
    // The three fields together give one id per download, used both as the record's file name and
    // inside its partial's name.
    return hex(fnv1a(server + '\n' + remotePath + '\n' + target));
}

std::string folder() {
    return XdgPaths::cacheDir() + "/resume";
}

std::string recordPath(const std::string& id) {
    return folder() + "/" + id + ".rec";
}

// Either character would split a field over two lines of the record file, and read parses it line
// by line.
bool hasLineBreak(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

// Lines without "=" and unknown keys are skipped. Each known key adds to the count, and the record
// stands only when the count is exactly six, the number save writes.
std::optional<ResumeRecord> read(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    ResumeRecord record;
    std::string line;
    int fields = 0;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        try {
            if (key == "server")
                record.server = std::move(value);
            else if (key == "path")
                record.remotePath = std::move(value);
            else if (key == "target")
                record.target = std::move(value);
            else if (key == "partial")
                record.partial = std::move(value);
            else if (key == "size")
                record.size = std::stoull(value);
            else if (key == "modified")
                record.modified = std::stoll(value);
            else
                continue;
        } catch (const std::exception&) {
            // stoull and stoll throw on text with no leading number or out of range; the whole
            // record is then treated as absent.
            return std::nullopt;
        }
        ++fields;
    }
    if (fields != 6)
        return std::nullopt;
    return record;
}

// Example: "dl/a.bin" gives "dl", "a.bin" gives ".", and "/a.bin" gives "", so partialPrefixFor
// still yields "/.tarvix-resume-…", beside the target.
std::string folderOf(const std::string& target) {
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? "." : target.substr(0, slash);
}

// A record names the partial file it owns; only a file of ours is ever removed for it, whatever
// the record says: one with a partial's name that is a regular file of the user's with no other
// name. Another user's file, a FIFO or a link that took the name stays.
void removePartial(const std::string& partial) {
    struct stat info {};
    // The name is checked first, so a record naming any other kind of file never reaches lstat or
    // unlink. lstat judges the name itself, and st_nlink of 1 rules out a file that is also
    // reachable under another name.
    if (ResumeStore::isPartialName(RemotePath::splitFolder(partial).second) &&
        ::lstat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid() && info.st_nlink == 1)
        ::unlink(partial.c_str());
}

}  // namespace

// The same checks as removePartial, plus a size bound: with a record size of 1000, a 400-byte
// partial keeps 400, while a 1200-byte or empty one keeps 0.
std::uint64_t ResumeStore::keptBytes(const ResumeRecord& record) {
    struct stat part {};
    if (::lstat(record.partial.c_str(), &part) != 0 || !S_ISREG(part.st_mode) ||
        part.st_uid != ::geteuid() || part.st_nlink != 1 || part.st_size <= 0 ||
        std::uint64_t(part.st_size) > record.size)
        return 0;
    return std::uint64_t(part.st_size);
}

bool ResumeStore::isPartialName(const std::string& fileName) {
    const std::string prefix = kPartialPrefix;
    const std::string suffix = kPartialSuffix;
    // The download's id, then (in all but those of earlier versions) "-" and random characters.
    const std::size_t plain = prefix.size() + 16 + suffix.size();
    // Two lengths pass: 15 + 16 + 5 = 36 with no random part, or 36 + 1 + 10 = 47 with "-" at
    // index 31. The 16 id characters themselves are not checked.
    return (fileName.size() == plain || fileName.size() == plain + 1 + kRandomLength) &&
           fileName.compare(0, prefix.size(), prefix) == 0 &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           (fileName.size() == plain || fileName[prefix.size() + 16] == '-');
}

std::string ResumeStore::partialPrefixFor(const std::string& server, const std::string& remotePath,
                                          const std::string& target) {
    // Example: target "dl/a.bin" gives "dl/.tarvix-resume-<id>-"; the caller appends kRandomLength
    // random characters and ".part".
    return folderOf(target) + "/" + kPartialPrefix + idOf(server, remotePath, target) + "-";
}

std::optional<ResumeRecord> ResumeStore::find(const std::string& server,
                                              const std::string& remotePath,
                                              const std::string& target) {
    const std::string path = recordPath(idOf(server, remotePath, target));
    auto record = read(path);
    const std::string prefix = partialPrefixFor(server, remotePath, target);
    // A different download could hash to the same id, so the stored fields must match the
    // arguments. The partial must be exactly this prefix plus kRandomLength characters plus the
    // suffix.
    if (!record || record->server != server || record->remotePath != remotePath ||
        record->target != target ||
        record->partial.size() != prefix.size() + kRandomLength + std::strlen(kPartialSuffix) ||
        record->partial.compare(0, prefix.size(), prefix) != 0 ||
        !isPartialName(RemotePath::splitFolder(record->partial).second))
        return std::nullopt;
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    // The record's times were just set to now, so removeStale measures its age from this use.
    return record;
}

bool ResumeStore::save(const ResumeRecord& record) {
    // The short-circuit rejects a field holding a line break before any folder is made.
    if (hasLineBreak(record.server) || hasLineBreak(record.remotePath) ||
        hasLineBreak(record.target) || hasLineBreak(record.partial) ||
        !XdgPaths::makeFolders(folder()))
        return false;
    std::ostringstream text;
    text << "server=" << record.server << "\npath=" << record.remotePath
         << "\ntarget=" << record.target << "\npartial=" << record.partial
         << "\nsize=" << record.size << "\nmodified=" << record.modified << "\n";
    // The user's alone, and never seen half-written.
    return PrivateFile::replace(recordPath(idOf(record.server, record.remotePath, record.target)),
                                text.str()) == 0;
}

// Deletes only the record file; the partial stays where it is.
void ResumeStore::remove(const std::string& server, const std::string& remotePath,
                         const std::string& target) {
    ::unlink(recordPath(idOf(server, remotePath, target)).c_str());
}

void ResumeStore::forget(const ResumeRecord& record) {
    // Uses the record passed in, not the one on disk. The record file goes even when the partial
    // fails removePartial's checks and stays.
    removePartial(record.partial);
    remove(record.server, record.remotePath, record.target);
}

// Age is now minus the record file's mtime, which find refreshes on each use. Against 604800
// seconds, a record last used 8 days ago (691200) is removed, while one used 6 days ago stays.
void ResumeStore::removeStale(std::int64_t now) {
    const std::string dir = folder();
    // closedir runs on every way out, early return included.
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
    if (!stream)
        return;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        // Only names ending in ".rec" count; ".", ".." and other files are skipped.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rec") != 0)
            continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || now - info.st_mtime < kMaxAgeSeconds)
            continue;
        // A record that fails to parse still has its file unlinked; only its partial, now unknown,
        // is left.
        if (auto record = read(path))
            removePartial(record->partial);
        ::unlink(path.c_str());
    }
}

}  // namespace tarvix::net
