// The Transfers model and the queue: rows kept across runs, and those an earlier run left.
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

// Does nothing without a queue. The job runs with the queue on queueThread_, and its lambda
// captures `job` by reference.
void TransfersModel::inQueue(const std::function<void(TransferQueue&)>& job) const {
    if (!queue_)
        return;
    queueThread_->run([&] { job(*queue_); });
}

void TransfersModel::keepIn(std::unique_ptr<TransferQueue> queue) {
    if (!queue || !queue->isOpen())
        return;
    // The thread and queue_ must both be set before the inQueue call below, because inQueue
    // returns at once while queue_ is null.
    queueThread_ = std::make_unique<JobThread>();
    queue_ = std::move(queue);
    std::vector<Row> loaded;
    std::vector<TransferQueue::Record> all;
    inQueue([&all](TransferQueue& queue) { all = queue.all(); });
    for (const TransferQueue::Record& record : all) {
        // Only records still Waiting, and of a kind the model shows, get a row; every other record
        // stays in the queue untouched.
        if (record.state != TransferQueue::State::Waiting || !shown(record.kind))
            continue;
        auto it = std::make_shared<Item>();
        it->item = {record.kind, record.remotePath, record.localPath, record.size, {}};
        // The row's name is the part after the folder of the remote path for a download, or of the
        // local path for an upload.
        it->item.name = tarvix::net::RemotePath::splitFolder(record.download ? record.remotePath
                                                                             : record.localPath)
                            .second;
        it->download = record.download;
        it->state = ItemState::Waiting;
        // Loaded rows belong to no batch until continueWaiting gives them one.
        it->batch = kNoBatch;
        // The record id links the row back to its queue entry, so record() and continueWaiting can
        // find it.
        it->record = record.id;
        it->server = record.server;
        it->user = record.user;
        loaded.push_back({std::move(it)});
    }
    if (loaded.empty())
        return;
    // Loaded rows go after the existing ones: with 3 rows and 2 loaded, rows 3 to 4 are announced.
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(loaded.size()) - 1);
    {
        std::lock_guard lock(mutex_);
        rows_.insert(rows_.end(), loaded.begin(), loaded.end());
    }
    endInsertRows();
    refreshNow();
}

std::size_t TransfersModel::waitingFor(const std::string& server, const std::string& user) const {
    if (!queue_)
        return 0;
    // Counts the unfinished records of this server and user whose kind the model shows; the count
    // is 0 when there is no queue.
    std::size_t count = 0;
    std::vector<TransferQueue::Record> records;
    inQueue([&](TransferQueue& queue) { records = queue.unfinished(server, user); });
    for (const TransferQueue::Record& record : records)
        if (shown(record.kind))
            ++count;
    return count;
}

std::size_t TransfersModel::continueWaiting(const TransferEngine::Settings& settings) {
    if (!queue_)
        return 0;
    std::vector<TransferQueue::Record> records;
    inQueue(
        [&](TransferQueue& queue) { records = queue.unfinished(settings.server, settings.user); });
    std::vector<BatchItem> items;
    std::vector<std::int64_t> ids;
    std::size_t shown = 0;
    // Ends up as the direction of the last transfer or walk record, and stays true if there is
    // none.
    bool download = true;
    for (const TransferQueue::Record& record : records) {
        BatchItem item = TransferQueue::itemOf(record);
        // Only transfers and walks count toward the returned number, but every record, of whatever
        // kind, goes into the batch with its id.
        if (item.isTransfer() || item.isWalk()) {
            ++shown;
            download = record.download;
        }
        items.push_back(std::move(item));
        ids.push_back(record.id);
    }
    if (items.empty())
        return 0;
    // Rows at or past `before` are taken to be the ones startBatch appended.
    const int before = rowCount();
    const std::size_t id = startBatch(settings, download, std::move(items), {}, ids);
    // The batch's items take the places of the waiting rows of the same records (a folder still
    // to walk included); only what had no row is added below.
    std::vector<Row> left;
    {
        std::lock_guard lock(mutex_);
        std::map<std::int64_t, std::shared_ptr<Item>> byRecord;
        for (const auto& it : batches_[id]->items)
            if (it && it->record != 0)
                byRecord[it->record] = it;
        std::set<std::int64_t> placed;
        for (int r = 0; r < before; ++r) {
            Row& old = rows_[static_cast<std::size_t>(r)];
            const auto found = byRecord.find(old.item->record);
            // A loaded row takes over the batch's item only while it is still Waiting. For
            // example, with before = 5 and startBatch appending rows for records 7, 8 and 9,
            // waiting rows holding 7 and 8 take those items, and only 9's row is kept.
            if (old.item->state == ItemState::Waiting && found != byRecord.end()) {
                old.item = found->second;
                placed.insert(found->first);
            }
        }
        // Appended rows whose record already took an old row's place are dropped here, which
        // avoids showing the same record twice.
        for (auto row = rows_.begin() + before; row != rows_.end(); ++row)
            if (!placed.count(row->item->record))
                left.push_back(*row);
    }
    // All appended rows are removed and only the unplaced ones are inserted again. In the example,
    // rows 5 to 7 are removed and one row is inserted at 5.
    if (rowCount() > before) {
        beginRemoveRows(QModelIndex(), before, rowCount() - 1);
        rows_.resize(static_cast<std::size_t>(before));
        endRemoveRows();
    }
    if (!left.empty()) {
        beginInsertRows(QModelIndex(), before, before + static_cast<int>(left.size()) - 1);
        {
            std::lock_guard lock(mutex_);
            rows_.insert(rows_.end(), left.begin(), left.end());
        }
        endInsertRows();
    }
    flush();
    // The number of transfers and walks, not the number of batch items.
    return shown;
}

void TransfersModel::record(const Item& item, TransferQueue::State state,
                            const std::string& reason) {
    // Items with no queue record, or a model with no queue, leave nothing to update.
    if (queue_ && item.record != 0)
        inQueue([&](TransferQueue& queue) { queue.setState({item.record}, state, reason); });
}

}  // namespace tarvix::ui
