// Context menus of the file and folder lists, and remote nodes dropped on them.
#include "local/LocalListActions.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTreeActions.h"

namespace tarvix::ui {

namespace {

// Makes one menu entry whose object name is its own caption, so it can be found by that text, and
// runs the given window slot when the entry is triggered.
QAction* addItem(QMenu& menu, const QString& text, fmVelmor& window, void (fmVelmor::*slot)()) {
    QAction* action = menu.addAction(text);
    action->setObjectName(text);
    QObject::connect(action, &QAction::triggered, &window, slot);
    return action;
}

}  // namespace

// Both menus have no parent, so they live exactly as long as this object through their
// unique_ptrs; the actions belong to their menu. The window's file and folder lists must already
// exist here, since watch() hooks them at once.
LocalListActions::LocalListActions(fmVelmor& window)
    : window_(window),
      fileMenu_(std::make_unique<QMenu>()),
      folderMenu_(std::make_unique<QMenu>()) {
    fileMenu_->setObjectName(QStringLiteral("File1Menu"));
    fileMenu_->setAccessibleName(QStringLiteral("Local files menu"));
    upload_ = addItem(*fileMenu_, QStringLiteral("Upload"), window_, &fmVelmor::File1_Upload);
    open_ = addItem(*fileMenu_, QStringLiteral("Open"), window_, &fmVelmor::File1_Open);
    trash_ =
        addItem(*fileMenu_, QStringLiteral("Move to Trash"), window_, &fmVelmor::File1_MoveToTrash);
    folderMenu_->setObjectName(QStringLiteral("Dir1Menu"));
    folderMenu_->setAccessibleName(QStringLiteral("Local folders menu"));
    uploadFolder_ = addItem(*folderMenu_, QStringLiteral("Upload Folder"), window_,
                            &fmVelmor::Dir1_UploadFolder);
    synchronize_ = addItem(*folderMenu_, QStringLiteral("Synchronize..."), window_,
                           &fmVelmor::Dir1_Synchronize);
    watch(window_.File1);
    watch(window_.Dir1);
}

LocalListActions::~LocalListActions() = default;

// Both lists are item views, so the cast to a scroll area holds. Mouse, drag and context-menu
// events from the pointer arrive at the viewport, while the menu key arrives at the widget itself,
// so the filter and drop acceptance go on both; without setAcceptDrops no drag event would reach
// the filter at all.
void LocalListActions::watch(QWidget* list) {
    auto* view = static_cast<QAbstractScrollArea*>(list);
    list->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    list->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
}

// Runs just before a menu pops up, so each entry reflects the session and selection at that
// moment: sending anything needs an active session, while Open and Move to Trash need only a
// selected file.
void LocalListActions::updateActions() {
    const bool connected = window_.bActiveSession != 0;
    const bool files = !window_.File1->selectedFileNames().isEmpty();
    upload_->setEnabled(connected && files);
    open_->setEnabled(files);
    trash_->setEnabled(files);
    uploadFolder_->setEnabled(connected && window_.Dir1->currentItem() != nullptr);
    synchronize_->setEnabled(connected);
}

// Always returns true, so the list's own drag handling never runs. Only data that keysFromMime
// turns into remote node keys is accepted, and only with a session; refusing at DragEnter and
// DragMove shows the user the drop will not be taken. The keys are copied into the queued call.
bool LocalListActions::handleDrag(QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event);
    const QStringList keys = RemoteTreeActions::keysFromMime(drop->mimeData());
    if (keys.isEmpty() || window_.bActiveSession == 0) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop) {
        // Into the folder the file list shows, after the drop has been answered.
        QMetaObject::invokeMethod(
            &window_, [this, keys] { window_.DownloadNodes(keys, window_.File1->path()); },
            Qt::QueuedConnection);
    }
    return true;
}

// Events of any other object pass through untouched.
bool LocalListActions::eventFilter(QObject* watched, QEvent* event) {
    FileListBox* files = window_.File1;
    DirListBox* folders = window_.Dir1;
    const bool onFiles = watched == files || watched == files->viewport();
    const bool onFolders = watched == folders || watched == folders->viewport();
    if (!onFiles && !onFolders)
        return false;
    switch (event->type()) {
        case QEvent::ContextMenu: {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            auto* view = static_cast<QAbstractItemView*>(onFiles ? static_cast<QWidget*>(files)
                                                                 : static_cast<QWidget*>(folders));
            // For the menu key only the current entry matters; a mouse click first moves the
            // current entry under the pointer.
            if (menuEvent->reason() == QContextMenuEvent::Mouse) {
                const QModelIndex index = view->indexAt(menuEvent->pos());
                // A right click on an entry not yet selected makes it the selection.
                if (index.isValid() && !view->selectionModel()->isSelected(index))
                    view->setCurrentIndex(index);
            }
            updateActions();
            // The menu opens at the pointer for a click, at the centre of the current entry for
            // the menu key, or at the viewport's top-left corner when there is no current entry.
            const QRect place = view->visualRect(view->currentIndex());
            const QPoint at = menuEvent->reason() == QContextMenuEvent::Mouse
                                  ? menuEvent->pos()
                                  : (place.isValid() ? place.center() : QPoint(0, 0));
            (onFiles ? fileMenu_ : folderMenu_)->popup(view->viewport()->mapToGlobal(at));
            // Handled here, so the list shows no context menu of its own.
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // Files dragged within or between the local lists are not moved: only remote
            // nodes are taken.
            return handleDrag(event);
        default:
            return false;
    }
}

}  // namespace tarvix::ui
