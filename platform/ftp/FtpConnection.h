// FtpConnection: one logged-in FTP control connection and the operations made over it.
#pragma once

#include "platform/core/ConnectionSettings.h"
#include "platform/core/LayerTypes.h"
#include "platform/core/RemoteConnection.h"
#include "platform/core/ServerReply.h"
#include "platform/files/ResumeStore.h"
#include "platform/ftp/ControlSocket.h"
#include "platform/ftp/CurlHandle.h"
#include "platform/ftp/CurlMultiHandle.h"
#include "platform/ftp/CurlStringList.h"
#include "platform/ftp/ListingParser.h"
#include "platform/ftp/ListingStream.h"
#include "platform/ftp/ReplyCollector.h"
#include "platform/ftp/TlsSetup.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvix::net {

class CertificateStore;
class DownloadFile;
class UploadSource;

class FtpConnection final : public RemoteConnection {
public:
    explicit FtpConnection(ConnectionSettings settings);
    // Says goodbye to the server, waiting only briefly for it.
    ~FtpConnection() override;
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    void requestCancel() override;

private:
    // Each operation reuses the control connection, or quietly opens one and logs in again
    // when the server dropped it.
    Result doLogin(const ProgressCallback* progress) override;
    Result doChangeFolder(std::string_view path, const ProgressCallback* progress) override;
    Result doList(std::string_view folder, std::vector<RemoteEntry>& entries, bool markLinks,
                  const ProgressCallback* progress) override;
    Result doDownload(std::string_view remoteName, const std::string& localPath, bool failIfExists,
                      bool writeThrough, bool ascii, const ProgressCallback* progress,
                      const std::optional<KnownFile>& known) override;
    Result doUpload(const std::string& localPath, std::string_view remoteName, bool ascii,
                    const ProgressCallback* progress, UploadMode mode) override;
    Result doMakeFolder(std::string_view name, const ProgressCallback* progress) override;
    Result doRename(std::string_view from, std::string_view to,
                    const ProgressCallback* progress) override;
    Result doDeleteFile(std::string_view name, const ProgressCallback* progress) override;
    Result doRemoveFolder(std::string_view name, const ProgressCallback* progress) override;
    Result doSetPermissions(std::string_view name, std::uint32_t mode,
                            const ProgressCallback* progress) override;
    Result doFileTime(std::string_view name, std::int64_t& seconds,
                      const ProgressCallback* progress) override;

    // What moves on the data connection besides nothing at all (std::monostate). The pointers
    // are never null; their objects outlive the request.
    struct ListingBody {
        ListingStream* stream;
    };
    struct DownloadBody {
        DownloadFile* file;
    };
    struct UploadBody {
        UploadSource* source;
    };
    using Body = std::variant<std::monostate, ListingBody, DownloadBody, UploadBody>;

    struct Request {
        std::string urlPath = "/";
        bool noBody = false;
        bool noCwd = false;  // libcurl leaves the folder alone (the request's commands set it)
        const char* customRequest = nullptr;
        std::vector<std::string> preQuote;   // commands just before the transfer command
        std::vector<std::string> postQuote;  // commands after the request; "*" ignores a refusal
        bool ascii = false;
        Body body;
        bool fileTime = false;  // MDTM first (CURLINFO_FILETIME_T)
        // libcurl's own SIZE first (CURLINFO_CONTENT_LENGTH_DOWNLOAD_T); it then stops at that
        // size without a word, so a download from the start asks SIZE itself instead.
        bool wantSize = false;
        // A resumed download's remaining bytes (libcurl knows nothing of them), for progress.
        std::uint64_t expectedBytes = 0;
        // An upload that continues a file on the server: the bytes already there, and whether
        // it goes by APPE (else by the request's own REST).
        std::uint64_t uploadFrom = 0;
        bool append = false;
    };
    // An earlier attempt's partial file that the server's file still matches.
    struct Resumable {
        ResumeRecord record;
        std::uint64_t kept = 0;
    };
    // A hash of a file the server can tell (FEAT): `command` with the path, after "OPTS HASH
    // algorithm" when that is set; none when `command` is empty.
    struct HashOffer {
        std::string command;
        std::string algorithm;
        const char* openSslName = nullptr;
        std::size_t hexLength = 0;
    };
    enum class Stop { None, Cancelled, ProgressDeclined, LocalFile, TooLarge, TooManyEntries };

    // "213 1234" -> 1234.
    static std::optional<std::uint64_t> sizeIn213(std::string_view text);

    // The entries of the absolute `folder`, by MLSD where the server has it, else by LIST.
    Result listFolder(const std::string& folder, std::vector<RemoteEntry>& entries,
                      const ProgressCallback* progress);
    // A listing request into `listing`, with the folder named in the command where the server
    // takes that.
    Result performListing(Request& request, ListingStream& listing,
                          const ProgressCallback* progress);
    // A second listing by LIST marks the folders of an MLSD listing that are links.
    Result markFolderLinks(const std::string& folder, std::vector<RemoteEntry>& entries,
                           const ProgressCallback* progress);
    // Runs one request, again on a fresh connection if the reused one turns out dead.
    Result perform(Request& request, const ProgressCallback* progress);
    CURLcode performOnce(Request& request);
    // Drives the transfer to its end or to a cancel.
    CURLcode runTransfer();
    // Whether a failed request met a control connection that died while idle, before any
    // payload moved: then it may be made again on a fresh one.
    bool metDeadConnection(CURLcode code) const;
    // Puts the request's body back at its start for a second attempt; false if it cannot be.
    static bool rewind(Request& request);
    Result resultOf(const Request& request) const;
    DWORD errorOf(const Request& request) const;
    // Options of the connection, the same for every request on it.
    void setUpConnection();
    // How long the connection may take to connect, to answer, to move data, and to stay idle.
    void setUpTimeouts();
    // Options of one request (set after the connection's).
    void setUpRequest(const Request& request);
    void setUpBody(const Body& body, const Request& request);

    // The login's first request: settles TLS (offered? trusted?) before any password leaves.
    Result secureLogin(Request& request, const ProgressCallback* progress);
    // The server answered AUTH TLS with a refusal: plain FTP, unless it spoke TLS before.
    Result loginWithoutTls(CertificateStore& store, Request& request,
                           const ProgressCallback* progress);
    // The server's certificate did not verify: the user may trust it (once, or from now on).
    Result loginTrusting(CertificateStore& store, Request& request,
                         const ProgressCallback* progress);
    // FEAT's list, as the login request got it, says what the server can do.
    void readFeatures();
    // Where MLSD can give each entry's permission bits but does not yet, asks for them.
    void askForModes(const ProgressCallback* progress);

    // A folder change: a CWD to the current folder when `path` is relative, then `path`, then
    // PWD.
    static Request folderChange(std::string_view path, const std::string& currentFolder);
    // After the change went through: the server's verdict on our CWDs (`ours` of them), and
    // the new current folder.
    void takeFolderChange(std::string_view path, std::size_t ours, Result& result);

    // Plain commands on the control connection (MKD, RNFR+RNTO, DELE, RMD), each an absolute
    // path; a refusal by the server is 12003 with its reply.
    // With `folder`, sent from there (libcurl skips the CWD when the last request stood in it
    // too): an upload's rename then costs no folder change, nor does the next file's STOR.
    Result runCommands(const std::vector<std::string>& commands, const ProgressCallback* progress,
                       std::string_view folder = {});
    // A binary download into a hidden partial file that outlives an interruption (with a
    // record of what it is part of) and is resumed by the next attempt when the server's file
    // is unchanged. The target gets the server's modification time.
    // With `known` facts of the file, neither SIZE nor MDTM is asked: the bytes must come to
    // the known size, and the target gets the known time.
    Result downloadBinary(std::string_view remoteName, const std::string& localPath,
                          bool failIfExists, bool writeThrough, const ProgressCallback* progress,
                          const std::optional<KnownFile>& known);
    // Sets the local file's modification time.
    static void setLocalTime(const std::string& localPath, std::int64_t seconds);

    // Sends `source` (from `offset` on, continuing what the server holds) to `remotePath`,
    // gives it the local file's time, and checks the stored length in binary mode.
    Result storeFile(UploadSource& source, const std::string& localPath,
                     const std::string& remotePath, bool ascii, std::uint64_t offset,
                     const ProgressCallback* progress);
    // Through the hidden name beside the target, renamed over it once whole; the plain way
    // where the server will not rename over an existing file.
    Result uploadSafely(UploadSource& source, const std::string& localPath,
                        const std::string& remotePath, const std::string& hiddenPath, bool ascii,
                        bool continueUpload, const ProgressCallback* progress);
    // The size of the file at `remotePath` on the server, if it has one there.
    std::optional<std::uint64_t> remoteSize(const std::string& remotePath,
                                            const ProgressCallback* progress, Result& check);
    // After a cancel: removes what the upload left on the server.
    void removeAfterCancel(const std::string& remotePath);
    // The earlier attempt's partial file `download` can keep, and how much of it: none unless
    // the server still has the very file it came from (a record that cannot be used is
    // forgotten, with its partial). A failed check (a cancel) comes back in `check`.
    // The server refused the REST of the request just made.
    bool restRefused() const;
    std::optional<Resumable> bytesToKeep(const ResumeRecord& download, const std::string& urlPath,
                                         const ProgressCallback* progress, Result& check);
    // The partial file's size if the server's file is still the one `record` describes, else 0.
    std::uint64_t partUnchanged(const ResumeRecord& record, const std::string& urlPath,
                                const ProgressCallback* progress, Result& check);
    // Runs the download request, and checks that exactly the file's bytes came after the
    // `resumeFrom` already there (of `knownSize` in all, when known); `wrongLength` when not.
    Result fetchBinary(Request& request, std::uint64_t resumeFrom,
                       std::optional<std::uint64_t> knownSize, const ProgressCallback* progress,
                       bool& wrongLength);
    // After a resumed download: the server's hash of its file (asked by the request) against
    // the joined file's; `mismatch` when they differ.
    Result checkHash(DownloadFile& file, Result result, bool& mismatch);
    void saveResumeRecord();
    // The file's size as the server gave it for the request just made (SIZE), if it did.
    std::optional<std::uint64_t> serverSize() const;
    // The downloaded file gets the time MDTM gave, where the server gave one.
    void takeServerTime(const std::string& localPath);
    std::string serverId() const;
    // Starts over with a fresh connection cache: the next request connects and logs in.
    void dropControlConnection(bool sayGoodbye);

    static int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self);
    // A finished TLS handshake goes to the log: protocol, cipher, the server's certificate.
    void logHandshake(std::string_view text) const;
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    static std::size_t onListingData(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onFileData(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onDiscard(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);

    TlsSetup tls_{settings_};

    // Everything below belongs to the running operation (the one holding callMutex_).
    CurlHandle easy_;
    // Guards replacing multi_ against a wakeup from another thread.
    std::mutex multiMutex_;
    CurlMultiHandle multi_;
    ControlSocket controlSocket_;  // the live control connection after the last request
    bool useMlsd_ = false;
    // The server refused a folder named in the listing command: listings go there by CWD.
    bool mlsdPathRefused_ = false;
    bool listPathRefused_ = false;
    bool restStream_ = false;  // REST STREAM in FEAT: a download may start in the middle
    bool offersMfmt_ = false;
    // The server refused to rename over an existing file: safe replace goes the plain way.
    bool renameOverRefused_ = false;
    // What a listing told of the file being downloaded, for its resume record.
    const KnownFile* known_ = nullptr;
    HashOffer hash_;
    bool staleRecordsRemoved_ = false;
    // libcurl's own words on why a request failed; stale after a success.
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // State of the request in flight.
    ReplyCollector replies_;
    const ProgressCallback* progress_ = nullptr;
    Request* request_ = nullptr;
    CurlStringList preQuote_;
    CurlStringList postQuote_;
    CURLcode curlCode_ = CURLE_OK;  // what libcurl made of the request just made
    Stop stop_ = Stop::None;
    bool payloadMoved_ = false;
    std::uint64_t payloadBytes_ = 0;         // bytes of a download written to its file
    ResumeRecord* pendingRecord_ = nullptr;  // saved with the download's first bytes
    bool recordSaved_ = false;
    std::uint64_t controlEvents_ = 0;  // what libcurl reported besides payload
};

}  // namespace tarvix::net
