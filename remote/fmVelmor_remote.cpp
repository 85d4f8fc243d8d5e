// Listing a remote folder, showing it in the tree, opening and closing folder nodes, and
// turning a tree key into the server's current folder.
#include <QLineEdit>
#include <cstring>
#include <utility>
#include <vector>

#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"

using namespace modWinInet;

namespace {

// The entry's name: the text before the first zero character.
QString entryName(const WIN32_FIND_DATAA& findData) {
    return RemoteName::decode(std::string_view(
        findData.cFileName, strnlen(findData.cFileName, sizeof findData.cFileName)));
}

}  // namespace

void fmVelmor::ClearDirListing() {
    names().removeAll();
    attributes().removeAll();
}

void fmVelmor::ReadRemoteDir(const QString& szKey) {
    ClearDirListing();
    if (!szKey.isEmpty())
        ChangeRemoteDir(szKey);

    WIN32_FIND_DATAA findData{};
    std::memset(findData.cFileName, 0, sizeof findData.cFileName);
    const HINTERNET connection = hConnection;
    const HINTERNET hFind = longCalls_->run(
        QStringLiteral("Listing ") + (szKey.isEmpty() ? QStringLiteral("folder") : szKey),
        [&] { return FtpFindFirstFileA(connection, "*.*", &findData, 0, 0); });
    DWORD lastError = GetLastError();
    if (hFind != 0) {
        attributes().add(static_cast<std::int32_t>(findData.dwFileAttributes));
        names().add(entryName(findData));
        for (;;) {
            std::memset(findData.cFileName, 0, sizeof findData.cFileName);
            if (!InternetFindNextFileA(hFind, &findData))
                break;
            attributes().add(static_cast<std::int32_t>(findData.dwFileAttributes));
            names().add(entryName(findData));
        }
        lastError = GetLastError();
        if (lastError != ERROR_NO_MORE_FILES)
            ErrorOut(static_cast<std::int32_t>(lastError), QStringLiteral("InternetFindNextFile"));
        InternetCloseHandle(hFind);
    } else if (lastError == ERROR_NO_MORE_FILES) {
        MsgBox(QStringLiteral("This directory is empty!"));
    } else {
        ErrorOut(static_cast<std::int32_t>(lastError), QStringLiteral("FtpFindFirstFile"));
    }
}

void fmVelmor::ShowDirListing(const QString& szParentKey) {
    const std::size_t count = names().count();
    const QString server = txtServer->text();
    if (server == szParentKey && count == 0) {
        if (TreeView1->add(QString(), RemoteTree::kTopLevel, server, server,
                           RemoteTree::kRootImage))
            szRootKey = server;
        return;
    }
    const std::size_t attributeCount = attributes().count();
    if (attributeCount == 0)
        return;
    std::vector<std::pair<QString, QString>> children;
    children.reserve(attributeCount);
    for (std::size_t i = 1; i <= attributeCount; ++i) {
        const QString image =
            attributes().item(i) == static_cast<std::int32_t>(FILE_ATTRIBUTE_DIRECTORY)
                ? RemoteTree::kClosedImage
                : RemoteTree::kLeafImage;
        children.emplace_back(szParentKey + QLatin1Char('/') + names().item(i), image);
    }
    if (QTreeWidgetItem* last = TreeView1->addChildren(TreeView1->node(szParentKey), children))
        TreeView1->ensureVisible(last);
}

void fmVelmor::TreeView1_NodeActivated() {
    QTreeWidgetItem* node = TreeView1->selectedNode();
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("No in session!"));
        return;
    }
    if (!node) {
        MsgBox(QStringLiteral("no Selection to enumerate"));
        return;
    }
    // Keep the key, not the node: an error report during the listing may remove the node.
    const QString key = node->text(0);
    const QString image = TreeView1->imageKey(node);
    if (image == RemoteTree::kClosedImage) {
        TreeView1->setImageKey(node, RemoteTree::kOpenImage);
        ReadRemoteDir(key);
        ShowDirListing(key);
    } else if (image == RemoteTree::kOpenImage) {
        TreeView1->setImageKey(node, RemoteTree::kClosedImage);
        TreeView1->removeChildren(node);
    }
}

QString fmVelmor::serverPathForKey(const QString& szKey) const {
    // Every key begins with the root's key as it was made, whatever the server box holds now.
    QString path = szKey.startsWith(szRootKey) ? szKey.mid(szRootKey.size()) : szKey;
    if (path.isEmpty())
        path = QStringLiteral("/");
    return path;
}

bool fmVelmor::ChangeRemoteDir(const QString& szKey) {
    if (szKey.isEmpty()) {
        MsgBox(QStringLiteral("Please enter the directory to CD"));
        return true;
    }
    const QString path = serverPathForKey(szKey);
    const QByteArray pathBytes = RemoteName::encode(path);
    const HINTERNET connection = hConnection;
    const BOOL changed = longCalls_->run(QStringLiteral("Opening ") + path, [&] {
        return FtpSetCurrentDirectoryA(connection, pathBytes.constData());
    });
    if (!changed) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("rcd"));
    }
    return changed != 0;
}
