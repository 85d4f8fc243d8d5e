// ControlSocket: the raw socket under libcurl's FTP control connection.
#include "platform/ftp/ControlSocket.h"

#include <poll.h>
#include <sys/socket.h>

namespace tarvix::net {
namespace {

// How long a goodbye may hold up closing a connection.
constexpr int kQuitWaitMs = 250;

}  // namespace

void ControlSocket::adopt(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    const bool live = curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
                      socket != CURL_SOCKET_BAD;
    fd_ = live ? int(socket) : -1;
}

bool ControlSocket::looksDead() const {
    pollfd probe{fd_, POLLIN | POLLRDHUP, 0};
    return known() && ::poll(&probe, 1, 0) != 0;
}

void ControlSocket::close(bool sayGoodbye) {
    if (!known())
        return;
    if (sayGoodbye) {
        // libcurl's own goodbye waits up to a full reply timeout on a silent server; this one
        // waits a moment at most, then the shutdown makes libcurl's QUIT fail at once.
        static constexpr char quit[] = "QUIT\r\n";
        if (::send(fd_, quit, sizeof quit - 1, MSG_NOSIGNAL) > 0) {
            pollfd reply{fd_, POLLIN, 0};
            ::poll(&reply, 1, kQuitWaitMs);
        }
    }
    ::shutdown(fd_, SHUT_RDWR);
    fd_ = -1;
}

}  // namespace tarvix::net
