// Remote tree on QTreeWidget with a key index.
#include "remote/RemoteTree.h"

#include "main/ImageList.h"
#include "remote/BranchLinesStyle.h"
#include "remote/RemoteNode.h"

RemoteTree::RemoteTree(QWidget* parent)
    : QTreeWidget(parent), lineStyle_(std::make_unique<BranchLinesStyle>()) {
    setHeaderHidden(true);
    setColumnCount(1);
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
    connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        // Activation is about the selected node; make the activated one selected first.
        if (item && item != currentItem())
            setCurrentItem(item);
        emit nodeActivated();
    });
}

RemoteTree::~RemoteTree() {
    setStyle(nullptr);  // back to the application's style before ours goes
}

void RemoteTree::setImageList(ImageList* images) {
    images_ = images;
    if (images_)
        setIconSize(images_->imageSize());
}

QTreeWidgetItem* RemoteTree::makeNode(const QString& key, const QString& text,
                                      const QString& imageKey) {
    auto* node = new RemoteNode(key, text, imageKey, images_);  // handed to the tree at once
    index_.insert(key, node);
    return node;
}

QTreeWidgetItem* RemoteTree::add(const QString& relativeKey, int relationship, const QString& key,
                                 const QString& text, const QString& imageKey) {
    if (index_.contains(key))
        return nullptr;
    if (relationship == kChild) {
        QTreeWidgetItem* parent = node(relativeKey);
        if (!parent)
            return nullptr;
        QTreeWidgetItem* child = makeNode(key, text, imageKey);
        parent->addChild(child);
        return child;
    }
    QTreeWidgetItem* top = makeNode(key, text, imageKey);
    addTopLevelItem(top);
    return top;
}

QTreeWidgetItem* RemoteTree::addChildren(QTreeWidgetItem* parent,
                                         const std::vector<std::pair<QString, QString>>& children) {
    if (!parent)
        return nullptr;
    QList<QTreeWidgetItem*> batch;
    batch.reserve(static_cast<qsizetype>(children.size()));
    index_.reserve(index_.size() + static_cast<qsizetype>(children.size()));
    for (const auto& [key, image] : children) {
        if (index_.contains(key))
            continue;
        batch.append(makeNode(key, key, image));
    }
    if (batch.isEmpty())
        return nullptr;
    // One insertion for the whole listing keeps the model's bookkeeping linear.
    parent->addChildren(batch);
    return batch.last();
}

void RemoteTree::unindexSubtree(QTreeWidgetItem* node) {
    std::vector<QTreeWidgetItem*> stack{node};
    while (!stack.empty()) {
        QTreeWidgetItem* n = stack.back();
        stack.pop_back();
        index_.remove(key(n));
        for (int i = 0; i < n->childCount(); ++i)
            stack.push_back(n->child(i));
    }
}

bool RemoteTree::remove(const QString& key) {
    QTreeWidgetItem* n = node(key);
    if (!n)
        return false;
    remove(n);
    return true;
}

void RemoteTree::remove(QTreeWidgetItem* node) {
    unindexSubtree(node);
    delete node;  // QTreeWidgetItem's destructor detaches it and deletes its children
}

void RemoteTree::removeChildren(QTreeWidgetItem* node) {
    for (int i = 0; i < node->childCount(); ++i)
        unindexSubtree(node->child(i));
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

QTreeWidgetItem* RemoteTree::selectedNode() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QString RemoteTree::key(const QTreeWidgetItem* node) {
    return node ? static_cast<const RemoteNode*>(node)->key() : QString();
}

QString RemoteTree::imageKey(const QTreeWidgetItem* node) const {
    return node ? static_cast<const RemoteNode*>(node)->imageKey() : QString();
}

void RemoteTree::setImageKey(QTreeWidgetItem* node, const QString& imageKey) {
    static_cast<RemoteNode*>(node)->setImageKey(imageKey);
}

void RemoteTree::ensureVisible(QTreeWidgetItem* node) {
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
        p->setExpanded(true);
    scrollToItem(node);
}
