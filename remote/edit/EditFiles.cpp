// The session's files edited in place and their private folders.
#include "remote/edit/EditFiles.h"

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "remote/edit/DesktopFileOpener.h"

namespace tarvix::ui {

namespace {

// Makes the folder 0700 where it is missing. The cache folder above may be a link (some move
// ~/.cache elsewhere); the last one must be a real folder of this user's, and is made private
// if it is not.
bool makePrivateFolder(const QByteArray& path, bool last, QString& why) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if ((last ? ::lstat(path.constData(), &info) : ::stat(path.constData(), &info)) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || (last && info.st_uid != ::getuid())) {
        why = QFile::decodeName(path) + QStringLiteral(" is not a folder of yours");
        return false;
    }
    if (last && (info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

EditFiles::EditFiles()
    : desktopOpener_(std::make_unique<DesktopFileOpener>()), opener_(desktopOpener_.get()) {}

EditFiles::~EditFiles() = default;

QString EditFiles::rootPath() {
    // The generic cache folder is $XDG_CACHE_HOME, or ~/.cache without it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/tarvix-ftp/edit");
}

EditSession* EditFiles::begin(const EditSession::Target& target, QString& why) {
    const QString root = rootPath();
    const QString cache = root.section(QLatin1Char('/'), 0, -3);
    for (const QString& folder : {cache, cache + QStringLiteral("/tarvix-ftp"), root}) {
        if (!makePrivateFolder(QFile::encodeName(folder), folder == root, why))
            return nullptr;
    }
    const int id = nextId_++;
    auto session = EditSession::create(id, target, root, settleMs_, why);
    if (!session)
        return nullptr;
    // Queued: the window may end the session while it deals with the save.
    connect(session.get(), &EditSession::saved, this, &EditFiles::saved, Qt::QueuedConnection);
    EditSession* made = session.get();
    sessions_.emplace(id, std::move(session));
    return made;
}

EditSession* EditFiles::find(int id) const {
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

void EditFiles::end(int id) {
    sessions_.erase(id);
}

void EditFiles::endAll() {
    sessions_.clear();
}

}  // namespace tarvix::ui
