// KnownHosts: the SSH host keys the user trusts, ours and OpenSSH's, and remembering new ones.
#include "platform/trust/KnownHosts.h"

#include "platform/core/AsciiText.h"
#include "platform/files/PrivateFile.h"
#include "platform/files/XdgPaths.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace tarvix::net {
namespace {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line; takeLine(text, line);)
        lines.emplace_back(line);
    return lines;
}

// The first two whitespace-separated fields of a known_hosts line: host names and key type.
std::pair<std::string, std::string> hostAndType(const std::string& line) {
    std::istringstream fields(line);
    std::string hosts, type;
    fields >> hosts >> type;
    return {hosts, type};
}

// The key types a known_hosts line can name that libssh2 reads.
constexpr const char* kFiledTypes[] = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "ssh-rsa",
    "ssh-dss"};

int knownHostKeyBits(const std::string& type) {
    if (type == "ssh-rsa")
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    if (type == "ssh-dss")
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    if (type == "ecdsa-sha2-nistp256")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    if (type == "ecdsa-sha2-nistp384")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    if (type == "ecdsa-sha2-nistp521")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    if (type == "ssh-ed25519")
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
}

}  // namespace

std::string KnownHosts::entryName(std::string_view host, int port) {
    const std::string name = lowerAscii(host);
    if (port == 22)
        return name;
    return "[" + name + "]:" + std::to_string(port);
}

std::string KnownHosts::ownFilePath() {
    return XdgPaths::dataDir() + "/known_hosts";
}

std::string KnownHosts::userFilePath() {
    return XdgPaths::homeFolder() + "/.ssh/known_hosts";
}

KnownHosts::KnownHosts() : session_(libssh2_session_init()) {
    if (session_) {
        user_.reset(libssh2_knownhost_init(session_.get()));
        own_.reset(libssh2_knownhost_init(session_.get()));
    }
    if (!user_ || !own_) {
        problem_ = "Out of memory while reading the trusted host keys.";
        return;
    }
    // Both files are read within a bound, and one that cannot be read makes nothing trusted,
    // as with the certificates: a key the user trusts that cannot be seen would turn a changed
    // key into an unknown one. The user's file may be a link (kept with other settings); ours
    // never is, as we replace it ourselves.
    const auto unreadable = [](const std::string& path, const std::string& why) {
        return "The file of trusted host keys " + path + " cannot be read: " + why + ".";
    };
    std::string userText, why;
    if (!PrivateFile::read(userFilePath(), true, userText, why)) {
        problem_ = unreadable(userFilePath(), why);
        return;
    }
    // The user's own file may hold entries libssh2 cannot read (certificate authorities,
    // security-key types); those lines simply trust nothing.
    for (const auto& line : splitLines(userText))
        libssh2_knownhost_readline(user_.get(), line.data(), line.size(),
                                   LIBSSH2_KNOWNHOST_FILE_OPENSSH);

    const std::string path = ownFilePath();
    if (!PrivateFile::read(path, false, ownText_, why)) {
        problem_ = unreadable(path, why);
        return;
    }
    int number = 0;
    for (const auto& line : splitLines(ownText_)) {
        ++number;
        if (libssh2_knownhost_readline(own_.get(), line.data(), line.size(),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            problem_ = "The file of trusted host keys " + path + " is damaged (line " +
                       std::to_string(number) + "). Repair or remove it to connect.";
            return;
        }
    }
}

KnownHosts::~KnownHosts() = default;

int KnownHosts::checkIn(LIBSSH2_KNOWNHOSTS* hosts, const std::string& entry,
                        std::string_view key) const {
    // The entry already carries the port the way OpenSSH files it, so a key trusted for one
    // port is never taken for another.
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
                     knownHostKeyBits(keyTypeName(key));
    return libssh2_knownhost_check(hosts, entry.c_str(), key.data(), key.size(), mask, nullptr);
}

std::vector<std::string> KnownHosts::typesFiledFor(const std::string& entry) const {
    std::vector<std::string> types;
    for (const char* type : kFiledTypes) {
        // A made-up key of the type: any key of that type filed for the entry either matches
        // it or, far likelier, does not; nothing filed for it is "not found".
        const std::uint32_t length = std::uint32_t(std::strlen(type));
        std::string probe{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        probe += type;
        probe.append(4, '\0');
        if (check(entry, probe) != Verdict::Unknown)
            types.emplace_back(type);
    }
    return types;
}

KnownHosts::Verdict KnownHosts::check(const std::string& entry, std::string_view key) const {
    const int user = checkIn(user_.get(), entry, key);
    const int own = checkIn(own_.get(), entry, key);
    if (user == LIBSSH2_KNOWNHOST_CHECK_MATCH || own == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return Verdict::Trusted;
    if (user == LIBSSH2_KNOWNHOST_CHECK_MISMATCH || own == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        return Verdict::Changed;
    return Verdict::Unknown;
}

bool KnownHosts::remember(const std::string& entry, std::string_view key, std::string& error) {
    if (damaged()) {
        error = problem_;
        return false;
    }
    const std::string type = keyTypeName(key);
    std::string text;
    for (const auto& line : splitLines(ownText_)) {
        if (hostAndType(line) == std::pair(entry, type))
            continue;  // the key this one replaces
        text += line + "\n";
    }
    const std::string added = entry + " " + type + " " + base64(key) + "\n";
    text += added;

    const std::string folder = XdgPaths::dataDir();
    const std::string path = ownFilePath();
    if (!XdgPaths::makeFolders(folder)) {
        error = "The folder " + folder + " cannot be made: " + std::strerror(errno) + ".";
        return false;
    }
    if (const int code = PrivateFile::replace(path, text); code != 0) {
        error = "The file of trusted host keys " + path +
                " cannot be written: " + std::strerror(code) + ".";
        return false;
    }
    ownText_ = std::move(text);
    libssh2_knownhost_readline(own_.get(), added.data(), added.size(),
                               LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    return true;
}

std::string KnownHosts::keyTypeName(std::string_view key) {
    // A key blob starts with its type as an SSH string: a 32-bit big-endian length and bytes.
    if (key.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    const std::uint32_t length = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                 (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    if (length > key.size() - 4)
        return {};
    return std::string(key.substr(4, length));
}

std::string KnownHosts::fingerprint(std::string_view sha256Digest) {
    return "SHA256:" + base64(sha256Digest, false);
}

std::string KnownHosts::base64(std::string_view bytes, bool pad) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(written));
    if (!pad)
        text.erase(text.find_last_not_of('=') + 1);
    return text;
}

}  // namespace tarvix::net
