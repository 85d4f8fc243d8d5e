// ConnectionSettings: where one FTP connection goes and how it logs in.
#pragma once

#include "platform/core/ConnectionLog.h"
#include "platform/core/LayerTypes.h"
#include "platform/core/Protocol.h"
#include "platform/core/ServerAddress.h"

#include <memory>
#include <optional>
#include <string>

namespace tarvix::net {

// What a session starts with until the caller sets its own.
inline constexpr DWORD kDefaultConnectTimeoutMs = 30000;  // reaching the server and logging in
inline constexpr DWORD kDefaultReceiveTimeoutMs = 60000;  // a reply or a transfer that stalls

struct ConnectionSettings {
    ServerAddress endpoint;  // the server, or the gateway that relays to it
    Protocol protocol = Protocol::Ftp;
    std::optional<std::string>
        user;  // nullopt: libcurl's anonymous login; "user@server" via a gateway
    std::string password;
    bool passive = true;
    DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;
    DWORD receiveTimeoutMs = kDefaultReceiveTimeoutMs;
    // Certificate authorities to verify servers against besides the system's: a PEM file (a
    // site's own authority, named by $TARVIX_CA_FILE), or empty.
    std::string extraCaFile;
    // Where the connection's commands, replies and events go; null: nowhere.
    std::shared_ptr<const LogSink> log;
};

}  // namespace tarvix::net
