// EngineLogin: how a connection of the engine's settings is opened and logged in, for the
// engine's workers and for whatever else works on the same server with the same settings
// (the folder comparison's listers).
#pragma once

#include "transfer/TransferBatch.h"
#include "transfer/engine/OwnedHandle.h"
#include "transfer/engine/TransferEngine.h"

namespace tarvix::ui {

class EngineLogin {
public:
    // A session (direct or through the proxy) that hands its connections the settings' log.
    // Null on failure, with the thread's last error set.
    static OwnedHandle openSession(const TransferEngine::Settings& settings);
    // Logs in on `session`; null on failure with `failure` and the reply's code (0 for none).
    static OwnedHandle connect(tarvix::net::HINTERNET session,
                               const TransferEngine::Settings& settings, BatchFailure& failure,
                               tarvix::net::DWORD& replyCode);
    // A login the server turned away because it has enough connections (from us) already: 421,
    // a 530 that says so (vsftpd's and others' "too many connections"), or a connection refused
    // or dropped before the login ended (an SSH server's disconnect included).
    static bool refusedForLoad(const BatchFailure& failure, tarvix::net::DWORD replyCode);
};

}  // namespace tarvix::ui
