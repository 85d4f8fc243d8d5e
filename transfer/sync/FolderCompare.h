// FolderCompare: lists a local folder and a server folder with everything below them and tells
// what a synchronisation would do. The server side is listed on several connections at once
// (the transfer engine's settings: server, login, connections); the local side on a thread of
// its own meanwhile. No widget and no Qt.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transfer/TransferBatch.h"
#include "transfer/engine/TransferEngine.h"
#include "transfer/sync/SyncAction.h"

namespace tarvix::ui {

class FolderCompare {
public:
    // `localRoot` is a local folder, `remoteRoot` an absolute server folder (either may be
    // missing: then all the other side holds is new).
    FolderCompare(TransferEngine::Settings settings, std::string localRoot, std::string remoteRoot,
                  SyncOptions options);
    ~FolderCompare();
    FolderCompare(const FolderCompare&) = delete;
    FolderCompare& operator=(const FolderCompare&) = delete;

    // Lists both trees and fills `plan`. Blocks; call it off the window's thread. A failure
    // that keeps the comparison from being whole (a login refused, a folder that cannot be
    // listed) is returned and the plan is left empty: a partial plan could delete what was
    // merely not listed.
    std::optional<BatchFailure> run(SyncPlan& plan);
    // From any thread: run() stops soon and returns a cancelled failure (ERROR_CANCELLED-like,
    // see the .cpp).
    void cancel();

    // Items for the transfer engine that carry out `actions` (the rows the user kept) between
    // the pair: folders made before what goes into them, uploads as the engine's safe replace,
    // downloads with the listed size and time. Deletions and refusals give no item: local
    // deletions go to the trash (the caller's), server deletions are `DeleteRemote` work done
    // by removeRemote below.
    static std::vector<BatchItem> transfers(const std::vector<SyncAction>& actions,
                                            const std::string& localRoot,
                                            const std::string& remoteRoot);
    // Deletes the server entries of the DeleteRemote actions on `connection`, files before the
    // folders that hold them; each failure is passed to `failed` and the rest go on.
    static void removeRemote(
        tarvix::net::HINTERNET connection, const std::vector<SyncAction>& actions,
        const std::string& remoteRoot,
        const std::function<void(const SyncAction&, const BatchFailure&)>& failed);

private:
    TransferEngine::Settings settings_;
    std::string localRoot_;
    std::string remoteRoot_;
    SyncOptions options_;
    std::atomic<bool> cancelled_{false};
    // The sessions of the listing connections, for cancel().
    std::mutex sessionsMutex_;
    std::vector<tarvix::net::HINTERNET> sessions_;
    // Kept for cancel() while it is listed on; false once cancelled (the session is then
    // cancelled at once).
    bool addSession(tarvix::net::HINTERNET session);
};

}  // namespace tarvix::ui
