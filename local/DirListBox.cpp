// Folder list: the path's ancestors from "/" down, the current folder highlighted, then its
// sub-folders.
#include "local/DirListBox.h"

#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QUrl>
#include <memory>

namespace tarvix::ui {

namespace {
// Each item carries the absolute folder it stands for and its depth below "/".
constexpr int kFolderRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
// Pixels per depth level: depth 3 shifts an entry by 24 px.
constexpr int kIndentPx = 8;

// Shifts each entry right by its depth, so the folder list reads as a path going down.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Only the copy's rectangle is narrowed, so the icon and text start further right while
        // the option passed in stays as it was.
        QStyleOptionViewItem shifted(option);
        shifted.rect.setLeft(shifted.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The hint is widened by the indent, so the shifted text is not cut off at the right.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex& index) {
        return index.data(kDepthRole).toInt() * kIndentPx;
    }
};

// QDir::isReadable only looks at the permission bits; opening the folder is what counts
// (and entering it needs search permission as well).
bool canOpen(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    // R_OK is needed to list the folder and X_OK to enter it; failing either rejects the folder
    // before it is opened.
    if (::access(native.constData(), R_OK | X_OK) != 0)
        return false;
    // The deleter closes the directory when the function returns. A null result from opendir is
    // never passed to closedir and makes the function return false.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.constData()), ::closedir);
    return dir != nullptr;
}
}  // namespace

DirListBox::DirListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new IndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    connect(this, &QListWidget::itemDoubleClicked, this, &DirListBox::enter);
}

QString DirListBox::path() const {
    return path_;
}

bool DirListBox::setPath(const QString& path) {
    const QFileInfo info(path);
    // Each check runs before path_ is touched, so a failed call leaves the list and path as they
    // were.
    if (path.isEmpty() || !info.isDir() || !QDir(path).isReadable())
        return false;
    // cleanPath turns "/usr/lib/../share/" into "/usr/share", so comparing it with path_ finds
    // when the folder is the same.
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    if (!canOpen(folder))
        return false;
    // Setting the same folder again still lists it afresh, but does not raise changed().
    const bool moved = folder != path_;
    path_ = folder;
    list();
    if (moved)
        emit changed();
    return true;
}

QString DirListBox::folderOf(const QListWidgetItem* item) {
    return item ? item->data(kFolderRole).toString() : QString();
}

QStringList DirListBox::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* DirListBox::mimeData(const QList<QListWidgetItem*>& items) const {
    QList<QUrl> urls;
    for (const QListWidgetItem* entry : items)
        urls << QUrl::fromLocalFile(folderOf(entry));
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        enter(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirListBox::enter(const QListWidgetItem* item) {
    // Copied first: listing the folder deletes the item.
    const QString folder = folderOf(item);
    // A null item gives an empty folder, which is ignored.
    if (!folder.isEmpty())
        setPath(folder);
}

void DirListBox::list() {
    // clear() deletes every item, including one whose folder enter() is still using.
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const auto add = [this](const QIcon& icon, const QString& name, const QString& folder,
                            int depth) {
        auto* item = new QListWidgetItem(icon, name, this);
        item->setData(kFolderRole, folder);
        item->setData(kDepthRole, depth);
        return item;
    };

    // "/" first, then one entry for each folder down to the current one.
    int depth = 0;
    QListWidgetItem* current = add(open, QStringLiteral("/"), QStringLiteral("/"), depth);
    QString folder;
    // For "/usr/share" the ancestors are "/" at depth 0, "usr" (/usr) at depth 1 and "share"
    // (/usr/share) at depth 2. The last of these becomes current, and the sub-folders go at depth
    // 3.
    for (const QString& name : path_.split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + name;
        current = add(open, name, folder, ++depth);
    }
    setCurrentItem(current);

    // At the root the base is empty, so a sub-folder becomes "/etc" rather than "//etc".
    const QString base = path_ == QLatin1String("/") ? QString() : path_;
    const QStringList subFolders =
        QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subFolders)
        add(closed, name, base + u'/' + name, depth + 1);
}

}  // namespace tarvix::ui
