// File list: the files of one folder (hidden ones too), sorted by name, Ctrl/Shift selection.
#include "local/FileListBox.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "platform/ResumeStore.h"

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Files leave as file URLs (to the remote tree or the desktop); drops are the window's.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, QColor(0, 255, 0));
    setPalette(colours);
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
    list(QString());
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
    const QString current = fileName();
    const QStringList selected = selectedFileNames();
    list(current);
    // Every file that was selected and is still there stays selected.
    for (const QString& name : selected) {
        const QList<QListWidgetItem*> found = findItems(name, Qt::MatchExactly);
        if (!found.isEmpty())
            found.first()->setSelected(true);
    }
}

void FileListBox::list(const QString& keepSelected) {
    clear();
    if (path_.isEmpty())
        return;
    QStringList files =
        QDir(path_).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    // The part of an unfinished download is no file of the user's.
    files.removeIf([](const QString& name) {
        return modWinInet::ResumeStore::isPartialName(QFile::encodeName(name).toStdString());
    });
    addItems(files);
    if (keepSelected.isEmpty())
        return;
    const QList<QListWidgetItem*> found = findItems(keepSelected, Qt::MatchExactly);
    if (!found.isEmpty())
        setCurrentItem(found.first());
}
