// ConnectionSettings: where one FTP connection goes and how it logs in.
#pragma once

#include "platform/ServerAddress.h"
#include "platform/modWinInet.h"

#include <optional>
#include <string>

namespace modWinInet {

struct ConnectionSettings {
    ServerAddress endpoint;  // the server, or the gateway that relays to it
    std::optional<std::string>
        user;  // nullopt: libcurl's anonymous login; "user@server" via a gateway
    std::string password;
    bool passive = true;
    bool sftp = false;               // SSH File Transfer Protocol instead of FTP
    DWORD connectTimeoutMs = 30000;  // reaching the server and logging in
    DWORD receiveTimeoutMs = 60000;  // a reply or a transfer that stalls
};

}  // namespace modWinInet
