#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/collections/ner-list.h"

using namespace NER;
using namespace colltest;

namespace {

template <class T>
class ListTest : public ElementAudit {
protected:
    using O = Ops<T>;
    using List = CNerList<T>;

    static List Of(const std::vector<int>& values) {
        List l;
        for (int v : values)
            l.AddTail(O::Make(v));
        return l;
    }
    // The elements head to tail, checking that the backward walk visits the same ones.
    static std::vector<int> Values(const List& l) {
        std::vector<int> forward, backward;
        for (POSITION pos = l.GetHeadPosition(); pos != nullptr;) {
            const T& e = l.GetNext(pos);
            EXPECT_TRUE(O::Intact(e));
            forward.push_back(O::Value(e));
        }
        for (POSITION pos = l.GetTailPosition(); pos != nullptr;)
            backward.insert(backward.begin(), O::Value(l.GetPrev(pos)));
        EXPECT_EQ(forward, backward) << "the two walks disagree";
        EXPECT_EQ(forward.size(), l.GetCount());
        EXPECT_EQ(l.IsEmpty(), forward.empty());
        EXPECT_EQ(l.GetHeadPosition() == nullptr, forward.empty());
        EXPECT_EQ(l.GetTailPosition() == nullptr, forward.empty());
        return forward;
    }
    static uintptr_t Addr(POSITION pos) { return reinterpret_cast<uintptr_t>(pos); }
    static constexpr uintptr_t kNodeSize = sizeof(typename List::CNode);
};

using ElementTypes = ::testing::Types<int, SelfRef, CStringW>;
TYPED_TEST_SUITE(ListTest, ElementTypes);

// The first block holds ten nodes handed out in ascending address order; the eleventh element
// needs a second block.
TYPED_TEST(ListTest, NodesComeFromBlocksOfTen) {
    typename TestFixture::List l;
    std::vector<POSITION> pos;
    {
        FailAllocations oneBlock(1);
        for (int i = 0; i < 10; ++i) {
            pos.push_back(l.AddTail(TestFixture::O::Make(i)));
            ASSERT_NE(pos.back(), nullptr) << "element " << i;
        }
        ReportCatcher reports;
        EXPECT_EQ(l.AddTail(TestFixture::O::Make(10)), nullptr);
        reports.ExpectThrow(1519, E_OUTOFMEMORY);
    }
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(TestFixture::Addr(pos[i]) - TestFixture::Addr(pos[i - 1]), TestFixture::kNodeSize);
    POSITION eleventh = l.AddTail(TestFixture::O::Make(10));
    ASSERT_NE(eleventh, nullptr);
    EXPECT_TRUE(TestFixture::Addr(eleventh) < TestFixture::Addr(pos[0]) ||
                TestFixture::Addr(eleventh) > TestFixture::Addr(pos[9]));
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    CNerList<TypeParam> three(3);
    FailAllocations twoBlocks(2);
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(three.AddHead(TestFixture::O::Make(i)), nullptr);
    ReportCatcher reports;
    EXPECT_EQ(three.AddHead(TestFixture::O::Make(6)), nullptr);
    reports.ExpectThrow(1519, E_OUTOFMEMORY);
}

TYPED_TEST(ListTest, AFreedNodeIsReusedBeforeAnyAllocation) {
    auto l = TestFixture::Of({1, 2, 3});
    POSITION second = l.GetHeadPosition();
    l.GetNext(second);
    POSITION third = l.GetTailPosition();
    l.RemoveAt(third);
    l.RemoveAt(second);
    FailAllocations none;
    EXPECT_EQ(l.AddHead(TestFixture::O::Make(4)), second); // the node freed last comes first
    EXPECT_EQ(l.AddTail(TestFixture::O::Make(5)), third);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{4, 1, 5}));
}

// Whichever member removes the last element, every block goes back to the heap: the next
// addition needs an allocation.
TYPED_TEST(ListTest, RemovingTheLastElementReleasesTheBlocks) {
    using List = typename TestFixture::List;
    struct Case {
        const char* name;
        std::function<void(List&)> remove;
    };
    const Case cases[] = {
        {"RemoveHead", [](List& l) { l.RemoveHead(); }},
        {"RemoveTail", [](List& l) { l.RemoveTail(); }},
        {"RemoveTailNoReturn", [](List& l) { l.RemoveTailNoReturn(); }},
        {"RemoveAt", [](List& l) { l.RemoveAt(l.GetHeadPosition()); }},
        {"RemoveAll", [](List& l) { l.RemoveAll(); }},
    };
    for (const Case& c : cases) {
        List l;
        for (int i = 0; i < 15; ++i)
            l.AddTail(TestFixture::O::Make(i));
        while (l.GetCount() > 1)
            l.RemoveHead();
        c.remove(l);
        EXPECT_TRUE(TestFixture::Values(l).empty()) << c.name;
        ReportCatcher reports;
        FailAllocations none;
        EXPECT_EQ(l.AddTail(TestFixture::O::Make(1)), nullptr) << c.name;
        reports.ExpectThrow(1519, E_OUTOFMEMORY);
    }
}

TYPED_TEST(ListTest, ExhaustedMemoryChangesNothing) {
    auto l = TestFixture::Of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    POSITION head = l.GetHeadPosition(), tail = l.GetTailPosition();
    ReportCatcher reports;
    FailAllocations none;
    EXPECT_EQ(l.AddTail(TestFixture::O::Make(11)), nullptr);
    reports.ExpectThrow(1519, E_OUTOFMEMORY);
    EXPECT_EQ(l.AddHead(), nullptr);
    reports.ExpectThrow(1519, E_OUTOFMEMORY);
    EXPECT_EQ(l.InsertAfter(head, TestFixture::O::Make(11)), nullptr);
    reports.ExpectThrow(1519, E_OUTOFMEMORY);
    EXPECT_EQ(l.GetHeadPosition(), head);
    EXPECT_EQ(l.GetTailPosition(), tail);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TYPED_TEST(ListTest, WalksEndWithANullPosition) {
    auto l = TestFixture::Of({1, 2, 3});
    POSITION pos = l.GetTailPosition();
    EXPECT_EQ(TestFixture::O::Value(l.GetNext(pos)), 3);
    EXPECT_EQ(pos, nullptr);
    pos = l.GetHeadPosition();
    EXPECT_EQ(TestFixture::O::Value(l.GetPrev(pos)), 1);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(TestFixture::O::Value(l.GetHead()), 1);
    EXPECT_EQ(TestFixture::O::Value(l.GetTail()), 3);
    const auto& cl = l;
    EXPECT_EQ(TestFixture::O::Value(cl.GetHead()), 1);
    EXPECT_EQ(TestFixture::O::Value(cl.GetTail()), 3);
    EXPECT_EQ(TestFixture::O::Value(cl.GetAt(l.GetTailPosition())), 3);
}

TYPED_TEST(ListTest, AddingAndInserting) {
    typename TestFixture::List l;
    POSITION p2 = l.InsertAfter(nullptr, TestFixture::O::Make(2));
    EXPECT_EQ(l.GetHeadPosition(), p2);
    EXPECT_EQ(l.GetTailPosition(), p2);
    POSITION p4 = l.InsertAfter(p2, TestFixture::O::Make(4));
    EXPECT_EQ(l.GetTailPosition(), p4);
    l.InsertAfter(p2, TestFixture::O::Make(3));
    l.InsertAfter(nullptr, TestFixture::O::Make(5));
    l.AddHead(TestFixture::O::Make(1));
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2, 3, 4, 5}));
    POSITION d1 = l.AddTail();
    POSITION d0 = l.AddHead();
    EXPECT_EQ(TestFixture::O::Value(l.GetAt(d1)), TestFixture::O::Default());
    EXPECT_EQ(l.GetHeadPosition(), d0);
    l.SetAt(d0, TestFixture::O::Make(0));
    l.SetAt(d1, TestFixture::O::Make(6));
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(TestFixture::O::Value(l.RemoveHead()), 0);
    EXPECT_EQ(TestFixture::O::Value(l.RemoveTail()), 6);
    l.RemoveTailNoReturn();
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2, 3, 4}));
}

TYPED_TEST(ListTest, AddingAnotherList) {
    using List = typename TestFixture::List;
    auto ab = TestFixture::Of({1, 2});
    auto c = TestFixture::Of({3});
    c.AddHeadList(&ab);
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{1, 2, 3}));
    auto c2 = TestFixture::Of({3});
    c2.AddTailList(&ab);
    EXPECT_EQ(TestFixture::Values(c2), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(TestFixture::Values(ab), (std::vector<int>{1, 2}));

    List self = TestFixture::Of({1, 2});
    self.AddTailList(&self);
    EXPECT_EQ(TestFixture::Values(self), (std::vector<int>{1, 2, 1, 2}));
    self.AddHeadList(&self);
    EXPECT_EQ(TestFixture::Values(self), (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));

    List empty;
    c.AddTailList(&empty);
    c.AddHeadList(&empty);
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{1, 2, 3}));

    ReportCatcher reports;
    c.AddHeadList(nullptr);
    reports.ExpectThrow(1667, E_FAIL);
    c.AddTailList(nullptr);
    reports.ExpectThrow(1680, E_FAIL);
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{1, 2, 3}));
}

TYPED_TEST(ListTest, CopyReplacesTheContent) {
    auto a = TestFixture::Of({1, 2, 3});
    auto b = TestFixture::Of({7, 8});
    a.Copy(b);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{7, 8}));
    a.Copy(a);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{7, 8}));
    typename TestFixture::List c(a);
    a.SetAt(a.GetHeadPosition(), TestFixture::O::Make(5));
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{7, 8}));
    c = a;
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{5, 8}));
    c = typename TestFixture::List();
    EXPECT_TRUE(TestFixture::Values(c).empty());
}

TYPED_TEST(ListTest, FindStartsBehindTheStartPosition) {
    auto l = TestFixture::Of({5, 6, 5, 7});
    POSITION first = l.GetHeadPosition();
    POSITION third = first;
    l.GetNext(third);
    l.GetNext(third);
    EXPECT_EQ(l.Find(TestFixture::O::Make(5)), first);
    EXPECT_EQ(l.Find(TestFixture::O::Make(5), first), third);
    EXPECT_EQ(l.Find(TestFixture::O::Make(5), third), nullptr);
    EXPECT_EQ(l.Find(TestFixture::O::Make(7), third), l.GetTailPosition());
    EXPECT_EQ(l.Find(TestFixture::O::Make(9)), nullptr);
    EXPECT_EQ(l.Find(TestFixture::O::Make(7), l.GetTailPosition()), nullptr);
    EXPECT_EQ(typename TestFixture::List().Find(TestFixture::O::Make(5)), nullptr);
}

TYPED_TEST(ListTest, FindIndexWalksFromTheHead) {
    auto l = TestFixture::Of({4, 5, 6});
    std::vector<POSITION> positions;
    for (POSITION pos = l.GetHeadPosition(); pos != nullptr; l.GetNext(pos))
        positions.push_back(pos);
    for (size_t i = 0; i < positions.size(); ++i)
        EXPECT_EQ(l.FindIndex(i), positions[i]) << i;
    EXPECT_EQ(l.FindIndex(3), nullptr);
    EXPECT_EQ(l.FindIndex(static_cast<size_t>(-1)), nullptr); // a negative index, as callers pass it
    EXPECT_EQ(typename TestFixture::List().FindIndex(0), nullptr);
    // After a removal in the middle the indexes close up.
    l.RemoveAt(positions[1]);
    EXPECT_EQ(l.FindIndex(1), positions[2]);
    EXPECT_EQ(l.FindIndex(2), nullptr);
}

TYPED_TEST(ListTest, IsEqual) {
    struct Case {
        std::vector<int> a, b;
        bool equal;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{1, 2}, {1, 2}, true},
        {{1, 2}, {1, 2, 3}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{1, 2}, {2, 1}, false},
        {{}, {1}, false},
    };
    for (const Case& c : cases) {
        auto a = TestFixture::Of(c.a);
        auto b = TestFixture::Of(c.b);
        EXPECT_EQ(a.IsEqual(b), c.equal);
        EXPECT_EQ(b.IsEqual(a), c.equal);
        EXPECT_TRUE(a.IsEqual(a));
    }
}

TYPED_TEST(ListTest, MovingNodes) {
    auto l = TestFixture::Of({1, 2, 3, 4});
    POSITION p1 = l.GetHeadPosition(), p4 = l.GetTailPosition();
    POSITION p2 = p1, p3 = p4;
    l.GetNext(p2);
    l.GetPrev(p3);
    ReportCatcher reports;
    l.MoveToHead(p1);
    l.MoveToTail(p4);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2, 3, 4}));
    l.MoveToHead(p4);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(l.GetTailPosition(), p3);
    l.MoveToTail(p4);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2, 3, 4}));
    l.MoveToTail(p2);
    l.MoveToHead(p3);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{3, 1, 4, 2}));
    l.MoveToTail(p3);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 4, 2, 3}));
    EXPECT_EQ(l.GetHeadPosition(), p1);
    // Positions and elements stay where they were.
    EXPECT_EQ(TestFixture::O::Value(l.GetAt(p1)), 1);
    EXPECT_EQ(TestFixture::O::Value(l.GetAt(p2)), 2);
    EXPECT_EQ(TestFixture::O::Value(l.GetAt(p3)), 3);
    EXPECT_EQ(TestFixture::O::Value(l.GetAt(p4)), 4);
    reports.ExpectNone();

    // The head of another list has no previous node and is not this list's head.
    auto other = TestFixture::Of({9, 8});
    l.MoveToTail(other.GetHeadPosition());
    reports.ExpectThrow(1923, E_FAIL);
    EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 4, 2, 3}));
    EXPECT_EQ(TestFixture::Values(other), (std::vector<int>{9, 8}));

    auto one = TestFixture::Of({1});
    one.MoveToHead(one.GetHeadPosition());
    one.MoveToTail(one.GetHeadPosition());
    EXPECT_EQ(TestFixture::Values(one), (std::vector<int>{1}));
    reports.ExpectNone();
}

TYPED_TEST(ListTest, EmptyListsAndNullPositionsAreReported) {
    using List = typename TestFixture::List;
    using O = typename TestFixture::O;
    TestFixture::WarmSpare([] { List().GetHead(); });
    struct Case {
        int line;
        std::function<void(List&)> call;
    };
    const Case cases[] = {
        {1351, [](List& l) { EXPECT_EQ(O::Value(l.GetHead()), O::Default()); }},
        {1358, [](List& l) { EXPECT_EQ(O::Value(static_cast<const List&>(l).GetHead()), O::Default()); }},
        {1365, [](List& l) { EXPECT_EQ(O::Value(l.GetTail()), O::Default()); }},
        {1365, [](List& l) { static_cast<const List&>(l).GetTail(); }},
        {1393,
         [](List& l) {
             POSITION p = nullptr;
             l.GetNext(p);
             EXPECT_EQ(p, nullptr);
         }},
        {1405,
         [](List& l) {
             POSITION p = nullptr;
             static_cast<const List&>(l).GetNext(p);
         }},
        {1417,
         [](List& l) {
             POSITION p = nullptr;
             l.GetPrev(p);
         }},
        {1439, [](List& l) { l.GetAt(nullptr) = O::Make(5); }},
        {1447, [](List& l) { static_cast<const List&>(l).GetAt(nullptr); }},
        {1455, [](List& l) { l.SetAt(nullptr, O::Make(5)); }},
        {1693, [](List& l) { EXPECT_EQ(O::Value(l.RemoveHead()), O::Default()); }},
        {1734, [](List& l) { EXPECT_EQ(O::Value(l.RemoveTail()), O::Default()); }},
        {1757, [](List& l) { l.RemoveTailNoReturn(); }},
        {1831, [](List& l) { l.RemoveAt(nullptr); }},
        {1880, [](List& l) { l.MoveToHead(nullptr); }},
        {1912, [](List& l) { l.MoveToTail(nullptr); }},
    };
    for (const Case& c : cases) {
        List l;
        ReportCatcher reports;
        c.call(l);
        reports.ExpectThrow(c.line, E_FAIL);
        EXPECT_TRUE(TestFixture::Values(l).empty()) << "line " << c.line;
    }
    // The null-position members leave a list with elements as it was.
    for (const Case& c : cases) {
        if (c.line < 1393 || (c.line >= 1693 && c.line <= 1757))
            continue;
        auto l = TestFixture::Of({1, 2});
        ReportCatcher reports;
        c.call(l);
        reports.ExpectThrow(c.line, E_FAIL);
        EXPECT_EQ(TestFixture::Values(l), (std::vector<int>{1, 2})) << "line " << c.line;
    }
}

// Positions taken once stay valid through any mix of additions, removals of other elements
// and moves, checked against a model after every step.
TYPED_TEST(ListTest, PositionsStayValidUntilTheirElementGoes) {
    typename TestFixture::List l;
    std::map<int, POSITION> pos; // value -> its position, for every live element
    std::vector<int> order;
    uint32_t seed = 7;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int v = 0; v < 800; ++v) {
        switch (order.empty() ? 0 : next(6)) {
        case 0:
        case 1: {
            bool front = next(2) == 0;
            pos[v] = front ? l.AddHead(TestFixture::O::Make(v)) : l.AddTail(TestFixture::O::Make(v));
            order.insert(front ? order.begin() : order.end(), v);
            break;
        }
        case 2: {
            size_t at = next(static_cast<uint32_t>(order.size()));
            pos[v] = l.InsertAfter(pos[order[at]], TestFixture::O::Make(v));
            order.insert(order.begin() + at + 1, v);
            break;
        }
        case 3: {
            size_t at = next(static_cast<uint32_t>(order.size()));
            l.RemoveAt(pos[order[at]]);
            pos.erase(order[at]);
            order.erase(order.begin() + at);
            break;
        }
        case 4: {
            size_t at = next(static_cast<uint32_t>(order.size()));
            int moved = order[at];
            order.erase(order.begin() + at);
            if (next(2) == 0) {
                l.MoveToHead(pos[moved]);
                order.insert(order.begin(), moved);
            } else {
                l.MoveToTail(pos[moved]);
                order.push_back(moved);
            }
            break;
        }
        case 5:
            if (next(2) == 0) {
                pos.erase(TestFixture::O::Value(l.RemoveHead()));
                order.erase(order.begin());
            } else {
                pos.erase(TestFixture::O::Value(l.RemoveTail()));
                order.pop_back();
            }
            break;
        }
        ASSERT_EQ(TestFixture::Values(l), order) << "step " << v;
        for (auto [value, p] : pos) {
            ASSERT_EQ(TestFixture::O::Value(l.GetAt(p)), value) << "step " << v;
            ASSERT_TRUE(TestFixture::O::Intact(l.GetAt(p)));
        }
    }
}

TEST(ListTyped, TypedListPassesTheBlockSizeOn) {
    CNerTypedList<int> l(2);
    FailAllocations oneBlock(1);
    EXPECT_NE(l.AddTail(1), nullptr);
    EXPECT_NE(l.AddTail(2), nullptr);
    ReportCatcher reports;
    EXPECT_EQ(l.AddTail(3), nullptr);
    reports.ExpectThrow(1519, E_OUTOFMEMORY);
}

// Elements are destroyed from head to tail.
struct Logged {
    int value = 0;
    static inline std::vector<int>* s_log = nullptr;
    Logged() = default;
    Logged(int v) : value(v) {}
    Logged(const Logged&) = default;
    Logged& operator=(const Logged&) = default;
    ~Logged() {
        if (s_log != nullptr)
            s_log->push_back(value);
    }
    bool operator==(const Logged& o) const { return value == o.value; }
};

TEST(ListTyped, RemoveAllDestroysHeadToTail) {
    CNerList<Logged> l;
    for (int v : {3, 1, 2})
        l.AddTail(Logged(v));
    l.AddHead(Logged(4));
    std::vector<int> log;
    Logged::s_log = &log;
    l.RemoveAll();
    Logged::s_log = nullptr;
    EXPECT_EQ(log, (std::vector<int>{4, 3, 1, 2}));
}

// A list whose count claims elements that its head does not lead to.
class DamagedList : public CNerList<int> {
public:
    void LoseTheHead() { m_pHead = nullptr; }
};

TEST(ListTyped, RemoveAllStopsAtAMissingHead) {
    DamagedList l;
    for (int v : {1, 2, 3})
        l.AddTail(v);
    l.LoseTheHead();
    ReportCatcher reports;
    l.RemoveAll();
    reports.ExpectThrow(1478, E_FAIL);
    EXPECT_EQ(l.GetCount(), 0u);
    EXPECT_EQ(l.GetHeadPosition(), nullptr);
    EXPECT_EQ(l.GetTailPosition(), nullptr);
    EXPECT_NE(l.AddTail(4), nullptr); // a fresh block, nothing left of the damage
    EXPECT_EQ(l.GetHead(), 4);
    reports.ExpectNone();
}

} // namespace
