// Listing a remote folder, showing it in the tree, opening and closing folder nodes, and
// turning a tree key into the server's current folder.
#include <QLineEdit>
#include <algorithm>
#include <cstring>
#include <utility>

#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"

using namespace tarvix::net;

namespace {

// The entry's name: the text before the first zero character.
QString entryName(const WIN32_FIND_DATAA& findData) {
    return RemoteName::decode(std::string_view(
        findData.cFileName, strnlen(findData.cFileName, sizeof findData.cFileName)));
}

// A name too long for the record comes without its end: a node of its first bytes would stand
// for another file.
bool nameFits(const WIN32_FIND_DATAA& findData) {
    return strnlen(findData.cFileName, sizeof findData.cFileName) < sizeof findData.cFileName;
}

}  // namespace

void fmVelmor::ClearDirListing() {
    names().removeAll();
    attributes().removeAll();
}

void fmVelmor::ReadRemoteDir(const QString& szKey) {
    // The last listing may hold a million names: they are let go beside the window, below,
    // rather than on its thread.
    Collection<QString> lastNames = std::exchange(names(), Collection<QString>());
    ClearDirListing();
    if (!szKey.isEmpty())
        ChangeRemoteDir(szKey);

    // The whole enumeration, entry by entry, runs beside the window: a folder of a million
    // entries leaves the window thread free to paint (and the user to cancel) meanwhile.
    // Nothing else touches the listing lists while it runs: the window takes no input.
    Collection<QString>& itemNames = names();
    Collection<std::int32_t>& itemAttributes = attributes();
    const HINTERNET connection = hConnection;
    bool listed = false;
    bool closed = false;
    const HINTERNET hFind = longCalls_->run(
        QStringLiteral("Listing ") + (szKey.isEmpty() ? QStringLiteral("folder") : szKey), [&] {
            lastNames = Collection<QString>();
            WIN32_FIND_DATAA findData{};
            const HINTERNET found = FtpFindFirstFileA(connection, "*.*", &findData, 0, 0);
            if (found == 0)
                return found;
            listed = true;
            do {
                if (!nameFits(findData))
                    continue;
                itemAttributes.add(static_cast<std::int32_t>(findData.dwFileAttributes));
                itemNames.add(entryName(findData));
                std::memset(findData.cFileName, 0, sizeof findData.cFileName);
            } while (InternetFindNextFileA(found, &findData));
            // A search that ended as it should is closed here too, with its million entries;
            // one that failed stays open until its failure has been reported.
            const DWORD ended = GetLastError();
            if (ended == ERROR_NO_MORE_FILES) {
                InternetCloseHandle(found);
                closed = true;
                SetLastError(ended);
            }
            return found;
        });
    const DWORD lastError = GetLastError();
    if (listed) {
        if (lastError != ERROR_NO_MORE_FILES)
            ErrorOut(static_cast<std::int32_t>(lastError), QStringLiteral("InternetFindNextFile"));
        if (!closed)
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
        if (TreeView1->add(QString(), RemoteTree::kTopLevel, server, RemoteTree::kRootImage)
                .isValid())
            szRootKey = server;
        return;
    }
    const std::size_t attributeCount = std::min(attributes().count(), count);
    if (attributeCount == 0)
        return;
    const QModelIndex parent = TreeView1->node(szParentKey);
    if (!parent.isValid())
        return;
    const Collection<QString>& itemNames = names();
    const Collection<std::int32_t>& itemAttributes = attributes();
    const auto childAt = [&](std::size_t i) {
        // The lists count from 1.
        const bool folder =
            itemAttributes.item(i + 1) == static_cast<std::int32_t>(FILE_ATTRIBUTE_DIRECTORY);
        return RemoteTree::NewChild{itemNames.item(i + 1), folder ? RemoteTreeModel::Image::Closed
                                                                  : RemoteTreeModel::Image::Leaf};
    };
    // The nodes are made beside the window, which keeps painting, and join the tree in one
    // insertion: the key of each is the parent's key, "/" and its name.
    RemoteTree::PreparedChildren prepared;
    const RemoteTree* tree = TreeView1;
    longCalls_->run(QStringLiteral("Showing ") + szParentKey,
                    [&] { prepared = tree->prepareChildren(parent, attributeCount, childAt); });
    const QModelIndex last = TreeView1->attachChildren(std::move(prepared));
    if (last.isValid())
        TreeView1->ensureVisible(last);
}

void fmVelmor::TreeView1_NodeActivated() {
    const QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("No in session!"));
        return;
    }
    if (!node.isValid()) {
        MsgBox(QStringLiteral("no Selection to enumerate"));
        return;
    }
    // Keep the key, not the node: an error report during the listing may remove the node.
    const QString key = TreeView1->key(node);
    const QString image = TreeView1->imageKey(node);
    if (image == RemoteTree::kClosedImage) {
        TreeView1->setImageKey(node, RemoteTree::kOpenImage);
        ReadRemoteDir(key);
        ShowDirListing(key);
    } else if (image == RemoteTree::kOpenImage) {
        TreeView1->setImageKey(node, RemoteTree::kClosedImage);
        DropChildren(node, key);
    }
}

void fmVelmor::DropChildren(const QModelIndex& node, const QString& szKey) {
    RemoteTree::RemovedNodes gone = TreeView1->takeChildren(node);
    longCalls_->run(QStringLiteral("Closing ") + szKey,
                    [&gone] { gone = RemoteTree::RemovedNodes(); });
}

QString fmVelmor::serverPathForKey(const QString& szKey) const {
    return TreeKeys::serverPathForKey(szRootKey, szRootPath, szKey);
}

QString fmVelmor::CurrentRemoteDir() const {
    // The layer knows the folder without asking the server.
    DWORD length = 0;
    FtpGetCurrentDirectoryA(hConnection, nullptr, &length);
    std::string folder(length, '\0');
    if (length == 0 || !FtpGetCurrentDirectoryA(hConnection, folder.data(), &length))
        return QStringLiteral("/");
    folder.resize(length);
    return RemoteName::decode(folder);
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
