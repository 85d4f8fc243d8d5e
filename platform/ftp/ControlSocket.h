// ControlSocket: the raw socket under libcurl's FTP control connection, for what libcurl 7.88
// does not do well itself: noticing a connection the server dropped while idle, and leaving
// without waiting long for a goodbye.
#pragma once

#include <curl/curl.h>

namespace tarvix::net {

class ControlSocket {
public:
    // After a finished request: the control connection libcurl keeps for the next one.
    void adopt(CURL* easy);
    // After an unfinished one: libcurl drops its connection.
    void forget() { fd_ = -1; }
    bool known() const { return fd_ >= 0; }
    // An idle FTP server only speaks to say goodbye (421) or to hang up; either way the
    // connection is no use, and libcurl 7.88 would still try to reuse it.
    bool looksDead() const;
    // Ends the connection without libcurl's unbounded wait for a goodbye reply.
    void close(bool sayGoodbye);

private:
    int fd_ = -1;  // libcurl's; never closed here, only shut down
};

}  // namespace tarvix::net
