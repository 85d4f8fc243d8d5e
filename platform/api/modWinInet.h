// modWinInet: the internet operations the window calls, with WinInet's names, arguments and
// results, served by libcurl. Widget-free: this header and its library build and test alone.
#pragma once

#include "platform/core/ConnectionLog.h"
#include "platform/core/LayerTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarvix::net {

using HINTERNET = std::uint32_t;  // 0 means none or failure
using DWORD_PTR = std::uintptr_t;

// Access types, service, flags.
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;  // the service's default port
constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 1;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 16;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 128;
// A link: the entry's attributes carry this bit, and dwReserved0 the tag below.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000C;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD MAX_PATH = 260;
// FtpFindFirstFileA: tell links from folders even where the listing alone cannot (a server
// that lists a link to a folder as a folder). Costs a second listing there; a folder that
// cannot be told from a link is marked as a link. For walks that must never leave their folder.
constexpr DWORD FTP_FIND_MARK_LINKS = 0x00000001;

// Options for InternetSetOptionA; the buffer is a DWORD of milliseconds.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;  // a stalled reply or transfer
// Ours, on a connection's handle only: the most bytes per second its transfers may move (a
// DWORD; 0 for no limit), from its next transfer on.
constexpr DWORD INTERNET_OPTION_TARVIX_DOWNLOAD_LIMIT = 0x7A000001;
constexpr DWORD INTERNET_OPTION_TARVIX_UPLOAD_LIMIT = 0x7A000002;

// Ours, for FtpPutFileA's dwFlags beside the transfer type.
// SAFE_REPLACE: the bytes go to a hidden name in the target's folder (".NAME.tarvix-upload",
// see IsPartialUploadName), which is renamed over the target once its length is checked; the
// real name never holds a part of the file. A cancel removes what reached the server; a cut
// connection leaves the hidden file. Where the server refuses to rename over an existing file,
// the connection sends this and later uploads to the real name (a cancel removes that then).
constexpr DWORD FTP_TRANSFER_SAFE_REPLACE = 0x00010000;
// With SAFE_REPLACE: a hidden file an earlier attempt left, not larger than the local file,
// is continued from its end (binary transfers; FTP by REST and STOR, else APPE).
constexpr DWORD FTP_TRANSFER_CONTINUE = 0x00020000;
// Our own option, on a session handle only: the buffer is a `const LogSink*`
// (platform/core/ConnectionLog.h) and its length sizeof(LogSink). The connections made from the
// session afterwards hand it every command (PASS and ACCT masked), reply, TLS and SSH event and
// failure, one line at a time, on the thread that works on them. A null buffer or an empty
// function removes it; connections made before keep the sink they had.
constexpr DWORD INTERNET_OPTION_TARVIX_LOG = 0x7A000003;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Beyond the old platform: dwReserved1 of a listed entry holds its permission bits (07777) with
// this bit set, where the listing gave them; 0 where it did not.
constexpr DWORD FIND_DATA_MODE_KNOWN = 0x80000000;
// Also in dwReserved1, whatever the mode bits say: ftLastWriteTime was listed to the minute only
// ("HH:MM" in a LIST line), or to the day (a year in its place); the true time lies up to that
// much after it. Neither bit: exact (MLSD, SFTP). FtpGetFileTimeA gives the exact time.
constexpr DWORD FIND_DATA_TIME_COARSE_MINUTE = 0x40000000;
constexpr DWORD FIND_DATA_TIME_COARSE_DAY = 0x20000000;

// An entry of a listing. A name of MAX_PATH bytes or more does not fit: cFileName then holds
// MAX_PATH bytes without a terminating zero, and InternetFindCurrentNameA gives it whole.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

// The nine operations. Each one that fails sets the calling thread's last error.
HINTERNET InternetOpenA(const char* lpszAgent, DWORD dwAccessType, const char* lpszProxy,
                        const char* lpszProxyBypass, DWORD dwFlags);
HINTERNET InternetConnectA(HINTERNET hInternet, const char* lpszServerName,
                           INTERNET_PORT nServerPort, const char* lpszUserName,
                           const char* lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
HINTERNET FtpFindFirstFileA(HINTERNET hConnect, const char* lpszSearchFile,
                            WIN32_FIND_DATAA* lpFindFileData, DWORD dwFlags, DWORD_PTR dwContext);
BOOL InternetFindNextFileA(HINTERNET hFind, WIN32_FIND_DATAA* lpvFindData);
// The whole name of the entry the search handed out last, however long. *lpdwLength is the
// buffer's size; on success it receives the name's length without the terminating zero; a
// buffer too small fails with 122 and it receives the size needed, zero included.
BOOL InternetFindCurrentNameA(HINTERNET hFind, char* lpszName, DWORD* lpdwLength);
BOOL FtpSetCurrentDirectoryA(HINTERNET hConnect, const char* lpszDirectory);
// The connection's current folder as the server names it (after the login, the folder the
// server put the user in). *lpdwCurrentDirectory is the buffer's size; on success it receives
// the length without the terminating zero; a buffer too small fails with 122 and it receives
// the size needed, zero included.
BOOL FtpGetCurrentDirectoryA(HINTERNET hConnect, char* lpszCurrentDirectory,
                             DWORD* lpdwCurrentDirectory);
BOOL FtpGetFileA(HINTERNET hConnect, const char* lpszRemoteFile, const char* lpszNewFile,
                 BOOL fFailIfExists, DWORD dwFlagsAndAttributes, DWORD dwFlags,
                 DWORD_PTR dwContext);
BOOL FtpPutFileA(HINTERNET hConnect, const char* lpszLocalFile, const char* lpszNewRemoteFile,
                 DWORD dwFlags, DWORD_PTR dwContext);
// Ours: FtpGetFileA for a file whose size and time a listing gave already (the find data's
// nFileSizeHigh/Low and ftLastWriteTime). The server is asked for neither: the bytes received
// must come to ullFileSize (else it fails as a cut transfer does, 12030, and nothing is left
// under the new name), and the file gets lpftLastWriteTime (null or zero: the time is left as
// it comes).
BOOL FtpGetFileKnownA(HINTERNET hConnect, const char* lpszRemoteFile, const char* lpszNewFile,
                      BOOL fFailIfExists, DWORD dwFlagsAndAttributes, DWORD dwFlags,
                      std::uint64_t ullFileSize, const FILETIME* lpftLastWriteTime,
                      DWORD_PTR dwContext);
// Making, renaming and removing on the server; names are taken from the current folder.
BOOL FtpCreateDirectoryA(HINTERNET hConnect, const char* lpszDirectory);
BOOL FtpRenameFileA(HINTERNET hConnect, const char* lpszExisting, const char* lpszNew);
BOOL FtpDeleteFileA(HINTERNET hConnect, const char* lpszFileName);
BOOL FtpRemoveDirectoryA(HINTERNET hConnect, const char* lpszDirectory);
// The reply the calling thread's last call ended on (all lines of a multi-line reply, joined
// by "\r\n"); after a failure without any reply, code 0 and what is known of the cause (a
// refused connection, a failed handshake), else no text. Without a buffer: *lpdwBufferLength
// receives the text's length. With one: up to *lpdwBufferLength bytes are copied, plus a
// terminating zero only where it still fits. *lpdwError receives the reply's code (e.g. 530).
BOOL InternetGetLastResponseInfoA(DWORD* lpdwError, char* lpszBuffer, DWORD* lpdwBufferLength);
BOOL InternetCloseHandle(HINTERNET hInternet);

// The calling thread's last error, as the platform keeps it.
DWORD GetLastError();
void SetLastError(DWORD dwError);

// What the calling thread's last call came to: its error and the server's reply to it (code
// 0 when it got none, with no text or the failure's cause). Every operation but
// InternetGetLastResponseInfoA starts by clearing the reply; GetLastError and
// InternetGetLastResponseInfoA read this record. A call made on a worker thread hands its record to
// the waiting thread in one piece.
struct CallRecord {
    DWORD error = ERROR_SUCCESS;
    DWORD replyCode = 0;
    std::string replyText;
};
CallRecord GetThreadCallRecord();
void SetThreadCallRecord(CallRecord record);

// Beyond the old platform.
// True for the names of the hidden partial files that interrupted downloads leave beside their
// targets (to be resumed): a file list leaves them out.
bool IsPartialDownloadName(const std::string& fileName);
// True for the names of the hidden files uploads with FTP_TRANSFER_SAFE_REPLACE write to
// before they replace their targets: a file list or a walk leaves them out.
bool IsPartialUploadName(const std::string& fileName);
BOOL InternetSetOptionA(HINTERNET hInternet, DWORD dwOption, const void* lpBuffer,
                        DWORD dwBufferLength);
// Sets the permission bits (07777, e.g. 0644) of a file or folder, taken from the current folder
// like the other names; nothing else of it changes.
BOOL FtpSetPermissionsA(HINTERNET hConnect, const char* lpszPath, DWORD dwMode);
// The modification time of a file, exact to the second: MDTM on FTP, a stat on SFTP. The name
// is taken from the current folder like the others. A server that gives no time: success with a
// zero time. A refusal fails with 12003 and the server's reply.
BOOL FtpGetFileTimeA(HINTERNET hConnect, const char* lpszFileName, FILETIME* lpft);

// Progress of long calls made on the calling thread: bytes done and the total (0 when not
// known). Returning false asks the call to stop; it then fails with 12017. An empty function
// removes the callback. Called on the thread that makes the call.
void SetThreadProgressCallback(ProgressCallback callback);

// Asks every call running on hInternet or on a handle below it to stop (12017). Safe from any
// thread; the connection stays usable for the next call.
void InternetCancelRequests(HINTERNET hInternet);

// Installs the answerer for calls made on the calling thread; without one, every question is
// answered No. An empty function removes it.
void SetThreadTrustCallback(TrustCallback callback);

}  // namespace tarvix::net
