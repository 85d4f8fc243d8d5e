// FtpConnection's operations besides login and download: folder change, listing, upload, and
// the plain commands (make, rename, delete).
#include "platform/ftp/FtpConnection.h"

#include "platform/core/ErrorMap.h"
#include "platform/core/PartialUpload.h"
#include "platform/core/RemotePath.h"
#include "platform/files/UploadSource.h"
#include "platform/ftp/FtpPaths.h"
#include "platform/ftp/ListingStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <unordered_set>

namespace tarvix::net {
namespace {

// LIST hides dot entries without "-a" on some servers (vsftpd).
constexpr const char* kListAll = "LIST -a";

// "YYYYMMDDHHMMSS" in UTC, as MFMT takes it.
std::string mfmtTime(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

}  // namespace

FtpConnection::Result FtpConnection::doChangeFolder(std::string_view path,
                                                    const ProgressCallback* progress) {
    Request request = folderChange(path, currentFolder_);
    Result result = perform(request, progress);
    if (result.error == ERROR_SUCCESS)
        takeFolderChange(path, request.postQuote.size() - 1, result);
    return result;
}

FtpConnection::Request FtpConnection::folderChange(std::string_view path,
                                                   const std::string& currentFolder) {
    // libcurl puts a reused connection back in the login folder before a relative path, so the
    // current folder lives here and every other request names it in full. The change itself
    // goes to the server as typed ("..", "\\", a trailing "/"...), after a CWD to the current
    // folder when it is relative; PWD then gives the canonical folder. The URL names no folder
    // (libcurl at most returns to the login folder first), so libcurl remembers none and cannot
    // later skip a CWD believing the server still where it left it. "*" keeps a refusal from
    // making libcurl drop the connection.
    Request request;
    request.urlPath = "/";
    request.noCwd = true;
    request.noBody = true;
    if (path.empty() || path.front() != '/')
        request.postQuote.push_back("*CWD " + currentFolder);
    request.postQuote.push_back("*CWD " + std::string(path));
    request.postQuote.push_back("PWD");
    return request;
}

void FtpConnection::takeFolderChange(std::string_view path, std::size_t ours, Result& result) {
    // Ours are the last CWDs; libcurl may have sent one back to the login folder first.
    auto changes = replies_.repliesTo("CWD");
    if (changes.size() > ours)
        changes.erase(changes.begin(), changes.end() - long(ours));
    const auto refused = std::find_if(changes.begin(), changes.end(),
                                      [](const ServerReply& reply) { return reply.code >= 400; });
    if (refused != changes.end() || changes.size() != ours) {
        result.error = ERROR_INTERNET_EXTENDED_ERROR;
        if (refused != changes.end())
            result.reply = *refused;
        return;
    }
    const auto pwd = replies_.lastReplyTo("PWD");
    auto canonical = pwd ? FtpPaths::folderFromPwdReply(pwd->text) : std::nullopt;
    // A server without a usable PWD, or one whose folder holds a control character (it would
    // go back to the server in the next CWD): the folder as the path spelled it.
    if (canonical && RemotePath::hasControlCharacter(*canonical))
        canonical.reset();
    currentFolder_ = canonical ? *canonical : RemotePath::resolve(currentFolder_, path);
    result.reply = changes.back();
}

FtpConnection::Result FtpConnection::doList(std::string_view folder,
                                            std::vector<RemoteEntry>& entries, bool markLinks,
                                            const ProgressCallback* progress) {
    // Another folder than the current one is named in the listing's URL: libcurl's one CWD
    // there replaces a folder change of its own (CWD and PWD) before it.
    const std::string path = listedFolder(folder);
    Result result = listFolder(path, entries, progress);
    // MLSD may follow links and call them folders; LIST shows them as links ("l").
    const bool folderSeen = std::any_of(entries.begin(), entries.end(),
                                        [](const RemoteEntry& entry) { return entry.isDirectory; });
    if (result.error == ERROR_SUCCESS && markLinks && useMlsd_ && folderSeen)
        result = markFolderLinks(path, entries, progress);
    return result;
}

FtpConnection::Result FtpConnection::listFolder(const std::string& folder,
                                                std::vector<RemoteEntry>& entries,
                                                const ProgressCallback* progress) {
    // Lines are read as they arrive, so a listing past its bounds stops the transfer early.
    ListingStream listing(useMlsd_ ? ListingStream::Format::Mlsd : ListingStream::Format::List,
                          std::int64_t(std::time(nullptr)));
    Request request;
    request.urlPath = FtpPaths::urlPath(folder);
    request.body = ListingBody{&listing};
    // MLSD gives exact names and types; LIST needs guessing, and "-a" to show dot entries.
    request.customRequest = useMlsd_ ? "MLSD" : kListAll;
    Result result = performListing(request, listing, progress);
    const int code = result.reply ? result.reply->code : 0;
    if (useMlsd_ && result.error == ERROR_INTERNET_EXTENDED_ERROR &&
        (code == 500 || code == 502 || code == 504)) {
        // Announced in FEAT but refused all the same.
        useMlsd_ = false;
        listing.restart(ListingStream::Format::List);
        request.customRequest = kListAll;
        result = performListing(request, listing, progress);
    }
    if (result.error == ERROR_SUCCESS) {
        if (listing.finish())
            entries = listing.takeEntries();
        else
            result.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return result;
}

FtpConnection::Result FtpConnection::performListing(Request& request, ListingStream& listing,
                                                    const ProgressCallback* progress) {
    // The folder goes with the listing command ("MLSD /a/b", "LIST -a /a/b"): over a slow link
    // each folder's CWD is a round trip of its own. A server that refuses the path where a CWD
    // to the folder lists it (pyftpdlib takes "LIST -a /a/b" for a file named "-a /a/b") is
    // asked with a CWD from then on (MLSD and LIST each for itself).
    const bool mlsd = request.customRequest && std::string_view(request.customRequest) == "MLSD";
    bool& pathRefused = mlsd ? mlsdPathRefused_ : listPathRefused_;
    request.noCwd = !pathRefused;
    Result result = perform(request, progress);
    if (!request.noCwd)
        return result;
    const int code = result.reply ? result.reply->code : 0;
    const bool refused = result.error == ERROR_INTERNET_EXTENDED_ERROR && code >= 400;
    // An empty answer proves nothing either: libcurl takes a 450 ("no files found", what a
    // server says that read the words as a pattern) for an empty folder, and an empty folder
    // must never be believed where it is not (a synchronisation would delete what it holds).
    if (!refused && !(result.error == ERROR_SUCCESS && listing.empty()))
        return result;
    rewind(request);
    listing.restart(listing.format());
    request.noCwd = false;
    Result byCwd = perform(request, progress);
    // A missing folder is refused either way, with the CWD's reply as before.
    if (byCwd.error == ERROR_SUCCESS && (refused || !listing.empty()))
        pathRefused = true;
    return byCwd;
}

FtpConnection::Result FtpConnection::markFolderLinks(const std::string& folder,
                                                     std::vector<RemoteEntry>& entries,
                                                     const ProgressCallback* progress) {
    ListingStream listing(ListingStream::Format::List, std::int64_t(std::time(nullptr)));
    Request request;
    request.urlPath = FtpPaths::urlPath(folder);
    request.body = ListingBody{&listing};
    request.customRequest = kListAll;
    Result result = performListing(request, listing, progress);
    if (result.error != ERROR_SUCCESS)
        return result;
    if (!listing.finish())
        return Result{ERROR_NOT_ENOUGH_MEMORY, result.reply};
    const std::vector<RemoteEntry> listed = listing.takeEntries();
    std::unordered_set<std::string_view> folders;
    for (const RemoteEntry& entry : listed)
        if (entry.isDirectory && !entry.isSymlink)
            folders.insert(entry.name);
    // A folder that LIST does not show as a folder of that very name is a link, or as good as
    // one: nobody can say where it leads.
    for (RemoteEntry& entry : entries)
        if (entry.isDirectory && !folders.contains(entry.name))
            entry.isSymlink = true;
    return result;
}

FtpConnection::Result FtpConnection::doUpload(const std::string& localPath,
                                              std::string_view remoteName, bool ascii,
                                              const ProgressCallback* progress, UploadMode mode) {
    UploadSource source(localPath);
    if (!source.isOpen())
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    const std::string remotePath = RemotePath::resolve(currentFolder_, remoteName);
    if (mode.safeReplace && !renameOverRefused_) {
        auto [folder, name] = RemotePath::splitFolder(remotePath);
        if (const std::string hidden = PartialUpload::nameFor(name); !hidden.empty())
            return uploadSafely(source, localPath, remotePath, RemotePath::resolve(folder, hidden),
                                ascii, mode.continueUpload, progress);
    }
    Result result = storeFile(source, localPath, remotePath, ascii, 0, progress);
    // What reached the server of a cancelled upload is no file of the user's.
    if (mode.safeReplace && result.error == ERROR_INTERNET_OPERATION_CANCELLED)
        removeAfterCancel(remotePath);
    return result;
}

FtpConnection::Result FtpConnection::uploadSafely(UploadSource& source,
                                                  const std::string& localPath,
                                                  const std::string& remotePath,
                                                  const std::string& hiddenPath, bool ascii,
                                                  bool continueUpload,
                                                  const ProgressCallback* progress) {
    std::uint64_t offset = 0;
    if (continueUpload && !ascii) {
        // An earlier attempt's bytes, where they can be all of the local file's first ones.
        Result check;
        const auto there = remoteSize(hiddenPath, progress, check);
        if (check.error == ERROR_INTERNET_OPERATION_CANCELLED)
            return check;
        if (there && *there <= source.size())
            offset = *there;
    }
    Result result = storeFile(source, localPath, hiddenPath, ascii, offset, progress);
    if (result.error == ERROR_INTERNET_OPERATION_CANCELLED) {
        removeAfterCancel(hiddenPath);
        return result;
    }
    // A cut connection leaves the hidden file for the next attempt to continue; one the server
    // holds with the wrong length is of no use to it.
    if (result.error != ERROR_SUCCESS) {
        if (result.error == ERROR_INTERNET_EXTENDED_ERROR && replies_.lastReplyTo("SIZE"))
            runCommands({"DELE " + hiddenPath}, nullptr);
        return result;
    }
    Result renamed = runCommands({"RNFR " + hiddenPath, "RNTO " + remotePath}, progress,
                                 RemotePath::splitFolder(remotePath).first);
    const auto rnto = replies_.lastReplyTo("RNTO");
    if (renamed.error == ERROR_INTERNET_EXTENDED_ERROR && rnto && rnto->code >= 500) {
        // No rename over an existing file here: from now on this connection sends uploads to
        // their own names, this one included.
        renameOverRefused_ = true;
        runCommands({"DELE " + hiddenPath}, nullptr);
        if (!source.skipTo(0))
            return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
        result = storeFile(source, localPath, remotePath, ascii, 0, progress);
        if (result.error == ERROR_INTERNET_OPERATION_CANCELLED)
            removeAfterCancel(remotePath);
        return result;
    }
    return renamed;
}

FtpConnection::Result FtpConnection::storeFile(UploadSource& source, const std::string& localPath,
                                               const std::string& remotePath, bool ascii,
                                               std::uint64_t offset,
                                               const ProgressCallback* progress) {
    auto [folder, name] = RemotePath::splitFolder(remotePath);
    if (offset > 0 && !source.skipTo(offset))
        return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
    Request request;
    request.urlPath = FtpPaths::urlPath(folder, name);
    request.body = UploadBody{&source};
    request.ascii = ascii;
    request.uploadFrom = offset;
    // REST before STOR continues the file where it ends; without "*" a refusal stops the
    // request before STOR could start the file afresh.
    if (offset > 0)
        request.preQuote.push_back("REST " + std::to_string(offset));
    struct stat local {};
    if (offersMfmt_ && ::stat(localPath.c_str(), &local) == 0) {
        // The server's copy gets the local file's time; "*": a refusal fails nothing.
        request.postQuote.push_back("*MFMT " + mfmtTime(local.st_mtime) + " " + remotePath);
    }
    // What the server stored, where it says: a short file must not pass for the whole one.
    // Only in binary mode, where both sides count the same bytes; "*": SIZE may be unknown.
    if (!ascii)
        request.postQuote.push_back("*SIZE " + name);
    Result result = perform(request, progress);
    if (offset > 0 && result.error != ERROR_SUCCESS && restRefused() && !payloadMoved_) {
        // No REST before STOR here: APPE adds to the end all the same.
        request.preQuote.clear();
        request.append = true;
        if (!source.rewind())
            return {ErrorMap::fromLocalErrno(source.error(), ErrorMap::LocalRole::Source), {}};
        result = perform(request, progress);
    }
    if (result.error == ERROR_SUCCESS && !ascii) {
        auto size = replies_.lastReplyTo("SIZE");
        auto stored = size && size->code == 213 ? sizeIn213(size->text) : std::nullopt;
        if (stored && *stored != source.size()) {
            result.error = ERROR_INTERNET_EXTENDED_ERROR;
            result.reply = *size;
        }
    }
    return result;
}

std::optional<std::uint64_t> FtpConnection::remoteSize(const std::string& remotePath,
                                                       const ProgressCallback* progress,
                                                       Result& check) {
    Request request;
    request.urlPath = "/";
    request.noCwd = true;
    request.noBody = true;
    // Some servers (pyftpdlib) answer SIZE in binary mode only; the upload that follows is
    // binary too.
    request.postQuote.push_back("*TYPE I");
    request.postQuote.push_back("*SIZE " + remotePath);
    check = perform(request, progress);
    const auto reply = replies_.lastReplyTo("SIZE");
    if (check.error != ERROR_SUCCESS || !reply || reply->code != 213)
        return std::nullopt;
    return sizeIn213(reply->text);
}

void FtpConnection::removeAfterCancel(const std::string& remotePath) {
    // The cancel was for the transfer; the clean-up after it still goes out. A close stops it.
    cancelRequested_ = false;
    runCommands({"DELE " + remotePath}, nullptr);
}

FtpConnection::Result FtpConnection::runCommands(const std::vector<std::string>& commands,
                                                 const ProgressCallback* progress,
                                                 std::string_view folder) {
    // Sent after the login alone, like a folder change: the URL names no folder, and "*" keeps a
    // refusal from making libcurl drop the connection. The first refusal decides; a later command
    // that follows a refused one (RNTO after RNFR) is never reported in its place.
    Request request;
    request.urlPath = folder.empty() ? std::string("/") : FtpPaths::urlPath(folder);
    request.noCwd = folder.empty();
    request.noBody = true;
    for (const auto& command : commands)
        request.postQuote.push_back("*" + command);
    Result result = perform(request, progress);
    if (result.error != ERROR_SUCCESS)
        return result;
    for (const auto& command : commands) {
        result.reply = replies_.lastReplyTo(command.substr(0, command.find(' ')));
        if (!result.reply || result.reply->code >= 400) {
            result.error = ERROR_INTERNET_EXTENDED_ERROR;
            return result;
        }
    }
    return result;
}

FtpConnection::Result FtpConnection::doMakeFolder(std::string_view name,
                                                  const ProgressCallback* progress) {
    return runCommands({"MKD " + RemotePath::resolve(currentFolder_, name)}, progress);
}

FtpConnection::Result FtpConnection::doRename(std::string_view from, std::string_view to,
                                              const ProgressCallback* progress) {
    return runCommands({"RNFR " + RemotePath::resolve(currentFolder_, from),
                        "RNTO " + RemotePath::resolve(currentFolder_, to)},
                       progress);
}

FtpConnection::Result FtpConnection::doDeleteFile(std::string_view name,
                                                  const ProgressCallback* progress) {
    return runCommands({"DELE " + RemotePath::resolve(currentFolder_, name)}, progress);
}

FtpConnection::Result FtpConnection::doRemoveFolder(std::string_view name,
                                                    const ProgressCallback* progress) {
    return runCommands({"RMD " + RemotePath::resolve(currentFolder_, name)}, progress);
}

}  // namespace tarvix::net
