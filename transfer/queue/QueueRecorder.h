// QueueRecorder: the link between the transfer engine and the queue that survives. It writes
// each item's changes (as the engine's callbacks tell them) into the TransferQueue before the
// engine goes on, and gives the engine back what an earlier run left unfinished. Widget-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/engine/TransferEngine.h"
#include "transfer/queue/TransferQueue.h"

namespace tarvix::ui {

class QueueRecorder {
public:
    // Records for the server text and user name of one engine; never its password.
    QueueRecorder(TransferQueue& queue, std::string server, std::string user);
    QueueRecorder(const QueueRecorder&) = delete;
    QueueRecorder& operator=(const QueueRecorder&) = delete;

    // Callbacks for the engine: each writes into the queue, then tells `next`'s. The recorder
    // must outlive the engine that calls them.
    TransferEngine::Callbacks callbacks(TransferEngine::Callbacks next = {});
    // Records the items as a new batch, then gives them to the engine; returns the engine's
    // batch number.
    std::size_t add(TransferEngine& engine, std::vector<BatchItem> items);
    // Gives the engine the records an earlier run left unfinished for this server and user, as
    // one batch: downloads resume from their hidden partial files, uploads go on from what the
    // server has (continueUpload). Returns how many; none: no batch is added.
    std::size_t continueUnfinished(TransferEngine& engine);
    // The queue's record of an engine item; 0 if it has none.
    std::int64_t recordOf(std::size_t index) const;

private:
    struct Entry {
        std::int64_t id = 0;
        std::int64_t batch = 0;  // the queue's
    };
    TransferQueue::Record recordFor(const BatchItem& item, std::int64_t batch) const;
    // The record of an item; 0 if none.
    std::int64_t idOf(std::size_t index) const;

    TransferQueue& queue_;
    const std::string server_;
    const std::string user_;
    mutable std::mutex mutex_;
    std::unordered_map<std::size_t, Entry> entries_;  // by engine index
};

}  // namespace tarvix::ui
