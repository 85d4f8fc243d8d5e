// The main window's start-up, enabled-controls rule, field reset, Exit and transfer type.
#include "main/fmVelmor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "local/LocalListActions.h"
#include "log/LogFeed.h"
#include "main/AnimGif.h"
#include "main/BrowserLauncher.h"
#include "main/ImageList.h"
#include "main/LongCallRunner.h"
#include "main/QtInputDialogs.h"
#include "remote/RemoteTree.h"
#include "remote/RemoteTreeActions.h"
#include "remote/edit/EditFiles.h"
#include "transfer/TransferBatch.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"

namespace tarvix::ui {

fmVelmor::fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, QWidget* parent)
    : fmVelmor(messageBoxes, browser, nullptr, parent) {}

fmVelmor::fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, InputDialogs& inputDialogs,
                   QWidget* parent)
    : fmVelmor(messageBoxes, browser, &inputDialogs, parent) {}

// ownInputDialogs_ is declared before inputDialogs_, so its get() is already set when
// inputDialogs_ is initialised. The runner's lambda reads hOpen at each call, not once here.
fmVelmor::fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, InputDialogs* inputDialogs,
                   QWidget* parent)
    : QWidget(parent),
      messageBoxes_(messageBoxes),
      browser_(browser),
      ownInputDialogs_(inputDialogs ? nullptr : std::make_unique<QtInputDialogs>(this)),
      inputDialogs_(inputDialogs ? inputDialogs : ownInputDialogs_.get()),
      // Cancel stops whatever runs under the session: the one call a handler waits for.
      longCalls_(std::make_unique<LongCallRunner>(this, [this] { return hOpen; })) {
    setObjectName(QStringLiteral("fmVelmor"));
    // Set before any connection can start, so every trust question reaches AnswerTrustQuestion.
    longCalls_->setTrustAnswerer([this](const tarvix::net::TrustQuestion& question) {
        return AnswerTrustQuestion(question);
    });
    // The order matters: the controls exist before the handlers and actions connect to them.
    // Form_Load runs last and sets the session record and the disabled state over everything
    // built.
    createControls();
    transfers_ = std::make_unique<TransfersModel>();
    // What an earlier run left unfinished waits in the table for its server.
    transfers_->keepIn(std::make_unique<TransferQueue>());
    transfersWindow_ = std::make_unique<TransfersWindow>(*transfers_, this);
    connect(transfers_.get(), &TransfersModel::batchFinished, this, &fmVelmor::BatchFinished);
    editFiles_ = std::make_unique<EditFiles>();
    connect(editFiles_.get(), &EditFiles::saved, this, &fmVelmor::EditSaved);
    connectHandlers();
    createActions();
    startLocalLists();
    Form_Load();
}

// The body runs before any member is destroyed, so the engines stop while the model, window and
// controls still exist.
fmVelmor::~fmVelmor() {
    // The engines' threads call into the model: they stop before the window's parts go.
    transfers_->stopAll();
}

void fmVelmor::connectHandlers() {
    connect(Command1, &QPushButton::clicked, this, &fmVelmor::Command1_Click);
    connect(optAscii, &QRadioButton::clicked, this, &fmVelmor::optAscii_Click);
    connect(optBin, &QRadioButton::clicked, this, &fmVelmor::optBin_Click);
    connect(cmdInternetOpen, &QPushButton::clicked, this, &fmVelmor::cmdInternetOpen_Click);
    connect(cmdClosehOpen, &QPushButton::clicked, this, &fmVelmor::cmdClosehOpen_Click);
    connect(cmdConnect, &QPushButton::clicked, this, &fmVelmor::cmdConnect_Click);
    connect(cmdDisconnect, &QPushButton::clicked, this, &fmVelmor::cmdDisconnect_Click);
    connect(TreeView1, &RemoteTree::nodeActivated, this, &fmVelmor::TreeView1_NodeActivated);
    connect(cmdGet, &QPushButton::clicked, this, &fmVelmor::cmdGet_Click);
    connect(cmdPut, &QPushButton::clicked, this, &fmVelmor::cmdPut_Click);
    connect(Drive1, &DriveListBox::changed, this, &fmVelmor::Drive1_Change);
    connect(Dir1, &DirListBox::changed, this, &fmVelmor::Dir1_Change);
    connect(AnimGif1, &AnimGif::clicked, this, &fmVelmor::AnimGif1_Clicked);
}

void fmVelmor::createActions() {
    auto* showTransfers = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(showTransfers, &QShortcut::activated, this, &fmVelmor::ShowTransfers);
    treeActions_ = std::make_unique<RemoteTreeActions>(*this);
    localActions_ = std::make_unique<LocalListActions>(*this);
    createSiteActions();
    createLogActions();
}

void fmVelmor::Form_Load() {
    AnimGif1->setPicture(bannerPicturePath());
    AnimGif1->start();

    bActiveSession = kFalse;
    hOpen = 0;
    hConnection = 0;
    chkPassive->setChecked(true);
    optBin->setChecked(true);
    // "Binary" is what shows selected, so transfers start binary: an ASCII default would
    // rewrite line ends inside binary files.
    dwType = static_cast<std::int32_t>(tarvix::net::FTP_TRANSFER_TYPE_BINARY);
    TreeView1->setImageList(ImageList1);
    EnableSessionControls(kFalse);
}

// Relies on 16-bit booleans being only kTrue (-1, all bits set) or kFalse (0). With bEnable=-1 and
// a=0, ~a is -1, so Connect is on while Disconnect, Get and Put are off; ~bEnable is 0, so
// Internet Open and the proxy box are off. A value like 1 would break this, because ~1 = -2 is
// still true.
void fmVelmor::EnableSessionControls(std::int16_t bEnable) {
    const std::int16_t a = bActiveSession;
    const auto on = [](std::int16_t v) { return v != 0; };
    txtServer->setEnabled(on(bEnable));
    txtUser->setEnabled(on(bEnable));
    txtPassword->setEnabled(on(bEnable));
    cmdConnect->setEnabled(on(bEnable & static_cast<std::int16_t>(~a)));
    cmdDisconnect->setEnabled(on(bEnable & a));
    chkPassive->setEnabled(on(bEnable));
    cmdClosehOpen->setEnabled(on(bEnable));
    cmdInternetOpen->setEnabled(on(static_cast<std::int16_t>(~bEnable)));
    txtProxy->setEnabled(on(static_cast<std::int16_t>(~bEnable)));
    optBin->setEnabled(on(bEnable));
    optAscii->setEnabled(on(bEnable));
    cmdGet->setEnabled(on(bEnable & a));
    cmdPut->setEnabled(on(bEnable & a));
}

void fmVelmor::ResetSessionFields() {
    txtServer->setText(QString());
    txtUser->setText(QString());
    txtPassword->setText(QString());
    txtProxy->setText(QString());
    ClearDirListing();
}

// Made on first use. The reference returned stays valid until colItemNames is reset or emplaced
// again.
Collection<QString>& fmVelmor::names() {
    if (!colItemNames)
        colItemNames.emplace();
    return *colItemNames;
}

// Same lazy rule as names(), for the attributes that sit beside each name.
Collection<std::int32_t>& fmVelmor::attributes() {
    if (!colItemAttributes)
        colItemAttributes.emplace();
    return *colItemAttributes;
}

// Form_Unload runs only when the close is accepted, so the session teardown never overlaps a long
// call still running.
void fmVelmor::closeEvent(QCloseEvent* event) {
    // A call still running keeps its handler waiting; the window closes once it has returned.
    if (longCalls_->busy()) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

// Unloading takes the same path as the Close Session button.
void fmVelmor::Form_Unload() {
    cmdClosehOpen_Click();
}

// close() passes through closeEvent, so Exit is refused while a long call runs.
void fmVelmor::Command1_Click() {
    close();
}

// Only dwType changes here; the radio buttons keep their own checked state.
void fmVelmor::optAscii_Click() {
    dwType = static_cast<std::int32_t>(tarvix::net::FTP_TRANSFER_TYPE_ASCII);
}

void fmVelmor::optBin_Click() {
    dwType = static_cast<std::int32_t>(tarvix::net::FTP_TRANSFER_TYPE_BINARY);
}

// Every message box gets the same title, with the buttons and icon defaulting to Ok and none.
MsgAnswer fmVelmor::MsgBox(const QString& text, MsgButtons buttons, MsgIcon icon) {
    return messageBoxes_.show(text, QStringLiteral("Tarvix FTP"), buttons, icon);
}

QString fmVelmor::bannerPicturePath() {
    return QStringLiteral(":/resources/banner.gif");
}

// Opens the label's text as a URL in the browser; a click on the banner comes here too.
void fmVelmor::lblURL1_Click() {
    browser_.open(QUrl(lblURL1->text()));
}

void fmVelmor::AnimGif1_Clicked() {
    lblURL1_Click();
}

}  // namespace tarvix::ui
