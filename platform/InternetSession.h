// InternetSession: what InternetOpenA set up, inherited by the connections made from it.
#pragma once

#include "platform/ConnectionSettings.h"
#include "platform/ServerAddress.h"
#include "platform/modWinInet.h"

#include <atomic>
#include <optional>

namespace modWinInet {

struct InternetSession {
    bool viaGateway = false;
    // The gateway; nullopt with viaGateway set when the proxy text names no usable host.
    std::optional<ServerAddress> gateway;
    std::atomic<DWORD> connectTimeoutMs{kDefaultConnectTimeoutMs};
    std::atomic<DWORD> receiveTimeoutMs{kDefaultReceiveTimeoutMs};
};

}  // namespace modWinInet
