// The tree's pictures, found by key ("open", "closed", "leaf", "root").
#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSize>
#include <QStringList>

namespace tarvix::ui {

class ImageList : public QObject {
    Q_OBJECT

public:
    explicit ImageList(QObject* parent = nullptr) : QObject(parent) {}
    void add(const QString& key, const QIcon& icon) {
        if (!icons_.contains(key))
            keys_.append(key);
        icons_.insert(key, icon);
    }
    QIcon icon(const QString& key) const { return icons_.value(key); }
    QStringList keys() const { return keys_; }
    // Every picture is shown at this size, whatever size it is stored at.
    QSize imageSize() const { return imageSize_; }

private:
    QStringList keys_;
    QHash<QString, QIcon> icons_;
    QSize imageSize_{13, 13};
};

}  // namespace tarvix::ui
