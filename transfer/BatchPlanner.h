// BatchPlanner: what the window hands the transfer engine for a batch (files as they are, folders
// as walks the engine makes on its own connections), and the batch's words for a failure. No
// widget.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/api/modWinInet.h"
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

class BatchPlanner {
public:
    // A remote entry to fetch: its absolute server path and name in the server's bytes.
    struct WantedDownload {
        std::string remotePath;
        std::string name;
        bool folder = false;
    };

    // Items that fetch the wanted entries, in their order, into `localFolder` (bytes as the disk
    // spells them): a folder as a walk with all below it; the size of a single file from one
    // listing of its folder. Names that are not plain become Refused items.
    static std::vector<BatchItem> planDownloads(tarvix::net::HINTERNET connection,
                                                const std::vector<WantedDownload>& wanted,
                                                const std::string& localFolder);
    // Items that send the local files or folders (a folder as a walk) into `remoteFolder`.
    static std::vector<BatchItem> planUploads(const QStringList& localPaths,
                                              const std::string& remoteFolder);

    // "Could not download 'NAME':\r\n" (or upload) and the failure's own line.
    static QString failureText(bool download, const std::string& name, const BatchFailure& failure);
    // The second line of a failure box: the server's own words where it gave some, else the
    // call's name and error with what the layer knows of it.
    static QString failureLine(const BatchFailure& failure);
};

}  // namespace tarvix::ui
