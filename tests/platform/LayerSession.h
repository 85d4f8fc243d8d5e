// LayerSession: one session of the internet layer (and its connection), with test-side helpers.
#pragma once

#include "platform/api/modWinInet.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvix::test {

// What an enumeration of the current folder gave, entry by entry.
struct Listing {
    tarvix::net::DWORD firstError = 0;  // GetLastError() right after FtpFindFirstFileA
    tarvix::net::DWORD endError = 0;    // ... after the call that ended the enumeration
    std::vector<tarvix::net::WIN32_FIND_DATAA> entries;

    std::vector<std::string> names() const;
    const tarvix::net::WIN32_FIND_DATAA* find(const std::string& name) const;
};

// The reply kept for the last failure, read with the length-then-buffer protocol.
struct KeptReply {
    tarvix::net::DWORD code = 0;
    std::string text;
};

class LayerSession {
public:
    // A direct session, or one through the gateway named by `proxy`.
    explicit LayerSession(const char* proxy = nullptr);
    ~LayerSession();
    LayerSession(const LayerSession&) = delete;
    LayerSession& operator=(const LayerSession&) = delete;

    tarvix::net::HINTERNET session() const { return session_; }
    tarvix::net::HINTERNET connection() const { return connection_; }

    // Sets a timeout on the session (so on connections made later), in milliseconds.
    void setTimeout(tarvix::net::DWORD option, tarvix::net::DWORD milliseconds);
    // Connects and logs in; returns the handle (0 on failure, with the error in lastError()).
    tarvix::net::HINTERNET connect(const std::string& server, const std::string& user,
                                  const std::string& password, bool passive = true);
    tarvix::net::DWORD lastError() const { return lastError_; }

    // Enumerates the connection's current folder ("*.*").
    Listing list() const;

private:
    tarvix::net::HINTERNET session_ = 0;
    tarvix::net::HINTERNET connection_ = 0;
    tarvix::net::DWORD lastError_ = 0;
};

KeptReply lastResponse();

}  // namespace tarvix::test
