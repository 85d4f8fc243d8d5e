// The Transfers window's rows and the engines behind them; the engines' reports, gathered under
// one lock, reach the table on the model's own thread at the next tick.
#include "transfer/TransfersModel.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"

namespace tarvix::ui {

using Clock = std::chrono::steady_clock;

namespace {

// The table redraws at most this often.
constexpr int kTickMs = 100;

// A row of a batch started in this run: no batch of this model.
constexpr std::size_t kNoBatch = static_cast<std::size_t>(-1);

bool isTransfer(const BatchItem& item) {
    return item.kind == BatchItem::Kind::Download || item.kind == BatchItem::Kind::Upload ||
           item.kind == BatchItem::Kind::Refused;
}

bool isWalk(const BatchItem& item) {
    return item.kind == BatchItem::Kind::FetchFolder || item.kind == BatchItem::Kind::SendFolder;
}

// A record the table shows: a transfer, or a folder still to walk.
bool shown(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::Download || kind == BatchItem::Kind::Upload ||
           kind == BatchItem::Kind::FetchFolder || kind == BatchItem::Kind::SendFolder;
}

bool downloads(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::Download || kind == BatchItem::Kind::LocalFolder ||
           kind == BatchItem::Kind::FetchFolder;
}

// The error number and the server's words: the reply's code line where the server gave one, else
// what the layer knows of it.
QString reasonOf(const BatchFailure& failure) {
    QString words = QString::fromUtf8(failure.detail).trimmed();
    const qsizetype lastBreak = words.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak >= 0)
        words = words.mid(lastBreak + 1).trimmed();
    if (words.isEmpty())
        words = QString::fromLatin1(failure.call);
    return QString::number(static_cast<std::int32_t>(failure.error)) + QLatin1Char(' ') + words;
}

QString sizeText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

}  // namespace

// Runs the queue's work one job after the other on a thread of its own, each caller waiting for
// its job: Qt SQL's connections serve the thread that made them, and the engines' threads come
// and go (a new one may even get a finished one's id).
class TransfersModel::QueueThread {
public:
    QueueThread() : thread_([this] { loop(); }) {}
    ~QueueThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    QueueThread(const QueueThread&) = delete;
    QueueThread& operator=(const QueueThread&) = delete;

    void run(const std::function<void()>& job) {
        std::unique_lock lock(mutex_);
        const std::uint64_t mine = ++posted_;
        jobs_.push_back(&job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_ >= mine; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            const std::function<void()>* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            (*job)();
            lock.lock();
            ++finished_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<const std::function<void()>*> jobs_;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the members above are made
};

void TransfersModel::inQueue(const std::function<void(TransferQueue&)>& job) const {
    if (!queue_)
        return;
    queueThread_->run([&] { job(*queue_); });
}

struct TransfersModel::Item {
    BatchItem item;
    bool download = true;
    ItemState state = ItemState::Queued;
    std::uint64_t done = 0;
    BatchFailure failure;
    Clock::time_point started;
    Clock::time_point ended;
    std::size_t batch = 0;    // kNoBatch: left by an earlier run
    std::int64_t record = 0;  // in the queue; 0: none
    std::string server;       // the server text and user it belongs to
    std::string user;
    std::size_t index = 0;  // the engine's, in its batch
};

struct TransfersModel::Batch {
    std::size_t id = 0;
    TransferEngine::Settings settings;
    bool download = true;
    std::vector<std::shared_ptr<Item>> items;  // by the engine's index, folder steps included
    // Items planning refused: reported once the rest has ended, as a walk that reaches them
    // last would have; handed to no engine.
    std::vector<std::shared_ptr<Item>> refused;
    // What the engine's walks refused or could not list (too deep, too many, a name not plain,
    // a folder the server refused): asked about once the rest has ended too, so a "No" never
    // keeps back what lies above it.
    std::vector<std::shared_ptr<Item>> refusedByWalks;
    Foreground foreground;
    std::condition_variable changed;  // with the model's lock
    bool background = false;
    bool ended = false;
    bool stopping = false;  // the session closes: what stops now waits for a connection
    std::vector<std::shared_ptr<Item>> failures;
    std::size_t transfers = 0;
    std::size_t startedCount = 0;
    QString label;                // the item most recently started
    std::uint64_t bytesDone = 0;  // the sum of the items' `done`, kept as they report
    std::uint64_t totalBytes = 0;
    std::unique_ptr<TransferEngine> engine;  // last: its threads go before the members above
};

// Under the model's lock: the item has moved `done` bytes so far (0 as it starts again).
void TransfersModel::moved(Batch& batch, Item& item, std::uint64_t done) {
    batch.bytesDone = batch.bytesDone - item.done + done;
    item.done = done;
}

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
        queueThread_->run([this] { queue_.reset(); });
    }
}

int TransfersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TransfersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransfersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kTitles[] = {"Direction", "Name",     "Server path", "Local path",
                                          "Size",      "Progress", "Rate",        "State"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(kTitles[section]);
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
        return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() >= Size && index.column() <= Rate
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    std::lock_guard lock(mutex_);
    const Item& it = *rows_[static_cast<std::size_t>(index.row())].item;
    const auto now = Clock::now();
    switch (index.column()) {
        case Direction:
            return it.download ? QStringLiteral("Download") : QStringLiteral("Upload");
        case Name:
            return it.download ? RemoteName::decode(it.item.name)
                               : QFile::decodeName(QByteArray::fromStdString(it.item.name));
        case ServerPath:
            return RemoteName::decode(it.item.remotePath);
        case LocalPath:
            return QFile::decodeName(QByteArray::fromStdString(it.item.localPath));
        case Size:
            return sizeText(it.item.size);
        case Progress: {
            if (it.state == ItemState::Done)
                return QStringLiteral("100%");
            if (it.item.size == 0)
                return it.done > 0 ? sizeText(it.done) : QString();
            const std::uint64_t done = std::min(it.done, it.item.size);
            return QString::number(done * 100 / it.item.size) + QLatin1Char('%');
        }
        case Rate: {
            if (it.state != ItemState::Transferring && it.state != ItemState::Done)
                return QString();
            const auto until = it.state == ItemState::Done ? it.ended : now;
            const double seconds = std::chrono::duration<double>(until - it.started).count();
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
                    return QStringLiteral("Failed: ") + reasonOf(it.failure);
                case ItemState::Cancelled:
                    return QStringLiteral("Cancelled");
                case ItemState::Waiting:
                    return QStringLiteral("Waiting for connection");
            }
    }
    return {};
}

void TransfersModel::keepIn(std::unique_ptr<TransferQueue> queue) {
    if (!queue || !queue->isOpen())
        return;
    queueThread_ = std::make_unique<QueueThread>();
    queue_ = std::move(queue);
    std::vector<Row> loaded;
    std::vector<TransferQueue::Record> all;
    inQueue([&all](TransferQueue& queue) { all = queue.all(); });
    for (const TransferQueue::Record& record : all) {
        if (record.state != TransferQueue::State::Waiting || !shown(record.kind))
            continue;
        auto it = std::make_shared<Item>();
        it->item = {record.kind, record.remotePath, record.localPath, record.size, {}};
        it->item.name = tarvix::net::RemotePath::splitFolder(record.download ? record.remotePath
                                                                             : record.localPath)
                            .second;
        it->download = record.download;
        it->state = ItemState::Waiting;
        it->batch = kNoBatch;
        it->record = record.id;
        it->server = record.server;
        it->user = record.user;
        loaded.push_back({std::move(it)});
    }
    if (loaded.empty())
        return;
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
    bool download = true;
    for (const TransferQueue::Record& record : records) {
        BatchItem item = TransferQueue::itemOf(record);
        if (isTransfer(item) || isWalk(item)) {
            ++shown;
            download = record.download;
        }
        items.push_back(std::move(item));
        ids.push_back(record.id);
    }
    if (items.empty())
        return 0;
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
            if (old.item->state == ItemState::Waiting && found != byRecord.end()) {
                old.item = found->second;
                placed.insert(found->first);
            }
        }
        for (auto row = rows_.begin() + before; row != rows_.end(); ++row)
            if (!placed.count(row->item->record))
                left.push_back(*row);
    }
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
    return shown;
}

void TransfersModel::record(const Item& item, TransferQueue::State state,
                            const std::string& reason) {
    if (queue_ && item.record != 0)
        inQueue([&](TransferQueue& queue) { queue.setState({item.record}, state, reason); });
}

std::size_t TransfersModel::addBatch(const TransferEngine::Settings& settings, bool download,
                                     std::vector<BatchItem> items, Foreground foreground) {
    return startBatch(settings, download, std::move(items), std::move(foreground), {});
}

std::size_t TransfersModel::startBatch(const TransferEngine::Settings& settings, bool download,
                                       std::vector<BatchItem> items, Foreground foreground,
                                       std::vector<std::int64_t> records) {
    auto owned = std::make_unique<Batch>();
    Batch* const b = owned.get();
    b->id = batches_.size();
    b->settings = settings;
    b->settings.connections = static_cast<std::size_t>(connections_);
    std::shared_ptr<ConnectionBudget>& budget = budgets_[{settings.server, settings.user}];
    if (!budget)
        budget = std::make_shared<ConnectionBudget>(b->settings.connections);
    b->settings.budget = budget;
    b->download = download;
    b->foreground = std::move(foreground);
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
        it->download = records.empty() ? download : downloads(item.kind);
        it->batch = b->id;
        it->server = settings.server;
        it->user = settings.user;
        if (i < records.size() && records[i] != 0) {
            it->record = records[i];
            again.push_back(records[i]);
        } else if (queue_ && item.kind != BatchItem::Kind::Refused) {
            if (queueBatch == 0)
                inQueue([&queueBatch](TransferQueue& queue) { queueBatch = queue.newBatch(); });
            toRecord.push_back(
                TransferQueue::recordOf(item, settings.server, settings.user, queueBatch));
            recorded.push_back(it.get());
        }
        if (isTransfer(item)) {
            ++b->transfers;
            b->totalBytes += item.size;
            newRows.push_back({it});
        }
        if (item.kind == BatchItem::Kind::Refused) {
            b->refused.push_back(std::move(it));
        } else {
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
        if (added)
            for (std::size_t i = 0; i < toRecord.size(); ++i)
                recorded[i]->record = toRecord[i].id;
    }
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
            if (starting && isTransfer(it.item)) {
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
        record(*itemAt(b, index), TransferQueue::State::Transferring);
        {
            std::lock_guard lock(mutex_);
            Item& it = *b->items[index];
            it.state = ItemState::Transferring;
            moved(*b, it, 0);
            it.started = Clock::now();
            dirty_ = true;
        }
        status(index, true);
    };
    callbacks.progress = [this, b, status](std::size_t index, std::uint64_t done, std::uint64_t) {
        {
            std::lock_guard lock(mutex_);
            moved(*b, *b->items[index], done);
            dirty_ = true;
        }
        status(index, false);
    };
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
        if (!b->background && !b->stopping &&
            (failedItem.kind == BatchItem::Kind::Refused || isWalk(failedItem))) {
            b->refusedByWalks.push_back(b->items[index]);
        } else if (!b->background && !b->stopping && isTransfer(failedItem)) {
            // The user is asked whether to go on: nothing new starts meanwhile.
            b->engine->pause();
            b->failures.push_back(b->items[index]);
            b->changed.notify_all();
        }
    };
    callbacks.cancelled = [this, b, end](std::size_t index) {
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
            for (const auto& it : b->refused) {
                if (it->state != ItemState::Queued)
                    continue;
                it->failure = it->item.refusal;
                it->state = b->stopping ? ItemState::Waiting : ItemState::Failed;
                if (!b->background && !b->stopping)
                    b->failures.push_back(it);
            }
            if (!b->background && !b->stopping)
                b->failures.insert(b->failures.end(), b->refusedByWalks.begin(),
                                   b->refusedByWalks.end());
            b->refusedByWalks.clear();
            dirty_ = true;
            b->ended = true;
            b->changed.notify_all();
        }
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
    if (paused_)
        b->engine->pause();
    if (!newRows.empty()) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(newRows.size()) - 1);
        rows_.insert(rows_.end(), newRows.begin(), newRows.end());
        endInsertRows();
    }
    batches_.push_back(std::move(owned));
    b->engine->add(std::move(engineItems));
    return b->id;
}

std::shared_ptr<TransfersModel::Item> TransfersModel::itemAt(Batch* b, std::size_t index) const {
    std::lock_guard lock(mutex_);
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
        if (isTransfer(item)) {
            ++b.transfers;
            b.totalBytes += item.size;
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
    const std::shared_ptr<Item> walker = itemAt(&b, walk);
    std::vector<std::shared_ptr<Item>> made;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < yielded.size(); ++i)
            made.push_back(slotLocked(b, first + i, yielded[i]));
    }
    if (!queue_ || walker->record == 0)
        return;
    std::vector<TransferQueue::Record> records;
    std::vector<Item*> recorded;
    for (std::size_t i = 0; i < yielded.size(); ++i) {
        const BatchItem& item = yielded[i];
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
    const std::shared_ptr<Item> it = b->failures.front();
    b->failures.erase(b->failures.begin());
    return std::pair(it->item, it->failure);
}

bool TransfersModel::waitForeground(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (!b)
        return true;
    std::unique_lock lock(mutex_);
    b->changed.wait(lock, [b] { return b->ended || b->background || !b->failures.empty(); });
    return b->ended && b->failures.empty();
}

void TransfersModel::sendToBackground(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (!b)
        return;
    std::lock_guard lock(mutex_);
    b->background = true;
    b->failures.clear();
    if (b->engine && !paused_)
        b->engine->resume();
    b->changed.notify_all();
}

void TransfersModel::continueBatch(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (b && b->engine && !paused_)
        b->engine->resume();
}

void TransfersModel::cancelBatch(std::size_t batch) {
    Batch* b = batchOf(batch);
    if (b && b->engine) {
        b->engine->cancel();
        b->engine->resume();
    }
}

bool TransfersModel::batchEnded(std::size_t batch) const {
    Batch* b = batchOf(batch);
    std::lock_guard lock(mutex_);
    return !b || b->ended;
}

void TransfersModel::pauseAll() {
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
            asking = !batch->failures.empty();
        }
        if (batch->engine && !asking)
            batch->engine->resume();
    }
    emit summaryChanged(summary());
}

void TransfersModel::cancelRows(const std::vector<int>& rows) {
    if (rows.empty()) {
        for (const auto& batch : batches_)
            cancelBatch(batch->id);
        return;
    }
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
            if (it.batch == kNoBatch && (session_.server != it.server || session_.user != it.user))
                continue;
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
        bool download = true;
        for (const std::size_t row : batchRows) {
            const Item& it = *rows_[row].item;
            items.push_back(it.item);
            // What the cut attempt left on the server is used, not sent again.
            if (it.state == ItemState::Waiting && it.item.kind == BatchItem::Kind::Upload)
                items.back().continueUpload = true;
            records.push_back(it.record);
            download = it.download;
        }
        // The new batch's rows take the old rows' places rather than being added below.
        const int before = rowCount();
        startBatch(settings, download, std::move(items), {}, std::move(records));
        const int added = rowCount() - before;
        {
            std::lock_guard lock(mutex_);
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
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const int row : sorted) {
        if (row < 0 || row >= rowCount())
            continue;
        const ItemState state = stateOf(row);
        if (state == ItemState::Queued || state == ItemState::Transferring)
            continue;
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
    connections_ = std::clamp(connections, 1, 10);
    for (const auto& [server, budget] : budgets_)
        budget->setLimit(static_cast<std::size_t>(connections_));
}

void TransfersModel::stopAll() {
    for (const auto& batch : batches_) {
        {
            std::lock_guard lock(mutex_);
            batch->stopping = true;
        }
        batch->engine.reset();
        std::vector<std::int64_t> waiting;
        {
            std::lock_guard lock(mutex_);
            for (const auto* list : {&batch->items, &batch->refused})
                for (const auto& it : *list)
                    if (it &&
                        (it->state == ItemState::Queued || it->state == ItemState::Transferring)) {
                        it->state = ItemState::Waiting;
                        if (it->record != 0)
                            waiting.push_back(it->record);
                    }
            batch->ended = true;
            batch->changed.notify_all();
        }
        if (queue_ && !waiting.empty())
            inQueue([&waiting](TransferQueue& queue) {
                queue.setState(waiting, TransferQueue::State::Waiting);
            });
    }
    dirty_ = true;
    flush();
}

TransfersModel::ItemState TransfersModel::stateOf(int row) const {
    std::lock_guard lock(mutex_);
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
    if (rate >= 1.0 && left > 0) {
        const auto seconds = static_cast<qint64>(double(left) / rate);
        text += QString::number(seconds / 60) + QLatin1Char(':') +
                QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    } else {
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
        dirty_ = true;
    }
    flush();
}

void TransfersModel::flush() {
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
            rows_.insert(rows_.end(), pending.begin(), pending.end());
        }
        endInsertRows();
    }
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit summaryChanged(summary());
}

}  // namespace tarvix::ui
