// EditSession: one server file edited in place. Its private copy (in a folder of its own that
// goes with the session), the watch on the copy, and what the server's file was like when it
// came down, so a change made there meanwhile is noticed before it is overwritten.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvix::ui {

class EditSession : public QObject {
    Q_OBJECT

public:
    // Which server file, as the tree and the server box named it.
    struct Target {
        QString name;              // shown to the user
        QString server;            // the server text as the user typed it
        std::string remoteFolder;  // the server's bytes, absolute
        std::string remoteName;    // a plain name inside it
    };

    // The server's file as a listing showed it; a file the listing did not have is not present.
    struct ServerStamp {
        bool present = false;
        std::uint64_t size = 0;
        std::uint64_t modified = 0;  // the listing's time as one number; 0 when it gave none
        bool operator==(const ServerStamp&) const = default;
    };

    // Makes the session's private folder (mode 0700) inside `editRoot`; null, with the reason
    // in `why`, when it cannot be made.
    static std::unique_ptr<EditSession> create(int id, const Target& target,
                                               const QString& editRoot, int settleMs, QString& why);
    // The private folder goes, with the copy and whatever an editor left beside it.
    ~EditSession() override;
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;

    int id() const { return id_; }
    const Target& target() const { return target_; }
    const QString& folder() const { return folder_; }
    QString localPath() const;
    QByteArray localPathBytes() const;

    const ServerStamp& serverStamp() const { return serverStamp_; }
    void setServerStamp(const ServerStamp& stamp) { serverStamp_ = stamp; }
    bool uploadWithoutAsking() const { return uploadWithoutAsking_; }
    void setUploadWithoutAsking(bool on) { uploadWithoutAsking_ = on; }

    // Watches the copy once it has come down: saves from now on are reported.
    void startWatching();
    // The reported save has been dealt with (uploaded or not).
    void done() { pending_ = false; }
    // The save could not be dealt with yet: it is reported again after the settle time.
    void retryLater() { settle_.start(); }

signals:
    // The copy was saved, and nothing has changed it for the settle time since.
    void saved(int id);

private:
    // What tells one save of the copy from another.
    struct LocalStamp {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        bool operator==(const LocalStamp&) const = default;
    };

    EditSession(int id, const Target& target, QString folder, int settleMs);
    LocalStamp localStamp() const;
    void changed();
    void settled();

    int id_;
    Target target_;
    QString folder_;
    ServerStamp serverStamp_;
    bool uploadWithoutAsking_ = false;
    LocalStamp lastSeen_;
    bool pending_ = false;  // a save waits to be dealt with
    QFileSystemWatcher watcher_;
    QTimer settle_;
};

}  // namespace tarvix::ui
