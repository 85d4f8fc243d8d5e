// InternetSession: what InternetOpenA set up, inherited by the connections made from it.
#pragma once

#include "platform/api/modWinInet.h"
#include "platform/core/ConnectionLog.h"
#include "platform/core/ConnectionSettings.h"
#include "platform/core/ServerAddress.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvix::net {

struct InternetSession {
    bool viaGateway = false;
    // The gateway; nullopt with viaGateway set when the proxy text names no usable host.
    std::optional<ServerAddress> gateway;
    std::atomic<DWORD> connectTimeoutMs{kDefaultConnectTimeoutMs};
    std::atomic<DWORD> receiveTimeoutMs{kDefaultReceiveTimeoutMs};

    // The sink of the connections made from now on; null: none.
    std::shared_ptr<const LogSink> log() const {
        const std::lock_guard lock(logMutex_);
        return log_;
    }
    void setLog(std::shared_ptr<const LogSink> sink) {
        const std::lock_guard lock(logMutex_);
        log_ = std::move(sink);
    }

private:
    mutable std::mutex logMutex_;
    std::shared_ptr<const LogSink> log_;
};

}  // namespace tarvix::net
