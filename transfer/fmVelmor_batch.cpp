// Many files and whole folders at once: starting a batch (planned and run by BatchRunner beside
// the window) with one progress dialog, and the menu items of the tree and the local lists.
#include <QDir>
#include <QFile>
#include <QUrl>
#include <optional>
#include <utility>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/BrowserLauncher.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "transfer/BatchRunner.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// The batch's words for the progress dialog, which takes them from the running call's thread.
BatchRunner::Callbacks statusTo(LongCallRunner& calls) {
    return {[&calls](const QString& label, std::uint64_t bytesBefore, std::uint64_t total) {
                calls.setStatus(label, bytesBefore, total);
            },
            {}};
}

}  // namespace

void fmVelmor::RunBatch(BatchRunner& batch, const QStringList& touchedKeys) {
    std::size_t next = 0;
    while (next < batch.size()) {
        // The batch runs beside the window and stops at a failure; the question whether to go
        // on is asked here, on the window's thread, between runs.
        const std::optional<std::size_t> failedAt =
            longCalls_->run(batch.verb(), [&batch, next]() -> std::optional<std::size_t> {
                const std::size_t at = batch.run(next);
                return at < batch.size() ? std::optional(at) : std::nullopt;
            });
        if (!failedAt || batch.cancelled())
            break;
        const QString question = batch.failureText(*failedAt, batch.failures().back().second) +
                                 QStringLiteral("\r\nContinue with the rest?");
        if (MsgBox(question, MsgButtons::YesNo) != MsgAnswer::Yes)
            break;
        next = *failedAt + 1;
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
    std::vector<BatchRunner::WantedDownload> wanted;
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
    struct Plan {
        std::vector<BatchItem> items;
        std::optional<BatchFailure> failure;
        bool planned = false;  // false too when the call was refused
    };
    Plan plan = longCalls_->run(QStringLiteral("Listing"), [&wanted, &localFolder, connection] {
        Plan made;
        made.failure = BatchRunner::planDownloads(connection, wanted, localFolder, made.items);
        if (made.failure)
            SetLastError(made.failure->error);
        made.planned = !made.failure;
        return made;
    });
    if (!plan.planned) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, plan.failure ? QString::fromLatin1(plan.failure->call) : QString());
        return;
    }
    BatchRunner batch(connection, static_cast<DWORD>(dwType), BatchRunner::Direction::Download,
                      std::move(plan.items), statusTo(*longCalls_));
    RunBatch(batch, QStringList());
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
    // A large local folder takes a while to walk: beside the window, which keeps painting.
    std::vector<BatchItem> items =
        longCalls_->run(QStringLiteral("Listing"), [&localPaths, &remoteFolder] {
            return BatchRunner::planUploads(localPaths, remoteFolder);
        });
    if (items.empty())
        return;
    BatchRunner batch(hConnection, static_cast<DWORD>(dwType), BatchRunner::Direction::Upload,
                      std::move(items), statusTo(*longCalls_));
    RunBatch(batch, QStringList{folderKey});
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

}  // namespace tarvix::ui
