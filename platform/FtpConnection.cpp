// FtpConnection: one logged-in FTP control connection and the operations made over it.
#include "platform/FtpConnection.h"

#include "platform/AsciiText.h"

#include "platform/CertificateStore.h"
#include "platform/CurlStringList.h"
#include "platform/DownloadFile.h"
#include "platform/ErrorMap.h"
#include "platform/FtpPath.h"
#include "platform/ListingStream.h"
#include "platform/ResumeStore.h"
#include "platform/ThreadTrust.h"
#include "platform/UploadSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <ctime>

namespace modWinInet {
namespace {

// libcurl 7.88 caps its receive buffer at 512 KiB; bulk downloads on a fast link gain from it.
constexpr long kReceiveBufferSize = 512L * 1024;
// An upload reads the file into this buffer and sends it from there. 256 KiB is four times
// libcurl's default and still stays in the CPU's cache between the two copies: at 2 MiB the
// send copied it back from memory, and the upload fell behind lftp's 64 KiB writes.
constexpr long kUploadBufferSize = 256L * 1024;
// How long a goodbye may hold up closing a connection.
constexpr int kQuitWaitMs = 250;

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

// Whether FEAT's list holds a line starting with `feature` (e.g. "MLST", "REST STREAM").
bool featureListed(const FtpReply& feat, std::string_view feature) {
    std::size_t start = 0;
    while (start <= feat.text.size()) {
        auto end = feat.text.find("\r\n", start);
        std::string line = feat.text.substr(start, end - start);
        std::size_t i = 0;
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::string word = upperAscii(line.substr(i, feature.size()));
        const bool whole = i + feature.size() == line.size() || line[i + feature.size()] == ' ';
        if (i > 0 && word == feature && whole)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return false;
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

}  // namespace

FtpConnection::FtpConnection(ConnectionSettings settings)
    : settings_(std::move(settings)),
      connectTimeoutMs_(settings_.connectTimeoutMs),
      receiveTimeoutMs_(settings_.receiveTimeoutMs) {
    // One control connection per FtpConnection.
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
}

FtpConnection::~FtpConnection() {
    closeControlSocket(true);
    // Members go before the handles do; nothing libcurl says from here on may reach them.
    curl_easy_reset(easy_.get());
}

void FtpConnection::close() {
    closed_ = true;
    requestCancel();
}

bool FtpConnection::begin() {
    cancelRequested_ = false;
    return !closed_;
}

void FtpConnection::requestCancel() {
    cancelRequested_ = true;
    std::lock_guard lock(multiMutex_);
    curl_multi_wakeup(multi_.get());
}

void FtpConnection::closeControlSocket(bool sayGoodbye) {
    if (controlSocket_ >= 0) {
        if (sayGoodbye) {
            // libcurl's own goodbye waits up to a full reply timeout on a silent server; this one
            // waits a moment at most, then the shutdown makes libcurl's QUIT fail at once.
            static constexpr char quit[] = "QUIT\r\n";
            if (::send(controlSocket_, quit, sizeof quit - 1, MSG_NOSIGNAL) > 0) {
                pollfd reply{controlSocket_, POLLIN, 0};
                ::poll(&reply, 1, kQuitWaitMs);
            }
        }
        ::shutdown(controlSocket_, SHUT_RDWR);
        controlSocket_ = -1;
    }
}

void FtpConnection::dropControlConnection(bool sayGoodbye) {
    closeControlSocket(sayGoodbye);
    // Unhook our callbacks first: what libcurl says while closing is no reply of ours.
    curl_easy_reset(easy_.get());
    std::lock_guard lock(multiMutex_);
    multi_ = CurlMultiHandle();
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
}

bool FtpConnection::controlConnectionLooksDead() const {
    // An idle FTP server only speaks to say goodbye (421) or to hang up; either way the
    // connection is no use, and libcurl 7.88 would still try to reuse it.
    pollfd probe{controlSocket_, POLLIN | POLLRDHUP, 0};
    return ::poll(&probe, 1, 0) != 0;
}

void FtpConnection::configure(const Request& request) {
    CURL* curl = easy_.get();
    curl_easy_reset(curl);
    errorBuffer_[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_);
    // Never let libcurl touch signals: calls run on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    const std::string url = settings_.endpoint.urlAuthority(tls_.scheme()) + request.urlPath;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (settings_.user) {
        // Set apart from the URL so "user@server" for a gateway needs no escaping.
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
    // Commands are small writes; never let Nagle hold one back waiting for an ACK.
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);

    if (!settings_.passive)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    // A PASV reply's address may be a private one behind NAT, or a lie: the data connection
    // goes to the host we reached.
    curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // The URL path carries the whole folder for one CWD; ".." stays for the server to resolve.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD,
                     long(request.noCwd ? CURLFTPMETHOD_NOCWD : CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);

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
    switch (request.body) {
        case Body::None:
            break;
        case Body::ToListing:
        case Body::ToFile:
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FtpConnection::onWrite);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
            // Without SIZE first, a missing file is refused by RETR itself, in its own words.
            if (!request.wantSize)
                curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
            if (request.resumeFrom > 0)
                curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t(request.resumeFrom));
            break;
        case Body::FromFile:
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpConnection::onRead);
            curl_easy_setopt(curl, CURLOPT_READDATA, this);
            break;
    }
    tls_.apply(curl);
}

int FtpConnection::performOnce(Request& request) {
    configure(request);
    CurlStringList preQuote;
    for (const auto& command : request.preQuote)
        preQuote.append(command.c_str());
    if (preQuote.get())
        curl_easy_setopt(easy_.get(), CURLOPT_PREQUOTE, preQuote.get());
    CurlStringList postQuote;
    for (const auto& command : request.postQuote)
        postQuote.append(command.c_str());
    if (postQuote.get())
        curl_easy_setopt(easy_.get(), CURLOPT_POSTQUOTE, postQuote.get());
    if (request.body == Body::FromFile) {
        curl_easy_setopt(easy_.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(request.source->size()));
    }
    replies_.clear();
    stop_ = Stop::None;
    payloadMoved_ = false;
    payloadBytes_ = 0;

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
    controlSocket_ = -1;
    if (finished) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
            socket != CURL_SOCKET_BAD)
            controlSocket_ = int(socket);
    }
    // Removing an unfinished transfer makes libcurl drop its connection without a QUIT.
    curl_multi_remove_handle(multi, easy);
    return int(result);
}

FtpConnection::Outcome FtpConnection::perform(Request& request, const ProgressCallback* progress) {
    progress_ = progress;
    request_ = &request;
    if (controlSocket_ >= 0 && controlConnectionLooksDead())
        dropControlConnection(false);
    bool reused = controlSocket_ >= 0;
    int code = performOnce(request);

    // A control connection that died while idle shows up only when used: try once more on a
    // fresh one, as long as no payload went anywhere.
    const int replyCode = replies_.decisiveReply().code;
    const bool deadConnection = code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                                code == CURLE_GOT_NOTHING || replyCode == 421;
    if (code != CURLE_OK && reused && deadConnection && stop_ == Stop::None && !payloadMoved_) {
        bool ready = true;
        if (request.file)
            ready = request.file->restart();
        if (request.source)
            ready = request.source->rewind();
        if (request.listing)
            request.listing->restart(request.listingFormat);
        if (ready) {
            dropControlConnection(false);
            code = performOnce(request);
        }
    }

    Outcome outcome;
    outcome.reply = replies_.decisiveReply();
    outcome.curlCode = code;
    if (code == CURLE_OK) {
        outcome.error = ERROR_SUCCESS;
    } else if (stop_ == Stop::Cancelled || stop_ == Stop::ProgressDeclined) {
        outcome.error = ERROR_INTERNET_OPERATION_CANCELLED;
    } else if (stop_ == Stop::LocalFile) {
        int error = request.file ? request.file->error() : request.source->error();
        outcome.error = ErrorMap::fromLocalErrno(
            error, request.file ? ErrorMap::LocalRole::Target : ErrorMap::LocalRole::Source);
    } else if (stop_ == Stop::TooLarge) {
        outcome.error = ERROR_INTERNET_INTERNAL_ERROR;
    } else if (stop_ == Stop::TooManyEntries) {
        outcome.error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        long osErrno = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErrno);
        const int decisiveCode = replies_.awaitingReply() ? 0 : outcome.reply.code;
        outcome.error = ErrorMap::fromTransfer(code, decisiveCode, int(osErrno));
    }
    request_ = nullptr;
    progress_ = nullptr;
    return outcome;
}

FtpConnection::Result FtpConnection::finish(const Outcome& outcome) const {
    Result result;
    result.error = outcome.error;
    if (outcome.reply.code != 0)
        result.reply = outcome.reply;
    return result;
}

FtpConnection::Result FtpConnection::login(const ProgressCallback* progress) {
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
    Request request;
    request.noBody = true;
    // Whether the server offers MLSD; "*" keeps a server without FEAT from failing the login.
    request.postQuote = {"*FEAT"};
    Outcome outcome = secureLogin(request, progress);
    if (outcome.error == ERROR_SUCCESS) {
        const char* entry = nullptr;
        curl_easy_getinfo(easy_.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
        // The server's words never go back to it as a command: a folder with a control
        // character in it could carry one.
        currentFolder_ = entry && *entry && !FtpPath::hasControlCharacter(entry) ? entry : "/";
        auto feat = replies_.lastReplyTo("FEAT");
        const bool listed = feat && feat->code == 211;
        useMlsd_ = listed && featureListed(*feat, "MLST");
        restStream_ = listed && featureListed(*feat, "REST STREAM");
        offersMfmt_ = listed && featureListed(*feat, "MFMT");
        // The login's own last words are FEAT's list; the reply worth keeping is the 230.
        if (auto loggedIn = replies_.lastReplyTo("PASS"))
            outcome.reply = *loggedIn;
    }
    return finish(outcome);
}

FtpConnection::Outcome FtpConnection::secureLogin(Request& request,
                                                  const ProgressCallback* progress) {
    if (settings_.protocol == Protocol::FtpPlain) {
        tls_.plain();
        return perform(request, progress);
    }
    const Outcome refused{ERROR_INTERNET_INVALID_CA, {}, 0};
    const std::string server = TlsSetup::serverKey(settings_.endpoint);
    CertificateStore store(CertificateStore::defaultPath());
    const auto tell = [](const std::string& text) {
        AskThreadTrust(TrustQuestion{text, false, false});
    };
    const auto damaged = [&] {
        tell("Tarvix FTP cannot tell which servers you trusted: " + store.error() +
             ". Repair or remove that file, then connect again.");
        return refused;
    };

    // First as if the server's certificate will verify; a failed handshake shows what it is.
    tls_.verify();
    tls_.forgetPeer();
    Outcome outcome = perform(request, progress);

    if (outcome.curlCode == CURLE_USE_SSL_FAILED && settings_.protocol == Protocol::Ftp) {
        // No AUTH TLS here: plain FTP, unless this server spoke TLS before (someone between us
        // may be hiding it).
        auto entry = store.find(server);
        if (!entry)
            return damaged();
        if (entry->usedTls) {
            const ServerAddress& address = settings_.endpoint;
            std::string host = address.host();
            if (address.isIpv6())
                host.insert(0, 1, '[').push_back(']');
            if (address.hasExplicitPort())
                host.append(":").append(std::to_string(address.port()));
            std::string text = "The server '";
            text.append(host)
                .append(
                    "' used encryption before and now offers none. To connect without "
                    "encryption, write ftp://")
                .append(host)
                .append(".");
            tell(text);
            return refused;
        }
        tls_.plain();
        dropControlConnection(false);
        return perform(request, progress);
    }

    if (outcome.curlCode == CURLE_PEER_FAILED_VERIFICATION && tls_.peer() &&
        !tls_.peer()->publicKeyPin.empty()) {
        const PeerCertificate peer = *tls_.peer();
        auto entry = store.find(server);
        if (!entry)
            return damaged();
        if (entry->fingerprint != peer.fingerprint) {
            const bool changed = entry->fingerprint.has_value();
            if (!AskThreadTrust(TrustQuestion{TlsSetup::question(peer, changed), true, changed}))
                return refused;
            // Not remembered (a full disk, say): trusted for this connection all the same.
            store.rememberFingerprint(server, peer.fingerprint);
        }
        // From now on, every connection (and reconnection) must show exactly this key.
        tls_.pin(peer);
        dropControlConnection(false);
        return perform(request, progress);
    }

    if (outcome.error == ERROR_SUCCESS)
        store.rememberTls(server);  // what later tells a downgrade; nothing to say if it fails
    return outcome;
}

FtpConnection::Result FtpConnection::changeFolder(std::string_view path,
                                                  const ProgressCallback* progress) {
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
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
        request.postQuote.push_back("*CWD " + currentFolder_);
    request.postQuote.push_back("*CWD " + std::string(path));
    request.postQuote.push_back("PWD");
    Outcome outcome = perform(request, progress);
    if (outcome.error == ERROR_SUCCESS) {
        // Ours are the last CWDs; libcurl may have sent one back to the login folder first.
        auto changes = replies_.repliesTo("CWD");
        const std::size_t ours = request.postQuote.size() - 1;
        if (changes.size() > ours)
            changes.erase(changes.begin(), changes.end() - long(ours));
        const FtpReply* refused = nullptr;
        for (const auto& reply : changes)
            if (reply.code >= 400 && !refused)
                refused = &reply;
        if (refused || changes.size() != ours) {
            outcome.error = ERROR_INTERNET_EXTENDED_ERROR;
            if (refused)
                outcome.reply = *refused;
        } else {
            auto pwd = replies_.lastReplyTo("PWD");
            auto canonical = pwd ? FtpPath::folderFromPwdReply(pwd->text) : std::nullopt;
            // A server without a usable PWD, or one whose folder holds a control character
            // (it would go back to the server in the next CWD): the folder as the path spelled it.
            if (canonical && FtpPath::hasControlCharacter(*canonical))
                canonical.reset();
            currentFolder_ = canonical ? *canonical : FtpPath::resolve(currentFolder_, path);
            outcome.reply = changes.back();
        }
    }
    return finish(outcome);
}

FtpConnection::Result FtpConnection::list(std::vector<RemoteEntry>& entries,
                                          const ProgressCallback* progress) {
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
    // Lines are read as they arrive, so a listing past its bounds stops the transfer early.
    Request request;
    request.urlPath = FtpPath::urlPath(currentFolder_);
    request.body = Body::ToListing;
    request.listingFormat = useMlsd_ ? ListingStream::Format::Mlsd : ListingStream::Format::List;
    ListingStream listing(request.listingFormat, std::int64_t(std::time(nullptr)));
    request.listing = &listing;
    // MLSD gives exact names and types; LIST needs guessing, and "-a" to show dot entries.
    request.customRequest = useMlsd_ ? "MLSD" : "LIST -a";
    Outcome outcome = perform(request, progress);
    const int code = outcome.reply.code;
    if (useMlsd_ && outcome.error == ERROR_INTERNET_EXTENDED_ERROR &&
        (code == 500 || code == 502 || code == 504)) {
        // Announced in FEAT but refused all the same.
        useMlsd_ = false;
        request.listingFormat = ListingStream::Format::List;
        listing.restart(request.listingFormat);
        request.customRequest = "LIST -a";
        outcome = perform(request, progress);
    }
    if (outcome.error == ERROR_SUCCESS) {
        if (listing.finish())
            entries = listing.takeEntries();
        else
            outcome.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return finish(outcome);
}

FtpConnection::Result FtpConnection::download(std::string_view remoteName,
                                              const std::string& localPath, bool failIfExists,
                                              bool writeThrough, bool ascii,
                                              const ProgressCallback* progress) {
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
    struct stat existing {};
    if (failIfExists && ::lstat(localPath.c_str(), &existing) == 0)
        return {ERROR_FILE_EXISTS, {}};
    if (!ascii)
        return downloadBinary(remoteName, localPath, failIfExists, writeThrough, progress);
    DownloadFile file(localPath, writeThrough);
    if (!file.isOpen())
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    auto [folder, name] = FtpPath::splitFolder(FtpPath::resolve(currentFolder_, remoteName));
    Request request;
    request.urlPath = FtpPath::urlPath(folder, name);
    request.body = Body::ToFile;
    request.file = &file;
    request.ascii = ascii;
    request.fileTime = true;
    Outcome outcome = perform(request, progress);
    // libcurl checks no length (see configure()), so a server that ends early, or sends more
    // than it announced, would pass for complete. Line ends change the length in ASCII mode.
    const auto announced = replies_.announcedSize();
    if (outcome.error == ERROR_SUCCESS && !ascii && announced && *announced != payloadBytes_)
        outcome.error = ERROR_INTERNET_CONNECTION_ABORTED;
    if (outcome.error == ERROR_SUCCESS && !file.commit(writeThrough, failIfExists))
        outcome.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
    if (outcome.error == ERROR_SUCCESS)
        takeServerTime(localPath);
    return finish(outcome);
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
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    auto [folder, name] = FtpPath::splitFolder(FtpPath::resolve(currentFolder_, remoteName));
    Request request;
    request.urlPath = FtpPath::urlPath(folder, name);
    request.body = Body::FromFile;
    request.source = &source;
    request.ascii = ascii;
    struct stat local {};
    if (offersMfmt_ && ::stat(localPath.c_str(), &local) == 0) {
        // The server's copy gets the local file's time; "*": a refusal fails nothing.
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        request.postQuote.push_back("*MFMT " + mfmtTime(local.st_mtime) + " " + path);
    }
    // What the server stored, where it says: a short file must not pass for the whole one.
    // Only in binary mode, where both sides count the same bytes; "*": SIZE may be unknown.
    if (!ascii)
        request.postQuote.push_back("*SIZE " + name);
    Outcome outcome = perform(request, progress);
    if (outcome.error == ERROR_SUCCESS && !ascii) {
        auto size = replies_.lastReplyTo("SIZE");
        auto stored = size && size->code == 213 ? sizeIn213(size->text) : std::nullopt;
        if (stored && *stored != source.size()) {
            outcome.error = ERROR_INTERNET_EXTENDED_ERROR;
            outcome.reply = *size;
        }
    }
    return finish(outcome);
}

std::string FtpConnection::serverId() const {
    return settings_.endpoint.urlAuthority() + " " + settings_.user.value_or("anonymous");
}

FtpConnection::Result FtpConnection::downloadBinary(std::string_view remoteName,
                                                    const std::string& localPath, bool failIfExists,
                                                    bool writeThrough,
                                                    const ProgressCallback* progress) {
    const std::string remote = FtpPath::resolve(currentFolder_, remoteName);
    auto [folder, name] = FtpPath::splitFolder(remote);
    const std::string server = serverId();
    if (!staleRecordsRemoved_) {
        ResumeStore::removeStale(std::int64_t(std::time(nullptr)));
        staleRecordsRemoved_ = true;
    }

    // Bytes of an earlier attempt are used only when the server's file is still the one they
    // came from, and the server can start in the middle.
    std::uint64_t resumeFrom = 0;
    auto record = ResumeStore::find(server, remote, localPath);
    if (record && restStream_) {
        struct stat part {};
        if (::lstat(record->partial.c_str(), &part) == 0 && S_ISREG(part.st_mode) &&
            part.st_size > 0 && std::uint64_t(part.st_size) <= record->size) {
            Request check;
            check.urlPath = FtpPath::urlPath(folder, name);
            check.noBody = true;
            check.fileTime = true;
            check.wantSize = true;
            Outcome outcome = perform(check, progress);
            if (outcome.error == ERROR_INTERNET_OPERATION_CANCELLED)
                return finish(outcome);
            curl_off_t size = -1, modified = -1;
            curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
            curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified);
            if (outcome.error == ERROR_SUCCESS && size >= 0 && modified >= 0 &&
                std::uint64_t(size) == record->size && std::int64_t(modified) == record->modified)
                resumeFrom = std::uint64_t(part.st_size);
        }
    }
    if (record && resumeFrom == 0)
        ResumeStore::remove(server, remote, localPath);

    DownloadFile file(localPath, ResumeStore::partialPathFor(server, remote, localPath), resumeFrom,
                      writeThrough);
    if (!file.isOpen() || file.error() != 0)
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    ResumeRecord pending;
    pending.server = server;
    pending.remotePath = remote;
    pending.target = localPath;
    pending.partial = file.temporaryPath();
    pendingRecord_ = restStream_ ? &pending : nullptr;
    recordSaved_ = resumeFrom > 0;

    Request request;
    request.urlPath = FtpPath::urlPath(folder, name);
    request.body = Body::ToFile;
    request.file = &file;
    request.fileTime = true;
    request.resumeFrom = resumeFrom;
    // Resuming needs libcurl's SIZE and REST. From the start the size is asked apart, so that
    // a server sending more than it said is caught rather than quietly cut off; "*": a server
    // without SIZE still gets its RETR, which then answers in its own words.
    request.wantSize = resumeFrom > 0;
    if (resumeFrom == 0)
        request.preQuote = {"*SIZE " + remote};
    Outcome outcome = perform(request, progress);
    if (outcome.error == ERROR_INTERNET_EXTENDED_ERROR && resumeFrom == 0 && !recordSaved_ &&
        !replies_.lastReplyTo("RETR")) {
        // Refused before RETR (a missing file, or a server that will not tell a size): asked
        // once more without SIZE, RETR itself answers, in its own words. No resume then.
        pendingRecord_ = nullptr;
        request.wantSize = false;
        file.restart();
        outcome = perform(request, progress);
    }
    pendingRecord_ = nullptr;
    // With SIZE answered libcurl checks the length itself; without it nothing does, and a
    // server that ends early, or sends more than its 150 reply announced, would pass for
    // complete. A resumed transfer's announcement may count the whole file: SIZE covers it.
    const auto announced = replies_.announcedSize();
    const auto sized = serverSize();
    const bool wrongLength = (sized && *sized != resumeFrom + payloadBytes_) ||
                             (resumeFrom == 0 && announced && *announced != payloadBytes_);
    if (outcome.error == ERROR_SUCCESS && wrongLength)
        outcome.error = ERROR_INTERNET_CONNECTION_ABORTED;
    if (outcome.error != ERROR_SUCCESS) {
        if (recordSaved_)
            file.keepPartial();  // the record says what it is; the next attempt resumes
        return finish(outcome);
    }
    if (!file.commit(writeThrough, failIfExists)) {
        outcome.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
        return finish(outcome);
    }
    ResumeStore::remove(server, remote, localPath);
    takeServerTime(localPath);
    return finish(outcome);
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
    std::lock_guard lock(callMutex_);
    if (!begin())
        return {ERROR_INVALID_HANDLE, {}};
    // Sent after the login alone, like a folder change: the URL names no folder, and "*" keeps a
    // refusal from making libcurl drop the connection. The first refusal decides; a later command
    // that follows a refused one (RNTO after RNFR) is never reported in its place.
    Request request;
    request.urlPath = "/";
    request.noCwd = true;
    request.noBody = true;
    for (const auto& command : commands)
        request.postQuote.push_back("*" + command);
    Outcome outcome = perform(request, progress);
    if (outcome.error != ERROR_SUCCESS)
        return finish(outcome);
    std::optional<FtpReply> last;
    for (const auto& command : commands) {
        const std::string verb = command.substr(0, command.find(' '));
        auto reply = replies_.lastReplyTo(verb);
        if (!reply || reply->code >= 400) {
            outcome.error = ERROR_INTERNET_EXTENDED_ERROR;
            outcome.reply = reply ? *reply : FtpReply{};
            return finish(outcome);
        }
        last = reply;
    }
    outcome.reply = *last;
    return finish(outcome);
}

FtpConnection::Result FtpConnection::makeFolder(std::string_view name,
                                                const ProgressCallback* progress) {
    return runCommands({"MKD " + FtpPath::resolve(currentFolderNow(), name)}, progress);
}

FtpConnection::Result FtpConnection::rename(std::string_view from, std::string_view to,
                                            const ProgressCallback* progress) {
    const std::string folder = currentFolderNow();
    return runCommands(
        {"RNFR " + FtpPath::resolve(folder, from), "RNTO " + FtpPath::resolve(folder, to)},
        progress);
}

FtpConnection::Result FtpConnection::deleteFile(std::string_view name,
                                                const ProgressCallback* progress) {
    return runCommands({"DELE " + FtpPath::resolve(currentFolderNow(), name)}, progress);
}

FtpConnection::Result FtpConnection::removeFolder(std::string_view name,
                                                  const ProgressCallback* progress) {
    return runCommands({"RMD " + FtpPath::resolve(currentFolderNow(), name)}, progress);
}

std::string FtpConnection::currentFolderNow() {
    std::lock_guard lock(callMutex_);
    return currentFolder_;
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
    const ProgressCallback* progress = connection->progress_;
    if (!progress || !*progress)
        return 0;
    std::uint64_t done = std::uint64_t(downloaded);
    std::uint64_t total = std::uint64_t(downloadTotal);
    const Request* request = connection->request_;
    if (request && request->body == Body::FromFile) {
        done = std::uint64_t(uploaded);
        total = std::uint64_t(uploadTotal);
    } else if (total == 0) {
        total = connection->replies_.announcedSize().value_or(0);
    }
    bool goOn = false;
    try {
        goOn = (*progress)(done, total);
    } catch (...) {
        // An exception must not unwind through libcurl; a failing callback stops the call.
    }
    if (goOn)
        return 0;
    connection->stop_ = Stop::ProgressDeclined;
    return 1;
}

std::size_t FtpConnection::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    const std::size_t bytes = size * count;
    Request* request = connection->request_;
    connection->payloadMoved_ = true;
    if (request->body == Body::ToListing) {
        if (!request->listing->feed(std::string_view(data, bytes))) {
            connection->stop_ = request->listing->status() == ListingStream::Status::TooLarge
                                    ? Stop::TooLarge
                                    : Stop::TooManyEntries;
            return 0;
        }
        return bytes;
    }
    if (connection->pendingRecord_ && !connection->recordSaved_)
        connection->saveResumeRecord();
    if (!request->file->write(data, bytes)) {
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
    long n = connection->request_->source->read(buffer, size * count);
    if (n < 0) {
        connection->stop_ = Stop::LocalFile;
        return CURL_READFUNC_ABORT;
    }
    if (n > 0)
        connection->payloadMoved_ = true;
    return std::size_t(n);
}

}  // namespace modWinInet
