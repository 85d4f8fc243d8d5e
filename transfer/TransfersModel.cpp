// The Transfers window's rows and the engines behind them; the engines' reports, gathered under
// one lock, reach the table on the model's own thread at the next tick.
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

// Under the model's lock: the item has moved `done` bytes so far (0 as it starts again).
void TransfersModel::moved(Batch& batch, Item& item, std::uint64_t done) {
    // The batch's byte total is kept as a running sum: the item's old count comes off and the new
    // one goes on, so a restart (done 0) takes the item's earlier bytes back out. For example,
    // bytesDone 500 with this item at 200, reporting 300, gives 500 - 200 + 300 = 600.
    batch.bytesDone = batch.bytesDone - item.done + done;
    item.done = done;
}

// flush() runs every kTickMs (100 ms) on the model's thread, so what the engines report reaches
// the table at most ten times a second.
TransfersModel::TransfersModel(QObject* parent) : QAbstractTableModel(parent) {
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &TransfersModel::flush);
    tick_.start();
}

TransfersModel::~TransfersModel() {
    // The engines' threads call into the batches: they go first.
    for (const auto& batch : batches_)
        batch->engine.reset();
    // Its connections go on the thread that made them.
    if (queue_) {
        // queue_ is emptied inside the queue's thread, so its own member destruction later finds
        // nothing left; queueThread_ is declared before queue_ and so outlives it.
        queueThread_->run([this] { queue_.reset(); });
    }
}

int TransfersModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The titles follow the Column enum's order; section indexes this array directly once the
    // range check below has passed.
    static const char* const kTitles[] = {"Direction", "Name",     "Server path", "Local path",
                                          "Size",      "Progress", "Rate",        "State"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(kTitles[section]);
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    // Only the display and alignment roles are answered, and any row past the end is refused.
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
        return {};
    // Size, Progress and Rate, the columns between Size and Rate in enum order, are right-aligned;
    // this answer touches no item, so it needs no lock.
    if (role == Qt::TextAlignmentRole)
        return index.column() >= Size && index.column() <= Rate
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    // The engines' threads write state, done and the times, so the whole read happens under
    // mutex_.
    std::lock_guard lock(mutex_);
    const Item& it = *rows_[static_cast<std::size_t>(index.row())].item;
    const auto now = Clock::now();
    switch (index.column()) {
        case Direction:
            return it.download ? QStringLiteral("Download") : QStringLiteral("Upload");
        case Name:
            // A download's name comes from the server and is decoded with RemoteName; an upload's
            // comes from the local file system and is decoded with QFile.
            return it.download ? RemoteName::decode(it.item.name)
                               : QFile::decodeName(QByteArray::fromStdString(it.item.name));
        case ServerPath:
            return RemoteName::decode(it.item.remotePath);
        case LocalPath:
            return QFile::decodeName(QByteArray::fromStdString(it.item.localPath));
        case Size:
            return sizeText(it.item.size);
        case Progress: {
            // Done shows 100% whatever the byte count says.
            if (it.state == ItemState::Done)
                return QStringLiteral("100%");
            // With no size to divide by, the bytes moved so far are shown instead, or nothing
            // before the first byte.
            if (it.item.size == 0)
                return it.done > 0 ? sizeText(it.done) : QString();
            // The count is capped at the size, so a file that grew past its planned size shows at
            // most 100%. For example, 1536 of 2048 bytes gives 153600 / 2048 = 75%.
            const std::uint64_t done = std::min(it.done, it.item.size);
            return QString::number(done * 100 / it.item.size) + QLatin1Char('%');
        }
        case Rate: {
            // The rate is the average over the item's whole run: bytes done over the time since
            // started, with the clock stopped at ended once the item is Done. For example, 10 MB
            // in 4 s shows 2.5 MB/s.
            if (it.state != ItemState::Transferring && it.state != ItemState::Done)
                return QString();
            const auto until = it.state == ItemState::Done ? it.ended : now;
            const double seconds = std::chrono::duration<double>(until - it.started).count();
            // No rate is shown before the first byte or when no time has passed.
            if (seconds <= 0.0 || it.done == 0)
                return QString();
            return sizeText(static_cast<std::uint64_t>(double(it.done) / seconds)) +
                   QStringLiteral("/s");
        }
        case State:
            switch (it.state) {
                case ItemState::Queued:
                    return QStringLiteral("Queued");
                case ItemState::Transferring:
                    return QStringLiteral("Transferring");
                case ItemState::Done:
                    return QStringLiteral("Done");
                case ItemState::Failed:
                    // reasonOf gives the error number and the last line of the server's reply.
                    return QStringLiteral("Failed: ") + reasonOf(it.failure);
                case ItemState::Cancelled:
                    return QStringLiteral("Cancelled");
                case ItemState::Waiting:
                    return QStringLiteral("Waiting for connection");
            }
    }
    return {};
}

void TransfersModel::pauseAll() {
    // paused_ also makes batches added later start paused, because startBatch checks it.
    paused_ = true;
    for (const auto& batch : batches_)
        if (batch->engine)
            batch->engine->pause();
    emit summaryChanged(summary());
}

void TransfersModel::resumeAll() {
    paused_ = false;
    for (const auto& batch : batches_) {
        bool asking = false;
        {
            std::lock_guard lock(mutex_);
            // A batch with failures not yet answered stays paused: its engine was paused by the
            // failed callback, and continueBatch or cancelBatch wakes it instead.
            asking = !batch->failures.empty();
        }
        if (batch->engine && !asking)
            batch->engine->resume();
    }
    emit summaryChanged(summary());
}

void TransfersModel::cancelRows(const std::vector<int>& rows) {
    // An empty list cancels every batch; cancelBatch skips batches whose engine is already gone.
    if (rows.empty()) {
        for (const auto& batch : batches_)
            cancelBatch(batch->id);
        return;
    }
    // The batch and index pairs are gathered under the lock; the cancel calls come after the lock
    // is released.
    std::vector<std::pair<Batch*, std::size_t>> running;
    {
        std::lock_guard lock(mutex_);
        for (const int row : rows) {
            if (row < 0 || row >= rowCount())
                continue;
            const std::shared_ptr<Item>& it = rows_[static_cast<std::size_t>(row)].item;
            if (it->batch == kNoBatch)
                continue;  // left by an earlier run: nothing runs it
            Batch* const b = batches_[it->batch].get();
            // Refused items are never handed to an engine, so they are cancelled here directly.
            const bool refused =
                std::find(b->refused.begin(), b->refused.end(), it) != b->refused.end();
            if (refused && it->state == ItemState::Queued) {
                // Refused items wait for their batch's end without an engine.
                it->state = ItemState::Cancelled;
                dirty_ = true;
            } else if (!refused && b->engine) {
                running.emplace_back(b, it->index);
            }
        }
    }
    // The engine tells the cancelled items on this thread: not under the model's lock.
    for (const auto& [b, index] : running)
        b->engine->cancel(b->engine->firstIndex(0) + index);
    // flush() redraws only when something set dirty_.
    flush();
}

void TransfersModel::retryRows(const std::vector<int>& rows) {
    // One new batch per batch the rows came from: it knows their server and settings. Rows an
    // earlier run left go with the session's, where it is with their server and user.
    std::map<std::size_t, std::vector<std::size_t>> again;
    {
        std::lock_guard lock(mutex_);
        for (const int row : rows) {
            if (row < 0 || row >= rowCount())
                continue;
            const Item& it = *rows_[static_cast<std::size_t>(row)].item;
            // Rows from an earlier run log in with session_, so they are retried only when its
            // server text and user match theirs.
            if (it.batch == kNoBatch && (session_.server != it.server || session_.user != it.user))
                continue;
            // Only Failed, Cancelled and Waiting rows go again; Done, Queued and Transferring rows
            // are skipped. In the std::map, kNoBatch is the largest key, so earlier-run rows are
            // handled last.
            if (it.state == ItemState::Failed || it.state == ItemState::Cancelled ||
                it.state == ItemState::Waiting)
                again[it.batch].push_back(static_cast<std::size_t>(row));
        }
    }
    for (const auto& [batch, batchRows] : again) {
        const TransferEngine::Settings settings =
            batch == kNoBatch ? session_ : batches_[batch]->settings;
        std::vector<BatchItem> items;
        std::vector<std::int64_t> records;
        // Because records are always passed here, startBatch takes each item's direction from its
        // kind; this flag only sets the batch's own direction, taken from the last row.
        bool download = true;
        for (const std::size_t row : batchRows) {
            const Item& it = *rows_[row].item;
            items.push_back(it.item);
            // What the cut attempt left on the server is used, not sent again.
            if (it.state == ItemState::Waiting && it.item.kind == BatchItem::Kind::Upload)
                items.back().continueUpload = true;
            // Passing the old record makes startBatch set it back to Queued instead of adding a
            // new one.
            records.push_back(it.record);
            download = it.download;
        }
        // The new batch's rows take the old rows' places rather than being added below.
        const int before = rowCount();
        // startBatch appends the rows of transfer items straight to rows_, after `before`.
        startBatch(settings, download, std::move(items), {}, std::move(records));
        const int added = rowCount() - before;
        {
            std::lock_guard lock(mutex_);
            // The i-th new row's item goes into the i-th old row. For example, with 8 rows and
            // rows 2 and 5 retried, new rows 8 and 9 move into 2 and 5, and the table is cut back
            // to 8.
            for (std::size_t i = 0; i < batchRows.size() && i < static_cast<std::size_t>(added);
                 ++i)
                rows_[batchRows[i]].item = rows_[static_cast<std::size_t>(before) + i].item;
        }
        if (added > 0) {
            beginRemoveRows(QModelIndex(), before, before + added - 1);
            rows_.resize(static_cast<std::size_t>(before));
            endRemoveRows();
        }
    }
    flush();
}

void TransfersModel::removeRows(const std::vector<int>& rows) {
    std::vector<int> sorted = rows;
    // Erasing from the bottom up keeps the rows still to go at their indexes; unique then drops
    // duplicates, which sorting has made adjacent.
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const int row : sorted) {
        if (row < 0 || row >= rowCount())
            continue;
        const ItemState state = stateOf(row);
        // Rows still queued or running stay in the table.
        if (state == ItemState::Queued || state == ItemState::Transferring)
            continue;
        // The record is read before the row is erased; 0 means the row has no queue record.
        const std::int64_t gone = rows_[static_cast<std::size_t>(row)].item->record;
        beginRemoveRows(QModelIndex(), row, row);
        {
            std::lock_guard lock(mutex_);
            rows_.erase(rows_.begin() + row);
        }
        endRemoveRows();
        if (queue_ && gone != 0)
            inQueue([gone](TransferQueue& queue) { queue.remove(gone); });
    }
    flush();
}

void TransfersModel::clearFinished() {
    std::vector<int> done;
    for (int row = 0; row < rowCount(); ++row)
        if (stateOf(row) == ItemState::Done)
            done.push_back(row);
    removeRows(done);
}

void TransfersModel::setSession(const TransferEngine::Settings& settings) {
    session_ = settings;
}

void TransfersModel::setConnections(int connections) {
    // The count is clamped to 1 to 10 and applied to the budgets that already exist, each shared
    // by every batch of one server text and user; new batches take connections_ as well.
    connections_ = std::clamp(connections, 1, 10);
    for (const auto& [server, budget] : budgets_)
        budget->setLimit(static_cast<std::size_t>(connections_));
}

void TransfersModel::endSession() {
    // The engines stop while the session's settings are still there; only then are the settings
    // cleared.
    stopAll();
    session_ = {};
}

void TransfersModel::stopAll() {
    for (const auto& batch : batches_) {
        {
            std::lock_guard lock(mutex_);
            // stopping is set before the engine goes, so the failed and cancelled callbacks it
            // fires while shutting down mark items Waiting rather than Failed or Cancelled.
            batch->stopping = true;
        }
        batch->engine.reset();
        std::vector<std::int64_t> waiting;
        {
            std::lock_guard lock(mutex_);
            // Once the engine is gone, no callback changes an item any more: whatever is still
            // Queued or Transferring, refused items included, waits for a connection. The null
            // check skips gaps that slotLocked leaves in items.
            for (const auto* list : {&batch->items, &batch->refused})
                for (const auto& it : *list)
                    if (it &&
                        (it->state == ItemState::Queued || it->state == ItemState::Transferring)) {
                        it->state = ItemState::Waiting;
                        if (it->record != 0)
                            waiting.push_back(it->record);
                    }
            // Marking the batch ended wakes any thread blocked in waitForeground.
            batch->ended = true;
            batch->changed.notify_all();
        }
        // All of the batch's waiting records change state in one queue call.
        if (queue_ && !waiting.empty())
            inQueue([&waiting](TransferQueue& queue) {
                queue.setState(waiting, TransferQueue::State::Waiting);
            });
    }
    // dirty_ is forced so the flush below redraws the new states.
    dirty_ = true;
    flush();
}

TransfersModel::ItemState TransfersModel::stateOf(int row) const {
    std::lock_guard lock(mutex_);
    // at() throws on a row out of range; the callers here check the range first.
    return rows_.at(static_cast<std::size_t>(row)).item->state;
}

QString TransfersModel::summary() const {
    std::size_t done = 0;
    std::size_t running = 0;
    double rate = 0.0;
    std::uint64_t left = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (const Row& row : rows_) {
            const Item& it = *row.item;
            if (it.state == ItemState::Done)
                ++done;
            if (it.state == ItemState::Transferring) {
                ++running;
                // The overall rate is the sum of each running item's average rate.
                const double seconds = std::chrono::duration<double>(now - it.started).count();
                if (seconds > 0.0)
                    rate += double(it.done) / seconds;
            }
            if (it.state == ItemState::Queued || it.state == ItemState::Transferring)
                left += it.item.size - std::min(it.done, it.item.size);
        }
    }
    QString text = QString::number(done) + QStringLiteral(" of ") + QString::number(rows_.size()) +
                   QStringLiteral(" done, ") + QString::number(running) +
                   QStringLiteral(" running, ") + sizeText(std::uint64_t(rate)) +
                   QStringLiteral("/s, ");
    // A time is given only at 1 B/s or more. For example, 90 MB left at 1 MB/s is 90 s, shown as
    // "1:30". Minutes are not split into hours, so 2 hours shows "120:00".
    if (rate >= 1.0 && left > 0) {
        const auto seconds = static_cast<qint64>(double(left) / rate);
        text += QString::number(seconds / 60) + QLatin1Char(':') +
                QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    } else {
        // "?" means bytes are left but there is no rate; "0:00" means nothing is left.
        text += left > 0 ? QStringLiteral("?") : QStringLiteral("0:00");
    }
    text += QStringLiteral(" left");
    if (paused_)
        text += QStringLiteral(" (paused)");
    return text;
}

void TransfersModel::refreshNow() {
    {
        std::lock_guard lock(mutex_);
        // dirty_ is forced so flush does not return early.
        dirty_ = true;
    }
    flush();
}

void TransfersModel::flush() {
    // pendingRows_ is filled by slotLocked on the engine threads; it is swapped out under the lock
    // so the rows can be inserted here with the begin/end signals on the model's thread.
    std::vector<Row> pending;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_)
            return;
        dirty_ = false;
        pending.swap(pendingRows_);
    }
    if (!pending.empty()) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(pending.size()) - 1);
        {
            std::lock_guard lock(mutex_);
            // rows_ changes only under the lock, as data() and the engine-thread readers expect.
            rows_.insert(rows_.end(), pending.begin(), pending.end());
        }
        endInsertRows();
    }
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit summaryChanged(summary());
}

}  // namespace tarvix::ui
