// Making, renaming, deleting and listing afresh on the server, from the remote tree's menu and
// keys.
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "transfer/TransferBatch.h"

using namespace modWinInet;

namespace {

const QString kTitle = QStringLiteral("Tarvix FTP");

// The last part of a key: the entry's name.
QString nameOfKey(const QString& key) {
    return key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOfKey(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : key.left(slash);
}

}  // namespace

QString fmVelmor::folderKeyOf(const QString& szKey) const {
    QModelIndex node = TreeView1->node(szKey);
    if (node.isValid() && TreeView1->imageKey(node) == RemoteTree::kLeafImage)
        return parentOfKey(szKey);
    return szKey;
}

void fmVelmor::RefreshRemoteFolder(const QString& szKey) {
    QModelIndex node = TreeView1->node(szKey);
    if (!node.isValid() || TreeView1->imageKey(node) == RemoteTree::kLeafImage)
        return;
    TreeView1->removeChildren(node);
    if (TreeView1->imageKey(node) == RemoteTree::kClosedImage)
        TreeView1->setImageKey(node, RemoteTree::kOpenImage);
    ReadRemoteDir(szKey);
    ShowDirListing(szKey);
}

void fmVelmor::TreeView1_NewFolder() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid())
        return;
    const QString folderKey = folderKeyOf(TreeView1->key(node));
    const std::optional<QString> name =
        inputDialogs_->getText(kTitle, QStringLiteral("New folder name:"), QString());
    if (!name || name->isEmpty())
        return;
    const std::string path =
        TransferBatch::joinRemote(RemoteName::encode(serverPathForKey(folderKey)).toStdString(),
                                  RemoteName::encode(*name).toStdString());
    const HINTERNET connection = hConnection;
    const BOOL ok = static_cast<BOOL>(longCalls_->run(QStringLiteral("Making ") + *name, [&] {
        return static_cast<std::uint32_t>(FtpCreateDirectoryA(connection, path.c_str()));
    }));
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpCreateDirectory"));
        return;
    }
    RefreshRemoteFolder(folderKey);
    if (const QModelIndex made = TreeView1->node(folderKey + QLatin1Char('/') + *name);
        made.isValid())
        TreeView1->ensureVisible(made);
}

void fmVelmor::TreeView1_Rename() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid() ||
        TreeView1->imageKey(node) == RemoteTree::kRootImage)
        return;
    const QString key = TreeView1->key(node);
    const QString parentKey = parentOfKey(key);
    const QString oldName = nameOfKey(key);
    const std::optional<QString> newName =
        inputDialogs_->getText(kTitle, QStringLiteral("New name:"), oldName);
    if (!newName || newName->isEmpty() || *newName == oldName)
        return;
    const QByteArray folder = RemoteName::encode(serverPathForKey(parentKey));
    const std::string from =
        TransferBatch::joinRemote(folder.toStdString(), RemoteName::encode(oldName).toStdString());
    const std::string to =
        TransferBatch::joinRemote(folder.toStdString(), RemoteName::encode(*newName).toStdString());
    const HINTERNET connection = hConnection;
    const BOOL ok = static_cast<BOOL>(longCalls_->run(QStringLiteral("Renaming ") + oldName, [&] {
        return static_cast<std::uint32_t>(FtpRenameFileA(connection, from.c_str(), to.c_str()));
    }));
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpRenameFile"));
        return;
    }
    RefreshRemoteFolder(parentKey);
}

void fmVelmor::TreeView1_Delete() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid())
        return;
    const QString image = TreeView1->imageKey(node);
    if (image == RemoteTree::kRootImage)
        return;
    const bool folder = image != RemoteTree::kLeafImage;
    const QString key = TreeView1->key(node);
    const QString name = nameOfKey(key);
    const QString question =
        folder ? QStringLiteral("Delete the folder '") + name +
                     QStringLiteral("' and everything in it from the server?")
               : QStringLiteral("Delete '") + name + QStringLiteral("' from the server?");
    if (MsgBox(question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    const std::string path = RemoteName::encode(serverPathForKey(key)).toStdString();
    const HINTERNET connection = hConnection;
    BatchFailure failure;
    const BOOL ok = static_cast<BOOL>(longCalls_->run(QStringLiteral("Deleting ") + name, [&] {
        if (!folder) {
            failure = BatchFailure{0, "FtpDeleteFile", {}};
            return static_cast<std::uint32_t>(FtpDeleteFileA(connection, path.c_str()));
        }
        const auto failed = TransferBatch::removeTree(connection, path);
        if (!failed)
            return 1u;
        failure = *failed;
        SetLastError(failure.error);
        return 0u;
    }));
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(failure.call));
    }
    // Whatever was deleted before a failure is gone: the folder shows what is left.
    RefreshRemoteFolder(parentOfKey(key));
}

void fmVelmor::TreeView1_Refresh() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0 || !node.isValid())
        return;
    const QString image = TreeView1->imageKey(node);
    if (image == RemoteTree::kRootImage || image == RemoteTree::kOpenImage)
        RefreshRemoteFolder(TreeView1->key(node));
}
