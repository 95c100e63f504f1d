// What the setters leave in a side record, the record's texts, the node predicates and the
// file-information texts.

#include <gtest/gtest.h>

#include "portable/system/ner-number.h"
#include "synclib/engine/item-states.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::Utf8;

// One record goes through three setters in turn, so each call must clear what the one before it
// left while bits 0xE0 stay untouched.
TEST(ItemStates, SettersKeepTheUpperKindBitsAndResetTheTexts) {
    KrSyncSideItem item;
    item.m_kind = 0xE0; // bits that are not the record's
    // Both texts are filled first so that the empty checks after the file setter prove it cleared
    // them.
    item.SetText(&KrSideTexts::m_owner, u"root:root");
    item.SetText(&KrSideTexts::m_fsName, u"A.TXT");
    // The size is split over two fields: 5368709120 = 1 * 4294967296 + 1073741824, hence high 1
    // and low 1073741824. The single time given lands in both m_modTime and m_cmpTime.
    KrSideItemSetFile(item, 1000, 5368709120ull, 0x20, 1, "ABC", true);
    EXPECT_EQ(item.m_kind, 0xE0 | KR_SIDE_PRESENT | KR_SIDE_FILE | KR_SIDE_VIA_LINK);
    EXPECT_EQ(item.m_sizeHigh, 1);
    EXPECT_EQ(item.m_sizeLow, 1073741824u);
    EXPECT_EQ(item.m_modTime, 1000u);
    EXPECT_EQ(item.m_cmpTime, 1000u);
    EXPECT_STREQ(item.Texts().m_checksum.Get(), "ABC");
    EXPECT_TRUE(item.Texts().m_owner.IsEmpty());
    EXPECT_TRUE(item.Texts().m_fsName.IsEmpty());

    // The file and via-link bits must go, as must the size and checksum; a leftover would make the
    // folder look like a file with content.
    KrSideItemSetFolder(item, 7, 0x10, false);
    EXPECT_EQ(item.m_kind, 0xE0 | KR_SIDE_PRESENT | KR_SIDE_FOLDER);
    EXPECT_EQ(item.GetSize(), 0u);
    EXPECT_EQ(item.m_checksumType, 0);
    EXPECT_TRUE(item.Texts().m_checksum.IsEmpty());

    KrSideItemSetLink(item, 8, 0, true);
    EXPECT_EQ(item.m_kind, 0xE0 | KR_SIDE_PRESENT | KR_SIDE_LINK | KR_SIDE_VIA_LINK);
}

TEST(ItemStates, MarkAbsent) {
    KrSyncSideItem item;
    // The record is a real folder first, because marking it absent must drop the folder bit and
    // the time 100 yet keep the present bit, which together read as a deletion.
    KrSideItemSetFolder(item, 100, 0, false);
    item.SetText(&KrSideTexts::m_fsName, u"Name");
    KrSideItemMarkAbsent(item, true);
    EXPECT_TRUE(item.IsDeletion());
    EXPECT_EQ(Utf8(item.Texts().m_fsName.Get()), "Name"); // the name stays
    EXPECT_EQ(Utf8(KrSideItemDump(item)), "[deleted] accu-time=(not present) fs-item-name=Name attr=");

    // A record that was never filled has nothing to delete, so with false it stays unfilled
    // instead of turning into a deletion.
    KrSyncSideItem never;
    KrSideItemMarkAbsent(never, false);
    EXPECT_FALSE(never.IsFilled());
    EXPECT_EQ(Utf8(KrSideItemDump(never)), "[not-present]");
}

// The present bit decides first: alone it means deleted, and without it a folder bit is ignored. A
// link bit next to folder or file gives the combined text.
TEST(ItemStates, KindTexts) {
    struct Case {
        BYTE kind;
        const char* text;
    } cases[] = {
        {0, "[not-present]"},
        {KR_SIDE_PRESENT, "[deleted]"},
        {KR_SIDE_PRESENT | KR_SIDE_FOLDER | KR_SIDE_LINK, "[folder-link]"},
        {KR_SIDE_PRESENT | KR_SIDE_FOLDER, "[folder]"},
        {KR_SIDE_PRESENT | KR_SIDE_FILE | KR_SIDE_LINK, "[file-link]"},
        {KR_SIDE_PRESENT | KR_SIDE_FILE, "[file]"},
        {KR_SIDE_PRESENT | KR_SIDE_LINK, "[link]"},
        {KR_SIDE_FOLDER, "[not-present]"},
    };
    for (const auto& c : cases) {
        KrSyncSideItem item;
        item.m_kind = c.kind;
        // The cast makes a failure print the kind as a number; a BYTE would be streamed as a
        // character.
        EXPECT_EQ(Utf8(KrSideItemKindText(item)), c.text) << int(c.kind);
    }
}

TEST(ItemStates, DumpShowsWhatTheRecordHas) {
    KrSyncSideItem item;
    KrSideItemSetFile(item, 0, 5368709120ull, 0xFFFFFFFF, 0, CStringA(), false);
    EXPECT_EQ(Utf8(KrSideItemDump(item)),
              "[file] size=" + Utf8(NerFormatInt64(5368709120ll)) + " accu-time=(not present)");
    // The fields are set directly, so m_cmpTime stays 0 while the file time appears in the dump.
    item.m_modTime = 86400;
    item.SetText(&KrSideTexts::m_owner, u"u:g");
    item.m_checksumType = 1;
    item.SetText(&KrSideTexts::m_checksum, "00FF");
    const std::string dump = Utf8(KrSideItemDump(item));
    EXPECT_NE(dump.find(" file-time="), std::string::npos) << dump;
    EXPECT_NE(dump.find(" owner=u:g"), std::string::npos);
    EXPECT_NE(dump.find(" cktype=1 cksum=00FF"), std::string::npos);
    EXPECT_EQ(dump.find(" attr="), std::string::npos); // unknown attributes are not shown
}

// Side 0 is the left and side 1 the right. The caller owns the node and must release it with
// KrSyncTreeFreeNode.
KrSyncTreeNode* Node(BYTE action, BYTE left, BYTE right, BYTE status = KR_STATUS_NORMAL) {
    auto* n = new KrSyncTreeNode(status);
    n->m_data.m_action = action;
    n->m_data.m_cur[0].m_kind = left;
    n->m_data.m_cur[1].m_kind = right;
    return n;
}

TEST(ItemStates, NodePredicates) {
    const BYTE file = KR_SIDE_PRESENT | KR_SIDE_FILE;
    const BYTE folder = KR_SIDE_PRESENT | KR_SIDE_FOLDER;
    const BYTE deleted = KR_SIDE_PRESENT;
    // The side copied from decides: a source with only the present bit deletes on the target,
    // while a real item creates there. New additionally needs an empty target, so file over folder
    // creates without being new. A done status turns every answer false.
    struct Case {
        BYTE action, left, right, status;
        bool creates, deletes, newRight, deletedRight, newLeft, deletedLeft;
    } cases[] = {
        {COPY_FILE_LTOR, deleted, file, 1, false, true, false, true, false, false},
        {COPY_FILE_LTOR, file, 0, 1, true, false, true, false, false, false},
        {COPY_FILE_RTOL, folder, file, 1, true, false, false, false, false, false}, // kind changes
        {COPY_FILE_RTOL, file, deleted, 1, false, true, false, false, false, true},
        {COPY_FILE_RTOL, 0, file, 1, true, false, false, false, true, false},
        {COPY_FILE_LTOR, deleted, file, KR_STATUS_DONE, false, false, false, false, false, false},
        {NO_COPY, file, file, 1, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        KrSyncTreeNode* n = Node(c.action, c.left, c.right, c.status);
        // EXPECT rather than ASSERT lets a failing row run on to the call that frees its node.
        EXPECT_EQ(KrNodeCreatesItem(n), c.creates)
            << int(c.action) << "/" << int(c.left) << "/" << int(c.right);
        EXPECT_EQ(KrNodeDeletesItem(n), c.deletes) << int(c.action);
        EXPECT_EQ(KrNodeIsNewRight(n), c.newRight);
        EXPECT_EQ(KrNodeIsDeletedRight(n), c.deletedRight);
        EXPECT_EQ(KrNodeIsNewLeft(n), c.newLeft);
        EXPECT_EQ(KrNodeIsDeletedLeft(n), c.deletedLeft);
        KrSyncTreeFreeNode(n);
    }
    // The user's choice is the action the predicates read.
    KrSyncTreeNode* n = Node(NO_COPY, file, 0);
    // m_action remains NO_COPY, so a true answer can come only from the user's action.
    n->m_data.m_userAction = COPY_FILE_LTOR;
    EXPECT_TRUE(KrNodeIsNewRight(n));
    KrSyncTreeFreeNode(n);
}

TEST(ItemStates, SmallHelpers) {
    // A unit of 0 falls back to 1024, as 1 becomes 1024; exact multiples stay, and 1025 in units
    // of 512 needs three, giving 1536.
    EXPECT_EQ(KrRoundUpSize(0, 0), 0u);
    EXPECT_EQ(KrRoundUpSize(1, 0), 1024u);
    EXPECT_EQ(KrRoundUpSize(1024, 1024), 1024u);
    EXPECT_EQ(KrRoundUpSize(1025, 512), 1536u);
    // The limit counts the kept characters and not the dots, so the result may be longer than 4.
    EXPECT_EQ(Utf8(KrTruncateText(u"abcdef", 4)), "abcd...");
    EXPECT_EQ(Utf8(KrTruncateText(u"abcd", 4)), "abcd");

    NerFileInfo info;
    EXPECT_TRUE(KrFileInfoHasNoType(info));
    info.m_sName = u"a\tb";
    info.m_bFile = true;
    info.m_nSize = 12;
    info.m_nAttrs = 0x20;
    info.m_sCkSumA = "AB";
    EXPECT_FALSE(KrFileInfoHasNoType(info));
    const std::string dump = Utf8(KrFileInfoDump(info));
    // rfind at position 0 is a starts-with test, which leaves out the time's value. The tab comes
    // out as a backslash and a t, and attributes are in hex, 0x20 as 20.
    EXPECT_EQ(dump.rfind("name=a\\tb folder=0 link=0 file=1 attrs=20 size=12 mod-time=", 0), 0u) << dump;
    EXPECT_NE(dump.find(" cks=AB "), std::string::npos) << dump;
    info.m_bValid = false;
    EXPECT_EQ(Utf8(KrFileInfoDump(info)).rfind("BAD-rc: name=", 0), 0u);
    // The size and time text has no bad mark, even though the info is still invalid here.
    EXPECT_EQ(Utf8(KrFileInfoSizeTime(info)).rfind("size=12 time=", 0), 0u);
}

} // namespace
