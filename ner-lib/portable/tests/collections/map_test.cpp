/*
 * Tests a chained hash map with GoogleTest, from bin counts and load thresholds through the node
 * pool, keys and walks to copy and swap. The tests drive a map through its public calls, then
 * compare its inner state, read through the probe's accessors, with worked-out numbers. Those
 * numbers rest on one model: a key's bin is its hash modulo the bin count, a new node goes to the
 * head of its chain, and a pair count above Hi() or below Lo() calls for a new bin count. Where
 * failures matter, FailAllocs blocks allocations within a scope, and MapReports collects what the
 * map reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portable/tests/support/map_test_util.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

using namespace NER;
using namespace maptest;

namespace {

// Keys of bins 0 to 16 of a 17-bin map that land in the same bin of 53.
int KeyInBin(int bin17, int bin53) {
    // The loop has no upper bound and ends only because 17 and 53 are coprime: each pair of
    // remainders then occurs once below 17 * 53 = 901. The arguments must be real remainders, 0 to
    // 16 and 0 to 52, or no k ever matches. For bins 0 and 20 the answer is 391, which is 17 * 23
    // and also 53 * 7 + 20.
    for (int k = 0;; ++k) {
        if (k % 17 == bin17 && k % 53 == bin53)
            return k;
    }
}

// ---- table, load factors, rehashing ----

bool IsPrime(uint64_t n) {
    // Without this test 0 and 1 would pass as primes, since the loop below never runs for them.
    if (n < 2)
        return false;
    // A composite number has a divisor no larger than its square root, so the search can stop
    // there. The 64-bit d keeps d * d from wrapping for the values tested here, which stay far
    // below 2^32.
    for (uint64_t d = 2; d * d <= n; ++d) {
        if (n % d == 0)
            return false;
    }
    return true;
}

// Each step multiplies the bound by the cube root of 2, so the table doubles every three entries.
// The expected primes are computed here instead of being copied from the table.
TEST(MapTable, PrimeTableHoldsTheSmallestPrimeAboveEachCubeRootStep) {
    ASSERT_EQ(std::size(kNerMapPrimes), 61u);
    for (int k = 12; k <= 71; ++k) {
        double bound = std::pow(2.0, k / 3.0);
        // The cast drops the fraction and the + 1 makes the search start strictly above the bound.
        // For k = 12 the bound is exactly 16, so it starts at 17, which is prime; for k = 13 the
        // bound is about 20.16, so it starts at 21 and stops at 23.
        uint64_t p = static_cast<uint64_t>(bound) + 1;
        while (!IsPrime(p))
            ++p;
        EXPECT_EQ(kNerMapPrimes[k - 12], p) << "k=" << k;
    }
    // Entries 0 to 59 are the primes for k = 12 to 71; this last one is an end mark and not part
    // of the series.
    EXPECT_EQ(kNerMapPrimes[60], 4294967295u);
}

// The estimate is the pair count divided by the optimal load 0.75, with the fraction dropped, and
// the result is the first table prime not below it. 13 pairs give 17.33, taken as 17, so 17 bins
// suffice; 14 give 18 and need 23. Beyond the last prime, 13316089, the estimate itself is used:
// 10000000 pairs give 13333333 bins.
TEST(MapTable, PickBinCountFollowsTheOptimalLoadAndThePrimes) {
    IntMap m;
    struct Case {
        uint64_t n;
        UINT bins;
    } cases[] = {{0, 17},
                 {13, 17},
                 {14, 23},
                 {38, 53},
                 {39, 53},
                 {120, 163},
                 {367, 521},
                 {1173, 1627},
                 {3661, 5167},
                 {9987066, 13316089},
                 {10000000, 13333333}};
    for (const Case& c : cases)
        EXPECT_EQ(m.PickBinCount(c.n), c.bins) << "n=" << c.n;

    // Past the 32-bit range the estimate is capped at the end mark's value.
    EXPECT_EQ(m.PickBinCount(uint64_t(1) << 40), 4294967295u);
}

// The high threshold is 2.25 times the bin count and the low one 0.25 times, both cut to whole
// numbers. A low threshold under 17 becomes 0, which turns shrinking off: 67 bins give 16.75 and
// so 0, while 68 give exactly 17.
TEST(MapTable, ThresholdsFollowTheBinCount) {
    struct Case {
        UINT bins;
        uint64_t hi, lo;
    } cases[] = {{17, 38, 0},   {53, 119, 0},   {67, 150, 0},   {68, 153, 17},
                 {83, 186, 20}, {163, 366, 40}, {256, 576, 64}, {521, 1172, 130}};
    for (const Case& c : cases) {
        IntMap m(c.bins);
        EXPECT_EQ(m.Hi(), c.hi) << c.bins << " bins";
        EXPECT_EQ(m.Lo(), c.lo) << c.bins << " bins";
        IntMap n;
        // With false as its second argument InitHashTable sets the count and the thresholds but
        // allocates no array, so both ways of sizing a map must agree.
        ASSERT_TRUE(n.InitHashTable(c.bins, false));
        EXPECT_EQ(n.Hi(), c.hi);
        EXPECT_EQ(n.Lo(), c.lo);
        EXPECT_FALSE(n.HasBins());
    }
}

// The bin array and the node blocks are created on the first insertion, so an unused map costs no
// allocation.
TEST(MapTable, NewMapHasSeventeenBinsAndNoArray) {
    MapReports reports;
    IntMap m;
    EXPECT_EQ(m.GetBinCount(), 17u);
    EXPECT_EQ(m.Hi(), 38u);
    EXPECT_EQ(m.Lo(), 0u);
    EXPECT_EQ(m.Lock(), 0u);
    EXPECT_FALSE(m.HasBins());
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_TRUE(reports.Take().empty());
}

TEST(MapTable, GrowsAtEachHighThreshold) {
    IntMap m;
    // Recording every change of the bin count also catches a rehash that comes too early or once
    // too often, which a look at the final count would miss.
    std::vector<std::pair<int, UINT>> steps; // count after the insertion, new bin count
    UINT bins = m.GetBinCount();
    for (int i = 0; i < 3661; ++i) {
        m[i] = i;
        if (m.GetBinCount() != bins) {
            bins = m.GetBinCount();
            steps.push_back({i + 1, bins});
        }
    }
    // Each count is one more than the high threshold of the table before it: 17 bins hold 38
    // pairs, 53 hold 119, 163 hold 366, 521 hold 1172 and 1627 hold 3660.
    std::vector<std::pair<int, UINT>> expected = {
        {39, 53}, {120, 163}, {367, 521}, {1173, 1627}, {3661, 5167}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(m.Hi(), 11625u); // 5167 * 2.25 = 11625.75
    EXPECT_TRUE(m.Consistent());
    for (int i = 0; i < 3661; ++i)
        ASSERT_NE(m.Lookup(i), nullptr);
}

TEST(MapTable, ShrinksBelowTheLowThreshold) {
    // 163 bins with 40 pairs: the removal that leaves 39 rehashes to 53.
    IntMap m(163);
    // While these pairs go in, the count is below the low threshold of 40 the whole time, yet the
    // table stays at 163. Insertions compare only with the high threshold; only removals can
    // shrink the map.
    for (int i = 0; i < 40; ++i)
        m[i] = i;
    ASSERT_EQ(m.GetBinCount(), 163u);
    ASSERT_TRUE(m.RemoveKey(0));
    EXPECT_EQ(m.GetBinCount(), 53u);
    EXPECT_TRUE(m.Consistent());
    // In 53 bins (low threshold 0) no removal rehashes, down to the last pair.
    for (int i = 1; i < 40; ++i) {
        ASSERT_TRUE(m.RemoveKey(i));
        ASSERT_EQ(m.GetBinCount(), 53u);
    }
    // Removing the last pair frees the node blocks but keeps the bin array, so emptiness has to be
    // read from the count and not from the array.
    EXPECT_TRUE(m.HasBins());
    EXPECT_TRUE(m.AllBinsEmpty());
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m.GetStartPosition(), nullptr);

    // 521 bins: the removal that leaves 129 (below 130) rehashes to 211, not the one to 130.
    IntMap g;
    for (int i = 0; i < 400; ++i)
        g[i] = i;
    ASSERT_EQ(g.GetBinCount(), 521u);
    // The index lives outside the loop so that the removal after it goes on with the next key
    // still present.
    int i = 0;
    while (g.GetCount() > 130)
        g.RemoveKey(i++);
    EXPECT_EQ(g.GetBinCount(), 521u);
    g.RemoveKey(i++);
    EXPECT_EQ(g.GetCount(), 129u);
    // 129 pairs divided by 0.75 make 172, which is above the prime 163, so the next one, 211, is
    // taken.
    EXPECT_EQ(g.GetBinCount(), 211u);
    EXPECT_TRUE(g.Consistent());
}

// Contrasts two ways to empty equal maps. Removal by key passes the low threshold of 40 once and
// lands in 53 bins, whose low threshold is 0, so nothing moves after that. RemoveAll drops the
// array and never looks at the threshold.
TEST(MapTable, OneByOneRemovalFrom163BinsRehashesOnceThenRemoveAllKeepsTheCount) {
    IntMap m(163);
    for (int i = 0; i < 100; ++i)
        m[i] = i;
    IntMap c(163);
    for (int i = 0; i < 100; ++i)
        c[i] = i;

    std::vector<std::pair<uint64_t, UINT>> changes;
    UINT bins = m.GetBinCount();
    for (int i = 0; i < 100; ++i) {
        m.RemoveKey(i);
        if (m.GetBinCount() != bins)
            changes.push_back({m.GetCount(), bins = m.GetBinCount()});
    }
    EXPECT_EQ(changes, (std::vector<std::pair<uint64_t, UINT>>{{39, 53}}));
    EXPECT_TRUE(m.HasBins());
    EXPECT_EQ(m.GetBinCount(), 53u);

    c.RemoveAll();
    EXPECT_FALSE(c.HasBins());
    EXPECT_EQ(c.GetBinCount(), 163u);
}

// Both comparisons are strict: a count equal to a threshold leaves the table alone.
TEST(MapTable, ExactThresholdsDoNotRehash) {
    IntMap m;
    for (int i = 0; i < 38; ++i)
        m[i] = i;
    EXPECT_EQ(m.GetBinCount(), 17u); // 38 is the high threshold itself
    m[38] = 38;
    EXPECT_EQ(m.GetBinCount(), 53u);

    // Pre-sized to 256 (low threshold 64): down to 64 nothing moves, at 63 the map shrinks to
    // the 103 bins picked for 63 pairs.
    IntMap p;
    ASSERT_TRUE(p.InitHashTable(256));
    for (int i = 0; i < 70; ++i)
        p[i] = i;
    for (int i = 0; i < 6; ++i)
        p.RemoveKey(i);
    EXPECT_EQ(p.GetCount(), 64u);
    EXPECT_EQ(p.GetBinCount(), 256u);
    p.RemoveKey(6);
    // 63 pairs divided by 0.75 make 84, just above the prime 83, hence 103.
    EXPECT_EQ(p.GetBinCount(), 103u);
}

// The thresholds are 576 and 64 here, and the counts pass both. With rehashing suspended the
// chains simply grow longer, to about 8 nodes per bin at 2000 pairs.
TEST(MapTable, SuspendedMapKeepsItsBinsForEver) {
    IntMap m;
    ASSERT_TRUE(m.InitHashTable(256));
    m.SuspendAutoRehash();
    for (int i = 0; i < 2000; ++i)
        m[i] = i;
    EXPECT_EQ(m.GetBinCount(), 256u);
    for (int i = 0; i < 1999; ++i)
        m.RemoveKey(i);
    EXPECT_EQ(m.GetBinCount(), 256u);
    EXPECT_TRUE(m.Consistent());
    m.RemoveAll();
    // RemoveAll must leave the hold as it found it; resetting it would silently switch rehashing
    // back on.
    EXPECT_EQ(m.Lock(), 1u);
    EXPECT_EQ(m.GetBinCount(), 256u);
}

// A size asked for in advance lasts only until the first removal that leaves fewer pairs than the
// low threshold. Here 4 pairs remain, far below 64, and the map picks 17 bins.
TEST(MapTable, PreSizedMapFallsBackToSeventeenBins) {
    MapReports reports;
    IntMap m;
    ASSERT_TRUE(m.InitHashTable(256));
    EXPECT_TRUE(m.HasBins());
    EXPECT_TRUE(m.AllBinsEmpty());
    EXPECT_EQ(m.GetBinCount(), 256u);
    EXPECT_EQ(m.Hi(), 576u);
    EXPECT_EQ(m.Lo(), 64u);
    for (int i = 0; i < 5; ++i)
        m[i * 256] = i; // all in bin 0
    EXPECT_EQ(m.Chain(0).size(), 5u);
    m.RemoveKey(0);
    EXPECT_EQ(m.GetBinCount(), 17u);
    EXPECT_TRUE(m.Consistent());

    IntMap one;
    ASSERT_TRUE(one.InitHashTable(256));
    one[7] = 7;
    // Removing the only pair still goes through the shrink check: 0 is below 64, so the map ends
    // with a new, empty array of 17 bins and no node blocks.
    one.RemoveKey(7);
    EXPECT_EQ(one.GetBinCount(), 17u);
    EXPECT_TRUE(one.HasBins());
    EXPECT_EQ(one.BlockCount(), 0u);
    EXPECT_TRUE(reports.Take().empty());
}

// Rehashing walks the old bins from 0 upwards and puts each node at the head of its new chain, so
// the node moved last comes first. Code that depends on walk order must expect it to change with a
// rehash.
TEST(MapTable, RehashRelinksLaterOldBinsFirst) {
    // k1 comes from old bin 1, k0 from old bin 0; both go to the same bin of 53.
    int k0 = KeyInBin(0, 20);
    int k1 = KeyInBin(1, 20);
    IntMap m;
    m[k0] = 0;
    m[k1] = 1;
    m.Rehash(53);
    EXPECT_EQ(m.GetBinCount(), 53u);
    EXPECT_EQ(m.Chain(20), (std::vector<int>{k1, k0}));

    // Two nodes of one old bin that share a new bin swap their order.
    IntMap s;
    s[0] = 0;
    s[901] = 1; // 901 = 17 * 53
    EXPECT_EQ(s.Chain(0), (std::vector<int>{901, 0}));
    s.Rehash(53);
    EXPECT_EQ(s.Chain(0), (std::vector<int>{0, 901}));
    EXPECT_EQ(s.Hi(), 119u);
}

// An equal bin count returns early, and a map without an array only changes its numbers. Any
// attempt to allocate would fail in this scope and leave a report, which the last check would see.
TEST(MapTable, RehashToTheSameCountOrWithoutArrayAllocatesNothing) {
    MapReports reports;
    IntMap m;
    // This insertion allocates the array and a block, so it has to come before allocations are
    // made to fail.
    m[1] = 1;
    const void* pair = m.Lookup(1);
    {
        FailAllocs fail(0);
        m.Rehash(17);
        EXPECT_EQ(m.GetBinCount(), 17u);
        EXPECT_EQ(m.Lookup(1), pair);

        IntMap e;
        e.Rehash(53);
        EXPECT_EQ(e.GetBinCount(), 53u);
        EXPECT_EQ(e.Hi(), 119u);
        EXPECT_FALSE(e.HasBins());
        e.Rehash(0); // picks 17 for no pairs
        EXPECT_EQ(e.GetBinCount(), 17u);
    }
    EXPECT_TRUE(reports.Take().empty());
}

// The arguments are the optimal, low and high load and whether to rehash at once. The first call
// repeats the loads a new map starts with, so 30 pairs stay within 0 and 38 and nothing moves.
TEST(MapTable, SetOptimalLoadRehashesOnlyOutsideTheNewThresholds) {
    IntMap m;
    for (int i = 0; i < 30; ++i)
        m[i] = i;
    m.SetOptimalLoad(0.75f, 0.25f, 2.25f, true);
    EXPECT_EQ(m.GetBinCount(), 17u);
    m.SetOptimalLoad(0.75f, 0.25f, 1.0f, false); // high threshold 17, but not now
    EXPECT_EQ(m.Hi(), 17u);
    EXPECT_EQ(m.GetBinCount(), 17u);
    // 30 divided by 0.75 is 40 and the next table prime is 41. With a high load of 1.0 its high
    // threshold is 41 too.
    m.SetOptimalLoad(0.75f, 0.25f, 1.0f, true); // 30 > 17: 41 bins, picked for 30
    EXPECT_EQ(m.GetBinCount(), 41u);
    EXPECT_EQ(m.Hi(), 41u);
    EXPECT_TRUE(m.Consistent());

    // Below a raised low threshold the map shrinks at once.
    IntMap g;
    for (int i = 0; i < 400; ++i)
        g[i] = i;
    // Without the hold the 300 removals would already have shrunk the map at 129 pairs, and
    // nothing would be left for SetOptimalLoad to do.
    g.SuspendAutoRehash(); // the hold does not bind SetOptimalLoad
    for (int i = 0; i < 300; ++i)
        g.RemoveKey(i);
    ASSERT_EQ(g.GetBinCount(), 521u);
    g.SetOptimalLoad(0.75f, 0.5f, 2.25f, true); // low threshold 260 > 100
    EXPECT_EQ(g.GetBinCount(), 163u);           // picked for 100 pairs: 133.3 -> 163
    EXPECT_EQ(g.Lo(), 81u);
    EXPECT_TRUE(g.Consistent());
}

TEST(MapTable, RemoveAllKeepsTheBinCountAndTheThresholds) {
    IntMap m;
    for (int i = 0; i < 400; ++i)
        m[i] = i;
    ASSERT_EQ(m.GetBinCount(), 521u);
    m.RemoveAll();
    EXPECT_FALSE(m.HasBins());
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_EQ(m.GetBinCount(), 521u);
    EXPECT_EQ(m.Hi(), 1172u);
    EXPECT_EQ(m.Lo(), 130u);
    EXPECT_EQ(m.Lock(), 0u);
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m.FreeCount(), 0u);
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    // The next insertion allocates an array of the remembered size, so a map that is cleared and
    // refilled does not have to grow step by step again.
    m[5] = 5;
    EXPECT_EQ(m.GetBinCount(), 521u);
    EXPECT_TRUE(m.HasBins());

    // On a map without array RemoveAll changes nothing.
    IntMap e(53);
    e.RemoveAll();
    // Clearing twice checks that the early way out leaves the rehash lock balanced, so that it
    // still reads 0 below.
    e.RemoveAll();
    EXPECT_EQ(e.GetBinCount(), 53u);
    EXPECT_EQ(e.Hi(), 119u);
    EXPECT_FALSE(e.HasBins());
    EXPECT_EQ(e.Lock(), 0u);
}

// The mended fault: a bin count of 0 would divide by zero in every bin index.
TEST(MapTable, ZeroBinCountIsReportedOnceAndTakenAsSeventeen) {
    MapReports reports;
    IntMap m;
    // The call still succeeds: 0 is replaced by 17 and the map is usable. Accordingly the report
    // carries no error code and level 1, where the failures tested elsewhere in these tests carry
    // an error code and level 0.
    ASSERT_TRUE(m.InitHashTable(0));
    EXPECT_EQ(reports.Take(), std::vector<int>{kNerMapZeroBinsLine});
    EXPECT_EQ(reports.Last()[0].err, 0);
    EXPECT_EQ(reports.Last()[0].level, 1);
    EXPECT_TRUE(reports.Last()[0].expr == u"nBins>0");
    EXPECT_EQ(m.GetBinCount(), 17u);
    EXPECT_EQ(m.Hi(), 38u);
    for (int i = 0; i < 50; ++i)
        m[i] = i;
    EXPECT_EQ(m.GetBinCount(), 53u);
    EXPECT_TRUE(reports.Take().empty());

    IntMap c(0);
    EXPECT_EQ(reports.Take(), std::vector<int>{kNerMapZeroBinsLine});
    EXPECT_EQ(c.GetBinCount(), 17u);
    // The lookup, the insertion and the assignment that follow each reach the map after a zero
    // count was passed to the constructor, and must work as with 17 bins.
    EXPECT_EQ(c.Lookup(3), nullptr);
    c[3] = 4;
    EXPECT_EQ(c.GetValueAt(c.SetAt(3, 5)), 5);
    EXPECT_TRUE(reports.Take().empty());
}

// A bin array replaced under live pairs would lose every node; the map refuses.
TEST(MapTable, InitHashTableOnAMapWithPairsChangesNothing) {
    MapReports reports;
    IntMap m;
    for (int i = 0; i < 5; ++i)
        m[i] = i;
    // The refusal has to come before any member changes, so the bin count, the pairs and their
    // chains are all compared afterwards.
    EXPECT_FALSE(m.InitHashTable(256));
    EXPECT_EQ(reports.Take(), std::vector<int>{kNerMapNotEmptyLine});
    EXPECT_EQ(m.GetBinCount(), 17u);
    EXPECT_EQ(m.GetCount(), 5u);
    EXPECT_TRUE(m.Consistent());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m[i], i);
}

TEST(MapTable, ExhaustedMemoryLeavesTheMapValid) {
    MapReports reports;
    // No bin array for the first pair.
    IntMap m;
    {
        FailAllocs fail(0);
        // The bin array is allocated before the node, so the attempt ends at the array and gives a
        // single report.
        EXPECT_EQ(m.SetAt(1, 1), nullptr);
    }
    EXPECT_EQ(reports.Take(), std::vector<int>{2522});
    EXPECT_EQ(reports.Last()[0].err, E_OUTOFMEMORY);
    EXPECT_EQ(reports.Last()[0].level, 0);
    EXPECT_FALSE(m.HasBins());
    EXPECT_EQ(m.GetCount(), 0u);

    // No array for a rehash: the insertion stands, the table stays as it was.
    for (int i = 0; i < 38; ++i)
        m[i] = i;
    {
        FailAllocs fail(0);
        // 38 pairs occupy four blocks of ten, which leaves two free slots. The pair therefore
        // needs no allocation, and the one that fails is the new bin array.
        m[38] = 38; // a free slot is left in the fourth block
    }
    EXPECT_EQ(reports.Take(), std::vector<int>{3000});
    EXPECT_EQ(reports.Last()[0].err, E_OUTOFMEMORY);
    EXPECT_EQ(m.GetBinCount(), 17u);
    EXPECT_EQ(m.Hi(), 38u);
    EXPECT_EQ(m.GetCount(), 39u);
    EXPECT_TRUE(m.Consistent());
    // The count is still above the high threshold, so each later insertion tries again. 40 pairs
    // give 53.33, cut to 53, and the map gets the 53 bins it missed before.
    m[39] = 39; // the next insertion rehashes
    EXPECT_EQ(m.GetBinCount(), 53u);
    EXPECT_TRUE(reports.Take().empty());
}

// ---- node pool ----

TEST(MapPool, BlocksOfTenAreHandedOutInAddressOrder) {
    // One block serves ten insertions. Its free list is linked so that the lowest address is
    // handed out first, which the equal steps of one node size confirm.
    IntMap m;
    m[0] = 0;
    EXPECT_EQ(m.BlockCount(), 1u);
    EXPECT_EQ(m.FreeCount(), 9u);
    const void* first = m.Blocks();
    std::vector<const char*> addr;
    addr.push_back(reinterpret_cast<const char*>(m.Lookup(0)));
    for (int i = 1; i < 10; ++i) {
        m[i] = i;
        addr.push_back(reinterpret_cast<const char*>(m.Lookup(i)));
    }
    for (size_t i = 1; i < addr.size(); ++i)
        EXPECT_EQ(addr[i] - addr[i - 1], static_cast<ptrdiff_t>(IntMap::NodeSize()));
    EXPECT_EQ(m.BlockCount(), 1u);
    EXPECT_EQ(m.FreeCount(), 0u);
    // The eleventh pair finds the free list empty. The new block becomes the head of the block
    // list and the first one follows it.
    m[10] = 10;
    EXPECT_EQ(m.BlockCount(), 2u);
    EXPECT_NE(m.Blocks(), first);
    EXPECT_EQ(m.OlderBlock(), first);
    EXPECT_EQ(m.FreeCount(), 9u);
}

// The free list is last in, first out. The ten pairs fill the only block, so with allocations
// failing the two new pairs can only come from the freed nodes.
TEST(MapPool, FreedNodeIsReusedFirstWithoutAllocation) {
    MapReports reports;
    IntMap m;
    for (int i = 0; i < 10; ++i)
        m[i] = i;
    const void* three = m.Lookup(3);
    const void* five = m.Lookup(5);
    m.RemoveKey(5);
    m.RemoveKey(3);
    {
        FailAllocs fail(0);
        m[100] = 100;
        m[200] = 200;
    }
    EXPECT_TRUE(reports.Take().empty());
    EXPECT_EQ(m.Lookup(100), three); // freed last, handed out first
    EXPECT_EQ(m.Lookup(200), five);
    EXPECT_EQ(m.BlockCount(), 1u);
}

// The blocks go only when the count reaches 0; until then freed nodes wait in the pool. The 25
// pairs fill two blocks and half of a third.
TEST(MapPool, LastRemovalReleasesEveryBlockButNotTheBins) {
    MapReports reports;
    IntMap m;
    for (int i = 0; i < 25; ++i)
        m[i] = i;
    EXPECT_EQ(m.BlockCount(), 3u);
    for (int i = 0; i < 25; ++i)
        m.RemoveKey(i);
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m.FreeCount(), 0u);
    EXPECT_TRUE(m.HasBins());
    // The next insertion needs a fresh block.
    {
        FailAllocs fail(0);
        EXPECT_EQ(m.SetAt(1, 1), nullptr);
    }
    // The array survived, so the insertion fails one step later than on a new map: first the block
    // allocation reports out of memory, then the missing node reports a general failure.
    EXPECT_EQ(reports.Take(), (std::vector<int>{2754, 2765}));
    EXPECT_EQ(reports.Last()[0].err, E_OUTOFMEMORY);
    EXPECT_EQ(reports.Last()[1].err, E_FAIL);
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_EQ(m.BlockCount(), 0u);
    EXPECT_EQ(m[9], 0); // a fresh, zero-filled block
    EXPECT_EQ(m.BlockCount(), 1u);
}

TEST(MapPool, FailedBlockLeavesTheMapUnchanged) {
    MapReports reports;
    IntMap m;
    for (int i = 0; i < 10; ++i)
        m[i] = i * 2;
    {
        FailAllocs fail(0);
        EXPECT_EQ(m.SetAt(10, 1), nullptr);
        // operator[] has to return a reference even when no node can be made, so it returns a
        // spare value reading 0. A write to it is lost, and a caller who must know about the
        // failure should use SetAt, which returns null.
        int& spare = m[11];
        EXPECT_EQ(spare, 0);
        spare = 99; // belongs to no map
    }
    EXPECT_EQ(reports.Take(), (std::vector<int>{2754, 2765, 2754, 2765}));
    EXPECT_EQ(m.GetCount(), 10u);
    EXPECT_EQ(m.Lookup(10), nullptr);
    EXPECT_EQ(m.Lookup(11), nullptr);
    EXPECT_EQ(m.BlockCount(), 1u);
    EXPECT_TRUE(m.Consistent());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m[i], i * 2);
}

TEST(MapPool, BlockWithoutSlotsYieldsNoNode) {
    MapReports reports;
    // The last argument is the number of nodes per block. With 0 the insertion reports only the
    // missing node, not a failed allocation, and the null result still has to be handled.
    Probe<int, int> m(17, 0.75f, 0.25f, 2.25f, 0);
    EXPECT_EQ(m.SetAt(1, 1), nullptr);
    EXPECT_EQ(reports.Take(), std::vector<int>{2765});
    EXPECT_EQ(m.GetCount(), 0u);
}

TEST(MapPool, PlainValuesOfNewPairsReadZero) {
    IntMap m;
    EXPECT_EQ(m[1], 0); // fresh block
    m[1] = 77;
    const void* node = m.Lookup(1);
    // Without a second pair the next removal would empty the map and release the block. Key 3
    // would then get a fresh, zero-filled node and the reuse would go untested.
    m[2] = 5; // keeps the pool alive
    m.RemoveKey(1);
    // A reused node does not show the 77 of the pair it held before.
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m.Lookup(3), node);
}

TEST(MapPool, NullNodesAreReported) {
    MapReports reports;
    IntMap m;
    m[1] = 1;
    m.FreeNode(nullptr);
    EXPECT_EQ(reports.Take(), std::vector<int>{2800});
    // A null node must be turned away before the count is lowered or a chain is touched; the count
    // of 1 below shows that.
    m.RemoveNode(nullptr, nullptr);
    EXPECT_EQ(reports.Take(), std::vector<int>{2928});
    EXPECT_EQ(reports.Last()[0].err, E_FAIL);
    EXPECT_EQ(m.GetCount(), 1u);
    EXPECT_TRUE(m.Consistent());
}

// 1200 pairs pass the threshold of 1172 and reach 1627 bins. RemoveAll takes the count down past
// the low threshold of 406, and a rehash on the way would be wasted work on a table about to be
// dropped.
TEST(MapPool, RemoveAllFreesWithoutRehashing) {
    Probe<int, SelfRef> m;
    for (int i = 0; i < 1200; ++i)
        m[i].value = i;
    UINT bins = m.GetBinCount();
    EXPECT_EQ(bins, 1627u);
    // One live value for each pair shows that the growth on the way here left no extra copies
    // behind.
    EXPECT_EQ(SelfRef::s_live, 1200);
    m.RemoveAll();
    EXPECT_EQ(SelfRef::s_live, 0);
    EXPECT_EQ(SelfRef::s_broken, 0);
    EXPECT_EQ(m.GetBinCount(), bins);
    EXPECT_EQ(m.BlockCount(), 0u);
}

// ---- keys, lookup, insertion, removal ----

template <class K>
uint32_t HashOf(K k) {
    return CElementTraits<K>::Hash(k);
}

// The hash is a 32-bit value. Signed keys narrower than that are sign-extended, so int8 -1 becomes
// 4294967295 and not 255, and wider keys and pointers keep their low 32 bits.
TEST(MapKeys, HashesOfScalarKeys) {
    struct Case {
        const char* what;
        uint32_t hash, expected;
    } cases[] = {
        {"int8 -1", HashOf<int8_t>(-1), 4294967295u},
        {"int16 -2", HashOf<int16_t>(-2), 4294967294u},
        {"uint16 65535", HashOf<uint16_t>(65535), 65535u},
        {"int -5", HashOf<int>(-5), 4294967291u},
        {"uint32", HashOf<uint32_t>(4000000000u), 4000000000u},
        {"enum -1", HashOf<SmallEnum>(kSmallMinusOne), 4294967295u},
        {"enum 7", HashOf<SmallEnum>(kSmallSeven), 7u},
        {"int64 low bits", HashOf<int64_t>(0x100000005ll), 5u},
        {"uint64 -1", HashOf<uint64_t>(~uint64_t(0)), 4294967295u},
        {"pointer", HashOf<const void*>(reinterpret_cast<const void*>(uintptr_t(0x123456789abcull))),
         0x56789abcu},
        {"null pointer", HashOf<int*>(nullptr), 0u},
        {"luid", CElementTraits<Luid>::Hash(Luid{0xF0F0F0F0u, 0x0F0F0F0F}), 0xFFFFFFFFu},
        {"record", CElementTraits<RecordKey>::Hash(RecordKey{2, 3}), 65u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, c.expected) << c.what;
}

TEST(MapKeys, SignedSmallKeyMinusOneLandsInBinZero) {
    Probe<int8_t, int> m;
    m[-1] = 1;
    m[0] = 2;
    // 4294967295 is a multiple of 17, so -1 shares bin 0 with key 0. The newer key comes first.
    EXPECT_EQ(m.Chain(0), (std::vector<int8_t>{0, -1}));
}

// The hash only selects the bin; the whole key is compared within the chain. Both keys hash to 5,
// and comparing hashes alone would merge them into one pair.
TEST(MapKeys, SixtyFourBitKeysWithTheSameLowHalfAreTwoKeysInOneBin) {
    Probe<uint64_t, int> m;
    const uint64_t a = 5, b = (uint64_t(1) << 32) | 5;
    m[a] = 1;
    m[b] = 2;
    EXPECT_EQ(m.GetCount(), 2u);
    EXPECT_EQ(m.Chain(5), (std::vector<uint64_t>{b, a}));
    EXPECT_EQ(m[a], 1);
    EXPECT_EQ(m[b], 2);
    EXPECT_TRUE(m.RemoveKey(b));
    EXPECT_EQ(m.Lookup(b), nullptr);
    EXPECT_NE(m.Lookup(a), nullptr);

    Probe<Luid, int> l;
    l.SetAt(Luid{1, 2}, 1);
    l.SetAt(Luid{2, 1}, 2); // same hash, another key
    l.SetAt(Luid{1, 2}, 3);
    EXPECT_EQ(l.GetCount(), 2u);
    EXPECT_EQ(l.Lookup(Luid{1, 2})->m_value, 3);
}

TEST(MapKeys, NewMapFindsNothingAndAllocatesNothing) {
    MapReports reports;
    IntMap m;
    {
        FailAllocs fail(0);
        EXPECT_EQ(m.Lookup(3), nullptr);
        int v = 42;
        // On a miss the output argument keeps its old value, so a caller may preset a default.
        EXPECT_FALSE(m.Lookup(3, v));
        EXPECT_EQ(v, 42);
        EXPECT_FALSE(m.RemoveKey(3));
        EXPECT_EQ(m.GetStartPosition(), nullptr);
    }
    EXPECT_FALSE(m.HasBins());
    EXPECT_TRUE(reports.Take().empty());
}

TEST(MapKeys, FirstSetAtMakesSeventeenBinsAndGivesThePosition) {
    IntMap m;
    POSITION pos = m.SetAt(4, 40);
    ASSERT_NE(pos, nullptr);
    EXPECT_TRUE(m.HasBins());
    EXPECT_EQ(m.GetBinCount(), 17u);
    // A position is the address of the pair itself, which is why other tests can turn a Lookup
    // result into a POSITION.
    EXPECT_EQ(reinterpret_cast<const void*>(pos), m.Lookup(4));
    EXPECT_EQ(m.GetKeyAt(pos), 4);
    EXPECT_EQ(m.GetValueAt(pos), 40);
}

TEST(MapKeys, SetAtOnAPresentKeyAssignsInPlace) {
    IntMap m;
    POSITION a = m.SetAt(4, 40);
    POSITION b = m.SetAt(4, 41);
    // Assigning to a present key keeps its node, so positions and pointers taken earlier stay
    // good.
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.GetCount(), 1u);
    int v = 0;
    EXPECT_TRUE(m.Lookup(4, v));
    EXPECT_EQ(v, 41);
    m[4] = 42;
    EXPECT_EQ(m.GetValueAt(a), 42);
}

TEST(MapKeys, RemoveKeyAnswersWhetherItRemoved) {
    IntMap m;
    m[1] = 1;
    m[18] = 18;
    // 35 is 2 * 17 + 1, so the search runs through the whole chain of bin 1 before it answers
    // false.
    EXPECT_FALSE(m.RemoveKey(35)); // same bin, absent
    EXPECT_EQ(m.GetCount(), 2u);
    EXPECT_TRUE(m.RemoveKey(1));
    EXPECT_FALSE(m.RemoveKey(1));
    EXPECT_EQ(m.GetCount(), 1u);
    EXPECT_EQ(m.Chain(1), std::vector<int>{18});
}

// The five keys are all 1 modulo 17 and form one chain, newest first. Each place in the chain
// needs its own relinking: the head changes the bin's entry, the others change the node before
// them.
TEST(MapKeys, RemoveAtPosRemovesHeadsAndInnerNodes) {
    IntMap m;
    for (int k : {1, 18, 35, 52, 69})
        m[k] = k;
    ASSERT_EQ(m.Chain(1), (std::vector<int>{69, 52, 35, 18, 1}));
    auto posOf = [&](int k) { return reinterpret_cast<POSITION>(m.Lookup(k)); };
    m.RemoveAtPos(posOf(69)); // head
    EXPECT_EQ(m.Chain(1), (std::vector<int>{52, 35, 18, 1}));
    m.RemoveAtPos(posOf(18)); // inner
    EXPECT_EQ(m.Chain(1), (std::vector<int>{52, 35, 1}));
    m.RemoveAtPos(posOf(1)); // tail
    EXPECT_EQ(m.Chain(1), (std::vector<int>{52, 35}));
    EXPECT_EQ(m.GetCount(), 2u);
}

TEST(MapKeys, RemoveAtPosOfAnotherMapIsReportedAndChangesNothing) {
    MapReports reports;
    IntMap a, b;
    a[1] = 1;
    b[1] = 1;
    b[2] = 2;
    // Key 2 belongs in bin 2, which is empty in this map, so the node is not found in any chain.
    // It must not be freed here, because that would put a node of the other map into this map's
    // pool.
    a.RemoveAtPos(reinterpret_cast<POSITION>(b.Lookup(2)));
    EXPECT_EQ(reports.Take(), std::vector<int>{2948});
    EXPECT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(b.GetCount(), 2u);
    EXPECT_TRUE(a.Consistent());
    EXPECT_TRUE(b.Consistent());
}

// ---- walks by position ----

TEST(MapWalk, OrderIsBinsThenChains) {
    IntMap m;
    for (int k : {1, 18, 2})
        m[k] = k;
    EXPECT_EQ(m.Walk(), (std::vector<int>{18, 1, 2}));

    std::vector<int> keys;
    std::vector<int> values;
    POSITION pos = m.GetStartPosition();
    while (pos != nullptr) {
        int k = -1, v = -1;
        // GetNextAssoc reads the pair and then moves the position on, which becomes null after the
        // last pair and ends the loop.
        m.GetNextAssoc(pos, k, v);
        keys.push_back(k);
        values.push_back(v);
    }
    EXPECT_EQ(keys, values);
    EXPECT_EQ(keys, (std::vector<int>{18, 1, 2}));
}

TEST(MapWalk, EveryAccessorOfANullPositionIsReported) {
    MapReports reports;
    IntMap m;
    m[1] = 10;
    const IntMap& cm = m;
    // Odd starting values make it visible that no call with a null position writes to its output
    // arguments.
    int key = -7, value = -8;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<int> lines;
    } cases[] = {
        {"GetNext",
         [&] {
             // The position is passed by reference, so each of these calls needs a variable of its
             // own. It must still be null afterwards.
             POSITION p = nullptr;
             EXPECT_EQ(m.GetNext(p), nullptr);
             EXPECT_EQ(p, nullptr);
         },
         {3090}},
        {"GetNext const",
         [&] {
             POSITION p = nullptr;
             EXPECT_EQ(cm.GetNext(p), nullptr);
             EXPECT_EQ(p, nullptr);
         },
         {}},
        {"GetNextAssoc",
         [&] {
             POSITION p = nullptr;
             m.GetNextAssoc(p, key, value);
         },
         {3041}},
        {"GetAt", [&] { m.GetAt(nullptr, key, value); }, {2402}},
        {"GetNextValue",
         [&] {
             POSITION p = nullptr;
             EXPECT_EQ(m.GetNextValue(p), 0);
         },
         {3107}},
        {"GetNextValue const",
         [&] {
             POSITION p = nullptr;
             // The accessors that return a reference have to refer to something even for a null
             // position; it reads 0 here.
             EXPECT_EQ(cm.GetNextValue(p), 0);
         },
         {3124}},
        {"GetKeyAt", [&] { EXPECT_EQ(m.GetKeyAt(nullptr), 0); }, {2429}},
        {"GetValueAt", [&] { EXPECT_EQ(m.GetValueAt(nullptr), 0); }, {2439}},
        {"GetValueAt const", [&] { EXPECT_EQ(cm.GetValueAt(nullptr), 0); }, {2449}},
        {"RemoveAtPos", [&] { m.RemoveAtPos(nullptr); }, {2948}},
    };
    for (const Case& c : cases) {
        c.call();
        // Take() has to run before Last(), which then gives the details of that same batch. For
        // the const GetNext the batch is empty, as it returns null without a report.
        EXPECT_EQ(reports.Take(), c.lines) << c.what;
        for (const MapReport& r : reports.Last()) {
            EXPECT_EQ(r.err, E_FAIL) << c.what;
            EXPECT_EQ(r.level, 0) << c.what;
        }
    }
    EXPECT_EQ(key, -7);
    EXPECT_EQ(value, -8);
    EXPECT_EQ(m.GetCount(), 1u);
    EXPECT_EQ(m[1], 10);
}

TEST(MapWalk, AccessorsAtAPositionDoNotMove) {
    IntMap m;
    m[3] = 30;
    m[20] = 200;
    POSITION pos = m.GetStartPosition();
    EXPECT_EQ(m.GetKeyAt(pos), 20);
    int k = 0, v = 0;
    m.GetAt(pos, k, v);
    EXPECT_EQ(k, 20);
    EXPECT_EQ(v, 200);
    // GetValueAt returns a reference into the node, so the write is seen by the next read through
    // the same position.
    m.GetValueAt(pos) = 201;
    EXPECT_EQ(m.GetNextValue(pos), 201);
    EXPECT_EQ(m.GetKeyAt(pos), 3);
    EXPECT_EQ(m.GetNextValue(pos), 30);
    EXPECT_EQ(pos, nullptr);
}

TEST(MapWalk, EmptiedMapKeepsItsArrayAndStartsNoWalk) {
    IntMap m;
    for (int i = 0; i < 30; ++i)
        m[i] = i;
    POSITION pos = m.GetStartPosition();
    while (pos != nullptr) {
        // The position moves on before its old node is removed, because the link to the next node
        // is lost with the removal. This also relies on 17 bins having a low threshold of 0: a
        // rehash during the walk would reorder the pairs still to come.
        POSITION at = pos;
        m.GetNext(pos);
        m.RemoveAtPos(at);
    }
    EXPECT_EQ(m.GetCount(), 0u);
    EXPECT_TRUE(m.HasBins());
    EXPECT_EQ(m.GetStartPosition(), nullptr);
}

// ---- copy ----

TEST(MapCopy, CopyKeepsItsOwnSizeAndTheSourceOrder) {
    IntMap src;
    for (int i = 0; i < 60; ++i)
        src[i * 7] = i;
    ASSERT_EQ(src.GetBinCount(), 53u);

    IntMap dst;
    for (int i = 0; i < 400; ++i)
        dst[i] = -i;
    ASSERT_EQ(dst.GetBinCount(), 521u);
    // Copy first drops the 400 old pairs, then inserts the source's. The 60 pairs lie below the
    // low threshold of 130, but insertions never shrink a map, so the 521 bins stay.
    dst.Copy(src);
    EXPECT_EQ(dst.GetBinCount(), 521u);
    EXPECT_EQ(dst.GetCount(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(dst[i * 7], i);
    EXPECT_TRUE(dst.Consistent());

    // Inserted in the source's walk order: a copy of the same size walks as the source's
    // copy in the same bins would, that is in the source's order when the bin count is the same.
    IntMap same(53);
    same.Copy(src);
    IntMap replay(53);
    // The replay inserts the keys in the order the source is walked, and head insertion turns each
    // chain round. Keys 0 and 371 share bin 0 of 53: the source holds 371 before 0, and both this
    // map and the copy hold 0 before 371.
    for (int k : src.Walk())
        replay[k] = 0;
    EXPECT_EQ(same.Walk(), replay.Walk());
}

TEST(MapCopy, CopyOfAnEmptyMapLeavesNoArray) {
    IntMap src;
    IntMap dst;
    dst[1] = 1;
    // Clearing comes first and nothing is inserted after it, so the target ends as if RemoveAll
    // had been called and the array is not allocated again.
    dst.Copy(src);
    EXPECT_EQ(dst.GetCount(), 0u);
    EXPECT_FALSE(dst.HasBins());
    EXPECT_EQ(dst.BlockCount(), 0u);
}

// Copying a map into itself would first clear it and then find nothing to copy.
TEST(MapCopy, CopyIntoItselfChangesNothing) {
    IntMap m;
    for (int i = 0; i < 20; ++i)
        m[i] = i;
    // Comparing the walk and not just the count also shows that no node was moved to another place
    // in its chain.
    std::vector<int> before = m.Walk();
    m.Copy(m);
    EXPECT_EQ(m.Walk(), before);
    EXPECT_EQ(m.GetCount(), 20u);
}

// ---- swap ----

// A swap hands the pairs on in their own nodes: each map afterwards holds the other's pairs,
// sizes and thresholds, the positions taken before walk the map that now holds their pairs,
// and both maps grow, shrink and free their nodes as their own.
TEST(MapSwap, TradesPairsNodesAndSizesAndBothStayWhole) {
    using StrMap = Probe<CStringA, CStringA>;
    auto key = [](const std::string& k) { return CStringA(k.c_str()); };
    StrMap small;
    for (int i = 0; i < 60; ++i)
        small[key(std::to_string(i))] = CStringA(std::string(40, static_cast<char>('a' + i % 26)).c_str());
    StrMap big;
    for (int i = 0; i < 400; ++i)
        big[key("k" + std::to_string(i))] = key(std::to_string(-i));
    ASSERT_EQ(small.GetBinCount(), 53u);
    ASSERT_EQ(big.GetBinCount(), 521u);
    const std::vector<CStringA> smallWalk = small.Walk();
    const std::vector<CStringA> bigWalk = big.Walk();
    const uint64_t smallHi = small.Hi();
    const uint64_t bigHi = big.Hi();
    const void* smallBlocks = small.Blocks();
    // Taken before the swap to show that the nodes stay at their addresses: afterwards the same
    // position starts the walk of the other map.
    const POSITION first = small.GetStartPosition();

    small.Swap(big);
    EXPECT_EQ(small.GetCount(), 400u);
    EXPECT_EQ(big.GetCount(), 60u);
    EXPECT_EQ(small.GetBinCount(), 521u);
    EXPECT_EQ(big.GetBinCount(), 53u);
    EXPECT_EQ(small.Hi(), bigHi);
    EXPECT_EQ(big.Hi(), smallHi);
    // The block list has to travel with its nodes. If it stayed behind, each map would later
    // release memory that the other's pairs still use.
    EXPECT_EQ(big.Blocks(), smallBlocks);
    EXPECT_TRUE(small.Walk() == bigWalk);
    EXPECT_TRUE(big.Walk() == smallWalk);
    EXPECT_EQ(big.GetStartPosition(), first);
    EXPECT_TRUE(small.Consistent());
    EXPECT_TRUE(big.Consistent());
    EXPECT_TRUE(big[key("7")] == key(std::string(40, 'h')));
    EXPECT_TRUE(small[key("k399")] == "-399");

    // Each goes on as its own map: the one of 60 pairs grows past its threshold, the other
    // loses pairs, and the nodes each frees are its own (the sanitiser sees any other).
    for (int i = 60; i < 200; ++i)
        big[key(std::to_string(i))] = "new";
    // The thresholds traded along with the pairs now govern this map: at 120 pairs it passes 119
    // and moves to 163 bins, which hold the rest.
    EXPECT_GT(big.GetBinCount(), 53u);
    // Falling from 400 pairs to 10 takes this map through several rehashes, the first at 129 pairs
    // from 521 bins to 211, all on nodes that the other map allocated.
    for (int i = 0; i < 390; ++i)
        EXPECT_TRUE(small.RemoveKey(key("k" + std::to_string(i))));
    EXPECT_EQ(small.GetCount(), 10u);
    EXPECT_EQ(big.GetCount(), 200u);
    EXPECT_TRUE(small.Consistent());
    EXPECT_TRUE(big.Consistent());

    // Swapping a map with itself must leave its pairs and chains as they were.
    big.Swap(big);
    EXPECT_EQ(big.GetCount(), 200u);
    EXPECT_TRUE(big.Consistent());
}
} // namespace
