// SftpConnection: one logged-in SSH connection speaking SFTP, and the operations made over it.
#pragma once

#include "platform/core/ConnectionSettings.h"
#include "platform/core/LayerTypes.h"
#include "platform/core/RemoteConnection.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/ResumeStore.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/UploadSource.h"

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

// Every transfer is byte-exact (SFTP has no text mode) and there is no passive mode: both
// settings are ignored. A refusal by the server is 12003 with reply code 550 (552 for a full
// disk or quota) and the SFTP status as text, e.g. "Permission denied"; a refused login is
// 12003 with 530.
class SftpConnection final : public RemoteConnection {
public:
    explicit SftpConnection(ConnectionSettings settings);
    ~SftpConnection() override;
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    void requestCancel() override;

private:
    // Each operation reuses the connection, or quietly connects and logs in again when the
    // server dropped it (or an earlier operation was stopped half-way).
    Result doLogin(const ProgressCallback* progress) override;
    Result doChangeFolder(std::string_view path, const ProgressCallback* progress) override;
    Result doList(std::vector<RemoteEntry>& entries, bool markLinks,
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

    struct SessionDeleter {
        void operator()(LIBSSH2_SESSION* session) const { libssh2_session_free(session); }
    };
    struct SftpDeleter {
        void operator()(LIBSSH2_SFTP* sftp) const { libssh2_sftp_shutdown(sftp); }
    };
    struct HandleDeleter {
        void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
    };
    using Session = std::unique_ptr<LIBSSH2_SESSION, SessionDeleter>;
    using Sftp = std::unique_ptr<LIBSSH2_SFTP, SftpDeleter>;
    using Handle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleDeleter>;

    // Why an operation stopped besides what libssh2 said.
    // TooManyEntries: a listing past its bound, or memory ran out; WrongLength: a download
    // ended with more or fewer bytes than the file's size.
    enum class Stop { None, Cancelled, ProgressDeclined, LocalFile, TooManyEntries, WrongLength };

    // Connects, checks the host key, logs in and starts SFTP.
    Result connect();
    Result openSocket();
    Result verifyHostKey(class KnownHosts& knownHosts, const std::string& entry);
    Result authenticate();
    // Ends the connection; a polite goodbye only when it is healthy and idle.
    void drop(bool sayGoodbye);
    bool connectionLooksDead() const;
    // Runs `attempt` (a libssh2 result: 0 or a negative error) on a live connection, once more
    // on a fresh one when a connection that sat idle turns out dead before anything moved.
    Result perform(const ProgressCallback* progress, const std::function<int()>& attempt);
    // What a libssh2 result (with stop_) comes to; anything but a refusal drops the connection.
    Result outcome(int rc);
    // libssh2's words on its last failure, for a failure the server gave no reply to.
    std::string sessionMessage() const;
    Result refusal(unsigned long status) const;
    // The last call's state is forgotten.
    void readyForCall() override;
    // Whether a libssh2 result says the connection itself failed.
    static bool connectionError(int rc);
    // Makes every libssh2 call on the connection fail at once (it is dropped afterwards).
    void abandonConnection();
    // Asks the caller's progress callback; false stops the operation.
    bool reportProgress(std::uint64_t done, std::uint64_t total);
    std::string remotePath(std::string_view name) const;

    // One download: what an earlier attempt left, and what this one makes of it.
    struct Download {
        ResumeRecord record;                  // of this download, saved with its first bytes
        std::optional<ResumeRecord> earlier;  // an earlier attempt's, if any
        std::optional<DownloadFile> file;
        std::uint64_t resumeFrom = 0;
        bool recordSaved = false;
        bool writeThrough = false;
        bool attempted = false;
        std::optional<std::int64_t> serverTime;  // the server file's modification time
    };
    int downloadTo(const std::string& path, Download& download);
    // Opens the file the download goes to: the earlier part when the server's file is still the
    // one it came from, else a new partial file. False (stop_ says why) when none can be opened.
    bool openTarget(Download& download, bool sized, std::uint64_t size);
    // A failure of the local target: the operation stops with its error.
    int localFailure(int error);
    // Whose records of unfinished downloads are whose: the server and the user, no password.
    std::string serverId() const;
    // Sends `source` from `offset` on to `path`, continuing the file there when `offset` > 0.
    int uploadFrom(UploadSource& source, const std::string& path, std::uint64_t offset);
    int setRemoteTimes(const std::string& path, const struct stat& local);
    // The size of the file at `path`, if there is one; `rc` is 0 unless the connection failed.
    std::optional<std::uint64_t> remoteSize(const std::string& path, int& rc);
    int renameOnServer(const std::string& from, const std::string& to);
    int unlinkOnServer(const std::string& path);
    // Renames the finished `hidden` file over `path`, by way of `aside` where the server will not
    // rename over an existing file; the old file is put back when the new one cannot follow.
    int putInPlace(const std::string& hidden, const std::string& path, const std::string& aside);

    static void answerPrompts(const char* name, int nameLength, const char* instruction,
                              int instructionLength, int promptCount,
                              const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                              LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

    // Everything below belongs to the running operation (the one holding callMutex_).
    // Guards socket_ and busy_ against a cancel from another thread, which shuts the socket
    // down so that a libssh2 call waiting on it returns at once.
    mutable std::mutex socketMutex_;
    UniqueFd socket_;
    bool busy_ = false;
    Session session_;
    Sftp sftp_;
    bool everLoggedIn_ = false;

    const ProgressCallback* progress_ = nullptr;
    Stop stop_ = Stop::None;
    int localError_ = 0;
    bool payloadMoved_ = false;
    bool staleRecordsRemoved_ = false;
    // The server has no rename at all: safe replace goes the plain way on this connection.
    bool renameRefused_ = false;
    // The refusal an operation ends on when later requests (putting things back) came after it.
    std::optional<unsigned long> lastRefusal_;
};

}  // namespace tarvix::net
