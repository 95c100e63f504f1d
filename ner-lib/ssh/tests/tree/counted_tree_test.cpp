// The counted 2-3-4 tree as an ordered set and as an indexed sequence, checked against a
// std::map (or std::vector) model under random operations, with the node invariants (one to
// three elements, every leaf at one depth, parents, and each count equal to its subtree's
// size) walked after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "ssh/tests/support/ssh_test_util.h"
#include "portable/base/ner-base.h"
#include "ssh/tree/counted-tree.h"

namespace {

// Elements are small integers carried in the pointers.
void* E(intptr_t v) {
    return reinterpret_cast<void*>(v);
}
// A null result reads as 0, which the tests take as "none"; element values therefore start at 1.
intptr_t V(void* p) {
    return reinterpret_cast<intptr_t>(p);
}
// Compares instead of subtracting, so no difference can overflow. The first parameter is the state
// given to create234, which is not needed here.
int CompareInts(void*, void* a, void* b) {
    return V(a) < V(b) ? -1 : V(a) > V(b) ? 1 : 0;
}

// Walks a subtree; returns its element count, or -1 (with a test failure) when an invariant
// breaks. depth is the depth of its leaves.
int Check(const counted234_node* n, const counted234_node* parent, int level, int& leafDepth) {
    EXPECT_EQ(n->parent, parent);
    // Elements fill their slots from the front, so the first null ends them and the slots behind
    // it must be null too.
    int k = 0;
    while (k < 3 && n->elems[k])
        ++k;
    EXPECT_GE(k, 1);
    for (int i = k; i < 3; ++i)
        EXPECT_EQ(n->elems[i], nullptr);
    // A node without a first child counts as a leaf; its other children must then be null and its
    // counts 0.
    if (!n->kids[0]) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(n->kids[i], nullptr);
            EXPECT_EQ(n->counts[i], 0);
        }
        // leafDepth comes in as -1; the first leaf reached sets it and each later leaf is compared
        // with it.
        if (leafDepth < 0)
            leafDepth = level;
        EXPECT_EQ(level, leafDepth) << "all leaves at one depth";
        return k;
    }
    int total = k;
    // A node with k elements has k + 1 children, so two elements mean slots 0 to 2 are filled and
    // slot 3 is null.
    for (int i = 0; i <= k; ++i) {
        EXPECT_NE(n->kids[i], nullptr);
        if (!n->kids[i])
            return -1;
        const int c = Check(n->kids[i], n, level + 1, leafDepth);
        EXPECT_EQ(n->counts[i], c);
        total += c;
    }
    for (int i = k + 1; i < 4; ++i)
        EXPECT_EQ(n->kids[i], nullptr);
    return total;
}

// An empty tree has a null root and counts as 0. The walked count and size234 are compared
// separately, so a wrong stored count cannot hide behind a right structure.
void CheckTree(counted234* t, size_t expected) {
    int depth = -1;
    const int n = t->root ? Check(t->root, nullptr, 0, depth) : 0;
    EXPECT_EQ(n, static_cast<int>(expected));
    EXPECT_EQ(size234(t), static_cast<int>(expected));
}

TEST(CountedTree, SortedSetAgainstAMapModel) {
    counted234* t = create234(nullptr, CompareInts);
    std::map<intptr_t, int> model;
    sshtest::Rng rng(234);
    for (int step = 0; step < 6000; ++step) {
        const intptr_t v = 1 + rng.Below(800);
        const int op = rng.Below(10);
        // Of ten draws, 0 to 4 insert, 5 to 7 remove by value and 8 or 9 remove by index. With 800
        // possible values over 6000 steps, inserts of present values and removals of absent ones
        // both come up.
        if (op < 5) {
            void* got = insert234(t, E(v));
            // Holds for a duplicate too: the element already present is returned, and equal values
            // are the same pointer here.
            EXPECT_EQ(V(got), v);
            model[v] = 1;
        } else if (op < 8) {
            void* got = remove234(t, E(v));
            // The erase inside the check also updates the model; without it the model would drift
            // away from the tree.
            EXPECT_EQ(got != nullptr, model.erase(v) == 1);
        } else if (!model.empty()) {
            const int i = rng.Below(static_cast<int>(model.size()));
            auto it = std::next(model.begin(), i);
            EXPECT_EQ(V(removeat234(t, i)), it->first);
            model.erase(it);
        }
        // This pass looks up every element twice, so it runs on each seventh step only; the
        // structure is still walked on every step.
        if (step % 7 == 0) {
            // Index access and index search agree with the model's order.
            int i = 0;
            for (const auto& [key, unused] : model) {
                EXPECT_EQ(V(elemat234(t, i)), key);
                int at = -1;
                EXPECT_EQ(V(findindex234(t, E(key), nullptr, &at)), key);
                EXPECT_EQ(at, i);
                ++i;
            }
            // i now equals the size, one past the last index, and must give null.
            EXPECT_EQ(elemat234(t, i), nullptr);
        }
        CheckTree(t, model.size());
        if (::testing::Test::HasFailure())
            break;
    }
    // Removing at index 0 until nothing is left takes the tree through its shrinking shapes down
    // to no root.
    while (size234(t) > 0)
        removeat234(t, 0);
    EXPECT_EQ(t->root, nullptr) << "the last removal releases the root";
    destroy234(t);
}

// Without a comparison function the tree keeps elements where they are put, so position alone
// decides the order.
TEST(CountedTree, PositionalSequenceAgainstAVectorModel) {
    counted234* t = create234(nullptr, nullptr);
    std::vector<intptr_t> model;
    sshtest::Rng rng(432);
    for (int step = 0; step < 4000; ++step) {
        // Two draws in three insert, so the sequence tends to grow while removals keep occurring;
        // an empty model forces an insert.
        if (rng.Below(3) < 2 || model.empty()) {
            // The added 1 permits appending: with 3 elements the positions 0 to 3 are valid.
            const int at = rng.Below(static_cast<int>(model.size()) + 1);
            const intptr_t v = step + 1;
            EXPECT_EQ(V(insertat234(t, E(v), at)), v);
            model.insert(model.begin() + at, v);
        } else {
            const int at = rng.Below(static_cast<int>(model.size()));
            EXPECT_EQ(V(removeat234(t, at)), model[static_cast<size_t>(at)]);
            model.erase(model.begin() + at);
        }
        if (step % 11 == 0) {
            for (size_t i = 0; i < model.size(); ++i)
                EXPECT_EQ(V(elemat234(t, static_cast<int>(i))), model[i]);
        }
        CheckTree(t, model.size());
        if (::testing::Test::HasFailure())
            break;
    }
    destroy234(t);
}

// Ascending keys go in at the right edge each time, and the shuffled removals then take elements
// from anywhere until the tree is empty.
TEST(CountedTree, AscendingInsertsThenRemovalsInAnyOrder) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        counted234* t = create234(nullptr, CompareInts);
        for (intptr_t v = 1; v <= 1000; ++v)
            insert234(t, E(v));
        CheckTree(t, 1000);
        std::vector<intptr_t> order;
        for (intptr_t v = 1; v <= 1000; ++v)
            order.push_back(v);
        sshtest::Rng rng(seed);
        // A Fisher-Yates shuffle: each step swaps the last open place with one at or below it, so
        // every value stays in the list exactly once.
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[static_cast<size_t>(rng.Below(static_cast<int>(i)))]);
        std::map<intptr_t, int> model;
        for (intptr_t v = 1; v <= 1000; ++v)
            model[v] = 1;
        for (intptr_t v : order) {
            EXPECT_EQ(V(remove234(t, E(v))), v);
            model.erase(v);
            CheckTree(t, model.size());
            if (!model.empty()) {
                // The two ends are reached through the counts along the outer edges, so a count
                // not lowered by a removal shows up here.
                EXPECT_EQ(V(elemat234(t, 0)), model.begin()->first);
                EXPECT_EQ(V(elemat234(t, static_cast<int>(model.size()) - 1)), model.rbegin()->first);
            }
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_EQ(t->root, nullptr);
        destroy234(t);
    }
}

TEST(CountedTree, NearestSearches) {
    counted234* t = create234(nullptr, CompareInts);
    for (intptr_t v : {10, 20, 30})
        insert234(t, E(v));
    // 25 lies between elements: LT and LTE both give 20, GT and GTE both give 30, and EXACT finds
    // nothing. Without a key, LT gives the greatest element and GT the least.
    struct Case {
        intptr_t key; // 0: no key
        int relation;
        intptr_t expected; // 0: none
        int index;
    } cases[] = {
        {20, REL234_EXACT, 20, 1}, {20, REL234_LTE, 20, 1}, {20, REL234_GTE, 20, 1},
        {20, REL234_LT, 10, 0},    {20, REL234_GT, 30, 2},  {25, REL234_EXACT, 0, -1},
        {25, REL234_LT, 20, 1},    {25, REL234_LTE, 20, 1}, {25, REL234_GT, 30, 2},
        {25, REL234_GTE, 30, 2},   {35, REL234_GT, 0, -1},  {5, REL234_LT, 0, -1},
        {5, REL234_GTE, 10, 0},    {0, REL234_LT, 30, 2},   {0, REL234_GT, 10, 0},
    };
    for (const Case& c : cases) {
        int index = -1;
        void* got = findnearindex234(t, c.key ? E(c.key) : nullptr, nullptr, c.relation, &index);
        EXPECT_EQ(V(got), c.expected) << c.key << " rel " << c.relation;
        EXPECT_EQ(index, c.index) << c.key << " rel " << c.relation;
    }
    // Equal element present: inserting returns it and changes nothing.
    EXPECT_EQ(V(insert234(t, E(20))), 20);
    EXPECT_EQ(size234(t), 3);
    // A missing key with another relation is a caller's fault: reported, nothing found.
    static int reports;
    reports = 0;
    // The counter is static, so the lambda needs no capture and can convert to a plain function
    // pointer.
    NER::NerSetAssertHook([](const char*, int, int, const char16_t*, int) {
        ++reports;
        return 1;
    });
    EXPECT_EQ(findnear234(t, nullptr, nullptr, REL234_EXACT), nullptr);
    // The hook is taken out before the count is checked, so later tests do not run with it.
    NER::NerSetAssertHook(nullptr);
    EXPECT_EQ(reports, 1);
    destroy234(t);

    counted234* empty = create234(nullptr, CompareInts);
    for (int rel : {REL234_EXACT, REL234_LT, REL234_LTE, REL234_GT, REL234_GTE})
        EXPECT_EQ(findnear234(empty, E(1), nullptr, rel), nullptr);
    EXPECT_EQ(elemat234(empty, 0), nullptr);
    EXPECT_EQ(removeat234(empty, 0), nullptr);
    destroy234(empty);
}

// A sorted tree refuses an insert by position, which could break its order, and an unsorted one
// refuses an insert by order, having no comparison. A refusal returns null and leaves the size as
// it was.
TEST(CountedTree, WrongKindOfInsertIsRefused) {
    counted234* sorted = create234(nullptr, CompareInts);
    counted234* seq = create234(nullptr, nullptr);
    EXPECT_EQ(insertat234(sorted, E(1), 0), nullptr);
    EXPECT_EQ(insert234(seq, E(1)), nullptr);
    EXPECT_EQ(insertat234(seq, E(1), 1), nullptr) << "index beyond the size";
    EXPECT_EQ(V(insertat234(seq, E(1), 0)), 1);
    EXPECT_EQ(size234(sorted), 0);
    EXPECT_EQ(size234(seq), 1);
    destroy234(sorted);
    destroy234(seq);
}

struct Record {
    int number;
};

TEST(CountedTree, SearchWithAKeyOfAnotherType) {
    auto byRecord = [](void*, void* a, void* b) {
        const int x = static_cast<Record*>(a)->number, y = static_cast<Record*>(b)->number;
        return x < y ? -1 : x > y ? 1 : 0;
    };
    // The search key comes first and the element second; swapping the two casts would read a
    // Record as an int key.
    auto byNumber = [](void*, void* key, void* b) {
        const int x = *static_cast<int*>(key), y = static_cast<Record*>(b)->number;
        return x < y ? -1 : x > y ? 1 : 0;
    };
    Record records[50];
    counted234* t = create234(nullptr, byRecord);
    for (int i = 0; i < 50; ++i) {
        // 101 is prime, so the 50 numbers all differ, yet they come out of order: 0, 37, 74, 10
        // and so on. Each search thus has exactly one right answer.
        records[i].number = (i * 37) % 101;
        insert234(t, &records[i]);
    }
    for (int i = 0; i < 50; ++i) {
        int key = records[i].number;
        EXPECT_EQ(find234(t, &key, byNumber), &records[i]);
    }
    int missing = 101; // every number is below 101
    EXPECT_EQ(find234(t, &missing, byNumber), nullptr);
    destroy234(t);
}

} // namespace
