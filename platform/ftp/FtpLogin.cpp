// FtpConnection's login: TLS settled (offered? trusted?) before any password leaves, then what
// the server can do, from FEAT.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/AsciiText.h"
#include "platform/core/RemotePath.h"
#include "platform/core/ThreadTrust.h"
#include "platform/trust/CertificateStore.h"

#include <algorithm>

namespace tarvix::net {
namespace {

// What follows `feature` (e.g. "MLST", "REST STREAM") on its line in FEAT's list, if listed.
std::optional<std::string_view> featureLine(const ServerReply& feat, std::string_view feature) {
    std::string_view text = feat.text, line;
    while (takeLine(text, line)) {
        line = withoutLineEnd(line);
        // Features are indented; the reply's own code lines are not.
        const std::size_t start = line.find_first_not_of(' ');
        if (start == 0 || start == std::string_view::npos)
            continue;
        line.remove_prefix(start);
        if (line.size() >= feature.size() &&
            equalsNoCase(line.substr(0, feature.size()), feature) &&
            (line.size() == feature.size() || line[feature.size()] == ' '))
            return line.substr(std::min(line.size(), feature.size() + 1));
    }
    return std::nullopt;
}

bool featureListed(const ServerReply& feat, std::string_view feature) {
    return featureLine(feat, feature).has_value();
}

// MLST's facts ("type*;size*;unix.mode;"): whether `fact` is offered but not yet sent.
bool factOfferedButOff(std::string_view facts, std::string_view fact) {
    while (!facts.empty()) {
        const auto end = facts.find(';');
        std::string_view item = facts.substr(0, end);
        facts.remove_prefix(end == std::string_view::npos ? facts.size() : end + 1);
        const bool on = !item.empty() && item.back() == '*';
        if (on)
            item.remove_suffix(1);
        if (equalsNoCase(item, fact))
            return !on;
    }
    return false;
}

// The hashes this layer can compare, best first: the name the HASH command's list gives it,
// the command of its own some servers have instead, OpenSSL's name, and its length in hex.
struct HashKind {
    std::string_view hashName;
    std::string_view command;
    const char* openSslName;
    std::size_t hexLength;
};
constexpr HashKind kHashKinds[] = {{"SHA-256", "XSHA256", "SHA256", 64},
                                   {"SHA-512", "XSHA512", "SHA512", 128},
                                   {"SHA-1", "XSHA1", "SHA1", 40},
                                   {"MD5", "XMD5", "MD5", 32}};

// Whether "SHA-1;SHA-256*;MD5" (HASH's line in FEAT; "*" marks the one in use) names `name`.
bool hashListed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view item = list.substr(0, end);
        list.remove_prefix(std::min(list.size(), end + 1));
        while (!item.empty() && (item.back() == '*' || item.back() == ' '))
            item.remove_suffix(1);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        if (equalsNoCase(item, name))
            return true;
    }
    return false;
}

using Result = RemoteConnection::Result;

// A server the user did not trust, or one that dropped the encryption it used to offer.
const Result kUntrusted{ERROR_INTERNET_INVALID_CA, {}};

Result storeDamaged(const CertificateStore& store) {
    TellThread("Tarvix FTP cannot tell which servers you trusted: " + store.error() +
               ". Repair or remove that file, then connect again.");
    return kUntrusted;
}

std::string downgradeText(const ServerAddress& address) {
    std::string host = address.host();
    if (address.isIpv6())
        host.insert(0, 1, '[').push_back(']');
    if (address.hasExplicitPort())
        host.append(":").append(std::to_string(address.port()));
    return "The server '" + host +
           "' used encryption before and now offers none. To connect without encryption, "
           "write ftp://" +
           host + ".";
}

}  // namespace

FtpConnection::Result FtpConnection::doLogin(const ProgressCallback* progress) {
    Request request;
    request.noBody = true;
    // Whether the server offers MLSD; "*" keeps a server without FEAT from failing the login.
    request.postQuote = {"*FEAT"};
    Result result = secureLogin(request, progress);
    if (result.error != ERROR_SUCCESS)
        return result;
    const char* entry = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
    // The server's words never go back to it as a command: a folder with a control
    // character in it could carry one.
    currentFolder_ = entry && *entry && !RemotePath::hasControlCharacter(entry) ? entry : "/";
    readFeatures();
    // The login's own last words are FEAT's list; the reply worth keeping is the 230.
    if (auto loggedIn = replies_.lastReplyTo("PASS"))
        result.reply = *loggedIn;
    askForModes(progress);
    return result;
}

void FtpConnection::readFeatures() {
    const auto feat = replies_.lastReplyTo("FEAT");
    const bool listed = feat && feat->code == 211;
    useMlsd_ = listed && featureListed(*feat, "MLST");
    mlsdPathRefused_ = false;
    listPathRefused_ = false;
    restStream_ = listed && featureListed(*feat, "REST STREAM");
    offersMfmt_ = listed && featureListed(*feat, "MFMT");
    // A hash the server can tell of its copy: the draft's HASH first, then the older commands.
    hash_ = HashOffer{};
    const auto hashList = listed ? featureLine(*feat, "HASH") : std::nullopt;
    for (const HashKind& kind : kHashKinds) {
        if (hashList && hashListed(*hashList, kind.hashName)) {
            hash_ = {"HASH", std::string(kind.hashName), kind.openSslName, kind.hexLength};
            return;
        }
    }
    for (const HashKind& kind : kHashKinds) {
        if (listed && featureListed(*feat, kind.command)) {
            hash_ = {std::string(kind.command), {}, kind.openSslName, kind.hexLength};
            return;
        }
    }
}

void FtpConnection::askForModes(const ProgressCallback* progress) {
    const auto feat = replies_.lastReplyTo("FEAT");
    if (!useMlsd_ || !feat || feat->code != 211)
        return;
    const auto facts = featureLine(*feat, "MLST");
    // Listings then carry each entry's permissions; a server that refuses keeps its own facts,
    // and the listing reads those all the same.
    if (facts && factOfferedButOff(*facts, "UNIX.mode"))
        runCommands({"OPTS MLST type;size;modify;UNIX.mode;"}, progress);
}

FtpConnection::Result FtpConnection::secureLogin(Request& request,
                                                 const ProgressCallback* progress) {
    if (settings_.protocol == Protocol::FtpPlain) {
        tls_.plain();
        return perform(request, progress);
    }
    // First as if the server's certificate will verify; a failed handshake shows what it is.
    tls_.verify();
    tls_.forgetPeer();
    Result result = perform(request, progress);
    CertificateStore store(CertificateStore::defaultPath());
    if (curlCode_ == CURLE_USE_SSL_FAILED && settings_.protocol == Protocol::Ftp)
        return loginWithoutTls(store, request, progress);
    if (curlCode_ == CURLE_PEER_FAILED_VERIFICATION && tls_.peer() &&
        !tls_.peer()->publicKeyPin.empty())
        return loginTrusting(store, request, progress);
    if (result.error == ERROR_SUCCESS)  // what later tells a downgrade; nothing to say if it fails
        store.rememberTls(TlsSetup::serverKey(settings_.endpoint));
    return result;
}

FtpConnection::Result FtpConnection::loginWithoutTls(CertificateStore& store, Request& request,
                                                     const ProgressCallback* progress) {
    // Someone between us may be hiding the server's AUTH TLS.
    const auto entry = store.find(TlsSetup::serverKey(settings_.endpoint));
    if (!entry)
        return storeDamaged(store);
    if (entry->usedTls) {
        TellThread(downgradeText(settings_.endpoint));
        return kUntrusted;
    }
    tls_.plain();
    dropControlConnection(false);
    return perform(request, progress);
}

FtpConnection::Result FtpConnection::loginTrusting(CertificateStore& store, Request& request,
                                                   const ProgressCallback* progress) {
    const std::string server = TlsSetup::serverKey(settings_.endpoint);
    const PeerCertificate peer = *tls_.peer();
    const auto entry = store.find(server);
    if (!entry)
        return storeDamaged(store);
    if (entry->fingerprint != peer.fingerprint) {
        const bool changed = entry->fingerprint.has_value();
        if (!AskThreadTrust(TrustQuestion{TlsSetup::question(peer, changed), true, changed}))
            return kUntrusted;
        // Not remembered (a full disk, say): trusted for this connection all the same.
        store.rememberFingerprint(server, peer.fingerprint);
    }
    // From now on, every connection (and reconnection) must show exactly this key.
    tls_.pin(peer);
    dropControlConnection(false);
    return perform(request, progress);
}

}  // namespace tarvix::net
