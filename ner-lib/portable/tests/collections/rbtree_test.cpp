/*
 * Tests the red-black tree map from outside and inside: CheckedTree exposes internal members and
 * verifies colours, links, order and node count, while the typed fixture compares walks in both
 * directions. A typical test changes a tree, asks Problem whether a rule is broken, and checks
 * that saved positions still name their pairs. FailAllocations limits the allocations that may
 * succeed while it is in scope, and ReportCatcher checks which error was reported and from which
 * line. Those line numbers are part of the expected results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/collections/ner-rbtree.h"

using namespace NER;
using namespace colltest;

namespace {

// A tree that can be inspected: the red-black rules, the links and the order are checked
// from the inside.
template <class K, class V, class KTraits = CElementTraits<K>>
class CheckedTree : public CNerRBTree<K, V, KTraits> {
    using Base = CNerRBTree<K, V, KTraits>;
    using CNode = typename Base::CNode;

public:
    using Base::Base;
    using Base::FreeNode;
    using Base::RBDeleteFixup;
    using Base::RBInsert;
    using Base::SetNil;
    using Base::SwapNode;

    // False for a tree that never held a node, whose root is null; true once a tree with a
    // sentinel has been emptied.
    bool RootIsSentinel() const { return this->m_pRoot != nullptr && this->m_pRoot == this->m_pNil; }
    bool HasSentinel() const { return this->m_pNil != nullptr; }
    bool RootIsBlack() const { return this->m_pRoot->m_eColor == Base::RB_BLACK; }

    // Empty when every rule holds, else what is broken first.
    std::string Problem() const {
        // A null root belongs to a tree whose sentinel was never made, and a root equal to the
        // sentinel to an emptied one. Both must go with a count of 0.
        if (this->m_pRoot == nullptr)
            return this->m_nCount == 0 ? "" : "count without a root";
        if (this->m_pRoot == this->m_pNil)
            return this->m_nCount == 0 ? "" : "count without nodes";
        if (this->m_pRoot->m_eColor != Base::RB_BLACK)
            return "red root";
        if (this->m_pRoot->m_pParent != this->m_pNil)
            return "root's parent is not the sentinel";
        size_t nodes = 0;
        std::string problem;
        // Walk counts nodes as it goes. The total is compared only if no other rule failed, since
        // a failed walk may stop short.
        Walk(this->m_pRoot, nodes, problem);
        if (problem.empty() && nodes != this->m_nCount)
            problem = "count differs from the nodes";
        return problem;
    }

private:
    // The black height of the subtree, or -1 when a rule is broken.
    int Walk(const CNode* p, size_t& nodes, std::string& problem) const {
        if (p == this->m_pNil)
            return 1;
        ++nodes;
        // The sentinel is a real node with a colour, so missing children need no special case. It
        // has to be black, or a red leaf would be reported.
        if (p->m_eColor == Base::RB_RED &&
            (p->m_pLeft->m_eColor == Base::RB_RED || p->m_pRight->m_eColor == Base::RB_RED)) {
            problem = "red node with a red child";
            return -1;
        }
        for (const CNode* c : {p->m_pLeft, p->m_pRight}) {
            // One sentinel stands for all missing children, so its parent link cannot match each
            // of them and is left out.
            if (c != this->m_pNil && c->m_pParent != p) {
                problem = "broken parent link";
                return -1;
            }
        }
        // The comparisons are strict, so equal keys may be parent and child; the test that inserts
        // several fives depends on this.
        if (p->m_pLeft != this->m_pNil &&
            KTraits::CompareElementsOrdered(p->m_pLeft->m_pair.m_key, p->m_pair.m_key) > 0) {
            problem = "left child orders after its parent";
            return -1;
        }
        if (p->m_pRight != this->m_pNil &&
            KTraits::CompareElementsOrdered(p->m_pRight->m_pair.m_key, p->m_pair.m_key) < 0) {
            problem = "right child orders before its parent";
            return -1;
        }
        int l = Walk(p->m_pLeft, nodes, problem);
        int r = Walk(p->m_pRight, nodes, problem);
        if (l < 0 || r < 0)
            return -1;
        if (l != r) {
            problem = "black heights differ";
            return -1;
        }
        // The sentinel counts 1 and a black node adds 1: under a black root, two red leaves return
        // 1 each and the root returns 2.
        return l + (p->m_eColor == Base::RB_BLACK ? 1 : 0);
    }
};

// Bundles two types into one, because a typed test receives a single type parameter.
template <class K, class V>
struct KV {
    using Key = K;
    using Value = V;
};

// Ops makes keys and values from ints and turns them back, so one test body serves every pair of
// types.
template <class P>
class RBTreeTest : public ElementAudit {
protected:
    using K = typename P::Key;
    using V = typename P::Value;
    using Tree = CheckedTree<K, V>;
    using OK = Ops<K>;
    using OV = Ops<V>;

    static K Key(int k) { return OK::Make(k); }
    static V Val(int v) { return OV::Make(v); }

    // The keys in the order the key traits give them.
    static std::vector<int> Sorted(std::vector<int> keys) {
        // Sorting by the key traits keeps the expectation right for string keys, whose order need
        // not be that of the numbers they are made from.
        std::sort(keys.begin(), keys.end(),
                  [](int a, int b) { return CElementTraits<K>::CompareElementsOrdered(Key(a), Key(b)) < 0; });
        return keys;
    }

    // (key, value) head to tail; the backward walk must agree.
    static std::vector<std::pair<int, int>> Pairs(const Tree& t) {
        // Only EXPECT macros are used, as GoogleTest's ASSERT macros cannot stand in a function
        // that returns a value. GetNext and GetPrev advance pos themselves and leave it null past
        // the end.
        std::vector<std::pair<int, int>> forward, backward;
        for (POSITION pos = t.GetHeadPosition(); pos != nullptr;) {
            const auto* pair = t.GetNext(pos);
            EXPECT_TRUE(OK::Intact(pair->m_key) && OV::Intact(pair->m_value));
            forward.push_back({OK::Value(pair->m_key), OV::Value(pair->m_value)});
        }
        for (POSITION pos = t.GetTailPosition(); pos != nullptr;) {
            const auto* pair = t.GetPrev(pos);
            backward.insert(backward.begin(), {OK::Value(pair->m_key), OV::Value(pair->m_value)});
        }
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(forward.size(), t.GetCount());
        EXPECT_EQ(t.IsEmpty(), forward.empty());
        EXPECT_EQ(t.Problem(), "");
        return forward;
    }
};

using KeyValueTypes = ::testing::Types<KV<int, int>, KV<int, SelfRef>, KV<SelfRef, SelfRef>,
                                       KV<CStringW, CStringW>, KV<CStringW, SelfRef>>;
TYPED_TEST_SUITE(RBTreeTest, KeyValueTypes);

// With no allocation allowed, lookups, removals and RemoveAll must all cope without a sentinel and
// report nothing.
TYPED_TEST(RBTreeTest, ATreeThatNeverHeldANode) {
    FailAllocations none;
    ReportCatcher reports;
    {
        typename TestFixture::Tree t;
        EXPECT_EQ(t.Lookup(TestFixture::Key(1)), nullptr);
        EXPECT_EQ(t.GetHeadPosition(), nullptr);
        EXPECT_EQ(t.GetTailPosition(), nullptr);
        EXPECT_FALSE(t.RemoveKey(TestFixture::Key(1)));
        EXPECT_FALSE(t.RemoveAt(nullptr));
        t.RemoveAll();
        EXPECT_FALSE(t.HasSentinel());
        EXPECT_EQ(t.GetCount(), 0u);
    }
    reports.ExpectNone();
}

// Rising integers would form one long chain in an unbalanced tree. The rules are checked after
// each insertion, so a wrong rotation is pinned to the key that caused it.
TYPED_TEST(RBTreeTest, AscendingInsertionsWalkInOrder) {
    typename TestFixture::Tree t;
    std::vector<int> keys;
    for (int k = 1; k <= 10; ++k) {
        ASSERT_NE(t.SetAt(TestFixture::Key(k), TestFixture::Val(k * 10)), nullptr);
        ASSERT_EQ(t.Problem(), "") << "after key " << k;
        keys.push_back(k);
    }
    EXPECT_TRUE(t.RootIsBlack());
    std::vector<std::pair<int, int>> expected;
    for (int k : TestFixture::Sorted(keys))
        expected.push_back({k, k * 10});
    EXPECT_EQ(TestFixture::Pairs(t), expected);
}

TYPED_TEST(RBTreeTest, SetAtOfAPresentKeyReplacesTheValue) {
    typename TestFixture::Tree t;
    for (int k : {5, 3, 8})
        t.SetAt(TestFixture::Key(k), TestFixture::Val(k));
    POSITION p3 = t.Lookup(TestFixture::Key(3));
    ASSERT_NE(p3, nullptr);
    // The same position coming back shows that the value was replaced inside the existing node.
    EXPECT_EQ(t.SetAt(TestFixture::Key(3), TestFixture::Val(33)), p3);
    EXPECT_EQ(t.GetCount(), 3u);
    EXPECT_EQ(TestFixture::OV::Value(t.GetValueAt(p3)), 33);
    EXPECT_EQ(TestFixture::OK::Value(t.GetKeyAt(p3)), 3);
    // GetValueAt gives a reference into the node, so the assignment must show through GetAt.
    t.GetValueAt(p3) = TestFixture::Val(34);
    EXPECT_EQ(TestFixture::OV::Value(t.GetAt(p3)->m_value), 34);
}

// A node with two children cannot simply be unlinked; another node has to take its place. Doing
// that by copying the other node's pair would leave the position saved for the copied key on the
// wrong node, which the loop over pos would show.
TYPED_TEST(RBTreeTest, RemovingANodeWithTwoChildrenKeepsEveryOtherPosition) {
    typename TestFixture::Tree t;
    std::map<int, POSITION> pos;
    for (int k : {50, 30, 70, 20, 40, 60, 80, 35, 45})
        pos[k] = t.SetAt(TestFixture::Key(k), TestFixture::Val(k + 1));
    ASSERT_EQ(t.Problem(), "");
    EXPECT_TRUE(t.RemoveKey(TestFixture::Key(30))); // children 20 and 40
    EXPECT_TRUE(t.RemoveKey(TestFixture::Key(50))); // the root
    pos.erase(30);
    pos.erase(50);
    EXPECT_EQ(t.Problem(), "");
    for (auto [k, p] : pos) {
        EXPECT_EQ(TestFixture::OK::Value(t.GetKeyAt(p)), k);
        EXPECT_EQ(TestFixture::OV::Value(t.GetValueAt(p)), k + 1);
        EXPECT_EQ(t.Lookup(TestFixture::Key(k)), p);
    }
    EXPECT_EQ(t.Lookup(TestFixture::Key(30)), nullptr);
    EXPECT_FALSE(t.RemoveKey(TestFixture::Key(30)));
}

TYPED_TEST(RBTreeTest, NodesComeFromBlocksOfTen) {
    typename TestFixture::Tree t;
    {
        // Two allocations cover the sentinel and one block of ten nodes, so keys 0 to 9 fit and
        // key 10 needs a third, which fails.
        FailAllocations sentinelAndOneBlock(2);
        for (int k = 0; k < 10; ++k)
            ASSERT_NE(t.SetAt(TestFixture::Key(k), TestFixture::Val(k)), nullptr);
        ReportCatcher reports;
        EXPECT_EQ(t.SetAt(TestFixture::Key(10), TestFixture::Val(10)), nullptr);
        reports.ExpectThrow(3594, E_OUTOFMEMORY);
        EXPECT_EQ(t.GetCount(), 10u);
        EXPECT_EQ(t.Problem(), "");
    }
    // With the limit out of scope a second block is allocated, which makes 20 nodes with 11 in
    // use.
    ASSERT_NE(t.SetAt(TestFixture::Key(10), TestFixture::Val(10)), nullptr);
    // All but one removed: the nodes wait on the free list, so insertions allocate nothing.
    for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(t.RemoveKey(TestFixture::Key(k)));
    // Only 9 nodes were never used, so ten insertions without memory succeed only if removed nodes
    // are handed out again. Key 10 is still present, hence 11 pairs at the end.
    FailAllocations none;
    for (int k = 20; k < 30; ++k)
        ASSERT_NE(t.SetAt(TestFixture::Key(k), TestFixture::Val(k)), nullptr);
    EXPECT_EQ(t.GetCount(), 11u);
    EXPECT_EQ(t.Problem(), "");
}

TYPED_TEST(RBTreeTest, ExhaustedMemoryAbandonsTheInsertion) {
    struct Case {
        int64_t allowed;
        int line;
    };
    for (Case c : {Case{0, 3583}, Case{1, 3594}}) {
        typename TestFixture::Tree t;
        ReportCatcher reports;
        {
            // The limit ends with this scope, so the same insertion can be tried again on the same
            // tree and must then succeed.
            FailAllocations fail(c.allowed);
            EXPECT_EQ(t.SetAt(TestFixture::Key(1), TestFixture::Val(1)), nullptr);
        }
        reports.ExpectThrow(c.line, E_OUTOFMEMORY);
        EXPECT_EQ(t.GetCount(), 0u);
        EXPECT_EQ(t.GetHeadPosition(), nullptr);
        EXPECT_EQ(t.Lookup(TestFixture::Key(1)), nullptr);
        ASSERT_NE(t.SetAt(TestFixture::Key(1), TestFixture::Val(1)), nullptr);
        EXPECT_EQ(TestFixture::Pairs(t), (std::vector<std::pair<int, int>>{{1, 1}}));
    }
}

TYPED_TEST(RBTreeTest, RemoveAllKeepsTheSentinelAndReleasesTheBlocks) {
    typename TestFixture::Tree t;
    // 25 pairs need three blocks of ten, so RemoveAll has more than one block to release.
    for (int k = 0; k < 25; ++k)
        t.SetAt(TestFixture::Key(k), TestFixture::Val(k));
    t.RemoveAll();
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_TRUE(t.RootIsSentinel());
    EXPECT_TRUE(TestFixture::Pairs(t).empty());
    if constexpr (std::is_same_v<typename TestFixture::V, SelfRef>) {
        // The tree is still alive here, so a count of zero shows that RemoveAll itself destroyed
        // the values and did not leave them to the destructor.
        EXPECT_EQ(SelfRef::s_live, 0);
    }
    ReportCatcher reports;
    FailAllocations none;
    EXPECT_EQ(t.SetAt(TestFixture::Key(1), TestFixture::Val(1)), nullptr);
    reports.ExpectThrow(3594, E_OUTOFMEMORY); // a new block, not the sentinel
}

TYPED_TEST(RBTreeTest, WalkingMembers) {
    typename TestFixture::Tree t;
    std::vector<int> keys = {4, 2, 9, 7, 1};
    for (int k : keys)
        t.SetAt(TestFixture::Key(k), TestFixture::Val(k * 2));
    std::vector<int> order = TestFixture::Sorted(keys);

    std::vector<int> seenKeys, seenValues;
    for (POSITION pos = t.GetHeadPosition(); pos != nullptr;) {
        // GetNextAssoc fills both variables and advances pos, so key and value types must be
        // default constructible.
        typename TestFixture::K k;
        typename TestFixture::V v;
        t.GetNextAssoc(pos, k, v);
        seenKeys.push_back(TestFixture::OK::Value(k));
        seenValues.push_back(TestFixture::OV::Value(v));
    }
    EXPECT_EQ(seenKeys, order);
    seenValues.clear();
    for (POSITION pos = t.GetHeadPosition(); pos != nullptr;)
        seenValues.push_back(TestFixture::OV::Value(t.GetNextValue(pos)));
    std::vector<int> expectedValues;
    for (int k : order)
        expectedValues.push_back(k * 2);
    EXPECT_EQ(seenValues, expectedValues);

    // At either end the call still returns the pair it was given and sets the position to null.
    POSITION last = t.GetTailPosition();
    EXPECT_EQ(TestFixture::OK::Value(t.GetNext(last)->m_key), order.back());
    EXPECT_EQ(last, nullptr);
    POSITION first = t.GetHeadPosition();
    EXPECT_EQ(TestFixture::OK::Value(t.GetPrev(first)->m_key), order.front());
    EXPECT_EQ(first, nullptr);
}

TYPED_TEST(RBTreeTest, NullPositionsAreReported) {
    using Tree = typename TestFixture::Tree;
    TestFixture::WarmSpare([] {
        Tree t;
        t.GetKeyAt(nullptr);
        t.GetValueAt(nullptr);
    });
    Tree t;
    t.SetAt(TestFixture::Key(1), TestFixture::Val(1));
    const Tree& ct = t;
    ReportCatcher reports;
    EXPECT_EQ(TestFixture::OK::Value(t.GetKeyAt(nullptr)), TestFixture::OK::Default());
    reports.ExpectThrow(3548, E_FAIL);
    EXPECT_EQ(TestFixture::OV::Value(ct.GetValueAt(nullptr)), TestFixture::OV::Default());
    reports.ExpectThrow(3555, E_FAIL);
    // The reference returned for a null position can be written to but must not belong to a pair,
    // so the last line still finds only {1, 1}. The checks for default values come before this
    // write.
    t.GetValueAt(nullptr) = TestFixture::Val(5);
    reports.ExpectThrow(3562, E_FAIL);
    // Unlike the accessors, removal answers a null position or an absent key with a plain false
    // and no report.
    EXPECT_FALSE(t.RemoveAt(nullptr));
    EXPECT_FALSE(t.RemoveKey(TestFixture::Key(2)));
    reports.ExpectNone();
    EXPECT_EQ(TestFixture::Pairs(t), (std::vector<std::pair<int, int>>{{1, 1}}));
}

// Random insertions and removals against a model: the rules hold after every step, and every
// position taken stays on its pair until that pair is removed.
TYPED_TEST(RBTreeTest, PositionsStayValidUntilTheirPairGoes) {
    typename TestFixture::Tree t;
    std::map<int, std::pair<POSITION, int>> model; // key -> position, value
    uint32_t seed = 99;
    // The fixed seed makes every run take the same steps. The low bits of such a generator repeat
    // after a short period, so they are shifted out before the remainder.
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 1500; ++step) {
        int k = static_cast<int>(next(200));
        // Three outcomes in five insert or replace, one removes by key and one by position. With
        // 200 possible keys over 1500 steps, replacements and removals of absent keys come up as
        // well.
        uint32_t op = next(5);
        if (op < 3) {
            POSITION p = t.SetAt(TestFixture::Key(k), TestFixture::Val(step));
            ASSERT_NE(p, nullptr);
            auto it = model.find(k);
            if (it != model.end()) {
                ASSERT_EQ(it->second.first, p) << "SetAt moved key " << k;
            }
            model[k] = {p, step};
        } else if (op == 3) {
            // map::erase returns 1 or 0, so the tree must report success exactly when the model
            // held the key.
            EXPECT_EQ(t.RemoveKey(TestFixture::Key(k)), model.erase(k) == 1);
        } else if (!model.empty()) {
            auto it = model.begin();
            std::advance(it, next(static_cast<uint32_t>(model.size())));
            EXPECT_TRUE(t.RemoveAt(it->second.first));
            model.erase(it);
        }
        ASSERT_EQ(t.Problem(), "") << "step " << step;
        ASSERT_EQ(t.GetCount(), model.size());
        // Every saved position is checked after each step, not just the one touched, because
        // rebalancing relinks other nodes too.
        for (auto& [key, pv] : model) {
            ASSERT_EQ(TestFixture::OK::Value(t.GetKeyAt(pv.first)), key) << "step " << step;
            ASSERT_EQ(TestFixture::OV::Value(t.GetValueAt(pv.first)), pv.second) << "step " << step;
        }
    }
    std::vector<int> keys;
    for (auto& [key, pv] : model)
        keys.push_back(key);
    std::vector<int> walked;
    for (auto [k, v] : TestFixture::Pairs(t))
        walked.push_back(k);
    EXPECT_EQ(walked, TestFixture::Sorted(keys));
}

TEST(RBTreeKeys, StringKeysOrderByCodeUnit) {
    CheckedTree<CStringW, int> t;
    // The units are A 65, B 66, a 97, b 98 and é 233. The text ab follows a, which is its prefix,
    // and precedes b.
    for (const char16_t* k : {u"a", u"B", u"b", u"A", u"\u00e9", u"ab"})
        t.SetAt(CStringW(k), 0);
    std::vector<std::u16string> order;
    for (POSITION pos = t.GetHeadPosition(); pos != nullptr;)
        order.push_back(t.GetNext(pos)->m_key.GetString());
    EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"B", u"a", u"ab", u"b", u"\u00e9"}));
    EXPECT_EQ(t.Problem(), "");
}

TEST(RBTreeKeys, NoCaseTraitsOrderWithoutRegardToCase) {
    CheckedTree<CStringW, int, CStringNoCaseTraits<CStringW>> t;
    // By code unit these would come out as B, D, a, c. The traits change only the order; each key
    // keeps its own spelling.
    for (const char16_t* k : {u"c", u"B", u"a", u"D"})
        t.SetAt(CStringW(k), 1);
    std::vector<std::u16string> order;
    for (POSITION pos = t.GetHeadPosition(); pos != nullptr;)
        order.push_back(t.GetNext(pos)->m_key.GetString());
    EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"B", u"c", u"D"}));
    EXPECT_EQ(t.Problem(), "");
}

TEST(RBTreeKeys, IntegerKeysOrderAsSignedNumbers) {
    CheckedTree<int, int> t;
    // The extremes of int rule out comparing by subtraction, which would overflow: 0x7fffffff
    // minus -1 does not fit in an int.
    for (int k : {3, -1, 0x7fffffff, static_cast<int>(0x80000000u), 0})
        t.SetAt(k, k);
    std::vector<int> order;
    for (POSITION pos = t.GetHeadPosition(); pos != nullptr;)
        order.push_back(t.GetNext(pos)->m_key);
    EXPECT_EQ(order, (std::vector<int>{static_cast<int>(0x80000000u), -1, 0, 3, 0x7fffffff}));
}

// Keys inserted more than once (no member of the map does that; the insertion below the map
// does) land before their equals, and Lookup finds the first of them in order.
TEST(RBTreeKeys, LookupFindsTheFirstOfEqualKeys) {
    CheckedTree<int, int> t;
    // The value -1 marks the pair made by SetAt; the four further fives carry 0 to 3 in the order
    // of their insertion.
    for (int k = 0; k < 20; ++k)
        t.SetAt(k, -1);
    std::vector<void*> fives;
    for (int i = 0; i < 4; ++i)
        fives.push_back(t.RBInsert(5, i));
    EXPECT_EQ(t.Problem(), "");
    // Equal keys may lie above and below one another, so Lookup cannot stop at the first match on
    // its way down and has to go on to the leftmost.
    POSITION pos = t.Lookup(5);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(t.GetValueAt(pos), 3); // the newest equal key orders first
    std::vector<int> values;
    while (pos != nullptr && t.GetKeyAt(pos) == 5)
        values.push_back(t.GetNext(pos)->m_value);
    EXPECT_EQ(values, (std::vector<int>{3, 2, 1, 0, -1}));
}

TEST(RBTreeKeys, InternalMembersReportNullArguments) {
    CheckedTree<int, int> t;
    t.SetAt(1, 1);
    POSITION p = t.Lookup(1);
    // Relies on a POSITION being the address of the tree's node.
    auto* node = reinterpret_cast<CNerRBTree<int, int>::CNode*>(p);
    ReportCatcher reports;
    t.SetNil(nullptr);
    reports.ExpectThrow(3366, E_FAIL);
    t.FreeNode(nullptr);
    reports.ExpectThrow(3625, E_FAIL);
    // Each argument has its own check, so null is passed in both places and is reported from a
    // different line each time.
    t.SwapNode(nullptr, node);
    reports.ExpectThrow(3811, E_FAIL);
    t.SwapNode(node, nullptr);
    reports.ExpectThrow(3812, E_FAIL);
    t.RBDeleteFixup(nullptr);
    reports.ExpectThrow(3869, E_FAIL);
    // The calls with null must return before they change anything, which leaves the single pair
    // and all rules intact.
    EXPECT_EQ(t.GetCount(), 1u);
    EXPECT_EQ(t.Problem(), "");
}

} // namespace
