// The remote tree: nodes found by key in constant time, children added in bulk.
#pragma once

#include <QHash>
#include <QString>
#include <QTreeWidget>
#include <memory>
#include <utility>
#include <vector>

class BranchLinesStyle;
class ImageList;

class RemoteTree : public QTreeWidget {
    Q_OBJECT

public:
    // Relationship codes of add().
    static constexpr int kTopLevel = 0;
    static constexpr int kChild = 4;

    // Picture keys, which are also the only record of a folder node's state.
    inline static const QString kRootImage = QStringLiteral("root");
    inline static const QString kClosedImage = QStringLiteral("closed");
    inline static const QString kOpenImage = QStringLiteral("open");
    inline static const QString kLeafImage = QStringLiteral("leaf");

    explicit RemoteTree(QWidget* parent = nullptr);
    ~RemoteTree() override;

    void setImageList(ImageList* images);
    ImageList* imageList() const { return images_; }

    // Adds a node (kTopLevel without relative, kChild after the relative's children). Returns
    // nullptr, adding nothing, when the key is taken or the relative is missing: keys stay
    // unique.
    QTreeWidgetItem* add(const QString& relativeKey, int relationship, const QString& key,
                         const QString& text, const QString& imageKey);
    // Adds many children at once, in order: {key, image}; text equals key. Taken keys are
    // passed over. Returns the last node added, or nullptr.
    QTreeWidgetItem* addChildren(QTreeWidgetItem* parent,
                                 const std::vector<std::pair<QString, QString>>& children);

    QTreeWidgetItem* node(const QString& key) const { return index_.value(key, nullptr); }
    // Removes the node and its whole subtree; false when there is no such node.
    bool remove(const QString& key);
    void remove(QTreeWidgetItem* node);
    void removeChildren(QTreeWidgetItem* node);

    QTreeWidgetItem* selectedNode() const;
    static QString key(const QTreeWidgetItem* node);
    QString imageKey(const QTreeWidgetItem* node) const;
    void setImageKey(QTreeWidgetItem* node, const QString& imageKey);
    // Expands the node's ancestors and scrolls it into view.
    void ensureVisible(QTreeWidgetItem* node);
    int nodeCount() const { return static_cast<int>(index_.size()); }

signals:
    // The user activated the selected node (double click or Enter).
    void nodeActivated();

private:
    QTreeWidgetItem* makeNode(const QString& key, const QString& text, const QString& imageKey);
    void unindexSubtree(QTreeWidgetItem* node);

    std::unique_ptr<BranchLinesStyle> lineStyle_;  // a widget does not own the style it is given
    ImageList* images_ = nullptr;                  // owned by the window
    QHash<QString, QTreeWidgetItem*> index_;
};
