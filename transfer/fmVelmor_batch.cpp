// Many files and whole folders at once: planning a batch, running it with one progress dialog,
// and the menu items of the tree and the local lists that start one.
#include <QDir>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <map>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/BrowserLauncher.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "transfer/TransferBatch.h"

using namespace tarvix::net;

namespace {

bool isTransfer(const BatchItem& item) {
    return item.kind == BatchItem::Kind::Download || item.kind == BatchItem::Kind::Upload ||
           item.kind == BatchItem::Kind::Refused;
}

// The second line of a failure box: the server's own words where it gave some, else the call's
// name and error with what the layer knows of it.
QString failureLine(const BatchFailure& failure) {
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

}  // namespace

void fmVelmor::RunBatch(const std::vector<BatchItem>& items, bool bDownload,
                        const QStringList& touchedKeys) {
    const QString verb = bDownload ? QStringLiteral("Downloading") : QStringLiteral("Uploading");
    std::vector<std::size_t> number(items.size(), 0);
    std::vector<std::uint64_t> before(items.size(), 0);
    std::size_t count = 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        before[i] = total;
        if (isTransfer(items[i])) {
            number[i] = ++count;
            total += items[i].size;
        }
    }
    const auto shownName = [bDownload](const std::string& name) {
        return bDownload ? RemoteName::decode(name)
                         : QFile::decodeName(QByteArray::fromStdString(name));
    };
    const HINTERNET connection = hConnection;
    const DWORD type = static_cast<DWORD>(dwType);
    std::size_t next = 0;
    while (next < items.size()) {
        std::size_t failedAt = items.size();
        BatchFailure failure;
        longCalls_->run(verb, [&]() -> std::uint32_t {
            for (std::size_t i = next; i < items.size(); ++i) {
                const BatchItem& item = items[i];
                if (number[i] != 0)
                    longCalls_->setStatus(verb + QLatin1Char(' ') + QString::number(number[i]) +
                                              QStringLiteral(" of ") + QString::number(count) +
                                              QStringLiteral(": ") + shownName(item.name),
                                          before[i], total);
                if (TransferBatch::run(connection, item, type, failure))
                    continue;
                failedAt = i;
                if (failure.error == ERROR_INTERNET_OPERATION_CANCELLED &&
                    item.kind == BatchItem::Kind::Upload) {
                    // What reached the server of a cancelled upload is no file of the user's.
                    SetThreadProgressCallback({});
                    FtpDeleteFileA(connection, item.remotePath.c_str());
                }
                SetLastError(failure.error);
                return 0;
            }
            return 1;
        });
        if (failedAt == items.size() || failure.error == ERROR_INTERNET_OPERATION_CANCELLED)
            break;
        const QString question = (bDownload ? QStringLiteral("Could not download '")
                                            : QStringLiteral("Could not upload '")) +
                                 shownName(items[failedAt].name) + QStringLiteral("':\r\n") +
                                 failureLine(failure) +
                                 QStringLiteral("\r\nContinue with the rest?");
        if (MsgBox(question, MsgButtons::YesNo) != MsgAnswer::Yes)
            break;
        next = failedAt + 1;
    }
    for (const QString& key : touchedKeys)
        RefreshRemoteFolder(key);
    File1->refresh();
    Dir1->setPath(Dir1->path());
}

void fmVelmor::DownloadNodes(const QStringList& keys, const QString& szLocalFolder) {
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    if (keys.isEmpty() || szLocalFolder.isEmpty())
        return;
    struct Wanted {
        std::string remotePath;
        std::string name;
        bool folder;
    };
    std::vector<Wanted> wanted;
    for (const QString& key : keys) {
        QModelIndex node = TreeView1->node(key);
        if (!node.isValid())
            continue;
        const QString name = TreeKeys::splitAtLastSlash(key).name;
        wanted.push_back({RemoteName::encode(serverPathForKey(key)).toStdString(),
                          RemoteName::encode(name).toStdString(),
                          TreeView1->imageKey(node) != RemoteTree::kLeafImage});
    }
    const std::string localFolder = QFile::encodeName(szLocalFolder).toStdString();
    const HINTERNET connection = hConnection;
    std::vector<BatchItem> items;
    BatchFailure failure;
    const bool planned = longCalls_->run(QStringLiteral("Listing"), [&] {
        // Sizes of single files come from one listing of each folder they are in.
        std::map<std::string, std::vector<TransferBatch::Entry>> folders;
        for (const Wanted& w : wanted) {
            const std::string local = localFolder + '/' + w.name;
            if (!TransferBatch::isPlainName(w.name)) {
                items.push_back({BatchItem::Kind::Refused, w.remotePath, local, 0, w.name});
            } else if (w.folder) {
                if (auto failed =
                        TransferBatch::planDownload(connection, w.remotePath, local, items)) {
                    failure = *failed;
                    SetLastError(failure.error);
                    return false;
                }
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
        return true;
    });
    if (!planned) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(failure.call));
        return;
    }
    RunBatch(items, true, QStringList());
}

void fmVelmor::UploadLocal(const QStringList& localPaths, const QString& szTargetKey) {
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    if (!TreeView1->node(szTargetKey).isValid()) {
        MsgBox(QStringLiteral("Please select a remote directory to PUT to!"));
        return;
    }
    const QString folderKey = folderKeyOf(szTargetKey);
    const std::string remoteFolder = RemoteName::encode(serverPathForKey(folderKey)).toStdString();
    std::vector<BatchItem> items;
    // A large local folder takes a while to walk: beside the window, which keeps painting.
    longCalls_->run(QStringLiteral("Listing"), [&] {
        for (const QString& path : localPaths)
            TransferBatch::planUpload(QFile::encodeName(QDir::cleanPath(path)).toStdString(),
                                      remoteFolder, items);
    });
    if (items.empty())
        return;
    RunBatch(items, false, QStringList{folderKey});
}

void fmVelmor::TreeView1_Download() {
    QModelIndex node = TreeView1->selectedNode();
    if (node.isValid() && TreeView1->imageKey(node) == RemoteTree::kLeafImage) {
        cmdGet_Click();
        return;
    }
    if (node.isValid())
        DownloadNodes(QStringList{TreeView1->key(node)}, File1->path());
}

void fmVelmor::TreeView1_UploadHere() {
    cmdPut_Click();
}

void fmVelmor::File1_Upload() {
    cmdPut_Click();
}

void fmVelmor::File1_Open() {
    for (const QString& name : File1->selectedFileNames())
        browser_.open(QUrl::fromLocalFile(File1->path() + QLatin1Char('/') + name));
}

void fmVelmor::File1_MoveToTrash() {
    for (const QString& name : File1->selectedFileNames()) {
        QFile file(File1->path() + QLatin1Char('/') + name);
        if (!file.moveToTrash())
            MsgBox(QStringLiteral("Could not move '") + name + QStringLiteral("' to the trash."));
    }
    File1->refresh();
}

void fmVelmor::Dir1_UploadFolder() {
    const QListWidgetItem* item = Dir1->currentItem();
    const QModelIndex node = SelectedPutFolder();
    if (!node.isValid() || !item)
        return;
    UploadLocal(QStringList{DirListBox::folderOf(item)}, TreeView1->key(node));
}
