// TransferEngine: runs batches of transfers on up to N connections to one server at once, each
// on a worker thread of its own. No widget and no Qt: the window, the Transfers window and the
// tests drive it alike.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/api/modWinInet.h"
#include "transfer/TransferBatch.h"
#include "transfer/engine/ConnectionBudget.h"

namespace tarvix::ui {

class TransferEngine {
public:
    // What every connection logs in with: the window's Connect settings.
    struct Settings {
        std::string server;  // the server text as the user typed it
        std::string user;
        std::string password;
        std::string proxy;  // empty: direct
        bool passive = true;
        tarvix::net::DWORD type = tarvix::net::FTP_TRANSFER_TYPE_BINARY;
        std::size_t connections = 4;  // at most this many at once; at least one
        // Shared by every engine of one server: its limit replaces `connections`. Null: the
        // engine has one of its own.
        std::shared_ptr<ConnectionBudget> budget;
        // For the whole engine, in KiB per second (0: no limit); each connection gets its share.
        std::uint64_t downloadLimitKiB = 0;
        std::uint64_t uploadLimitKiB = 0;
        // Where the engine's connections log what they say and hear (the window's log);
        // empty: nowhere.
        tarvix::net::LogSink log;
    };

    // Called on the engine's worker threads, never with the engine's lock held: a callback may
    // call add, pause, resume, cancel and state, but must not destroy the engine. Item indices
    // count across all batches, in the order add() took them.
    struct Callbacks {
        std::function<void(std::size_t index)> started;
        std::function<void(std::size_t index, std::uint64_t done, std::uint64_t total)> progress;
        std::function<void(std::size_t index)> done;
        std::function<void(std::size_t index, const BatchFailure& failure)> failed;
        // An item that Cancel stopped, or that it kept from starting.
        std::function<void(std::size_t index)> cancelled;
        // The walk `walk` (a FetchFolder or SendFolder item) read its folder: `items` got the
        // indices from `first` on, in its batch. Told before any of them starts, and before the
        // walk's own end.
        std::function<void(std::size_t walk, std::size_t first,
                           const std::vector<BatchItem>& items)>
            planned;
        // Every item of the batch (the number add() returned) is done, failed or cancelled.
        std::function<void(std::size_t batch)> batchFinished;
    };

    enum class State { Queued, Running, Done, Failed, Cancelled };

    TransferEngine(Settings settings, Callbacks callbacks);
    // Cancels what still runs and waits for the worker threads.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Queues the items of a batch and returns the batch's number; its first item gets the index
    // firstIndex(batch). An item inside a folder item of the same batch (a download into a
    // LocalFolder, an upload into a RemoteFolder) waits until that folder's item has ended.
    // FetchFolder and SendFolder items are walked on the engine's connections while the files
    // they yield already move; the batch ends once every walk and all it yielded has ended.
    std::size_t add(std::vector<BatchItem> items);
    std::size_t firstIndex(std::size_t batch) const;

    // No new item starts while paused; those running go on.
    void pause();
    void resume();
    // Stops the running calls (they end as cancelled; a cancelled upload is removed from the
    // server, a cancelled download keeps only its hidden partial file) and marks every queued
    // item cancelled. Items added afterwards run as usual.
    void cancel();
    // Only the item `index`: a queued one ends cancelled at once, a running one has its call
    // stopped and is cleaned up as by cancel(). Ended items stay as they are.
    void cancel(std::size_t index);
    // Blocks until every item added so far has ended.
    void wait();

    State state(std::size_t index) const;
    BatchItem item(std::size_t index) const;
    // How many connections the engine may use now: the budget's limit.
    std::size_t connectionLimit() const;
    // Connections the server refused this engine, each of which lowered the budget.
    std::size_t backOffs() const;

private:
    struct Item {
        BatchItem item;
        std::size_t batch = 0;
        State state = State::Queued;
        std::vector<std::size_t> waiting;  // items inside this folder
        bool released = false;             // ended, and what waited for it readied
        std::size_t depth = 0;             // of a walk's folder below the walk's start
        bool cancelled = false;            // cancel(index) while it ran
        // A walk's yield is told (the `planned` callback) before any of it may start: until
        // then a folder that ends leaves it waiting and marks it.
        bool announced = true;
        bool releasedEarly = false;
    };
    struct Batch {
        std::size_t start = 0;
        std::size_t count = 0;  // items so far, walks' yield included
        std::size_t left = 0;   // items not yet ended
        // Folder items by the path their contents lie under.
        std::unordered_map<std::string, std::size_t> folders;
        // Where the batch's walks have been: against circles.
        std::unordered_set<std::string> walked;
    };
    void work(std::size_t slot);
    // Under the lock: the next item a worker may start (taking a slot of the budget for it when
    // `holding` is false), if any.
    std::optional<std::size_t> pickLocked(bool& holding);
    // Under the lock: tells the budget whether this engine waits for its first connection.
    void updateStarvingLocked();
    // Under the lock: a worker for each unfinished item, up to ConnectionBudget::kMost.
    void addWorkersLocked();
    // Under the lock: whether the item that started in `generation` was cancelled since.
    bool cancelledLocked(std::size_t index, std::uint64_t generation) const;
    // Under the lock: appends items to a batch and returns those that may start now (the
    // others wait for their folder).
    std::vector<std::size_t> appendLocked(std::size_t batch, std::vector<BatchItem> items,
                                          std::size_t depth);
    // A walk item: lists or reads its folder and appends what it holds. False with the failure.
    bool walk(tarvix::net::HINTERNET connection, std::size_t index, std::uint64_t generation,
              BatchFailure& failure);
    // Gives a worker's connection its share of the rate limits, of `connections` in use.
    void limitRate(tarvix::net::HINTERNET connection, std::size_t connections) const;
    // An item's end as the callbacks hear of it, gathered under the lock, told after it.
    struct Ending {
        std::size_t index = 0;
        std::size_t batch = 0;
        State state = State::Done;
        BatchFailure failure;
        bool batchEnded = false;
    };
    // Under the lock: ends an item; then, once its end is told, counts it as ended and readies
    // what waited for it (so wait() returns only after every callback).
    Ending finishLocked(std::size_t index, State state, BatchFailure failure = {});
    void releaseLocked(std::size_t index);
    void tell(const std::vector<Ending>& endings) const;

    const Settings settings_;
    const Callbacks callbacks_;

    const std::shared_ptr<ConnectionBudget> budget_;
    // The budget's: engines of one server wait and wake together.
    std::mutex& mutex_;
    std::condition_variable& changed_;
    std::deque<Item> items_;  // a deque: references stay valid while batches are added
    std::deque<std::size_t> ready_;
    std::deque<Batch> batches_;
    std::size_t unfinished_ = 0;
    std::size_t backOffs_ = 0;
    std::size_t slots_ = 0;  // of the budget, held by this engine's workers
    bool starving_ = false;  // told the budget it waits for its first slot
    bool paused_ = false;
    bool stopping_ = false;
    // The session handle of each worker (0 while it has none) and the item it runs, for Cancel.
    std::vector<tarvix::net::HINTERNET> sessions_;
    std::vector<std::optional<std::size_t>> running_;
    // Cancel's generation: a running item started before the latest Cancel is cancelled.
    std::uint64_t cancelGeneration_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace tarvix::ui
