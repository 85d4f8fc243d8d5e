// Many files and whole folders at once: starting a batch (planned by BatchPlanner, run by the
// transfer engine) with one progress dialog, and the menu items of the tree and the local lists.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/BrowserLauncher.h"
#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "transfer/BatchPlanner.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// The order matches the four buttons passed to messageBoxes_.choose in AskAboutExisting, whose
// chosen index is cast straight to this type, so the two lists must change together.
enum class OnExisting { Overwrite, OverwriteIfNewer, Skip, Rename };

// "NAME (n).EXT" for n = 1, 2...: the first that `taken` does not know.
std::string freeName(const std::string& path,
                     const std::function<bool(const std::string&)>& taken) {
    // With no slash, npos + 1 wraps to 0: the folder is empty and the whole path is the name.
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a leading-dot name whole, so ".profile" becomes ".profile (1)" rather than "
    // (1).profile".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    // The loop ends only when `taken` answers false. Example: for "/a/b.txt" with "/a/b (1).txt"
    // taken, the first free name is "/a/b (2).txt".
    for (int n = 1;; ++n) {
        std::string candidate = folder + stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate))
            return candidate;
    }
}

std::int64_t unixSeconds(const FILETIME& time) {
    // FILETIME counts 100-nanosecond ticks since 1601. Dividing by 10'000'000 gives seconds, and
    // subtracting the seconds between 1601 and 1970 gives Unix time.
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600LL;
}

// Modification times of the entries of a server folder, from one listing; nothing when it cannot
// be listed.
std::map<std::string, std::int64_t> remoteTimes(HINTERNET connection, const std::string& folder) {
    std::map<std::string, std::int64_t> times;
    // This changes the connection's current directory as a side effect. A folder that cannot be
    // entered or listed yields an empty map, which callers read as "server time unknown".
    if (!FtpSetCurrentDirectoryA(connection, folder.c_str()))
        return times;
    WIN32_FIND_DATAA data{};
    const HINTERNET find = FtpFindFirstFileA(connection, "*.*", &data, 0, 0);
    if (find == 0)
        return times;
    do {
        const std::string name = TransferBatch::entryName(find, data);
        // Entries for which entryName gives an empty name are left out.
        if (!name.empty())
            times[name] = unixSeconds(data.ftLastWriteTime);
    } while (InternetFindNextFileA(find, &data));
    InternetCloseHandle(find);
    return times;
}

}  // namespace

// Returns false, leaving `items` untouched, when the user dismisses the question. Otherwise
// `items` becomes only the kept items, some of them renamed.
bool fmVelmor::AskAboutExisting(bool download, std::vector<BatchItem>& items,
                                const QString& uploadFolderKey) {
    // What the upload folder's node lists, in the server's bytes.
    std::set<std::string> known;
    std::string uploadFolder;
    if (!download) {
        // This is encoded like the targets, so `taken` compares it byte for byte with the folder
        // part of an upload's remotePath.
        uploadFolder = RemoteName::encode(serverPathForKey(uploadFolderKey)).toStdString();
        const QModelIndex node = TreeView1->node(uploadFolderKey);
        // For uploads, only the names the tree already shows under the upload folder count as
        // existing. The server is not asked.
        for (int row = 0; node.isValid() && row < TreeView1->model()->rowCount(node); ++row) {
            const QString key = TreeView1->key(TreeView1->model()->index(row, 0, node));
            known.insert(RemoteName::encode(TreeKeys::splitAtLastSlash(key).name).toStdString());
        }
    }
    // Names picked by Rename count as taken. Example: two conflicting "a.txt" items become "a
    // (1).txt" and then "a (2).txt", not the same name twice.
    std::set<std::string> planned;  // targets renamed to so far
    const auto taken = [&](const std::string& target) {
        if (planned.count(target))
            return true;
        if (download)
            return QFileInfo::exists(QFile::decodeName(QByteArray::fromStdString(target)));
        const auto [folder, name] = RemotePath::splitFolder(target);
        return folder == uploadFolder && known.count(name) > 0;
    };
    // Server listings are cached per folder, so every item of one folder costs a single listing.
    std::map<std::string, std::map<std::string, std::int64_t>> timesByFolder;
    const auto sourceIsNewer = [&](const BatchItem& item) {
        // One listing of the server folder, for all of its items.
        const std::string folder = RemotePath::splitFolder(item.remotePath).first;
        auto found = timesByFolder.find(folder);
        if (found == timesByFolder.end()) {
            const HINTERNET connection = hConnection;
            // The listing goes through longCalls_ with the connection handle captured by value.
            found = timesByFolder
                        .emplace(folder, longCalls_->run(QStringLiteral("Listing"),
                                                         [connection, &folder] {
                                                             return remoteTimes(connection, folder);
                                                         }))
                        .first;
        }
        const auto remote = found->second.find(RemotePath::splitFolder(item.remotePath).second);
        const QFileInfo local(QFile::decodeName(QByteArray::fromStdString(item.localPath)));
        // A name missing from the listing, or a folder that could not be listed, counts as newer,
        // so the item is overwritten.
        if (remote == found->second.end())
            return true;  // nothing known of the server's copy: the batch's own wins
        const std::int64_t localTime = local.lastModified().toSecsSinceEpoch();
        // Times are compared in whole seconds. Equal times are not newer, so under Overwrite If
        // Newer such an item is skipped.
        return download ? remote->second > localTime : localTime > remote->second;
    };

    // Set once the user ticks "rest". Every later conflict in this call then takes that answer
    // without asking.
    std::optional<OnExisting> forAll;
    std::vector<BatchItem> kept;
    kept.reserve(items.size());
    for (BatchItem& item : items) {
        // A folder the engine walks is asked about as a whole: its files then replace what they
        // find there (an upload safely), as its walk alone learns of them.
        const bool transfer = item.kind == BatchItem::Kind::Download ||
                              item.kind == BatchItem::Kind::Upload || item.isWalk();
        // This is a reference into the item, so a Rename writes the new name into it before it is
        // moved into `kept`.
        std::string& target =
            item.kind == BatchItem::Kind::Download || item.kind == BatchItem::Kind::FetchFolder
                ? item.localPath
                : item.remotePath;
        // Folder items, and targets nothing knows of, pass through without a question.
        if (!transfer || !taken(target)) {
            kept.push_back(std::move(item));
            continue;
        }
        OnExisting answer = OnExisting::Overwrite;
        if (forAll) {
            answer = *forAll;
        } else {
            const QString folder = download
                                       ? QFile::decodeName(QByteArray::fromStdString(
                                             std::string(RemotePath::splitFolder(target).first)))
                                       : RemoteName::decode(RemotePath::splitFolder(target).first);
            const QString name = download
                                     ? QFile::decodeName(QByteArray::fromStdString(
                                           std::string(RemotePath::splitFolder(target).second)))
                                     : RemoteName::decode(RemotePath::splitFolder(target).second);
            bool rest = false;
            const int chosen = messageBoxes_.choose(
                QLatin1Char('\'') + name + QStringLiteral("' already exists in '") + folder +
                    QStringLiteral("'."),
                QStringLiteral("Tarvix FTP"),
                {QStringLiteral("Overwrite"), QStringLiteral("Overwrite If Newer"),
                 QStringLiteral("Skip"), QStringLiteral("Rename")},
                QStringLiteral("Do this for the rest of the batch"), rest);
            // A dismissed dialog abandons the whole batch, not just this item.
            if (chosen < 0)
                return false;
            // 0 = Overwrite, 1 = Overwrite If Newer, 2 = Skip, 3 = Rename, by button position.
            answer = static_cast<OnExisting>(chosen);
            if (rest)
                forAll = answer;
        }
        // A folder's time says nothing of its files': it goes in, and they replace.
        if (answer == OnExisting::Skip ||
            (answer == OnExisting::OverwriteIfNewer && !item.isWalk() && !sourceIsNewer(item)))
            continue;
        if (answer == OnExisting::Rename) {
            target = freeName(target, taken);
            planned.insert(target);
        }
        kept.push_back(std::move(item));
    }
    // Skipped items are dropped here, so the engine never sees them.
    items = std::move(kept);
    return true;
}

void fmVelmor::ShowTransfers() {
    transfersWindow_->show();
    transfersWindow_->raise();
    transfersWindow_->activateWindow();
}

void fmVelmor::RunBatch(bool download, std::vector<BatchItem> items,
                        const QStringList& touchedKeys) {
    // Each batch takes the shared session settings, with the window's current transfer type laid
    // over them.
    TransferEngine::Settings settings = transfers_->session();
    settings.type = static_cast<DWORD>(dwType);
    // A background batch never blocks this handler: it is shown in the Transfers window and the
    // function returns at once.
    const bool background = transfersWindow_->startInBackground();
    TransfersModel::Foreground foreground;
    // Only a foreground batch reports progress into the long-call status.
    if (!background)
        foreground.status = [calls = longCalls_.get()](const QString& label, std::uint64_t bytes,
                                                       std::uint64_t total) {
            calls->setStatus(label, bytes, total);
        };
    const std::size_t batch =
        transfers_->addBatch(settings, download, std::move(items), std::move(foreground));
    // These folder keys are refreshed by BatchFinished once the batch has ended.
    batchFolders_[batch] = touchedKeys;
    if (background) {
        ShowTransfers();
        return;
    }
    const QString verb = download ? QStringLiteral("Downloading") : QStringLiteral("Uploading");
    bool toBackground = false;
    bool stopping = false;
    // Each pass waits for the batch in the foreground. A pass ends when the batch ends, is sent
    // away, or stops on a failure that needs an answer.
    for (;;) {
        // Cancel and "to background" are re-registered on every pass, before each wait starts.
        longCalls_->setBatchControls([this, batch] { transfers_->cancelBatch(batch); },
                                     [this, batch, &toBackground] {
                                         toBackground = true;
                                         transfers_->sendToBackground(batch);
                                     });
        const bool ended =
            longCalls_->run(verb, [this, batch] { return transfers_->waitForeground(batch); });
        const auto failure = transfers_->takeFailure(batch);
        // A wait that neither ended nor reported a failure means longCalls_ refused the run, so
        // the batch carries on by itself in the window.
        if (toBackground || (!ended && !failure)) {
            // Sent away, or the window was busy waiting already: it goes on by itself.
            transfers_->sendToBackground(batch);
            ShowTransfers();
            return;
        }
        if (!failure) {
            // The window waited for it: its folders are listed before the handler returns.
            BatchFinished(batch);
            return;
        }
        // Once the user has chosen to stop, further failures of the cancelled batch are not asked
        // about; the loop just waits for it to end.
        if (stopping)
            continue;
        // The engine waits, paused, while the user is asked whether to go on.
        const QString question =
            BatchPlanner::failureText(download, failure->first.name, failure->second) +
            QStringLiteral("\r\nContinue with the rest?");
        // Yes resumes the paused batch; No cancels what is left and lets the loop wait for its
        // end.
        if (MsgBox(question, MsgButtons::YesNo) == MsgAnswer::Yes) {
            transfers_->continueBatch(batch);
        } else {
            stopping = true;
            transfers_->cancelBatch(batch);
        }
    }
}

void fmVelmor::BatchFinished(std::size_t batch) {
    // Refreshing while another long call waits could interfere with it, so this retries every 100
    // ms until none does.
    if (longCalls_->busy()) {
        // A handler waits: the folders are listed once it has its result.
        QTimer::singleShot(100, this, [this, batch] { BatchFinished(batch); });
        return;
    }
    const auto found = batchFolders_.find(batch);
    // The entry is erased on first use, so a batch's folders are refreshed at most once even when
    // both RunBatch and the engine's finish call arrive.
    if (found == batchFolders_.end())
        return;  // listed already, by the handler that waited for it
    const QStringList keys = found->second;
    batchFolders_.erase(found);
    // Remote folders are reread only in a live session, and only those still in the tree. The
    // local lists are always reread.
    if (bActiveSession != kFalse)
        for (const QString& key : keys)
            if (TreeView1->node(key).isValid())
                RefreshRemoteFolder(key);
    File1->refresh();
    // Setting the same path again makes Dir1 reread its folder.
    Dir1->setPath(Dir1->path());
}

void fmVelmor::DownloadNodes(const QStringList& keys, const QString& szLocalFolder) {
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    if (keys.isEmpty() || szLocalFolder.isEmpty())
        return;
    // Folders go to the engine whole, walked on its connections while their first files move;
    // single files get their size from one listing of their folder here.
    std::vector<BatchPlanner::WantedDownload> wanted;
    bool anyFile = false;
    for (const QString& key : keys) {
        QModelIndex node = TreeView1->node(key);
        if (!node.isValid())
            continue;
        const QString name = TreeKeys::splitAtLastSlash(key).name;
        wanted.push_back({RemoteName::encode(serverPathForKey(key)).toStdString(),
                          RemoteName::encode(name).toStdString(),
                          TreeView1->imageKey(node) != RemoteTree::kLeafImage});
        anyFile = anyFile || !wanted.back().folder;
    }
    const std::string localFolder = QFile::encodeName(szLocalFolder).toStdString();
    const HINTERNET connection = hConnection;
    // A run refused (another call still waits) gives no plan.
    const auto plan = [&wanted, &localFolder, connection] {
        return std::optional(BatchPlanner::planDownloads(connection, wanted, localFolder));
    };
    // Only single files need a server listing for their size. A plan of folders alone needs none,
    // so it runs directly rather than through longCalls_.
    std::optional<std::vector<BatchItem>> planned =
        anyFile ? longCalls_->run(QStringLiteral("Listing"), plan) : plan();
    // No plan means longCalls_ refused the run, and the error comes from GetLastError.
    if (!planned) {
        ErrorOut(static_cast<std::int32_t>(GetLastError()), QString());
        return;
    }
    std::vector<BatchItem> items = std::move(*planned);
    if (!AskAboutExisting(true, items, QString()))
        return;
    // Downloads touch no remote folder, so no keys are passed and only the local lists are
    // refreshed afterwards.
    RunBatch(true, std::move(items), QStringList());
}

void fmVelmor::UploadLocal(const QStringList& localPaths, const QString& szTargetKey) {
    if (bActiveSession == 0) {
        MsgBox(QStringLiteral("Not in session"));
        return;
    }
    // The target must still be in the tree, because its key is turned into a server path below.
    if (!TreeView1->node(szTargetKey).isValid()) {
        MsgBox(QStringLiteral("Please select a remote directory to PUT to!"));
        return;
    }
    const QString folderKey = folderKeyOf(szTargetKey);
    const std::string remoteFolder = RemoteName::encode(serverPathForKey(folderKey)).toStdString();
    std::vector<BatchItem> items = BatchPlanner::planUploads(localPaths, remoteFolder);
    // An empty plan ends quietly, with no question and no batch.
    if (items.empty())
        return;
    if (!AskAboutExisting(false, items, folderKey))
        return;
    // The upload folder's key is passed on, so its listing is refreshed once the batch ends.
    RunBatch(false, std::move(items), QStringList{folderKey});
}

void fmVelmor::TreeView1_Download() {
    QModelIndex node = TreeView1->selectedNode();
    // A file goes through the single-file Get path. A folder is downloaded as a batch into the
    // local file list's folder.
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
    // Each selected file opens with the platform's handler for local URLs.
    for (const QString& name : File1->selectedFileNames())
        browser_.open(QUrl::fromLocalFile(File1->path() + QLatin1Char('/') + name));
}

void fmVelmor::File1_MoveToTrash() {
    for (const QString& name : File1->selectedFileNames()) {
        QFile file(File1->path() + QLatin1Char('/') + name);
        // A failure is reported per file and does not stop the rest.
        if (!file.moveToTrash())
            MsgBox(QStringLiteral("Could not move '") + name + QStringLiteral("' to the trash."));
    }
    // The list is refreshed once, after every move has been tried.
    File1->refresh();
}

void fmVelmor::Dir1_UploadFolder() {
    const QListWidgetItem* item = Dir1->currentItem();
    const QModelIndex node = SelectedPutFolder();
    // Both a local folder and a remote target are needed, or nothing happens.
    if (!node.isValid() || !item)
        return;
    UploadLocal(QStringList{DirListBox::folderOf(item)}, TreeView1->key(node));
}

}  // namespace tarvix::ui
