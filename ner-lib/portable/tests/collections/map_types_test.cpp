/*
 * Tests the hash map through Probe, a variant of it that can be inspected: typed tests run the
 * same bodies over several key and value types, and plain tests pin down string hashing, case
 * rules and reference-counted keys. Keys and values are made from small integers, so a test can
 * turn a stored pair back into its number. The longest test feeds the same operations to the map
 * and to OrderModel and compares bin counts and walk order. SelfRef counters, reset before and
 * checked after each typed test, expose values that were leaked, destroyed twice or moved as
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "portable/tests/support/map_test_util.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-ref.h"
#include "portable/base/ner-string.h"

using namespace NER;
using namespace maptest;

namespace {

// ---- typed tests over key and value types ----

// One kind of map for the typed tests: key, value, key traits, and how key number i and
// value number i are made (Probe keys of a no-case map are looked up in another case).
template <class K, class V, class KT = CElementTraits<K>>
struct MapKind {
    using Key = K;
    using Value = V;
    using Traits = KT;
    using Map = Probe<K, V, KT>;
};

// Widens byte by byte without decoding, so it suits only ASCII text such as the digits and
// prefixes built here.
std::u16string Utf16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Different i must give different keys, because the tests count pairs and index arrays by i. The
// primary template has no body, so a key type without a specialisation fails to link.
template <class K>
K MakeKey(int i, bool bOtherCase = false);
template <>
int MakeKey<int>(int i, bool) {
    // The first 43 keys are negative: i = 42 gives -6 and i = 43 gives 1.
    return i * 7 - 300;
}
template <>
uint64_t MakeKey<uint64_t>(int i, bool) {
    // The upper half cycles through 0, 1 and 2, while the lower half alone keeps the keys
    // distinct: i = 5 gives 2 above and 5 below.
    return (uint64_t(i % 3) << 32) | uint64_t(i);
}
template <>
const void* MakeKey<const void*>(int i, bool) {
    // Invented addresses 16 bytes apart, so neighbours agree in their low four bits. They serve as
    // numbers and must not be dereferenced.
    return reinterpret_cast<const void*>(uintptr_t(0x7f0000001000ull) + uintptr_t(i) * 16);
}
template <>
RecordKey MakeKey<RecordKey>(int i, bool) {
    // Ten keys in a row share the first field: 37 becomes {3, 7} and 38 becomes {3, 8}, so both
    // fields must take part in equality.
    return RecordKey{i / 10, i % 10};
}
template <>
CStringW MakeKey<CStringW>(int i, bool bOtherCase) {
    std::u16string s = Utf16("Key-" + std::to_string(i));
    // Every fourth key ends in a letter outside ASCII, so a no-case lookup has to fold more than A
    // to Z: Key-4é is looked up as KEY-4É.
    if (i % 4 == 0)
        s += u"\u00e9"; // é, whose upper case is É
    if (bOtherCase) {
        for (char16_t& c : s)
            c = NerCharUpper(c);
    }
    return CStringW(s.c_str());
}
template <>
CStringA MakeKey<CStringA>(int i, bool bOtherCase) {
    std::string s = "key-" + std::to_string(i);
    // Folds only a to z, which is all that narrow no-case keys fold: key-12 becomes KEY-12.
    if (bOtherCase) {
        for (char& c : s)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return CStringA(s.c_str());
}

// The ValueNumber overloads undo MakeValue, so a test can recover i from a stored value of each
// type.
int ValueNumber(int v) {
    return v;
}
int ValueNumber(const SelfRef& v) {
    return v.value;
}
int ValueNumber(const CStringW& v) {
    return static_cast<int>(NerWcsToLong(v.GetString(), nullptr, 10));
}
template <class V>
V MakeValue(int i) {
    if constexpr (std::is_same_v<V, CStringW>)
        return CStringW(Utf16(std::to_string(i)).c_str());
    else
        return V(i);
}
// Only SelfRef can tell that it was moved wrongly; the int and string overloads exist so that the
// typed tests can ask any value.
bool ValueIntact(int) {
    return true;
}
bool ValueIntact(const SelfRef& v) {
    return v.Intact();
}
bool ValueIntact(const CStringW&) {
    return true;
}

template <class Kind>
class MapTyped : public ::testing::Test {
protected:
    using K = typename Kind::Key;
    using V = typename Kind::Value;
    using KT = typename Kind::Traits;
    using Map = typename Kind::Map;
    // Takes any traits other than the default to mean no-case. A kind with custom but
    // case-sensitive traits would make the fixture's Probe produce keys that the map does not
    // hold.
    static constexpr bool kNoCase = !std::is_same_v<KT, CElementTraits<K>>;

    static K Key(int i) { return MakeKey<K>(i); }
    // The key as a lookup gives it: in the other case for a no-case map.
    static K Probe(int i) { return MakeKey<K>(i, kNoCase); }

    void SetUp() override {
        // The counters are static and outlive a test, so without the reset one test's leftovers
        // would be charged to the next.
        SelfRef::s_live = 0;
        SelfRef::s_broken = 0;
    }
    void TearDown() override {
        // GoogleTest calls this after the test body has returned, when its local maps are gone. A
        // positive count is then a leak, a negative one a double destruction.
        EXPECT_EQ(SelfRef::s_live, 0) << "values not destroyed, or destroyed twice";
        EXPECT_EQ(SelfRef::s_broken, 0) << "a value was moved as bytes";
    }
};

// An independent account of the walk order: bins in index order, chains from the head, new
// pairs at the head, rehash bin by bin to the heads of the new bins, by the stated thresholds.
class OrderModel {
public:
    explicit OrderModel(UINT nBins) { Resize(nBins); }

    // The hash is stored first because a rehash reads the hash of every id, the new one included.
    // With 17 bins the limit is 38 (2.25 * 17 = 38.25), so the 39th insertion rehashes.
    void Insert(int id, uint32_t hash) {
        m_hash[id] = hash;
        m_bins[hash % m_nBins].push_front(id);
        if (++m_nCount > m_nHi)
            Rehash(Pick(m_nCount));
    }
    // The id must be present, and its hash is erased only after it has led to the chain. With
    // m_nLo at 0 the unsigned count cannot fall below it, so the bins do not shrink.
    void Remove(int id) {
        auto& chain = m_bins[m_hash[id] % m_nBins];
        chain.erase(std::find(chain.begin(), chain.end(), id));
        m_hash.erase(id);
        if (--m_nCount < m_nLo)
            Rehash(Pick(m_nCount));
    }
    std::vector<int> Walk() const {
        std::vector<int> ids;
        for (const auto& chain : m_bins)
            ids.insert(ids.end(), chain.begin(), chain.end());
        return ids;
    }
    UINT Bins() const { return m_nBins; }

private:
    // Aims at 0.75 pairs per bin and takes the first table entry that is large enough: 39 pairs
    // give an estimate of 52 and so 53 bins. Past the last of the 60 entries the estimate itself
    // is used.
    static UINT Pick(uint64_t n) {
        uint64_t est = static_cast<uint64_t>(static_cast<float>(n) / 0.75f);
        for (int k = 12; k <= 71; ++k) {
            if (kNerMapPrimes[k - 12] >= est)
                return kNerMapPrimes[k - 12];
        }
        return static_cast<UINT>(est);
    }
    // Drops the contents of all chains but leaves m_hash and m_nCount alone, so Rehash has to take
    // the old chains away first. The limits are cut to whole numbers: 163 bins give 366 and 40.
    void Resize(UINT n) {
        m_nBins = n;
        m_bins.assign(n, {});
        m_nHi = static_cast<uint64_t>(2.25f * static_cast<float>(n));
        m_nLo = static_cast<uint64_t>(0.25f * static_cast<float>(n));
        // Switches shrinking off for small maps: 53 bins would give 13 and get 0, while 163 bins
        // keep 40.
        if (m_nLo < 17)
            m_nLo = 0;
    }
    void Rehash(UINT n) {
        // An unchanged size must leave the chains alone, since relinking them would reverse each
        // one.
        if (n == m_nBins)
            return;
        std::vector<std::deque<int>> old = std::move(m_bins);
        Resize(n);
        // Reading from the head and pushing to the front reverses ids that stay together: a chain
        // 3, 2, 1 that lands in one new bin becomes 1, 2, 3.
        for (const auto& chain : old) {
            for (int id : chain)
                m_bins[m_hash[id] % n].push_front(id);
        }
    }

    UINT m_nBins = 0;
    uint64_t m_nCount = 0, m_nHi = 0, m_nLo = 0;
    std::vector<std::deque<int>> m_bins;
    std::map<int, uint32_t> m_hash;
};

using MapKinds =
    ::testing::Types<MapKind<int, int>, MapKind<int, SelfRef>, MapKind<uint64_t, SelfRef>,
                     MapKind<const void*, int>, MapKind<RecordKey, SelfRef>, MapKind<CStringW, SelfRef>,
                     MapKind<CStringW, CStringW>, MapKind<CStringW, int, CStringNoCaseTraits<CStringW>>,
                     MapKind<CStringA, SelfRef, CStringNoCaseTraits<CStringA>>>;
TYPED_TEST_SUITE(MapTyped, MapKinds);

// Growth through several rehashes and shrinking back: every pair keeps its address and its
// value, and the walk order is the one the model predicts after every step.
TYPED_TEST(MapTyped, PairsStayInPlaceAndWalkInTheStatedOrder) {
    using V = typename TestFixture::V;
    using KT = typename TestFixture::KT;
    typename TestFixture::Map m;
    OrderModel model(17);
    std::map<int, const void*> where;
    std::mt19937 rng(12345);
    std::vector<int> present;
    int next = 0;
    // Relies on a POSITION being the address that Lookup returns for the same pair. A pair at an
    // unrecorded address comes out as -1, which matches no id in the model.
    auto idsOfWalk = [&] {
        // Walk keys back to their numbers through the map of addresses.
        std::map<const void*, int> idOf;
        for (auto& [id, p] : where)
            idOf[p] = id;
        std::vector<int> ids;
        POSITION pos = m.GetStartPosition();
        while (pos != nullptr) {
            const void* p = pos;
            m.GetNext(pos);
            ids.push_back(idOf.count(p) ? idOf[p] : -1);
        }
        return ids;
    };
    UINT nMostBins = 0;
    bool bShrunk = false;
    const int kSteps = 3600;
    for (int step = 0; step < kSteps; ++step) {
        // About 85 percent insertions for 2000 steps, then about 85 percent removals. The count
        // climbs to roughly 1400, past the limit of 1172 for 521 bins, then falls to roughly 280,
        // under the low limit of 406 for 1627 bins.
        bool grow = step < 2000 ? rng() % 20 < 17 : rng() % 20 < 3;
        UINT nBinsBefore = m.GetBinCount();
        // With nothing present the step has to insert, or the removal branch would take a
        // remainder by zero.
        if (grow || present.empty()) {
            int id = next++;
            m[TestFixture::Key(id)] = MakeValue<V>(id);
            model.Insert(id, KT::Hash(TestFixture::Key(id)));
            where[id] = m.Lookup(TestFixture::Key(id));
            present.push_back(id);
        } else {
            size_t at = rng() % present.size();
            int id = present[at];
            present.erase(present.begin() + at);
            ASSERT_TRUE(m.RemoveKey(TestFixture::Probe(id)));
            model.Remove(id);
            where.erase(id);
        }
        // Bin counts are compared at every step, so a rehash one pair early or late shows at once.
        // The full walk costs more and runs at every 97th step and at the last.
        ASSERT_EQ(m.GetBinCount(), model.Bins()) << "step " << step;
        nMostBins = std::max(nMostBins, m.GetBinCount());
        bShrunk = bShrunk || m.GetBinCount() < nBinsBefore;
        if (step % 97 == 0 || step == kSteps - 1) {
            ASSERT_TRUE(m.Consistent());
            ASSERT_EQ(idsOfWalk(), model.Walk()) << "step " << step;
            for (int id : present) {
                // A rehash has to relink nodes rather than recreate them, so the address noted at
                // insertion must still be the pair's.
                const auto* pair = m.Lookup(TestFixture::Probe(id));
                ASSERT_EQ(pair, where[id]) << "pair " << id << " moved";
                ASSERT_EQ(ValueNumber(pair->m_value), id);
                ASSERT_TRUE(ValueIntact(pair->m_value));
            }
        }
    }
    EXPECT_EQ(nMostBins, 1627u); // grown through 53, 163 and 521 bins
    EXPECT_TRUE(bShrunk);
    EXPECT_EQ(m.GetCount(), present.size());
}

TYPED_TEST(MapTyped, RemovingEachPairRightAfterGetNextVisitsEveryPairOnce) {
    using V = typename TestFixture::V;
    // 53 bins never shrink; a suspended map of 1627 bins does not either.
    for (int n : {119, 1200}) {
        // 53 bins hold 119 pairs without growing (2.25 * 53 = 119.25). 1627 bins would shrink
        // below 406 pairs, so that map suspends rehashing: a rehash during the walk would reorder
        // the chains, and pairs could be skipped or met twice.
        typename TestFixture::Map m(n == 119 ? 53 : 1627);
        if (n > 119)
            m.SuspendAutoRehash();
        for (int i = 0; i < n; ++i)
            m.SetAt(TestFixture::Key(i), MakeValue<V>(i));
        std::vector<int> seen(n, 0);
        POSITION pos = m.GetStartPosition();
        int step = 0;
        while (pos != nullptr) {
            POSITION at = pos;
            // GetNext moves pos on before the current pair is removed, so the walk never stands on
            // a freed node. The id is read before the removal because pair points into that node.
            auto* pair = m.GetNext(pos);
            int id = ValueNumber(pair->m_value);
            ++seen[id];
            if (step++ % 2 == 0)
                m.RemoveAtPos(at);
            else
                m.RemoveKey(TestFixture::Probe(id));
        }
        // seen has n entries, so n ones mean that no pair was missed or met twice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
        EXPECT_EQ(m.GetCount(), 0u);
        EXPECT_EQ(m.GetStartPosition(), nullptr);
    }
}

TYPED_TEST(MapTyped, CopyHoldsEqualPairsInItsOwnNodes) {
    using V = typename TestFixture::V;
    typename TestFixture::Map src, dst;
    for (int i = 0; i < 150; ++i)
        src[TestFixture::Key(i)] = MakeValue<V>(i);
    dst[TestFixture::Key(1000)] = MakeValue<V>(1000);
    dst.Copy(src);
    EXPECT_EQ(dst.GetCount(), 150u);
    // src reaches 163 bins at its 120th pair, as 120 / 0.75 = 160, and the copy has to end with
    // the same number.
    EXPECT_EQ(dst.GetBinCount(), 163u);
    EXPECT_EQ(dst.Lookup(TestFixture::Key(1000)), nullptr);
    for (int i = 0; i < 150; ++i) {
        const auto* a = src.Lookup(TestFixture::Probe(i));
        const auto* b = dst.Lookup(TestFixture::Probe(i));
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(ValueNumber(b->m_value), i);
        EXPECT_TRUE(ValueIntact(b->m_value));
    }
    // Emptying the source would damage the copy if the two shared nodes.
    src.RemoveAll();
    EXPECT_EQ(dst.GetCount(), 150u);
    EXPECT_TRUE(dst.Consistent());
}

TYPED_TEST(MapTyped, SetAtAndLookupAgreeOnEveryKey) {
    using V = typename TestFixture::V;
    typename TestFixture::Map m;
    for (int i = 0; i < 60; ++i)
        m.SetAt(TestFixture::Key(i), MakeValue<V>(i));
    for (int i = 0; i < 60; ++i) {
        // For no-case kinds the key comes in the other case and must still hit the existing pair.
        // CompareElements below is exact even with no-case traits, so it would notice a respelled
        // key.
        POSITION pos = m.SetAt(TestFixture::Probe(i), MakeValue<V>(i + 100));
        ASSERT_EQ(reinterpret_cast<const void*>(pos), m.Lookup(TestFixture::Key(i)));
        // An existing pair keeps the key it was made with.
        EXPECT_TRUE(TestFixture::KT::CompareElements(m.GetKeyAt(pos), TestFixture::Key(i)));
        V v{};
        EXPECT_TRUE(m.Lookup(TestFixture::Probe(i), v));
        EXPECT_EQ(ValueNumber(v), i + 100);
    }
    EXPECT_EQ(m.GetCount(), 60u);
    EXPECT_EQ(m.Lookup(TestFixture::Key(60)), nullptr);
}

// ---- string keys ----

uint32_t WideHash(const char16_t* s) {
    return CElementTraits<CStringW>::Hash(CStringW(s));
}
uint32_t NarrowHash(const char* s) {
    return CElementTraits<CStringA>::Hash(CStringA(s));
}
uint32_t WideNoCaseHash(const char16_t* s) {
    return CStringNoCaseTraits<CStringW>::Hash(CStringW(s));
}
uint32_t NarrowNoCaseHash(const char* s) {
    return CStringNoCaseTraits<CStringA>::Hash(CStringA(s));
}

// The expected values follow h = h * 33 + unit: abc gives 97, then 3299, then 3299 * 33 + 99 =
// 108966. No-case hashes use the upper-case units. Narrow bytes enter as signed values, so 0xE9 is
// -23 and wraps to 4294967273, while the wide unit 0xE9 is 233.
TEST(MapStrings, HashesOfStringKeys) {
    struct Case {
        const char* what;
        uint32_t hash, expected;
    } cases[] = {
        {"wide abc", WideHash(u"abc"), 108966u},
        {"narrow abc", NarrowHash("abc"), 108966u},
        {"wide empty", WideHash(u""), 0u},
        {"narrow empty", NarrowHash(""), 0u},
        {"narrow 0xE9", NarrowHash("\xE9"), 4294967273u},
        {"wide 0xE9", WideHash(u"\u00e9"), 233u},
        {"wide unit 0xFFFF", WideHash(u"\uffff"), 65535u},
        {"no-case wide abc", WideNoCaseHash(u"abc"), 73030u},
        {"no-case wide ABC", WideNoCaseHash(u"ABC"), 73030u},
        {"no-case narrow abc", NarrowNoCaseHash("abc"), 73030u},
        {"no-case wide 0xE9", WideNoCaseHash(u"\u00e9"), 201u},
        {"no-case wide 0xC9", WideNoCaseHash(u"\u00c9"), 201u},
        {"no-case narrow 0xE9 stays", NarrowNoCaseHash("\xE9"), 4294967273u},
        {"wrapping", WideHash(u"zzzzzzzzzzzz"),
         [] {
             // Twelve units overflow 32 bits; the unsigned arithmetic wraps, and the map's hash
             // must wrap in the same way.
             uint32_t h = 0;
             for (int i = 0; i < 12; ++i)
                 h = h * 33u + 'z';
             return h;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hash, c.expected) << c.what;
}

// The bin is the hash modulo the bin count: 108966 leaves 13 by 17 and 51 by 53, the no-case hash
// 73030 leaves 15 by 17, and the empty string hashes to 0.
TEST(MapStrings, AbcLandsInBin13Of17And51Of53) {
    Probe<CStringW, int> w;
    w[CStringW(u"abc")] = 1;
    EXPECT_EQ(w.Chain(13).size(), 1u);
    Probe<CStringA, int> a(53);
    a[CStringA("abc")] = 1;
    EXPECT_EQ(a.Chain(51).size(), 1u);
    Probe<CStringW, int, CStringNoCaseTraits<CStringW>> n;
    n[CStringW(u"ABC")] = 1;
    EXPECT_EQ(n.Chain(15).size(), 1u);
    Probe<CStringW, int> e;
    e[CStringW()] = 1;
    EXPECT_EQ(e.Chain(0).size(), 1u);
}

TEST(MapStrings, CaseDecidesWhetherTwoTextsAreOneKey) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool oneKeyNoCase;
    } cases[] = {
        {u"abc", u"ABC", true},
        {u"\u00e9", u"\u00c9", true},        // é and É
        {u"Stra\u00dfe", u"STRASSE", false}, // no folding to two units
        {u"abc", u"abd", false},
        {u"\u0430", u"\u0410", true}, // Cyrillic a and A
    };
    for (const Case& c : cases) {
        Probe<CStringW, int, CStringNoCaseTraits<CStringW>> n;
        n.SetAt(CStringW(c.a), 1);
        n.SetAt(CStringW(c.b), 2);
        EXPECT_EQ(n.GetCount(), c.oneKeyNoCase ? 1u : 2u);
        if (c.oneKeyNoCase) {
            // The stored key stays the first one; the value is the second.
            POSITION pos = n.GetStartPosition();
            EXPECT_TRUE(n.GetKeyAt(pos) == CStringW(c.a));
            EXPECT_EQ(n.GetValueAt(pos), 2);
        }
        EXPECT_TRUE(n.Consistent());

        Probe<CStringW, int> d;
        d.SetAt(CStringW(c.a), 1);
        d.SetAt(CStringW(c.b), 2);
        EXPECT_EQ(d.GetCount(), 2u);
    }

    // Narrow no-case keys fold only A-Z: the bytes of é and É stay two keys.
    Probe<CStringA, int, CStringNoCaseTraits<CStringA>> a;
    // The first two texts fall together and the last two do not, hence 3 pairs.
    a.SetAt(CStringA("Key"), 1);
    a.SetAt(CStringA("kEY"), 2);
    a.SetAt(CStringA("\xE9"), 3);
    a.SetAt(CStringA("\xC9"), 4);
    EXPECT_EQ(a.GetCount(), 3u);
    EXPECT_EQ(a.Lookup(CStringA("KEY"))->m_value, 2);
    EXPECT_TRUE(a.Consistent());
}

// Hashing and equality both stop at the first zero unit, although the string itself reports all 5
// units. Any key that agrees up to the zero finds the pair.
TEST(MapStrings, TextAfterAnEmbeddedZeroTakesNoPart) {
    const char16_t units[] = {u'a', u'b', 0, u'x', u'y'};
    CStringW withZero(units, 5);
    ASSERT_EQ(withZero.GetLength(), 5);
    Probe<CStringW, int> m;
    m[withZero] = 7;
    EXPECT_EQ(CElementTraits<CStringW>::Hash(withZero), WideHash(u"ab"));
    const auto* pair = m.Lookup(CStringW(u"ab"));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->m_value, 7);
    const char16_t other[] = {u'a', u'b', 0, u'q'};
    EXPECT_NE(m.Lookup(CStringW(other, 4)), nullptr);
}

TEST(MapStrings, StoredKeysShareTheCallersText) {
    CStringW key(u"shared key");
    Probe<CStringW, CStringW> m;
    m[key] = key;
    const auto* pair = m.Lookup(key);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->m_key.GetString(), key.GetString()); // copy shares the buffer
    // Destroying the stored copies may give up only their share of the buffer; the caller's string
    // must still read the same.
    m.RemoveAll();
    EXPECT_TRUE(key == CStringW(u"shared key"));
}

TEST(MapStrings, TraitsOrderAndExactEqualityForTheOrderedTree) {
    using W = CElementTraits<CStringW>;
    using WN = CStringNoCaseTraits<CStringW>;
    using A = CElementTraits<CStringA>;
    // By unit value B (66) comes before a (97); without regard to case b comes after a.
    EXPECT_LT(W::CompareElementsOrdered(CStringW(u"B"), CStringW(u"a")), 0);
    EXPECT_GT(WN::CompareElementsOrdered(CStringW(u"B"), CStringW(u"a")), 0);
    EXPECT_EQ(WN::CompareElementsOrdered(CStringW(u"abc"), CStringW(u"ABC")), 0);
    // Equality of the ordered tree stays ordinal with no-case traits.
    EXPECT_FALSE(WN::CompareElements(CStringW(u"abc"), CStringW(u"ABC")));
    EXPECT_TRUE(WN::IsEqual(CStringW(u"abc"), CStringW(u"ABC")));
    // Bytes order as unsigned values.
    EXPECT_GT(A::CompareElementsOrdered(CStringA("\xE9"), CStringA("z")), 0);
    EXPECT_LT(CElementTraits<int>::CompareElementsOrdered(-5, 3), 0);
    // Compared as signed numbers, 0x80000000 would be negative and come before 1.
    EXPECT_GT(CElementTraits<uint32_t>::CompareElementsOrdered(0x80000000u, 1u), 0);
    EXPECT_EQ(CElementTraits<int>::CompareElementsOrdered(4, 4), 0);
}

// ---- holder keys ----

struct Counted : CNerReferenceCountingT<Counted, INerReference> {};

// A reference-counting pointer as key: hashed by the low half of its object's address, one key
// per object whichever holder brings it, and the stored copy's reference goes with its pair.
TEST(MapHolders, ReferenceCountingKeysHoldTheirObjectWhileInTheMap) {
    // Each object starts with one reference. The counts of 2 below are that one plus the reference
    // of the key stored in the map.
    CNerRefPtr<Counted> a(new Counted), b(new Counted);
    using Traits = CElementTraits<CNerRefPtr<Counted>>;
    EXPECT_EQ(Traits::Hash(a), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.p)));
    EXPECT_TRUE(Traits::IsEqual(a, CNerRefPtr<Counted>(a.p)));
    EXPECT_FALSE(Traits::IsEqual(a, b));
    {
        Probe<CNerRefPtr<Counted>, int> m;
        m.SetAt(a, 1);
        m.SetAt(b, 2);
        // Only the value of the existing pair changes. The temporary's own reference ends with the
        // statement, so the count of a stays at 2.
        m.SetAt(CNerRefPtr<Counted>(a.p), 3); // another holder of the same object
        EXPECT_EQ(m.GetCount(), 2u);
        EXPECT_EQ(m.Lookup(a)->m_value, 3);
        EXPECT_EQ(a->GetRefCount(), 2);
        EXPECT_EQ(b->GetRefCount(), 2);
        EXPECT_TRUE(m.Consistent());

        // The stored key's reference must go with the removal, not wait for the map's destructor.
        EXPECT_TRUE(m.RemoveKey(b));
        EXPECT_EQ(b->GetRefCount(), 1);
        EXPECT_EQ(m.Lookup(b), nullptr);
    }
    EXPECT_EQ(a->GetRefCount(), 1); // the map's destructor released its reference
}

} // namespace
