// FtpConnection: one logged-in FTP control connection and the operations made over it.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/AsciiText.h"

#include "platform/core/ErrorMap.h"
#include "platform/core/RemotePath.h"
#include "platform/core/ThreadTrust.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/FileDigest.h"
#include "platform/files/ResumeStore.h"
#include "platform/files/UploadSource.h"
#include "platform/ftp/CurlErrors.h"
#include "platform/ftp/CurlStringList.h"
#include "platform/ftp/FtpPaths.h"
#include "platform/ftp/ListingStream.h"
#include "platform/trust/CertificateStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_set>

namespace tarvix::net {
namespace {

// libcurl 7.88 caps its receive buffer at 512 KiB; bulk downloads on a fast link gain from it.
constexpr long kReceiveBufferSize = 512L * 1024;
// An upload reads the file into this buffer and sends it from there. 256 KiB is four times
// libcurl's default and still stays in the CPU's cache between the two copies: at 2 MiB the
// send copied it back from memory, and the upload fell behind lftp's 64 KiB writes.
constexpr long kUploadBufferSize = 256L * 1024;

// LIST hides dot entries without "-a" on some servers (vsftpd).
constexpr const char* kListAll = "LIST -a";

long wholeSeconds(DWORD milliseconds) {
    return long((std::uint64_t(milliseconds) + 999) / 1000);
}

// "213 1234" -> 1234.
std::optional<std::uint64_t> sizeIn213(std::string_view text) {
    if (text.size() < 5 || text.substr(0, 4) != "213 ")
        return std::nullopt;
    const auto number = parseLeadingDecimal<std::uint64_t>(text.substr(4));
    if (!number || (!number->second.empty() && number->second.front() != ' '))
        return std::nullopt;
    return number->first;
}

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

bool isHexText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The hash in a 213 reply to HASH ("213 SHA-256 0-999 <hex> <path>") or to XSHA256 and its
// kin ("213 <hex>", some with the path after it): its first word of hex digits of the length
// the algorithm gives, in lower case.
std::optional<std::string> hashIn213(std::string_view text, std::size_t hexLength) {
    if (text.substr(0, 4) != "213 ")
        return std::nullopt;
    std::string_view line;
    takeLine(text, line);
    line = withoutLineEnd(line).substr(4);
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(std::min(line.size(), end + 1));
        if (word.size() == hexLength && isHexText(word)) {
            std::string hash(word);
            std::transform(hash.begin(), hash.end(), hash.begin(),
                           [](char c) { return char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
            return hash;
        }
    }
    return std::nullopt;
}

// Downloads smaller than this are fetched again whole rather than resumed.
constexpr std::uint64_t kResumeThreshold = 1u << 20;

// "YYYYMMDDHHMMSS" in UTC, as MFMT takes it.
std::string mfmtTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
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

FtpConnection::FtpConnection(ConnectionSettings settings) : RemoteConnection(std::move(settings)) {
    // One control connection per FtpConnection.
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
}

FtpConnection::~FtpConnection() {
    controlSocket_.close(true);
    // Members go before the handles do; nothing libcurl says from here on may reach them.
    curl_easy_reset(easy_.get());
}

void FtpConnection::requestCancel() {
    cancelRequested_ = true;
    std::lock_guard lock(multiMutex_);
    curl_multi_wakeup(multi_.get());
}

void FtpConnection::dropControlConnection(bool sayGoodbye) {
    controlSocket_.close(sayGoodbye);
    // Unhook our callbacks first: what libcurl says while closing is no reply of ours.
    curl_easy_reset(easy_.get());
    std::lock_guard lock(multiMutex_);
    multi_ = CurlMultiHandle();
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
}

void FtpConnection::setUpConnection() {
    CURL* curl = easy_.get();
    errorBuffer_[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_);
    // Never let libcurl touch signals: calls run on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    if (settings_.user) {
        // Set apart from the URL so "user@server" for a gateway needs no escaping, and so that
        // no password ever sits in a URL.
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user->c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    // The debug stream is where libcurl shows every reply line and every command sent.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &FtpConnection::onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpConnection::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

    setUpTimeouts();
    // Commands are small writes; never let Nagle hold one back waiting for an ACK.
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    if (!settings_.passive)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    // A PASV reply's address may be a private one behind NAT, or a lie: the data connection
    // goes to the host we reached.
    curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // ".." in a path stays for the server to resolve.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    // Last: it may overrule the data connection's direction.
    tls_.apply(curl);
}

void FtpConnection::setUpTimeouts() {
    CURL* curl = easy_.get();
    // Connecting covers the TCP connect and the login; a stall anywhere later is a receive
    // timeout (libcurl counts the reply wait and the transfer stall in whole seconds).
    const DWORD receiveMs = receiveTimeoutMs_;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs_.load()));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(receiveMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, wholeSeconds(receiveMs));
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, long(receiveMs));
    // libcurl would otherwise drop an idle control connection after two minutes and log in
    // again; the server decides when it is idle for too long.
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 7L * 24 * 3600);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
}

void FtpConnection::setUpRequest(const Request& request) {
    CURL* curl = easy_.get();
    const std::string url = settings_.endpoint.urlAuthority(tls_.scheme()) + request.urlPath;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The URL path carries the whole folder for one CWD.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD,
                     long(request.noCwd ? CURLFTPMETHOD_NOCWD : CURLFTPMETHOD_SINGLECWD));
    if (request.noBody)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (request.fileTime)
        curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);  // MDTM before the transfer
    if (request.noBody && request.fileTime) {
        // libcurl hands what it learnt (size, time) on as made-up headers: not ours to show.
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FtpConnection::onDiscard);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpConnection::onDiscard);
    }
    if (request.customRequest)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.customRequest);
    if (request.ascii)
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 1L);
    preQuote_.reset();
    for (const auto& command : request.preQuote)
        preQuote_.append(command.c_str());
    curl_easy_setopt(curl, CURLOPT_PREQUOTE, preQuote_.get());
    postQuote_.reset();
    for (const auto& command : request.postQuote)
        postQuote_.append(command.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTQUOTE, postQuote_.get());
    setUpBody(request.body, request);
}

void FtpConnection::setUpBody(const Body& body, const Request& request) {
    CURL* curl = easy_.get();
    if (std::holds_alternative<std::monostate>(body))
        return;
    if (auto* upload = std::get_if<UploadBody>(&body)) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpConnection::onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload->source->size()));
        return;
    }
    const bool listing = std::holds_alternative<ListingBody>(body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     listing ? &FtpConnection::onListingData : &FtpConnection::onFileData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Without SIZE first, a missing file is refused by RETR itself, in its own words.
    if (!request.wantSize)
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
}

CURLcode FtpConnection::performOnce(Request& request) {
    // Nothing of the previous request's options may carry over into this one.
    curl_easy_reset(easy_.get());
    setUpConnection();
    setUpRequest(request);
    replies_.clear();
    stop_ = Stop::None;
    payloadMoved_ = false;
    payloadBytes_ = 0;
    return runTransfer();
}

CURLcode FtpConnection::runTransfer() {
    CURLM* multi = multi_.get();
    CURL* easy = easy_.get();
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    for (;;) {
        int running = 0;
        const std::uint64_t eventsBefore = controlEvents_;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
            }
            finished = true;
            break;
        }
        // A cancel wakes the poll at once; inside libcurl's own blocking waits the progress
        // callback sees it within a second.
        if (stopRequested()) {
            stop_ = Stop::Cancelled;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // libcurl 7.88 can set up a passive data connection and then wait on no socket and no
        // near timer, so the connect starts only when the poll gives up (a stall of up to a
        // second). A step that moved the control dialogue on is followed by another at once.
        const int waitMs = controlEvents_ != eventsBefore ? 0 : 1000;
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    if (finished)
        controlSocket_.adopt(easy);
    else
        controlSocket_.forget();
    // Removing an unfinished transfer makes libcurl drop its connection without a QUIT.
    curl_multi_remove_handle(multi, easy);
    return result;
}

FtpConnection::Result FtpConnection::perform(Request& request, const ProgressCallback* progress) {
    progress_ = progress;
    request_ = &request;
    if (controlSocket_.looksDead())
        dropControlConnection(false);
    const bool reused = controlSocket_.known();
    curlCode_ = performOnce(request);
    if (reused && metDeadConnection(curlCode_) && rewind(request)) {
        dropControlConnection(false);
        curlCode_ = performOnce(request);
    }
    Result result = resultOf(request);
    request_ = nullptr;
    progress_ = nullptr;
    return result;
}

bool FtpConnection::metDeadConnection(CURLcode code) const {
    // A control connection that died while idle shows up only when used.
    const bool dead = code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                      code == CURLE_GOT_NOTHING || replies_.decisiveReply().code == 421;
    return code != CURLE_OK && dead && stop_ == Stop::None && !payloadMoved_;
}

bool FtpConnection::rewind(Request& request) {
    if (auto* download = std::get_if<DownloadBody>(&request.body))
        return download->file->restart();
    if (auto* upload = std::get_if<UploadBody>(&request.body))
        return upload->source->rewind();
    if (auto* listing = std::get_if<ListingBody>(&request.body))
        listing->stream->restart(listing->stream->format());
    return true;
}

FtpConnection::Result FtpConnection::resultOf(const Request& request) const {
    Result result;
    result.error = errorOf(request);
    // A failed request whose last command got no answer, or only a preliminary one (a 150
    // before the connection died), has no reply of the server's to show.
    const ServerReply& reply = replies_.decisiveReply();
    const bool answered = result.error == ERROR_SUCCESS
                              ? reply.code != 0
                              : reply.code >= 200 && !replies_.awaitingReply();
    if (answered)
        result.reply = reply;
    // Where the server said nothing (refused, unknown, a failed handshake, a lost
    // connection), libcurl's words say what happened. A failure of our own making has its
    // number alone.
    if (result.error != ERROR_SUCCESS && !answered && stop_ == Stop::None)
        result.detail = errorBuffer_;
    return result;
}

DWORD FtpConnection::errorOf(const Request& request) const {
    if (curlCode_ == CURLE_OK)
        return ERROR_SUCCESS;
    switch (stop_) {
        case Stop::Cancelled:
        case Stop::ProgressDeclined:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case Stop::LocalFile:
            if (auto* download = std::get_if<DownloadBody>(&request.body))
                return ErrorMap::fromLocalErrno(download->file->error(),
                                                ErrorMap::LocalRole::Target);
            return ErrorMap::fromLocalErrno(std::get<UploadBody>(request.body).source->error(),
                                            ErrorMap::LocalRole::Source);
        case Stop::TooLarge:
            return ERROR_INTERNET_INTERNAL_ERROR;
        case Stop::TooManyEntries:
            return ERROR_NOT_ENOUGH_MEMORY;
        case Stop::None:
            break;
    }
    long osErrno = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErrno);
    const int decisiveCode = replies_.awaitingReply() ? 0 : replies_.decisiveReply().code;
    return CurlErrors::fromTransfer(curlCode_, decisiveCode, int(osErrno));
}

FtpConnection::Result FtpConnection::login(const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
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
    return result;
}

void FtpConnection::readFeatures() {
    const auto feat = replies_.lastReplyTo("FEAT");
    const bool listed = feat && feat->code == 211;
    useMlsd_ = listed && featureListed(*feat, "MLST");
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

FtpConnection::Result FtpConnection::changeFolder(std::string_view path,
                                                  const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    Request request = folderChange(path, currentFolder_);
    Result result = perform(request, progress);
    if (result.error == ERROR_SUCCESS)
        takeFolderChange(path, request.postQuote.size() - 1, result);
    return result;
}

FtpConnection::Request FtpConnection::folderChange(std::string_view path,
                                                   const std::string& currentFolder) {
    // libcurl puts a reused connection back in the login folder before a relative path, so the
    // current folder lives here and every other request names it in full. The change itself
    // goes to the server as typed ("..", "\\", a trailing "/"...), after a CWD to the current
    // folder when it is relative; PWD then gives the canonical folder. The URL names no folder
    // (libcurl at most returns to the login folder first), so libcurl remembers none and cannot
    // later skip a CWD believing the server still where it left it. "*" keeps a refusal from
    // making libcurl drop the connection.
    Request request;
    request.urlPath = "/";
    request.noCwd = true;
    request.noBody = true;
    if (path.empty() || path.front() != '/')
        request.postQuote.push_back("*CWD " + currentFolder);
    request.postQuote.push_back("*CWD " + std::string(path));
    request.postQuote.push_back("PWD");
    return request;
}

void FtpConnection::takeFolderChange(std::string_view path, std::size_t ours, Result& result) {
    // Ours are the last CWDs; libcurl may have sent one back to the login folder first.
    auto changes = replies_.repliesTo("CWD");
    if (changes.size() > ours)
        changes.erase(changes.begin(), changes.end() - long(ours));
    const auto refused = std::find_if(changes.begin(), changes.end(),
                                      [](const ServerReply& reply) { return reply.code >= 400; });
    if (refused != changes.end() || changes.size() != ours) {
        result.error = ERROR_INTERNET_EXTENDED_ERROR;
        if (refused != changes.end())
            result.reply = *refused;
        return;
    }
    const auto pwd = replies_.lastReplyTo("PWD");
    auto canonical = pwd ? FtpPaths::folderFromPwdReply(pwd->text) : std::nullopt;
    // A server without a usable PWD, or one whose folder holds a control character (it would
    // go back to the server in the next CWD): the folder as the path spelled it.
    if (canonical && RemotePath::hasControlCharacter(*canonical))
        canonical.reset();
    currentFolder_ = canonical ? *canonical : RemotePath::resolve(currentFolder_, path);
    result.reply = changes.back();
}

FtpConnection::Result FtpConnection::list(std::vector<RemoteEntry>& entries, bool markLinks,
                                          const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    Result result = listCurrentFolder(entries, progress);
    // MLSD may follow links and call them folders; LIST shows them as links ("l").
    const bool folderSeen = std::any_of(entries.begin(), entries.end(),
                                        [](const RemoteEntry& entry) { return entry.isDirectory; });
    if (result.error == ERROR_SUCCESS && markLinks && useMlsd_ && folderSeen)
        result = markFolderLinks(entries, progress);
    return result;
}

FtpConnection::Result FtpConnection::listCurrentFolder(std::vector<RemoteEntry>& entries,
                                                       const ProgressCallback* progress) {
    // Lines are read as they arrive, so a listing past its bounds stops the transfer early.
    ListingStream listing(useMlsd_ ? ListingStream::Format::Mlsd : ListingStream::Format::List,
                          std::int64_t(std::time(nullptr)));
    Request request;
    request.urlPath = FtpPaths::urlPath(currentFolder_);
    request.body = ListingBody{&listing};
    // MLSD gives exact names and types; LIST needs guessing, and "-a" to show dot entries.
    request.customRequest = useMlsd_ ? "MLSD" : kListAll;
    Result result = perform(request, progress);
    const int code = result.reply ? result.reply->code : 0;
    if (useMlsd_ && result.error == ERROR_INTERNET_EXTENDED_ERROR &&
        (code == 500 || code == 502 || code == 504)) {
        // Announced in FEAT but refused all the same.
        useMlsd_ = false;
        listing.restart(ListingStream::Format::List);
        request.customRequest = kListAll;
        result = perform(request, progress);
    }
    if (result.error == ERROR_SUCCESS) {
        if (listing.finish())
            entries = listing.takeEntries();
        else
            result.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return result;
}

FtpConnection::Result FtpConnection::markFolderLinks(std::vector<RemoteEntry>& entries,
                                                     const ProgressCallback* progress) {
    ListingStream listing(ListingStream::Format::List, std::int64_t(std::time(nullptr)));
    Request request;
    request.urlPath = FtpPaths::urlPath(currentFolder_);
    request.body = ListingBody{&listing};
    request.customRequest = kListAll;
    Result result = perform(request, progress);
    if (result.error != ERROR_SUCCESS)
        return result;
    if (!listing.finish())
        return Result{ERROR_NOT_ENOUGH_MEMORY, result.reply};
    const std::vector<RemoteEntry> listed = listing.takeEntries();
    std::unordered_set<std::string_view> folders;
    for (const RemoteEntry& entry : listed)
        if (entry.isDirectory && !entry.isSymlink)
            folders.insert(entry.name);
    // A folder that LIST does not show as a folder of that very name is a link, or as good as
    // one: nobody can say where it leads.
    for (RemoteEntry& entry : entries)
        if (entry.isDirectory && !folders.contains(entry.name))
            entry.isSymlink = true;
    return result;
}

FtpConnection::Result FtpConnection::download(std::string_view remoteName,
                                              const std::string& localPath, bool failIfExists,
                                              bool writeThrough, bool ascii,
                                              const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    if (!ascii)
        return downloadBinary(remoteName, localPath, failIfExists, writeThrough, progress);
    DownloadFile file(localPath, writeThrough);
    if (!file.isOpen())
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    const std::string remotePath = RemotePath::resolve(currentFolder_, remoteName);
    auto [folder, name] = RemotePath::splitFolder(remotePath);
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    request.body = DownloadBody{&file};
    request.ascii = true;
    request.fileTime = true;
    // No length check: line ends change the length in ASCII mode.
    Result result = perform(request, progress);
    if (result.error == ERROR_SUCCESS && !file.commit(writeThrough, failIfExists))
        result.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
    if (result.error == ERROR_SUCCESS)
        takeServerTime(localPath);
    return result;
}

void FtpConnection::takeServerTime(const std::string& localPath) {
    curl_off_t modified = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified) == CURLE_OK &&
        modified >= 0) {
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time_t(modified), 0}};
        ::utimensat(AT_FDCWD, localPath.c_str(), times, 0);
    }
}

FtpConnection::Result FtpConnection::upload(const std::string& localPath,
                                            std::string_view remoteName, bool ascii,
                                            const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    const std::string remotePath = RemotePath::resolve(currentFolder_, remoteName);
    auto [folder, name] = RemotePath::splitFolder(remotePath);
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    request.body = UploadBody{&source};
    request.ascii = ascii;
    struct stat local {};
    if (offersMfmt_ && ::stat(localPath.c_str(), &local) == 0) {
        // The server's copy gets the local file's time; "*": a refusal fails nothing.
        request.postQuote.push_back("*MFMT " + mfmtTime(local.st_mtime) + " " + remotePath);
    }
    // What the server stored, where it says: a short file must not pass for the whole one.
    // Only in binary mode, where both sides count the same bytes; "*": SIZE may be unknown.
    if (!ascii)
        request.postQuote.push_back("*SIZE " + name);
    Result result = perform(request, progress);
    if (result.error == ERROR_SUCCESS && !ascii) {
        auto size = replies_.lastReplyTo("SIZE");
        auto stored = size && size->code == 213 ? sizeIn213(size->text) : std::nullopt;
        if (stored && *stored != source.size()) {
            result.error = ERROR_INTERNET_EXTENDED_ERROR;
            result.reply = *size;
        }
    }
    return result;
}

std::string FtpConnection::serverId() const {
    return settings_.endpoint.urlAuthority() + " " + settings_.user.value_or("anonymous");
}

FtpConnection::Result FtpConnection::downloadBinary(std::string_view remoteName,
                                                    const std::string& localPath, bool failIfExists,
                                                    bool writeThrough,
                                                    const ProgressCallback* progress) {
    ResumeRecord pending;
    pending.server = serverId();
    pending.remotePath = RemotePath::resolve(currentFolder_, remoteName);
    pending.target = localPath;
    auto [folder, name] = RemotePath::splitFolder(pending.remotePath);
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    Result check;
    const auto earlier = bytesToKeep(pending, request.urlPath, progress, check);
    if (check.error == ERROR_INTERNET_OPERATION_CANCELLED)
        return check;

    std::optional<DownloadFile> file;
    std::uint64_t resumeFrom = 0;
    if (earlier) {
        file.emplace(localPath, earlier->record.partial, earlier->kept, writeThrough);
        if (file->isOpen() && file->error() == 0) {
            resumeFrom = earlier->kept;
        } else {
            // Not the file it was (someone else's, a FIFO, a link...): left alone, and this
            // download starts afresh under a name of its own.
            file.reset();
            ResumeStore::forget(earlier->record);
        }
    }
    if (!file)
        file.emplace(localPath,
                     ResumeStore::partialPrefixFor(pending.server, pending.remotePath, localPath),
                     writeThrough);
    if (!file->isOpen() || file->error() != 0)
        return {ErrorMap::fromLocalErrno(file->error(), ErrorMap::LocalRole::Target), {}};
    pending.partial = file->temporaryPath();
    pendingRecord_ = restStream_ ? &pending : nullptr;
    recordSaved_ = resumeFrom > 0;
    request.body = DownloadBody{&*file};
    request.fileTime = true;
    // The size is asked apart and libcurl told nothing of it, so that a server sending more
    // than it said is caught rather than quietly cut off; "*": a server without SIZE still
    // gets its RETR, which then answers in its own words. REST is ours too, so every byte the
    // server sends after it is counted: one that starts from the beginning all the same shows.
    request.preQuote = {"*SIZE " + pending.remotePath};
    if (resumeFrom > 0) {
        request.preQuote.push_back("REST " + std::to_string(resumeFrom));
        request.expectedBytes = earlier->record.size - resumeFrom;
        // The server's hash of its copy, where it offers one, vouches for the joined file.
        if (!hash_.command.empty() && !RemotePath::hasControlCharacter(pending.remotePath)) {
            if (!hash_.algorithm.empty())
                request.postQuote.push_back("*OPTS HASH " + hash_.algorithm);
            request.postQuote.push_back("*" + hash_.command + " " + pending.remotePath);
        }
    }
    const std::optional<std::uint64_t> knownSize =
        resumeFrom > 0 ? std::optional(earlier->record.size) : std::nullopt;
    bool untrusted = false;
    Result result = fetchBinary(request, resumeFrom, knownSize, progress, untrusted);
    if (result.error == ERROR_SUCCESS && resumeFrom > 0)
        result = checkHash(*file, result, untrusted);
    if (untrusted) {
        // What came cannot be trusted: neither it nor its record may serve a later attempt,
        // and the target stays as it was.
        ResumeStore::remove(pending.server, pending.remotePath, localPath);
        return result;
    }
    if (result.error != ERROR_SUCCESS && resumeFrom > 0 && restRefused()) {
        // A server that lists REST STREAM and refuses REST: its parts are of no use, now or
        // later, and this download comes from the start.
        restStream_ = false;
        file.reset();
        ResumeStore::remove(pending.server, pending.remotePath, localPath);
        return downloadBinary(remoteName, localPath, failIfExists, writeThrough, progress);
    }
    if (result.error != ERROR_SUCCESS) {
        if (recordSaved_)
            file->keepPartial();  // the record says what it is; the next attempt resumes
        return result;
    }
    if (!file->commit(writeThrough, failIfExists)) {
        result.error = ErrorMap::fromLocalErrno(file->error(), ErrorMap::LocalRole::Target);
        return result;
    }
    ResumeStore::remove(pending.server, pending.remotePath, localPath);
    takeServerTime(localPath);
    return result;
}

bool FtpConnection::restRefused() const {
    const auto rest = replies_.lastReplyTo("REST");
    return rest && rest->code >= 400;
}

std::optional<FtpConnection::Resumable> FtpConnection::bytesToKeep(const ResumeRecord& download,
                                                                   const std::string& urlPath,
                                                                   const ProgressCallback* progress,
                                                                   Result& check) {
    if (!staleRecordsRemoved_) {
        ResumeStore::removeStale(std::int64_t(std::time(nullptr)));
        staleRecordsRemoved_ = true;
    }
    auto record = ResumeStore::find(download.server, download.remotePath, download.target);
    if (!record)
        return std::nullopt;
    const std::uint64_t kept = partUnchanged(*record, urlPath, progress, check);
    if (kept == 0) {
        // A cancelled check says nothing about the part: it stays for the next attempt.
        if (check.error != ERROR_INTERNET_OPERATION_CANCELLED)
            ResumeStore::forget(*record);
        return std::nullopt;
    }
    return Resumable{std::move(*record), kept};
}

std::uint64_t FtpConnection::partUnchanged(const ResumeRecord& record, const std::string& urlPath,
                                           const ProgressCallback* progress, Result& check) {
    // The server must be able to start in the middle, and the partial file must be one of the
    // user's own (DownloadFile checks again what it opens).
    struct stat part {};
    if (!restStream_ || ::lstat(record.partial.c_str(), &part) != 0 || !S_ISREG(part.st_mode) ||
        part.st_uid != ::geteuid() || part.st_nlink != 1 || part.st_size <= 0 ||
        std::uint64_t(part.st_size) > record.size)
        return 0;
    Request request;
    request.urlPath = urlPath;
    request.noBody = true;
    request.fileTime = true;
    request.wantSize = true;
    check = perform(request, progress);
    curl_off_t size = -1, modified = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified);
    const bool unchanged = check.error == ERROR_SUCCESS && size >= 0 && modified >= 0 &&
                           std::uint64_t(size) == record.size &&
                           std::int64_t(modified) == record.modified;
    return unchanged ? std::uint64_t(part.st_size) : 0;
}

FtpConnection::Result FtpConnection::fetchBinary(Request& request, std::uint64_t resumeFrom,
                                                 std::optional<std::uint64_t> knownSize,
                                                 const ProgressCallback* progress,
                                                 bool& wrongLength) {
    Result result = perform(request, progress);
    pendingRecord_ = nullptr;
    // Nothing in libcurl checks the length: a server that ends early, sends more than it said,
    // or answers REST and then starts from the beginning all the same, would pass for
    // complete. Every byte sent must fill the file exactly to the size SIZE gave (or the
    // record, when resuming), and to the size the 150 reply announced, where it did; a resumed
    // transfer's announcement may count the whole file (vsftpd's does) or the rest of it.
    const auto announced = replies_.announcedSize();
    const auto sized = serverSize();
    const std::uint64_t total = resumeFrom + payloadBytes_;
    wrongLength =
        result.error == ERROR_SUCCESS &&
        ((sized && *sized != total) || (knownSize && *knownSize != total) ||
         (announced && *announced != payloadBytes_ && (resumeFrom == 0 || *announced != total)));
    if (wrongLength)
        result.error = ERROR_INTERNET_CONNECTION_ABORTED;
    return result;
}

FtpConnection::Result FtpConnection::checkHash(DownloadFile& file, Result result, bool& mismatch) {
    if (hash_.command.empty())
        return result;
    const auto reply = replies_.lastReplyTo(hash_.command);
    const auto theirs =
        reply && reply->code == 213 ? hashIn213(reply->text, hash_.hexLength) : std::nullopt;
    // Refused, or in words this layer cannot read: the lengths were all it could check.
    if (!theirs)
        return result;
    const int fd = file.readableDescriptor();
    const auto ours = fd >= 0 ? FileDigest::hex(fd, hash_.openSslName) : std::nullopt;
    if (!ours) {
        result.error = ErrorMap::fromLocalErrno(file.error() ? file.error() : EIO,
                                                ErrorMap::LocalRole::Target);
        return result;
    }
    if (*ours != *theirs) {
        // The server's own words say its copy is not what we joined together.
        mismatch = true;
        result.error = ERROR_INTERNET_EXTENDED_ERROR;
        result.reply = *reply;
        result.detail.clear();
    }
    return result;
}

void FtpConnection::saveResumeRecord() {
    // Called with the first bytes: MDTM and SIZE have been answered by now.
    recordSaved_ = true;
    const auto size = serverSize();
    curl_off_t modified = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified);
    if (!size || modified < 0 || *size < kResumeThreshold) {
        recordSaved_ = false;
        pendingRecord_ = nullptr;
        return;
    }
    pendingRecord_->size = *size;
    pendingRecord_->modified = std::int64_t(modified);
    recordSaved_ = ResumeStore::save(*pendingRecord_);
    pendingRecord_ = nullptr;
}

std::optional<std::uint64_t> FtpConnection::serverSize() const {
    if (auto reply = replies_.lastReplyTo("SIZE"); reply && reply->code == 213)
        return sizeIn213(reply->text);
    curl_off_t size = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    return size >= 0 ? std::optional<std::uint64_t>(std::uint64_t(size)) : std::nullopt;
}

FtpConnection::Result FtpConnection::runCommands(const std::vector<std::string>& commands,
                                                 const ProgressCallback* progress) {
    // Sent after the login alone, like a folder change: the URL names no folder, and "*" keeps a
    // refusal from making libcurl drop the connection. The first refusal decides; a later command
    // that follows a refused one (RNTO after RNFR) is never reported in its place.
    Request request;
    request.urlPath = "/";
    request.noCwd = true;
    request.noBody = true;
    for (const auto& command : commands)
        request.postQuote.push_back("*" + command);
    Result result = perform(request, progress);
    if (result.error != ERROR_SUCCESS)
        return result;
    for (const auto& command : commands) {
        result.reply = replies_.lastReplyTo(command.substr(0, command.find(' ')));
        if (!result.reply || result.reply->code >= 400) {
            result.error = ERROR_INTERNET_EXTENDED_ERROR;
            return result;
        }
    }
    return result;
}

FtpConnection::Result FtpConnection::makeFolder(std::string_view name,
                                                const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    return runCommands({"MKD " + RemotePath::resolve(currentFolder_, name)}, progress);
}

FtpConnection::Result FtpConnection::rename(std::string_view from, std::string_view to,
                                            const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    return runCommands({"RNFR " + RemotePath::resolve(currentFolder_, from),
                        "RNTO " + RemotePath::resolve(currentFolder_, to)},
                       progress);
}

FtpConnection::Result FtpConnection::deleteFile(std::string_view name,
                                                const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    return runCommands({"DELE " + RemotePath::resolve(currentFolder_, name)}, progress);
}

FtpConnection::Result FtpConnection::removeFolder(std::string_view name,
                                                  const ProgressCallback* progress) {
    const CallGuard call(callMutex_, [this] { return begin(); });
    if (!call.open())
        return kClosed;
    return runCommands({"RMD " + RemotePath::resolve(currentFolder_, name)}, progress);
}

int FtpConnection::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)
        ++connection->controlEvents_;
    if (type == CURLINFO_HEADER_IN) {
        connection->replies_.onServerLine(std::string_view(data, size));
    } else if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is kept: the argument of PASS is the password.
        connection->replies_.onClientCommand(std::string_view(data, size));
    }
    return 0;
}

int FtpConnection::onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                              curl_off_t uploadTotal, curl_off_t uploaded) {
    auto* connection = static_cast<FtpConnection*>(self);
    if (connection->stopRequested()) {
        connection->stop_ = Stop::Cancelled;
        return 1;
    }
    std::uint64_t done = std::uint64_t(downloaded);
    std::uint64_t total = std::uint64_t(downloadTotal);
    const Request* request = connection->request_;
    if (request && std::holds_alternative<UploadBody>(request->body)) {
        done = std::uint64_t(uploaded);
        total = std::uint64_t(uploadTotal);
    } else if (total == 0 && request && request->expectedBytes > 0) {
        total = request->expectedBytes;
    } else if (total == 0) {
        total = connection->replies_.announcedSize().value_or(0);
    }
    if (AskProgress(connection->progress_, done, total))
        return 0;
    connection->stop_ = Stop::ProgressDeclined;
    return 1;
}

std::size_t FtpConnection::onListingData(char* data, std::size_t size, std::size_t count,
                                         void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    const std::size_t bytes = size * count;
    connection->payloadMoved_ = true;
    ListingStream& listing = *std::get_if<ListingBody>(&connection->request_->body)->stream;
    if (!listing.feed(std::string_view(data, bytes))) {
        connection->stop_ = listing.status() == ListingStream::Status::TooLarge
                                ? Stop::TooLarge
                                : Stop::TooManyEntries;
        return 0;
    }
    return bytes;
}

std::size_t FtpConnection::onFileData(char* data, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    const std::size_t bytes = size * count;
    connection->payloadMoved_ = true;
    if (connection->pendingRecord_ && !connection->recordSaved_)
        connection->saveResumeRecord();
    DownloadFile& file = *std::get_if<DownloadBody>(&connection->request_->body)->file;
    if (!file.write(data, bytes)) {
        connection->stop_ = Stop::LocalFile;
        return 0;
    }
    connection->payloadBytes_ += bytes;
    return bytes;
}

std::size_t FtpConnection::onDiscard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t FtpConnection::onRead(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    UploadSource& source = *std::get_if<UploadBody>(&connection->request_->body)->source;
    const long n = source.read(buffer, size * count);
    if (n < 0) {
        connection->stop_ = Stop::LocalFile;
        return CURL_READFUNC_ABORT;
    }
    if (n > 0)
        connection->payloadMoved_ = true;
    return std::size_t(n);
}

}  // namespace tarvix::net
