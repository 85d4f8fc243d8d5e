// InternetSession: what InternetOpenA set up, inherited by the connections made from it.
#pragma once

#include "platform/api/modWinInet.h"
#include "platform/core/ConnectionSettings.h"
#include "platform/core/ServerAddress.h"

#include <atomic>
#include <optional>

namespace tarvix::net {

struct InternetSession {
    bool viaGateway = false;
    // The gateway; nullopt with viaGateway set when the proxy text names no usable host.
    std::optional<ServerAddress> gateway;
    std::atomic<DWORD> connectTimeoutMs{kDefaultConnectTimeoutMs};
    std::atomic<DWORD> receiveTimeoutMs{kDefaultReceiveTimeoutMs};
};

}  // namespace tarvix::net
