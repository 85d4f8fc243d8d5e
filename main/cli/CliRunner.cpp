// CliRunner: one command of the command line, from its words to its exit status.
#include "main/cli/CliRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "main/cli/CliProgress.h"
#include "main/cli/RemoteTarget.h"
#include "main/cli/TerminalPrompt.h"
#include "platform/core/RemotePath.h"
#include "session/sites/SiteKeyring.h"
#include "session/sites/SiteStore.h"
#include "transfer/sync/FolderCompare.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

// Used when neither the saved site nor --connections gives a count.
constexpr std::size_t kDefaultConnections = 4;

// The second part of a failure's line: the server's own words where it gave some, else the
// call's name and error with what the layer knows of it.
std::string reasonOf(const BatchFailure& failure) {
    // This error marks a failure whose detail holds the server's reply. "550-Busy\r\n550 Not
    // found" gives "550 Not found", and a one-line reply is returned whole.
    if (failure.error == ERROR_INTERNET_EXTENDED_ERROR) {
        // A multi-line reply ends on its code line, which says what happened.
        const std::size_t lastBreak = failure.detail.rfind("\r\n");
        return lastBreak == std::string::npos ? failure.detail
                                              : failure.detail.substr(lastBreak + 2);
    }
    // For example, call "FtpGetFile", error 2 and detail "gone" give "FtpGetFile Err: 2 gone".
    std::string line = std::string(failure.call) + " Err: " + std::to_string(failure.error);
    if (!failure.detail.empty())
        line += " " + failure.detail;
    return line;
}

// A server name shown on a terminal: control characters would rewrite the line.
std::string printable(std::string text) {
    // Bytes below 0x20 and DEL become '?'. The unsigned cast leaves the bytes of multi-byte
    // characters, all 0x80 or above, untouched.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// The words a dry run prints before each path. Refused, and any value the switch does not list,
// give "refused".
const char* actionWords(SyncAction::Kind kind) {
    switch (kind) {
        case SyncAction::Kind::UploadNew:
            return "upload new";
        case SyncAction::Kind::UploadChanged:
            return "upload changed";
        case SyncAction::Kind::DownloadNew:
            return "download new";
        case SyncAction::Kind::DownloadChanged:
            return "download changed";
        case SyncAction::Kind::DeleteRemote:
            return "delete remote";
        case SyncAction::Kind::DeleteLocal:
            return "delete local";
        case SyncAction::Kind::Refused:
            break;
    }
    return "refused";
}

std::string localBytes(const QString& path) {
    // The path is cleaned ("a//b/" becomes "a/b") and turned into bytes in the local file-name
    // encoding. All local paths below are joined and printed in that form.
    return QFile::encodeName(QDir::cleanPath(path)).toStdString();
}

}  // namespace

CliRunner::CliRunner(CommandLine command)
    : command_(std::move(command)), trust_(command_.trust.toStdString()) {}

CliRunner::~CliRunner() {
    // The connection is closed before the session it was opened under.
    if (connection_ != 0)
        InternetCloseHandle(connection_);
    if (session_ != 0)
        InternetCloseHandle(session_);
}

void CliRunner::fail(const std::string& text) {
    std::fprintf(stderr, "tarvix-ftp: %s\n", text.c_str());
}

void CliRunner::failItem(const std::string& what, const std::string& path,
                         const BatchFailure& failure) {
    fail("could not " + what + " '" + printable(path) + "': " + printable(reasonOf(failure)));
}

int CliRunner::run() {
    // ls and get name the server first (get REMOTE LOCAL); put and sync name the local side first.
    // get, put and sync need two operands and ls needs one.
    const bool remoteFirst =
        command_.verb == CommandLine::Verb::Ls || command_.verb == CommandLine::Verb::Get;
    const QString remote = command_.operands[remoteFirst ? 0 : 1];
    // Each step returns a status only on failure, and nullopt means go on. The order is target and
    // password, then the connection, then the verb.
    if (auto status = resolveRemote(remote))
        return *status;
    if (auto status = connect())
        return *status;
    switch (command_.verb) {
        case CommandLine::Verb::Ls:
            return list();
        case CommandLine::Verb::Get:
            return get(command_.operands[1]);
        case CommandLine::Verb::Put:
            return put(command_.operands[0]);
        case CommandLine::Verb::Sync:
            return sync(command_.operands[0]);
    }
    // Reached only for a verb value outside the four cases.
    return kFailed;
}

std::optional<int> CliRunner::resolveRemote(const QString& operand) {
    QString error;
    const std::optional<RemoteTarget> target = RemoteTarget::parse(operand, &error);
    if (!target) {
        fail(error.toStdString());
        std::fprintf(stderr, "%s\n", qPrintable(CommandLine::usage(QString())));
        return kBadUsage;
    }
    // The default is set first, so that a site's own count and then --connections can replace it.
    settings_.connections = kDefaultConnections;
    remotePath_ = target->path;
    // A saved site supplies server, user, passive mode, transfer type and connection count. A URL
    // supplies only server and user, and the other settings keep their defaults.
    if (!target->site.isEmpty()) {
        SiteStore store(SiteStore::defaultPath());
        const SiteStore::Loaded loaded = store.load();
        if (!loaded.error.isEmpty()) {
            fail("cannot read the sites: " + loaded.error.toStdString());
            return kFailed;
        }
        const auto site = std::find_if(loaded.sites.begin(), loaded.sites.end(),
                                       [&](const Site& s) { return s.name == target->site; });
        if (site == loaded.sites.end()) {
            fail("no saved site named '" + target->site.toStdString() +
                 "' (REMOTE is SITE:/path or a URL such as sftp://user@host/path)");
            std::fprintf(stderr, "%s\n", qPrintable(CommandLine::usage(QString())));
            return kBadUsage;
        }
        settings_.server = site->server.toStdString();
        settings_.user = site->user.toStdString();
        settings_.passive = site->passive;
        settings_.type = site->binary ? FTP_TRANSFER_TYPE_BINARY : FTP_TRANSFER_TYPE_ASCII;
        // A site count of zero or less still gives one connection.
        settings_.connections = std::size_t(std::max(site->connections, 1));
        // A missing path falls back to the site's folder. If that is empty too, connect() uses the
        // server's current folder.
        if (remotePath_.empty())
            remotePath_ = site->remoteFolder.toStdString();
    } else {
        settings_.server = target->server;
        settings_.user = target->user;
    }
    // --connections wins over everything, but only when it is positive.
    if (command_.connections > 0)
        settings_.connections = std::size_t(command_.connections);
    return findPassword(target->site);
}

std::optional<int> CliRunner::findPassword(const QString& site) {
    // Password sources are tried in order. The keyring is used only for a saved site, then
    // TARVIX_PASSWORD (even when set to an empty value), then a prompt on the terminal.
    if (!site.isEmpty()) {
        SiteKeyring keyring;
        if (const std::optional<QString> password = keyring.read(site)) {
            settings_.password = password->toStdString();
            return std::nullopt;
        }
    }
    if (qEnvironmentVariableIsSet("TARVIX_PASSWORD")) {
        settings_.password = qgetenv("TARVIX_PASSWORD").toStdString();
        return std::nullopt;
    }
    // User "ann" on server "host" is asked as "Password for ann@host: ".
    const std::string who =
        settings_.user.empty() ? settings_.server : settings_.user + "@" + settings_.server;
    if (const auto typed = TerminalPrompt::password("Password for " + printable(who) + ": ")) {
        settings_.password = *typed;
        return std::nullopt;
    }
    fail("no password for " + printable(who) +
         ": none in the keyring, TARVIX_PASSWORD is not set and there is no terminal to ask at");
    return kFailed;
}

std::optional<int> CliRunner::connect() {
    session_ = InternetOpenA("Tarvix FTP", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session_ == 0) {
        fail("could not start a session");
        return kFailed;
    }
    // Questions are put on this thread only; the engine's connections then find accepted what
    // this one accepted, and refuse anything else without asking.
    SetThreadTrustCallback([this](const TrustQuestion& q) { return trust_.answer(q); });
    // An empty user is passed as nullptr rather than "", and the port is left to the layer's
    // default for FTP.
    connection_ = InternetConnectA(session_, settings_.server.c_str(), INTERNET_INVALID_PORT_NUMBER,
                                   settings_.user.empty() ? nullptr : settings_.user.c_str(),
                                   settings_.password.c_str(), INTERNET_SERVICE_FTP,
                                   settings_.passive ? INTERNET_FLAG_PASSIVE : 0, 0);
    // The layer's failure is read straight after InternetConnect, before any other call. It is
    // used only if no connection came back.
    const BatchFailure failure = TransferBatch::layerFailure("InternetConnect");
    // The callback captures this, so it is removed once the connect call is over.
    SetThreadTrustCallback({});
    if (connection_ != 0) {
        // A relative path is resolved against the folder the server starts in. Trailing slashes
        // are then dropped, so "/a/b//" becomes "/a/b" while "/" stays "/".
        if (!remotePath_.empty() && remotePath_.front() != '/')
            remotePath_ =
                TransferBatch::joinRemote(TransferBatch::currentFolder(connection_), remotePath_);
        else if (remotePath_.empty())
            remotePath_ = TransferBatch::currentFolder(connection_);
        // "/a/b/" and "/a/b" are one folder.
        while (remotePath_.size() > 1 && remotePath_.back() == '/')
            remotePath_.pop_back();
        // Only an empty current folder from the server reaches this; it becomes the root.
        if (remotePath_.empty())
            remotePath_ = "/";
        return std::nullopt;
    }
    // A refused certificate or host key explains the failed connection. The question's text and
    // the --trust hint are printed in place of the generic reason. Each refused line already ends
    // in "\n".
    if (trust_.refusedText()) {
        std::fputs(
            ("tarvix-ftp: " + printable(settings_.server) + ": " + *trust_.refusedText()).c_str(),
            stderr);
        fail("not accepted; to accept it, run again with --trust " + trust_.refusedFingerprint());
        return kFailed;
    }
    fail("could not connect to " + printable(settings_.server) + ": " +
         printable(reasonOf(failure)));
    return kFailed;
}

int CliRunner::list() {
    std::vector<TransferBatch::Entry> entries;
    if (const auto failure = TransferBatch::listFolder(connection_, remotePath_, entries)) {
        failItem("list", remotePath_, *failure);
        return kFailed;
    }
    // Names are sorted by byte order. "." and ".." are skipped, and folders get a trailing "/" so
    // a script can tell them apart.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const TransferBatch::Entry& entry : entries) {
        if (entry.name == "." || entry.name == "..")
            continue;
        std::printf("%s%s\n", printable(entry.name).c_str(), entry.folder ? "/" : "");
    }
    return kDone;
}

std::optional<TransferBatch::Entry> CliRunner::remoteEntry(std::optional<BatchFailure>& failure) {
    TransferBatch::Entry root;
    root.folder = true;
    // The root has no parent to list, so it is taken as a folder without asking the server.
    if (remotePath_ == "/")
        return root;
    // The entry is found by listing its parent and matching the exact name: "/a/b" lists "/a" and
    // looks for "b".
    const auto [parent, name] = RemotePath::splitFolder(remotePath_);
    std::vector<TransferBatch::Entry> entries;
    failure = TransferBatch::listFolder(connection_, parent, entries);
    if (failure)
        return std::nullopt;
    for (const TransferBatch::Entry& entry : entries)
        if (entry.name == name)
            return entry;
    return std::nullopt;
}

int CliRunner::get(const QString& local) {
    std::optional<BatchFailure> failure;
    const std::optional<TransferBatch::Entry> entry = remoteEntry(failure);
    // No entry and no failure means the name is absent. A not-found failure is built so the
    // message keeps the usual shape.
    if (!entry) {
        failItem("download", remotePath_,
                 failure.value_or(BatchFailure{ERROR_FILE_NOT_FOUND, "FtpGetFile",
                                               "no such file or folder on the server"}));
        return kFailed;
    }
    const std::string name = RemotePath::splitFolder(remotePath_).second;
    // Into a folder that is there already, under its own name; else under the name given.
    const QFileInfo target(local);
    std::string localPath = localBytes(local);
    // An existing local folder receives the download under the remote name: get /pub/x.txt into
    // "dl" writes "dl/x.txt". The root has no name, so it goes into the folder itself.
    if (target.isDir() && remotePath_ != "/")
        localPath += "/" + name;
    BatchItem item;
    item.remotePath = remotePath_;
    item.localPath = localPath;
    item.name = name;
    // Only a real folder is fetched as a tree; a link, even to a folder, is a single Download.
    // Size and time are copied only from entries that are not links.
    if (entry->folder && !entry->link) {
        item.kind = BatchItem::Kind::FetchFolder;
    } else {
        item.kind = BatchItem::Kind::Download;
        if (!entry->link) {
            item.size = entry->size;
            item.modified = entry->modified;
        }
    }
    return transfer({item}) ? kDone : kFailed;
}

int CliRunner::put(const QString& local) {
    const QFileInfo source(local);
    // A missing local source fails before the server is asked anything.
    if (!source.exists()) {
        failItem("upload", localBytes(local),
                 {ERROR_FILE_NOT_FOUND, "FtpPutFile", "no such file or folder here"});
        return kFailed;
    }
    std::optional<BatchFailure> failure;
    const std::optional<TransferBatch::Entry> entry = remoteEntry(failure);
    // Only a listing failure stops the upload. A missing remote entry just means the path given is
    // the upload's own name.
    if (failure) {
        failItem("upload to", RemotePath::splitFolder(remotePath_).first, *failure);
        return kFailed;
    }
    const std::string localPath = localBytes(local);
    // The name is the last part of the local path. put docs/a.txt to the folder /pub sends
    // /pub/a.txt, while to /pub/b.txt it sends /pub/b.txt.
    const std::string name(RemotePath::splitFolder(localPath).second);
    // Into a server folder that is there already, under its own name; else under the name given.
    const std::string remote = entry && entry->folder && !entry->link
                                   ? TransferBatch::joinRemote(remotePath_, name)
                                   : remotePath_;
    BatchItem item;
    item.remotePath = remote;
    item.localPath = localPath;
    item.name = name;
    // A symlink to a folder is sent as one Upload with the size QFileInfo reports, not walked as a
    // folder.
    if (source.isDir() && !source.isSymLink()) {
        item.kind = BatchItem::Kind::SendFolder;
    } else {
        item.kind = BatchItem::Kind::Upload;
        item.size = std::uint64_t(source.size());
    }
    return transfer({item}) ? kDone : kFailed;
}

bool CliRunner::transfer(std::vector<BatchItem> items) {
    CliProgress progress;
    std::mutex lock;
    bool anyFailed = false;
    // Callbacks name items by index, and may come from any thread, so the mutex guards this list.
    // The caller's items come first, then those the engine plans later at the indices it reports.
    std::vector<BatchItem> known = items;  // by index: this engine's one batch
    auto itemAt = [&](std::size_t index) {
        const std::lock_guard guard(lock);
        return index < known.size() ? known[index] : BatchItem{};
    };
    // Only items whose isTransfer() holds are counted, here and in done and failed, so the ended
    // count can reach the total.
    progress.addFiles(std::size_t(std::count_if(
        items.begin(), items.end(), [](const BatchItem& i) { return i.isTransfer(); })));
    TransferEngine::Callbacks callbacks;
    callbacks.planned = [&](std::size_t, std::size_t first, const std::vector<BatchItem>& more) {
        {
            const std::lock_guard guard(lock);
            // The list grows when planned items reach past its end, then those slots are
            // overwritten. Size 1 with first 1 and three more gives size 4.
            if (known.size() < first + more.size())
                known.resize(first + more.size());
            std::copy(more.begin(), more.end(), known.begin() + std::ptrdiff_t(first));
        }
        progress.addFiles(std::size_t(std::count_if(
            more.begin(), more.end(), [](const BatchItem& i) { return i.isTransfer(); })));
    };
    callbacks.progress = [&](std::size_t index, std::uint64_t done, std::uint64_t) {
        progress.bytes(index, done);
    };
    callbacks.done = [&](std::size_t index) {
        if (itemAt(index).isTransfer())
            progress.fileEnded();
    };
    callbacks.failed = [&](std::size_t index, const BatchFailure& failure) {
        const BatchItem item = itemAt(index);
        // The direction picks both the word and the path: the local path for an upload, the remote
        // one otherwise. A refused item counts as an upload only under put.
        const bool up =
            item.kind == BatchItem::Kind::Upload || item.kind == BatchItem::Kind::SendFolder ||
            item.kind == BatchItem::Kind::RemoteFolder ||
            (item.kind == BatchItem::Kind::Refused && command_.verb == CommandLine::Verb::Put);
        // The lock keeps messages from two failing threads apart. Clearing the line first lets
        // each message start at column 0, and the next update redraws the line.
        const std::lock_guard guard(lock);
        anyFailed = true;
        progress.clear();
        failItem(up ? "upload" : "download", up ? item.localPath : item.remotePath, failure);
        // A failed transfer still ends, so the count can reach the total and force the last draw.
        if (item.isTransfer())
            progress.fileEnded();
    };
    TransferEngine engine(settings_, callbacks);
    engine.add(std::move(items));
    // The callbacks refer to locals of this method, so the engine must be waited on before they
    // go.
    engine.wait();
    return !anyFailed;
}

int CliRunner::sync(const QString& local) {
    const std::string localRoot = localBytes(local);
    SyncPlan plan;
    {
        FolderCompare compare(settings_, localRoot, remotePath_, command_.sync);
        // A failed comparison ends the command before anything on either side is changed.
        if (const auto failure = compare.run(plan)) {
            failItem("compare with", remotePath_, *failure);
            return kFailed;
        }
    }
    // Sorting by path gives a steady output order and puts each folder before what it holds, which
    // trashLocal relies on. Being stable, it keeps the comparer's order among equal paths.
    std::stable_sort(plan.actions.begin(), plan.actions.end(),
                     [](const SyncAction& a, const SyncAction& b) { return a.path < b.path; });
    std::vector<SyncAction> wanted;
    bool refused = false;
    for (const SyncAction& action : plan.actions) {
        if (action.kind == SyncAction::Kind::Refused && action.link) {
            // Links are left alone on purpose: said, but no failure for a script to act on.
            std::fprintf(stderr, "tarvix-ftp: left alone '%s': %s\n",
                         printable(action.path).c_str(), action.refusal.detail.c_str());
        } else if (action.kind == SyncAction::Kind::Refused) {
            refused = true;
            // Other refusals are printed now, but the wanted actions still run. The refusal only
            // turns the exit status to failure at the end.
            failItem("synchronise", action.path + (action.folder ? "/" : ""), action.refusal);
        } else {
            wanted.push_back(action);
        }
    }
    // A dry run prints one line per wanted action, such as "upload new docs/a.txt", with "/" after
    // folders. It exits 0 even when some actions were refused.
    if (command_.dryRun) {
        for (const SyncAction& action : wanted)
            std::printf("%s %s%s\n", actionWords(action.kind), printable(action.path).c_str(),
                        action.folder ? "/" : "");
        // A plan is what was asked for; what it refused is said on stderr.
        return kDone;
    }
    // Transfers come first, then remote deletions, then the local trash. Each step runs even when
    // an earlier one failed, and any failure or refusal gives status 1.
    bool ok = transfer(FolderCompare::transfers(wanted, localRoot, remotePath_));
    FolderCompare::removeRemote(
        connection_, wanted, remotePath_,
        [&](const SyncAction& action, const BatchFailure& failure) {
            ok = false;
            failItem("delete", TransferBatch::joinRemote(remotePath_, action.path), failure);
        });
    if (!trashLocal(wanted, localRoot))
        ok = false;
    return ok && !refused ? kDone : kFailed;
}

bool CliRunner::trashLocal(const std::vector<SyncAction>& actions, const std::string& localRoot) {
    bool ok = true;
    std::vector<std::string> trashed;  // folders gone to the trash with all inside them
    for (const SyncAction& action : actions) {
        if (action.kind != SyncAction::Kind::DeleteLocal)
            continue;
        // Actions under a folder already trashed are skipped, since they moved with it. Trashing
        // "old" and then meeting "old/a.txt" does nothing, which relies on the path sort done in
        // sync.
        const bool inside = std::any_of(trashed.begin(), trashed.end(), [&](const auto& folder) {
            return action.path.rfind(folder + "/", 0) == 0;
        });
        if (inside)
            continue;
        const std::string path = localRoot + "/" + action.path;
        // The byte path is decoded with the same local encoding localBytes used to make it.
        if (!QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(path)))) {
            ok = false;
            fail("could not move '" + printable(path) + "' to the trash");
            continue;
        }
        if (action.folder)
            trashed.push_back(action.path);
    }
    return ok;
}

}  // namespace tarvix::ui
