// The Transfers model's batches: each on an engine of its own, its reports, its foreground.
#include "transfer/TransfersModel.h"

#include <QFile>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"
#include "transfer/TransfersModelParts.h"
#include "transfer/queue/JobThread.h"

namespace tarvix::ui {

using namespace transfers;

std::size_t TransfersModel::addBatch(const TransferEngine::Settings& settings, bool download,
                                     std::vector<BatchItem> items, Foreground foreground) {
    // With no records, every item that is not refused gets a new queue record, if the model keeps
    // a queue.
    return startBatch(settings, download, std::move(items), std::move(foreground), {});
}

std::size_t TransfersModel::startBatch(const TransferEngine::Settings& settings, bool download,
                                       std::vector<BatchItem> items, Foreground foreground,
                                       std::vector<std::int64_t> records) {
    auto owned = std::make_unique<Batch>();
    Batch* const b = owned.get();
    // The id is the batch's index in batches_; batchOf and the finish lambda look it up that way.
    b->id = batches_.size();
    b->settings = settings;
    // The model's connection count overrides the one in the given settings.
    b->settings.connections = static_cast<std::size_t>(connections_);
    // There is one budget for each server text and user pair, shared by all their batches. It is
    // created with the current count the first time that pair is seen, and setConnections updates
    // it later.
    std::shared_ptr<ConnectionBudget>& budget = budgets_[{settings.server, settings.user}];
    if (!budget)
        budget = std::make_shared<ConnectionBudget>(b->settings.connections);
    b->settings.budget = budget;
    b->download = download;
    b->foreground = std::move(foreground);
    // A batch with no status callback runs in the background from the start: its failures stay in
    // their rows.
    b->background = !b->foreground.status;
    std::vector<Row> newRows;
    std::vector<BatchItem> engineItems;
    // Kept in the queue before anything runs; a refused item has nothing to continue.
    std::vector<TransferQueue::Record> toRecord;
    std::vector<Item*> recorded;
    std::vector<std::int64_t> again;
    std::int64_t queueBatch = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        BatchItem& item = items[i];
        auto it = std::make_shared<Item>();
        it->item = item;
        // A fresh batch gives every item its own direction; a retried one (records given) takes
        // each item's direction from its kind.
        it->download = records.empty() ? download : downloads(item.kind);
        it->batch = b->id;
        it->server = settings.server;
        it->user = settings.user;
        // An existing record is reused, and set back to Queued below.
        if (i < records.size() && records[i] != 0) {
            it->record = records[i];
            again.push_back(records[i]);
        } else if (queue_ && item.kind != BatchItem::Kind::Refused) {
            // The queue's batch is made only when the first item needs a record, and every new
            // record of this call shares it.
            if (queueBatch == 0)
                inQueue([&queueBatch](TransferQueue& queue) { queueBatch = queue.newBatch(); });
            toRecord.push_back(
                TransferQueue::recordOf(item, settings.server, settings.user, queueBatch));
            recorded.push_back(it.get());
        }
        // Only transfers get rows, and only they count toward the "N of M" label and the batch's
        // total bytes.
        if (item.isTransfer()) {
            ++b->transfers;
            b->totalBytes += item.size;
            newRows.push_back({it});
        }
        if (item.kind == BatchItem::Kind::Refused) {
            b->refused.push_back(std::move(it));
        } else {
            // The index is the item's position in b->items, which matches the engine's index
            // because engineItems is built in the same order.
            it->index = b->items.size();
            b->items.push_back(std::move(it));
            engineItems.push_back(std::move(item));
        }
    }
    if (queue_) {
        bool added = false;
        inQueue([&](TransferQueue& queue) {
            added = !toRecord.empty() && queue.add(toRecord);
            if (!again.empty())
                queue.setState(again, TransferQueue::State::Queued);
        });
        // Ids are written back only if the add succeeded; recorded[i] belongs to toRecord[i].
        if (added)
            for (std::size_t i = 0; i < toRecord.size(); ++i)
                recorded[i]->record = toRecord[i].id;
    }
    // Runs on the engine's threads. The background check is made under the lock because
    // sendToBackground can set it at any time, and the callback itself is called after the lock is
    // released. For example, the 3rd transfer of 12 to start gives "Downloading 3 of 12: NAME".
    const auto status = [this, b](std::size_t index, bool starting) {
        if (!b->foreground.status)
            return;
        QString label;
        std::uint64_t bytes = 0;
        {
            std::lock_guard lock(mutex_);
            if (b->background)
                return;
            const Item& it = *b->items[index];
            bytes = b->bytesDone;
            if (starting && it.item.isTransfer()) {
                const QString name =
                    b->download ? RemoteName::decode(it.item.name)
                                : QFile::decodeName(QByteArray::fromStdString(it.item.name));
                b->label =
                    (b->download ? QStringLiteral("Downloading ") : QStringLiteral("Uploading ")) +
                    QString::number(++b->startedCount) + QStringLiteral(" of ") +
                    QString::number(b->transfers) + QStringLiteral(": ") + name;
            }
            label = b->label;
        }
        b->foreground.status(label, bytes, b->totalBytes);
    };
    TransferEngine::Callbacks callbacks;
    callbacks.started = [this, b, status](std::size_t index) {
        // The queue write goes through inQueue before the model's lock is taken.
        record(*itemAt(b, index), TransferQueue::State::Transferring);
        {
            std::lock_guard lock(mutex_);
            Item& it = *b->items[index];
            it.state = ItemState::Transferring;
            // A restart takes the item's earlier bytes back out of the batch total.
            moved(*b, it, 0);
            it.started = Clock::now();
            dirty_ = true;
        }
        status(index, true);
    };
    // The engine's total is ignored; the item's planned size is used.
    callbacks.progress = [this, b, status](std::size_t index, std::uint64_t done, std::uint64_t) {
        {
            std::lock_guard lock(mutex_);
            moved(*b, *b->items[index], done);
            dirty_ = true;
        }
        status(index, false);
    };
    // Takes no lock of its own: every caller already holds mutex_.
    const auto end = [this, b](std::size_t index, ItemState state) {
        Item& it = *b->items[index];
        it.state = state;
        it.ended = Clock::now();
        dirty_ = true;
    };
    callbacks.done = [this, b, end](std::size_t index) {
        record(*itemAt(b, index), TransferQueue::State::Done);
        std::lock_guard lock(mutex_);
        end(index, ItemState::Done);
        // done is set to the full size, so the batch's bytes reach its total.
        moved(*b, *b->items[index], b->items[index]->item.size);
    };
    callbacks.failed = [this, b, end](std::size_t index, const BatchFailure& failure) {
        // The session closing stops it: it waits for the next connection.
        const bool stopping = stoppingOf(b);
        record(*itemAt(b, index),
               stopping ? TransferQueue::State::Waiting : TransferQueue::State::Failed,
               stopping ? std::string() : reasonOf(failure).toStdString());
        std::lock_guard lock(mutex_);
        b->items[index]->failure = failure;
        end(index, b->stopping ? ItemState::Waiting : ItemState::Failed);
        const BatchItem& failedItem = b->items[index]->item;
        // In the foreground, a failed walk or refused item is held back until the batch ends,
        // while a failed transfer pauses the engine and is queued for takeFailure, waking
        // waitForeground. In the background, the failure stays in its row only.
        if (!b->background && !b->stopping &&
            (failedItem.kind == BatchItem::Kind::Refused || failedItem.isWalk())) {
            b->refusedByWalks.push_back(b->items[index]);
        } else if (!b->background && !b->stopping && failedItem.isTransfer()) {
            // The user is asked whether to go on: nothing new starts meanwhile.
            b->engine->pause();
            b->failures.push_back(b->items[index]);
            b->changed.notify_all();
        }
    };
    callbacks.cancelled = [this, b, end](std::size_t index) {
        // A cancel caused by the session closing becomes Waiting, like a failure.
        record(*itemAt(b, index),
               stoppingOf(b) ? TransferQueue::State::Waiting : TransferQueue::State::Cancelled);
        std::lock_guard lock(mutex_);
        end(index, b->stopping ? ItemState::Waiting : ItemState::Cancelled);
    };
    callbacks.planned = [this, b](std::size_t walk, std::size_t first,
                                  const std::vector<BatchItem>& yielded) {
        planned(*b, walk, first, yielded);
    };
    callbacks.batchFinished = [this, b](std::size_t) {
        {
            std::lock_guard lock(mutex_);
            // Only refused items still Queued fail with their refusal; those cancelled meanwhile
            // keep their state.
            for (const auto& it : b->refused) {
                if (it->state != ItemState::Queued)
                    continue;
                it->failure = it->item.refusal;
                it->state = b->stopping ? ItemState::Waiting : ItemState::Failed;
                if (!b->background && !b->stopping)
                    b->failures.push_back(it);
            }
            // Refused items come first, then what the walks refused, so the questions follow that
            // order.
            if (!b->background && !b->stopping)
                b->failures.insert(b->failures.end(), b->refusedByWalks.begin(),
                                   b->refusedByWalks.end());
            b->refusedByWalks.clear();
            dirty_ = true;
            b->ended = true;
            b->changed.notify_all();
        }
        // The engine is released later on the model's thread, not inside the engine's own
        // callback.
        QMetaObject::invokeMethod(
            this,
            [this, id = b->id] {
                // Its workers are idle now: let them and their connections go.
                batches_[id]->engine.reset();
                flush();
                emit batchFinished(id);
            },
            Qt::QueuedConnection);
    };
    b->engine = std::make_unique<TransferEngine>(b->settings, std::move(callbacks));
    // A batch added while everything is paused starts paused.
    if (paused_)
        b->engine->pause();
    if (!newRows.empty()) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(newRows.size()) - 1);
        // These rows go into rows_ directly, on the model's thread, instead of waiting in
        // pendingRows_ for the next tick.
        rows_.insert(rows_.end(), newRows.begin(), newRows.end());
        endInsertRows();
    }
    // The batch is stored before the engine gets its items, so anything its callbacks post can
    // find batches_[id].
    batches_.push_back(std::move(owned));
    b->engine->add(std::move(engineItems));
    return b->id;
}

std::shared_ptr<TransfersModel::Item> TransfersModel::itemAt(Batch* b, std::size_t index) const {
    std::lock_guard lock(mutex_);
    // The fast path; otherwise the slot is made from what the engine knows of that index.
    if (index < b->items.size() && b->items[index])
        return b->items[index];
    // While its engine goes (the session closes) nothing can be asked of it any more.
    return slotLocked(*b, index, b->engine ? b->engine->item(index) : BatchItem{});
}

std::shared_ptr<TransfersModel::Item> TransfersModel::slotLocked(Batch& b, std::size_t index,
                                                                 const BatchItem& item) const {
    // A walk's item may be heard of before its walk's yield is: its slot is made by whichever
    // comes first, and its row with it.
    if (b.items.size() <= index)
        b.items.resize(index + 1);
    std::shared_ptr<Item>& slot = b.items[index];
    if (!slot) {
        slot = std::make_shared<Item>();
        slot->item = item;
        slot->download = b.download;
        slot->batch = b.id;
        slot->index = index;
        slot->server = b.settings.server;
        slot->user = b.settings.user;
        if (item.isTransfer()) {
            ++b.transfers;
            b.totalBytes += item.size;
            // A new transfer's row waits in pendingRows_ until the next flush.
            pendingRows_.push_back({slot});
        }
        dirty_ = true;
    }
    return slot;
}

bool TransfersModel::stoppingOf(Batch* b) const {
    std::lock_guard lock(mutex_);
    return b->stopping;
}

void TransfersModel::planned(Batch& b, std::size_t walk, std::size_t first,
                             const std::vector<BatchItem>& yielded) {
    // The walk's item is fetched first, under its own lock, before the yielded slots are made
    // under a single lock.
    const std::shared_ptr<Item> walker = itemAt(&b, walk);
    std::vector<std::shared_ptr<Item>> made;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < yielded.size(); ++i)
            made.push_back(slotLocked(b, first + i, yielded[i]));
    }
    // Yielded items are recorded only when the walk itself has a queue record.
    if (!queue_ || walker->record == 0)
        return;
    std::vector<TransferQueue::Record> records;
    std::vector<Item*> recorded;
    for (std::size_t i = 0; i < yielded.size(); ++i) {
        const BatchItem& item = yielded[i];
        // Refused items get no record; recorded[i] still names the item belonging to records[i],
        // even though made is indexed over every yielded item.
        if (item.kind == BatchItem::Kind::Refused)
            continue;
        // Its batch is the walk's, found below.
        records.push_back(TransferQueue::recordOf(item, walker->server, walker->user, 0));
        recorded.push_back(made[i].get());
    }
    bool added = false;
    inQueue([&](TransferQueue& queue) {
        if (const auto walkRecord = queue.find(walker->record))
            for (TransferQueue::Record& record : records)
                record.batch = walkRecord->batch;
        // The yield and the walk's end in one transaction: killed in between, the folder is
        // walked again at the next start, never twice.
        added = queue.addYield(walker->record, records);
    });
    if (!added)
        return;
    std::lock_guard lock(mutex_);
    // Ids are set under the lock because the engine threads read items' records.
    for (std::size_t i = 0; i < records.size(); ++i)
        recorded[i]->record = records[i].id;
}

TransfersModel::Batch* TransfersModel::batchOf(std::size_t batch) const {
    return batch < batches_.size() ? batches_[batch].get() : nullptr;
}

std::optional<std::pair<BatchItem, BatchFailure>> TransfersModel::takeFailure(std::size_t batch) {
    Batch* b = batchOf(batch);
    std::lock_guard lock(mutex_);
    if (!b || b->failures.empty())
        return std::nullopt;
    // Failures are handed out oldest first; the item and its failure are copied out.
    const std::shared_ptr<Item> it = b->failures.front();
    b->failures.erase(b->failures.begin());
    return std::pair(it->item, it->failure);
}

bool TransfersModel::waitForeground(std::size_t batch) {
    Batch* b = batchOf(batch);
    // An unknown batch counts as ended.
    if (!b)
        return true;
    std::unique_lock lock(mutex_);
    // Wakes on the batch's end, on its move to the background, or on a failure waiting. The result
    // is true only when the batch has ended with no failure pending.
    b->changed.wait(lock, [b] { return b->ended || b->background || !b->failures.empty(); });
    return b->ended && b->failures.empty();
}

void TransfersModel::sendToBackground(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (!b)
        return;
    std::lock_guard lock(mutex_);
    b->background = true;
    // Failures not yet answered are dropped and the engine resumes, unless everything is paused.
    b->failures.clear();
    if (b->engine && !paused_)
        b->engine->resume();
    b->changed.notify_all();
}

void TransfersModel::continueBatch(std::size_t batch) {
    Batch* b = batchOf(batch);
    // paused_ keeps the engine paused even after an answer.
    if (b && b->engine && !paused_)
        b->engine->resume();
}

void TransfersModel::cancelBatch(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (b && b->engine) {
        b->engine->cancel();
        // Resuming after the cancel lets a batch that paused on a failure finish its
        // cancellations.
        b->engine->resume();
    }
}

bool TransfersModel::batchEnded(std::size_t batch) const {
    Batch* b = batchOf(batch);
    std::lock_guard lock(mutex_);
    // An unknown batch counts as ended.
    return !b || b->ended;
}

}  // namespace tarvix::ui
