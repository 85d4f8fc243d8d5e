// BatchRunner: plans a batch of downloads or uploads and runs its items on the calling thread,
// telling how far it is and what failed through callbacks. No widget: the window runs it on the
// long-call worker and asks its questions between runs.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/modWinInet.h"
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

class BatchRunner {
public:
    enum class Direction { Download, Upload };

    // A remote entry to fetch: its absolute server path and name in the server's bytes.
    struct WantedDownload {
        std::string remotePath;
        std::string name;
        bool folder = false;
    };

    // Where the batch is, before each transfer: "Downloading 3 of 10: name", the bytes of the
    // transfers before this one and those of the whole batch.
    using StatusCallback =
        std::function<void(const QString& label, std::uint64_t bytesBefore, std::uint64_t total)>;
    // An item that failed, with its index; the run stops there.
    using FailureCallback = std::function<void(std::size_t index, const BatchFailure& failure)>;

    struct Callbacks {
        StatusCallback status;
        FailureCallback failure;
    };

    // Items that fetch the wanted entries into `localFolder` (bytes as the disk spells them):
    // folders with all below them; the size of a single file from one listing of its folder.
    // Names that are not plain become Refused items. Fails when a folder cannot be walked.
    static std::optional<BatchFailure> planDownloads(tarvix::net::HINTERNET connection,
                                                     const std::vector<WantedDownload>& wanted,
                                                     const std::string& localFolder,
                                                     std::vector<BatchItem>& items);
    // Items that send the local files or folders (with all below them) into `remoteFolder`.
    static std::vector<BatchItem> planUploads(const QStringList& localPaths,
                                              const std::string& remoteFolder);

    // The second line of a failure box: the server's own words where it gave some, else the
    // call's name and error with what the layer knows of it.
    static QString failureLine(const BatchFailure& failure);

    BatchRunner(tarvix::net::HINTERNET connection, tarvix::net::DWORD type, Direction direction,
                std::vector<BatchItem> items, Callbacks callbacks = {});

    // Runs the items from `first` on until one fails; returns its index (its failure is in
    // failures()), or size() when all of them ran. A cancelled upload leaves nothing on the
    // server; the failure's error is also the thread's last error.
    std::size_t run(std::size_t first = 0);

    std::size_t size() const { return items_.size(); }
    // "Downloading" or "Uploading".
    QString verb() const;
    // Every failure met so far, in order, with the item's index.
    const std::vector<std::pair<std::size_t, BatchFailure>>& failures() const { return failures_; }
    // True when the last failure is the user's Cancel, after which nothing should go on.
    bool cancelled() const;
    // "Could not download 'name':\r\n" and the failure's own line, for the failed item.
    QString failureText(std::size_t index, const BatchFailure& failure) const;

private:
    QString shownName(const std::string& name) const;

    tarvix::net::HINTERNET connection_;
    tarvix::net::DWORD type_;
    Direction direction_;
    std::vector<BatchItem> items_;
    Callbacks callbacks_;
    std::vector<std::size_t> number_;  // 1-based among the transfers; 0 for folder steps
    std::vector<std::uint64_t> before_;
    std::size_t count_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::pair<std::size_t, BatchFailure>> failures_;
};

}  // namespace tarvix::ui
