// FtpConnection's downloads: a binary one into a hidden partial file that a later attempt
// resumes while the server's file is unchanged, checked by length and, where offered, by hash.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/AsciiText.h"
#include "platform/core/ErrorMap.h"
#include "platform/core/RemotePath.h"
#include "platform/files/DownloadFile.h"
#include "platform/files/FileDigest.h"
#include "platform/files/ResumeStore.h"
#include "platform/ftp/FtpPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tarvix::net {
namespace {

bool isHexText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The hash in a 213 reply to HASH ("213 SHA-256 0-999 <hex> <path>") or to XSHA256 and its
// kin ("213 <hex>", some with the path after it): its first word of hex digits of the length
// the algorithm gives, in lower case.
std::optional<std::string> hashIn213(std::string_view text, std::size_t hexLength) {
    if (text.substr(0, 4) != "213 ")
        return std::nullopt;
    std::string_view line;
    takeLine(text, line);
    line = withoutLineEnd(line).substr(4);
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(std::min(line.size(), end + 1));
        if (word.size() == hexLength && isHexText(word)) {
            std::string hash(word);
            std::transform(hash.begin(), hash.end(), hash.begin(),
                           [](char c) { return char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
            return hash;
        }
    }
    return std::nullopt;
}

// Downloads smaller than this are fetched again whole rather than resumed.
constexpr std::uint64_t kResumeThreshold = 1u << 20;

}  // namespace

FtpConnection::Result FtpConnection::doDownload(std::string_view remoteName,
                                                const std::string& localPath, bool failIfExists,
                                                bool writeThrough, bool ascii,
                                                const ProgressCallback* progress,
                                                const std::optional<KnownFile>& known) {
    if (!ascii)
        return downloadBinary(remoteName, localPath, failIfExists, writeThrough, progress, known);
    DownloadFile file(localPath, writeThrough);
    if (!file.isOpen())
        return {ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target), {}};
    const std::string remotePath = RemotePath::resolve(currentFolder_, remoteName);
    auto [folder, name] = RemotePath::splitFolder(remotePath);
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    request.body = DownloadBody{&file};
    request.ascii = true;
    request.fileTime = !known || known->modified == 0;
    // No length check: line ends change the length in ASCII mode.
    Result result = perform(request, progress);
    if (result.error == ERROR_SUCCESS && !file.commit(writeThrough, failIfExists))
        result.error = ErrorMap::fromLocalErrno(file.error(), ErrorMap::LocalRole::Target);
    if (result.error == ERROR_SUCCESS && request.fileTime)
        takeServerTime(localPath);
    else if (result.error == ERROR_SUCCESS)
        setLocalTime(localPath, known->modified);
    return result;
}

void FtpConnection::setLocalTime(const std::string& localPath, std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, localPath.c_str(), times, 0);
}

void FtpConnection::takeServerTime(const std::string& localPath) {
    curl_off_t modified = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified) == CURLE_OK && modified >= 0)
        setLocalTime(localPath, std::int64_t(modified));
}

std::string FtpConnection::serverId() const {
    return settings_.endpoint.urlAuthority() + " " + settings_.user.value_or("anonymous");
}

FtpConnection::Result FtpConnection::downloadBinary(std::string_view remoteName,
                                                    const std::string& localPath, bool failIfExists,
                                                    bool writeThrough,
                                                    const ProgressCallback* progress,
                                                    const std::optional<KnownFile>& known) {
    ResumeRecord pending;
    pending.server = serverId();
    pending.remotePath = RemotePath::resolve(currentFolder_, remoteName);
    pending.target = localPath;
    auto [folder, name] = RemotePath::splitFolder(pending.remotePath);
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    Result check;
    const auto earlier = bytesToKeep(pending, request.urlPath, progress, check);
    if (check.error == ERROR_INTERNET_OPERATION_CANCELLED)
        return check;

    std::optional<DownloadFile> file;
    std::uint64_t resumeFrom = 0;
    if (earlier) {
        file.emplace(localPath, earlier->record.partial, earlier->kept, writeThrough);
        if (file->isOpen() && file->error() == 0) {
            resumeFrom = earlier->kept;
        } else {
            // Not the file it was (someone else's, a FIFO, a link...): left alone, and this
            // download starts afresh under a name of its own.
            file.reset();
            ResumeStore::forget(earlier->record);
        }
    }
    if (!file)
        file.emplace(localPath,
                     ResumeStore::partialPrefixFor(pending.server, pending.remotePath, localPath),
                     writeThrough);
    if (!file->isOpen() || file->error() != 0)
        return {ErrorMap::fromLocalErrno(file->error(), ErrorMap::LocalRole::Target), {}};
    pending.partial = file->temporaryPath();
    pendingRecord_ = restStream_ ? &pending : nullptr;
    recordSaved_ = resumeFrom > 0;
    known_ = known ? &*known : nullptr;
    request.body = DownloadBody{&*file};
    // With the listing's facts the file costs RETR alone (and the data connection): its size
    // is checked against theirs, and its time is theirs.
    // A LIST time is rounded (to the minute, or the day): MDTM still gives the exact one.
    request.fileTime = !known || !useMlsd_;
    // The size is asked apart and libcurl told nothing of it, so that a server sending more
    // than it said is caught rather than quietly cut off; "*": a server without SIZE still
    // gets its RETR, which then answers in its own words. REST is ours too, so every byte the
    // server sends after it is counted: one that starts from the beginning all the same shows.
    if (!known)
        request.preQuote = {"*SIZE " + pending.remotePath};
    if (resumeFrom > 0) {
        request.preQuote.push_back("REST " + std::to_string(resumeFrom));
        request.expectedBytes = earlier->record.size - resumeFrom;
        // The server's hash of its copy, where it offers one, vouches for the joined file.
        if (!hash_.command.empty() && !RemotePath::hasControlCharacter(pending.remotePath)) {
            if (!hash_.algorithm.empty())
                request.postQuote.push_back("*OPTS HASH " + hash_.algorithm);
            request.postQuote.push_back("*" + hash_.command + " " + pending.remotePath);
        }
    }
    std::optional<std::uint64_t> knownSize;
    if (resumeFrom > 0)
        knownSize = earlier->record.size;
    else if (known)
        knownSize = known->size;
    bool untrusted = false;
    Result result = fetchBinary(request, resumeFrom, knownSize, progress, untrusted);
    known_ = nullptr;
    if (result.error == ERROR_SUCCESS && resumeFrom > 0)
        result = checkHash(*file, result, untrusted);
    if (untrusted) {
        // What came cannot be trusted: neither it nor its record may serve a later attempt,
        // and the target stays as it was.
        ResumeStore::remove(pending.server, pending.remotePath, localPath);
        return result;
    }
    if (result.error != ERROR_SUCCESS && resumeFrom > 0 && restRefused()) {
        // A server that lists REST STREAM and refuses REST: its parts are of no use, now or
        // later, and this download comes from the start.
        restStream_ = false;
        file.reset();
        ResumeStore::remove(pending.server, pending.remotePath, localPath);
        return downloadBinary(remoteName, localPath, failIfExists, writeThrough, progress, known);
    }
    if (result.error != ERROR_SUCCESS) {
        if (recordSaved_)
            file->keepPartial();  // the record says what it is; the next attempt resumes
        return result;
    }
    if (!file->commit(writeThrough, failIfExists)) {
        result.error = ErrorMap::fromLocalErrno(file->error(), ErrorMap::LocalRole::Target);
        return result;
    }
    ResumeStore::remove(pending.server, pending.remotePath, localPath);
    if (request.fileTime)
        takeServerTime(localPath);
    else if (known->modified != 0)
        setLocalTime(localPath, known->modified);
    return result;
}

bool FtpConnection::restRefused() const {
    const auto rest = replies_.lastReplyTo("REST");
    return rest && rest->code >= 400;
}

std::optional<FtpConnection::Resumable> FtpConnection::bytesToKeep(const ResumeRecord& download,
                                                                   const std::string& urlPath,
                                                                   const ProgressCallback* progress,
                                                                   Result& check) {
    if (!staleRecordsRemoved_) {
        ResumeStore::removeStale(std::int64_t(std::time(nullptr)));
        staleRecordsRemoved_ = true;
    }
    auto record = ResumeStore::find(download.server, download.remotePath, download.target);
    if (!record)
        return std::nullopt;
    const std::uint64_t kept = partUnchanged(*record, urlPath, progress, check);
    if (kept == 0) {
        // A cancelled check says nothing about the part: it stays for the next attempt.
        if (check.error != ERROR_INTERNET_OPERATION_CANCELLED)
            ResumeStore::forget(*record);
        return std::nullopt;
    }
    return Resumable{std::move(*record), kept};
}

std::uint64_t FtpConnection::partUnchanged(const ResumeRecord& record, const std::string& urlPath,
                                           const ProgressCallback* progress, Result& check) {
    // The server must be able to start in the middle, and the partial file must be one of the
    // user's own.
    const std::uint64_t part = restStream_ ? ResumeStore::keptBytes(record) : 0;
    if (part == 0)
        return 0;
    Request request;
    request.urlPath = urlPath;
    request.noBody = true;
    request.fileTime = true;
    request.wantSize = true;
    check = perform(request, progress);
    curl_off_t size = -1, modified = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified);
    const bool unchanged = check.error == ERROR_SUCCESS && size >= 0 && modified >= 0 &&
                           std::uint64_t(size) == record.size &&
                           std::int64_t(modified) == record.modified;
    return unchanged ? part : 0;
}

FtpConnection::Result FtpConnection::fetchBinary(Request& request, std::uint64_t resumeFrom,
                                                 std::optional<std::uint64_t> knownSize,
                                                 const ProgressCallback* progress,
                                                 bool& wrongLength) {
    Result result = perform(request, progress);
    pendingRecord_ = nullptr;
    // Nothing in libcurl checks the length: a server that ends early, sends more than it said,
    // or answers REST and then starts from the beginning all the same, would pass for
    // complete. Every byte sent must fill the file exactly to the size SIZE gave (or the
    // record, when resuming), and to the size the 150 reply announced, where it did; a resumed
    // transfer's announcement may count the whole file (vsftpd's does) or the rest of it.
    const auto announced = replies_.announcedSize();
    const auto sized = serverSize();
    const std::uint64_t total = resumeFrom + payloadBytes_;
    wrongLength =
        result.error == ERROR_SUCCESS &&
        ((sized && *sized != total) || (knownSize && *knownSize != total) ||
         (announced && *announced != payloadBytes_ && (resumeFrom == 0 || *announced != total)));
    if (wrongLength)
        result.error = ERROR_INTERNET_CONNECTION_ABORTED;
    return result;
}

FtpConnection::Result FtpConnection::checkHash(DownloadFile& file, Result result, bool& mismatch) {
    if (hash_.command.empty())
        return result;
    const auto reply = replies_.lastReplyTo(hash_.command);
    const auto theirs =
        reply && reply->code == 213 ? hashIn213(reply->text, hash_.hexLength) : std::nullopt;
    // Refused, or in words this layer cannot read: the lengths were all it could check.
    if (!theirs)
        return result;
    const int fd = file.readableDescriptor();
    const auto ours = fd >= 0 ? FileDigest::hex(fd, hash_.openSslName) : std::nullopt;
    if (!ours) {
        result.error = ErrorMap::fromLocalErrno(file.error() ? file.error() : EIO,
                                                ErrorMap::LocalRole::Target);
        return result;
    }
    if (*ours != *theirs) {
        // The server's own words say its copy is not what we joined together.
        mismatch = true;
        result.error = ERROR_INTERNET_EXTENDED_ERROR;
        result.reply = *reply;
        result.detail.clear();
    }
    return result;
}

void FtpConnection::saveResumeRecord() {
    // Called with the first bytes: MDTM and SIZE have been answered by now (when asked).
    recordSaved_ = true;
    auto size = serverSize();
    curl_off_t modified = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_FILETIME_T, &modified);
    if (known_) {
        // The listing's size, and its time where MLSD gave it exactly.
        size = known_->size;
        if (useMlsd_)
            modified = known_->modified != 0 ? curl_off_t(known_->modified) : -1;
    }
    if (!size || modified < 0 || *size < kResumeThreshold) {
        recordSaved_ = false;
        pendingRecord_ = nullptr;
        return;
    }
    pendingRecord_->size = *size;
    pendingRecord_->modified = std::int64_t(modified);
    recordSaved_ = ResumeStore::save(*pendingRecord_);
    pendingRecord_ = nullptr;
}

std::optional<std::uint64_t> FtpConnection::serverSize() const {
    if (auto reply = replies_.lastReplyTo("SIZE"); reply && reply->code == 213)
        return sizeIn213(reply->text);
    curl_off_t size = -1;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    return size >= 0 ? std::optional<std::uint64_t>(std::uint64_t(size)) : std::nullopt;
}

}  // namespace tarvix::net
