// The saved-items databases: the record and the database form to the byte, and the file
// operations, which replace the file in one step.

#include <gtest/gtest.h>

#include <filesystem>

#include "portable/formats/ner-stream.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/saved-items-db.h"

namespace {

using testutil::A;
using testutil::U;

// Writes the map through PutTic into a string stream and returns the text. A failed write is
// reported but doesn't stop the test, so the comparison in the caller still runs, on whatever text
// was written.
std::string DatabaseText(const KrRecycledItemMap& map) {
    CStringA out;
    CNerStreamPtr s;
    NerOpenStringWriteStream(&out, s);
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(KrRecycledDB::PutTic(map, *s, e, t));
    return A(out);
}

// Adds the record under its stored path, or overwrites the one already there. The map key and
// m_sStoredPath must agree, because the text form carries only the s field and no separate key.
void Put(KrRecycledItemMap& map, const char16_t* stored, const char16_t* source, uint32_t t,
         bool removed = false) {
    KrRecycledItemInfo& item = map[stored];
    item.m_sStoredPath = stored;
    item.m_sSourcePath = source;
    item.m_time = t;
    item.m_bRemoved = removed;
}

TEST(SavedItemsDb, RecordBytes) {
    KrRecycledItemMap map;
    // The time is 2024-01-31 23:59:59 UTC, the same moment as the stamp in the stored name. The
    // numbers in the expected text are string lengths: 16 for the source path, 33 for the stored
    // one.
    Put(map, u"/docs/report_2024-0131-235959.txt", u"/docs/report.txt", 1706745599u);
    EXPECT_EQ(DatabaseText(map),
              "[m(\n[o:16:/docs/report.txt|s:33:/docs/report_2024-0131-235959.txt|t=1706745599|])]");
}

TEST(SavedItemsDb, RemovedRecordsAreNotWritten) {
    KrRecycledItemMap map;
    Put(map, u"/a", u"/a", 1, true);
    Put(map, u"/b", u"/b", 2, true);
    // With every record removed, even the line break that goes before a record is absent.
    EXPECT_EQ(DatabaseText(map), "[m()]");
}

TEST(SavedItemsDb, ReadsRecordsAndRefusesDuplicates) {
    // The second record has its fields in another order, an empty source path, a field q that the
    // writer doesn't produce, and a negative time. -2 wraps to 2^32 - 2 = 4294967294 in the
    // unsigned m_time.
    CStringA text("[m(\n[o:2:/x|s:2:/x|t=5|]\n[s:2:/y|o:0:|q=9|t=-2|])]");
    CNerStreamPtr in;
    NerOpenStringReadStream(&text, in);
    KrRecycledItemMap map;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrRecycledDB::GetTic(map, *in, e, t)) << A(NER::NerWideToUtf8(t));
    // Checked before the lookups below, since map[] adds a missing key and would hide a record
    // that wasn't read.
    ASSERT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(map[u"/y"].m_time, 4294967294u);
    EXPECT_EQ(U(map[u"/x"].m_sSourcePath), u"/x");

    // The source paths differ and only the stored path repeats, which is enough for the refusal.
    CStringA dup("[m(\n[o:2:/x|s:2:/x|t=5|]\n[o:2:/z|s:2:/x|t=6|])]");
    NerOpenStringReadStream(&dup, in);
    KrRecycledItemMap map2;
    EXPECT_FALSE(KrRecycledDB::GetTic(map2, *in, e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(U(t), u"key already in Key Map: KrRecycledItemInfo: /x");
}

TEST(SavedItemsDb, SaveAndLoadFile) {
    testutil::TempFolder folder;
    KrRecycledItemMap map;
    Put(map, u"/docs/a.txt", u"/docs/a.txt", 100);
    Put(map, u"/docs/b_2024-0101-000000.txt", u"/docs/b.txt", 200);
    Put(map, u"/gone", u"/gone", 300, true);
    const CStringW path = folder.W("_recycled_db._kr");
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrRecycledDB::Save(map, path, e, t)) << A(NER::NerWideToUtf8(t));
    // The file is gzip, and no temporary file is left beside it.
    const std::string bytes = testutil::ReadAll(folder.Path("_recycled_db._kr"));
    // Stops here on a shorter file, so that the two index reads below stay in range.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8B);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);

    KrRecycledItemMap back;
    ASSERT_TRUE(KrRecycledDB::Load(back, path, e, t)) << A(NER::NerWideToUtf8(t));
    // Three records went in; the removed one was dropped on saving.
    EXPECT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(U(back[u"/docs/b_2024-0101-000000.txt"].m_sSourcePath), u"/docs/b.txt");
    // Lookup, unlike map[], doesn't create the entry it is asked for.
    EXPECT_EQ(back.Lookup(u"/gone"), nullptr);
}

TEST(SavedItemsDb, FailuresKeepTheOldFile) {
    testutil::TempFolder folder;
    KrRecycledItemMap map;
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(KrRecycledDB::Load(map, folder.W("missing._kr"), e, t));
    EXPECT_EQ(e, 17u);
    // rfind from position 0 tests for a prefix; the reason that follows the last colon is left
    // unchecked.
    EXPECT_EQ(U(t).rfind(U(CStringW(u"Cannot open file: ") + folder.W("missing._kr") + u": "), 0), 0u);

    // A file that is not gzip fails to load and is left alone.
    testutil::WriteAll(folder.Path("bad._kr"), "plain text");
    EXPECT_FALSE(KrRecycledDB::Load(map, folder.W("bad._kr"), e, t));
    EXPECT_EQ(testutil::ReadAll(folder.Path("bad._kr")), "plain text");

    // A save into a folder that does not exist fails and creates nothing.
    Put(map, u"/a", u"/a", 1);
    EXPECT_FALSE(KrRecycledDB::Save(map, folder.W("no/such/_history_db._kr"), e, t));
    // Looks at the topmost missing folder, so a partly created path would show as well.
    EXPECT_FALSE(std::filesystem::exists(folder.Path("no")));
}

} // namespace
