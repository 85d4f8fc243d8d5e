// TransferQueue: the transfers the user asked for, kept in an SQLite file so that a program
// that was closed or killed finds its unfinished ones at the next start. Widget-free (Qt Core
// and Qt SQL). Each change is its own transaction, written through to the disk before the call
// returns. No password is ever stored.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QVariant>

#include "transfer/TransferBatch.h"

namespace tarvix::ui {

class TransferQueue {
public:
    enum class State { Queued, Transferring, Done, Failed, Cancelled, Waiting };

    struct Record {
        std::int64_t id = 0;
        std::int64_t batch = 0;
        std::string server;  // the server text as the user typed it
        std::string user;
        bool download = true;
        BatchItem::Kind kind = BatchItem::Kind::Download;
        std::string remotePath;  // bytes as the server spells them
        std::string localPath;   // bytes as the disk spells them
        std::uint64_t size = 0;
        State state = State::Queued;
        std::string reason;  // why it failed
    };

    // $XDG_DATA_HOME/tarvix-ftp/queue.sqlite.
    static QString defaultPath();
    // The word a state is stored as ("queued", "transferring", ...).
    static const char* stateName(State state);
    // The record an item is kept as, in the queue's batch `batch`; id and state are the queue's.
    static Record recordOf(const BatchItem& item, std::string server, std::string user,
                           std::int64_t batch);
    // The item a record stands for, to give an engine again: an upload goes on from the hidden
    // file the cut attempt left on the server.
    static BatchItem itemOf(const Record& record);

    // Opens the queue at `path`, made if missing (its folder 0700, the file 0600). Items left
    // Queued or Transferring by an earlier run become Waiting. A file that is no sound queue is
    // renamed aside (keptAside()) and a new one begun.
    explicit TransferQueue(QString path = defaultPath());
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // False with error() when the file could not be opened or made.
    bool isOpen() const { return open_; }
    const QString& error() const { return error_; }
    // Where a damaged file was moved to; empty if none was.
    const QString& keptAside() const { return keptAside_; }

    // A batch number no record has yet.
    std::int64_t newBatch();
    // Adds records (their id is set) in one transaction; false on a failed write.
    bool add(std::vector<Record>& records);
    // Adds what a folder's walk yielded and marks the walk `walkId` Done, in one transaction:
    // killed in between, the walk is neither done twice nor its yield lost.
    bool addYield(std::int64_t walkId, std::vector<Record>& records);
    // One record's new state (and the reason of a failure); the other records given go to
    // the same state in the same transaction.
    bool setState(const std::vector<std::int64_t>& ids, State state,
                  const std::string& reason = {});

    // Records of an earlier run left Waiting for the server text and user, oldest first.
    std::vector<Record> unfinished(const std::string& server, const std::string& user) const;
    std::vector<Record> all() const;
    std::optional<Record> find(std::int64_t id) const;
    bool remove(std::int64_t id);
    // Removes the Done and Cancelled records; returns how many.
    int clearFinished();

private:
    // This thread's connection to the file (a Qt SQL connection serves one thread only).
    QString connectionLocked() const;
    bool openFile();
    std::vector<Record> select(const QString& where,
                               const std::vector<std::pair<QString, QVariant>>& values) const;

    QString path_;
    QString prefix_;  // of this queue's connection names
    bool open_ = false;
    QString error_;
    QString keptAside_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::thread::id, QString>> connections_;
};

}  // namespace tarvix::ui
