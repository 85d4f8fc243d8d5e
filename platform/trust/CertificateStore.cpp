// CertificateStore: the servers whose TLS certificates the user chose to trust, kept on disk.
#include "platform/trust/CertificateStore.h"

#include "platform/core/AsciiText.h"
#include "platform/core/RemotePath.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/XdgPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace tarvix::net {
namespace {

// Every rewrite starts the file with this line; readEntries skips it as a comment, and since
// update rebuilds the text from entries alone, any other comment lines a user added are dropped on
// the next change.
constexpr const char* kHeader =
    "# Tarvix FTP: trusted server certificates, one \"host:port SHA-256\" or \"host:port "
    "verified\" a line\n";
// Stored in place of a fingerprint; find tells the two apart only by an exact match with this
// word.
constexpr std::string_view kVerified = "verified";

// Accepts exactly 95 characters: each position i with i % 3 == 2 (2, 5, 8, ...) must be ':', and
// every other one a digit or upper-case A-F, so lower-case hex is refused.
bool isFingerprint(std::string_view text) {
    // 32 bytes: "AA:BB:..." is 95 characters.
    if (text.size() != 32 * 3 - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? c != ':'
                       : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Needs a last colon that is neither the first nor the last character, so "host:" and ":22" fail;
// the port itself is not checked to be numeric. Any space, control or non-ASCII byte fails too,
// which keeps the key free of the ' ' that separates it from its value.
bool isServerKey(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// Holds an exclusive lock on "<path>.lock" while it lives: other windows (and threads)
// read-modify-write the file one at a time.
class FileLock {
public:
    // The lock file is created with mode 0600 if absent, and flock blocks until another holder
    // lets go; if the open or the lock fails, locked_ stays false and update gives up.
    explicit FileLock(const std::string& path)
        : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_.valid())
            locked_ = ::flock(fd_.get(), LOCK_EX) == 0;
    }
    bool locked() const { return locked_; }

private:
    UniqueFd fd_;  // closing it releases the lock
    bool locked_ = false;
};

}  // namespace

CertificateStore::CertificateStore(std::string path) : path_(std::move(path)) {}

std::string CertificateStore::defaultPath() {
    return XdgPaths::dataDir() + "/certificates";
}

namespace {

// The file's servers in their order; false (with `error`) when it is unreadable or damaged.
bool readEntries(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
                 std::string& error) {
    std::string text, why;
    if (!PrivateFile::read(path, false, text, why)) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    std::string_view rest = text;
    int lineNumber = 0;
    // A line is split at its first space; one with no space gets an empty value, which is neither
    // "verified" nor a fingerprint, so it marks the file damaged. One bad line fails the whole
    // read, even though earlier entries are already in `out`.
    for (std::string_view line; takeLine(rest, line);) {
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        const auto space = line.find(' ');
        const std::string_view server = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (!isServerKey(server) || !(value == kVerified || isFingerprint(value))) {
            error = path + " is damaged at line " + std::to_string(lineNumber);
            return false;
        }
        out.emplace_back(std::string(server), std::string(value));
    }
    return true;
}

}  // namespace

// A server with no line still yields an Entry, with usedTls false and no fingerprint. Where
// several lines name it, the last fingerprint wins, and a "verified" line never clears one seen
// before it.
std::optional<CertificateStore::Entry> CertificateStore::find(const std::string& server) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!readEntries(path_, entries, error_))
        return std::nullopt;
    Entry entry;
    for (const auto& [key, value] : entries) {
        if (key != server)
            continue;
        entry.usedTls = true;
        if (value != kVerified)
            entry.fingerprint = value;
    }
    return entry;
}

bool CertificateStore::rememberFingerprint(const std::string& server,
                                           const std::string& fingerprint) {
    if (!isServerKey(server) || !isFingerprint(fingerprint)) {
        error_ = "not a server and certificate fingerprint";
        return false;
    }
    return update(server, fingerprint);
}

bool CertificateStore::rememberTls(const std::string& server) {
    if (!isServerKey(server)) {
        error_ = "not a server";
        return false;
    }
    return update(server, std::string(kVerified));
}

// The folder is made before locking because the lock file lives beside the data file; reading only
// under the lock makes the read-modify-write a single step for every process holding it.
bool CertificateStore::update(const std::string& server, const std::string& value) {
    const std::string folder = RemotePath::splitFolder(path_).first;
    if (!XdgPaths::makeFolders(folder)) {
        error_ = "cannot make " + folder;
        return false;
    }
    FileLock lock(path_);
    if (!lock.locked()) {
        error_ = "cannot lock " + path_;
        return false;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    if (!readEntries(path_, entries, error_))
        return false;  // a damaged file is left for the user to look at, never overwritten
    bool known = false;
    // For a fingerprint, every line naming the server is overwritten, duplicates included; for
    // "verified", the first match returns without writing anything.
    for (auto& [key, existing] : entries) {
        if (key != server)
            continue;
        // "verified" never replaces an accepted fingerprint: that one is the stronger word.
        if (value == kVerified)
            return true;
        existing = value;
        known = true;
    }
    if (!known)
        entries.emplace_back(server, value);

    std::string text = kHeader;
    for (const auto& [key, existing] : entries)
        text += key + " " + existing + "\n";
    // PrivateFile::replace reports failure as a nonzero errno-style code, turned into text with
    // strerror.
    if (const int error = PrivateFile::replace(path_, text); error != 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace tarvix::net
