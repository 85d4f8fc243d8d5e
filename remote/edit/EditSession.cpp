// One file edited in place: its private folder, and saves reported once they have settled.
#include "remote/edit/EditSession.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

namespace tarvix::ui {

std::unique_ptr<EditSession> EditSession::create(int id, const Target& target,
                                                 const QString& editRoot, int settleMs,
                                                 QString& why) {
    // mkdtemp makes the folder 0700 under a name nobody could have guessed beforehand.
    QByteArray pattern = QFile::encodeName(editRoot) + "/XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<EditSession>(
        new EditSession(id, target, QFile::decodeName(pattern), settleMs));
}

EditSession::EditSession(int id, const Target& target, QString folder, int settleMs)
    : id_(id), target_(target), folder_(std::move(folder)) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &EditSession::settled);
    // The folder too: editors that save by writing a new file and renaming it over the old
    // one leave the watch on the file behind.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &EditSession::changed);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &EditSession::changed);
}

EditSession::~EditSession() {
    if (const QStringList watched = watcher_.files() + watcher_.directories(); !watched.isEmpty())
        watcher_.removePaths(watched);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder_).toStdString()),
                                ignored);
}

QString EditSession::localPath() const {
    return QFile::decodeName(localPathBytes());
}

QByteArray EditSession::localPathBytes() const {
    return QFile::encodeName(folder_) + '/' + QByteArray::fromStdString(target_.remoteName);
}

EditSession::LocalStamp EditSession::localStamp() const {
    struct stat info {};
    if (::stat(localPathBytes().constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

void EditSession::startWatching() {
    lastSeen_ = localStamp();
    watcher_.addPath(folder_);
    watcher_.addPath(localPath());
}

void EditSession::changed() {
    // A file replaced by a rename is a new one to the watcher.
    const QString path = localPath();
    if (!watcher_.files().contains(path) && QFile::exists(path))
        watcher_.addPath(path);
    settle_.start();
}

void EditSession::settled() {
    const LocalStamp now = localStamp();
    // Half way through an editor's save the file may be missing; its end is another change.
    if (!now.present)
        return;
    // Swap and backup files beside the copy change the folder, not the copy.
    if (!(now == lastSeen_)) {
        lastSeen_ = now;
        pending_ = true;
    }
    if (pending_)
        emit saved(id_);
}

}  // namespace tarvix::ui
