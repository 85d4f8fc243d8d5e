// Batch planning and server walks over the layer's operations; runs on the long-call worker.
#include "transfer/TransferBatch.h"

#include "platform/core/RemotePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

namespace tarvix::ui {

using namespace tarvix::net;

// The error is read before any other layer call. The first response call passes no buffer and only
// learns the length.
BatchFailure TransferBatch::layerFailure(const char* call, DWORD* replyCode) {
    BatchFailure failure{GetLastError(), call, {}};
    DWORD code = 0;
    DWORD length = 0;
    InternetGetLastResponseInfoA(&code, nullptr, &length);
    // Words are copied for the extended error, where they are the server's reply, or when there is
    // no reply code, where they are the layer's own. For a length of 40 the buffer is 41 bytes so
    // the terminator fits. It is then cut to the length the second call reports.
    if ((failure.error == ERROR_INTERNET_EXTENDED_ERROR || code == 0) && length > 0) {
        failure.detail.resize(length + 1);
        InternetGetLastResponseInfoA(&code, failure.detail.data(), &length);
        failure.detail.resize(length);
    }
    if (replyCode)
        *replyCode = code;
    return failure;
}

// Bytes of 0x80 and above pass, because the cast to unsigned char keeps them high. Only bytes
// below 0x20, 0x7f and '/' are refused.
bool TransferBatch::isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// Uses the usual two calls: the first, with no buffer, asks for the length. A zero length or a
// failed second call gives an empty string.
std::string TransferBatch::currentFolder(HINTERNET connection) {
    DWORD length = 0;
    FtpGetCurrentDirectoryA(connection, nullptr, &length);
    std::string folder(length, '\0');
    if (length == 0 || !FtpGetCurrentDirectoryA(connection, folder.data(), &length))
        return {};
    folder.resize(length);
    return folder;
}

// strnlen is bounded by the array. A length below its size means a terminator was found and the
// name fits. A name that fills the whole array may have been cut, so the search is asked for the
// full current name in two calls.
std::string TransferBatch::entryName(HINTERNET search, const WIN32_FIND_DATAA& data) {
    const std::size_t length = strnlen(data.cFileName, sizeof data.cFileName);
    if (length < sizeof data.cFileName)
        return std::string(data.cFileName, length);
    DWORD size = 0;
    InternetFindCurrentNameA(search, nullptr, &size);
    std::string name(size, '\0');
    if (size == 0 || !InternetFindCurrentNameA(search, name.data(), &size))
        return {};
    name.resize(size);
    return name;
}

// ("/", "a") gives "/a", ("/pub", "a") gives "/pub/a", and an empty folder also gives "/a".
std::string TransferBatch::joinRemote(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Entries are cleared first, so callers that reuse one vector see only this folder. The folder is
// entered before the search, which is why currentFolder afterwards gives the server's own name for
// it.
std::optional<BatchFailure> TransferBatch::listFolder(HINTERNET connection, const std::string& path,
                                                      std::vector<Entry>& entries, bool markLinks) {
    entries.clear();
    if (!FtpSetCurrentDirectoryA(connection, path.c_str()))
        return layerFailure("rcd");
    WIN32_FIND_DATAA data{};
    const HINTERNET search =
        FtpFindFirstFileA(connection, "*.*", &data, markLinks ? FTP_FIND_MARK_LINKS : 0, 0);
    // An empty folder makes the first search fail with ERROR_NO_MORE_FILES. That counts as success
    // with no entries.
    if (search == 0) {
        if (GetLastError() == ERROR_NO_MORE_FILES)
            return std::nullopt;
        return layerFailure("FtpFindFirstFile");
    }
    std::optional<BatchFailure> failure;
    for (;;) {
        Entry entry;
        entry.name = entryName(search, data);
        // entryName gives an empty string when the full name could not be had. That is the only
        // way an entry becomes not whole.
        entry.whole = !entry.name.empty();
        entry.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // For example, high 1 and low 5 give 4294967301 bytes.
        entry.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entry.modified = data.ftLastWriteTime;
        // Day is tested first, so it wins if both coarse flags are set. With neither set the time
        // step stays 0.
        if (data.dwReserved1 & FIND_DATA_TIME_COARSE_DAY)
            entry.timeStep = 86400;
        else if (data.dwReserved1 & FIND_DATA_TIME_COARSE_MINUTE)
            entry.timeStep = 60;
        entries.push_back(std::move(entry));
        // Any error other than the end of the listing keeps the entries read so far but reports a
        // failure. The search handle is closed on both paths.
        if (!InternetFindNextFileA(search, &data)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                failure = layerFailure("InternetFindNextFile");
            break;
        }
    }
    InternetCloseHandle(search);
    return failure;
}

namespace {

// Why an entry is not taken, or nothing when it may be.
std::optional<std::string> refusalOf(const TransferBatch::Entry& entry) {
    // The truncation test comes first, so a name cut short reports why rather than failing the
    // plain-name test below.
    if (!entry.whole)
        return "the name is too long";
    // The optional is engaged but holds empty words: the entry is still refused, and its failure
    // carries no detail.
    if (!TransferBatch::isPlainName(entry.name))
        return std::string();
    // Only links to folders are refused. A link to a file falls through and is fetched as a file.
    if (entry.link && entry.folder)
        return "a link to a folder, not followed";
    return std::nullopt;
}

// A Refused item always has size 0. Its failure is filled from the arguments rather than from the
// item's default.
BatchItem refused(const std::string& remotePath, const std::string& localPath, std::string name,
                  DWORD error, const char* call, std::string why) {
    BatchItem item{BatchItem::Kind::Refused, remotePath, localPath, 0, std::move(name)};
    item.refusal = {error, call, std::move(why)};
    return item;
}

// The bound messages are built once, for example "more than 256 folders deep".
const std::string kTooDeep =
    "more than " + std::to_string(TransferBatch::kMaxDepth) + " folders deep";
const std::string kTooMany = "more than " + std::to_string(TransferBatch::kMaxItems) + " items";
const std::string kWalkedBefore = "the same folder as one already walked";

}  // namespace

// The shown name is taken from the side the walk starts from. Items use >=, so with 1'000'000
// already planned the next folder is refused. Depth uses >, so depth 256 is walked and 257 is
// refused.
std::optional<BatchItem> TransferBatch::pastBounds(const WalkFolder& folder, std::size_t itemsSoFar,
                                                   bool download) {
    const char* call = download ? "FtpGetFile" : "FtpPutFile";
    const std::string name =
        RemotePath::splitFolder(download ? folder.remote : folder.local).second;
    if (itemsSoFar >= kMaxItems)
        return refused(folder.remote, folder.local, name, ERROR_NOT_ENOUGH_MEMORY, call, kTooMany);
    if (folder.depth > kMaxDepth)
        return refused(folder.remote, folder.local, name, ERROR_NOT_ENOUGH_MEMORY, call, kTooDeep);
    return std::nullopt;
}

std::optional<BatchFailure> TransferBatch::downloadStep(HINTERNET connection,
                                                        const WalkFolder& folder,
                                                        const FirstVisit& firstVisit,
                                                        std::vector<BatchItem>& items,
                                                        std::vector<WalkFolder>& subfolders) {
    // The folder is listed before anything is pushed. A listing failure therefore adds no items
    // for this folder.
    const std::string ownName = RemotePath::splitFolder(folder.remote).second;
    std::vector<Entry> entries;
    if (auto failure = listFolder(connection, folder.remote, entries, true))
        return failure;
    // Where the server says the folder really is: a second way there is a circle.
    if (!firstVisit(currentFolder(connection))) {
        // The folder reached a second way gets only this item: no LocalFolder, no files and no
        // subfolders are planned for it.
        items.push_back(refused(folder.remote, folder.local, ownName, ERROR_INVALID_PARAMETER,
                                "FtpGetFile", kWalkedBefore));
        return std::nullopt;
    }
    // The LocalFolder item comes before the folder's files, so running the items in order makes
    // the folder before anything is written into it.
    items.push_back({BatchItem::Kind::LocalFolder, folder.remote, folder.local, 0, ownName});
    for (const Entry& entry : entries) {
        const std::string remote = joinRemote(folder.remote, entry.name);
        const std::string local = folder.local + '/' + entry.name;
        if (auto why = refusalOf(entry)) {
            items.push_back(refused(remote, local, entry.name, ERROR_INVALID_PARAMETER,
                                    "FtpGetFile", std::move(*why)));
        } else if (entry.folder) {
            // Subfolders are not planned here. They go back to planDownload, one level deeper, so
            // the bounds are checked before each one is entered.
            subfolders.push_back({remote, local, folder.depth + 1});
        } else if (!IsPartialUploadName(entry.name)) {
            // An interrupted upload's hidden file is no file of the folder's yet.
            items.push_back({BatchItem::Kind::Download, remote, local, entry.size, entry.name});
            // A nonzero time here makes run take the known-size path for this item.
            items.back().modified = entry.modified;
        }
    }
    return std::nullopt;
}

std::optional<BatchFailure> TransferBatch::planDownload(HINTERNET connection,
                                                        const std::string& remotePath,
                                                        const std::string& localPath,
                                                        std::vector<BatchItem>& items) {
    // Depth first without recursion: a server may nest folders as deep as it likes.
    std::vector<WalkFolder> pending{{remotePath, localPath, 0}};
    // Visits are keyed by the server's name for the current folder, so two paths that lead to one
    // folder match.
    std::unordered_set<std::string> walked;
    const FirstVisit firstVisit = [&walked](const std::string& where) {
        return walked.insert(where).second;
    };
    std::vector<WalkFolder> subfolders;
    while (!pending.empty()) {
        const WalkFolder folder = std::move(pending.back());
        pending.pop_back();
        // Past the item bound, the walk ends after one Refused item. Past the depth bound, only
        // that folder is skipped and its siblings are still walked.
        if (auto refusal = pastBounds(folder, items.size(), true)) {
            const bool full = items.size() >= kMaxItems;
            items.push_back(std::move(*refusal));
            if (full)
                break;
            continue;
        }
        // The subfolders are pushed in reverse, so the first one listed is popped next and the
        // walk follows the server's order.
        subfolders.clear();
        if (auto failure = downloadStep(connection, folder, firstVisit, items, subfolders))
            return failure;
        // The subfolders come in the server's order.
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
    return std::nullopt;
}

// The visit key is the device and inode from lstat. A folder whose lstat fails is refused like one
// already walked.
void TransferBatch::uploadStep(const WalkFolder& folder, const FirstVisit& firstVisit,
                               std::vector<BatchItem>& items, std::vector<WalkFolder>& subfolders) {
    const std::string name = RemotePath::splitFolder(folder.local).second;
    struct stat own {};
    if (::lstat(folder.local.c_str(), &own) != 0 ||
        !firstVisit(std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino))) {
        items.push_back(refused(folder.remote, folder.local, name, ERROR_INVALID_PARAMETER,
                                "FtpPutFile", kWalkedBefore));
        return;
    }
    items.push_back({BatchItem::Kind::RemoteFolder, folder.remote, folder.local, 0, name});
    std::vector<std::string> names;
    // A folder that cannot be opened still yields its RemoteFolder item, just with no entries. The
    // unique_ptr closes the handle on every path.
    if (const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.local.c_str()), ::closedir);
        dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.emplace_back(entryName);
        }
    }
    // Names are sorted bytewise, so the upload order does not depend on the order readdir returns
    // them.
    std::sort(names.begin(), names.end());
    for (const std::string& entryName : names) {
        const std::string local = folder.local + '/' + entryName;
        const std::string remote = joinRemote(folder.remote, entryName);
        // A file, or a folder to walk; a link to a folder is not followed.
        struct stat entryOwn {};
        struct stat target {};
        // An entry that vanished between readdir and lstat is skipped silently.
        if (::lstat(local.c_str(), &entryOwn) != 0)
            continue;
        // lstat sees a link itself, so a link to a folder is not walked. stat then follows links:
        // a link to a regular file is sent with its target's size, and anything else is dropped.
        if (S_ISDIR(entryOwn.st_mode))
            subfolders.push_back({remote, local, folder.depth + 1});
        else if (::stat(local.c_str(), &target) == 0 && S_ISREG(target.st_mode))
            items.push_back({BatchItem::Kind::Upload, remote, local,
                             static_cast<std::uint64_t>(target.st_size), entryName});
    }
}

// A path whose lstat fails plans nothing. A path that is not a folder yields one Upload, or
// nothing when it does not lead to a regular file.
void TransferBatch::planUpload(const std::string& localPath, const std::string& remoteFolder,
                               std::vector<BatchItem>& items) {
    const std::string name = RemotePath::splitFolder(localPath).second;
    const std::string remote = joinRemote(remoteFolder, name);
    struct stat own {};
    struct stat target {};
    if (::lstat(localPath.c_str(), &own) != 0)
        return;
    if (!S_ISDIR(own.st_mode)) {
        if (::stat(localPath.c_str(), &target) == 0 && S_ISREG(target.st_mode))
            items.push_back({BatchItem::Kind::Upload, remote, localPath,
                             static_cast<std::uint64_t>(target.st_size), name});
        return;
    }
    std::vector<WalkFolder> pending{{remote, localPath, 0}};
    // Same bookkeeping as planDownload, but keyed by device:inode strings.
    std::set<std::string> walked;
    const FirstVisit firstVisit = [&walked](const std::string& where) {
        return walked.insert(where).second;
    };
    std::vector<WalkFolder> subfolders;
    while (!pending.empty()) {
        const WalkFolder folder = std::move(pending.back());
        pending.pop_back();
        // The bounds work as in planDownload: a full batch ends the walk, and a deep folder is
        // skipped alone.
        if (auto refusal = pastBounds(folder, items.size(), false)) {
            const bool full = items.size() >= kMaxItems;
            items.push_back(std::move(*refusal));
            if (full)
                break;
            continue;
        }
        subfolders.clear();
        uploadStep(folder, firstVisit, items, subfolders);
        pending.insert(pending.end(), std::make_move_iterator(subfolders.rbegin()),
                       std::make_move_iterator(subfolders.rend()));
    }
}

// The parent is listed first, so the path's own entry shows whether it is a link, a folder, or
// neither.
std::optional<BatchFailure> TransferBatch::removeTree(HINTERNET connection,
                                                      const std::string& path) {
    const auto [parent, name] = RemotePath::splitFolder(path);
    // The folder itself may be a link: then the link goes, and nothing it leads to.
    std::vector<Entry> entries;
    bool enter = false;
    // If the parent listing fails, `enter` stays false and the path is only tried as one folder
    // removal.
    if (!listFolder(connection, parent, entries, true)) {
        for (const Entry& entry : entries) {
            if (entry.name != name || !entry.whole)
                continue;
            // A link is deleted as a file and the function returns at once, before any walk.
            if (entry.link) {
                if (!FtpDeleteFileA(connection, path.c_str()))
                    return layerFailure("FtpDeleteFile");
                return std::nullopt;
            }
            // If several whole entries share the name, the last one decides.
            enter = entry.folder;
        }
    }
    // Found in order, removed in the reverse order: every folder after those inside it.
    std::vector<std::string> folders;
    if (enter) {
        // The walk works like PermissionsWalk: depth first from a stack, with each folder taken
        // once under the server's name for it.
        std::vector<std::pair<std::string, std::size_t>> pending{{path, 0}};
        std::unordered_set<std::string> walked;
        std::size_t seen = 0;
        while (!pending.empty()) {
            const auto [folder, depth] = std::move(pending.back());
            pending.pop_back();
            if (depth > kMaxDepth)
                return BatchFailure{ERROR_NOT_ENOUGH_MEMORY, "FtpRemoveDirectory", kTooDeep};
            if (auto failure = listFolder(connection, folder, entries, true))
                return failure;
            // A folder reached a second way is removed once, from where it was found first.
            if (!walked.insert(currentFolder(connection)).second)
                continue;
            folders.push_back(folder);
            for (const Entry& entry : entries) {
                // The count covers every listed entry, skipped names included, across the whole
                // tree.
                if (++seen > kMaxItems)
                    return BatchFailure{ERROR_NOT_ENOUGH_MEMORY, "FtpRemoveDirectory", kTooMany};
                // A name that is no plain name cannot be addressed safely; the folder then
                // stays, and removing it says why.
                if (!entry.whole || !isPlainName(entry.name))
                    continue;
                const std::string child = joinRemote(folder, entry.name);
                // Files, and links of any kind, are deleted as files. Only real folders are
                // walked.
                if (entry.folder && !entry.link)
                    pending.push_back({child, depth + 1});
                else if (!FtpDeleteFileA(connection, child.c_str()))
                    return layerFailure("FtpDeleteFile");
            }
        }
    } else {
        // Not seen as a folder of its own: it is not entered, and removing it says what it is.
        folders.push_back(path);
    }
    // Removal runs in reverse discovery order, so every folder is empty of its plain-named entries
    // before it is removed.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        // Out of the folder before removing it: some servers refuse to remove the current one.
        FtpSetCurrentDirectoryA(connection, RemotePath::splitFolder(*folder).first.c_str());
        if (!FtpRemoveDirectoryA(connection, folder->c_str()))
            return layerFailure("FtpRemoveDirectory");
    }
    return std::nullopt;
}

bool TransferBatch::run(HINTERNET connection, const BatchItem& item, DWORD type,
                        BatchFailure& failure) {
    switch (item.kind) {
        case BatchItem::Kind::LocalFolder: {
            struct stat existing {};
            // The umask applies to 0777. If mkdir fails, a folder already there counts as success,
            // checked with lstat so a link does not count.
            if (::mkdir(item.localPath.c_str(), 0777) == 0 ||
                (::lstat(item.localPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)))
                return true;
            // No layer call was made, so the failure is built directly rather than read with
            // layerFailure.
            failure = {ERROR_PATH_NOT_FOUND, "FtpGetFile", {}};
            return false;
        }
        case BatchItem::Kind::RemoteFolder:
            // A folder that is there already is as good as a new one.
            if (FtpCreateDirectoryA(connection, item.remotePath.c_str()))
                return true;
            // If creating fails, being able to enter the path shows a folder is already there.
            // This leaves it as the current folder.
            if (FtpSetCurrentDirectoryA(connection, item.remotePath.c_str()))
                return true;
            failure = layerFailure("FtpCreateDirectory");
            return false;
        case BatchItem::Kind::Download: {
            // The listing's facts spare the server two questions per file.
            const bool known =
                item.modified.dwLowDateTime != 0 || item.modified.dwHighDateTime != 0;
            // A time is known when either half is nonzero. Only then are the planned size and time
            // passed on.
            if (known ? FtpGetFileKnownA(connection, item.remotePath.c_str(),
                                         item.localPath.c_str(), 0, FILE_FLAG_WRITE_THROUGH, type,
                                         item.size, &item.modified, 0)
                      : FtpGetFileA(connection, item.remotePath.c_str(), item.localPath.c_str(), 0,
                                    FILE_FLAG_WRITE_THROUGH, type, 0))
                return true;
            failure = layerFailure("FtpGetFile");
            return false;
        }
        case BatchItem::Kind::Upload: {
            // The transfer type is combined with safe replace, and with continue when the item
            // resumes an interrupted upload.
            const DWORD flags = type | FTP_TRANSFER_SAFE_REPLACE |
                                (item.continueUpload ? FTP_TRANSFER_CONTINUE : 0);
            if (FtpPutFileA(connection, item.localPath.c_str(), item.remotePath.c_str(), flags, 0))
                return true;
            failure = layerFailure("FtpPutFile");
            return false;
        }
        case BatchItem::Kind::Refused:
            // The planned refusal is returned unchanged, so it is reported only when its turn
            // comes.
            failure = item.refusal;
            return false;
        // A walk item cannot run as one step and always fails here.
        case BatchItem::Kind::FetchFolder:
        case BatchItem::Kind::SendFolder:
            // Walks yield items of their own: the engine's work.
            failure = {ERROR_INVALID_PARAMETER, "FtpGetFile", "a folder to walk, not one item"};
            return false;
    }
    // Reached only for a kind value outside the listed ones.
    return false;
}

}  // namespace tarvix::ui
