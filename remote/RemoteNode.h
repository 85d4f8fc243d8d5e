// One node of the remote tree: its key and picture key kept as plain members, the picture
// looked up only when the node is drawn (a listing adds tens of thousands at once).
#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include "main/ImageList.h"

class RemoteNode : public QTreeWidgetItem {
public:
    RemoteNode(const QString& key, const QString& text, const QString& imageKey,
               const ImageList* images)
        : QTreeWidgetItem(QStringList{text}), key_(key), imageKey_(imageKey), images_(images) {}

    const QString& key() const { return key_; }
    const QString& imageKey() const { return imageKey_; }
    void setImageKey(const QString& imageKey) {
        imageKey_ = imageKey;
        emitDataChanged();
    }

    QVariant data(int column, int role) const override {
        if (column == 0 && role == Qt::DecorationRole)
            return images_ ? QVariant(images_->icon(imageKey_)) : QVariant();
        return QTreeWidgetItem::data(column, role);
    }

private:
    QString key_;
    QString imageKey_;
    const ImageList* images_;  // the window's; outlives every node
};
