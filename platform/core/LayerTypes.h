// The layer's own vocabulary, shared by every room of it and by its callers: numbers, error
// numbers, and the callbacks through which a call reports progress and asks for trust.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarvix::net {

using DWORD = std::uint32_t;
using BOOL = std::int32_t;  // 0 false, anything else true
using INTERNET_PORT = std::uint16_t;

// Error numbers, as the platform documents them.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;  // e.g. a listing of more entries than it may hold
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_FAULT = 29;  // a local write failed for another reason
constexpr DWORD ERROR_READ_FAULT = 30;   // a local read failed for another reason
constexpr DWORD ERROR_FILE_EXISTS = 80;  // FtpGetFileA with fFailIfExists and the file there
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;  // a protocol this build lacks
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;              // the user did not trust the server
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;  // the TLS handshake failed

// Progress of a long call: bytes done and the total (0 when not known). Returning false asks
// the call to stop; it then fails with 12017.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// A question the layer must put to the user before it trusts a server (an unknown or changed
// certificate or host key), or a word on why it will not go on. Asked on the thread that makes
// the call, before any password leaves; the answer is true for Yes (or OK).
struct TrustQuestion {
    std::string text;        // the whole message, its lines joined by "\r\n"
    bool yesNo = true;       // false: an OK box that only informs
    bool defaultNo = false;  // No is the default button
};
using TrustCallback = std::function<bool(const TrustQuestion& question)>;
}  // namespace tarvix::net
