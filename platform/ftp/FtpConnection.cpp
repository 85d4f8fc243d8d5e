// FtpConnection: the request engine: one libcurl request on the control connection, its options,
// its callbacks, and what it came to.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/AsciiText.h"
#include "platform/core/ErrorMap.h"
#include "platform/core/ThreadTrust.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/UploadSource.h"
#include "platform/ftp/CurlErrors.h"
#include "platform/ftp/ListingStream.h"

namespace tarvix::net {
namespace {

// libcurl 7.88 caps its receive buffer at 512 KiB; bulk downloads on a fast link gain from it.
constexpr long kReceiveBufferSize = 512L * 1024;
// An upload reads the file into this buffer and sends it from there. 256 KiB is four times
// libcurl's default and still stays in the CPU's cache between the two copies: at 2 MiB the
// send copied it back from memory, and the upload fell behind lftp's 64 KiB writes.
constexpr long kUploadBufferSize = 256L * 1024;

long wholeSeconds(DWORD milliseconds) {
    return long((std::uint64_t(milliseconds) + 999) / 1000);
}

}  // namespace

std::optional<std::uint64_t> FtpConnection::sizeIn213(std::string_view text) {
    if (text.size() < 5 || text.substr(0, 4) != "213 ")
        return std::nullopt;
    const auto number = parseLeadingDecimal<std::uint64_t>(text.substr(4));
    if (!number || (!number->second.empty() && number->second.front() != ' '))
        return std::nullopt;
    return number->first;
}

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
    if (const std::uint64_t limit = downloadLimit_; limit > 0)
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(limit));
    if (const std::uint64_t limit = uploadLimit_; limit > 0)
        curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE, curl_off_t(limit));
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
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         curl_off_t(upload->source->size() - request.uploadFrom));
        if (request.append)
            curl_easy_setopt(curl, CURLOPT_APPEND, 1L);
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

int FtpConnection::onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    auto* connection = static_cast<FtpConnection*>(self);
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)
        ++connection->controlEvents_;
    const std::string_view text(data, size);
    if (type == CURLINFO_HEADER_IN) {
        connection->replies_.onServerLine(text);
        connection->log_.reply(text);
    } else if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is kept: the argument of PASS is the password.
        connection->replies_.onClientCommand(text);
        connection->log_.command(text);
    } else if (type == CURLINFO_TEXT && connection->log_.on()) {
        connection->logHandshake(text);
    }
    return 0;
}

void FtpConnection::logHandshake(std::string_view text) const {
    // libcurl's words after every TLS handshake: "SSL connection using TLSv1.3 / CIPHER".
    constexpr std::string_view kIntro = "SSL connection using ";
    if (text.substr(0, kIntro.size()) != kIntro)
        return;
    text = withoutLineEnd(text.substr(kIntro.size()));
    const std::size_t slash = text.find(" / ");
    std::string line = "TLS " + std::string(text.substr(0, slash));
    if (slash != text.npos)
        line += ", cipher " + std::string(text.substr(slash + 3));
    if (const auto& peer = tls_.peer())
        line += ", certificate SHA-256 " + peer->fingerprint;
    log_.event(line);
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
        // A continued upload counts the bytes the server held already.
        done = request->uploadFrom + std::uint64_t(uploaded);
        total = uploadTotal > 0 ? request->uploadFrom + std::uint64_t(uploadTotal) : 0;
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
