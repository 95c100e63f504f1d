// The sync tree's packed node: compact texts, side records, generation lists, effective actions,
// paths, lookups, common parents and the tree walks.

#include <gtest/gtest.h>

#include <vector>

#include "portable/base/ner-base.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/sync-tree.h"

namespace {

using testutil::U;

// Collects assertion reports while a test runs.
std::vector<std::u16string> g_reports;
// Keeps only the failing expression's text, which is what the tests compare. Reports pile up in
// the order they arrive, so a test can check the order as well as the number.
int RecordReport(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr);
    return 1;
}
// Scope guard for the assert hook. It must not be nested: the inner destructor sets the hook to
// null, so an outer catcher would record nothing from then on. The collected texts stay in
// g_reports until the next catcher clears them.
class ReportCatcher {
public:
    ReportCatcher() {
        g_reports.clear();
        NER::NerSetAssertHook(RecordReport);
    }
    ~ReportCatcher() { NER::NerSetAssertHook(nullptr); }
};

// A small tree owned by the test: children are linked in the order given.
struct Tree {
    // The destructor makes a single free call, on the root. Nodes made by Add have no other owner,
    // so they must stay linked below the root to be released with it.
    KrSyncTreeNode* root = new KrSyncTreeNode();
    ~Tree() { KrSyncTreeFreeNode(root); }
    // Sets the parent link as well as the sibling chain, because path building and the common
    // parent search climb upwards while lookups and walks go down. The parent must not be null.
    KrSyncTreeNode* Add(KrSyncTreeNode* parent, const char16_t* name) {
        auto* n = new KrSyncTreeNode();
        n->SetName(name);
        n->m_pParent = parent;
        if (parent->m_pFirstChild == nullptr) {
            parent->m_pFirstChild = n;
            return n;
        }
        KrSyncTreeNode* last = parent->m_pFirstChild;
        // There is no last-child pointer, so the chain is followed to its end. Appending there is
        // what makes a walk meet the children in the order the test added them.
        while (last->m_pNext != nullptr)
            last = last->m_pNext;
        last->m_pNext = n;
        return n;
    }
};

TEST(SyncTree, PackedLayout) {
    // A tree holds one node per file of both sides: every record is packed.
    static_assert(alignof(KrSyncTreeNode) == 1);
    // An alignment of 1 rules out padding, so the size checks below can be plain sums of the field
    // sizes.
    static_assert(alignof(KrSyncSideItem) == 1);
    static_assert(alignof(KrTagList) == 1);
    // Its texts, which few records have, are one pointer.
    static_assert(sizeof(KrSyncSideItem) == 1 + 1 + 2 + 4 + 4 + 4 + 4 + 4 + sizeof(void*));
    static_assert(sizeof(KrTagList) == sizeof(void*) + 4);
    KrSyncTreeNode node;
    // The unary plus turns the field into a temporary value. The gtest macros bind their arguments
    // by reference, and a reference to a packed field could be misaligned or refused by the
    // compiler.
    EXPECT_EQ(+node.m_data.m_action, +NO_COPY);
    EXPECT_EQ(+node.m_data.m_userAction, +USESYSTEM);
    EXPECT_EQ(+node.m_data.m_status, +KR_STATUS_NORMAL);
    EXPECT_EQ(+node.m_data.m_marks, 0);
    for (BYTE b : node.m_data.m_phase)
        EXPECT_EQ(b, 0);
}

TEST(SyncTree, CompactTexts) {
    KrCompactTextW w;
    // This compares pointers, not characters: a text that was never set points at the one shared
    // empty text.
    EXPECT_EQ(w.Get(), *KrSharedEmptyTextW());
    w.Set(u"");
    EXPECT_TRUE(w.IsShared()); // an empty source allocates nothing
    w.Set(nullptr);
    EXPECT_TRUE(w.IsShared());
    w.Set(u"name");
    EXPECT_FALSE(w.IsShared());
    EXPECT_EQ(std::u16string(w.Get()), u"name");
    // The source lies inside the buffer that is about to be replaced, so Set has to copy the new
    // text before it releases the old one.
    w.Set(w.Get() + 1); // from its own buffer
    EXPECT_EQ(std::u16string(w.Get()), u"ame");
    KrCompactTextW copy = w;
    // A copy owns a separate buffer. That is why it still reads "ame" below, after the text it
    // came from has been freed.
    EXPECT_NE(copy.Get(), w.Get());
    w.Free();
    EXPECT_TRUE(w.IsShared());
    w.Free(); // releasing the shared text frees nothing
    EXPECT_EQ(std::u16string(copy.Get()), u"ame");
    KrCompactTextA a;
    EXPECT_EQ(a.Get(), *KrSharedEmptyTextA());
    EXPECT_EQ(**KrSharedEmptyTextA(), 0);
}

// A node made with its name holds the name in its own block: the name reads as any other, a new
// name or a copy takes a block of its own, a name cut at a zero unit is cut as Set cuts it, and
// the node with its block goes whole (the sanitizer build tells a free of the lent text or a block
// freed at the wrong size).
TEST(SyncTree, ANodeMadeWithItsName) {
    KrSyncTreeNode* n = KrMakeSyncTreeNode(u"f0000001.dat");
    EXPECT_EQ(+n->m_data.m_status, +KR_STATUS_NORMAL);
    EXPECT_EQ(U(n->GetName()), u"f0000001.dat");
    const char16_t* lent = n->m_data.m_name.Get();
    EXPECT_FALSE(n->m_data.m_name.IsShared());
    EXPECT_FALSE(n->m_data.m_name.IsEmpty());
    // The text lies behind the node, at an even place.
    EXPECT_GE(reinterpret_cast<const BYTE*>(lent), reinterpret_cast<const BYTE*>(n + 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lent) % 2, 0u);
    KrCompactTextW copy = n->m_data.m_name;
    EXPECT_NE(copy.Get(), lent);
    EXPECT_EQ(std::u16string(copy.Get()), u"f0000001.dat");
    // The source is part of the node's own block here. The new text moves to a separate buffer, so
    // the name pointer changes even though the shorter text would have fitted in place.
    n->m_data.m_name.Set(lent + 1); // from the lent text itself
    EXPECT_EQ(U(n->GetName()), u"0000001.dat");
    EXPECT_NE(n->m_data.m_name.Get(), lent);
    n->SetName(u"renamed");
    EXPECT_EQ(U(n->GetName()), u"renamed");
    KrSyncTreeFreeNode(n);

    KrSyncTreeNode* parent = KrMakeSyncTreeNode(u"dir", KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(+parent->m_data.m_status, +KR_STATUS_ANALYSIS_ERROR);
    KrSyncTreeNode* child = KrMakeSyncTreeNode(u"cut\0after");
    EXPECT_EQ(U(child->GetName()), u"cut");
    // The characters belong to the node's block, so freeing a lent name only points it back at the
    // shared empty text. The block itself goes later, when the parent is freed.
    child->m_data.m_name.Free();
    EXPECT_TRUE(child->m_data.m_name.IsShared());
    child->m_pParent = parent;
    parent->m_pFirstChild = child;
    KrSyncTreeNode* unnamed = KrMakeSyncTreeNode(u"");
    EXPECT_TRUE(unnamed->m_data.m_name.IsShared());
    unnamed->m_pParent = parent;
    child->m_pNext = unnamed;
    // The node this text was copied from is already gone, so reading it here shows that the copy
    // never leaned on the lent buffer.
    EXPECT_EQ(std::u16string(copy.Get()), u"f0000001.dat");
    // The child and its sibling are linked by hand above and are released through this one call on
    // their parent.
    KrSyncTreeFreeNode(parent);
}

TEST(SyncTree, SideRecords) {
    KrSyncSideItem r;
    // The size is split into two 32-bit halves: 5 GiB is 5368709120 = 1 * 4294967296 + 1073741824,
    // so the high half is 1 and the low half is the rest.
    r.SetSize(5ull << 30); // 5 GiB
    EXPECT_EQ(+r.m_sizeHigh, 1);
    EXPECT_EQ(+r.m_sizeLow, 1073741824u);
    EXPECT_EQ(r.GetSize(), 5ull << 30);
    r.m_attrs = 0xFFFFFFFFu; // a side without attributes
    EXPECT_EQ(static_cast<int32_t>(r.m_attrs), -1);

    // 0xE0 sets bits 5 to 7 in the source, while the target below starts with bit 6 alone (0x40).
    // After the assignment the target still has just bit 6 of those three, together with the
    // source's record bits.
    r.m_kind = 0xE0 | KR_SIDE_PRESENT | KR_SIDE_FILE;
    r.SetText(&KrSideTexts::m_checksum, "ABC");
    r.SetText(&KrSideTexts::m_fsName, u"Name.TXT");
    KrSyncSideItem copy;
    copy.m_kind = 0x40;
    copy = r;
    EXPECT_EQ(copy.m_kind, 0x40 | KR_SIDE_PRESENT | KR_SIDE_FILE); // bits 5-7 are not copied
    EXPECT_EQ(std::string(copy.Texts().m_checksum.Get()), "ABC");
    EXPECT_NE(copy.Texts().m_checksum.Get(), r.Texts().m_checksum.Get());
    EXPECT_TRUE(copy.IsPresentItem());
    EXPECT_FALSE(copy.IsDeletion());

    // Passing true leaves a deletion record, and passing false below leaves one that is not filled
    // at all. Both wipe the size and the checksum.
    copy.Reset(true);
    EXPECT_TRUE(copy.IsDeletion());
    EXPECT_EQ(copy.GetSize(), 0u);
    EXPECT_TRUE(copy.Texts().m_checksum.IsEmpty());
    EXPECT_EQ(std::u16string(copy.Texts().m_fsName.Get()), u"Name.TXT"); // the name stays
    copy.Reset(false);
    EXPECT_FALSE(copy.IsFilled());

    // One time value fills both the modification and the comparison time, and the last argument
    // adds the via-link bit. Unlike Reset, this drops the file-system name. The check masks the
    // kind because bit 6 from the start of the test is still set.
    copy.MakePresentFolder(1000, 0x10, true);
    EXPECT_EQ(copy.m_kind & KR_SIDE_RECORD_BITS, KR_SIDE_PRESENT | KR_SIDE_FOLDER | KR_SIDE_VIA_LINK);
    EXPECT_EQ(+copy.m_modTime, 1000u);
    EXPECT_EQ(+copy.m_cmpTime, 1000u);
    EXPECT_TRUE(copy.Texts().m_fsName.IsEmpty());
    // Even Clear leaves the bits outside the record part alone, so 0x40 survives while the rest
    // goes back to zero.
    copy.Clear();
    EXPECT_EQ(copy.m_kind, 0x40);
    EXPECT_EQ(+copy.m_modTime, 0u);
}

TEST(SyncTree, SideRecordTextsTakeABlockOnlyWhileOneIsSet) {
    KrSyncSideItem r;
    // Setting an empty or null text, or freeing one that was never set, must not allocate the
    // block. Otherwise plain records would lose the saving that the single pointer gives.
    r.SetText(&KrSideTexts::m_owner, u"");
    r.SetText(&KrSideTexts::m_checksum, nullptr);
    r.FreeText(&KrSideTexts::m_acl);
    EXPECT_EQ(r.m_pTexts, nullptr);
    EXPECT_TRUE(r.Texts().IsEmpty());

    r.SetText(&KrSideTexts::m_acl, u"u:1000");
    r.SetText(&KrSideTexts::m_xattrHash, "x1");
    ASSERT_NE(r.m_pTexts, nullptr);
    // A copy has its own block; a copy of a record without texts drops the target's.
    KrSyncSideItem copy = r;
    ASSERT_NE(copy.m_pTexts, nullptr);
    EXPECT_NE(copy.m_pTexts, r.m_pTexts);
    EXPECT_EQ(std::u16string(copy.Texts().m_acl.Get()), u"u:1000");
    EXPECT_EQ(std::string(copy.Texts().m_xattrHash.Get()), "x1");
    // The target had a block of its own, which must be given up here and not merely left with
    // empty texts.
    copy = KrSyncSideItem();
    EXPECT_EQ(copy.m_pTexts, nullptr);

    // The block is shared by all texts of the record, so freeing one must leave it in place while
    // another is still set. It goes only when the last one is emptied, whether by FreeText or by
    // setting an empty text.
    r.FreeText(&KrSideTexts::m_acl);
    ASSERT_NE(r.m_pTexts, nullptr);
    EXPECT_TRUE(r.Texts().m_acl.IsEmpty());
    r.SetText(&KrSideTexts::m_xattrHash, "");
    EXPECT_EQ(r.m_pTexts, nullptr); // the last text emptied
    // A text set from the record's own other text.
    r.SetText(&KrSideTexts::m_owner, u"root");
    // The source pointer leads into the same record's texts, so setting one text must not move or
    // release another before it has been read.
    r.SetText(&KrSideTexts::m_acl, r.Texts().m_owner.Get());
    EXPECT_EQ(std::u16string(r.Texts().m_acl.Get()), u"root");
    // Reset(true) keeps nothing but the file-system name. None was set on this record, so no text
    // remains and the block goes too.
    r.Reset(true); // no file-system name: nothing is left
    EXPECT_EQ(r.m_pTexts, nullptr);
}

// Reads the stamps through the public accessors, so a comparison covers order and count whether
// the list keeps them inside itself or in a separate block.
std::vector<uint32_t> Stamps(const KrTagList& l) {
    std::vector<uint32_t> v;
    for (int i = 0; i < l.GetCount(); ++i)
        v.push_back(l.GetAt(i));
    return v;
}

// Builds the list through Add, so its capacity follows Add's growth: 4 for three stamps and 8 for
// five. The merge tests depend on that spare room. Callers pass the stamps in ascending order, the
// order in which Merge leaves a union.
KrTagList ListOf(std::initializer_list<uint32_t> stamps) {
    KrTagList l;
    for (uint32_t s : stamps)
        l.Add(s);
    return l;
}

TEST(SyncTree, GenerationListGrowth) {
    KrTagList l;
    EXPECT_TRUE(l.Add(1000));
    // A stamp already in the list is refused: Add returns false, and the count and capacity stay
    // at 1.
    EXPECT_FALSE(l.Add(1000));
    EXPECT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.GetCapacity(), 1);
    l.Add(1001);
    l.Add(1002);
    EXPECT_EQ(l.GetCapacity(), 4);
    EXPECT_EQ(Stamps(l), (std::vector<uint32_t>{1000, 1001, 1002}));
    l.RemoveAt(1);
    EXPECT_EQ(Stamps(l), (std::vector<uint32_t>{1000, 1002}));
    KrTagList other;
    // A copy gets room for its stamps only. The source has capacity 4 for two stamps, while the
    // copy has capacity 2, as shown after the swap below.
    other = l;
    EXPECT_TRUE(other == l);
    l.Free();
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetCapacity(), 0);
    // A swap trades stamps and storage both ways, an empty list included.
    KrTagList three = ListOf({5, 6, 7});
    other.Swap(three);
    EXPECT_EQ(Stamps(other), (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(other.GetCapacity(), 4);
    EXPECT_EQ(Stamps(three), (std::vector<uint32_t>{1000, 1002}));
    EXPECT_EQ(three.GetCapacity(), 2);
    l.Swap(three);
    EXPECT_EQ(Stamps(l), (std::vector<uint32_t>{1000, 1002}));
    EXPECT_EQ(three.GetCount(), 0);
    EXPECT_EQ(three.GetCapacity(), 0);
}

TEST(SyncTree, GenerationListMerge) {
    KrTagList target = ListOf({2, 4});
    KrTagList source = ListOf({1, 2, 3, 4});
    // True means that a non-empty target gained stamps. Here 1 and 3 are new to {2, 4}, and the
    // result is a sorted union with exactly enough room for its four stamps.
    EXPECT_TRUE(target.Merge(source));
    EXPECT_EQ(Stamps(target), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(target.GetCapacity(), 4);

    KrTagList small = ListOf({2, 4});
    KrTagList big = ListOf({1, 2, 3, 4});
    // The target already holds both 2 and 4, so nothing changes and the result is false.
    EXPECT_FALSE(big.Merge(small));
    EXPECT_EQ(Stamps(big), (std::vector<uint32_t>{1, 2, 3, 4}));

    // Into an empty list: a copy, and false. Tight storage is handed over.
    KrTagList empty;
    KrTagList tight = ListOf({7, 8, 9}); // capacity 4 < 3 + 2
    // False does not mean the source is untouched: when storage is handed over, the source ends up
    // empty. A caller must not count on its stamps after a merge.
    EXPECT_FALSE(empty.Merge(tight));
    EXPECT_EQ(Stamps(empty), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(tight.GetCount(), 0);
    KrTagList empty2;
    KrTagList roomy = ListOf({1, 2, 3, 4, 5}); // capacity 8 >= 5 + 2
    // With two or more spare places the stamps are copied instead. The target gets a capacity of 5
    // rather than 8, and the source keeps its five stamps.
    EXPECT_FALSE(empty2.Merge(roomy));
    EXPECT_EQ(Stamps(empty2), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(empty2.GetCapacity(), 5);
    EXPECT_EQ(roomy.GetCount(), 5);

    KrTagList none;
    EXPECT_FALSE(target.Merge(none));
    EXPECT_EQ(target.GetCount(), 4);

    // Lists of one or two stamps keep them in the list itself: their unions, their swaps with
    // lists of more and the way back all keep every stamp.
    KrTagList one = ListOf({5});
    KrTagList other = ListOf({3});
    EXPECT_TRUE(one.Merge(other));
    EXPECT_EQ(Stamps(one), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(one.GetCapacity(), 2);
    KrTagList more = ListOf({4});
    // The third stamp no longer fits in the list itself, so the union moves to a separate block.
    // It is sized exactly, giving capacity 3 where repeated Add calls would give 4.
    EXPECT_TRUE(one.Merge(more));
    EXPECT_EQ(Stamps(one), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(one.GetCapacity(), 3);
    KrTagList pair = ListOf({8, 9});
    // One list keeps its stamps inside itself and the other in a block. The swap must exchange the
    // two forms correctly, not just the pointers.
    pair.Swap(one);
    EXPECT_EQ(Stamps(pair), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(Stamps(one), (std::vector<uint32_t>{8, 9}));
    // The two stamps inside the list have to be carried over to a block before the third is added.
    EXPECT_TRUE(one.Add(10));
    EXPECT_EQ(Stamps(one), (std::vector<uint32_t>{8, 9, 10}));
    one.RemoveAt(0);
    KrTagList copy;
    copy = one;
    EXPECT_EQ(Stamps(copy), (std::vector<uint32_t>{9, 10}));
    EXPECT_EQ(copy.GetCapacity(), 2);
    KrTagList taken;
    // The capacity of 2 is below 2 + 2, so this counts as tight and the source is emptied,
    // although its stamps lie in the list itself.
    EXPECT_FALSE(taken.Merge(copy)); // tight storage: handed over
    EXPECT_EQ(Stamps(taken), (std::vector<uint32_t>{9, 10}));
    EXPECT_EQ(copy.GetCount(), 0);
}

TEST(SyncTree, EffectiveAction) {
    KrSyncTreeNode n;
    n.m_data.m_action = COPY_FILE_LTOR;
    EXPECT_EQ(n.GetEffectiveAction(), COPY_FILE_LTOR);
    // The done status hides the planned action: m_action is still set, but the effective action
    // becomes NO_COPY.
    n.m_data.m_status = KR_STATUS_DONE;
    EXPECT_EQ(n.GetEffectiveAction(), NO_COPY);
    n.m_data.m_status = KR_STATUS_NORMAL;
    n.m_data.m_action = CONFLICT;
    // A user action other than USESYSTEM wins over the computed one, so a conflict is settled
    // without changing m_action.
    n.m_data.m_userAction = COPY_FILE_RTOL;
    EXPECT_EQ(n.GetEffectiveAction(), COPY_FILE_RTOL);
    // The direction is the code's high bits, the same letter offsets.
    EXPECT_EQ(COPY_FILE_LTOR - COPY_FILE_RTOL, 32);
    EXPECT_EQ(COPY_TIME_ATTR_LTOR - COPY_TIME_ATTR_RTOL, 32);
}

TEST(SyncTree, PhaseAreaAndCopy) {
    KrSyncTreeNode n;
    // The value needs more than 32 bits, so a transfer size cut to one 32-bit half would fail
    // here. The percent is set before the size is read back, which shows that the two do not
    // overlap.
    n.SetTransferSize((3ull << 32) | 7u);
    n.SetPercent(-1);
    EXPECT_EQ(n.GetTransferSize(), (3ull << 32) | 7u);
    EXPECT_EQ(n.GetPercent(), -1);
    n.SetShiftKey(3, -5);
    EXPECT_EQ(n.GetShiftKey(3), -5);
    n.SetReadDepth(12);
    EXPECT_EQ(n.GetReadDepth(), 12u);

    KrSyncTreeNode src;
    src.SetName(u"src");
    src.m_data.m_status = KR_STATUS_FAILED;
    src.m_data.m_marks = 0xFF;
    src.m_data.m_action = COPY_FILE_LTOR;
    src.m_data.m_userAction = COPY_FILE_RTOL;
    src.SetTransferSize(99);
    src.SetPercent(40);
    src.m_data.m_cur[1].m_modTime = 77;
    src.m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "C");
    src.m_data.m_gens[0].Add(5);
    KrSyncTreeNode dst;
    dst.SetName(u"dst");
    dst.AppendReason(u"old");
    dst.m_data.m_fstat = new KrFolderStats();
    dst.m_data.m_marks = KR_MARK_LISTED;
    // CopyFrom takes over the status, both actions, the side records and marks 1 to 3. The target
    // keeps its own name and its other marks, loses its old reason and folder statistics, and does
    // not receive the source's generation list.
    dst.CopyFrom(src);
    EXPECT_EQ(dst.m_data.m_status, KR_STATUS_FAILED);
    EXPECT_EQ(dst.m_data.m_marks, KR_MARK_LISTED | 0x0E); // only bits 1 to 3 are copied
    EXPECT_EQ(dst.m_data.m_action, COPY_FILE_LTOR);
    EXPECT_EQ(dst.m_data.m_userAction, COPY_FILE_RTOL);
    EXPECT_EQ(dst.GetTransferSize(), 0u); // the first 6 bytes are cleared
    // The percent lies beyond the cleared bytes, so it arrives with the copy while the transfer
    // size of 99 does not.
    EXPECT_EQ(dst.GetPercent(), 40);
    EXPECT_EQ(+dst.m_data.m_cur[1].m_modTime, 77u);
    EXPECT_EQ(std::string(dst.m_data.m_saved[0].Texts().m_checksum.Get()), "C");
    EXPECT_EQ(U(dst.GetReason()), u"");
    EXPECT_TRUE(dst.m_data.m_fstat == nullptr);
    EXPECT_EQ(U(dst.GetName()), u"dst");
    EXPECT_TRUE(dst.m_data.m_gens[0].IsEmpty());
}

TEST(SyncTree, Reasons) {
    KrSyncTreeNode n;
    n.AppendReason(u"first");
    n.AppendReason(u"second");
    EXPECT_EQ(U(n.GetReason()), u"first; second");
}

TEST(SyncTree, PathsAndLookups) {
    Tree t;
    KrSyncTreeNode* docs = t.Add(t.root, u"docs");
    KrSyncTreeNode* x = t.Add(docs, u"x");
    KrSyncTreeNode* other = t.Add(t.root, u"Other");
    // The root adds nothing to a path. Its own path is empty, just like the path of a null node.
    EXPECT_EQ(U(KrSyncNodePath(x)), u"/docs/x");
    EXPECT_EQ(U(KrSyncNodePath(docs)), u"/docs");
    EXPECT_EQ(U(KrSyncNodePath(t.root)), u"");
    EXPECT_EQ(U(KrSyncNodePath(nullptr)), u"");

    CStringW err;
    KrSyncTreeNode* parent = t.root;
    // Lookup ignores letter case, needs no leading slash and skips repeated ones. It also returns
    // the parent of the last name through the pointer.
    EXPECT_EQ(KrSyncTreeLookupByPath(t.root, u"DOCS/X", &parent, err), x);
    EXPECT_EQ(parent, docs);
    EXPECT_EQ(KrSyncTreeLookupByPath(t.root, u"//docs//x", &parent, err), x);
    EXPECT_EQ(KrSyncTreeLookupByPath(t.root, u"other", &parent, err), other);
    EXPECT_EQ(parent, t.root);

    err.Empty();
    // A missing name is an ordinary result, not an error: the error text stays empty. The parent
    // tells the two cases apart: it is set when only the last name is missing, and null when a
    // folder on the way is missing.
    EXPECT_EQ(KrSyncTreeLookupByPath(t.root, u"docs/missing", &parent, err), nullptr);
    EXPECT_EQ(parent, docs); // the parent of the last name, also without a match
    EXPECT_TRUE(err.IsEmpty());
    EXPECT_EQ(KrSyncTreeLookupByPath(t.root, u"nope/x", &parent, err), nullptr);
    EXPECT_EQ(parent, nullptr);
    EXPECT_TRUE(err.IsEmpty());

    // A path with no last name is an error, and that includes one with a trailing slash, even
    // though docs/x exists. The parent pointer may be null.
    for (const char16_t* empty : {u"", u"/", u"docs/x/"}) {
        err.Empty();
        EXPECT_EQ(KrSyncTreeLookupByPath(t.root, empty, nullptr, err), nullptr);
        EXPECT_EQ(U(err), u"LookupByPath: empty name") << std::string(empty, empty + 0);
    }
    err.Empty();
    EXPECT_EQ(KrSyncTreeLookupByPath(nullptr, u"a", nullptr, err), nullptr);
    EXPECT_EQ(U(err), u"LookupByPath: no pNode");
    EXPECT_EQ(KrSyncTreeFindChild(t.root, u"OTHER"), other);
    // Only direct children are searched. The node x exists, but under docs.
    EXPECT_EQ(KrSyncTreeFindChild(t.root, u"x"), nullptr);
}

TEST(SyncTree, CommonParent) {
    Tree t;
    KrSyncTreeNode* a = t.Add(t.root, u"a");
    KrSyncTreeNode* b = t.Add(t.root, u"b");
    KrSyncTreeNode* a1 = t.Add(a, u"a1");
    KrSyncTreeNode* a11 = t.Add(a1, u"a11");
    KrSyncTreeNode* a2 = t.Add(a, u"a2");
    EXPECT_EQ(KrFindCommonParent(a11, b), t.root);
    // A node counts as its own ancestor, so a folder and something below it give the folder, and a
    // node paired with itself gives that node.
    EXPECT_EQ(KrFindCommonParent(a, a11), a);
    EXPECT_EQ(KrFindCommonParent(a11, a2), a);
    EXPECT_EQ(KrFindCommonParent(a11, a11), a11);

    // Created only now, so the list holds just the report from the failing search. The lone node
    // shares no ancestor with the tree, which gives null and one report.
    ReportCatcher reports;
    KrSyncTreeNode alone;
    EXPECT_EQ(KrFindCommonParent(&alone, a), nullptr);
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"pCommonParentNode"}));
}

TEST(SyncTree, NewGenerationRequest) {
    KrSyncTreeNode n;
    KrRequestNewGenOnSide(&n, 0);
    EXPECT_TRUE(n.m_data.m_SideData[0].RequestsNewGen());
    EXPECT_FALSE(n.m_data.m_SideData[1].RequestsNewGen());
    // The request is exclusive: asking for it on side 1 also withdraws it from side 0.
    KrRequestNewGenOnSide(&n, 1);
    EXPECT_FALSE(n.m_data.m_SideData[0].RequestsNewGen());
    EXPECT_TRUE(n.m_data.m_SideData[1].RequestsNewGen());
}

TEST(SyncTree, WalksAndCountedChildren) {
    Tree t;
    KrSyncTreeNode* a = t.Add(t.root, u"a");
    KrSyncTreeNode* a1 = t.Add(a, u"a1");
    KrSyncTreeNode* b = t.Add(t.root, u"b");
    int rowA = 0, rowA1 = 0, rowB = 0;
    a->m_data.m_pViewRow = &rowA;
    a1->m_data.m_pViewRow = &rowA1;
    b->m_data.m_pViewRow = &rowB;
    std::vector<std::u16string> shown;
    // The lambda captures nothing, so it can be passed as a plain function pointer, and the vector
    // travels through the void pointer. The expected order puts a parent before its children and a
    // whole subtree before the next sibling.
    KrForEachViewRow(
        t.root,
        [](void* view, KrSyncTreeNode* n) {
            static_cast<decltype(shown)*>(view)->push_back(U(n->GetName()));
        },
        &shown);
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"a", u"a1", u"b"}));
    KrClearViewRows(t.root);
    EXPECT_TRUE(a1->m_data.m_pViewRow == nullptr);
    EXPECT_TRUE(b->m_data.m_pViewRow == nullptr);

    // Three cases are checked in turn: no statistics at all, statistics with a count of zero, and
    // a count of 2. Only the last one counts as having children.
    EXPECT_FALSE(KrHasCountedChildren(a));
    a->m_data.m_fstat = new KrFolderStats();
    EXPECT_FALSE(KrHasCountedChildren(a));
    a->m_data.m_fstat->m_nCount = 2;
    EXPECT_TRUE(KrHasCountedChildren(a));

    // Each of the three calls takes a null node, files one report and returns. The catcher is
    // destroyed before the tree, so the tree is freed with the hook already removed.
    ReportCatcher reports;
    EXPECT_FALSE(KrHasCountedChildren(nullptr));
    KrClearViewRows(nullptr);
    KrSyncTreeFreeNode(nullptr);
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"pNode", u"false", u"false"}));
}

} // namespace

// Bits 0 and 1 together on one side make the test true; one of them on each side does not.
TEST(SyncTree, SideFlags01Test) {
    struct Row {
        const char* what;
        BYTE left;
        BYTE right;
        bool expected;
    };
    // The fourth row is the telling one: the two sides together have both bits, but neither side
    // has both, so a test on the combined kinds would wrongly give true. The last row shows that
    // additional bits do no harm.
    const Row rows[] = {
        {"neither side", 0, 0, false},
        {"left present folder", KR_SIDE_PRESENT | KR_SIDE_FOLDER, 0, true},
        {"right present folder", 0, KR_SIDE_PRESENT | KR_SIDE_FOLDER, true},
        {"left bit 1 only, right bit 0 only", KR_SIDE_FOLDER, KR_SIDE_PRESENT, false},
        {"left present file", KR_SIDE_PRESENT | KR_SIDE_FILE, 0, false},
        {"bits 0 and 1 beside others", 0, KR_SIDE_PRESENT | KR_SIDE_FOLDER | KR_SIDE_VIA_LINK, true},
    };
    for (const Row& r : rows) {
        // A fresh node for each row keeps the bits of one case from leaking into the next.
        KrSyncTreeNode node;
        node.m_data.m_cur[0].m_kind = r.left;
        node.m_data.m_cur[1].m_kind = r.right;
        EXPECT_EQ(r.expected, KrSyncItemSideFlags01Test(node)) << r.what;
    }
}
