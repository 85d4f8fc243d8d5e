// Edit in place, from the remote tree's menu: the file comes down into a private folder and
// opens with the desktop's application; each save goes back to the server after a question.
#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <optional>
#include <vector>

#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "platform/core/RemotePath.h"
#include "remote/RemoteName.h"
#include "remote/RemoteTree.h"
#include "remote/TreeKeys.h"
#include "remote/edit/EditFiles.h"
#include "remote/edit/FileOpener.h"
#include "transfer/TransferBatch.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

const QString kTitle = QStringLiteral("Tarvix FTP");
// Binary both ways: the copy must be the server's bytes, and go back as the editor left them.
constexpr DWORD kType = FTP_TRANSFER_TYPE_BINARY;

// What a call on the worker came to: the stamp it read, or the failed call's name (its error
// is the thread's last error).
struct StampResult {
    EditSession::ServerStamp stamp;
    const char* failedCall = nullptr;
};

// The server file's size and time as a listing of its folder shows them now; the folder
// becomes the connection's current one.
StampResult readStamp(HINTERNET connection, const EditSession::Target& target) {
    StampResult result;
    std::vector<TransferBatch::Entry> entries;
    if (const auto failure = TransferBatch::listFolder(connection, target.remoteFolder, entries)) {
        result.failedCall = failure->call;
        SetLastError(failure->error);
        return result;
    }
    for (const TransferBatch::Entry& entry : entries) {
        if (entry.name == target.remoteName && !entry.folder) {
            result.stamp = {true, entry.size,
                            (std::uint64_t(entry.modified.dwHighDateTime) << 32) |
                                entry.modified.dwLowDateTime};
            break;
        }
    }
    return result;
}

QString quoted(const QString& name) {
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

}  // namespace

void fmVelmor::TreeView1_Edit() {
    const QModelIndex node = SelectedServerEntry();
    if (!node.isValid() || TreeView1->imageKey(node) != RemoteTree::kLeafImage)
        return;
    const QString key = TreeView1->key(node);
    const QString name = TreeKeys::splitAtLastSlash(key).name;
    const std::string path = RemoteName::encode(serverPathForKey(key)).toStdString();
    EditSession::Target target{name, txtServer->text(), RemotePath::splitFolder(path).first,
                               RemoteName::encode(name).toStdString()};
    // The copy takes the server's name in its private folder: that name must stay inside it.
    if (!TransferBatch::isPlainName(target.remoteName)) {
        MsgBox(quoted(name) +
               QStringLiteral(" cannot be edited: its name is not a plain file name."));
        return;
    }
    QString why;
    EditSession* session = editFiles_->begin(target, why);
    if (!session) {
        MsgBox(QStringLiteral("No private folder for editing ") + quoted(name) +
               QStringLiteral(": ") + why);
        return;
    }
    const int id = session->id();
    const QByteArray local = session->localPathBytes();
    const HINTERNET connection = hConnection;
    // The server's size and time first: a change after them is then taken for one made on the
    // server, which asks before it is overwritten, never the other way round.
    const StampResult fetched = longCalls_->run(QStringLiteral("Downloading ") + name, [&] {
        StampResult result = readStamp(connection, target);
        if (!result.failedCall &&
            !FtpGetFileA(connection, target.remoteName.c_str(), local.constData(), 1,
                         FILE_FLAG_WRITE_THROUGH, kType, 0))
            result.failedCall = "FtpGetFile";
        return result;
    });
    if (fetched.failedCall) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        editFiles_->end(id);  // nothing of a failed download stays behind
        ErrorOut(dError, QString::fromLatin1(fetched.failedCall));
        return;
    }
    session = editFiles_->find(id);
    if (!session)
        return;
    session->setServerStamp(fetched.stamp);
    session->startWatching();
    if (!editFiles_->opener().open(session->localPath())) {
        editFiles_->end(id);
        MsgBox(QStringLiteral("No application opens ") + quoted(name) + QLatin1Char('.'));
    }
}

void fmVelmor::EditSaved(int id) {
    EditSession* session = editFiles_->find(id);
    if (!session)
        return;
    // One question at a time, and none while another call or box waits: the save comes again.
    if (editAsking_ || longCalls_->busy() || QApplication::activeModalWidget()) {
        session->retryLater();
        return;
    }
    editAsking_ = true;
    const auto asked = qScopeGuard([this] { editAsking_ = false; });
    session->done();
    if (!session->uploadWithoutAsking()) {
        const QString name = session->target().name;
        bool checked = false;
        const int choice =
            messageBoxes_.choose(quoted(name) + QStringLiteral(" was changed. Upload it to ") +
                                     session->target().server + QLatin1Char('?'),
                                 kTitle, {QStringLiteral("Yes"), QStringLiteral("No")},
                                 QStringLiteral("Upload without asking for this file"), checked);
        // The box's wait may have seen the session closed.
        session = editFiles_->find(id);
        if (choice != 0 || !session)
            return;
        if (checked)
            session->setUploadWithoutAsking(true);
    }
    UploadEdit(id);
}

void fmVelmor::UploadEdit(int id) {
    const EditSession* session = editFiles_->find(id);
    if (!session || hConnection == 0)
        return;
    const EditSession::Target target = session->target();
    const EditSession::ServerStamp opened = session->serverStamp();
    const HINTERNET connection = hConnection;
    const StampResult now = longCalls_->run(QStringLiteral("Checking ") + target.name,
                                            [&] { return readStamp(connection, target); });
    if (now.failedCall) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(now.failedCall));
        return;
    }
    if (!(now.stamp == opened)) {
        const MsgAnswer answer = messageBoxes_.showWithDefault(
            quoted(target.name) +
                QStringLiteral(" was changed on the server since you opened it. Overwrite it?"),
            kTitle, MsgButtons::YesNo, MsgIcon::Exclamation, MsgDefault::Second);
        if (answer != MsgAnswer::Yes)
            return;
    }
    session = editFiles_->find(id);
    if (!session || hConnection != connection)
        return;
    const QByteArray local = session->localPathBytes();
    // The folder is current after the look above, unless the question's wait changed that.
    const StampResult sent = longCalls_->run(QStringLiteral("Uploading ") + target.name, [&] {
        StampResult result;
        if (!FtpSetCurrentDirectoryA(connection, target.remoteFolder.c_str()))
            result.failedCall = "rcd";
        else if (!FtpPutFileA(connection, local.constData(), target.remoteName.c_str(),
                              kType | FTP_TRANSFER_SAFE_REPLACE, 0))
            result.failedCall = "FtpPutFile";
        else
            result = readStamp(connection, target);
        return result;
    });
    if (sent.failedCall) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QString::fromLatin1(sent.failedCall));
        return;
    }
    // Our own upload is no change on the server.
    if (EditSession* still = editFiles_->find(id))
        still->setServerStamp(sent.stamp);
}

}  // namespace tarvix::ui
