// The remote tree's node store: keys made from names, lookups that stay right as nodes come
// and go, children prepared apart and attached, and what a node costs in memory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps its own books; glibc's mallinfo2 sees none of them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "main/ImageList.h"
#include "remote/RemoteTree.h"
#include "ui/TreeQueries.h"

using namespace tarvix::ui;

namespace {

using Image = RemoteTreeModel::Image;

// Bytes the program holds on the heap right now.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

QStringList childKeys(const RemoteTree& tree, const QString& key) {
    QStringList out;
    const QModelIndex n = tree.node(key);
    for (int i = 0; i < childCount(tree, n); ++i)
        out << tree.key(child(tree, n, i)) + QLatin1Char('|') + tree.imageKey(child(tree, n, i));
    return out;
}

// Adds `names` below `parent` in one step; "/"-ended names become closed folders.
QModelIndex addNames(RemoteTree& tree, const QString& parent, const QStringList& names) {
    return addChildren(tree, tree.node(parent), static_cast<std::size_t>(names.size()),
                       [&names](std::size_t i) {
                           QString name = names[static_cast<qsizetype>(i)];
                           const bool folder = name.endsWith(QLatin1Char('/'));
                           if (folder)
                               name.chop(1);
                           return RemoteTree::NewChild{name, folder ? Image::Closed : Image::Leaf};
                       });
}

TEST(RemoteTreeTest, KeysStayUniqueWhateverTheNames) {
    RemoteTree tree;
    ASSERT_TRUE(
        tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage).isValid());
    EXPECT_FALSE(
        tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage).isValid());
    // A server may name an entry twice, or put "/" in a name: the second "a.txt" and the
    // folder "x"'s entry "y", whose key "srv/x/y" the name "x/y" already has, are passed over.
    addNames(tree, "srv", {"a.txt", "x/y", "a.txt", "x/", "  lead"});
    EXPECT_EQ(childKeys(tree, "srv"),
              (QStringList{"srv/a.txt|leaf", "srv/x/y|leaf", "srv/x|closed", "srv/  lead|leaf"}));
    EXPECT_FALSE(addNames(tree, "srv/x", {"y"}).isValid());
    EXPECT_EQ(childCount(tree, tree.node("srv/x")), 0);
    EXPECT_TRUE(addNames(tree, "srv/x", {"z"}).isValid());
    EXPECT_EQ(tree.key(tree.node("srv/x/z")), "srv/x/z");
    EXPECT_EQ(tree.key(tree.node("srv/x/y")), "srv/x/y");
    EXPECT_EQ(tree.node("srv/x/y").parent(), tree.node("srv"));

    // One child at a time: the key must be the relative's key, "/" and a name.
    EXPECT_TRUE(tree.add("srv/x", RemoteTree::kChild, "srv/x/w", "leaf").isValid());
    EXPECT_FALSE(tree.add("srv/x", RemoteTree::kChild, "srv/x/w", "leaf").isValid());
    EXPECT_FALSE(tree.add("srv/x", RemoteTree::kChild, "other/w", "leaf").isValid());
    EXPECT_FALSE(tree.add("srv/x", RemoteTree::kChild, "srv/x/", "leaf").isValid());
    EXPECT_FALSE(tree.add("srv/nothing", RemoteTree::kChild, "srv/nothing/w", "leaf").isValid());
    EXPECT_FALSE(tree.add("srv/x", RemoteTree::kChild, "srv/x/v", "no such picture").isValid());
    EXPECT_EQ(nodeCount(tree), 7);

    // A node shows its key; leaves never have children, folders may.
    const QModelIndex z = tree.node("srv/x/z");
    EXPECT_EQ(z.data(Qt::DisplayRole).toString(), "srv/x/z");
    EXPECT_TRUE(z.flags() & Qt::ItemNeverHasChildren);
    EXPECT_FALSE(tree.node("srv/x").flags() & Qt::ItemNeverHasChildren);
}

TEST(RemoteTreeTest, LookupsStayRightAsNodesGo) {
    RemoteTree tree;
    tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage);
    QStringList names;
    for (int i = 0; i < 100; ++i)  // enough for the folder to index its names
        names << QStringLiteral("f%1").arg(i);
    names << "sub/";
    addNames(tree, "srv", names);
    addNames(tree, "srv/sub", {"inner/", "leaf.txt"});
    addNames(tree, "srv/sub/inner", {"deep.txt"});
    EXPECT_EQ(nodeCount(tree), 1 + 101 + 2 + 1);

    EXPECT_TRUE(tree.remove("srv/f10"));
    EXPECT_FALSE(tree.remove("srv/f10"));
    EXPECT_FALSE(tree.node("srv/f10").isValid());
    // The siblings after it moved up a row and are still found where they are.
    const QModelIndex f11 = tree.node("srv/f11");
    EXPECT_EQ(f11.row(), 10);
    EXPECT_EQ(child(tree, tree.node("srv"), 10), f11);
    EXPECT_EQ(tree.key(child(tree, tree.node("srv"), 99)), "srv/sub");
    EXPECT_EQ(tree.node("srv/sub/inner/deep.txt").parent().parent(), tree.node("srv/sub"));

    // A folder's subtree goes with its children; the folder stays.
    tree.takeChildren(tree.node("srv/sub"));
    EXPECT_FALSE(tree.node("srv/sub/inner/deep.txt").isValid());
    EXPECT_TRUE(tree.node("srv/sub").isValid());
    EXPECT_EQ(nodeCount(tree), 1 + 100);
    EXPECT_TRUE(addNames(tree, "srv/sub", {"inner/"}).isValid());

    EXPECT_TRUE(tree.remove("srv"));
    EXPECT_EQ(nodeCount(tree), 0);
    EXPECT_EQ(topLevelCount(tree), 0);
}

// What the listing told of an entry stays on its node, also where attaching checks the names
// again (the parent held children already), and shows as its tool tip.
TEST(RemoteTreeTest, ListedDetailsStayOnTheNodesAndShowAsToolTips) {
    RemoteTree tree;
    tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage);
    addNames(tree, "srv", {"pub/"});
    tree.add("srv/pub", RemoteTree::kChild, "srv/pub/old", "leaf");
    EntryDetails listed;
    listed.listed = true;
    listed.size = 1234;
    listed.mode = 0640;
    const auto childAt = [&listed](std::size_t i) {
        return RemoteTree::NewChild{i == 0 ? "file" : "folder",
                                    i == 0 ? Image::Leaf : Image::Closed, listed};
    };
    tree.attachChildren(tree.node("srv/pub"), RemoteTree::prepareChildren(2, childAt));
    EXPECT_EQ(tree.details(tree.node("srv/pub/file")).mode, 0640u);
    EXPECT_EQ(tree.node("srv/pub/file").data(Qt::ToolTipRole).toString(),
              "Size: 1234 bytes\nPermissions: rw-r----- (640)");
    // A folder's size says nothing worth showing.
    EXPECT_EQ(tree.node("srv/pub/folder").data(Qt::ToolTipRole).toString(),
              "Permissions: rw-r----- (640)");
    // A node no listing made has no tool tip.
    EXPECT_FALSE(tree.node("srv/pub/old").data(Qt::ToolTipRole).isValid());
}

TEST(RemoteTreeTest, PreparedChildrenCheckTheTreeAsItIsWhenAttached) {
    RemoteTree tree;
    tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage);
    addNames(tree, "srv", {"pub/", "other/"});
    const QStringList names{"a", "b", "c"};
    const auto childAt = [&names](std::size_t i) {
        return RemoteTree::NewChild{names[static_cast<qsizetype>(i)], Image::Leaf};
    };

    // Another node came meanwhile, under a name the prepared ones hold: it is passed over.
    auto prepared = RemoteTree::prepareChildren(3, childAt);
    tree.add("srv/pub", RemoteTree::kChild, "srv/pub/b", "closed");
    tree.remove("srv/other");
    tree.attachChildren(tree.node("srv/pub"), std::move(prepared));
    EXPECT_EQ(childKeys(tree, "srv/pub"),
              (QStringList{"srv/pub/b|closed", "srv/pub/a|leaf", "srv/pub/c|leaf"}));

    // The parent went meanwhile (the window finds it again by its key): nothing is added.
    prepared = RemoteTree::prepareChildren(3, childAt);
    tree.remove("srv/pub");
    EXPECT_FALSE(tree.attachChildren(tree.node("srv/pub/b"), std::move(prepared)).isValid());
    EXPECT_EQ(nodeCount(tree), 1);
}

// Children made without the tree pass over empty and repeated names themselves, in a short
// folder and in one long enough for a name index; a name holding "/" is checked against the
// keys the tree holds when it joins ("x/y" under "srv" is the key of "y" in "srv/x").
TEST(RemoteTreeTest, PreparedChildrenPassOverRepeatsAndKeysTheTreeHolds) {
    for (const int count : {4, 40}) {
        SCOPED_TRACE(count);
        RemoteTree tree;
        tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage);
        addNames(tree, "srv", {"e/"});
        QStringList names{"a", "", "b", "a"};
        for (int i = 4; i < count; ++i)
            names << QString::number(i);
        auto prepared =
            RemoteTree::prepareChildren(static_cast<std::size_t>(count), [&names](std::size_t i) {
                return RemoteTree::NewChild{names[static_cast<qsizetype>(i)], Image::Leaf};
            });
        EXPECT_TRUE(tree.attachChildren(tree.node("srv/e"), std::move(prepared)).isValid());
        const QStringList keys = childKeys(tree, "srv/e");
        ASSERT_EQ(keys.size(), count - 2);
        EXPECT_EQ(keys.mid(0, 2), (QStringList{"srv/e/a|leaf", "srv/e/b|leaf"}));
        EXPECT_TRUE(tree.node("srv/e/b").isValid());
    }
    RemoteTree tree;
    tree.add(QString(), RemoteTree::kTopLevel, "srv", RemoteTree::kRootImage);
    addNames(tree, "srv", {"x/"});
    tree.add("srv/x", RemoteTree::kChild, "srv/x/y", "leaf");
    const QStringList slash{"x/y", "z"};
    auto prepared = RemoteTree::prepareChildren(2, [&slash](std::size_t i) {
        return RemoteTree::NewChild{slash[static_cast<qsizetype>(i)], Image::Leaf};
    });
    tree.attachChildren(tree.node("srv"), std::move(prepared));
    EXPECT_EQ(childKeys(tree, "srv"), (QStringList{"srv/x|closed", "srv/z|leaf"}));
}

// A node costs the tree at most 300 bytes beyond the listing that named it (whose names it
// shares), the view's own record of each shown row included.
TEST(RemoteTreeTest, ANodeCostsAtMostThreeHundredBytes) {
    constexpr int kEntries = 100000;
    std::vector<QString> listing;
    listing.reserve(kEntries);
    char name[32];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(name, sizeof name, "entry-%06d.dat", i);
        listing.push_back(QString::fromLatin1(name));
    }
    ImageList images;
    RemoteTree tree;
    tree.setImageList(&images);
    tree.resize(300, 200);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    const std::size_t before = heapInUse();
    tree.add(QString(), RemoteTree::kTopLevel, "fileserver", RemoteTree::kRootImage);
    const QModelIndex last =
        addChildren(tree, tree.node("fileserver"), listing.size(), [&listing](std::size_t i) {
            return RemoteTree::NewChild{listing[i], Image::Leaf};
        });
    tree.ensureVisible(last);
    QApplication::processEvents();
    const std::size_t after = heapInUse();

    ASSERT_EQ(childCount(tree, tree.node("fileserver")), kEntries);
    ASSERT_TRUE(tree.viewport()->rect().intersects(tree.visualRect(last)));
    const double perNode = static_cast<double>(after - before) / kEntries;
    RecordProperty("BytesPerNode", static_cast<int>(perNode));
    EXPECT_LE(perNode, 300.0);
}

}  // namespace
