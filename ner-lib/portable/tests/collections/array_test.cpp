/*
 * Typed tests run the two array containers over int, SelfRef and CStringW elements, and two plain
 * tests count how elements are moved. A typical test builds an array through the fixture, applies
 * one operation and compares the values read back with a plain vector of ints, often along with
 * the slot count and the block address. Scoped helpers surround the operation: ReportCatcher
 * checks what was reported and FailAllocations makes memory requests fail until it goes out of
 * scope. The move tests rely on static counters, which must be zeroed after setup and just before
 * the steps being measured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "portable/tests/support/coll_test_util.h"
#include "portable/collections/ner-array.h"

using namespace NER;
using namespace colltest;

namespace {

// Relocatable by declaration, and counting every constructor call: an array that honours the
// declaration moves it as bytes, with no constructor run.
struct CountedReloc {
    int value = 0;
    // Copy and move construction share this counter, so a zero shows that neither ran. The default
    // and int constructors and assignment leave it alone, so building new elements or assigning
    // into a slot does not disturb the measurement.
    static inline int s_copies = 0;
    CountedReloc() = default;
    CountedReloc(int v) : value(v) {}
    CountedReloc(const CountedReloc& o) : value(o.value) { ++s_copies; }
    CountedReloc(CountedReloc&& o) noexcept : value(o.value) { ++s_copies; }
    CountedReloc& operator=(const CountedReloc&) = default;
    // The user-provided destructor and copy operations keep the type from being trivially
    // copyable, so only the trait specialization below can announce that its bytes may be moved.
    ~CountedReloc() {}
};

// The counterpart without the trait specialization. Only the move constructor counts: an array
// that copied or assigned its elements instead of move-constructing them would leave the total too
// low and fail the exact comparison.
struct CountedMoves {
    int value = 0;
    static inline int s_moves = 0;
    CountedMoves() = default;
    CountedMoves(int v) : value(v) {}
    CountedMoves(const CountedMoves& o) = default;
    CountedMoves(CountedMoves&& o) noexcept : value(o.value) { ++s_moves; }
    CountedMoves& operator=(const CountedMoves&) = default;
    ~CountedMoves() {}
};

} // namespace

// The unnamed namespace is closed around this because a specialization must be declared in a
// namespace that encloses the primary template. It also has to come before the first use of an
// array of CountedReloc that would instantiate the trait.
template <>
struct NER::NerTriviallyRelocatable<CountedReloc> : std::true_type {};

namespace {

// Fixture for CNerArray. Its helpers work in ints and go through Ops to build and read elements,
// so one table of expected numbers serves every element type. Tests reach them as TestFixture::
// because the base class depends on the type parameter.
template <class T>
class ArrayTest : public ElementAudit {
protected:
    using O = Ops<T>;

    // Adds one element at a time, so the block follows the growth rule and usually has spare
    // slots: three or four values in a new array end up in 5 slots. Use MakeFull when the next
    // addition must reallocate.
    static void Fill(CNerArray<T>& a, const std::vector<int>& values) {
        for (int v : values)
            a.Add(O::Make(v));
    }
    // Reads through GetData instead of the index operators, so a check never goes through the
    // accessors' own index reporting. Intact is tested for each element as well, which catches one
    // that was relocated wrongly though its value still reads right.
    static std::vector<int> Values(const CNerArray<T>& a) {
        std::vector<int> out;
        for (size_t i = 0; i < a.GetCount(); ++i) {
            EXPECT_TRUE(O::Intact(a.GetData()[i])) << "element " << i;
            out.push_back(O::Value(a.GetData()[i]));
        }
        return out;
    }
    // An array of exactly these values in a block of exactly their number of slots.
    static void MakeFull(CNerArray<T>& a, const std::vector<int>& values) {
        // Exact only for a new array with no growth step: with a step of 10, three values would
        // get 10 slots. A failed ASSERT here leaves this helper but not the calling test.
        ASSERT_TRUE(a.SetCount(values.size(), -1));
        for (size_t i = 0; i < values.size(); ++i)
            a[i] = O::Make(values[i]);
        ASSERT_EQ(a.GetAllocatedCount(), values.size());
    }
    static int D() { return O::Default(); }
};

using ElementTypes = ::testing::Types<int, SelfRef, CStringW>;
// Each TYPED_TEST below is compiled and run once per listed type, with TypeParam naming the
// current one.
TYPED_TEST_SUITE(ArrayTest, ElementTypes);

// A new array owns no block at all, so the data pointer is null and not merely a pointer to zero
// slots.
TYPED_TEST(ArrayTest, NewArrayHoldsNothing) {
    CNerArray<TypeParam> a;
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetAllocatedCount(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetGrowBy(), 0);
}

TYPED_TEST(ArrayTest, AppendGrowsByTheCountRule) {
    // The first block has just the one slot asked for. After that the step is an eighth of the
    // size, but at least 4: 1 + 4 = 5, 41 + 5 = 46, 64 + 8 = 72, 128 + 16 = 144.
    const std::vector<size_t> first = {1,  5,  9,  13, 17, 21, 25, 29,  33,  37,  41,
                                       46, 51, 57, 64, 72, 81, 91, 102, 114, 128, 144};
    CNerArray<TypeParam> a;
    std::vector<size_t> sizes;
    std::vector<std::pair<size_t, size_t>> lateSteps; // count at growth, slots added
    size_t last = 0;
    const int n = 12000;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(a.Add(TestFixture::O::Make(i)), static_cast<size_t>(i));
        if (a.GetAllocatedCount() != last) {
            sizes.push_back(a.GetAllocatedCount());
            // The step reaches its cap of 1024 at 8 * 1024 = 8192 slots, so growth from here on
            // must add exactly that much. Growth happens only when the block is full, so i is also
            // the old slot count.
            if (i >= 8200)
                lateSteps.push_back({static_cast<size_t>(i), a.GetAllocatedCount() - last});
            last = a.GetAllocatedCount();
        }
    }
    ASSERT_GE(sizes.size(), first.size());
    EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + first.size()), first);
    ASSERT_FALSE(lateSteps.empty());
    for (auto [count, added] : lateSteps)
        EXPECT_EQ(added, 1024u) << "growth at count " << count;
    std::vector<int> values = TestFixture::Values(a);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(values[i], i);
}

TYPED_TEST(ArrayTest, FixedStepGrowsByTheStepOrToTheRequestedSize) {
    CNerArray<TypeParam> a;
    // With a step set, the new block is the larger of the requested count and the old size plus
    // the step: 3 gives 10 here, and the eleventh element gives 20.
    ASSERT_TRUE(a.SetCount(3, 10));
    EXPECT_EQ(a.GetAllocatedCount(), 10u);
    EXPECT_EQ(a.GetGrowBy(), 10);
    while (a.GetCount() < 11)
        a.Add(TestFixture::O::Make(1));
    EXPECT_EQ(a.GetAllocatedCount(), 20u);
    // The request for 45 beats 20 + 10, so the block is exactly 45. Passing -1 leaves the stored
    // step as it was.
    ASSERT_TRUE(a.SetCount(45, -1));
    EXPECT_EQ(a.GetAllocatedCount(), 45u);
    EXPECT_EQ(a.GetGrowBy(), 10);

    CNerArray<TypeParam> b;
    ASSERT_TRUE(b.SetCount(25, 10));
    EXPECT_EQ(b.GetAllocatedCount(), 25u);
}

TYPED_TEST(ArrayTest, SizedConstructor) {
    struct Case {
        size_t nSize;
        int nGrowBy;
        size_t count, allocated;
        int growBy;
    };
    // Slots are the larger of size and step: {2, 10} gives 10 and {5, 3} gives 5. A step of -1
    // leaves the initial 0 in place, and {0, 4} reserves four slots though the array is empty.
    const Case cases[] = {
        {3, -1, 3, 3, 0}, {2, 10, 2, 10, 10}, {5, 3, 5, 5, 3}, {0, 0, 0, 0, 0}, {0, 4, 0, 4, 4},
    };
    for (const Case& c : cases) {
        CNerArray<TypeParam> a(c.nSize, c.nGrowBy);
        EXPECT_EQ(a.GetCount(), c.count) << c.nSize << "," << c.nGrowBy;
        EXPECT_EQ(a.GetAllocatedCount(), c.allocated) << c.nSize << "," << c.nGrowBy;
        EXPECT_EQ(a.GetGrowBy(), c.growBy) << c.nSize << "," << c.nGrowBy;
        EXPECT_EQ(a.GetData() == nullptr, c.allocated == 0);
        for (int v : TestFixture::Values(a))
            EXPECT_EQ(v, TestFixture::D());
    }
    // A constructor has no return value, so a failed allocation shows only as an empty array.
    // Callers have to compare the count with the size they asked for.
    FailAllocations fail;
    CNerArray<TypeParam> a(4, 0);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetAllocatedCount(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
}

TYPED_TEST(ArrayTest, SetCountShrinksWithoutFreeingAndZeroFrees) {
    CNerArray<TypeParam> a;
    TestFixture::Fill(a, {1, 2, 3, 4, 5});
    size_t slots = a.GetAllocatedCount();
    ASSERT_TRUE(a.SetCount(2, -1));
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(a.GetAllocatedCount(), slots);
    // Only SelfRef keeps a live count. It shows that the three dropped elements were destroyed at
    // once, although their slots stay allocated.
    if constexpr (std::is_same_v<TypeParam, SelfRef>) {
        EXPECT_EQ(SelfRef::s_live, 2);
    }

    // Stores a step of 6 to show that freeing the block does not reset it.
    ASSERT_TRUE(a.SetCount(7, 6));
    ASSERT_TRUE(a.SetCount(0, -1));
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetAllocatedCount(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetGrowBy(), 6);
    if constexpr (std::is_same_v<TypeParam, SelfRef>) {
        EXPECT_EQ(SelfRef::s_live, 0);
    }
    // A fresh block after the free, sized by the kept step.
    a.Add(TestFixture::O::Make(9));
    EXPECT_EQ(a.GetAllocatedCount(), 6u);
}

// Plain elements keep their bytes when the count falls and rises again; class elements are
// constructed afresh.
TYPED_TEST(ArrayTest, RegrowingWithinTheBlock) {
    CNerArray<TypeParam> a;
    TestFixture::Fill(a, {1, 2, 3});
    // Three additions left 5 slots, so both calls stay within the same block and nothing is
    // reallocated.
    ASSERT_TRUE(a.SetCount(1, -1));
    ASSERT_TRUE(a.SetCount(3, -1));
    if constexpr (std::is_trivially_default_constructible_v<TypeParam>) {
        EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2, 3}));
    } else {
        EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, TestFixture::D(), TestFixture::D()}));
    }
}

// A new block reads zero behind the live elements, whatever the old block held there.
TYPED_TEST(ArrayTest, RegrowingIntoANewBlock) {
    CNerArray<TypeParam> a;
    // The full three-slot block forces the later request for 40 to reallocate. Only the one live
    // element may be carried over; the stale 2 and 3 must not show up in the new block.
    TestFixture::MakeFull(a, {1, 2, 3});
    ASSERT_TRUE(a.SetCount(1, -1));
    ASSERT_TRUE(a.SetCount(40, -1));
    EXPECT_EQ(a.GetAllocatedCount(), 40u);
    std::vector<int> expected(40, TestFixture::D());
    expected[0] = 1;
    EXPECT_EQ(TestFixture::Values(a), expected);
}

TYPED_TEST(ArrayTest, SetAtGrowFillsTheGapWithDefaults) {
    CNerArray<TypeParam> a;
    TestFixture::Fill(a, {1, 2, 3});
    // Index 7 raises the count from 3 to 8, so 3 to 6 are the gap. The second call, with an index
    // inside the array, replaces an element and leaves the count alone.
    a.SetAtGrow(7, TestFixture::O::Make(8));
    const int d = TestFixture::D();
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2, 3, d, d, d, d, 8}));
    a.SetAtGrow(1, TestFixture::O::Make(5));
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 5, 3, d, d, d, d, 8}));
}

TYPED_TEST(ArrayTest, InsertAt) {
    const int d = TestFixture::D();
    struct Case {
        std::vector<int> before;
        size_t start, n;
        std::vector<int> after;
    };
    // Past the end, the array first extends to start and then inserts: four elements with start 10
    // and n 2 give six defaults and two new ones, 12 in all.
    const Case cases[] = {
        {{1, 2, 3}, 1, 2, {1, 99, 99, 2, 3}},
        {{1, 2, 3, 4}, 10, 2, {1, 2, 3, 4, d, d, d, d, d, d, 99, 99}},
        {{1, 2, 3}, 3, 1, {1, 2, 3, 99}},
        {{1, 2, 3}, 0, 1, {99, 1, 2, 3}},
        {{}, 0, 3, {99, 99, 99}},
        {{1, 2}, 1, 0, {1, 2}},
        {{1, 2, 3}, 0, 0, {1, 2, 3}},
        {{1, 2}, 4, 0, {1, 2, d, d}}, // past the end the default elements still come
    };
    for (const Case& c : cases) {
        CNerArray<TypeParam> a;
        TestFixture::Fill(a, c.before);
        // Starts after Fill, so it covers only the insertion.
        ReportCatcher reports;
        a.InsertAt(c.start, TestFixture::O::Make(99), c.n);
        EXPECT_EQ(TestFixture::Values(a), c.after) << "start " << c.start << " n " << c.n;
        reports.ExpectNone();
    }
}

// A count so large that the new count wraps: reported like exhausted memory, and the array,
// its block and its elements stay as they were.
TYPED_TEST(ArrayTest, InsertAtWithAWrappingCountChangesNothing) {
    struct Case {
        size_t start, n;
        int line;
    };
    // The array holds 3 elements. Inside it the new count is 3 + n, so n = SIZE_MAX wraps to 2; at
    // or past the end it is start + n, so 5 + (SIZE_MAX - 4) wraps to 0. The expected line differs
    // between these two paths.
    const Case cases[] = {
        {1, SIZE_MAX, 995},     // inside: the count would wrap to 2
        {0, SIZE_MAX - 1, 995}, // inside, to 1
        {2, SIZE_MAX - 2, 995}, // inside, to 0, which would free the block
        {3, SIZE_MAX, 985},     // at the end
        {5, SIZE_MAX - 4, 985}, // past the end, to 0
    };
    for (const Case& c : cases) {
        CNerArray<TypeParam> a;
        TestFixture::Fill(a, {1, 2, 3});
        const TypeParam* data = a.GetData();
        const size_t slots = a.GetAllocatedCount();
        ReportCatcher reports;
        a.InsertAt(c.start, TestFixture::O::Make(9), c.n);
        reports.ExpectThrow(c.line, E_OUTOFMEMORY);
        EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2, 3})) << "start " << c.start;
        EXPECT_EQ(a.GetData(), data) << "start " << c.start;
        EXPECT_EQ(a.GetAllocatedCount(), slots) << "start " << c.start;
    }
}

TYPED_TEST(ArrayTest, RemoveAt) {
    struct Case {
        size_t index, n;
        std::vector<int> after;
        bool reported;
    };
    // Removal of nothing is allowed at the end (index 4) but not beyond it (index 5). In the last
    // two cases index + n wraps to 0 and to 1, so comparing that sum with the count would wrongly
    // accept them.
    const Case cases[] = {
        {1, 2, {1, 4}, false},
        {0, 4, {}, false},
        {3, 1, {1, 2, 3}, false},
        {4, 0, {1, 2, 3, 4}, false},
        {3, 2, {1, 2, 3, 4}, true},
        {5, 0, {1, 2, 3, 4}, true},
        {1, SIZE_MAX, {1, 2, 3, 4}, true},
        {SIZE_MAX, 2, {1, 2, 3, 4}, true},
    };
    for (const Case& c : cases) {
        CNerArray<TypeParam> a;
        TestFixture::Fill(a, {1, 2, 3, 4});
        size_t slots = a.GetAllocatedCount();
        ReportCatcher reports;
        a.RemoveAt(c.index, c.n);
        EXPECT_EQ(TestFixture::Values(a), c.after) << "index " << c.index << " n " << c.n;
        // Removal never gives slots back, not even when all four elements go. This differs from
        // SetCount(0), which frees the block.
        EXPECT_EQ(a.GetAllocatedCount(), slots);
        if (c.reported)
            reports.ExpectThrow(1033, E_INVALIDARG);
        else
            reports.ExpectNone();
    }
}

TYPED_TEST(ArrayTest, CopyReplacesTheContent) {
    CNerArray<TypeParam> a, b;
    TestFixture::Fill(a, {1, 2, 3, 4, 5});
    TestFixture::Fill(b, {7, 8});
    a.Copy(b);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{7, 8}));
    // Copying an array onto itself must leave it alone; clearing the target first would destroy
    // the source.
    b.Copy(b);
    EXPECT_EQ(TestFixture::Values(b), (std::vector<int>{7, 8}));
    CNerArray<TypeParam> c(a);
    // Changes a after c was built from it, so c still reading 7 shows that the copy has elements
    // of its own.
    a[0] = TestFixture::O::Make(6);
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{7, 8}));
    c = a;
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{6, 8}));
    CNerArray<TypeParam> empty;
    // Copying an empty array also releases the target's block, as the null data pointer shows.
    c.Copy(empty);
    EXPECT_EQ(c.GetCount(), 0u);
    EXPECT_EQ(c.GetData(), nullptr);
}

TYPED_TEST(ArrayTest, AccessorsReportAnIndexPastTheCount) {
    // Makes one access past the end on a temporary array before the measured ones.
    TestFixture::WarmSpare([] { CNerArray<TypeParam>().GetAt(0); });
    CNerArray<TypeParam> a;
    TestFixture::Fill(a, {1, 2});
    const CNerArray<TypeParam>& ca = a;
    struct Case {
        int line;
        std::function<void()> access;
    };
    // An index past the count still yields an element: reads give the default and writes land
    // outside the array. The order matters, as the const read at SIZE_MAX follows a write of 5
    // through GetAt(7) and must still see the default.
    const Case cases[] = {
        {624, [&] { EXPECT_EQ(TestFixture::O::Value(ca.GetAt(2)), TestFixture::D()); }},
        {634, [&] { a.SetAt(2, TestFixture::O::Make(5)); }},
        {644, [&] { a.GetAt(7) = TestFixture::O::Make(5); }},
        {710, [&] { EXPECT_EQ(TestFixture::O::Value(ca[SIZE_MAX]), TestFixture::D()); }},
        {720, [&] { a[2] = TestFixture::O::Make(5); }},
    };
    for (const Case& c : cases) {
        ReportCatcher reports;
        c.access();
        reports.ExpectThrow(c.line, E_INVALIDARG);
        EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2}));
    }
    ReportCatcher reports;
    a.SetAt(1, TestFixture::O::Make(3));
    EXPECT_EQ(TestFixture::O::Value(ca.GetAt(1)), 3);
    EXPECT_EQ(TestFixture::O::Value(a[0]), 1);
    reports.ExpectNone();
}

TYPED_TEST(ArrayTest, ExhaustedMemoryLeavesTheArrayAsItWas) {
    using O = typename TestFixture::O;
    struct Case {
        const char* name;
        int line; // 0: no report
        std::function<void(CNerArray<TypeParam>&)> op;
    };
    CNerArray<TypeParam> big;
    for (int i = 0; i < 5; ++i)
        big.Add(O::Make(i));
    // The array has 3 elements in 3 slots, so each operation needs a larger block or has a count
    // that wraps: index SIZE_MAX would need SIZE_MAX + 1 slots, which is 0. Add returns 3 even
    // when it fails, the index the element would have had, so its result does not reveal the
    // failure.
    const Case cases[] = {
        {"Add", 692, [](CNerArray<TypeParam>& a) { EXPECT_EQ(a.Add(O::Make(9)), 3u); }},
        {"Copy", 906, [&big](CNerArray<TypeParam>& a) { a.Copy(big); }},
        {"SetAtGrow", 955, [](CNerArray<TypeParam>& a) { a.SetAtGrow(3, O::Make(9)); }},
        {"SetAtGrow at the top", 955, [](CNerArray<TypeParam>& a) { a.SetAtGrow(SIZE_MAX, O::Make(9)); }},
        {"InsertAt inside", 995, [](CNerArray<TypeParam>& a) { a.InsertAt(1, O::Make(9), 1); }},
        {"InsertAt past the end", 985, [](CNerArray<TypeParam>& a) { a.InsertAt(5, O::Make(9), 1); }},
        {"InsertAt wrapping", 985, [](CNerArray<TypeParam>& a) { a.InsertAt(5, O::Make(9), SIZE_MAX); }},
        {"SetCount", 0, [](CNerArray<TypeParam>& a) { EXPECT_FALSE(a.SetCount(4, -1)); }},
        {"GrowBuffer", 0, [](CNerArray<TypeParam>& a) { EXPECT_FALSE(a.GrowBuffer(4)); }},
    };
    for (const Case& c : cases) {
        CNerArray<TypeParam> a;
        TestFixture::MakeFull(a, {1, 2, 3});
        const TypeParam* data = a.GetData();
        {
            // The inner scope ends both helpers before the array is examined, so the reads below
            // run with allocation working again.
            ReportCatcher reports;
            FailAllocations fail;
            c.op(a);
            if (c.line != 0)
                reports.ExpectThrow(c.line, E_OUTOFMEMORY);
            else
                reports.ExpectNone();
        }
        EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2, 3})) << c.name;
        EXPECT_EQ(a.GetAllocatedCount(), 3u) << c.name;
        EXPECT_EQ(a.GetData(), data) << c.name;
    }
}

// An element of the array itself, handed back to a member that grows or shifts the block.
TYPED_TEST(ArrayTest, OwnElementAsArgument) {
    CNerArray<TypeParam> a;
    // Starting full makes Add move the elements to a new block while its argument still refers to
    // the old one. The value must therefore be kept before the old block goes.
    TestFixture::MakeFull(a, {1, 2, 3});
    a.Add(a[0]);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2, 3, 1}));
    // Six elements fit in the 7 slots left by the previous growth, so this shifts within the
    // block. The argument's slot is overwritten by the shift, yet the value 3 it held at the call
    // must be inserted.
    a.InsertAt(0, a[2], 2);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{3, 3, 1, 2, 3, 1}));
    // Index 40 needs 41 slots and gets exactly that many, so the array is full again and the next
    // insertion has to grow and shift with an argument of its own.
    a.SetAtGrow(40, a[3]);
    EXPECT_EQ(TestFixture::O::Value(a[40]), 2);
    a.InsertAt(1, a[0], 1);
    EXPECT_EQ(TestFixture::O::Value(a[1]), 3);
}

// Insertions and removals at changing places, checked against a vector after every step.
TYPED_TEST(ArrayTest, ElementsSurviveEveryMove) {
    CNerArray<TypeParam> a;
    std::vector<int> model;
    // A fixed seed and a hand-written generator repeat the same 600 steps on every platform, so
    // the step number in a failure message is enough to reproduce it. The unsigned arithmetic
    // wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < 600; ++i) {
        // The extra 1 in the range lets the position equal the size, so insertion at the end is
        // covered too.
        size_t at = next(static_cast<uint32_t>(model.size() + 1));
        // Two steps in three insert, so the array tends to grow and reallocate. An empty model
        // must insert because there is nothing to remove.
        if (model.empty() || next(3) != 0) {
            size_t n = 1 + next(3);
            a.InsertAt(at, TestFixture::O::Make(i), n);
            model.insert(model.begin() + at, n, i);
        } else {
            // Positions run up to the size, which is no valid element, so removal uses the last
            // one instead. With 5 elements and position 5 it starts at 4 and n can only be 1.
            size_t n = 1 + next(static_cast<uint32_t>(model.size() - std::min(at, model.size() - 1)));
            at = std::min(at, model.size() - 1);
            n = std::min(n, model.size() - at);
            a.RemoveAt(at, n);
            model.erase(model.begin() + at, model.begin() + at + n);
        }
        ASSERT_EQ(TestFixture::Values(a), model) << "step " << i;
    }
}

TEST(ArrayMoves, RelocatableTypesMoveAsBytes) {
    CNerArray<CountedReloc> a;
    for (int i = 0; i < 100; ++i)
        a.Add(CountedReloc(i));
    // The additions above copy or move their temporaries, so counting starts only after them.
    CountedReloc::s_copies = 0;
    a.SetCount(1000, -1);
    a.InsertAt(0, CountedReloc(-1), 1);
    a.RemoveAt(0, 10);
    EXPECT_EQ(CountedReloc::s_copies, 0); // the inserted element is assigned, nothing moves
    // The removed ten are the inserted -1 and the values 0 to 8, so the array now begins at 9. The
    // 91 checked elements are the rest of the original hundred.
    for (int i = 0; i < 91; ++i)
        EXPECT_EQ(a[i].value, i + 9);
}

TEST(ArrayMoves, OtherTypesMoveByConstruction) {
    CNerArray<CountedMoves> a;
    a.SetCount(5, -1);
    CountedMoves::s_moves = 0;
    a.SetCount(6, -1); // grows from 5 to 9 slots: five elements moved
    EXPECT_EQ(CountedMoves::s_moves, 5);
    // The followers must be move-constructed into their new slots; assignment would not be counted
    // and the total would stay at 5.
    a.RemoveAt(0, 1); // five followers moved down
    EXPECT_EQ(CountedMoves::s_moves, 10);
}

// The same helpers for CNerSimpleArray, whose sizes and indexes are compared as ints here.
template <class T>
class SimpleArrayTest : public ElementAudit {
protected:
    using O = Ops<T>;
    static std::vector<int> Values(const CNerSimpleArray<T>& a) {
        std::vector<int> out;
        for (int i = 0; i < a.GetSize(); ++i) {
            EXPECT_TRUE(O::Intact(a.GetData()[i]));
            out.push_back(O::Value(a.GetData()[i]));
        }
        return out;
    }
    static int D() { return O::Default(); }
};

TYPED_TEST_SUITE(SimpleArrayTest, ElementTypes);

TYPED_TEST(SimpleArrayTest, AddDoublesFromOneSlot) {
    CNerSimpleArray<TypeParam> a;
    EXPECT_EQ(a.GetAllocatedSize(), 0);
    EXPECT_EQ(a.GetData(), nullptr);
    // Slots after each addition: entry i belongs to i + 1 elements, so the fifth addition doubles
    // 4 to 8 and the ninth doubles 8 to 16.
    const int expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        TypeParam* p = a.Add(TestFixture::O::Make(i));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, &a[i]);
        EXPECT_EQ(a.GetAllocatedSize(), expected[i]);
    }
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Nine elements in 16 slots leave room, so this adds an own element without a reallocation.
    a.Add(a[3]);
    EXPECT_EQ(TestFixture::O::Value(a[9]), 3);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetAllocatedSize(), 0);
    EXPECT_EQ(a.GetData(), nullptr);
}

TYPED_TEST(SimpleArrayTest, InsertAt) {
    struct Case {
        int index;
        bool ok;
        std::vector<int> after;
    };
    // The size itself is a valid index and appends. Beyond it, or below zero, the call reports
    // once, returns null and leaves the elements as they were.
    const Case cases[] = {
        {0, true, {9, 1, 2, 3}}, {1, true, {1, 9, 2, 3}}, {3, true, {1, 2, 3, 9}},
        {4, false, {1, 2, 3}},   {-1, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        CNerSimpleArray<TypeParam> a;
        for (int v : {1, 2, 3})
            a.Add(TestFixture::O::Make(v));
        ReportCatcher reports;
        TypeParam* p = a.InsertAt(c.index, TestFixture::O::Make(9));
        EXPECT_EQ(p != nullptr, c.ok) << "index " << c.index;
        if (c.ok) {
            EXPECT_EQ(p, &a[c.index]);
            reports.ExpectNone();
        } else {
            reports.ExpectOne(5823, 0, u"false", 0);
        }
        EXPECT_EQ(TestFixture::Values(a), c.after) << "index " << c.index;
    }
    CNerSimpleArray<TypeParam> a;
    for (int v : {1, 2, 3, 4})
        a.Add(TestFixture::O::Make(v));
    a.InsertAt(1, a[3]); // full: the block grows under the argument
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 4, 2, 3, 4}));
}

TYPED_TEST(SimpleArrayTest, IndexPastTheCountIsReported) {
    // Both the const and the non-const operator are exercised once here on an empty array, where
    // even index 0 is past the count.
    TestFixture::WarmSpare([] {
        CNerSimpleArray<TypeParam> empty;
        empty[0];
        const CNerSimpleArray<TypeParam>& cempty = empty;
        cempty[0];
    });
    CNerSimpleArray<TypeParam> a;
    a.Add(TestFixture::O::Make(1));
    const CNerSimpleArray<TypeParam>& ca = a;
    ReportCatcher reports;
    EXPECT_EQ(TestFixture::O::Value(ca[1]), TestFixture::D());
    reports.ExpectOne(5905, 0, u"nIndex < m_nSize", 1);
    // The write goes to an element outside the array, so neither the count nor the stored 1
    // changes. The two operators report with different numbers, which is why both are tried.
    a[5] = TestFixture::O::Make(7);
    reports.ExpectOne(5914, 0, u"nIndex < m_nSize", 1);
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1}));
}

TYPED_TEST(SimpleArrayTest, ExhaustedMemoryFailsTheAddition) {
    CNerSimpleArray<TypeParam> a;
    // Two additions fill the two slots exactly, so the next one has to allocate.
    for (int v : {1, 2})
        a.Add(TestFixture::O::Make(v));
    ReportCatcher reports;
    FailAllocations fail;
    EXPECT_EQ(a.Add(TestFixture::O::Make(3)), nullptr);
    EXPECT_EQ(a.InsertAt(0, TestFixture::O::Make(3)), nullptr);
    // Null is the only sign of failure here, with no report, unlike CNerArray, whose Add and
    // InsertAt do report.
    reports.ExpectNone();
    EXPECT_EQ(TestFixture::Values(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(a.GetAllocatedSize(), 2);
}

// The 16-bit count holds 65,535 elements: the block grows from 32,768 slots to exactly that
// many, and an addition beyond it fails with the array unchanged.
TYPED_TEST(SimpleArrayTest, GrowthStopsAtTheCountLimit) {
    CNerSimpleArray<TypeParam> a;
    for (int i = 0; i < 32768; ++i)
        ASSERT_NE(a.Add(TestFixture::O::Make(i)), nullptr);
    EXPECT_EQ(a.GetAllocatedSize(), 32768);
    // Doubling 32,768 would give 65,536, one more than 16 bits can hold, so the new block stops at
    // 65,535 slots.
    ASSERT_NE(a.Add(TestFixture::O::Make(32768)), nullptr);
    EXPECT_EQ(a.GetAllocatedSize(), 65535);
    for (int i = 32769; i < 65535; ++i)
        ASSERT_NE(a.Add(TestFixture::O::Make(i)), nullptr);
    EXPECT_EQ(a.GetSize(), 65535);
    // Taken once the array is full, to show that the refused additions do not replace the block
    // either.
    const TypeParam* data = a.GetData();
    EXPECT_EQ(a.Add(TestFixture::O::Make(1)), nullptr);
    EXPECT_EQ(a.InsertAt(0, TestFixture::O::Make(1)), nullptr);
    EXPECT_EQ(a.GetSize(), 65535);
    EXPECT_EQ(a.GetAllocatedSize(), 65535);
    EXPECT_EQ(a.GetData(), data);
    std::vector<int> values = TestFixture::Values(a);
    for (int i = 0; i < 65535; ++i)
        ASSERT_EQ(values[i], i);
}

TYPED_TEST(SimpleArrayTest, ConstructorAndCopies) {
    CNerSimpleArray<TypeParam> a(3, 0);
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a.GetAllocatedSize(), 3);
    // A size of 0 with a step of 4 reserves four slots and leaves the array empty.
    CNerSimpleArray<TypeParam> b(0, 4);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetAllocatedSize(), 4);
    b.Add(TestFixture::O::Make(5));
    b.Add(TestFixture::O::Make(6));
    CNerSimpleArray<TypeParam> c(b);
    b[0] = TestFixture::O::Make(1);
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{5, 6}));
    c = b;
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{1, 6}));
    // Self-assignment has to keep the elements; releasing the old content first would lose them.
    c = c;
    EXPECT_EQ(TestFixture::Values(c), (std::vector<int>{1, 6}));
}

} // namespace
