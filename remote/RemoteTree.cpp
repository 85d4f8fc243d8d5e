// Remote tree on QTreeView over RemoteTreeModel.
#include "remote/RemoteTree.h"

#include <QItemSelectionModel>

#include "main/ImageList.h"
#include "remote/BranchLinesStyle.h"

namespace tarvix::ui {

RemoteTree::RemoteTree(QWidget* parent)
    : QTreeView(parent),
      lineStyle_(std::make_unique<BranchLinesStyle>()),
      nodes_(std::make_unique<RemoteTreeModel>()) {
    setModel(nodes_.get());
    setHeaderHidden(true);
    // Every row is as tall as the first: the view need not ask a million of them.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Activation opens and closes folders; a double click must not also fold the node.
    setExpandsOnDoubleClick(false);
    // No expand buttons: folders open and close by activation alone, so a node is never
    // folded away while its entries are still listed below it.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setStyle(lineStyle_.get());
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Activation is about the selected node; make the activated one selected first.
        if (index.isValid() && index != currentIndex())
            setCurrentIndex(index);
        emit nodeActivated();
    });
}

RemoteTree::~RemoteTree() {
    setStyle(nullptr);  // back to the application's style before ours goes
    setModel(nullptr);  // the view lets go of the model before the model goes
}

void RemoteTree::setImageList(ImageList* images) {
    nodes_->setImageList(images);
    if (images)
        setIconSize(images->imageSize());
}

QModelIndex RemoteTree::add(const QString& relativeKey, int relationship, const QString& key,
                            const QString& imageKey) {
    const auto image = RemoteTreeModel::imageFromKey(imageKey);
    if (!image)
        return {};
    if (relationship != kChild)
        return nodes_->addTopLevel(key, *image);
    const QModelIndex parent = node(relativeKey);
    const qsizetype nameStart = relativeKey.size() + 1;
    if (!parent.isValid() || key.size() <= nameStart || !key.startsWith(relativeKey) ||
        key[relativeKey.size()] != QLatin1Char('/'))
        return {};
    return nodes_->addChild(parent, key.mid(nameStart), *image);
}

RemoteTree::PreparedChildren RemoteTree::prepareChildren(
    std::size_t count, const std::function<NewChild(std::size_t)>& childAt) {
    return RemoteTreeModel::prepareChildren(count, childAt);
}

QModelIndex RemoteTree::attachChildren(const QModelIndex& parent, PreparedChildren prepared) {
    return nodes_->attachChildren(parent, std::move(prepared));
}

bool RemoteTree::remove(const QString& key) {
    const QModelIndex n = node(key);
    if (!n.isValid())
        return false;
    remove(n);
    return true;
}

void RemoteTree::remove(const QModelIndex& node) {
    nodes_->remove(node);
}

RemoteTree::RemovedNodes RemoteTree::takeChildren(const QModelIndex& node) {
    // Folded as well, so entries added later join a folded node, which costs the view
    // nothing until it is opened again.
    collapse(node);
    return nodes_->takeChildren(node);
}

QModelIndex RemoteTree::selectedNode() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

QString RemoteTree::imageKey(const QModelIndex& node) const {
    const auto image = nodes_->image(node);
    return image ? RemoteTreeModel::imageKey(*image) : QString();
}

void RemoteTree::setImageKey(const QModelIndex& node, const QString& imageKey) {
    if (const auto image = RemoteTreeModel::imageFromKey(imageKey))
        nodes_->setImage(node, *image);
}

void RemoteTree::ensureVisible(const QModelIndex& node) {
    for (QModelIndex p = node.parent(); p.isValid(); p = p.parent())
        expand(p);
    scrollTo(node);
}

}  // namespace tarvix::ui
