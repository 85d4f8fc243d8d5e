// What a comparison of a local folder with a server folder found to do, one entry at a time.
// No widget and no Qt: the Synchronize dialog, the command line and the tests read it alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/TransferBatch.h"

namespace tarvix::ui {

struct SyncOptions {
    enum class Direction { Upload, Download, Both };
    Direction direction = Direction::Upload;
    // Size alone tells a changed file; else size and time (equal within kTimeSlack).
    bool sizeOnly = false;
    // Entries the target has and the source lacks are deleted (locally: to the trash).
    bool deleteExtra = false;

    // Times closer than this are the same time: file systems and servers round.
    static constexpr std::int64_t kTimeSlack = 2;
};

// One side's entry as it was listed.
struct SyncSide {
    bool present = false;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // Unix seconds UTC; 0: not known
    // The server listed the time to the minute or the day only (LIST) and it was not asked
    // for the exact one: a download then takes the server's exact time, not this one.
    bool coarseTime = false;
};

struct SyncAction {
    enum class Kind {
        UploadNew,
        UploadChanged,
        DownloadNew,
        DownloadChanged,
        DeleteRemote,
        DeleteLocal,
        // Never transferred: a name that is not plain, or a link (never followed), or an
        // entry that is a file on one side and a folder on the other. `refusal` says why.
        Refused
    };
    Kind kind = Kind::UploadNew;
    // Below the pair, "/" between folders, no leading "/"; bytes as the disk and server spell
    // them. A folder's path is its own (no trailing "/"); `folder` tells it.
    std::string path;
    bool folder = false;
    SyncSide local;
    SyncSide remote;
    BatchFailure refusal;  // for Refused
    // Refused because it is a link on either side: left alone by choice, not a failure.
    bool link = false;
};

// A comparison's result: the actions sorted by path (bytewise), so a folder comes before what
// lies in it.
struct SyncPlan {
    std::vector<SyncAction> actions;
    // Folders listed on each side, for the figures of a comparison.
    std::size_t localFolders = 0;
    std::size_t remoteFolders = 0;
};

}  // namespace tarvix::ui
