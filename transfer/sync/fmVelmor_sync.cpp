// Synchronize...: the dialog that pairs a server folder with the local folder shown, from the
// remote tree's menu and the folder list's; the comparison on the engine's settings, and the
// checked rows carried out by the transfer engine, the window's connection and the trash.
#include <QFile>
#include <algorithm>
#include <memory>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "transfer/BatchPlanner.h"
#include "transfer/TransfersModel.h"
#include "transfer/sync/FolderCompare.h"
#include "transfer/sync/SynchronizeDialog.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// True for the three kinds that send data to the server; Synchronize puts these into the upload
// batch and every other transfer kind into the download batch.
bool uploads(const BatchItem& item) {
    return item.kind == BatchItem::Kind::Upload || item.kind == BatchItem::Kind::RemoteFolder ||
           item.kind == BatchItem::Kind::SendFolder;
}

}  // namespace

// Opens the dialog only during a session and only for a selected folder node; a leaf node, which
// carries the leaf image, returns without doing anything.
void fmVelmor::TreeView1_Synchronize() {
    const QModelIndex node = TreeView1->selectedNode();
    if (bActiveSession == kFalse || !node.isValid() ||
        TreeView1->imageKey(node) == RemoteTree::kLeafImage)
        return;
    OpenSynchronize(TreeView1->key(node));
}

void fmVelmor::Dir1_Synchronize() {
    if (bActiveSession == kFalse)
        return;
    // The folder selected in the tree, else the top.
    const QModelIndex node = TreeView1->selectedNode();
    const bool folder = node.isValid() && TreeView1->imageKey(node) != RemoteTree::kLeafImage;
    OpenSynchronize(folder ? TreeView1->key(node) : szRootKey);
}

// Pairs the folder Dir1 shows with the server folder for szKey. Both roots are encoded once here
// and captured by value, so the hooks still hold them after this call returns.
void fmVelmor::OpenSynchronize(const QString& szKey) {
    const QString localFolder = Dir1->path();
    const QString remoteFolder = serverPathForKey(szKey);
    const std::string localRoot = QFile::encodeName(localFolder).toStdString();
    const std::string remoteRoot = RemoteName::encode(remoteFolder).toStdString();

    SynchronizeDialog::Hooks hooks;
    // Each comparison builds fresh engine settings from the current session, the window's transfer
    // type and the current connection count. The run and cancel closures share one FolderCompare,
    // so cancel reaches the instance that is running, and that instance lives as long as either
    // closure.
    hooks.compare = [this, localRoot, remoteRoot](const SyncOptions& options) {
        TransferEngine::Settings settings = transfers_->session();
        settings.type = static_cast<DWORD>(dwType);
        settings.connections = static_cast<std::size_t>(transfers_->connections());
        auto compare =
            std::make_shared<FolderCompare>(std::move(settings), localRoot, remoteRoot, options);
        return SynchronizeDialog::Comparison{
            [compare](SyncPlan& plan) { return compare->run(plan); },
            [compare] { compare->cancel(); }};
    };
    hooks.failed = [this](const BatchFailure& failure) {
        MsgBox(QStringLiteral("Could not compare the folders:\r\n") +
               BatchPlanner::failureLine(failure));
    };
    // The options are ignored here. The key and both roots are the ones captured when the dialog
    // opened, not read again from the window.
    hooks.synchronize = [this, szKey, localRoot, remoteRoot](const SyncOptions&,
                                                             const std::vector<SyncAction>& actions,
                                                             const std::vector<SyncAction>& kept) {
        Synchronize(szKey, localRoot, remoteRoot, actions, kept);
    };
    // The window owns the dialog as its parent, and WA_DeleteOnClose frees it once closed.
    // Qt::Window makes it a top-level window, and show() leaves it modeless.
    auto* dialog = new SynchronizeDialog(localFolder, remoteFolder, std::move(hooks), this);
    dialog->setWindowFlag(Qt::Window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void fmVelmor::CloseSynchronize() {
    // Closing stops a comparison still running and waits for it.
    for (SynchronizeDialog* dialog : findChildren<SynchronizeDialog*>())
        dialog->close();
}

// Works in a fixed order: transfer batches first, then server deletions, then local deletions.
void fmVelmor::Synchronize(const QString& szKey, const std::string& localRoot,
                           const std::string& remoteRoot, const std::vector<SyncAction>& actions,
                           const std::vector<SyncAction>& kept) {
    if (bActiveSession == kFalse) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    // Transfers first, each way as a batch of its own, as the window's batches go.
    std::vector<BatchItem> up;
    std::vector<BatchItem> down;
    // Example: an upload item and a download item give two separate RunBatch calls, with the first
    // argument false for the upload batch and true for the download batch.
    for (BatchItem& item : FolderCompare::transfers(actions, localRoot, remoteRoot))
        (uploads(item) ? up : down).push_back(std::move(item));
    if (!up.empty())
        RunBatch(false, std::move(up), QStringList{szKey});
    if (!down.empty())
        RunBatch(true, std::move(down), QStringList());

    // Server deletions on the window's connection, off its thread.
    const bool removeRemote = std::any_of(actions.begin(), actions.end(), [](const auto& a) {
        return a.kind == SyncAction::Kind::DeleteRemote;
    });
    if (removeRemote) {
        // failures and actions are captured by reference, and failures is read as soon as run
        // returns. The connection handle is copied into a local before the call.
        std::vector<std::pair<SyncAction, BatchFailure>> failures;
        const HINTERNET connection = hConnection;
        longCalls_->run(QStringLiteral("Deleting"), [&] {
            FolderCompare::removeRemote(connection, actions, remoteRoot,
                                        [&failures](const SyncAction& a, const BatchFailure& f) {
                                            failures.emplace_back(a, f);
                                        });
        });
        // One message box per failed deletion, shown after the long call has finished.
        for (const auto& [action, failure] : failures)
            MsgBox(QStringLiteral("Could not delete '") + RemoteName::decode(action.path) +
                   QStringLiteral("' on the server:\r\n") + BatchPlanner::failureLine(failure));
        // The node may no longer be in the tree, so the refresh only runs when it is still there.
        if (TreeView1->node(szKey).isValid())
            RefreshRemoteFolder(szKey);
    }

    // Local deletions go to the trash, never for good. A folder goes whole, with what is in it,
    // unless the user kept something inside: then only its checked entries go.
    const auto below = [](const std::string& path, const std::string& folder) {
        // True only for a path strictly inside folder. Example: "a/b" is below "a", but "ab" is
        // not, because the next character must be '/'. "a" is not below itself, because the path
        // must be longer.
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/';
    };
    std::vector<const SyncAction*> local;
    for (const SyncAction& action : actions)
        if (action.kind == SyncAction::Kind::DeleteLocal)
            local.push_back(&action);
    // Sorting by path puts a folder ahead of its entries, since "a" < "a/b". A trashed folder is
    // therefore recorded before its entries are reached and skipped.
    std::sort(local.begin(), local.end(),
              [](const SyncAction* a, const SyncAction* b) { return a->path < b->path; });
    std::vector<std::string> trashedFolders;
    for (const SyncAction* action : local) {
        const std::string& path = action->path;
        if (std::any_of(trashedFolders.begin(), trashedFolders.end(),
                        [&](const std::string& folder) { return below(path, folder); }))
            continue;  // gone with its folder
        // Example: with DeleteLocal actions for "x" and "x/a", and "x/b" kept, folder "x" is
        // skipped and "x/a" is trashed on its own.
        if (action->folder && std::any_of(kept.begin(), kept.end(),
                                          [&](const SyncAction& k) { return below(k.path, path); }))
            continue;
        const QString where = QFile::decodeName(QByteArray::fromStdString(localRoot + '/' + path));
        // A folder that fails to move is not recorded, so each of its own checked entries is still
        // tried.
        if (!QFile::moveToTrash(where))
            MsgBox(QStringLiteral("Could not move '") + QFile::decodeName(path.c_str()) +
                   QStringLiteral("' to the trash."));
        else if (action->folder)
            trashedFolders.push_back(path);
    }
    // Runs whenever a local deletion was attempted, even if every move failed.
    if (!local.empty()) {
        File1->refresh();
        Dir1->setPath(Dir1->path());
    }
}

}  // namespace tarvix::ui
