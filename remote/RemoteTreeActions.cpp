// Context menu, F-keys and drag and drop for the remote tree, through an event filter.
#include "remote/RemoteTreeActions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"

namespace tarvix::ui {

// The keys travel as a QDataStream-serialized QStringList under kMimeType, and keysFromMime reads
// the same form back.
std::unique_ptr<QMimeData> RemoteTreeActions::mimeForKeys(const QStringList& keys) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << keys;
    auto data = std::make_unique<QMimeData>();
    data->setData(kMimeType, bytes);
    return data;
}

QStringList RemoteTreeActions::keysFromMime(const QMimeData* data) {
    QStringList keys;
    if (!data || !data->hasFormat(kMimeType))
        return keys;
    QDataStream stream(data->data(kMimeType));
    stream >> keys;
    // Truncated or malformed data gives an empty list rather than a partial one.
    return stream.status() == QDataStream::Ok ? keys : QStringList();
}

RemoteTreeActions::RemoteTreeActions(fmVelmor& window)
    : window_(window), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("TreeView1Menu"));
    menu_->setAccessibleName(QStringLiteral("Remote tree menu"));
    // Actions appear in the menu in the order they are added, and each one triggers the fmVelmor
    // slot given with it.
    download_ = addAction(QStringLiteral("Download"), &fmVelmor::TreeView1_Download);
    edit_ = addAction(QStringLiteral("Edit"), &fmVelmor::TreeView1_Edit);
    edit_->setToolTip(
        QStringLiteral("Open the file with its application; saves go back to the server"));
    uploadHere_ = addAction(QStringLiteral("Upload Here"), &fmVelmor::TreeView1_UploadHere);
    newFolder_ = addAction(QStringLiteral("New Folder..."), &fmVelmor::TreeView1_NewFolder);
    rename_ = addAction(QStringLiteral("Rename..."), &fmVelmor::TreeView1_Rename);
    delete_ = addAction(QStringLiteral("Delete"), &fmVelmor::TreeView1_Delete);
    permissions_ = addAction(QStringLiteral("Permissions..."), &fmVelmor::TreeView1_Permissions);
    refresh_ = addAction(QStringLiteral("Refresh"), &fmVelmor::TreeView1_Refresh);
    synchronize_ = addAction(QStringLiteral("Synchronize..."), &fmVelmor::TreeView1_Synchronize);
    // These four keys must match the cases in handleKey, which is what acts on them.
    newFolder_->setShortcut(Qt::Key_F7);
    rename_->setShortcut(Qt::Key_F2);
    delete_->setShortcut(Qt::Key_Delete);
    refresh_->setShortcut(Qt::Key_F5);
    // The keys are the tree's own (handled below); the menu only shows them.
    for (QAction* action : menu_->actions())
        action->setShortcutContext(Qt::WidgetShortcut);

    // Key presses reach the tree itself, while mouse, context-menu and drag events reach its
    // viewport, so both are filtered.
    RemoteTree* tree = window_.TreeView1;
    tree->installEventFilter(this);
    tree->viewport()->installEventFilter(this);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
}

RemoteTreeActions::~RemoteTreeActions() = default;

// The object name is the visible text, for example "Download", so an action can be found by it.
QAction* RemoteTreeActions::addAction(const QString& text, void (fmVelmor::*slot)()) {
    QAction* action = menu_->addAction(text);
    action->setObjectName(text);
    connect(action, &QAction::triggered, &window_, slot);
    return action;
}

void RemoteTreeActions::updateActions() {
    RemoteTree* tree = window_.TreeView1;
    QModelIndex node = tree->selectedNode();
    // Nothing is enabled without an active session and a selected node; leaf nodes can be edited
    // but not uploaded into or synchronized, and the root cannot be renamed, deleted or given
    // permissions.
    const bool on = window_.bActiveSession != 0 && node.isValid();
    const QString image = node.isValid() ? tree->imageKey(node) : QString();
    download_->setEnabled(on);
    edit_->setEnabled(on && image == RemoteTree::kLeafImage);
    uploadHere_->setEnabled(on && image != RemoteTree::kLeafImage);
    newFolder_->setEnabled(on);
    rename_->setEnabled(on && image != RemoteTree::kRootImage);
    delete_->setEnabled(on && image != RemoteTree::kRootImage);
    permissions_->setEnabled(on && image != RemoteTree::kRootImage);
    refresh_->setEnabled(on);
    synchronize_->setEnabled(on && image != RemoteTree::kLeafImage);
}

void RemoteTreeActions::showMenu(const QPoint& viewportPos) {
    // The actions are refreshed first so the menu reflects the current selection and session.
    updateActions();
    menu_->popup(window_.TreeView1->viewport()->mapToGlobal(viewportPos));
}

bool RemoteTreeActions::handleKey(QKeyEvent* event) {
    RemoteTree* tree = window_.TreeView1;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (event->key() == Qt::Key_Menu || shiftF10) {
        const QRect place = tree->visualRect(tree->currentIndex());
        // The Menu key or Shift+F10 opens the menu at the centre of the current node, or at the
        // viewport's top-left corner when no node is current.
        showMenu(place.isValid() ? place.center() : QPoint(0, 0));
        return true;
    }
    // Any modifier lets the key through to the tree, so Shift+Delete is not taken as Delete.
    if (event->modifiers() != Qt::NoModifier)
        return false;
    QAction* action = nullptr;
    switch (event->key()) {
        case Qt::Key_F7:
            action = newFolder_;
            break;
        case Qt::Key_F2:
            action = rename_;
            break;
        case Qt::Key_Delete:
            action = delete_;
            break;
        case Qt::Key_F5:
            action = refresh_;
            break;
        default:
            return false;
    }
    // The enabled states are refreshed here because they were last set when the menu was shown;
    // the key of a disabled action is still swallowed.
    updateActions();
    if (action->isEnabled())
        action->trigger();
    return true;
}

void RemoteTreeActions::startDrag() {
    auto data = mimeForKeys(QStringList{pressedKey_});
    // exec blocks until the drop ends and offers only copying, and the data carries just the node
    // that was pressed on.
    auto* drag = new QDrag(window_.TreeView1);  // Qt deletes it when the drag ends
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction);
}

bool RemoteTreeActions::handleDrag(QEvent* event) {
    // This serves DragEnter, DragMove and Drop alike; the cast holds because the first two event
    // classes derive from QDropEvent.
    auto* drop = static_cast<QDropEvent*>(event);
    RemoteTree* tree = window_.TreeView1;
    // The target is the node under the pointer, found through its display text, which is its key.
    const QString key = tree->indexAt(drop->position().toPoint()).data().toString();
    // Only URL drags are taken: ones carrying this tree's own format are refused, as are any with
    // no active session or over no node.
    const bool usable = window_.bActiveSession != 0 && drop->mimeData()->hasUrls() &&
                        !drop->mimeData()->hasFormat(kMimeType) && tree->node(key).isValid();
    if (!usable) {
        drop->ignore();
        // The event is consumed even when refused, so the view's own drag handling never sees it.
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() != QEvent::Drop)
        return true;
    QStringList paths;
    for (const QUrl& url : drop->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // The batch runs after the drop has been answered, so the source is not kept waiting.
    QMetaObject::invokeMethod(
        &window_, [this, paths, key] { window_.UploadLocal(paths, key); }, Qt::QueuedConnection);
    return true;
}

bool RemoteTreeActions::eventFilter(QObject* watched, QEvent* event) {
    RemoteTree* tree = window_.TreeView1;
    const bool onViewport = watched == tree->viewport();
    switch (event->type()) {
        case QEvent::KeyPress:
            // Only key presses on the tree itself are handled, and the result tells whether
            // handleKey took the key.
            return watched == tree && handleKey(static_cast<QKeyEvent*>(event));
        case QEvent::ContextMenu: {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            // A right click selects the node under the pointer, and one on empty space opens no
            // menu but is still consumed; a keyboard request uses the current node.
            if (menuEvent->reason() == QContextMenuEvent::Mouse && onViewport) {
                const QModelIndex index = tree->indexAt(menuEvent->pos());
                if (!index.isValid())
                    return true;
                tree->setCurrentIndex(index);
                showMenu(menuEvent->pos());
            } else {
                const QRect place = tree->visualRect(tree->currentIndex());
                showMenu(place.isValid() ? place.center() : QPoint(0, 0));
            }
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The press is only recorded, and returning false lets the view select as usual; a
            // press on empty space records an empty key, which starts no drag.
            if (onViewport && mouse->button() == Qt::LeftButton) {
                pressPos_ = mouse->position().toPoint();
                pressedKey_ = tree->indexAt(pressPos_).data().toString();
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (onViewport && (mouse->buttons() & Qt::LeftButton) && !pressedKey_.isEmpty() &&
                (mouse->position().toPoint() - pressPos_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                startDrag();
                // The key is cleared so that one press starts at most one drag.
                pressedKey_.clear();
                return true;
            }
            return false;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // Drag events on the tree widget itself go through unhandled.
            return onViewport ? handleDrag(event) : false;
        default:
            return false;
    }
}

}  // namespace tarvix::ui
