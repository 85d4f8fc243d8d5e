// Planning and running a batch of transfers, with its words for progress and failures.
#include "transfer/BatchRunner.h"

#include <QDir>
#include <QFile>
#include <map>
#include <utility>

#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// Turns wanted downloads or local upload paths into a flat list of BatchItem, then runs the items
// one by one on one connection. Progress and the first failure are reported through callbacks. The
// constructor numbers the transfer items and records the bytes that come before each, so run can
// report "Downloading 2 of 5" with bytes done and the total. run stops at the first failing item,
// records it and returns its index; cancelled and failureText read the recorded failures
// afterwards.
bool isTransfer(const BatchItem& item) {
    return item.kind == BatchItem::Kind::Download || item.kind == BatchItem::Kind::Upload ||
           item.kind == BatchItem::Kind::Refused;
}

}  // namespace

// Example: an extended error with detail '550-Denied\r\n550 No access' shows only '550 No access';
// a reply without CRLF is shown whole.
QString BatchRunner::failureLine(const BatchFailure& failure) {
    if (failure.error == ERROR_INTERNET_EXTENDED_ERROR) {
        const QString reply = QString::fromUtf8(failure.detail);
        // A multi-line reply ends on its code line, which says what happened.
        const qsizetype lastBreak = reply.lastIndexOf(QStringLiteral("\r\n"));
        return lastBreak < 0 ? reply : reply.mid(lastBreak + 2);
    }
    // Other errors read as the call's name, ' Err: ' and the error as a signed 32-bit number, with
    // the detail after a space when there is one.
    QString line = QString::fromLatin1(failure.call) + QStringLiteral(" Err: ") +
                   QString::number(static_cast<std::int32_t>(failure.error));
    if (!failure.detail.empty())
        line += QLatin1Char(' ') + QString::fromUtf8(failure.detail);
    return line;
}

// Appends to items rather than returning a list. At the first folder that cannot be planned it
// returns that failure at once, and the items already appended stay.
std::optional<BatchFailure> BatchRunner::planDownloads(HINTERNET connection,
                                                       const std::vector<WantedDownload>& wanted,
                                                       const std::string& localFolder,
                                                       std::vector<BatchItem>& items) {
    // Sizes of single files come from one listing of each folder they are in.
    std::map<std::string, std::vector<TransferBatch::Entry>> folders;
    for (const WantedDownload& w : wanted) {
        const std::string local = localFolder + '/' + w.name;
        if (!TransferBatch::isPlainName(w.name)) {
            items.push_back({BatchItem::Kind::Refused, w.remotePath, local, 0, w.name});
        } else if (w.folder) {
            if (auto failed = TransferBatch::planDownload(connection, w.remotePath, local, items))
                return failed;
        } else {
            const std::string parent = RemotePath::splitFolder(w.remotePath).first;
            auto found = folders.find(parent);
            if (found == folders.end()) {
                std::vector<TransferBatch::Entry> entries;
                TransferBatch::listFolder(connection, parent, entries);
                found = folders.emplace(parent, std::move(entries)).first;
            }
            // A name missing from the listing keeps size 0; if the name appears more than once,
            // the last entry's size wins.
            std::uint64_t size = 0;
            for (const auto& entry : found->second)
                if (entry.name == w.name)
                    size = entry.size;
            items.push_back({BatchItem::Kind::Download, w.remotePath, local, size, w.name});
        }
    }
    return std::nullopt;
}

std::vector<BatchItem> BatchRunner::planUploads(const QStringList& localPaths,
                                                const std::string& remoteFolder) {
    std::vector<BatchItem> items;
    // Each path is tidied with cleanPath and turned into local file-name bytes before
    // TransferBatch plans it.
    for (const QString& path : localPaths)
        TransferBatch::planUpload(QFile::encodeName(QDir::cleanPath(path)).toStdString(),
                                  remoteFolder, items);
    return items;
}

BatchRunner::BatchRunner(HINTERNET connection, DWORD type, Direction direction,
                         std::vector<BatchItem> items, Callbacks callbacks)
    : connection_(connection),
      type_(type),
      direction_(direction),
      items_(std::move(items)),
      callbacks_(std::move(callbacks)),
      number_(items_.size(), 0),
      before_(items_.size(), 0) {
    // Example: Download 100, a non-transfer item, then Upload 50 give number_ {1,0,2}, before_
    // {0,100,100}, count_ 2 and total_ 150.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        before_[i] = total_;
        if (isTransfer(items_[i])) {
            number_[i] = ++count_;
            total_ += items_[i].size;
        }
    }
}

std::size_t BatchRunner::run(std::size_t first) {
    for (std::size_t i = first; i < items_.size(); ++i) {
        const BatchItem& item = items_[i];
        // Items numbered 0 run with no status line. Others report e.g. 'Uploading 2 of 3: name',
        // with the bytes before this item and the batch total.
        if (number_[i] != 0 && callbacks_.status)
            callbacks_.status(verb() + QLatin1Char(' ') + QString::number(number_[i]) +
                                  QStringLiteral(" of ") + QString::number(count_) +
                                  QStringLiteral(": ") + shownName(item.name),
                              before_[i], total_);
        BatchFailure failure;
        if (TransferBatch::run(connection_, item, type_, failure))
            continue;
        // A cancelled upload has removed what reached the server itself (safe replace).
        SetLastError(failure.error);
        failures_.emplace_back(i, failure);
        if (callbacks_.failure)
            callbacks_.failure(i, failures_.back().second);
        // Stops at the first failure and returns its index, so run can be called again from that
        // item or the next; a full run returns items_.size().
        return i;
    }
    return items_.size();
}

QString BatchRunner::verb() const {
    return direction_ == Direction::Download ? QStringLiteral("Downloading")
                                             : QStringLiteral("Uploading");
}

// Only the latest failure counts.
bool BatchRunner::cancelled() const {
    return !failures_.empty() &&
           failures_.back().second.error == ERROR_INTERNET_OPERATION_CANCELLED;
}

QString BatchRunner::failureText(std::size_t index, const BatchFailure& failure) const {
    return (direction_ == Direction::Download ? QStringLiteral("Could not download '")
                                              : QStringLiteral("Could not upload '")) +
           shownName(items_.at(index).name) + QStringLiteral("':\r\n") + failureLine(failure);
}

// Download names are server bytes decoded by RemoteName; upload names are local file-name bytes
// decoded the way Qt decodes file names.
QString BatchRunner::shownName(const std::string& name) const {
    return direction_ == Direction::Download ? RemoteName::decode(name)
                                             : QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace tarvix::ui
