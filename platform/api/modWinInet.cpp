// modWinInet: the internet operations the window calls, served by libcurl through FtpConnection.
#include "platform/api/modWinInet.h"

#include "platform/api/FileTimes.h"
#include "platform/api/FolderSearch.h"
#include "platform/api/HandleTable.h"
#include "platform/api/InternetSession.h"
#include "platform/core/PartialUpload.h"
#include "platform/core/RemotePath.h"
#include "platform/core/ThreadTrust.h"
#include "platform/files/ResumeStore.h"
#include "platform/ftp/FtpConnection.h"
#include "platform/sftp/SftpConnection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

namespace tarvix::net {
namespace {

// The layer's one piece of shared state: the handles.
struct LayerState {
    HandleTable handles;
};

LayerState& layer() {
    // Never destroyed: connections a program leaves open when it ends would otherwise be torn
    // down after the crypto libraries below them have cleaned up at exit.
    static LayerState* const state = new LayerState;
    return *state;
}

// What the calling thread's last call came to. Each thread has its own, so a call on one
// connection never shows another's reply; a runner carries it across threads in one piece.
thread_local CallRecord threadRecord;
thread_local ProgressCallback threadProgress;

// Every operation starts here: the reply of an earlier call belongs to that call.
void startCall() {
    threadRecord.replyCode = 0;
    threadRecord.replyText.clear();
}

// Keeps the error; 0 is the failure of a BOOL and of a HINTERNET alike.
BOOL fail(DWORD error) {
    threadRecord.error = error;
    return 0;
}

BOOL succeed() {
    threadRecord.error = ERROR_SUCCESS;
    return 1;
}

// Every text that may reach the control connection: a control character in it could end
// the command early and start another.
bool unsafe(const char* text) {
    return text && RemotePath::hasControlCharacter(text);
}

// A name or path that must name something: not null, not empty, no control characters.
bool usableName(const char* text) {
    return text && *text && !unsafe(text);
}

// A remote file name; a trailing "/" would turn a transfer into a listing.
bool usableRemoteFile(const char* text) {
    return usableName(text) && std::string_view(text).back() != '/';
}

// The transfer type sits in the low two bits of a transfer's flags.
bool asciiTransfer(DWORD dwFlags) {
    return (dwFlags & 3) == FTP_TRANSFER_TYPE_ASCII;
}

// Returns the operation's result as the caller sees it and keeps the server's reply, or
// without one, what else is known of why it failed (under code 0).
BOOL settle(const RemoteConnection::Result& result) {
    if (result.reply) {
        threadRecord.replyCode = DWORD(result.reply->code);
        threadRecord.replyText = result.reply->text;
    } else {
        threadRecord.replyText = result.detail;
    }
    threadRecord.error = result.error;
    return result.error == ERROR_SUCCESS ? 1 : 0;
}

// A call on a connection's handle: the handle looked up, then the arguments (`usable`), then
// the operation, whose result is settled into the thread's record.
template <class Operation>
BOOL connectionCall(HINTERNET hConnect, bool usable, Operation operation) {
    startCall();
    auto connection = layer().handles.find<RemoteConnection>(hConnect);
    if (!connection)
        return fail(ERROR_INVALID_HANDLE);
    if (!usable)
        return fail(ERROR_INVALID_PARAMETER);
    return settle(operation(*connection));
}

// "*" and "?" as usual; everything else stands for itself, letter case included.
bool wildcardMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool matchesEverything(const char* pattern) {
    if (!pattern)
        return true;
    std::string_view text(pattern);
    return text.empty() || text == "*" || text == "*.*";
}

void fillFindData(const RemoteEntry& entry, WIN32_FIND_DATAA* data) {
    if (!data)
        return;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (entry.isSymlink) {
        data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        data->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    }
    if (entry.mode != RemoteEntry::kUnknownMode)
        data->dwReserved1 = FIND_DATA_MODE_KNOWN | (entry.mode & 07777);
    if (entry.precision == RemoteEntry::TimePrecision::Minute)
        data->dwReserved1 |= FIND_DATA_TIME_COARSE_MINUTE;
    else if (entry.precision == RemoteEntry::TimePrecision::Day)
        data->dwReserved1 |= FIND_DATA_TIME_COARSE_DAY;
    data->ftLastWriteTime = FileTimeFromUnix(entry.modified);
    data->nFileSizeHigh = DWORD(entry.size >> 32);
    data->nFileSizeLow = DWORD(entry.size & 0xFFFFFFFFu);
    // A name that does not fit fills the field with no zero after it, so no caller can take
    // its first bytes for the name of another entry.
    const std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH);
    std::memcpy(data->cFileName, entry.name.data(), length);
}

// The one place that knows which class speaks which protocol; null for one this build lacks.
std::shared_ptr<RemoteConnection> makeConnection(ConnectionSettings settings) {
    switch (settings.protocol) {
        case Protocol::Ftp:
        case Protocol::FtpPlain:
        case Protocol::FtpExplicitTls:
        case Protocol::FtpImplicitTls:
            return std::make_shared<FtpConnection>(std::move(settings));
        case Protocol::Sftp:
            return std::make_shared<SftpConnection>(std::move(settings));
    }
    return nullptr;
}

}  // namespace

DWORD GetLastError() {
    return threadRecord.error;
}

void SetLastError(DWORD dwError) {
    threadRecord.error = dwError;
}

CallRecord GetThreadCallRecord() {
    return threadRecord;
}

void SetThreadCallRecord(CallRecord record) {
    threadRecord = std::move(record);
}

void SetThreadProgressCallback(ProgressCallback callback) {
    threadProgress = std::move(callback);
}

void SetThreadTrustCallback(TrustCallback callback) {
    SetThreadTrust(std::move(callback));
}

// The agent name is for HTTP servers: FTP never sends one.
HINTERNET InternetOpenA(const char* /*lpszAgent*/, DWORD dwAccessType, const char* lpszProxy,
                        const char* /*lpszProxyBypass*/, DWORD /*dwFlags*/) {
    startCall();
    constexpr DWORD kPreconfig = 0, kPreconfigNoAutoProxy = 4;
    auto session = std::make_shared<InternetSession>();
    switch (dwAccessType) {
        case kPreconfig:
        case INTERNET_OPEN_TYPE_DIRECT:
        case kPreconfigNoAutoProxy:
            break;
        case INTERNET_OPEN_TYPE_PROXY:
            if (!lpszProxy || unsafe(lpszProxy))
                return fail(ERROR_INVALID_PARAMETER);
            session->viaGateway = true;
            // A text naming no usable host is kept as "none": connecting through it fails.
            session->gateway = ServerAddress::parse(lpszProxy, INTERNET_DEFAULT_FTP_PORT);
            break;
        default:
            return fail(ERROR_INVALID_PARAMETER);
    }
    HINTERNET handle = layer().handles.add(0, std::move(session));
    threadRecord.error = ERROR_SUCCESS;
    return handle;
}

HINTERNET InternetConnectA(HINTERNET hInternet, const char* lpszServerName,
                           INTERNET_PORT nServerPort, const char* lpszUserName,
                           const char* lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR /*dwContext*/) {
    startCall();
    auto session = layer().handles.find<InternetSession>(hInternet);
    if (!session)
        return fail(ERROR_INVALID_HANDLE);
    if (dwService != INTERNET_SERVICE_FTP || !lpszServerName || unsafe(lpszServerName) ||
        unsafe(lpszUserName) || unsafe(lpszPassword))
        return fail(ERROR_INVALID_PARAMETER);

    const INTERNET_PORT ftpPort =
        nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_FTP_PORT : nServerPort;
    auto typed = ServerAddress::parseServerText(lpszServerName, ftpPort);
    if (!typed || typed->address.isReservedInvalidName())
        return fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
    ServerAddress* server = &typed->address;
    if (!server->hasExplicitPort() && nServerPort != INTERNET_INVALID_PORT_NUMBER &&
        nServerPort != INTERNET_DEFAULT_FTP_PORT)
        server->setExplicitPort(nServerPort);
    // A gateway relays plain FTP only: a secure form cannot go through it, and must not
    // quietly go in clear.
    const bool plainOnly =
        typed->protocol == Protocol::Ftp || typed->protocol == Protocol::FtpPlain;
    if (session->viaGateway && !plainOnly)
        return fail(ERROR_INVALID_PARAMETER);

    ConnectionSettings settings;
    settings.protocol = session->viaGateway ? Protocol::FtpPlain : typed->protocol;
    const bool named = lpszUserName && *lpszUserName;
    if (session->viaGateway) {
        if (!session->gateway || session->gateway->isReservedInvalidName())
            return fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
        // A TIS-style gateway learns where to go from the user name.
        settings.endpoint = *session->gateway;
        settings.user =
            std::string(named ? lpszUserName : "anonymous") + "@" + server->gatewayTarget();
        settings.password = lpszPassword ? lpszPassword : (named ? "" : "ftp@example.com");
    } else {
        settings.endpoint = *server;
        if (named) {
            settings.user = lpszUserName;
            settings.password = lpszPassword ? lpszPassword : "";
        }
    }
    settings.passive = (dwFlags & INTERNET_FLAG_PASSIVE) != 0;
    settings.connectTimeoutMs = session->connectTimeoutMs;
    settings.receiveTimeoutMs = session->receiveTimeoutMs;
    settings.log = session->log();
    if (const char* caFile = std::getenv("TARVIX_CA_FILE"); caFile && *caFile)
        settings.extraCaFile = caFile;

    std::shared_ptr<RemoteConnection> connection;
    try {
        connection = makeConnection(std::move(settings));
    } catch (const std::bad_alloc&) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    if (!connection)
        return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    // In the table before logging in, so closing or cancelling the session reaches the login.
    HINTERNET handle = layer().handles.add(hInternet, connection);
    if (handle == 0)
        return fail(ERROR_INVALID_HANDLE);
    if (!settle(connection->login(&threadProgress))) {
        const DWORD error = threadRecord.error;
        layer().handles.remove(handle);
        return fail(error);
    }
    return handle;
}

HINTERNET FtpFindFirstFileA(HINTERNET hConnect, const char* lpszSearchFile,
                            WIN32_FIND_DATAA* lpFindFileData, DWORD dwFlags,
                            DWORD_PTR /*dwContext*/) {
    startCall();
    auto connection = layer().handles.find<RemoteConnection>(hConnect);
    if (!connection)
        return fail(ERROR_INVALID_HANDLE);
    if (unsafe(lpszSearchFile))
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<RemoteEntry> entries;
    const bool markLinks = (dwFlags & FTP_FIND_MARK_LINKS) != 0;
    const std::string_view pattern = lpszSearchFile ? lpszSearchFile : "";
    const bool folderForm = !pattern.empty() && pattern.back() == '/';
    if (!settle(connection->list(entries, markLinks, &threadProgress,
                                 folderForm ? pattern : std::string_view())))
        return 0;
    if (!folderForm && !matchesEverything(lpszSearchFile)) {
        std::erase_if(entries, [&](const RemoteEntry& entry) {
            return !wildcardMatch(lpszSearchFile, entry.name);
        });
    }
    if (entries.empty())
        return fail(ERROR_NO_MORE_FILES);
    auto search = std::make_shared<FolderSearch>(std::move(entries));
    fillFindData(*search->next(), lpFindFileData);
    HINTERNET handle = layer().handles.add(hConnect, std::move(search));
    if (handle == 0)
        return fail(ERROR_INVALID_HANDLE);
    threadRecord.error = ERROR_SUCCESS;
    return handle;
}

BOOL InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATAA* lpvFindData) {
    startCall();
    auto search = layer().handles.find<FolderSearch>(hFind);
    if (!search)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpvFindData)
        return fail(ERROR_INVALID_PARAMETER);
    auto entry = search->next();
    if (!entry)
        return fail(ERROR_NO_MORE_FILES);
    fillFindData(*entry, lpvFindData);
    return succeed();
}

BOOL FtpSetCurrentDirectoryA(HINTERNET hConnect, const char* lpszDirectory) {
    return connectionCall(hConnect, usableName(lpszDirectory), [&](RemoteConnection& connection) {
        return connection.changeFolder(lpszDirectory, &threadProgress);
    });
}

namespace {

// Hands `text` out as the calls that return text do: its length without the terminating zero,
// or 122 with the size needed when the buffer is too small.
BOOL copyOut(const std::string& text, char* buffer, DWORD* length) {
    const DWORD needed = DWORD(text.size() + 1);
    if (!buffer || *length < needed) {
        *length = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), needed);
    *length = needed - 1;
    return succeed();
}

}  // namespace

BOOL FtpGetCurrentDirectoryA(HINTERNET hConnect, char* lpszCurrentDirectory,
                             DWORD* lpdwCurrentDirectory) {
    startCall();
    auto connection = layer().handles.find<RemoteConnection>(hConnect);
    if (!connection)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpdwCurrentDirectory)
        return fail(ERROR_INVALID_PARAMETER);
    return copyOut(connection->currentFolder(), lpszCurrentDirectory, lpdwCurrentDirectory);
}

BOOL InternetFindCurrentNameA(HINTERNET hFind, char* lpszName, DWORD* lpdwLength) {
    startCall();
    auto search = layer().handles.find<FolderSearch>(hFind);
    if (!search)
        return fail(ERROR_INVALID_HANDLE);
    const RemoteEntry* entry = search->current();
    if (!lpdwLength || !entry)
        return fail(ERROR_INVALID_PARAMETER);
    return copyOut(entry->name, lpszName, lpdwLength);
}

namespace {

// Both downloads: a file already there fails at once, before anything goes to the server.
BOOL getFile(HINTERNET hConnect, const char* lpszRemoteFile, const char* lpszNewFile,
             BOOL fFailIfExists, DWORD dwFlagsAndAttributes, DWORD dwFlags,
             const std::optional<RemoteConnection::KnownFile>& known) {
    const bool usable = usableRemoteFile(lpszRemoteFile) && lpszNewFile && *lpszNewFile;
    return connectionCall(hConnect, usable, [&](RemoteConnection& connection) {
        struct stat existing {};
        if (fFailIfExists && ::lstat(lpszNewFile, &existing) == 0)
            return RemoteConnection::Result{ERROR_FILE_EXISTS, {}};
        const bool writeThrough = (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0;
        return connection.download(lpszRemoteFile, lpszNewFile, fFailIfExists != 0, writeThrough,
                                   asciiTransfer(dwFlags), &threadProgress, known);
    });
}

}  // namespace

BOOL FtpGetFileA(HINTERNET hConnect, const char* lpszRemoteFile, const char* lpszNewFile,
                 BOOL fFailIfExists, DWORD dwFlagsAndAttributes, DWORD dwFlags,
                 DWORD_PTR /*dwContext*/) {
    return getFile(hConnect, lpszRemoteFile, lpszNewFile, fFailIfExists, dwFlagsAndAttributes,
                   dwFlags, std::nullopt);
}

BOOL FtpGetFileKnownA(HINTERNET hConnect, const char* lpszRemoteFile, const char* lpszNewFile,
                      BOOL fFailIfExists, DWORD dwFlagsAndAttributes, DWORD dwFlags,
                      std::uint64_t ullFileSize, const FILETIME* lpftLastWriteTime,
                      DWORD_PTR /*dwContext*/) {
    RemoteConnection::KnownFile known;
    known.size = ullFileSize;
    if (lpftLastWriteTime)
        known.modified = UnixFromFileTime(*lpftLastWriteTime);
    return getFile(hConnect, lpszRemoteFile, lpszNewFile, fFailIfExists, dwFlagsAndAttributes,
                   dwFlags, known);
}

BOOL FtpPutFileA(HINTERNET hConnect, const char* lpszLocalFile, const char* lpszNewRemoteFile,
                 DWORD dwFlags, DWORD_PTR /*dwContext*/) {
    const bool usable = lpszLocalFile && *lpszLocalFile && usableRemoteFile(lpszNewRemoteFile);
    RemoteConnection::UploadMode mode;
    mode.safeReplace = (dwFlags & FTP_TRANSFER_SAFE_REPLACE) != 0;
    mode.continueUpload = mode.safeReplace && (dwFlags & FTP_TRANSFER_CONTINUE) != 0;
    return connectionCall(hConnect, usable, [&](RemoteConnection& connection) {
        return connection.upload(lpszLocalFile, lpszNewRemoteFile, asciiTransfer(dwFlags),
                                 &threadProgress, mode);
    });
}

BOOL FtpCreateDirectoryA(HINTERNET hConnect, const char* lpszDirectory) {
    return connectionCall(hConnect, usableName(lpszDirectory), [&](RemoteConnection& connection) {
        return connection.makeFolder(lpszDirectory, &threadProgress);
    });
}

BOOL FtpRenameFileA(HINTERNET hConnect, const char* lpszExisting, const char* lpszNew) {
    const bool usable = usableName(lpszExisting) && usableName(lpszNew);
    return connectionCall(hConnect, usable, [&](RemoteConnection& connection) {
        return connection.rename(lpszExisting, lpszNew, &threadProgress);
    });
}

BOOL FtpDeleteFileA(HINTERNET hConnect, const char* lpszFileName) {
    return connectionCall(hConnect, usableRemoteFile(lpszFileName),
                          [&](RemoteConnection& connection) {
                              return connection.deleteFile(lpszFileName, &threadProgress);
                          });
}

BOOL FtpRemoveDirectoryA(HINTERNET hConnect, const char* lpszDirectory) {
    return connectionCall(hConnect, usableName(lpszDirectory), [&](RemoteConnection& connection) {
        return connection.removeFolder(lpszDirectory, &threadProgress);
    });
}

BOOL FtpSetPermissionsA(HINTERNET hConnect, const char* lpszPath, DWORD dwMode) {
    const bool usable = usableName(lpszPath) && (dwMode & ~DWORD(07777)) == 0;
    return connectionCall(hConnect, usable, [&](RemoteConnection& connection) {
        return connection.setPermissions(lpszPath, dwMode, &threadProgress);
    });
}

BOOL FtpGetFileTimeA(HINTERNET hConnect, const char* lpszFileName, FILETIME* lpft) {
    std::int64_t seconds = 0;
    const BOOL done = connectionCall(
        hConnect, usableRemoteFile(lpszFileName) && lpft, [&](RemoteConnection& connection) {
            return connection.fileTime(lpszFileName, seconds, &threadProgress);
        });
    if (lpft)
        *lpft = done ? FileTimeFromUnix(seconds) : FILETIME{0, 0};
    return done;
}

BOOL InternetGetLastResponseInfoA(DWORD* lpdwError, char* lpszBuffer, DWORD* lpdwBufferLength) {
    if (!lpdwBufferLength)
        return fail(ERROR_INVALID_PARAMETER);
    // Reading the record is no call of its own: the reply stays for the next reader.
    const std::string& text = threadRecord.replyText;
    if (lpdwError)
        *lpdwError = threadRecord.replyCode;
    const DWORD length = DWORD(text.size());
    if (!lpszBuffer) {
        *lpdwBufferLength = length;
        return succeed();
    }
    const DWORD copied = std::min(length, *lpdwBufferLength);
    std::memcpy(lpszBuffer, text.data(), copied);
    if (copied < *lpdwBufferLength)
        lpszBuffer[copied] = '\0';
    if (copied < length) {
        *lpdwBufferLength = length;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *lpdwBufferLength = copied;
    return succeed();
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
    startCall();
    auto removed = layer().handles.remove(hInternet);
    if (removed.empty())
        return fail(ERROR_INVALID_HANDLE);
    for (auto& object : removed) {
        if (auto* connection = std::get_if<std::shared_ptr<RemoteConnection>>(&object))
            (*connection)->close();
    }
    // `removed` goes out of scope here, outside the table's lock; a connection still busy on
    // another thread lives until that call returns.
    return succeed();
}

bool IsPartialDownloadName(const std::string& fileName) {
    return ResumeStore::isPartialName(fileName);
}

bool IsPartialUploadName(const std::string& fileName) {
    return PartialUpload::isName(fileName);
}

BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, const void* lpBuffer,
                        DWORD dwBufferLength) {
    startCall();
    auto session = layer().handles.find<InternetSession>(hInternet);
    auto connection = session ? nullptr : layer().handles.find<RemoteConnection>(hInternet);
    if (!session && !connection) {
        return fail(layer().handles.find<FolderSearch>(hInternet)
                        ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE
                        : ERROR_INVALID_HANDLE);
    }
    if (dwOption == INTERNET_OPTION_TARVIX_LOG) {
        // A connection keeps the sink it was made with.
        if (!session)
            return fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        if (lpBuffer && dwBufferLength != sizeof(LogSink))
            return fail(ERROR_INVALID_PARAMETER);
        const auto* sink = static_cast<const LogSink*>(lpBuffer);
        session->setLog(sink && *sink ? std::make_shared<const LogSink>(*sink) : nullptr);
        return succeed();
    }
    const bool limit = dwOption == INTERNET_OPTION_TARVIX_DOWNLOAD_LIMIT ||
                       dwOption == INTERNET_OPTION_TARVIX_UPLOAD_LIMIT;
    if (dwOption != INTERNET_OPTION_CONNECT_TIMEOUT &&
        dwOption != INTERNET_OPTION_RECEIVE_TIMEOUT && !limit)
        return fail(ERROR_INTERNET_INVALID_OPTION);
    if (!lpBuffer || dwBufferLength != sizeof(DWORD))
        return fail(ERROR_INVALID_PARAMETER);
    if (limit) {
        // A connection's own: each connection of an engine gets its share.
        if (!connection)
            return fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        DWORD bytesPerSecond = 0;
        std::memcpy(&bytesPerSecond, lpBuffer, sizeof bytesPerSecond);
        if (dwOption == INTERNET_OPTION_TARVIX_DOWNLOAD_LIMIT)
            connection->setDownloadLimit(bytesPerSecond);
        else
            connection->setUploadLimit(bytesPerSecond);
        return succeed();
    }
    DWORD milliseconds = 0;
    std::memcpy(&milliseconds, lpBuffer, sizeof milliseconds);
    if (milliseconds == 0)
        return fail(ERROR_INVALID_PARAMETER);
    const bool connect = dwOption == INTERNET_OPTION_CONNECT_TIMEOUT;
    if (session) {
        (connect ? session->connectTimeoutMs : session->receiveTimeoutMs) = milliseconds;
    } else if (connect) {
        connection->setConnectTimeout(milliseconds);
    } else {
        connection->setReceiveTimeout(milliseconds);
    }
    return succeed();
}

void InternetCancelRequests(HINTERNET hInternet) {
    for (auto& connection : layer().handles.connectionsUnder(hInternet))
        connection->requestCancel();
}

}  // namespace tarvix::net
