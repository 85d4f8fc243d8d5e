// The queue's SQLite file: one table of records, every write a transaction of its own.
#include "transfer/queue/TransferQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <utility>

#include "platform/core/RemotePath.h"

namespace tarvix::ui {

namespace {

// The column order matches the value(0) to value(10) reads in select, and openFile selects these
// names to check that the table has every one of them.
constexpr const char* kColumns =
    "id, batch, server, user_name, direction, kind, remote_path, local_path, size, state, reason";

// Every state, in the order stateFrom tries them.
constexpr TransferQueue::State kStates[] = {
    TransferQueue::State::Queued,    TransferQueue::State::Transferring,
    TransferQueue::State::Done,      TransferQueue::State::Failed,
    TransferQueue::State::Cancelled, TransferQueue::State::Waiting};

// Text that names no state, the empty string included, reads back as Waiting.
TransferQueue::State stateFrom(const QString& name) {
    for (const TransferQueue::State state : kStates)
        if (name == QLatin1String(TransferQueue::stateName(state)))
            return state;
    return TransferQueue::State::Waiting;
}

// Paths go into BLOB columns as their raw bytes, with no text conversion, so text() gives back the
// same bytes, even ones that are not UTF-8.
QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QVariant& value) {
    const QByteArray data = value.toByteArray();
    return std::string(data.constData(), std::size_t(data.size()));
}

// Runs one statement; false (and the reason in `error`) if it fails.
bool run(QSqlQuery& query, QString* error = nullptr) {
    // No caller in this file passes `error`; they only look at the result.
    if (query.exec())
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

// On success the new row id is written into `record.id`. TransferQueue::add and addYield hand
// those ids back through their reference parameter.
bool insert(const QSqlDatabase& db, TransferQueue::Record& record) {
    QSqlQuery query(db);
    query.prepare(
        "INSERT INTO items (batch, server, user_name, direction, kind, remote_path, "
        "local_path, size, state, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    query.addBindValue(qint64(record.batch));
    query.addBindValue(QString::fromStdString(record.server));
    query.addBindValue(QString::fromStdString(record.user));
    // Stored as text; select treats anything other than "download" as an upload.
    query.addBindValue(QString(record.download ? "download" : "upload"));
    query.addBindValue(int(record.kind));
    query.addBindValue(bytes(record.remotePath));
    query.addBindValue(bytes(record.localPath));
    query.addBindValue(qint64(record.size));
    query.addBindValue(QString(TransferQueue::stateName(record.state)));
    query.addBindValue(QString::fromStdString(record.reason));
    if (!run(query))
        return false;
    record.id = query.lastInsertId().toLongLong();
    return true;
}

// An id that matches no row still succeeds, because an UPDATE of zero rows executes without error.
bool update(const QSqlDatabase& db, std::int64_t id, TransferQueue::State state,
            const std::string& reason) {
    QSqlQuery query(db);
    query.prepare("UPDATE items SET state = ?, reason = ? WHERE id = ?");
    query.addBindValue(QString(TransferQueue::stateName(state)));
    query.addBindValue(QString::fromStdString(reason));
    query.addBindValue(qint64(id));
    return run(query);
}

// Runs `writes` in one transaction on `db`: all of it or nothing.
template <class Writes>
bool transaction(QSqlDatabase db, Writes writes) {
    // If the transaction cannot begin, nothing is written and the result is false.
    if (!db.transaction())
        return false;
    if (writes(db) && db.commit())
        return true;
    // Rolled back when `writes` returns false and also when the commit itself fails.
    db.rollback();
    return false;
}

}  // namespace

QString TransferQueue::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           "/tarvix-ftp/queue.sqlite";
}

// Download, LocalFolder and FetchFolder count as downloads; every other kind is stored as an
// upload.
TransferQueue::Record TransferQueue::recordOf(const BatchItem& item, std::string server,
                                              std::string user, std::int64_t batch) {
    Record record;
    record.batch = batch;
    record.server = std::move(server);
    record.user = std::move(user);
    record.download = item.kind == BatchItem::Kind::Download ||
                      item.kind == BatchItem::Kind::LocalFolder ||
                      item.kind == BatchItem::Kind::FetchFolder;
    record.kind = item.kind;
    record.remotePath = item.remotePath;
    record.localPath = item.localPath;
    record.size = item.size;
    return record;
}

// The name comes from the second part RemotePath::splitFolder returns: of the remote path for
// downloads, of the local path for uploads.
BatchItem TransferQueue::itemOf(const Record& record) {
    BatchItem item{record.kind, record.remotePath, record.localPath, record.size, {}};
    item.name =
        tarvix::net::RemotePath::splitFolder(record.download ? record.remotePath : record.localPath)
            .second;
    // Only Upload items go on from what the server already has; every other kind, LocalFolder and
    // FetchFolder included, leaves continueUpload false.
    item.continueUpload = record.kind == BatchItem::Kind::Upload;
    return item;
}

// These texts are what the state column holds. The literal names in the SQL of openFile,
// unfinished and clearFinished must match them.
const char* TransferQueue::stateName(State state) {
    switch (state) {
        case State::Queued:
            return "queued";
        case State::Transferring:
            return "transferring";
        case State::Done:
            return "done";
        case State::Failed:
            return "failed";
        case State::Cancelled:
            return "cancelled";
        case State::Waiting:
            return "waiting";
    }
    // Reached only by a value outside the enumerators.
    return "waiting";
}

// The prefix holds the object's address in hex, so two queues alive in one process never share a
// connection name.
TransferQueue::TransferQueue(QString path)
    : path_(std::move(path)), prefix_(QString("tarvix-queue-%1-").arg(quintptr(this), 0, 16)) {
    // openFile calls connectionLocked, which expects mutex_ to be held.
    std::lock_guard lock(mutex_);
    open_ = openFile();
}

// Every connection any thread made is dropped, under the lock.
TransferQueue::~TransferQueue() {
    std::lock_guard lock(mutex_);
    for (const auto& [thread, name] : connections_)
        QSqlDatabase::removeDatabase(name);
}

// One connection per thread, and the caller must hold mutex_. The first thread gets the prefix
// plus "0", the next thread the prefix plus "1".
QString TransferQueue::connectionLocked() const {
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [thread, name] : connections_)
        if (thread == self)
            return name;
    const QString name = prefix_ + QString::number(connections_.size());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(path_);
    // Another connection of ours (another thread) may hold the file for a moment.
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=30000");
    // Kept even when the open below fails, so that thread gets the same name back on every later
    // call.
    connections_.emplace_back(self, name);
    if (db.open()) {
        // Through to the disk at every commit: a kill or a power cut right after loses nothing.
        QSqlQuery pragma(db);
        // Only run when the connection opened.
        pragma.exec("PRAGMA synchronous = FULL");
    }
    return name;
}

// The folder is set to 0700, and the file to 0600 before SQLite touches it.
bool TransferQueue::openFile() {
    const QFileInfo file(path_);
    const QString folder = file.absolutePath();
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        error_ = "cannot make the folder " + folder;
        return false;
    }
    // Made private before SQLite writes anything into it; its journal takes the same mode.
    const QByteArray name = QFile::encodeName(path_);
    // O_NOFOLLOW makes the open fail when the path is a symbolic link; fchmod also narrows a file
    // that already existed with a wider mode.
    const int made = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made < 0 || ::fchmod(made, 0600) != 0) {
        if (made >= 0)
            ::close(made);
        error_ = "cannot make the file " + path_;
        return false;
    }
    ::close(made);

    // At most two tries: a failed first try moves the file aside and starts an empty one, and a
    // failed second try gives false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString connection = connectionLocked();
        {
            QSqlDatabase db = QSqlDatabase::database(connection, false);
            QSqlQuery query(db);
            // The checks stop at the first one that fails: open, integrity check, table creation,
            // then a select of every expected column.
            const bool sound =
                db.isOpen() && query.exec("PRAGMA quick_check") && query.next() &&
                query.value(0).toString() == "ok" &&
                query.exec(
                    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "batch INTEGER NOT NULL, server TEXT NOT NULL, user_name TEXT NOT NULL, "
                    "direction TEXT NOT NULL, kind INTEGER NOT NULL, remote_path BLOB NOT NULL, "
                    "local_path BLOB NOT NULL, size INTEGER NOT NULL, state TEXT NOT NULL, "
                    "reason TEXT NOT NULL DEFAULT '')") &&
                query.exec(QString("SELECT %1 FROM items LIMIT 0").arg(kColumns));
            if (sound) {
                // What an earlier run left unfinished waits for the user to connect again.
                if (!query.exec("UPDATE items SET state = 'waiting' "
                                "WHERE state IN ('queued', 'transferring')")) {
                    error_ = query.lastError().text();
                    return false;
                }
                return true;
            }
            // The query's error when the file opened, otherwise the connection's error.
            error_ = db.isOpen() ? query.lastError().text() : db.lastError().text();
            // Finished and closed, then this scope destroys `query` and `db` before
            // removeDatabase, since Qt wants no handle to the connection alive when it is removed.
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        // Only the constructing thread's connection exists yet, so clearing the list forgets
        // exactly the one just removed.
        connections_.clear();
        if (attempt > 0)
            break;
        // Kept for whoever wants to look at it; the queue begins anew.
        keptAside_ =
            path_ + ".damaged-" + QDateTime::currentDateTimeUtc().toString("yyyyMMdd-hhmmss-zzz");
        // Any failed check moves the file aside, including a file that would not open. If the
        // rename fails, the queue stays unopened and keptAside_ is left empty.
        if (!QFile::rename(path_, keptAside_)) {
            keptAside_.clear();
            return false;
        }
        // The result is not checked: there may be no journal.
        QFile::rename(path_ + "-journal", keptAside_ + "-journal");
        // O_EXCL fails if something already recreated the path after the rename.
        const int fresh = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fresh < 0)
            return false;
        ::close(fresh);
    }
    return false;
}

// One more than the largest batch: an empty table gives COALESCE(NULL, 0) + 1 = 1, and a largest
// batch of 4 gives 5. A failed query also gives 1.
std::int64_t TransferQueue::newBatch() {
    std::lock_guard lock(mutex_);
    QSqlQuery query(QSqlDatabase::database(connectionLocked(), false));
    if (query.exec("SELECT COALESCE(MAX(batch), 0) + 1 FROM items") && query.next())
        return query.value(0).toLongLong();
    return 1;
}

// All records or none. When it returns false, the ids already filled in belong to rows that were
// rolled back, so the caller must not use them.
bool TransferQueue::add(std::vector<Record>& records) {
    std::lock_guard lock(mutex_);
    return transaction(QSqlDatabase::database(connectionLocked(), false), [&](QSqlDatabase db) {
        for (Record& record : records)
            if (!insert(db, record))
                return false;
        return true;
    });
}

// The yield's rows and the walk record's change to done share one transaction.
bool TransferQueue::addYield(std::int64_t walkId, std::vector<Record>& records) {
    std::lock_guard lock(mutex_);
    return transaction(QSqlDatabase::database(connectionLocked(), false), [&](QSqlDatabase db) {
        for (Record& record : records)
            if (!insert(db, record))
                return false;
        return update(db, walkId, State::Done, {});
    });
}

// Every id gets the same state and reason; ids with no row are not an error.
bool TransferQueue::setState(const std::vector<std::int64_t>& ids, State state,
                             const std::string& reason) {
    std::lock_guard lock(mutex_);
    return transaction(QSqlDatabase::database(connectionLocked(), false), [&](QSqlDatabase db) {
        for (const std::int64_t id : ids)
            if (!update(db, id, state, reason))
                return false;
        return true;
    });
}

// `where` is pasted into the statement text, while the values are bound by name; rows come back in
// id order, and a failed query gives an empty list.
std::vector<TransferQueue::Record> TransferQueue::select(
    const QString& where, const std::vector<std::pair<QString, QVariant>>& values) const {
    std::lock_guard lock(mutex_);
    QSqlQuery query(QSqlDatabase::database(connectionLocked(), false));
    query.prepare(QString("SELECT %1 FROM items %2 ORDER BY id").arg(kColumns, where));
    for (const auto& [name, value] : values)
        query.bindValue(name, value);
    std::vector<Record> records;
    if (!query.exec())
        return records;
    while (query.next()) {
        Record record;
        record.id = query.value(0).toLongLong();
        record.batch = query.value(1).toLongLong();
        record.server = query.value(2).toString().toStdString();
        record.user = query.value(3).toString().toStdString();
        record.download = query.value(4).toString() == "download";
        record.kind = BatchItem::Kind(query.value(5).toInt());
        record.remotePath = text(query.value(6));
        record.localPath = text(query.value(7));
        record.size = std::uint64_t(query.value(8).toLongLong());
        record.state = stateFrom(query.value(9).toString());
        record.reason = query.value(10).toString().toStdString();
        records.push_back(std::move(record));
    }
    return records;
}

// Only records in the waiting state are matched, never queued ones.
std::vector<TransferQueue::Record> TransferQueue::unfinished(const std::string& server,
                                                             const std::string& user) const {
    return select(
        "WHERE state = 'waiting' AND server = :server AND user_name = :user",
        {{":server", QString::fromStdString(server)}, {":user", QString::fromStdString(user)}});
}

// An empty `where` selects every row.
std::vector<TransferQueue::Record> TransferQueue::all() const {
    return select({}, {});
}

// Ids are unique, so at most one row comes back.
std::optional<TransferQueue::Record> TransferQueue::find(std::int64_t id) const {
    std::vector<Record> found = select("WHERE id = :id", {{":id", qint64(id)}});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

// True also when no row has this id.
bool TransferQueue::remove(std::int64_t id) {
    std::lock_guard lock(mutex_);
    return transaction(QSqlDatabase::database(connectionLocked(), false), [&](QSqlDatabase db) {
        QSqlQuery query(db);
        query.prepare("DELETE FROM items WHERE id = ?");
        query.addBindValue(qint64(id));
        return run(query);
    });
}

// Only done and cancelled rows go; failed and waiting rows stay. The count comes from
// numRowsAffected.
int TransferQueue::clearFinished() {
    std::lock_guard lock(mutex_);
    int removed = 0;
    transaction(QSqlDatabase::database(connectionLocked(), false), [&](QSqlDatabase db) {
        QSqlQuery query(db);
        if (!query.exec("DELETE FROM items WHERE state IN ('done', 'cancelled')"))
            return false;
        removed = query.numRowsAffected();
        return true;
    });
    return removed;
}

}  // namespace tarvix::ui
