#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/collections/ner-tree.h"

using namespace NER;
using namespace colltest;

namespace {

template <class K, class V>
struct KV {
    using Key = K;
    using Value = V;
};

template <class P>
class TreeTest : public ElementAudit {
protected:
    using K = typename P::Key;
    using V = typename P::Value;
    using Tree = CNerTree<K, V>;
    using Pair = typename Tree::CPair;
    using OK = Ops<K>;
    using OV = Ops<V>;

    static K Key(int k) { return OK::Make(k); }
    static CNerArray<K> Path(const std::vector<int>& keys) {
        CNerArray<K> a;
        for (int k : keys)
            a.Add(Key(k));
        return a;
    }
    static std::vector<int> KeysOf(const CNerArray<K>& a) {
        std::vector<int> out;
        for (size_t i = 0; i < a.GetCount(); ++i)
            out.push_back(OK::Value(a[i]));
        return out;
    }
    // The node the path names, by walking the children maps directly; null when absent.
    static Tree* Node(Tree& root, const std::vector<int>& keys) {
        Tree* p = &root;
        for (int k : keys) {
            if (!p->HasChildren())
                return nullptr;
            POSITION pos = p->GetChildMap()->Lookup(Key(k));
            if (pos == nullptr)
                return nullptr;
            p = &p->GetChildAt(pos)->m_value;
        }
        return p;
    }
    static std::vector<int> ChildKeys(const Tree& t) {
        std::vector<int> out;
        for (POSITION pos = t.GetFirstChildPosition(); pos != nullptr;)
            out.push_back(OK::Value(t.GetNextChild(pos)->m_key));
        return out;
    }
    static std::vector<int> Sorted(std::vector<int> keys) {
        std::sort(keys.begin(), keys.end(),
                  [](int a, int b) { return CElementTraits<K>::CompareElementsOrdered(Key(a), Key(b)) < 0; });
        return keys;
    }
};

using KeyValueTypes =
    ::testing::Types<KV<CStringW, int>, KV<CStringW, SelfRef>, KV<int, CStringW>, KV<SelfRef, SelfRef>>;
TYPED_TEST_SUITE(TreeTest, KeyValueTypes);

TYPED_TEST(TreeTest, FindPathWithoutCreation) {
    typename TestFixture::Tree root;
    typename TestFixture::Tree* b = root.AddChild(TestFixture::Key(1))->AddChild(TestFixture::Key(2));
    struct Case {
        std::vector<int> path;
        int length, start;
        std::vector<int> found; // the path of the node whose pair comes back; empty: null
        int match;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3, 0, {1, 2}, 2}, {{1, 2}, 2, 0, {1, 2}, 2}, {{1}, 1, 0, {1}, 1},
        {{4, 2}, 2, 0, {}, 0},        {{}, 0, 0, {}, 0},         {{1, 2, 3}, 2, 0, {1, 2}, 2},
        {{1, 2}, 2, 5, {}, 5},
    };
    for (const Case& c : cases) {
        ReportCatcher reports;
        int match = -7;
        auto path = TestFixture::Path(c.path);
        typename TestFixture::Pair* pair = root.FindPath(path, c.length, c.start, match, false);
        EXPECT_EQ(match, c.match);
        if (c.found.empty()) {
            EXPECT_EQ(pair, nullptr);
        } else {
            ASSERT_NE(pair, nullptr);
            EXPECT_EQ(&pair->m_value, TestFixture::Node(root, c.found));
            EXPECT_EQ(TestFixture::OK::Value(pair->m_key), c.found.back());
        }
        reports.ExpectNone();
    }
    EXPECT_FALSE(b->HasChildren());
    EXPECT_EQ(TestFixture::ChildKeys(root), (std::vector<int>{1}));
}

TYPED_TEST(TreeTest, FindOrCreatePathMakesTheMissingNodesOnce) {
    typename TestFixture::Tree root;
    auto path = TestFixture::Path({1, 2, 3});
    ReportCatcher reports;
    typename TestFixture::Pair* c = root.FindOrCreatePath(path, 3);
    ASSERT_NE(c, nullptr);
    auto* a = TestFixture::Node(root, {1});
    auto* b = TestFixture::Node(root, {1, 2});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(&c->m_value, TestFixture::Node(root, {1, 2, 3}));
    EXPECT_EQ(a->GetParent(), &root);
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(c->m_value.GetParent(), b);
    for (auto* n : {a, b, &c->m_value})
        EXPECT_EQ(TestFixture::OV::Value(n->m_value), TestFixture::OV::Default());
    EXPECT_FALSE(c->m_value.HasChildren());

    c->m_value.m_value = TestFixture::OV::Make(5);
    EXPECT_EQ(root.FindOrCreatePath(path, 3), c);
    EXPECT_EQ(TestFixture::ChildKeys(root), (std::vector<int>{1}));
    EXPECT_EQ(TestFixture::ChildKeys(*a), (std::vector<int>{2}));
    EXPECT_EQ(TestFixture::OV::Value(c->m_value.m_value), 5);

    EXPECT_EQ(root.FindOrCreatePath(path, 0), nullptr);
    reports.ExpectNone();
}

// A node that cannot be made: the insertion's own report, then the two reports of the walk,
// and the pair of the deepest node that exists.
TYPED_TEST(TreeTest, FindOrCreatePathReportsAWalkThatStopsShort) {
    typename TestFixture::Tree root;
    root.AddChild(TestFixture::Key(1));
    auto path = TestFixture::Path({1, 2});
    ReportCatcher reports;
    typename TestFixture::Pair* p;
    {
        FailAllocations none;
        p = root.FindOrCreatePath(path, 2);
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(&p->m_value, TestFixture::Node(root, {1}));
    ASSERT_EQ(reports.Count(), 3u);
    EXPECT_EQ(reports.All()[0].line, 3583); // the sentinel of the new children map
    EXPECT_EQ(reports.All()[1].line, 4574);
    EXPECT_TRUE(reports.All()[1].expr == u"pPair!=NULL");
    EXPECT_EQ(reports.All()[1].level, 1);
    EXPECT_EQ(reports.All()[2].line, 4642);
    EXPECT_TRUE(reports.All()[2].expr == u"nMatchLevel==nKeyPathLength");
    EXPECT_FALSE(p->m_value.HasChildren());
}

TYPED_TEST(TreeTest, AddChildOfAnExistingKeyLeavesItAlone) {
    typename TestFixture::Tree root;
    auto* a = root.AddChild(TestFixture::Key(1));
    a->m_value = TestFixture::OV::Make(7);
    a->AddChild(TestFixture::Key(2));
    EXPECT_EQ(root.AddChild(TestFixture::Key(1)), a);
    EXPECT_EQ(TestFixture::OV::Value(a->m_value), 7);
    EXPECT_EQ(TestFixture::ChildKeys(*a), (std::vector<int>{2}));
    EXPECT_EQ(TestFixture::ChildKeys(root), (std::vector<int>{1}));
}

TYPED_TEST(TreeTest, RemovePath) {
    using Tree = typename TestFixture::Tree;
    struct Case {
        std::vector<int> path;
        int length, start, index;
        bool removed;
        bool reported;
        std::vector<int> gone; // a node that no longer exists afterwards
    };
    const Case cases[] = {
        {{1, 2}, 2, 0, 1, true, false, {1, 2}},
        {{1}, 1, 0, 0, true, false, {1}},
        {{1, 2, 3}, 3, 0, 2, true, false, {1, 2, 3}},
        {{8, 9}, 2, 0, 1, false, true, {}},
        {{1, 9}, 2, 0, 1, false, false, {}},
        {{1, 2}, 0, 0, 0, false, false, {}},
        {{1, 2}, 2, 0, 2, false, false, {}},
        {{1, 2, 3}, 3, 1, 1, true, false, {1, 2}}, // from a, which stands at level 1
    };
    for (const Case& c : cases) {
        Tree root;
        auto full = TestFixture::Path({1, 2, 3});
        root.FindOrCreatePath(full, 3);
        root.AddChild(TestFixture::Key(4));
        Tree* start = c.start == 0 ? &root : TestFixture::Node(root, {1});
        auto path = TestFixture::Path(c.path);
        ReportCatcher reports;
        EXPECT_EQ(Tree::RemovePath(start, path, c.length, c.start, c.index), c.removed);
        if (c.reported)
            reports.ExpectOne(4692, 0, u"pTree", 1);
        else
            reports.ExpectNone();
        if (!c.gone.empty()) {
            EXPECT_EQ(TestFixture::Node(root, c.gone), nullptr);
            std::vector<int> parentPath(c.gone.begin(), c.gone.end() - 1);
            Tree* parent = TestFixture::Node(root, parentPath);
            ASSERT_NE(parent, nullptr);
            if (parent != &root) {
                EXPECT_FALSE(parent->HasChildren());
                EXPECT_EQ(parent->GetFirstChildPosition(), nullptr);
            }
        } else {
            EXPECT_NE(TestFixture::Node(root, {1, 2, 3}), nullptr);
        }
        EXPECT_NE(TestFixture::Node(root, {4}), nullptr);
    }
}

TYPED_TEST(TreeTest, KeyPathAndPair) {
    typename TestFixture::Tree root;
    auto path = TestFixture::Path({1, 2, 3});
    typename TestFixture::Pair* c = root.FindOrCreatePath(path, 3);
    CNerArray<typename TestFixture::K> keys = TestFixture::Path({9, 9, 9, 9});
    c->m_value.GetKeyPath(keys);
    EXPECT_EQ(TestFixture::KeysOf(keys), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(c->m_value.GetPair(), c);
    const auto& cc = c->m_value;
    EXPECT_EQ(cc.GetPair(), c);
    root.GetKeyPath(keys);
    EXPECT_EQ(keys.GetCount(), 0u);

    ReportCatcher reports;
    EXPECT_EQ(root.GetPair(), nullptr);
    reports.ExpectOne(4605, 0, u"m_pParent!=NULL", 1);
}

TYPED_TEST(TreeTest, ChildPositionsOnANodeWithoutChildrenAreReported) {
    using Tree = typename TestFixture::Tree;
    Tree leaf;
    const Tree& cleaf = leaf;
    EXPECT_FALSE(leaf.HasChildren());
    EXPECT_EQ(leaf.GetFirstChildPosition(), nullptr);
    int dummy = 0;
    struct Case {
        int line;
        std::function<const void*(POSITION&)> call;
    };
    const Case cases[] = {
        {4707, [&](POSITION& p) { return static_cast<const void*>(cleaf.GetNextChild(p)); }},
        {4711, [&](POSITION& p) { return static_cast<const void*>(leaf.GetNextChild(p)); }},
        {4725, [&](POSITION& p) { return static_cast<const void*>(cleaf.GetChildAt(p)); }},
        {4729, [&](POSITION& p) { return static_cast<const void*>(leaf.GetChildAt(p)); }},
    };
    for (const Case& c : cases) {
        ReportCatcher reports;
        POSITION pos = reinterpret_cast<POSITION>(&dummy);
        EXPECT_EQ(c.call(pos), nullptr);
        reports.ExpectOne(c.line, 0, u"m_pChildren!=NULL", 1);
        if (c.line == 4707 || c.line == 4711) {
            EXPECT_EQ(pos, nullptr);
        }
    }
    // A map emptied by removals stays, and answers without a report.
    leaf.AddChild(TestFixture::Key(1));
    leaf.RemoveChild(TestFixture::Key(1));
    EXPECT_FALSE(leaf.HasChildren());
    ReportCatcher reports;
    POSITION pos = nullptr;
    EXPECT_EQ(leaf.GetNextChild(pos), nullptr);
    EXPECT_EQ(leaf.GetChildAt(nullptr), nullptr);
    reports.ExpectNone();
    EXPECT_FALSE(leaf.RemoveChild(TestFixture::Key(1)));
}

TYPED_TEST(TreeTest, CopiesTakeTheValueAndTheParentButNoChildren) {
    using Tree = typename TestFixture::Tree;
    Tree root;
    Tree* a = root.AddChild(TestFixture::Key(1));
    a->m_value = TestFixture::OV::Make(3);
    a->AddChild(TestFixture::Key(2));
    Tree copy(*a);
    EXPECT_EQ(copy.GetParent(), &root);
    EXPECT_EQ(TestFixture::OV::Value(copy.m_value), 3);
    EXPECT_FALSE(copy.HasChildren());

    Tree other;
    other.AddChild(TestFixture::Key(5))->AddChild(TestFixture::Key(6));
    other = *a;
    EXPECT_EQ(other.GetParent(), &root);
    EXPECT_EQ(TestFixture::OV::Value(other.m_value), 3);
    EXPECT_FALSE(other.HasChildren());
    other = other;
    EXPECT_EQ(TestFixture::OV::Value(other.m_value), 3);
    EXPECT_EQ(TestFixture::ChildKeys(*a), (std::vector<int>{2}));
}

// Nodes never move: many siblings over several blocks, removals and insertions between them,
// and the nodes that stay keep their address, their children and their key paths.
TYPED_TEST(TreeTest, NodesKeepTheirAddress) {
    using Tree = typename TestFixture::Tree;
    Tree root;
    std::map<int, Tree*> nodes;
    for (int k = 0; k < 35; ++k) {
        nodes[k] = root.AddChild(TestFixture::Key(k));
        nodes[k]->AddChild(TestFixture::Key(100 + k))->m_value = TestFixture::OV::Make(k);
    }
    for (int k = 0; k < 35; k += 3) {
        EXPECT_TRUE(root.RemoveChild(TestFixture::Key(k)));
        nodes.erase(k);
    }
    for (int k = 35; k < 50; ++k)
        nodes[k] = root.AddChild(TestFixture::Key(k));
    CNerArray<typename TestFixture::K> keys;
    for (auto [k, node] : nodes) {
        EXPECT_EQ(TestFixture::Node(root, {k}), node);
        EXPECT_EQ(node->GetParent(), &root);
        if (k < 35) {
            Tree* grandchild = TestFixture::Node(root, {k, 100 + k});
            ASSERT_NE(grandchild, nullptr);
            EXPECT_EQ(grandchild->GetParent(), node);
            EXPECT_EQ(TestFixture::OV::Value(grandchild->m_value), k);
            grandchild->GetKeyPath(keys);
            EXPECT_EQ(TestFixture::KeysOf(keys), (std::vector<int>{k, 100 + k}));
        }
    }
}

TYPED_TEST(TreeTest, LevelIteratorWalksTheChildrenInKeyOrder) {
    using Tree = typename TestFixture::Tree;
    Tree root;
    typename Tree::CLevelIter none(&root);
    EXPECT_TRUE(none.IsEnd());
    EXPECT_EQ(none.GetTree(), nullptr);
    EXPECT_EQ(none.GetPair(), nullptr);

    for (int k : {2, 1, 3})
        root.AddChild(TestFixture::Key(k));
    typename Tree::CLevelIter it(&root);
    std::vector<int> seen;
    for (; !it.IsEnd(); it.Next()) {
        EXPECT_EQ(it.GetLevel(), 0);
        EXPECT_EQ(it.GetTree(), &it.GetPair()->m_value);
        EXPECT_EQ(it.GetTree()->GetParent(), &root);
        seen.push_back(TestFixture::OK::Value(it.GetPair()->m_key));
    }
    EXPECT_EQ(seen, TestFixture::Sorted({1, 2, 3}));
    it.Begin();
    EXPECT_EQ(TestFixture::OK::Value(it.GetPair()->m_key), seen[0]);
    it.Reset();
    EXPECT_TRUE(it.IsEnd());

    const Tree& croot = root;
    typename Tree::CConstLevelIter cit(&croot);
    INerTree_Iter<typename TestFixture::K, const Tree>& iface = cit;
    seen.clear();
    for (iface.Begin(); !iface.IsEnd(); iface.Next())
        seen.push_back(TestFixture::OK::Value(iface.GetPair()->m_key));
    EXPECT_EQ(seen, TestFixture::Sorted({1, 2, 3}));
}

TYPED_TEST(TreeTest, DepthFirstIterator) {
    using Tree = typename TestFixture::Tree;
    Tree root;
    typename Tree::CDepthFirstIter empty(&root);
    EXPECT_TRUE(empty.IsEnd());
    empty.Begin();
    EXPECT_TRUE(empty.IsEnd());
    typename Tree::CDepthFirstIter unset;
    unset.Begin();
    EXPECT_TRUE(unset.IsEnd());

    // A (A1, A2) and B, with single-digit keys so that every key type orders them alike.
    for (auto path : {std::vector<int>{1, 1}, std::vector<int>{1, 2}, std::vector<int>{2}}) {
        auto keys = TestFixture::Path(path);
        root.FindOrCreatePath(keys, static_cast<int>(path.size()));
    }
    typename Tree::CDepthFirstIter it(&root);
    std::vector<std::pair<int, int64_t>> seen;
    for (it.Begin(); !it.IsEnd(); it.Next()) {
        EXPECT_EQ(it.GetTree(), &it.GetPair()->m_value);
        seen.push_back({TestFixture::OK::Value(it.GetPair()->m_key), it.GetLevel()});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int64_t>>{{1, 0}, {1, 1}, {2, 1}, {2, 0}}));
    it.Begin();
    EXPECT_FALSE(it.IsEnd());
    it.Reset();
    EXPECT_TRUE(it.IsEnd());
}

// A larger tree against a recursive pre-order walk of the same shape.
TEST(TreeWalk, DepthFirstMatchesAPreOrderWalk) {
    using Tree = CNerTree<int, int>;
    Tree root;
    uint32_t seed = 5;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < 300; ++i) {
        CNerArray<int> path;
        uint32_t depth = 1 + next(5);
        for (uint32_t d = 0; d < depth; ++d)
            path.Add(static_cast<int>(next(4)));
        root.FindOrCreatePath(path, static_cast<int>(path.GetCount()))->m_value.m_value = i;
    }
    std::vector<std::pair<const Tree*, int64_t>> expected;
    std::function<void(const Tree&, int64_t)> walk = [&](const Tree& t, int64_t level) {
        for (POSITION pos = t.GetFirstChildPosition(); pos != nullptr;) {
            const Tree::CPair* pair = t.GetNextChild(pos);
            expected.push_back({&pair->m_value, level});
            walk(pair->m_value, level + 1);
        }
    };
    walk(root, 0);
    Tree::CDepthFirstIter it(&root);
    std::vector<std::pair<const Tree*, int64_t>> seen;
    for (it.Begin(); !it.IsEnd(); it.Next())
        seen.push_back({it.GetTree(), it.GetLevel()});
    EXPECT_EQ(seen, expected);
    EXPECT_GT(seen.size(), 100u);

    // From an inner node: its descendants only.
    const Tree* inner = expected[0].first;
    Tree::CDepthFirstIter sub(inner);
    size_t count = 0;
    for (sub.Begin(); !sub.IsEnd(); sub.Next()) {
        EXPECT_EQ(sub.GetLevel(), expected[1 + count].second - 1);
        EXPECT_EQ(sub.GetTree(), expected[1 + count].first);
        ++count;
    }
    EXPECT_GT(count, 0u);
}

TEST(TreeWalk, APathLongerThanItsArrayIsReportedByTheArray) {
    CNerTree<CStringW, int> root;
    CNerArray<CStringW> keys;
    keys.Add(CStringW(u"a"));
    ReportCatcher reports;
    int match = 0;
    root.FindPath(keys, 2, 0, match, true);
    ASSERT_GE(reports.Count(), 1u);
    EXPECT_EQ(reports.All()[0].line, 710);
    EXPECT_EQ(reports.All()[0].err, E_INVALIDARG);
}

} // namespace
