// File list: the files of one folder (hidden ones too), sorted by name, one selection.
#include "local/FileListBox.h"

#include <QDir>

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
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
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void FileListBox::refresh() {
    list(fileName());
}

void FileListBox::list(const QString& keepSelected) {
    clear();
    if (path_.isEmpty())
        return;
    const QStringList files =
        QDir(path_).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    addItems(files);
    if (keepSelected.isEmpty())
        return;
    const QList<QListWidgetItem*> found = findItems(keepSelected, Qt::MatchExactly);
    if (!found.isEmpty())
        setCurrentItem(found.first());
}
