// File list: the files of one folder (hidden ones too), sorted by name, Ctrl/Shift selection.
#include "local/FileListBox.h"

#include <QDir>
#include <QFile>
#include <QItemSelection>
#include <QMimeData>
#include <QSet>
#include <QUrl>

#include "platform/api/modWinInet.h"

namespace tarvix::ui {

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Files leave as file URLs (to the remote tree or the desktop); drops are the window's.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QString FileListBox::path() const {
    return path_;
}

void FileListBox::setPath(const QString& path) {
    if (path == path_) {
        refresh();
        return;
    }
    path_ = path;
    list(QString(), QStringList());
}

QString FileListBox::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return QString();
    if (currentItem() && currentItem()->isSelected())
        return currentItem()->text();
    return selected.first()->text();
}

QStringList FileListBox::selectedFileNames() const {
    QStringList names;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected())
            names << item(i)->text();
    return names;
}

QStringList FileListBox::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* FileListBox::mimeData(const QList<QListWidgetItem*>& items) const {
    QList<QUrl> urls;
    for (const QListWidgetItem* entry : items)
        urls << QUrl::fromLocalFile(path_ + QLatin1Char('/') + entry->text());
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

void FileListBox::refresh() {
    list(fileName(), selectedFileNames());
}

void FileListBox::list(const QString& current, const QStringList& selected) {
    clear();
    if (path_.isEmpty())
        return;
    QStringList files =
        QDir(path_).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    // The part of an unfinished download is no file of the user's.
    files.removeIf([](const QString& name) {
        return tarvix::net::IsPartialDownloadName(QFile::encodeName(name).toStdString());
    });
    addItems(files);
    if (current.isEmpty())
        return;
    // Every file that was selected and is still there stays selected, in one step: a batch
    // may have hundreds selected.
    const QSet<QString> keep(selected.begin(), selected.end());
    QItemSelection selection;
    QModelIndex currentIndex;
    for (int row = 0; row < count(); ++row) {
        const QString name = item(row)->text();
        const QModelIndex index = model()->index(row, 0);
        if (keep.contains(name))
            selection.select(index, index);
        if (name == current)
            currentIndex = index;
    }
    if (currentIndex.isValid())
        selectionModel()->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

}  // namespace tarvix::ui
