// The remote tree's nodes under Qt's model/view: a compact store in which a node keeps only
// its name, and its key (the parent's key, "/" and the name) is made when asked for.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "remote/EntryDetails.h"

namespace tarvix::ui {

class ImageList;

class RemoteTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // The four pictures; a folder node's picture is also the only record of its state.
    enum class Image : std::uint8_t { Root, Closed, Open, Leaf };
    static QString imageKey(Image image);
    static std::optional<Image> imageFromKey(QStringView key);

    // One entry of a folder, for adding children in bulk.
    struct NewChild {
        // What the listing told of the entry is optional: a node made without a listing has none.
        NewChild(QString name = {}, Image image = Image::Leaf, EntryDetails details = {})
            : name(std::move(name)), image(image), details(details) {}

        QString name;  // shared with the caller's copy, not duplicated
        Image image = Image::Leaf;
        EntryDetails details;
    };

private:
    struct Node;
    class NameIndex;

public:
    // Children made ready outside the model, then attached in one step. Making them needs no
    // model, so another thread may do it while the view paints.
    class PreparedChildren {
    public:
        PreparedChildren();
        ~PreparedChildren();
        PreparedChildren(PreparedChildren&&) noexcept;
        PreparedChildren& operator=(PreparedChildren&&) noexcept;

    private:
        friend class RemoteTreeModel;
        Node* parent = nullptr;  // while made again under the parent it joins
        int slashNames = 0;
        std::vector<std::unique_ptr<Node>> nodes;
        std::unique_ptr<NameIndex> index;  // the parent's whole index afterwards, when it needs one
    };

    explicit RemoteTreeModel(QObject* parent = nullptr);
    ~RemoteTreeModel() override;

    void setImageList(const ImageList* images);

    // QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // By key. Invalid index when there is no such node.
    QModelIndex find(QStringView key) const;
    QString key(const QModelIndex& index) const;
    std::optional<Image> image(const QModelIndex& index) const;
    void setImage(const QModelIndex& index, Image image);
    // What the listing told of the node's entry (nothing for a node no listing made).
    EntryDetails details(const QModelIndex& index) const;

    // A node at the top (its name is its whole key), or one child after the parent's others.
    // Invalid index, adding nothing, when the key it would have is taken: keys stay unique.
    QModelIndex addTopLevel(const QString& key, Image image);
    QModelIndex addChild(const QModelIndex& parent, const QString& name, Image image);

    // `count` children, in order, `childAt(i)` giving the i-th; empty names and repeated ones
    // are passed over. Touches no model: any thread may make them.
    static PreparedChildren prepareChildren(std::size_t count,
                                            const std::function<NewChild(std::size_t)>& childAt);
    // Adds what was prepared after the parent's children; names whose key the tree already
    // holds are passed over. Returns the last node added, or an invalid index (no parent).
    QModelIndex attachChildren(const QModelIndex& parent, PreparedChildren prepared);

    // Nodes taken out of the tree, let go when this is destroyed (on any thread).
    class RemovedNodes {
    public:
        RemovedNodes();
        ~RemovedNodes();
        RemovedNodes(RemovedNodes&&) noexcept;
        RemovedNodes& operator=(RemovedNodes&&) noexcept;

    private:
        friend class RemoteTreeModel;
        std::vector<std::unique_ptr<Node>> nodes;
    };

    // The node and its whole subtree.
    void remove(const QModelIndex& index);
    // Its children only; they go when the result does, wherever the caller lets go of it.
    RemovedNodes takeChildren(const QModelIndex& index);

private:
    Node* nodeOf(const QModelIndex& index) const;
    QString keyOf(const Node* node) const;
    QModelIndex indexOf(const Node* node) const;
    Node* childNamed(const Node* parent, QStringView name) const;
    Node* descend(const Node* at, QStringView rest) const;
    bool nameTaken(const Node* parent, QStringView name) const;
    void reindex(Node* parent);
    // Under `p` of `model`, checked against the tree, or (both null) on their own.
    static PreparedChildren prepare(const RemoteTreeModel* model, Node* p, std::size_t count,
                                    const std::function<NewChild(std::size_t)>& childAt);

    std::unique_ptr<Node> root_;  // holds the top-level nodes; not itself shown
    const ImageList* images_ = nullptr;
    // Names holding "/" (and top-level keys) can make a key that another path makes too;
    // until there has been one, a name free among its siblings is a key free in the tree.
    bool anySlashNames_ = false;
};

}  // namespace tarvix::ui
