// PermissionsWalk: the walk below a folder for a change of permissions, with the batches' rules.
#include "transfer/PermissionsWalk.h"

#include "platform/core/RemotePath.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// Every failure this walk returns names this call, including the bound and left-alone failures
// that make no layer call at all.
constexpr const char* kCall = "FtpSetPermissions";

// Changes the mode of one path. A refusal is read at once through layerFailure, before any later
// call can replace the error and the server's reply.
std::optional<BatchFailure> setOne(HINTERNET connection, const std::string& path, DWORD mode) {
    if (!FtpSetPermissionsA(connection, path.c_str(), mode))
        return TransferBatch::layerFailure(kCall);
    return std::nullopt;
}

// Whether `path` is a folder of its own that may be entered: not a link, nor one that cannot
// be told from a link.
bool enterable(HINTERNET connection, const std::string& path) {
    // Lists the parent with links marked and looks up the entry by name. A failed listing, an
    // entry whose name came back cut short, or no matching entry all count as not enterable.
    const auto [parent, name] = RemotePath::splitFolder(path);
    std::vector<TransferBatch::Entry> entries;
    if (TransferBatch::listFolder(connection, parent, entries, true))
        return false;
    for (const auto& entry : entries) {
        if (entry.whole && entry.name == name)
            return entry.folder && !entry.link;
    }
    return false;
}

}  // namespace

std::optional<BatchFailure> PermissionsWalk::run(HINTERNET connection, const std::string& path,
                                                 DWORD mode, bool inside) {
    // Without `inside`, or for a link or an entry that cannot be told from one, only the path
    // itself is changed. The root has no parent to list, so it is always entered.
    if (!inside || (path != "/" && !enterable(connection, path)))
        return setOne(connection, path, mode);
    std::vector<std::string> folders;
    // Folders still to visit, each with its depth below `path`. They are popped from the back, so
    // the walk goes depth first without recursion.
    std::vector<std::pair<std::string, std::size_t>> pending{{path, 0}};
    std::unordered_set<std::string> walked;
    std::vector<TransferBatch::Entry> entries;
    std::size_t seen = 0;
    bool leftAlone = false;
    while (!pending.empty()) {
        const auto [folder, depth] = std::move(pending.back());
        pending.pop_back();
        if (depth > TransferBatch::kMaxDepth)
            return BatchFailure{ERROR_NOT_ENOUGH_MEMORY, kCall, "too many folders deep"};
        if (auto failure = TransferBatch::listFolder(connection, folder, entries, true))
            return failure;
        // A folder reached a second way is changed once.
        if (!walked.insert(TransferBatch::currentFolder(connection)).second)
            continue;
        // Folders are kept in the order first reached. The loop at the end changes them in
        // reverse, so each one comes after every folder found below it.
        folders.push_back(folder);
        for (const auto& entry : entries) {
            // Counts every listed entry across the whole walk, links and refused names included.
            // The 1'000'001st entry ends the walk.
            if (++seen > TransferBatch::kMaxItems)
                return BatchFailure{ERROR_NOT_ENOUGH_MEMORY, kCall, "too many items"};
            if (entry.link)
                continue;
            // Such an entry is neither changed nor entered. It is only remembered, so the walk can
            // still report it after everything else is done.
            if (!entry.whole || !TransferBatch::isPlainName(entry.name)) {
                leftAlone = true;
                continue;
            }
            const std::string child = TransferBatch::joinRemote(folder, entry.name);
            if (entry.folder)
                pending.push_back({child, depth + 1});
            else if (auto failure = setOne(connection, child, mode))
                return failure;
        }
    }
    // The folders are changed deepest first, after all the files. A mode that shuts a folder
    // therefore cannot stop the listings above from being made.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (auto failure = setOne(connection, *folder, mode))
            return failure;
    }
    if (leftAlone) {
        const std::string why = "names that are not plain left as they were";
        // The thread's call record gets the same error and words as the returned failure.
        SetThreadCallRecord({ERROR_INVALID_PARAMETER, 0, why});
        return BatchFailure{ERROR_INVALID_PARAMETER, kCall, why};
    }
    return std::nullopt;
}

}  // namespace tarvix::ui
