// The packed listing the scan keeps between a folder's listing and its turn: every entry comes
// back as it was listed, over a table of names (long, non-Latin, surrogate pairs, the names the
// scan skips, odd bytes from the kernel) and of fields, the rare texts and values among entries
// that have none.

#include <gtest/gtest.h>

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

} // namespace
