// Download of the selected remote file and upload of the selected local file.
#include <QFile>
#include <QLineEdit>

#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"

namespace tarvix::ui {

using namespace tarvix::net;

void fmVelmor::cmdGet_Click() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    if (!node.isValid()) {
        MsgBox(QStringLiteral("Please select the item to GET!"));
        return;
    }
    // Split the key at its last "/": the folder part (ending in "/") and the file name.
    const TreeKeys::FolderAndName split = TreeKeys::splitAtLastSlash(TreeView1->key(node));
    const QString& D = split.folder;
    const QString& N = split.name;
    const QString F = File1->path();

    // A refused folder change stops here: the same name in whatever folder is current would
    // be another file, and it would replace the user's one.
    if (!ChangeRemoteDir(D))
        return;
    // L is F, "/" and N; the local file gets the very bytes of the server's name.
    const QByteArray remote = RemoteName::encode(N);
    const QByteArray L = QFile::encodeName(F) + '/' + remote;
    const HINTERNET connection = hConnection;
    const DWORD type = static_cast<DWORD>(dwType);
    const BOOL ok = longCalls_->run(QStringLiteral("Downloading ") + N, [&] {
        return FtpGetFileA(connection, remote.constData(), L.constData(), 0,
                           FILE_FLAG_WRITE_THROUGH, type, 0);
    });
    const auto dError = static_cast<std::int32_t>(GetLastError());
    File1->refresh();
    if (!ok)
        ErrorOut(dError, QStringLiteral("FtpGetFile"));
}

QModelIndex fmVelmor::SelectedPutFolder() {
    const QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return QModelIndex();
    }
    if (!node.isValid() || TreeView1->imageKey(node) == RemoteTree::kLeafImage) {
        MsgBox(QStringLiteral("Please select a remote directory to PUT to!"));
        return QModelIndex();
    }
    return node;
}

void fmVelmor::cmdPut_Click() {
    const QModelIndex node = SelectedPutFolder();
    if (!node.isValid())
        return;
    if (File1->fileName().isEmpty()) {
        MsgBox(QStringLiteral("Please select a local file to put"));
        return;
    }
    const QString T = TreeView1->key(node);
    if (const QStringList many = File1->selectedFileNames(); many.size() > 1) {
        QStringList paths;
        for (const QString& name : many)
            paths << File1->path() + QLatin1Char('/') + name;
        UploadLocal(paths, T);
        return;
    }
    const QString R = serverPathForKey(T);
    const QString N = File1->fileName();
    const QString F = File1->path();
    // Local paths join with "/", and the root is "/" on every server.
    const QString L = F + QLatin1Char('/') + N;

    // A refused folder change stops here too: the file would land in another folder.
    if (!ChangeRemoteDir(R))
        return;
    const QByteArray local = QFile::encodeName(L);
    const QByteArray remote = QFile::encodeName(N);  // the name the file has here
    const HINTERNET connection = hConnection;
    const DWORD type = static_cast<DWORD>(dwType);
    const BOOL ok = longCalls_->run(QStringLiteral("Uploading ") + N, [&] {
        return FtpPutFileA(connection, local.constData(), remote.constData(), type, 0);
    });
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpPutFile"));
        return;
    }
    RefreshRemoteFolder(T);
}

}  // namespace tarvix::ui
