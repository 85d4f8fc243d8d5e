// ServerReply: one whole server reply: its code and every line of it.
#pragma once

#include <string>

namespace tarvix::net {

struct ServerReply {
    int code = 0;      // 0: no reply
    std::string text;  // all lines joined by "\r\n", no line end after the last
};

}  // namespace tarvix::net
