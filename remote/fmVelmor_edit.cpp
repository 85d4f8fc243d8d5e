// Making, renaming, deleting and listing afresh on the server, from the remote tree's menu and
// keys.
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

const QString kTitle = QStringLiteral("Tarvix FTP");

// The key of the folder a key is in; empty at the top.
QString parentOfKey(const QString& key) {
    // Example: the key "host/docs/a.txt" splits to the folder "host/docs/", and the chop leaves
    // "host/docs".
    QString folder = TreeKeys::splitAtLastSlash(key).folder;
    folder.chop(1);  // its "/"
    return folder;
}

}  // namespace

// A file node stands for the folder it is in; a folder, the root, or a key with no node in the
// tree is returned as it is.
QString fmVelmor::folderKeyOf(const QString& szKey) const {
    QModelIndex node = TreeView1->node(szKey);
    if (node.isValid() && TreeView1->imageKey(node) == RemoteTree::kLeafImage)
        return parentOfKey(szKey);
    return szKey;
}

// A missing node or a file node is left alone. The old children go before the new listing is read,
// so the folder then shows only the entries the server lists now.
void fmVelmor::RefreshRemoteFolder(const QString& szKey) {
    QModelIndex node = TreeView1->node(szKey);
    if (!node.isValid() || TreeView1->imageKey(node) == RemoteTree::kLeafImage)
        return;
    DropChildren(node, szKey);
    // Marked open, as activating a closed folder would, since it now shows its children.
    if (TreeView1->imageKey(node) == RemoteTree::kClosedImage)
        TreeView1->setImageKey(node, RemoteTree::kOpenImage);
    ReadRemoteDir(szKey);
    ShowDirListing(szKey);
}

void fmVelmor::TreeView1_NewFolder() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid())
        return;
    // With a file selected, the new folder goes beside it, in that file's folder.
    const QString folderKey = folderKeyOf(TreeView1->key(node));
    const std::optional<QString> name =
        inputDialogs_->getText(kTitle, QStringLiteral("New folder name:"), QString());
    if (!name || name->isEmpty())
        return;
    // Example: with the root key "host" made for the server folder "/home/u", the folder key
    // "host/docs" leads to "/home/u/docs"; the folder path and the typed name are encoded
    // separately and then joined.
    const std::string path =
        TransferBatch::joinRemote(RemoteName::encode(serverPathForKey(folderKey)).toStdString(),
                                  RemoteName::encode(*name).toStdString());
    // The handle is copied before the call, so the worker uses the connection this action began
    // with, whatever hConnection holds while the call is running.
    const HINTERNET connection = hConnection;
    const BOOL ok = longCalls_->run(QStringLiteral("Making ") + *name,
                                    [&] { return FtpCreateDirectoryA(connection, path.c_str()); });
    if (!ok) {
        // The error is read at once, before ErrorOut or any other call.
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpCreateDirectory"));
        return;
    }
    RefreshRemoteFolder(folderKey);
    // The new node's key is built the way ShowDirListing builds keys: the parent's key, "/", then
    // the name. The node is scrolled to only if the fresh listing has it.
    if (const QModelIndex made = TreeView1->node(folderKey + QLatin1Char('/') + *name);
        made.isValid())
        TreeView1->ensureVisible(made);
}

void fmVelmor::TreeView1_Rename() {
    const QModelIndex node = SelectedServerEntry();
    if (!node.isValid())
        return;
    const QString key = TreeView1->key(node);
    const QString parentKey = parentOfKey(key);
    const QString oldName = TreeKeys::splitAtLastSlash(key).name;
    const std::optional<QString> newName =
        inputDialogs_->getText(kTitle, QStringLiteral("New name:"), oldName);
    // A cancelled, empty or unchanged name sends nothing to the server.
    if (!newName || newName->isEmpty() || *newName == oldName)
        return;
    // Both paths share one encoded folder, so the rename keeps the entry in the same folder.
    const QByteArray folder = RemoteName::encode(serverPathForKey(parentKey));
    const std::string from =
        TransferBatch::joinRemote(folder.toStdString(), RemoteName::encode(oldName).toStdString());
    const std::string to =
        TransferBatch::joinRemote(folder.toStdString(), RemoteName::encode(*newName).toStdString());
    const HINTERNET connection = hConnection;
    const BOOL ok = longCalls_->run(QStringLiteral("Renaming ") + oldName, [&] {
        return FtpRenameFileA(connection, from.c_str(), to.c_str());
    });
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpRenameFile"));
        return;
    }
    RefreshRemoteFolder(parentKey);
}

// Gives an invalid index when there is no session, no selection, or the root is selected, so
// rename, delete and permissions never act on the root.
QModelIndex fmVelmor::SelectedServerEntry() const {
    const QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid() ||
        TreeView1->imageKey(node) == RemoteTree::kRootImage)
        return {};
    return node;
}

void fmVelmor::TreeView1_Delete() {
    const QModelIndex node = SelectedServerEntry();
    if (!node.isValid())
        return;
    // Anything that is not a file (an open or a closed folder) counts as a folder and is removed
    // with all its contents.
    const bool folder = TreeView1->imageKey(node) != RemoteTree::kLeafImage;
    const QString key = TreeView1->key(node);
    const QString name = TreeKeys::splitAtLastSlash(key).name;
    const QString question =
        folder ? QStringLiteral("Delete the folder '") + name +
                     QStringLiteral("' and everything in it from the server?")
               : QStringLiteral("Delete '") + name + QStringLiteral("' from the server?");
    if (MsgBox(question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    const std::string path = RemoteName::encode(serverPathForKey(key)).toStdString();
    const HINTERNET connection = hConnection;
    BatchFailure failure;
    // For a file, the failure's call name is set before the call, so ErrorOut can name it. For a
    // folder, the error from removeTree is made the thread's last error, which is then read after
    // the call.
    const BOOL ok = longCalls_->run(QStringLiteral("Deleting ") + name, [&]() -> BOOL {
        if (!folder) {
            failure = BatchFailure{0, "FtpDeleteFile", {}};
            return FtpDeleteFileA(connection, path.c_str());
        }
        const auto failed = TransferBatch::removeTree(connection, path);
        if (!failed)
            return 1;
        failure = *failed;
        SetLastError(failure.error);
        return 0;
    });
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(failure.call));
    }
    // Whatever was deleted before a failure is gone: the folder shows what is left.
    RefreshRemoteFolder(parentOfKey(key));
}

void fmVelmor::TreeView1_Refresh() {
    QModelIndex node = TreeView1->selectedNode();
    // A file's folder is listed again; a closed folder is listed and opened.
    if (bActiveSession == 0 || !node.isValid())
        return;
    // A file's folder is listed afresh; a closed folder is listed and opened.
    RefreshRemoteFolder(folderKeyOf(TreeView1->key(node)));
}

}  // namespace tarvix::ui
