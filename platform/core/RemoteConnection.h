// RemoteConnection: one logged-in connection to a file server, whatever protocol it speaks, with
// the state every kind keeps alike. The handle table holds these; the operations of modWinInet
// never ask which kind runs.
#pragma once

#include "platform/core/CallGuard.h"
#include "platform/core/ConnectionSettings.h"
#include "platform/core/LayerTypes.h"
#include "platform/core/RemoteEntry.h"
#include "platform/core/ServerReply.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvix::net {

class RemoteConnection {
public:
    // What one operation came to: its error number, and the server reply it ended on when the
    // server was asked at all. A failure without a reply may say in `detail` what happened
    // instead (a refused connection, a failed handshake), in the words of the library below.
    struct Result {
        Result() = default;
        Result(DWORD error, std::optional<ServerReply> reply, std::string detail = {})
            : error(error), reply(std::move(reply)), detail(std::move(detail)) {}

        DWORD error = ERROR_SUCCESS;
        std::optional<ServerReply> reply;
        std::string detail;
    };

    // What a listing already told of a file to download: no need to ask the server again.
    // `modified` is in seconds since 1970 (UTC), 0 when not known.
    struct KnownFile {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
    };
    // How an upload replaces its target. `safeReplace`: the bytes go to a hidden name beside it
    // (PartialUpload) that is renamed over the target once whole; a cancel removes what reached
    // the server. `continueUpload`: an earlier attempt's hidden file, not larger than the local
    // one, is continued from its end.
    struct UploadMode {
        bool safeReplace = false;
        bool continueUpload = false;
    };

    virtual ~RemoteConnection() = default;

    // Operations: one at a time per connection (a second caller waits). `progress` (may be
    // null or empty) is asked on the calling thread while the call runs. Relative paths and
    // names are taken from the connection's current folder. Each runs the kind's own under the
    // call lock, once the last call's cancel is forgotten; on a closed handle, none runs.
    Result login(const ProgressCallback* progress) {
        return guarded([&] { return doLogin(progress); });
    }
    Result changeFolder(std::string_view path, const ProgressCallback* progress) {
        return guarded([&] { return doChangeFolder(path, progress); });
    }
    // With `markLinks`, links are told from folders even where the listing alone cannot; a
    // folder that cannot be told from a link is marked as one.
    Result list(std::vector<RemoteEntry>& entries, bool markLinks,
                const ProgressCallback* progress) {
        return guarded([&] { return doList(entries, markLinks, progress); });
    }
    // With `failIfExists` the finished file never replaces one that appeared meanwhile (the
    // caller checks beforehand that there is none). The file gets the server's modification
    // time where the server tells it, or the `known` one. With `known`, the bytes received must
    // come to its size.
    Result download(std::string_view remoteName, const std::string& localPath, bool failIfExists,
                    bool writeThrough, bool ascii, const ProgressCallback* progress,
                    const std::optional<KnownFile>& known = std::nullopt) {
        return guarded([&] {
            return doDownload(remoteName, localPath, failIfExists, writeThrough, ascii, progress,
                              known);
        });
    }
    // The server's copy keeps the local file's modification time where the protocol can set it.
    Result upload(const std::string& localPath, std::string_view remoteName, bool ascii,
                  const ProgressCallback* progress, UploadMode mode) {
        return guarded([&] { return doUpload(localPath, remoteName, ascii, progress, mode); });
    }
    Result upload(const std::string& localPath, std::string_view remoteName, bool ascii,
                  const ProgressCallback* progress) {
        return upload(localPath, remoteName, ascii, progress, UploadMode());
    }
    Result makeFolder(std::string_view name, const ProgressCallback* progress) {
        return guarded([&] { return doMakeFolder(name, progress); });
    }
    Result rename(std::string_view from, std::string_view to, const ProgressCallback* progress) {
        return guarded([&] { return doRename(from, to, progress); });
    }
    Result deleteFile(std::string_view name, const ProgressCallback* progress) {
        return guarded([&] { return doDeleteFile(name, progress); });
    }
    Result removeFolder(std::string_view name, const ProgressCallback* progress) {
        return guarded([&] { return doRemoveFolder(name, progress); });
    }
    // Sets the permission bits (07777) of a file or folder, nothing else of it.
    Result setPermissions(std::string_view name, std::uint32_t mode,
                          const ProgressCallback* progress) {
        return guarded([&] { return doSetPermissions(name, mode, progress); });
    }

    // The modification time of a file, exact to the second (FTP's MDTM, SFTP's stat): for
    // times a listing gave only to the minute. `seconds` is 0 where the server gave none.
    Result fileTime(std::string_view name, std::int64_t& seconds,
                    const ProgressCallback* progress) {
        return guarded([&] { return doFileTime(name, seconds, progress); });
    }

    // From any thread: the running operation stops with 12017. The next one starts afresh.
    virtual void requestCancel() = 0;
    // From any thread, when the handle is closed: the running operation stops and no later one
    // starts (they fail with 6).
    void close() {
        closed_ = true;
        requestCancel();
    }
    // The folder relative names are taken from; after the login, the one the server put the
    // user in.
    std::string currentFolder() {
        const std::lock_guard lock(callMutex_);
        return currentFolder_;
    }
    void setConnectTimeout(DWORD milliseconds) { connectTimeoutMs_ = milliseconds; }
    void setReceiveTimeout(DWORD milliseconds) { receiveTimeoutMs_ = milliseconds; }
    // The most bytes per second a transfer may move, from the next transfer on; 0: no limit.
    void setDownloadLimit(std::uint64_t bytesPerSecond) { downloadLimit_ = bytesPerSecond; }
    void setUploadLimit(std::uint64_t bytesPerSecond) { uploadLimit_ = bytesPerSecond; }

protected:
    explicit RemoteConnection(ConnectionSettings settings)
        : settings_(std::move(settings)),
          log_(settings_.log),
          connectTimeoutMs_(settings_.connectTimeoutMs),
          receiveTimeoutMs_(settings_.receiveTimeoutMs) {}
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;

    // An operation on a handle already closed.
    inline static const Result kClosed{ERROR_INVALID_HANDLE, {}, {}};

    bool stopRequested() const { return cancelRequested_ || closed_; }
    // Under the call lock, before an operation starts: a kind forgets here what it kept of the
    // last one.
    virtual void readyForCall() {}

    // The operations as each kind makes them, one at a time, from a state readied for them.
    virtual Result doLogin(const ProgressCallback* progress) = 0;
    virtual Result doChangeFolder(std::string_view path, const ProgressCallback* progress) = 0;
    virtual Result doList(std::vector<RemoteEntry>& entries, bool markLinks,
                          const ProgressCallback* progress) = 0;
    virtual Result doDownload(std::string_view remoteName, const std::string& localPath,
                              bool failIfExists, bool writeThrough, bool ascii,
                              const ProgressCallback* progress,
                              const std::optional<KnownFile>& known) = 0;
    virtual Result doUpload(const std::string& localPath, std::string_view remoteName, bool ascii,
                            const ProgressCallback* progress, UploadMode mode) = 0;
    virtual Result doMakeFolder(std::string_view name, const ProgressCallback* progress) = 0;
    virtual Result doRename(std::string_view from, std::string_view to,
                            const ProgressCallback* progress) = 0;
    virtual Result doDeleteFile(std::string_view name, const ProgressCallback* progress) = 0;
    virtual Result doRemoveFolder(std::string_view name, const ProgressCallback* progress) = 0;
    virtual Result doSetPermissions(std::string_view name, std::uint32_t mode,
                                    const ProgressCallback* progress) = 0;
    virtual Result doFileTime(std::string_view name, std::int64_t& seconds,
                              const ProgressCallback* progress) = 0;

    const ConnectionSettings settings_;
    const ConnectionLog log_;
    std::atomic<DWORD> connectTimeoutMs_;
    std::atomic<DWORD> receiveTimeoutMs_;
    std::atomic<std::uint64_t> downloadLimit_{0};
    std::atomic<std::uint64_t> uploadLimit_{0};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> closed_{false};
    // Serialises the operations (see CallGuard); what a kind keeps for the running one is its
    // own.
    std::mutex callMutex_;
    // Absolute, as the server spells it; guarded by callMutex_.
    std::string currentFolder_ = "/";

private:
    // Runs `operation` holding the call lock: a cancel aimed at an earlier call is forgotten
    // first, and a closed handle runs nothing (kClosed).
    template <class Operation>
    Result guarded(Operation&& operation) {
        const CallGuard call(callMutex_, [this] {
            cancelRequested_ = false;
            readyForCall();
            return !closed_;
        });
        if (!call.open())
            return kClosed;
        Result result = operation();
        if (result.error != ERROR_SUCCESS && log_.on())
            logFailure(result);
        return result;
    }

    void logFailure(const Result& result) const {
        std::string text = "Error " + std::to_string(result.error);
        if (result.reply && result.reply->code != 0) {
            // FTP's replies carry their code; SFTP's are words only.
            const std::string code = std::to_string(result.reply->code);
            text += ": ";
            if (result.reply->text.rfind(code, 0) != 0)
                text += code + " ";
            text += result.reply->text;
        } else if (!result.detail.empty())
            text += ": " + result.detail;
        // A multi-line reply stays one line of the log.
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
        log_.failure(text);
    }
};

}  // namespace tarvix::net
