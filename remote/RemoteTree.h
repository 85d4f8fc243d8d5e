// The remote tree: a tree view over a compact node store, nodes found by key, children added
// in bulk.
#pragma once

#include <QModelIndex>
#include <QString>
#include <QTreeView>
#include <cstddef>
#include <functional>
#include <memory>

#include "remote/RemoteTreeModel.h"

namespace tarvix::ui {

class BranchLinesStyle;
class ImageList;

class RemoteTree : public QTreeView {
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

    using NewChild = RemoteTreeModel::NewChild;
    using PreparedChildren = RemoteTreeModel::PreparedChildren;
    using RemovedNodes = RemoteTreeModel::RemovedNodes;

    explicit RemoteTree(QWidget* parent = nullptr);
    ~RemoteTree() override;

    void setImageList(ImageList* images);

    // Adds a node, which shows its key: kTopLevel without relative, or kChild after the
    // relative's children, whose key must then be the relative's key, "/" and a name. Returns
    // an invalid index, adding nothing, when the key is taken, the relative is missing or the
    // key or picture key does not fit: keys stay unique.
    QModelIndex add(const QString& relativeKey, int relationship, const QString& key,
                    const QString& imageKey);
    // Many children at once, in order (a key is the parent's key, "/" and the name), in two
    // steps: preparing needs no tree (another thread may do it while this one paints);
    // attaching passes over names whose key is taken and adds the rest in one insertion.
    static PreparedChildren prepareChildren(std::size_t count,
                                            const std::function<NewChild(std::size_t)>& childAt);
    QModelIndex attachChildren(const QModelIndex& parent, PreparedChildren prepared);

    QModelIndex node(const QString& key) const { return nodes_->find(key); }
    // Removes the node and its whole subtree; false when there is no such node.
    bool remove(const QString& key);
    void remove(const QModelIndex& node);
    // Takes the node's children (and their subtrees) out and folds the node; they go when the
    // result does, wherever that is (a million of them take a while).
    RemovedNodes takeChildren(const QModelIndex& node);

    QModelIndex selectedNode() const;
    QString key(const QModelIndex& node) const { return nodes_->key(node); }
    QString imageKey(const QModelIndex& node) const;
    EntryDetails details(const QModelIndex& node) const { return nodes_->details(node); }
    // One of the four picture keys; any other is ignored.
    void setImageKey(const QModelIndex& node, const QString& imageKey);
    // Expands the node's ancestors and scrolls it into view.
    void ensureVisible(const QModelIndex& node);

signals:
    // The user activated the selected node (double click or Enter).
    void nodeActivated();

private:
    std::unique_ptr<BranchLinesStyle> lineStyle_;  // a widget does not own the style it is given
    std::unique_ptr<RemoteTreeModel> nodes_;
};

}  // namespace tarvix::ui
