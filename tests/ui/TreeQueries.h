// Questions tests ask of the remote tree, through the model the view shows: how many nodes,
// which child; and children added in one step as a listing adds them.
#pragma once

#include <QAbstractItemModel>
#include <QModelIndex>
#include <cstddef>
#include <functional>

#include "remote/RemoteTree.h"

using namespace tarvix::ui;

inline int childCount(const RemoteTree& tree, const QModelIndex& node) {
    return tree.model()->rowCount(node);
}

inline int topLevelCount(const RemoteTree& tree) {
    return childCount(tree, QModelIndex());
}

inline QModelIndex child(const RemoteTree& tree, const QModelIndex& node, int row) {
    return tree.model()->index(row, 0, node);
}

// Every node below the invisible root.
inline int nodeCount(const RemoteTree& tree) {
    int count = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& node) {
        const int rows = childCount(tree, node);
        count += rows;
        for (int row = 0; row < rows; ++row)
            walk(child(tree, node, row));
    };
    walk(QModelIndex());
    return count;
}

inline QModelIndex addChildren(RemoteTree& tree, const QModelIndex& parent, std::size_t count,
                               const std::function<RemoteTree::NewChild(std::size_t)>& childAt) {
    return tree.attachChildren(parent, RemoteTree::prepareChildren(count, childAt));
}
