// The engine's callbacks written into the queue, and the queue's unfinished records back to the
// engine.
#include "transfer/queue/QueueRecorder.h"

#include <utility>

namespace tarvix::ui {

namespace {

// "12003 550 Failed to open file.": the error number and the server's words (or the call's
// name where there are none).
std::string reasonOf(const BatchFailure& failure) {
    // The failure's call name is turned into a std::string only when the server gave no detail
    // text, so the error number is always followed by one of the two.
    return std::to_string(failure.error) + " " +
           (failure.detail.empty() ? std::string(failure.call) : failure.detail);
}

}  // namespace

// The server text and user name tag every record this recorder writes, and they pick which waiting
// records continueUnfinished takes back.
QueueRecorder::QueueRecorder(TransferQueue& queue, std::string server, std::string user)
    : queue_(queue), server_(std::move(server)), user_(std::move(user)) {}

TransferQueue::Record QueueRecorder::recordFor(const BatchItem& item, std::int64_t batch) const {
    return TransferQueue::recordOf(item, server_, user_, batch);
}

// Locks mutex_, so a callback from an engine thread waits here while add or continueUnfinished is
// still filling entries_. An index with no entry gives 0, for example the items of a batch whose
// queue_.add failed.
std::int64_t QueueRecorder::idOf(std::size_t index) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(index);
    return found == entries_.end() ? 0 : found->second.id;
}

std::int64_t QueueRecorder::recordOf(std::size_t index) const {
    return idOf(index);
}

// Each wrapper keeps its own copy of `mark` and of the matching callback from `next`; an empty
// callback in `next` is simply not called.
TransferEngine::Callbacks QueueRecorder::callbacks(TransferEngine::Callbacks next) {
    TransferEngine::Callbacks c;
    // Written before the engine goes on: a kill right after loses nothing.
    const auto mark = [this](std::size_t index, TransferQueue::State state,
                             const std::string& reason = {}) {
        // An untracked item (id 0) writes nothing, and a failed setState is not reported to the
        // engine.
        if (const std::int64_t id = idOf(index))
            queue_.setState({id}, state, reason);
    };
    c.started = [mark, told = next.started](std::size_t index) {
        mark(index, TransferQueue::State::Transferring);
        if (told)
            told(index);
    };
    // Progress and batchFinished pass straight through: only changes of state reach the queue.
    c.progress = next.progress;
    c.done = [mark, told = next.done](std::size_t index) {
        mark(index, TransferQueue::State::Done);
        if (told)
            told(index);
    };
    c.failed = [mark, told = next.failed](std::size_t index, const BatchFailure& failure) {
        mark(index, TransferQueue::State::Failed, reasonOf(failure));
        if (told)
            told(index, failure);
    };
    c.cancelled = [mark, told = next.cancelled](std::size_t index) {
        mark(index, TransferQueue::State::Cancelled);
        if (told)
            told(index);
    };
    // `walk` is the engine index of the folder walk, `first` the engine index the first yielded
    // item gets. If the walk has no record, nothing is written, but `next` is still told.
    c.planned = [this, told = next.planned](std::size_t walk, std::size_t first,
                                            const std::vector<BatchItem>& items) {
        {
            // Held across addYield and the new entries, so a started callback for index `first`
            // waits until its record exists.
            std::lock_guard lock(mutex_);
            const auto found = entries_.find(walk);
            if (found != entries_.end()) {
                std::vector<TransferQueue::Record> records;
                records.reserve(items.size());
                // Each yielded item takes the walk's queue batch. If addYield fails, the yielded
                // indices stay untracked and the walk record stays unfinished.
                for (const BatchItem& item : items)
                    records.push_back(recordFor(item, found->second.batch));
                // The yield and the walk's end together: a walk killed before is walked again,
                // one killed after is not.
                if (queue_.addYield(found->second.id, records))
                    for (std::size_t i = 0; i < records.size(); ++i)
                        entries_[first + i] = {records[i].id, found->second.batch};
            }
        }
        // Called after the lock is released.
        if (told)
            told(walk, first, items);
    };
    c.batchFinished = next.batchFinished;
    return c;
}

// The queue's batch number (from newBatch) and the engine's batch number are separate counters;
// only the engine's is returned.
std::size_t QueueRecorder::add(TransferEngine& engine, std::vector<BatchItem> items) {
    // Held while the engine takes them: its callbacks wait until every index has its record.
    std::lock_guard lock(mutex_);
    const std::int64_t batch = queue_.newBatch();
    std::vector<TransferQueue::Record> records;
    records.reserve(items.size());
    for (const BatchItem& item : items)
        records.push_back(recordFor(item, batch));
    // A failed write does not stop the transfer: the items still go to the engine, just with no
    // records.
    const bool recorded = queue_.add(records);
    const std::size_t engineBatch = engine.add(std::move(items));
    if (recorded) {
        // Engine indices follow the records in order; with firstIndex 10 and three records,
        // entries 10, 11 and 12 get their ids.
        const std::size_t first = engine.firstIndex(engineBatch);
        for (std::size_t i = 0; i < records.size(); ++i)
            entries_[first + i] = {records[i].id, batch};
    }
    return engineBatch;
}

// Only records in the waiting state are taken; TransferQueue::openFile turns every queued or
// transferring record of an earlier run into waiting.
std::size_t QueueRecorder::continueUnfinished(TransferEngine& engine) {
    std::lock_guard lock(mutex_);
    const std::vector<TransferQueue::Record> records = queue_.unfinished(server_, user_);
    if (records.empty())
        return 0;
    std::vector<BatchItem> items;
    std::vector<std::int64_t> ids;
    for (const TransferQueue::Record& record : records) {
        items.push_back(TransferQueue::itemOf(record));
        ids.push_back(record.id);
    }
    // Marked queued before the engine takes them. The result is not checked.
    queue_.setState(ids, TransferQueue::State::Queued);
    const std::size_t engineBatch = engine.add(std::move(items));
    const std::size_t first = engine.firstIndex(engineBatch);
    for (std::size_t i = 0; i < records.size(); ++i)
        entries_[first + i] = {records[i].id, records[i].batch};
    return records.size();
}

}  // namespace tarvix::ui
