// Download of the selected remote file and upload of the selected local file.
#include <QFile>
#include <QLineEdit>

#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"

using namespace modWinInet;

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
    const QString T = TreeView1->key(node);
    const qsizetype P = T.lastIndexOf(QLatin1Char('/')) + 1;
    const QString D = T.left(P);
    const QString N = T.mid(P);
    const QString F = File1->path();

    ChangeRemoteDir(D);
    // L is F, "/" and N; the local file gets the very bytes of the server's name.
    const QByteArray remote = RemoteName::encode(N);
    const QByteArray L = QFile::encodeName(F) + '/' + remote;
    const HINTERNET connection = hConnection;
    const DWORD type = static_cast<DWORD>(dwType);
    const BOOL ok = static_cast<BOOL>(longCalls_->run(QStringLiteral("Downloading ") + N, [&] {
        return static_cast<std::uint32_t>(FtpGetFileA(connection, remote.constData(), L.constData(),
                                                      0, FILE_FLAG_WRITE_THROUGH, type, 0));
    }));
    const auto dError = static_cast<std::int32_t>(GetLastError());
    File1->refresh();
    if (!ok)
        ErrorOut(dError, QStringLiteral("FtpGetFile"));
}

void fmVelmor::cmdPut_Click() {
    QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    if (!node.isValid() || TreeView1->imageKey(node) == RemoteTree::kLeafImage) {
        MsgBox(QStringLiteral("Please select a remote directory to PUT to!"));
        return;
    }
    if (File1->fileName().isEmpty()) {
        MsgBox(QStringLiteral("Please select a local file to put"));
        return;
    }
    const QString T = TreeView1->key(node);
    const QString R = serverPathForKey(T);
    const QString N = File1->fileName();
    const QString F = File1->path();
    // Local paths join with "/", and the root is "/" on every server.
    const QString L = F + QLatin1Char('/') + N;

    ChangeRemoteDir(R);
    const QByteArray local = QFile::encodeName(L);
    const QByteArray remote = QFile::encodeName(N);  // the name the file has here
    const HINTERNET connection = hConnection;
    const DWORD type = static_cast<DWORD>(dwType);
    const BOOL ok = static_cast<BOOL>(longCalls_->run(QStringLiteral("Uploading ") + N, [&] {
        return static_cast<std::uint32_t>(
            FtpPutFileA(connection, local.constData(), remote.constData(), type, 0));
    }));
    if (!ok) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("FtpPutFile"));
        return;
    }
    // The node may have gone with a teardown during the folder change; find it by its key.
    node = TreeView1->node(T);
    if (!node.isValid())
        return;
    TreeView1->removeChildren(node);
    if (TreeView1->imageKey(node) == RemoteTree::kClosedImage)
        TreeView1->setImageKey(node, RemoteTree::kOpenImage);
    ReadRemoteDir(T);
    ShowDirListing(T);
}
