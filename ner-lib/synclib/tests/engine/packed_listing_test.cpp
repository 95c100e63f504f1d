// The packed listing the scan keeps between a folder's listing and its turn: every entry comes
// back as it was listed, over a table of names (long, non-Latin, surrogate pairs, the names the
// scan skips, odd bytes from the kernel) and of fields, the rare texts and values among entries
// that have none; the name order of its entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "synclib/engine/packed-listing.h"
#include "synclib/tests/support/local_job_util.h"

namespace {

using synctest::Utf8;

NerFileInfo File(const CStringW& name, LONGLONG size, DWORD mtime) {
    NerFileInfo e;
    e.m_sName = name;
    e.SetIsFile();
    e.m_nSize = size;
    e.m_nModTime = mtime;
    e.m_nModTimeNs = 123456789;
    e.m_nCreTime = mtime - 7;
    e.m_nAttrs = 0x80000000 | 0644;
    return e;
}

TEST(PackedListing, GivesBackEveryEntryAsListed) {
    std::vector<NerFileInfo> table;
    // Names: plain, empty, the dot names, the state folder's, long, non-Latin, a surrogate pair,
    // a space and a backslash, bytes that are not UTF-8 as the kernel hands them over.
    const std::u16string longName(4000, u'n');
    const char invalid[] = {'a', '\xFF', 'b', '\xC3', 0};
    const std::vector<CStringW> names = {u"f00001.dat",
                                         u"",
                                         u".",
                                         u"..",
                                         u"_krdata_",
                                         u"_KrData_",
                                         CStringW(longName.c_str()),
                                         u"\u65E5\u672C\u8A9E\u306E\u540D\u524D.txt",
                                         u"\u0416\u0443\u0440\u043D\u0430\u043B",
                                         u"\U0001F600 smile",
                                         u"a b\\c",
                                         NerPathFromNative(invalid, 4),
                                         u"z"};
    for (size_t i = 0; i < names.size(); ++i)
        table.push_back(
            File(names[i], static_cast<LONGLONG>(i) * 4096 + 1, 1700000000 + static_cast<DWORD>(i)));
    // Fields: a folder, a link to a folder, a link to a file, an entry that could not be described,
    // and entries with the texts and values few file systems fill.
    table[1].SetIsFolder();
    table[2].SetIsFolder();
    table[2].m_bLink = true;
    table[3].m_bLink = true;
    table[4].m_bValid = false;
    table[4].m_sError = u"Permission denied";
    table[6].m_nCkType = 3;
    table[6].m_sCkSumA = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    table[7].m_sDisplay = u"\u65E5\u672C";
    table[7].m_sComment = u"shared";
    table[9].m_nValue1 = 0xFFFFFFFFFFFFFFFFull;
    table[9].m_nValue2 = 42;
    table[10].m_nVolFlags = 0x15;
    table[10].m_nModTimeNs = NER::kNerNoSubsecond;
    table[11].m_nSize = -1;
    table[12].m_nAttrs = NER::kNerAttrInvalid;
    table[12].m_nSize = 0x7FFFFFFFFFFFFFFFll;

    CNerList<NerFileInfo> listed;
    for (const NerFileInfo& e : table)
        listed.AddTail(e);
    const KrPackedListing packed(listed);
    ASSERT_EQ(packed.GetCount(), table.size());
    NerFileInfo out;
    // Filled from a record that had every field set, so that a field left as it was shows.
    out = table[6];
    out.m_sComment = u"left over";
    out.m_nValue2 = 9;
    for (size_t i = 0; i < table.size(); ++i) {
        const CStringW& name = table[i].m_sName;
        EXPECT_EQ(packed.Name(i), std::u16string_view(name.GetString(), name.GetLength())) << i;
        EXPECT_EQ(packed.IsFolder(i), table[i].m_bFolder) << i;
        EXPECT_EQ(packed.IsLink(i), table[i].m_bLink) << i;
        packed.Get(i, out);
        EXPECT_TRUE(out == table[i]) << i << " " << Utf8(name);
        EXPECT_EQ(out.m_sName.GetLength(), name.GetLength()) << i;
    }
    // Read again out of order: a rare entry is found by its own index.
    for (size_t i : {9u, 4u, 12u, 7u, 0u, 6u}) {
        packed.Get(i, out);
        EXPECT_TRUE(out == table[i]) << i;
    }
    // Handed over entry by entry, as a file system's listing does, from one record used again.
    KrPackedListing added;
    NerFileInfo one;
    for (const NerFileInfo& e : table) {
        one = e;
        added.Add(one);
    }
    one.m_sName = u"changed after it was handed over";
    added.Seal();
    ASSERT_EQ(added.GetCount(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        added.Get(i, out);
        EXPECT_TRUE(out == table[i]) << i;
        EXPECT_EQ(added.IsValid(i), table[i].m_bValid) << i;
    }
}

TEST(PackedListing, EmptyListingAndItsMemory) {
    const KrPackedListing none{CNerList<NerFileInfo>()};
    EXPECT_EQ(none.GetCount(), 0u);
    // A hundred entries of ten-unit names: the whole listing in well under the 160 bytes an entry
    // that the listed records take.
    CNerList<NerFileInfo> listed;
    for (int i = 0; i < 100; ++i) {
        CStringW name;
        name.Format(u"f%05d.dat", i);
        listed.AddTail(File(name, 4096, 1700000000));
    }
    const KrPackedListing packed(listed);
    EXPECT_EQ(packed.GetCount(), 100u);
    EXPECT_LE(packed.Bytes(), 100u * 64 + sizeof(KrPackedListing));
    // Entry by entry the blocks grow as they must; sealed, they hold what the listing made at
    // once, and no more.
    KrPackedListing added;
    for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;)
        added.Add(listed.GetNext(pos));
    added.Seal();
    EXPECT_EQ(added.Bytes(), packed.Bytes());
    KrPackedListing small;
    small.Add(File(u"one.txt", 1, 1700000000));
    small.Seal();
    EXPECT_LE(small.Bytes(), sizeof(KrPackedListing) + 64);
}

KrPackedListing ListingOf(const std::vector<std::u16string>& names) {
    KrPackedListing listing;
    for (const std::u16string& name : names)
        listing.Add(File(CStringW(name.data(), static_cast<int>(name.size())), 1, 1700000000));
    listing.Seal();
    return listing;
}

// The entries' order is the names' order, code unit by code unit up to a name's first zero unit,
// and of two with one name the one listed first comes first.
TEST(PackedListing, EntriesInNameOrder) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::vector<std::u16string> names; // as listed
        std::vector<uint32_t> order;       // listed indices in name order
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {u"a"}, {0}},
        {"upper case first", {u"b", u"B", u"a", u"A"}, {3, 1, 2, 0}},
        {"a name that begins another", {u"abc", u"a-", u"b", u"ab", u"a", u"abcd"}, {4, 1, 3, 0, 5, 2}},
        {"one name twice", {u"x", u"y", u"x", u"w", u"x"}, {3, 0, 2, 4, 1}},
        {"the empty name and the dot names", {u"..", u"", u".", u"a"}, {1, 2, 0, 3}},
        {"units above the Latin ones, unsigned",
         {u"\uFFFF", u"\u00E9", u"z", u"\U0001F600", u"\u8A9E", u"\u8000", u"\u7FFF"},
         {2, 1, 6, 5, 4, 3, 0}},
        {"a long part all names share",
         {u"IMG_20240101_120000.jpg", u"IMG_20240101_115959.jpg", u"IMG_20240101_12000.jpg",
          u"IMG_20240101_120000.jpeg", u"IMG_20240101_"},
         {4, 1, 2, 3, 0}},
        {"names that differ only past eight units beyond what all share",
         {u"pre-abcdefghX", u"pre-abcdefghA", u"pre-abcdefgh", u"a", u"pre-abcdefghA"},
         {3, 2, 1, 4, 0}},
        {"a name ends at its first zero unit",
         {u"ab\0z"s, u"ab"s, u"a\0b"s, u"a"s, u"\0"s, u""s, u"ab\0"s},
         {4, 5, 2, 3, 0, 1, 6}},
        {"names that differ only in their ninth unit and after",
         {u"0123456789", u"0123456780", u"01234567", u"012345678", u"x"},
         {2, 3, 1, 0, 4}},
    };
    for (const Case& c : cases) {
        const KrPackedListing listing = ListingOf(c.names);
        EXPECT_EQ(listing.NameOrderIndex(), c.order) << c.what;
    }
}

// Listings of random names from a few units (the zero unit among them), over lengths around
// the eight units that decide most comparisons, with and without a part all of them share,
// against a stable sort by the name order itself.
TEST(PackedListing, NameOrderOfRandomListingsAgreesWithTheNameOrder) {
    std::mt19937 random(20270103);
    const std::u16string units = std::u16string(u"aAb.\u00E9\uFFFF\u8000\u7FFF_") + u'\0';
    for (int round = 0; round < 400; ++round) {
        const std::u16string shared(random() % 3 == 0 ? random() % 12 : 0, u'p');
        // Some listings' names are nearly all one unit, so that many of them agree far past the
        // first eight units.
        const uint32_t spread = round % 2 == 0 ? 3 : 12;
        std::vector<std::u16string> names;
        const size_t count = random() % 40;
        for (size_t i = 0; i < count; ++i) {
            std::u16string name = shared;
            for (size_t k = random() % 20; k > 0; --k) {
                const uint32_t pick = random() % spread;
                name += pick < 3 ? units[pick == 0 ? 1 + random() % (units.size() - 1) : 0] : u'a';
            }
            names.push_back(name);
            if (random() % 8 == 0)
                names.push_back(name);
        }
        std::vector<uint32_t> expected(names.size());
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<uint32_t>(i);
        std::stable_sort(expected.begin(), expected.end(), [&names](uint32_t a, uint32_t b) {
            return KrListedNameOrder(names[a], names[b]) < 0;
        });
        const KrPackedListing listing = ListingOf(names);
        ASSERT_EQ(listing.NameOrderIndex(), expected) << "round " << round;
    }
}

} // namespace
