// LayerSession: one session of the internet layer (and its connection), with test-side helpers.
#include "LayerSession.h"

#include <cstring>
#include <stdexcept>

namespace tarvix::test {

using namespace tarvix::net;

// strnlen is bounded by the size of the array, so a name that fills cFileName without a
// terminating NUL still yields a string of bounded length.
std::vector<std::string> Listing::names() const {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.emplace_back(entry.cFileName, strnlen(entry.cFileName, sizeof entry.cFileName));
    return result;
}

// Returns a pointer into entries, valid only while this Listing lives and entries is left
// unchanged; when names repeat, the first match wins.
const WIN32_FIND_DATAA* Listing::find(const std::string& name) const {
    for (const auto& entry : entries)
        if (name == entry.cFileName)
            return &entry;
    return nullptr;
}

// The constructor throws when no handle is returned, so every LayerSession that exists holds a
// live session handle.
LayerSession::LayerSession(const char* proxy) {
    session_ = proxy ? InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)
                     : InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (!session_)
        throw std::runtime_error("InternetOpenA failed");
}

// The connection is closed before the session it was made on.
LayerSession::~LayerSession() {
    if (connection_)
        InternetCloseHandle(connection_);
    InternetCloseHandle(session_);
}

void LayerSession::setTimeout(DWORD option, DWORD milliseconds) {
    if (!InternetSetOptionA(session_, option, &milliseconds, sizeof milliseconds))
        throw std::runtime_error("InternetSetOptionA failed");
}

// Any earlier connection is closed first, so a LayerSession holds at most one connection.
// lastError_ is read straight after the call, on success as well, because any later layer call can
// overwrite the thread's last error.
HINTERNET LayerSession::connect(const std::string& server, const std::string& user,
                                const std::string& password, bool passive) {
    if (connection_)
        InternetCloseHandle(connection_);
    connection_ = InternetConnectA(session_, server.c_str(), INTERNET_INVALID_PORT_NUMBER,
                                   user.c_str(), password.c_str(), INTERNET_SERVICE_FTP,
                                   passive ? INTERNET_FLAG_PASSIVE : 0, 0);
    lastError_ = GetLastError();
    return connection_;
}

// Each result is zeroed before every InternetFindNextFileA call, so a failed call leaves no stale
// data. endError holds whatever error ended the loop, and the search handle is closed on this
// path. When FtpFindFirstFileA fails, only firstError is set and the list of entries stays empty.
Listing LayerSession::list() const {
    Listing listing;
    WIN32_FIND_DATAA data{};
    HINTERNET search = FtpFindFirstFileA(connection_, "*.*", &data, 0, 0);
    listing.firstError = GetLastError();
    if (!search)
        return listing;
    listing.entries.push_back(data);
    for (;;) {
        data = WIN32_FIND_DATAA{};
        if (!InternetFindNextFileA(search, &data))
            break;
        listing.entries.push_back(data);
    }
    listing.endError = GetLastError();
    InternetCloseHandle(search);
    return listing;
}

// The first call, with no buffer, only reports the length. The buffer gets one extra byte for a
// NUL, and c_str() cuts the text at the first NUL, so the padding is left out.
KeptReply lastResponse() {
    KeptReply reply;
    DWORD length = 0;
    InternetGetLastResponseInfoA(&reply.code, nullptr, &length);
    std::string buffer(length + 1, '\0');
    InternetGetLastResponseInfoA(&reply.code, buffer.data(), &length);
    reply.text = buffer.c_str();
    return reply;
}

}  // namespace tarvix::test
