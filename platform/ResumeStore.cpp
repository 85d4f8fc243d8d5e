// ResumeStore: records of unfinished downloads, one small text file each.
#include "platform/ResumeStore.h"

#include "platform/FtpPath.h"
#include "platform/XdgPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace modWinInet {
namespace {

// A partial file's name is this prefix, the 16 hex digits of idOf and the suffix; isPartialName
// accepts exactly that shape.
constexpr char kPartialPrefix[] = ".tarvix-resume-";
constexpr char kPartialSuffix[] = ".part";

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Always 16 lowercase hex digits, zero-padded: 255 gives "00000000000000ff"; the 17th byte holds
// the terminator.
std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The newlines keep ("ab","c") and ("a","bc") apart; the record file and the partial file of one
// server, path and target share this id.
std::string idOf(const std::string& server, const std::string& remotePath,
                 const std::string& target) {
    return hex(fnv1a(server + '\n' + remotePath + '\n' + target));
}

std::string folder() {
    return XdgPaths::cacheDir() + "/resume";
}

std::string recordPath(const std::string& id) {
    return folder() + "/" + id + ".rec";
}

bool hasLineBreak(const std::string& text) {
    return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

// Lines without '=' and unknown keys are skipped, and a value keeps any further '='; a number that
// does not parse rejects the whole file, and six recognised lines are required.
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
            return std::nullopt;
        }
        ++fields;
    }
    if (fields != 6)
        return std::nullopt;
    return record;
}

// A record names the partial file it owns; only a file of ours is ever removed for it, whatever
// the record says.
void removePartial(const std::string& partial) {
    // Only the last name's shape is checked: "/x/.tarvix-resume-0123456789abcdef.part" is removed,
    // "/etc/passwd" is not.
    if (ResumeStore::isPartialName(FtpPath::splitFolder(partial).second))
        ::unlink(partial.c_str());
}

}  // namespace

bool ResumeStore::isPartialName(const std::string& fileName) {
    const std::string prefix = kPartialPrefix;
    const std::string suffix = kPartialSuffix;
    // The length test pins the middle to exactly 16 characters.
    return fileName.size() == prefix.size() + 16 + suffix.size() &&
           fileName.compare(0, prefix.size(), prefix) == 0 &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ResumeStore::partialPathFor(const std::string& server, const std::string& remotePath,
                                        const std::string& target) {
    const auto slash = target.rfind('/');
    // The partial file lies in the target's own folder, or "." for a bare name.
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    return dir + "/" + kPartialPrefix + idOf(server, remotePath, target) + kPartialSuffix;
}

std::optional<ResumeRecord> ResumeStore::find(const std::string& server,
                                              const std::string& remotePath,
                                              const std::string& target) {
    // A record found here also gets its modification time set to now, which keeps removeStale from
    // discarding a record still in use.
    const std::string path = recordPath(idOf(server, remotePath, target));
    auto record = read(path);
    // The stored triple must equal the one asked for, and the partial path must be the one derived
    // from it, so a record from another download with the same id, or one naming some other file,
    // is ignored.
    if (!record || record->server != server || record->remotePath != remotePath ||
        record->target != target || record->partial != partialPathFor(server, remotePath, target))
        return std::nullopt;
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return record;
}

bool ResumeStore::save(const ResumeRecord& record) {
    // A line break in any text field would split it into extra lines and corrupt the key=value
    // format that read parses.
    if (hasLineBreak(record.server) || hasLineBreak(record.remotePath) ||
        hasLineBreak(record.target) || hasLineBreak(record.partial) ||
        !XdgPaths::makeFolders(folder()))
        return false;
    const std::string path = recordPath(idOf(record.server, record.remotePath, record.target));
    // Writing to ".new" and renaming means a reader sees the previous record or the whole new one.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "server=" << record.server << "\npath=" << record.remotePath
            << "\ntarget=" << record.target << "\npartial=" << record.partial
            << "\nsize=" << record.size << "\nmodified=" << record.modified << "\n";
        if (!out.flush())
            return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

void ResumeStore::remove(const std::string& server, const std::string& remotePath,
                         const std::string& target) {
    ::unlink(recordPath(idOf(server, remotePath, target)).c_str());
}

// Deletes each record whose file is at least kMaxAgeSeconds older than `now`, and its partial file
// when the record still reads; an unreadable old record is deleted alone.
void ResumeStore::removeStale(std::int64_t now) {
    const std::string dir = folder();
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
    if (!stream)
        return;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        // Only ".rec" names are considered, so a leftover ".rec.new" is not touched here.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rec") != 0)
            continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat takes a symbolic link's own time, not its target's.
        if (::lstat(path.c_str(), &info) != 0 || now - info.st_mtime < kMaxAgeSeconds)
            continue;
        if (auto record = read(path))
            removePartial(record->partial);
        ::unlink(path.c_str());
    }
}

}  // namespace modWinInet
