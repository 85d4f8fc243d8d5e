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
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// What one listing of the current folder gave. Made on the long-call worker from nothing but
// the connection, and handed back whole.
struct Listing {
    Collection<QString> names;
    Collection<std::int32_t> attributes;
    std::vector<EntryDetails> details;
    HINTERNET find = 0;
    bool listed = false;  // the search found a first entry
    bool closed = false;  // and ended as it should, so it is closed already
};

Listing listCurrentFolder(HINTERNET connection) {
    Listing listing;
    WIN32_FIND_DATAA findData{};
    listing.find = FtpFindFirstFileA(connection, "*.*", &findData, 0, 0);
    if (listing.find == 0)
        return listing;
    listing.listed = true;
    do {
        // Whole, however long: a node of a name's first bytes would stand for another file.
        const std::string name = TransferBatch::entryName(listing.find, findData);
        if (name.empty())
            continue;
        listing.attributes.add(static_cast<std::int32_t>(findData.dwFileAttributes));
        listing.names.add(RemoteName::decode(name));
        listing.details.push_back(EntryDetails::fromFindData(findData));
    } while (InternetFindNextFileA(listing.find, &findData));
    // A search that ended as it should is closed here too, with its million entries; one that
    // failed stays open until its failure has been reported.
    const DWORD ended = GetLastError();
    if (ended == ERROR_NO_MORE_FILES) {
        InternetCloseHandle(listing.find);
        listing.closed = true;
        SetLastError(ended);
    }
    return listing;
}

}  // namespace

void fmVelmor::ClearDirListing() {
    names().removeAll();
    attributes().removeAll();
    listedDetails_.clear();
}

void fmVelmor::ReadRemoteDir(const QString& szKey) {
    // The last listing may hold a million names: they are let go beside the window, below,
    // rather than on its thread.
    Collection<QString> lastNames = std::exchange(names(), Collection<QString>());
    ClearDirListing();
    if (!szKey.isEmpty())
        ChangeRemoteDir(szKey);

    // The whole enumeration, entry by entry, runs beside the window into lists of its own: a
    // folder of a million entries leaves the window thread free to paint (and the user to
    // cancel) meanwhile. The lists join the window here, afterwards, in one move.
    const HINTERNET connection = hConnection;
    Listing listing = longCalls_->run(
        QStringLiteral("Listing ") + (szKey.isEmpty() ? QStringLiteral("folder") : szKey),
        [connection, last = std::move(lastNames)]() mutable {
            last = Collection<QString>();
            return listCurrentFolder(connection);
        });
    const DWORD lastError = GetLastError();
    names() = std::move(listing.names);
    attributes() = std::move(listing.attributes);
    listedDetails_ = std::move(listing.details);
    if (listing.listed) {
        if (lastError != ERROR_NO_MORE_FILES)
            ErrorOut(static_cast<std::int32_t>(lastError), QStringLiteral("InternetFindNextFile"));
        if (!listing.closed)
            InternetCloseHandle(listing.find);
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
    if (!TreeView1->node(szParentKey).isValid())
        return;
    // The nodes are made beside the window, which keeps painting, from the listing lists lent
    // to the call (the window takes no input meanwhile), and join the tree in one insertion
    // here: the key of each is the parent's key, "/" and its name.
    Collection<QString> itemNames = std::move(names());
    Collection<std::int32_t> itemAttributes = std::move(attributes());
    const std::vector<EntryDetails> details = std::move(listedDetails_);
    const auto childAt = [&](std::size_t i) {
        // The lists count from 1.
        const bool folder =
            itemAttributes.item(i + 1) == static_cast<std::int32_t>(FILE_ATTRIBUTE_DIRECTORY);
        return RemoteTree::NewChild{
            itemNames.item(i + 1),
            folder ? RemoteTreeModel::Image::Closed : RemoteTreeModel::Image::Leaf,
            i < details.size() ? details[i] : EntryDetails{}};
    };
    RemoteTree::PreparedChildren prepared =
        longCalls_->run(QStringLiteral("Showing ") + szParentKey,
                        [&] { return RemoteTree::prepareChildren(attributeCount, childAt); });
    names() = std::move(itemNames);
    attributes() = std::move(itemAttributes);
    // Found again: a node is no index to keep across a wait.
    const QModelIndex last =
        TreeView1->attachChildren(TreeView1->node(szParentKey), std::move(prepared));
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
    const std::string folder = TransferBatch::currentFolder(hConnection);
    return folder.empty() ? QStringLiteral("/") : RemoteName::decode(folder);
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

}  // namespace tarvix::ui
