// Folder list: the path's ancestors, then its sub-folders; double click or Enter goes in.
#pragma once

#include <QListWidget>

namespace tarvix::ui {

class DirListBox : public QListWidget {
    Q_OBJECT

public:
    explicit DirListBox(QWidget* parent = nullptr);
    QString path() const;
    // Shows `path`; false (and nothing changed) when the folder cannot be opened. Raises
    // changed() when the path changes.
    bool setPath(const QString& path);

    // The folder an entry stands for.
    static QString folderOf(const QListWidgetItem* item);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Folders leave as file URLs (to the remote tree or the desktop).
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    void enter(const QListWidgetItem* item);
    void list();

    QString path_;
};

}  // namespace tarvix::ui
