// FtpConnection: one logged-in FTP control connection and the operations made over it.
#pragma once

#include "platform/ConnectionSettings.h"
#include "platform/CurlHandle.h"
#include "platform/CurlMultiHandle.h"
#include "platform/FtpReply.h"
#include "platform/ListingParser.h"
#include "platform/ListingStream.h"
#include "platform/RemoteConnection.h"
#include "platform/ReplyCollector.h"
#include "platform/TlsSetup.h"
#include "platform/modWinInet.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modWinInet {

class DownloadFile;
class UploadSource;

class FtpConnection final : public RemoteConnection {
public:
    explicit FtpConnection(ConnectionSettings settings);
    // Says goodbye to the server, waiting only briefly for it.
    ~FtpConnection() override;
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // Each operation reuses the control connection, or quietly opens one and logs in again
    // when the server dropped it.
    Result login(const ProgressCallback* progress) override;
    Result changeFolder(std::string_view path, const ProgressCallback* progress) override;
    Result list(std::vector<RemoteEntry>& entries, const ProgressCallback* progress) override;
    Result download(std::string_view remoteName, const std::string& localPath, bool failIfExists,
                    bool writeThrough, bool ascii, const ProgressCallback* progress) override;
    Result upload(const std::string& localPath, std::string_view remoteName, bool ascii,
                  const ProgressCallback* progress) override;
    Result makeFolder(std::string_view name, const ProgressCallback* progress) override;
    Result rename(std::string_view from, std::string_view to,
                  const ProgressCallback* progress) override;
    Result deleteFile(std::string_view name, const ProgressCallback* progress) override;
    Result removeFolder(std::string_view name, const ProgressCallback* progress) override;

    void requestCancel() override;
    void close() override;
    void setConnectTimeout(DWORD milliseconds) override { connectTimeoutMs_ = milliseconds; }
    void setReceiveTimeout(DWORD milliseconds) override { receiveTimeoutMs_ = milliseconds; }

private:
    enum class Body { None, ToListing, ToFile, FromFile };
    struct Request {
        std::string urlPath = "/";
        bool noBody = false;
        bool noCwd = false;  // libcurl leaves the folder alone (the request's commands set it)
        const char* customRequest = nullptr;
        std::vector<std::string> preQuote;   // commands just before the transfer command
        std::vector<std::string> postQuote;  // commands after the request; "*" ignores a refusal
        bool ascii = false;
        Body body = Body::None;
        ListingStream* listing = nullptr;
        ListingStream::Format listingFormat = ListingStream::Format::List;
        DownloadFile* file = nullptr;
        UploadSource* source = nullptr;
        bool fileTime = false;  // MDTM first (CURLINFO_FILETIME_T)
        // libcurl's own SIZE first (CURLINFO_CONTENT_LENGTH_DOWNLOAD_T); it then stops at that
        // size without a word, so a download from the start asks SIZE itself instead.
        bool wantSize = false;
        std::uint64_t resumeFrom = 0;
    };
    enum class Stop { None, Cancelled, ProgressDeclined, LocalFile, TooLarge, TooManyEntries };
    struct Outcome {
        DWORD error = ERROR_SUCCESS;
        FtpReply reply;
        int curlCode = 0;  // what libcurl made of it
    };

    Outcome perform(Request& request, const ProgressCallback* progress);
    // The login's first request: settles TLS (offered? trusted?) before any password leaves.
    Outcome secureLogin(Request& request, const ProgressCallback* progress);
    // Plain commands on the control connection (MKD, RNFR+RNTO, DELE, RMD), each an absolute
    // path; a refusal by the server is 12003 with its reply.
    Result runCommands(const std::vector<std::string>& commands, const ProgressCallback* progress);
    std::string currentFolderNow();
    // A binary download into a hidden partial file that outlives an interruption (with a
    // record of what it is part of) and is resumed by the next attempt when the server's file
    // is unchanged. The target gets the server's modification time.
    Result downloadBinary(std::string_view remoteName, const std::string& localPath,
                          bool failIfExists, bool writeThrough, const ProgressCallback* progress);
    void saveResumeRecord();
    // The file's size as the server gave it for the request just made (SIZE), if it did.
    std::optional<std::uint64_t> serverSize() const;
    // The downloaded file gets the time MDTM gave, where the server gave one.
    void takeServerTime(const std::string& localPath);
    std::string serverId() const;
    int performOnce(Request& request);
    void configure(const Request& request);
    // Ends the control connection without libcurl's unbounded wait for a goodbye reply.
    void closeControlSocket(bool sayGoodbye);
    // Starts over with a fresh connection cache: the next request connects and logs in.
    void dropControlConnection(bool sayGoodbye);
    bool controlConnectionLooksDead() const;
    Result finish(const Outcome& outcome) const;
    // Every operation starts here: a cancel aimed at an earlier call is forgotten.
    bool begin();
    bool stopRequested() const { return cancelRequested_ || closed_; }

    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onDiscard(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);

    const ConnectionSettings settings_;
    TlsSetup tls_{settings_};
    std::atomic<DWORD> connectTimeoutMs_;
    std::atomic<DWORD> receiveTimeoutMs_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> closed_{false};

    // Serialises the operations; everything below it belongs to the running one.
    std::mutex callMutex_;
    CurlHandle easy_;
    // Guards replacing multi_ against a wakeup from another thread.
    std::mutex multiMutex_;
    CurlMultiHandle multi_;
    int controlSocket_ = -1;  // the live control connection's socket after the last request
    std::string currentFolder_ = "/";
    bool useMlsd_ = false;
    bool restStream_ = false;  // REST STREAM in FEAT: a download may start in the middle
    bool offersMfmt_ = false;
    bool staleRecordsRemoved_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // State of the request in flight.
    ReplyCollector replies_;
    const ProgressCallback* progress_ = nullptr;
    Request* request_ = nullptr;
    Stop stop_ = Stop::None;
    bool payloadMoved_ = false;
    std::uint64_t payloadBytes_ = 0;                // bytes of a download written to its file
    struct ResumeRecord* pendingRecord_ = nullptr;  // saved with the download's first bytes
    bool recordSaved_ = false;
    std::uint64_t controlEvents_ = 0;  // what libcurl reported besides payload
};

}  // namespace modWinInet
