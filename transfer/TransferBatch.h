// TransferBatch: many transfers planned from files and folders on either side, and the server
// walks they need (listing a folder tree, removing one), made with the layer's operations on the
// calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/modWinInet.h"

namespace tarvix::ui {

// A call that failed: its error number and its name as the error report gives it.
struct BatchFailure {
    tarvix::net::DWORD error = 0;
    const char* call = "";
    // The server's reply to a refusal (12003); else the layer's own words, where the server
    // gave no reply, or why the batch would not do it.
    std::string detail;
};

// One step of a batch. Paths are bytes as the server and the disk spell them; remote paths
// are absolute.
struct BatchItem {
    // FetchFolder (the server folder remotePath with everything below it, into localPath) and
    // SendFolder (the local folder localPath into remotePath) are walked by the transfer engine:
    // each yields the items of its folder, its subfolders as further walks.
    enum class Kind {
        LocalFolder,
        RemoteFolder,
        Download,
        Upload,
        Refused,
        FetchFolder,
        SendFolder
    };
    Kind kind = Kind::Download;
    std::string remotePath;
    std::string localPath;
    std::uint64_t size = 0;
    std::string name;  // the entry's own name, shown to the user
    // What a Refused item reports when its turn comes.
    BatchFailure refusal{tarvix::net::ERROR_INVALID_PARAMETER, "FtpGetFile", {}};
    // A Download's time as the listing gave it (zero: not known); with it, the size above is
    // taken as known and the server is not asked for either.
    tarvix::net::FILETIME modified{0, 0};
    // An Upload continues the hidden file an interrupted attempt left on the server.
    bool continueUpload = false;

    // A file going either way, or a refusal in its place: what the user counts as a transfer.
    bool isTransfer() const {
        return kind == Kind::Download || kind == Kind::Upload || kind == Kind::Refused;
    }
    // A folder the engine walks.
    bool isWalk() const { return kind == Kind::FetchFolder || kind == Kind::SendFolder; }
};

class TransferBatch {
public:
    struct Entry {
        std::string name;
        bool folder = false;
        bool link = false;  // a link, to a folder where `folder` says so
        bool whole = true;  // false: the name was too long to be had whole
        std::uint64_t size = 0;
        tarvix::net::FILETIME modified{0, 0};
        // Seconds the true time may lie after `modified`: 0 where listed exactly, 60 or 86400
        // where a LIST line gave it to the minute or the day.
        std::int64_t timeStep = 0;
    };

    // One folder of a walk: its path on either side and how deep below the walk's start.
    struct WalkFolder {
        std::string remote;
        std::string local;
        std::size_t depth = 0;
    };
    // Told where a walk stands in a folder (the server's name for it, or the local disk's
    // device and inode): false if the walk was there before.
    using FirstVisit = std::function<bool(const std::string& where)>;

    // Walks stop there: a server (or a disk) may nest folders without end, or lead in circles.
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::size_t kMaxItems = 1'000'000;

    // A name that stands for one entry inside its folder: not empty, not "." or "..", no "/"
    // and no control character. Anything else could lead a path out of its folder.
    static bool isPlainName(std::string_view name);
    // The failure of the layer call just made, read at once (the next call starts a new record):
    // its error, and the server's reply to a refusal, or the layer's own words where the server
    // gave none. `replyCode`, if given, receives the reply's code (0 for none).
    static BatchFailure layerFailure(const char* call, tarvix::net::DWORD* replyCode = nullptr);
    // The server's name for the connection's current folder (where a path really led); empty
    // if it cannot be had.
    static std::string currentFolder(tarvix::net::HINTERNET connection);
    // The name of the entry a search handed out last in `data`, whole however long: a name too
    // long for the record is asked for. Empty if it cannot be had.
    static std::string entryName(tarvix::net::HINTERNET search,
                                 const tarvix::net::WIN32_FIND_DATAA& data);
    // "/" + name for the root, folder + "/" + name otherwise.
    static std::string joinRemote(std::string_view folder, std::string_view name);

    // The entries of the server folder `path` (absolute); it becomes the current folder. With
    // `markLinks`, links to folders are told from folders even where the listing alone cannot.
    static std::optional<BatchFailure> listFolder(tarvix::net::HINTERNET connection,
                                                  const std::string& path,
                                                  std::vector<Entry>& entries,
                                                  bool markLinks = false);
    // Items that fetch the server folder `remotePath` with everything below it into the local
    // folder `localPath` (made first). Links to folders are not followed; entries that cannot
    // be fetched safely (names that are not plain, folders past the bounds or seen before)
    // become Refused items, so they are reported and nothing is written for them.
    static std::optional<BatchFailure> planDownload(tarvix::net::HINTERNET connection,
                                                    const std::string& remotePath,
                                                    const std::string& localPath,
                                                    std::vector<BatchItem>& items);
    // Items that send the local file or folder `localPath`, with everything below it, into the
    // server folder `remoteFolder`. Links to folders are not followed; folders past the bounds or
    // seen before become Refused items.
    static void planUpload(const std::string& localPath, const std::string& remoteFolder,
                           std::vector<BatchItem>& items);
    // A Refused item for a folder a walk must not enter: deeper than kMaxDepth, or with
    // `itemsSoFar` at kMaxItems. Nothing if it may be walked.
    static std::optional<BatchItem> pastBounds(const WalkFolder& folder, std::size_t itemsSoFar,
                                               bool download);
    // One folder of a download walk: lists it and gives its items (its LocalFolder first, then
    // its files and refusals) and its subfolders, both in the server's order. A folder reached
    // before gives one Refused item.
    static std::optional<BatchFailure> downloadStep(tarvix::net::HINTERNET connection,
                                                    const WalkFolder& folder,
                                                    const FirstVisit& firstVisit,
                                                    std::vector<BatchItem>& items,
                                                    std::vector<WalkFolder>& subfolders);
    // One folder of an upload walk: its RemoteFolder item first, then its files; subfolders in
    // name order. Links to folders are not followed.
    static void uploadStep(const WalkFolder& folder, const FirstVisit& firstVisit,
                           std::vector<BatchItem>& items, std::vector<WalkFolder>& subfolders);
    // Removes the server folder `path` and everything below it, deepest first. Links are
    // removed as links, never entered: a folder that cannot be told from a link is not entered
    // either, so removing it fails rather than reach outside.
    static std::optional<BatchFailure> removeTree(tarvix::net::HINTERNET connection,
                                                  const std::string& path);

    // Runs one item; false with the failure filled in. `type` is the transfer type. Downloads
    // planned from a listing take its size and time as known; uploads replace their targets
    // safely (FTP_TRANSFER_SAFE_REPLACE), and a cancelled one leaves nothing on the server.
    static bool run(tarvix::net::HINTERNET connection, const BatchItem& item,
                    tarvix::net::DWORD type, BatchFailure& failure);
};

}  // namespace tarvix::ui
