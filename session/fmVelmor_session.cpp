// Start Session, Connect, Disconnect, Close Session, and the error report with its teardown.
#include <QCheckBox>
#include <QLineEdit>
#include <string>

#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "remote/edit/EditFiles.h"
#include "session/sites/RecentServers.h"
#include "transfer/TransfersModel.h"

namespace tarvix::ui {

using namespace tarvix::net;

namespace {
constexpr const char* kAgent = "vb wininet";
}  // namespace

void fmVelmor::cmdInternetOpen_Click() {
    // A proxy text of spaces is still a proxy name.
    if (txtProxy->text() != QString()) {
        const QByteArray proxy = txtProxy->text().toUtf8();
        hOpen = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, proxy.constData(), nullptr, 0);
    } else {
        hOpen = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    }
    if (hOpen == 0) {
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("InternetOpen"));
    } else {
        InternetSetOptionA(hOpen, INTERNET_OPTION_TARVIX_LOG, &logSink(), sizeof(LogSink));
    }
    EnableSessionControls(kTrue);
}

void fmVelmor::cmdConnect_Click() {
    if (bActiveSession != kFalse || hOpen == 0)
        return;
    if (txtServer->text() == QString()) {
        MsgBox(QStringLiteral("Please enter ftp server name!"), MsgButtons::Ok,
               MsgIcon::Exclamation);
        return;
    }
    const DWORD flags = chkPassive->isChecked() ? INTERNET_FLAG_PASSIVE : 0;
    const QString server = txtServer->text();
    const QByteArray serverBytes = server.toUtf8();
    const QByteArray user = txtUser->text().toUtf8();
    const QByteArray password = txtPassword->text().toUtf8();
    const HINTERNET session = hOpen;
    hConnection = longCalls_->run(QStringLiteral("Connecting to ") + server, [&] {
        return InternetConnectA(session, serverBytes.constData(), INTERNET_INVALID_PORT_NUMBER,
                                user.constData(), password.constData(), INTERNET_SERVICE_FTP, flags,
                                0);
    });
    if (hConnection == 0) {
        bActiveSession = kFalse;
        const auto dError = static_cast<std::int32_t>(GetLastError());
        ErrorOut(dError, QStringLiteral("InternetConnect"));
        return;
    }
    bActiveSession = kTrue;
    RecentServers(RecentServers::defaultPath()).add(server);
    refreshServerCompletions();
    TransferEngine::Settings engine;
    engine.server = serverBytes.toStdString();
    engine.user = user.toStdString();
    engine.password = password.toStdString();
    engine.proxy = txtProxy->text().toStdString();
    engine.passive = flags != 0;
    engine.log = logSink();  // the engine's connections log where the window's does
    transfers_->setSession(engine);
    // Many servers put the user in a home folder: the root node stands for it, and every
    // node's server path is measured from there.
    szRootPath = CurrentRemoteDir();
    EnableSessionControls(hOpen != 0 ? kTrue : kFalse);
    ShowDirListing(txtServer->text());
    ReadRemoteDir(QString());
    if (names().count() >= 1)
        ShowDirListing(txtServer->text());
    OfferUnfinished();
}

void fmVelmor::OfferUnfinished() {
    const std::size_t waiting =
        transfers_->waitingFor(transfers_->session().server, transfers_->session().user);
    if (waiting == 0)
        return;
    const QString question = QString::number(waiting) + QStringLiteral(" transfers with ") +
                             txtServer->text() +
                             QStringLiteral(" were not finished. Continue them now?");
    // No: they stay waiting, for Retry or Remove in the Transfers window.
    if (MsgBox(question, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    TransferEngine::Settings settings = transfers_->session();
    settings.type = static_cast<DWORD>(dwType);
    transfers_->continueWaiting(settings);
    ShowTransfers();
}

void fmVelmor::cmdDisconnect_Click() {
    transfers_->endSession();
    // The copies and the folder pairs belong to this connection: a later one may be to
    // another server.
    editFiles_->endAll();
    CloseSynchronize();
    if (hConnection != 0)
        InternetCloseHandle(hConnection);
    hConnection = 0;
    ClearDirListing();
    removeRootNode();
    bActiveSession = kFalse;
    EnableSessionControls(kTrue);
}

void fmVelmor::cmdClosehOpen_Click() {
    closeConnectionAndSession();
}

void fmVelmor::closeConnectionAndSession() {
    // Background transfers stop with the session; what has not ended waits for a connection.
    transfers_->endSession();
    editFiles_->endAll();
    CloseSynchronize();
    if (hConnection != 0)
        InternetCloseHandle(hConnection);
    if (hOpen != 0)
        InternetCloseHandle(hOpen);
    hConnection = 0;
    hOpen = 0;
    if (bActiveSession != kFalse)
        removeRootNode();
    bActiveSession = kFalse;
    ResetSessionFields();
    EnableSessionControls(kFalse);
}

bool fmVelmor::AnswerTrustQuestion(const TrustQuestion& question) {
    const MsgAnswer answer = messageBoxes_.showWithDefault(
        QString::fromStdString(question.text), QStringLiteral("Tarvix FTP"),
        question.yesNo ? MsgButtons::YesNo : MsgButtons::Ok, MsgIcon::None,
        question.defaultNo ? MsgDefault::Second : MsgDefault::First);
    return answer == MsgAnswer::Yes || answer == MsgAnswer::Ok;
}

void fmVelmor::removeRootNode() {
    // By the key the root was made with: the server box may have been edited since.
    TreeView1->remove(szRootKey);
    szRootKey.clear();
    szRootPath.clear();
}

void fmVelmor::ErrorOut(const std::int32_t& dError, const QString& szCallFunction) {
    if (static_cast<DWORD>(dError) == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD dwIntError = 0;
        DWORD dwLength = 0;
        InternetGetLastResponseInfoA(&dwIntError, nullptr, &dwLength);
        std::string buffer(static_cast<std::size_t>(dwLength) + 1, '\0');
        InternetGetLastResponseInfoA(&dwIntError, buffer.data(), &dwLength);
        // The text ends at its first zero character.
        const QString response = QString::fromUtf8(buffer.c_str());
        MsgBox(szCallFunction + QStringLiteral(" Extd Err: ") +
               QString::number(static_cast<std::int32_t>(dwIntError)) + QStringLiteral(" ") +
               response);
    }
    const MsgAnswer answer =
        MsgBox(szCallFunction + QStringLiteral(" Err: ") + QString::number(dError) +
                   QStringLiteral("\r\n") + QStringLiteral("Close Connection and Session?"),
               MsgButtons::YesNo);
    if (answer == MsgAnswer::Yes)
        closeConnectionAndSession();
}

}  // namespace tarvix::ui
