// The main window: its controls, the session record and the procedures that drive them.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QPixmap>

#include "main/Collection.h"
#include "main/InputDialogs.h"
#include "main/MessageBoxes.h"
#include "platform/api/modWinInet.h"
#include "remote/EntryDetails.h"
#include "transfer/TransferBatch.h"

class QCheckBox;
class QCompleter;
class QStringListModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarvix::ui {

class AnimGif;
class BrowserLauncher;
class DirListBox;
class DriveListBox;
class EditFiles;
class FileListBox;
class ImageList;
class LocalListActions;
class LongCallRunner;
class RemoteTree;
class RemoteTreeActions;
class SitesDialog;
struct Site;
struct SyncAction;
class TransfersModel;
class TransfersWindow;
class LogFeed;
class LogWindow;

class fmVelmor : public QWidget {
    Q_OBJECT

public:
    // The seams outlive the window; they are not owned.
    fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, QWidget* parent = nullptr);
    // Text questions (new folder, rename) go through `inputDialogs`; without it, Qt's own.
    fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, InputDialogs& inputDialogs,
             QWidget* parent = nullptr);
    ~fmVelmor() override;

    // Reports a failed internet call; on Yes closes the connection and the session.
    void ErrorOut(const std::int32_t& dError, const QString& szCallFunction);

    // Where the banner's picture comes from; the start-up gives it the built-in one.
    static QString bannerPicturePath();

    // Opens (or raises) the window "Tarvix FTP Log"; Ctrl+L.
    void ShowLog();
    LogWindow* logWindow() const { return logWindow_; }
    // Where every connection logs, the transfer engine's too (TransferEngine::Settings::log).
    const tarvix::net::LogSink& logSink() const;

    // Booleans are 16-bit: 0 false, -1 true.
    static constexpr std::int16_t kTrue = -1;
    static constexpr std::int16_t kFalse = 0;

    // --- Session record, in its design order.
    std::int16_t bActiveSession = 0;
    tarvix::net::HINTERNET hOpen = 0;
    tarvix::net::HINTERNET hConnection = 0;
    std::int32_t dwType = 0;
    // Created empty on first use (see names()/attributes()).
    std::optional<Collection<QString>> colItemNames;
    std::optional<Collection<std::int32_t>> colItemAttributes;
    // Beside the two lists, entry by entry: what the last listing told of each besides its name,
    // for the nodes ShowDirListing makes.
    std::vector<EntryDetails> listedDetails_;

    // The root node's key as it was made: the server text at connect time.
    QString szRootKey;
    // The server folder the root node stands for: where the server put the user at login.
    QString szRootPath;

    // --- Controls, in creation order (owned by the window through Qt's parent links).
    AnimGif* AnimGif1 = nullptr;
    RemoteTree* TreeView1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* cmdConnect = nullptr;
    QRadioButton* optAscii = nullptr;
    QRadioButton* optBin = nullptr;
    QPushButton* cmdPut = nullptr;
    QPushButton* cmdGet = nullptr;
    FileListBox* File1 = nullptr;
    DirListBox* Dir1 = nullptr;
    DriveListBox* Drive1 = nullptr;
    QCheckBox* chkPassive = nullptr;
    QPushButton* cmdDisconnect = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtServer = nullptr;
    QPushButton* cmdClosehOpen = nullptr;
    QLineEdit* txtProxy = nullptr;
    QPushButton* cmdInternetOpen = nullptr;
    QLabel* lblURL1 = nullptr;
    ImageList* ImageList1 = nullptr;
    QLabel* label4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label1 = nullptr;

    // --- Procedures: the window's steps, each as its handlers, menus and drag and drop start it.
    // The enabled rule: session controls on or off (connected ones by bActiveSession).
    void EnableSessionControls(std::int16_t bEnable);
    // Empties the boxes and the listing lists; ASCII, active mode.
    void ResetSessionFields();
    // Lists the folder keyed `szKey` (the current one when empty) into the listing lists.
    void ReadRemoteDir(const QString& szKey);
    void ClearDirListing();
    // False when the server was asked and the change failed (reported as "rcd"): a transfer
    // must not go on in whatever folder is current instead. An empty key only gets its message.
    bool ChangeRemoteDir(const QString& szKey);
    // Many at once: the remote nodes (files or whole folders) into a local folder, and local
    // files or folders into the remote folder keyed `szTargetKey`, as one batch with one
    // progress dialog.
    void DownloadNodes(const QStringList& keys, const QString& szLocalFolder);
    void UploadLocal(const QStringList& localPaths, const QString& szTargetKey);
    // The listing lists, made empty on first use.
    Collection<QString>& names();
    Collection<std::int32_t>& attributes();

    // --- Sites (session/).
    // Opens the sites dialog (Ctrl+S, the server box's `Sites...`).
    void ShowSites();
    // Fills the boxes from the site, starts the session when there is none and connects as
    // Connect does; then opens the site's remote folder in the tree and its local folder.
    void ConnectSite(const Site& site, const QString& password);
    // The server box completes from the sites' names and the recent servers.
    void refreshServerCompletions();
    MessageBoxes& messageBoxes() { return messageBoxes_; }
    InputDialogs& inputDialogs() { return *inputDialogs_; }

    // Runs long internet calls off the window's thread while it keeps painting.
    LongCallRunner& longCalls() { return *longCalls_; }
    // Every batch's items, run by the transfer engine, and the window that shows them (Ctrl+T).
    TransfersModel& transfers() { return *transfers_; }
    TransfersWindow& transfersWindow() { return *transfersWindow_; }
    void ShowTransfers();
    // The files edited in place (the tree's `Edit`), with the opener and settle time they use.
    EditFiles& editFiles() { return *editFiles_; }
    // After Connect: offers to continue what waits for this server text and user.
    void OfferUnfinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void Form_Load();
    void Command1_Click();
    void optAscii_Click();
    void optBin_Click();
    void cmdInternetOpen_Click();
    void cmdClosehOpen_Click();
    void cmdConnect_Click();
    void cmdDisconnect_Click();
    void TreeView1_NodeActivated();
    void cmdGet_Click();
    void cmdPut_Click();
    void Drive1_Change();
    void Dir1_Change();
    void lblURL1_Click();
    void AnimGif1_Clicked();
    // The remote tree's context menu and keys.
    void TreeView1_Download();
    void TreeView1_UploadHere();
    void TreeView1_NewFolder();
    void TreeView1_Rename();
    void TreeView1_Delete();
    void TreeView1_Refresh();
    void TreeView1_Permissions();
    void TreeView1_Synchronize();
    void TreeView1_Edit();
    // The local lists' context menus.
    void File1_Upload();
    void File1_Open();
    void File1_MoveToTrash();
    void Dir1_UploadFolder();
    void Dir1_Synchronize();

private:
    // The window's helpers call back in: its menus, keys and drag and drop.
    friend class RemoteTreeActions;
    friend class LocalListActions;

    // --- Procedures.
    // Shows the listing lists as children of the node keyed `szParentKey`.
    void ShowDirListing(const QString& szParentKey);
    // The server path for a tree key: `szRootPath` joined with what follows `szRootKey`.
    QString serverPathForKey(const QString& szKey) const;
    // The connection's current folder as the server names it; "/" if it cannot be read.
    QString CurrentRemoteDir() const;

    // The selected remote folder to upload into, as the upload button asks for it: invalid,
    // after its message, when not in session or no folder is selected.
    QModelIndex SelectedPutFolder();
    // The selected server file or folder for the tree's menu (not the root node); invalid when
    // there is none or no session.
    QModelIndex SelectedServerEntry() const;
    // Lists the folder node afresh: its children are replaced and it shows open.
    void RefreshRemoteFolder(const QString& szKey);
    // Takes the folder node's children out of the tree at once and lets them go beside the
    // window, which keeps painting: a million of them take a while.
    void DropChildren(const QModelIndex& node, const QString& szKey);

    fmVelmor(MessageBoxes& messageBoxes, BrowserLauncher& browser, InputDialogs* inputDialogs,
             QWidget* parent);
    void createControls();     // the fixed design
    void bindControls();       // the control members to the controls the design made
    void createActions();      // context menus, keys, drag and drop
    void createSiteActions();  // Ctrl+S, the server box's menu and completer
    void fillFromCompletion(const QString& text);
    void openRemoteFolder(const QString& folder);
    void startLocalLists();  // the local lists open on the user's home folder
    void connectHandlers();
    // The log's feed and Ctrl+L.
    void createLogActions();
    void Form_Unload();
    // The Close Session steps, shared by Close Session, unload and the error teardown.
    void closeConnectionAndSession();
    void removeRootNode();
    // Puts the internet layer's trust question to the user (connect runs it on this thread).
    bool AnswerTrustQuestion(const tarvix::net::TrustQuestion& question);
    // A message box with the application title.
    MsgAnswer MsgBox(const QString& text, MsgButtons buttons = MsgButtons::Ok,
                     MsgIcon icon = MsgIcon::None);

    // Hands the batch to the transfer engine. In the foreground the window waits with the
    // progress dialog, asking here after each failure whether to go on; in the background (the
    // Transfers window's choice, or the dialog's Background button) it goes on by itself. Once
    // it has ended the touched tree folders and the local lists are listed afresh.
    void RunBatch(bool download, std::vector<BatchItem> items, const QStringList& touchedKeys);
    void BatchFinished(std::size_t batch);
    // Opens "Tarvix FTP Synchronize" pairing the server folder keyed `szKey` with the folder
    // the folder list shows.
    void OpenSynchronize(const QString& szKey);
    // Closes the Synchronize dialogs: they pair folders of the connection that ends.
    void CloseSynchronize();
    // Carries out a comparison's checked actions between the pair (`kept`: the rows left
    // unchecked, which stay as they are): transfers on the engine, server deletions on the
    // window's connection, local ones to the trash.
    void Synchronize(const QString& szKey, const std::string& localRoot,
                     const std::string& remoteRoot, const std::vector<SyncAction>& actions,
                     const std::vector<SyncAction>& kept);
    // Targets that exist already, as the local disk (downloads) or the upload folder's node
    // (uploads) knows them: one question, "'NAME' already exists in 'FOLDER'.", which comes
    // again for the next one unless the user ticks it for the rest. Skipped items go, renamed
    // ones get "NAME (1).EXT". False when the user closed the question: the batch does not start.
    bool AskAboutExisting(bool download, std::vector<BatchItem>& items,
                          const QString& uploadFolderKey);
    QString folderKeyOf(const QString& szKey) const;

    // Edit in place: a saved copy is offered for upload (once it has settled), after a look at
    // whether the server's file changed meanwhile; the upload is a safe replace.
    void EditSaved(int id);
    void UploadEdit(int id);

    MessageBoxes& messageBoxes_;
    BrowserLauncher& browser_;
    std::unique_ptr<InputDialogs> ownInputDialogs_;
    InputDialogs* inputDialogs_;
    std::unique_ptr<RemoteTreeActions> treeActions_;
    std::unique_ptr<LocalListActions> localActions_;
    std::unique_ptr<LongCallRunner> longCalls_;
    std::unique_ptr<TransfersModel> transfers_;
    std::unique_ptr<TransfersWindow> transfersWindow_;  // before the model it shows goes
    std::map<std::size_t, QStringList> batchFolders_;   // tree folders to list afresh, by batch
    // Every connection's commands and replies, kept whether or not the log window is open.
    std::unique_ptr<LogFeed> logFeed_;
    LogWindow* logWindow_ = nullptr;  // made on first use; a child window of this one
    QPixmap background_;
    SitesDialog* sitesDialog_ = nullptr;  // made on first use; the window owns it as parent
    QStringListModel* completions_ = nullptr;
    std::unique_ptr<EditFiles> editFiles_;
    bool editAsking_ = false;  // one save at a time is asked about and uploaded
};

}  // namespace tarvix::ui
