// TransfersModel: the rows of the Transfers window, one per item of every batch handed to the
// transfer engine, and the engines that run them. No widget: the window, the progress dialog and
// the tests read it alike. The engines report on their worker threads; the model gathers those
// reports and shows them on its own thread at most ten times a second.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/TransferBatch.h"
#include "transfer/engine/TransferEngine.h"
#include "transfer/queue/TransferQueue.h"

namespace tarvix::ui {

class JobThread;

class TransfersModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Direction,
        Name,
        ServerPath,
        LocalPath,
        Size,
        Progress,
        Rate,
        State,
        ColumnCount
    };
    enum class ItemState { Queued, Transferring, Done, Failed, Cancelled, Waiting };

    // What a batch waiting in the foreground hears, on the engine's threads.
    struct Foreground {
        // "Downloading 3 of 12: NAME" as an item starts, and the bytes moved of the whole batch.
        std::function<void(const QString& label, std::uint64_t bytes, std::uint64_t total)> status;
    };

    explicit TransfersModel(QObject* parent = nullptr);
    ~TransfersModel() override;

    // From now on every row is kept in `queue`, each change in its own transaction; what an
    // earlier run left unfinished there comes in as rows waiting for a connection.
    void keepIn(std::unique_ptr<TransferQueue> queue);
    // The transfers with the server text and user that wait for a connection (folders still to
    // walk counted too).
    std::size_t waitingFor(const std::string& server, const std::string& user) const;
    // Continues them in the background, logged in with `settings` (its server text and user):
    // downloads resume from their hidden partial files, uploads go on from their hidden files on
    // the server. Returns how many went.
    std::size_t continueWaiting(const TransferEngine::Settings& settings);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Queues the items on an engine of their own, logged in with `settings` (its connection
    // count is the model's); returns the batch's number. Folder steps run but get no row.
    std::size_t addBatch(const TransferEngine::Settings& settings, bool download,
                         std::vector<BatchItem> items, Foreground foreground = {});
    // The batch's first failure not yet handed out, pausing its engine until it is answered
    // (continue() or cancelBatch()); only for a batch in the foreground.
    std::optional<std::pair<BatchItem, BatchFailure>> takeFailure(std::size_t batch);
    // Blocks (any thread) until the batch has ended, failed in the foreground or was sent to
    // the background; true when it has ended.
    bool waitForeground(std::size_t batch);
    // From then on the batch runs in the background: failures stay in their rows.
    void sendToBackground(std::size_t batch);
    void continueBatch(std::size_t batch);
    void cancelBatch(std::size_t batch);
    bool batchEnded(std::size_t batch) const;

    // The Transfers window's buttons. Rows are the table's.
    void pauseAll();
    void resumeAll();
    bool paused() const { return paused_; }
    // Stops the items of the given rows, every batch when none is given.
    void cancelRows(const std::vector<int>& rows);
    // Failed and cancelled rows go again, as one new batch for each server they belong to.
    void retryRows(const std::vector<int>& rows);
    // Takes ended rows out of the table; rows still queued or running stay.
    void removeRows(const std::vector<int>& rows);
    void clearFinished();
    // The session's settings, which every engine connection logs in with (empty when there is
    // none; the password stays in memory only): Retry takes rows of an earlier run with its
    // server text and user on them.
    void setSession(const TransferEngine::Settings& settings);
    const TransferEngine::Settings& session() const { return session_; }
    // Connections the batches of each server may use together (1 to 10), running ones included.
    void setConnections(int connections);
    int connections() const { return connections_; }
    // The session closes: every engine stops, and what has not ended waits for a connection.
    void stopAll();
    // stopAll(), and the session's settings go.
    void endSession();

    ItemState stateOf(int row) const;
    // "N of M done, K running, RATE, TIME left".
    QString summary() const;
    // Brings what the engines reported since into the table now rather than at the next tick.
    void refreshNow();

signals:
    // A batch has ended, with the server folders its items went into (uploads) or the local
    // ones (downloads).
    void batchFinished(std::size_t batch);
    void summaryChanged(const QString& summary);

private:
    struct Item;
    struct Batch;
    struct Row {
        std::shared_ptr<Item> item;
    };
    Batch* batchOf(std::size_t batch) const;
    // Starts a batch; `records` (by item, 0 for none yet) are the queue's records the items
    // continue.
    std::size_t startBatch(const TransferEngine::Settings& settings, bool download,
                           std::vector<BatchItem> items, Foreground foreground,
                           std::vector<std::int64_t> records);
    std::shared_ptr<Item> itemAt(Batch* b, std::size_t index) const;
    bool stoppingOf(Batch* b) const;
    // Under mutex_: the item of engine index `index`, made from `item` if not yet there.
    std::shared_ptr<Item> slotLocked(Batch& b, std::size_t index, const BatchItem& item) const;
    // A walk's yield: items (and rows) from `first` on, recorded with the walk's end.
    void planned(Batch& b, std::size_t walk, std::size_t first,
                 const std::vector<BatchItem>& yielded);
    // Writes an item's new state into the queue, if it has a record there.
    void record(const Item& item, TransferQueue::State state, const std::string& reason = {});
    static void moved(Batch& batch, Item& item, std::uint64_t done);
    void flush();

    mutable std::mutex mutex_;  // the items' states, which the engines' threads write
    std::vector<Row> rows_;
    mutable std::vector<Row>
        pendingRows_;  // under mutex_: yielded by walks, shown at the next tick
    // Runs `job` on the queue's own thread and waits for it; nothing without a queue.
    void inQueue(const std::function<void(TransferQueue&)>& job) const;
    std::unique_ptr<JobThread> queueThread_;
    std::unique_ptr<TransferQueue> queue_;
    std::vector<std::unique_ptr<Batch>> batches_;
    // The connections of every batch with one server text and user.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<ConnectionBudget>> budgets_;
    QTimer tick_;
    mutable bool dirty_ = false;  // under mutex_: something to redraw at the next tick
    bool paused_ = false;
    int connections_ = 4;
    TransferEngine::Settings session_;
};

}  // namespace tarvix::ui
