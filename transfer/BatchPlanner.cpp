// What the window hands the transfer engine for a batch, and the batch's words for a failure.
#include "transfer/BatchPlanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"

namespace tarvix::ui {

using namespace tarvix::net;

QString BatchPlanner::failureLine(const BatchFailure& failure) {
    if (failure.error == ERROR_INTERNET_EXTENDED_ERROR) {
        const QString reply = QString::fromUtf8(failure.detail);
        // A multi-line reply ends on its code line, which says what happened.
        const qsizetype lastBreak = reply.lastIndexOf(QStringLiteral("\r\n"));
        return lastBreak < 0 ? reply : reply.mid(lastBreak + 2);
    }
    QString line = QString::fromLatin1(failure.call) + QStringLiteral(" Err: ") +
                   QString::number(static_cast<std::int32_t>(failure.error));
    if (!failure.detail.empty())
        line += QLatin1Char(' ') + QString::fromUtf8(failure.detail);
    return line;
}

std::vector<BatchItem> BatchPlanner::planDownloads(HINTERNET connection,
                                                   const std::vector<WantedDownload>& wanted,
                                                   const std::string& localFolder) {
    std::vector<BatchItem> items;
    // Sizes of single files come from one listing of each folder they are in.
    std::map<std::string, std::vector<TransferBatch::Entry>> folders;
    for (const WantedDownload& w : wanted) {
        const std::string local = localFolder + '/' + w.name;
        if (!TransferBatch::isPlainName(w.name)) {
            items.push_back({BatchItem::Kind::Refused, w.remotePath, local, 0, w.name});
        } else if (w.folder) {
            // Walked by the engine: its first files move while later folders are still listed.
            items.push_back({BatchItem::Kind::FetchFolder, w.remotePath, local, 0, w.name});
        } else {
            const std::string parent = RemotePath::splitFolder(w.remotePath).first;
            auto found = folders.find(parent);
            if (found == folders.end()) {
                std::vector<TransferBatch::Entry> entries;
                TransferBatch::listFolder(connection, parent, entries);
                found = folders.emplace(parent, std::move(entries)).first;
            }
            std::uint64_t size = 0;
            for (const auto& entry : found->second)
                if (entry.name == w.name)
                    size = entry.size;
            items.push_back({BatchItem::Kind::Download, w.remotePath, local, size, w.name});
        }
    }
    return items;
}

std::vector<BatchItem> BatchPlanner::planUploads(const QStringList& localPaths,
                                                 const std::string& remoteFolder) {
    std::vector<BatchItem> items;
    for (const QString& path : localPaths) {
        const std::string local = QFile::encodeName(QDir::cleanPath(path)).toStdString();
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            // Walked by the engine: its files start while later folders are still read.
            const std::string name(RemotePath::splitFolder(local).second);
            items.push_back({BatchItem::Kind::SendFolder,
                             TransferBatch::joinRemote(remoteFolder, name), local, 0, name});
        } else {
            TransferBatch::planUpload(local, remoteFolder, items);
        }
    }
    return items;
}

QString BatchPlanner::failureText(bool download, const std::string& name,
                                  const BatchFailure& failure) {
    const QString shown =
        download ? RemoteName::decode(name) : QFile::decodeName(QByteArray::fromStdString(name));
    return (download ? QStringLiteral("Could not download '")
                     : QStringLiteral("Could not upload '")) +
           shown + QStringLiteral("':\r\n") + failureLine(failure);
}

}  // namespace tarvix::ui
