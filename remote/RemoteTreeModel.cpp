// The remote tree's compact node store and its model/view face.
#include "remote/RemoteTreeModel.h"

#include <QHash>
#include <QIcon>
#include <iterator>
#include <utility>

#include "main/ImageList.h"

namespace tarvix::ui {

namespace {

// Folders with at least this many entries find a child by name through a hash; smaller ones
// look along their children, which costs less memory and no more time.
constexpr std::size_t kIndexFrom = 32;

}  // namespace

// A node owns its children through `children`, and `row` must equal its position there, because
// indexOf builds model indexes from it and remove renumbers the rows after an erased one. The root
// node has no parent and never gets a model index.
struct RemoteTreeModel::Node {
    Node* parent = nullptr;
    QString name;  // a top-level node's whole key
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<NameIndex> byName;  // complete whenever present
    std::uint32_t row = 0;              // position among the parent's children
    Image image = Image::Leaf;
    EntryDetails details;
};

// Children by name for a folder of many entries: open addressing over the children's rows,
// eight bytes a slot. Each slot holds the name's hash beside the row, so passing a slot by
// touches no node (a cache miss each) and growing needs no names. The hash is seeded per run,
// so names a server picked cannot make every lookup collide.
class RemoteTreeModel::NameIndex {
public:
    // Sizes the table for `expected` entries up front, so filling it with that many inserts never
    // rehashes: for 40 expected entries grow picks 128 slots (16 doubled until it reaches at least
    // 80).
    explicit NameIndex(std::size_t expected) { grow(expected); }

    // The child called `name`, or null; `nodeAt(row)` gives the child at a row.
    template <class NodeAt>
    Node* find(QStringView name, const NodeAt& nodeAt) const {
        // Linear probing from the hash's home slot, stopping at the first free slot. The loop
        // always ends, because grow keeps at most half the slots in use.
        const std::uint32_t hash = hashOf(name);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot slot = slots_[i];
            if (slot.row == kFree)
                return nullptr;
            // Comparing the stored hash first means a node is fetched only for a likely match;
            // equal hashes still need the names compared.
            if (slot.hash == hash) {
                Node* n = nodeAt(slot.row);
                if (QStringView(n->name) == name)
                    return n;
            }
        }
    }
    // The name must not be in yet.
    void insert(std::uint32_t row, QStringView name) {
        // Grows before placing, so the table stays at most half full with the new entry counted.
        // Nothing here checks for a duplicate, so callers look the name up first.
        grow(count_ + 1);
        place(Slot{hashOf(name), row});
        ++count_;
    }

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t row;
    };
    // A row of this value marks an empty slot; new tables are filled with it.
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;

    static std::uint32_t hashOf(QStringView name) {
        // Qt's string hash leaves its low bits clustered for names that differ only in a few
        // digits; mixed (MurmurHash3's finaliser), they spread evenly over the slots.
        std::uint64_t h = qHash(name, QHashSeed::globalSeed());
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        // Only the low 32 bits are kept, the width a slot stores; the mask then picks the home
        // slot from the lowest bits.
        return static_cast<std::uint32_t>(h);
    }

    // Puts the slot at the first free position from its home. Callers grow the table first, so a
    // free position always exists.
    void place(Slot slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].row != kFree)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
    // At most half the slots in use keeps the runs short.
    void grow(std::size_t entries) {
        // The smallest power of two, at least 16, that is no less than twice `entries`; a power of
        // two lets `& mask` stand in for a modulo. For example, 9 entries need 18 slots, which
        // gives 32.
        std::size_t size = 16;
        while (size < 2 * entries)
            size *= 2;
        // The table never shrinks, and an insert that still fits costs no rehash.
        if (size <= slots_.size())
            return;
        // The new table is swapped in before re-placing, since place probes `slots_`. Only the
        // stored hash and row move, so no name is hashed again.
        const std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(size, Slot{0, kFree}));
        for (const Slot slot : old) {
            if (slot.row != kFree)
                place(slot);
        }
    }

    std::vector<Slot> slots_;
    // The number of entries inserted so far, which grow compares with the slot count to keep the
    // table half empty.
    std::size_t count_ = 0;
};

// These are defined out of line so that the unique_ptr members, which may be destroyed or
// move-assigned over, see Node and NameIndex as complete types.
RemoteTreeModel::RemovedNodes::RemovedNodes() = default;
RemoteTreeModel::RemovedNodes::~RemovedNodes() = default;
RemoteTreeModel::RemovedNodes::RemovedNodes(RemovedNodes&&) noexcept = default;
RemoteTreeModel::RemovedNodes& RemoteTreeModel::RemovedNodes::operator=(RemovedNodes&&) noexcept =
    default;

RemoteTreeModel::PreparedChildren::PreparedChildren() = default;
RemoteTreeModel::PreparedChildren::~PreparedChildren() = default;
RemoteTreeModel::PreparedChildren::PreparedChildren(PreparedChildren&&) noexcept = default;
RemoteTreeModel::PreparedChildren& RemoteTreeModel::PreparedChildren::operator=(
    PreparedChildren&&) noexcept = default;

// Gives the name used to fetch the icon from the image list; imageFromKey reads it back. Leaf
// falls out of the switch, so any value outside the four also maps to "leaf".
QString RemoteTreeModel::imageKey(Image image) {
    switch (image) {
        case Image::Root:
            return QStringLiteral("root");
        case Image::Closed:
            return QStringLiteral("closed");
        case Image::Open:
            return QStringLiteral("open");
        case Image::Leaf:
            break;
    }
    return QStringLiteral("leaf");
}

// Reverses imageKey by trying all four pictures; an unknown key gives nullopt, not a default
// picture.
std::optional<RemoteTreeModel::Image> RemoteTreeModel::imageFromKey(QStringView key) {
    for (const Image image : {Image::Root, Image::Closed, Image::Open, Image::Leaf}) {
        if (key == imageKey(image))
            return image;
    }
    return std::nullopt;
}

RemoteTreeModel::RemoteTreeModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {}

RemoteTreeModel::~RemoteTreeModel() = default;

// The signal names only the top-level rows, from row 0 to the last, and only their decoration.
void RemoteTreeModel::setImageList(const ImageList* images) {
    images_ = images;
    if (!root_->children.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

// Rejects indexes from another model, whose internal pointer would not be a Node.
RemoteTreeModel::Node* RemoteTreeModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

// The root maps to the invalid index, which is the model's invisible top.
QModelIndex RemoteTreeModel::indexOf(const Node* node) const {
    if (!node || node == root_.get())
        return {};
    return createIndex(static_cast<int>(node->row), 0, const_cast<Node*>(node));
}

// There is one column. The internal pointer is the child node itself, so nodeOf needs no search.
QModelIndex RemoteTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = parent.isValid() ? nodeOf(parent) : root_.get();
    if (!p || column != 0 || row < 0 || static_cast<std::size_t>(row) >= p->children.size())
        return {};
    return createIndex(row, 0, p->children[static_cast<std::size_t>(row)].get());
}

// The parent's row comes from its stored `row`, so no scan of its siblings is needed.
QModelIndex RemoteTreeModel::parent(const QModelIndex& child) const {
    const Node* n = nodeOf(child);
    return n ? indexOf(n->parent) : QModelIndex();
}

// Only column 0 has children.
int RemoteTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    const Node* p = parent.isValid() ? nodeOf(parent) : root_.get();
    return p ? static_cast<int>(p->children.size()) : 0;
}

int RemoteTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool RemoteTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

// An empty tooltip becomes an invalid variant. Any picture but Leaf is passed to toolTip as a
// folder.
QVariant RemoteTreeModel::data(const QModelIndex& index, int role) const {
    const Node* n = nodeOf(index);
    if (!n)
        return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return keyOf(n);  // a node shows its whole key
        case Qt::DecorationRole:
            return images_ ? QVariant(images_->icon(imageKey(n->image))) : QVariant();
        case Qt::ToolTipRole: {
            const QString tip = n->details.toolTip(n->image != Image::Leaf);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        default:
            return {};
    }
}

EntryDetails RemoteTreeModel::details(const QModelIndex& index) const {
    const Node* n = nodeOf(index);
    return n ? n->details : EntryDetails{};
}

Qt::ItemFlags RemoteTreeModel::flags(const QModelIndex& index) const {
    const Node* n = nodeOf(index);
    if (!n)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Lets the view skip its expansion bookkeeping for the many entries that are files.
    if (n->image == Image::Leaf && n->children.empty())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

// A top-level name is already the whole key. Otherwise the chain up to the top is gathered, and
// the length is summed first so the string is allocated once. For top "srv", child "a" and
// grandchild "b", the length is -1+2+2+4 = 7, the size of "srv/a/b"; it starts at -1 because there
// is one slash fewer than names.
QString RemoteTreeModel::keyOf(const Node* node) const {
    if (node->parent == root_.get())
        return node->name;
    std::vector<const Node*> chain;
    qsizetype length = -1;
    for (const Node* n = node; n && n != root_.get(); n = n->parent) {
        chain.push_back(n);
        length += n->name.size() + 1;
    }
    QString key;
    key.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            key += QLatin1Char('/');
        key += (*it)->name;
    }
    return key;
}

QString RemoteTreeModel::key(const QModelIndex& index) const {
    const Node* n = nodeOf(index);
    return n ? keyOf(n) : QString();
}

std::optional<RemoteTreeModel::Image> RemoteTreeModel::image(const QModelIndex& index) const {
    const Node* n = nodeOf(index);
    return n ? std::optional<Image>(n->image) : std::nullopt;
}

void RemoteTreeModel::setImage(const QModelIndex& index, Image image) {
    Node* n = nodeOf(index);
    if (!n || n->image == image)
        return;
    n->image = image;
    emit dataChanged(index, index, {Qt::DecorationRole});
}

// Uses the hash index when the folder has one, and otherwise scans the children in row order.
RemoteTreeModel::Node* RemoteTreeModel::childNamed(const Node* parent, QStringView name) const {
    if (parent->byName) {
        return parent->byName->find(
            name, [parent](std::uint32_t row) { return parent->children[row].get(); });
    }
    for (const auto& child : parent->children) {
        if (QStringView(child->name) == name)
            return child.get();
    }
    return nullptr;
}

// Tries the shortest first segment. If no path through it matches, the segment is widened to the
// next slash, because a child may itself be named "a/b". For rest "a/b", a child "a" with no child
// "b" leads on to trying a child named "a/b".
RemoteTreeModel::Node* RemoteTreeModel::descend(const Node* at, QStringView rest) const {
    // A name may itself hold "/", so every split is tried where such names exist.
    qsizetype from = 0;
    for (;;) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), from);
        const qsizetype end = slash < 0 ? rest.size() : slash;
        if (Node* child = childNamed(at, rest.left(end))) {
            if (end == rest.size())
                return child;
            if (Node* deeper = descend(child, rest.mid(end + 1)))
                return deeper;
        }
        if (slash < 0 || !anySlashNames_)
            return nullptr;
        from = slash + 1;
    }
}

// A top-level name may hold slashes itself, so every top-level node whose name is a prefix
// followed by "/" is tried, not only the first. For key "srv/a", top "srv" gives descend(top,
// "a").
QModelIndex RemoteTreeModel::find(QStringView key) const {
    for (const auto& top : root_->children) {
        const QStringView name(top->name);
        if (key == name)
            return indexOf(top.get());
        if (key.size() > name.size() && key.startsWith(name) && key[name.size()] == u'/') {
            if (const Node* n = descend(top.get(), key.mid(name.size() + 1)))
                return indexOf(n);
        }
    }
    return {};
}

// A sibling with the same name counts as taken, and so does any other path that yields the same
// key through slash names. When no slash name exists and `name` holds none, the sibling check
// settles it.
bool RemoteTreeModel::nameTaken(const Node* parent, QStringView name) const {
    if (childNamed(parent, name))
        return true;
    if (!anySlashNames_ && !name.contains(QLatin1Char('/')))
        return false;
    return find(QString(keyOf(parent) + QLatin1Char('/') + name.toString())).isValid();
}

// Builds a fresh index over all current children and swaps it in only when it is complete, which
// keeps the rule that a present index is whole.
void RemoteTreeModel::reindex(Node* parent) {
    auto byName = std::make_unique<NameIndex>(parent->children.size());
    for (std::size_t row = 0; row < parent->children.size(); ++row)
        byName->insert(static_cast<std::uint32_t>(row), parent->children[row]->name);
    parent->byName = std::move(byName);
}

// The key is checked against the whole tree, not just the top-level names, because a top-level key
// with slashes can equal a nested key.
QModelIndex RemoteTreeModel::addTopLevel(const QString& key, Image image) {
    if (find(key).isValid())
        return {};
    auto node = std::make_unique<Node>();
    node->parent = root_.get();
    node->name = key;
    node->image = image;
    // The row is the current count, so the node is appended last.
    node->row = static_cast<std::uint32_t>(root_->children.size());
    const int row = static_cast<int>(node->row);
    beginInsertRows({}, row, row);
    if (key.contains(QLatin1Char('/')))
        anySlashNames_ = true;
    root_->children.push_back(std::move(node));
    endInsertRows();
    return index(row, 0);
}

QModelIndex RemoteTreeModel::addChild(const QModelIndex& parent, const QString& name, Image image) {
    Node* p = nodeOf(parent);
    // An empty name is refused here; a taken key makes the call add nothing.
    if (!p || name.isEmpty() || nameTaken(p, name))
        return {};
    auto node = std::make_unique<Node>();
    node->parent = p;
    node->name = name;
    node->image = image;
    node->row = static_cast<std::uint32_t>(p->children.size());
    const int row = static_cast<int>(node->row);
    beginInsertRows(parent, row, row);
    if (name.contains(QLatin1Char('/')))
        anySlashNames_ = true;
    Node* added = node.get();
    p->children.push_back(std::move(node));
    // An existing index takes the new row. A folder that reaches kIndexFrom children gets its
    // first index, built over all of them, when its 32nd child is added.
    if (p->byName)
        p->byName->insert(added->row, added->name);
    else if (p->children.size() >= kIndexFrom)
        reindex(p);
    endInsertRows();
    return indexOf(added);
}

RemoteTreeModel::PreparedChildren RemoteTreeModel::prepareChildren(
    std::size_t count, const std::function<NewChild(std::size_t)>& childAt) {
    return prepare(nullptr, nullptr, count, childAt);
}

// Works in two modes. With a model and a parent, each name is checked against the existing
// children and the tree's keys. With both null, only empty names and names repeated among the new
// ones are dropped.
RemoteTreeModel::PreparedChildren RemoteTreeModel::prepare(
    const RemoteTreeModel* model, Node* p, std::size_t count,
    const std::function<NewChild(std::size_t)>& childAt) {
    PreparedChildren out;
    out.parent = p;
    const std::size_t existing = p ? p->children.size() : 0;
    const QString parentKey = p ? model->keyOf(p) : QString();
    // The index is built when the folder will reach kIndexFrom entries. It covers the existing
    // children first, so later lookups see them, and the new rows follow on from theirs.
    if (existing + count >= kIndexFrom) {
        out.index = std::make_unique<NameIndex>(existing + count);
        for (std::size_t row = 0; row < existing; ++row)
            out.index->insert(static_cast<std::uint32_t>(row), p->children[row]->name);
    }
    out.nodes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        NewChild child = childAt(i);
        if (child.name.isEmpty())
            continue;
        const QStringView name(child.name);
        bool taken = false;
        if (out.index) {
            taken = out.index->find(name, [&](std::uint32_t row) {
                // Rows below `existing` are the parent's own children; the rest are the nodes made
                // so far in this call.
                return row < existing ? p->children[row].get() : out.nodes[row - existing].get();
            }) != nullptr;
        } else {
            taken = p && model->childNamed(p, name) != nullptr;
            for (std::size_t j = 0; !taken && j < out.nodes.size(); ++j)
                taken = QStringView(out.nodes[j]->name) == name;
        }
        const bool slash = name.contains(QLatin1Char('/'));
        // Without the tree at hand a slash is only counted: attaching checks the keys then.
        if (p && !taken && (slash || model->anySlashNames_ || out.slashNames > 0))
            taken = model->find(QString(parentKey + QLatin1Char('/') + name.toString())).isValid();
        if (taken)
            continue;
        auto node = std::make_unique<Node>();
        node->parent = p;
        node->name = std::move(child.name);
        node->image = child.image;
        node->details = child.details;
        // Rows continue after the parent's existing children, so attaching appends them with no
        // renumbering. With no parent, the rows count from 0.
        node->row = static_cast<std::uint32_t>(existing + out.nodes.size());
        if (out.index)
            out.index->insert(node->row, node->name);
        if (slash)
            ++out.slashNames;
        out.nodes.push_back(std::move(node));
    }
    return out;
}

// Nodes prepared without the tree go through prepare again, against this parent, when it already
// has children or when slash names could clash. Otherwise the checks made during preparation
// already keep the keys unique; the rows, counted from 0, fit the empty parent, and only the
// parent pointers need setting.
QModelIndex RemoteTreeModel::attachChildren(const QModelIndex& parent, PreparedChildren prepared) {
    Node* p = nodeOf(parent);
    if (!p || prepared.nodes.empty())
        return {};
    if (!p->children.empty() || anySlashNames_ || prepared.slashNames > 0) {
        // Names that may meet the tree's own: checked here, against the tree as it is now.
        const std::vector<std::unique_ptr<Node>> made = std::move(prepared.nodes);
        prepared = prepare(this, p, made.size(), [&made](std::size_t i) {
            return NewChild{made[i]->name, made[i]->image, made[i]->details};
        });
        if (prepared.nodes.empty())
            return {};
    } else {
        for (const auto& node : prepared.nodes)
            node->parent = p;
    }
    // `last` is the row of the final appended node, which the return value points at.
    const int first = static_cast<int>(p->children.size());
    const int last = first + static_cast<int>(prepared.nodes.size()) - 1;
    beginInsertRows(parent, first, last);
    if (p->children.empty()) {
        p->children = std::move(prepared.nodes);
    } else {
        p->children.insert(p->children.end(), std::make_move_iterator(prepared.nodes.begin()),
                           std::make_move_iterator(prepared.nodes.end()));
    }
    // A prepared index replaces any existing one; it already covers the parent's earlier rows,
    // because prepare inserted them first.
    if (prepared.index)
        p->byName = std::move(prepared.index);
    if (prepared.slashNames > 0)
        anySlashNames_ = true;
    endInsertRows();
    return index(last, 0, parent);
}

// The subtree is freed through `gone` when the method returns, after endRemoveRows. The rows after
// the erased one are renumbered so each node's `row` still matches its position.
void RemoteTreeModel::remove(const QModelIndex& index) {
    Node* n = nodeOf(index);
    if (!n)
        return;
    Node* p = n->parent;
    const auto row = n->row;
    beginRemoveRows(indexOf(p), static_cast<int>(row), static_cast<int>(row));
    const std::unique_ptr<Node> gone = std::move(p->children[row]);
    p->children.erase(p->children.begin() + row);
    for (std::size_t i = row; i < p->children.size(); ++i)
        p->children[i]->row = static_cast<std::uint32_t>(i);
    if (p->byName)
        reindex(p);  // rare enough that a fresh index costs less than one that can forget
    // The flag is cleared only once the tree is empty; until then it stays set even after its
    // slash names are gone, which only costs extra key lookups.
    if (root_->children.empty())
        anySlashNames_ = false;
    endRemoveRows();
}

// The index is dropped because the folder ends up empty. Calling clear makes the moved-from vector
// certainly empty. The taken nodes are freed when `removed` is destroyed.
RemoteTreeModel::RemovedNodes RemoteTreeModel::takeChildren(const QModelIndex& index) {
    RemovedNodes removed;
    Node* n = nodeOf(index);
    if (!n || n->children.empty())
        return removed;
    beginRemoveRows(index, 0, static_cast<int>(n->children.size()) - 1);
    n->byName.reset();
    removed.nodes = std::move(n->children);
    n->children.clear();
    endRemoveRows();
    return removed;
}

}  // namespace tarvix::ui
