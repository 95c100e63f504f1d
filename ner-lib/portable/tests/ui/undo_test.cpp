#include <gtest/gtest.h>

#include <functional>

#include "portable/tests/ui/ui_test_util.h"
#include "portable/ui/ner-ui-undo.h"

namespace {

using NER::CNerUIUndoQueue;
using NER::CNerUIUndoRecord;
using uitest::TestLeaf;

// An element that records the undo records it is asked to apply.
class UndoLeaf : public TestLeaf {
public:
    UndoLeaf() : TestLeaf(1, 1) {}
    std::vector<std::pair<bool, std::string>> applied;
    bool ApplyUndoRecord(const CNerUIUndoRecord& r, bool bUndo) override {
        applied.emplace_back(bUndo, uitest::Narrow(bUndo ? r.m_sRemoved : r.m_sInserted));
        return true;
    }
};

TEST(UIUndoQueue, EditRecordsFindTheReplacedPiece) {
    struct Case {
        const char* name;
        const char16_t *oldText, *newText;
        int os, oe, ns, ne;
        int pos;
        const char16_t *removed, *inserted;
    };
    const Case cases[] = {
        {"typing at the end", u"abc", u"abcd", 3, 3, 4, 4, 3, u"", u"d"},
        {"backspace", u"abcd", u"abc", 4, 4, 3, 3, 3, u"d", u""},
        {"delete key", u"abcd", u"acd", 1, 1, 1, 1, 1, u"b", u""},
        {"typing a repeated letter", u"aa", u"aaa", 1, 1, 2, 2, 1, u"", u"a"},
        {"replacing a selection", u"hello world", u"hello there", 6, 11, 11, 11, 6, u"world", u"there"},
        {"select all and type", u"abc", u"x", 0, 3, 1, 1, 0, u"abc", u"x"},
        {"an end below its start is the length", u"abc", u"", 0, -1, 0, 0, 0, u"abc", u""},
    };
    for (const Case& c : cases) {
        CNerUIUndoQueue q;
        CNerRefPtr<UndoLeaf> e(new UndoLeaf());
        q.AddEditRecord(nullptr, e, c.oldText, c.os, c.oe, c.newText, c.ns, c.ne);
        ASSERT_NE(q.GetQueue(), nullptr) << c.name;
        ASSERT_EQ(q.GetQueue()->GetLength(), 1) << c.name;
        const CNerUIUndoRecord& r = q.GetQueue()->m_records[0];
        EXPECT_EQ(r.m_enKind, CNerUIUndoRecord::enPiece) << c.name;
        EXPECT_EQ(r.m_nPos, c.pos) << c.name;
        EXPECT_TRUE(r.m_sRemoved == c.removed) << c.name << ": " << uitest::Narrow(r.m_sRemoved);
        EXPECT_TRUE(r.m_sInserted == c.inserted) << c.name << ": " << uitest::Narrow(r.m_sInserted);
    }
}

TEST(UIUndoQueue, JoinRule) {
    struct Case {
        const char* name;
        bool sameElement;
        int secondPos;
        const char16_t* secondInsert;
        bool undoFirst;
        int length;
    };
    const Case cases[] = {
        {"one character right behind joins", true, 4, u"e", false, 1},
        {"another element does not", false, 4, u"e", false, 2},
        {"not right behind does not", true, 2, u"e", false, 2},
        {"two characters do not", true, 4, u"ef", false, 2},
        {"after an undo the record is not undoable: no join", true, 4, u"e", true, 1},
    };
    for (const Case& c : cases) {
        CNerUIUndoQueue q;
        CNerRefPtr<UndoLeaf> a(new UndoLeaf()), b(new UndoLeaf());
        q.AddEditRecord(nullptr, a, u"abc", 3, 3, u"abcd", 4, 4);
        if (c.undoFirst)
            ASSERT_TRUE(q.Step(true));
        CStringW before = c.secondPos == 4 ? CStringW(u"abcd") : CStringW(u"abcd");
        CStringW after = before;
        after.Insert(c.secondPos, c.secondInsert);
        const int caret = c.secondPos + CStringW(c.secondInsert).GetLength();
        q.AddEditRecord(nullptr, c.sameElement ? a.p : b.p, before, c.secondPos, c.secondPos, after, caret,
                        caret);
        EXPECT_EQ(q.GetQueue()->GetLength(), c.length) << c.name;
    }
    CNerUIUndoQueue q;
    CNerRefPtr<UndoLeaf> a(new UndoLeaf());
    q.AddEditRecord(nullptr, a, u"", 0, 0, u"w", 1, 1);
    q.AddEditRecord(nullptr, a, u"w", 1, 1, u"wo", 2, 2);
    q.AddEditRecord(nullptr, a, u"wo", 2, 2, u"wor", 3, 3);
    ASSERT_EQ(q.GetQueue()->GetLength(), 1);
    EXPECT_TRUE(q.GetQueue()->m_records[0].m_sInserted == u"wor");
}

TEST(UIUndoQueue, StepsAndPositions) {
    CNerUIUndoQueue q;
    CNerRefPtr<UndoLeaf> a(new UndoLeaf());
    q.AddTextRecord(nullptr, a, u"one", u"two");
    q.AddValueRecord(nullptr, a, 1, 3);
    EXPECT_TRUE(q.CanStep(true));
    EXPECT_FALSE(q.CanStep(false));
    CNerUIUndoRecord r;
    ASSERT_TRUE(q.TakeRecord(true, r));
    EXPECT_EQ(r.m_enKind, CNerUIUndoRecord::enValue);
    EXPECT_EQ(r.m_nOldValue, 1);
    ASSERT_TRUE(q.Step(true));
    ASSERT_TRUE(q.Step(true));
    EXPECT_FALSE(q.CanStep(true));
    EXPECT_TRUE(q.CanStep(false));
    ASSERT_TRUE(q.TakeRecord(false, r));
    EXPECT_EQ(r.m_enKind, CNerUIUndoRecord::enText);
    EXPECT_TRUE(r.m_sOldText == u"one");
    EXPECT_EQ(r.m_nOldStart, -1);
    ASSERT_TRUE(q.Step(false));
    EXPECT_EQ(q.GetQueue()->m_nPosition, 1);
    EXPECT_EQ(a->applied.size(), 3u);
    // A new record drops what could be redone.
    q.AddValueRecord(nullptr, a, 5, 6);
    EXPECT_EQ(q.GetQueue()->GetLength(), 2);
    EXPECT_FALSE(q.CanStep(false));
}

TEST(UIUndoQueue, AssertionTexts) {
    struct Case {
        const char* name;
        std::function<void(CNerUIUndoQueue&, NER::INerUIElement*)> call;
        const char16_t* report;
    };
    const Case cases[] = {
        {"step an empty holder", [](CNerUIUndoQueue& q, NER::INerUIElement*) { q.CanStep(true); },
         u"m_pQueue!=NULL"},
        {"move an empty holder", [](CNerUIUndoQueue& q, NER::INerUIElement*) { q.MovePosition(true); },
         u"m_pQueue!=NULL"},
        {"take from an empty holder",
         [](CNerUIUndoQueue& q, NER::INerUIElement*) {
             CNerUIUndoRecord r;
             q.TakeRecord(true, r);
         },
         u"m_pQueue!=NULL"},
        {"move past the start",
         [](CNerUIUndoQueue& q, NER::INerUIElement* e) {
             q.AddValueRecord(nullptr, e, 0, 1);
             q.MovePosition(true);
             q.MovePosition(true);
         },
         u"bAfterUndoNotRedo ? nPosition>0 : nPosition<m_pQueue->GetLength()"},
        {"take a redo at the end",
         [](CNerUIUndoQueue& q, NER::INerUIElement* e) {
             q.AddValueRecord(nullptr, e, 0, 1);
             CNerUIUndoRecord r;
             q.TakeRecord(false, r);
         },
         u"bForUndoNotRedo ? nPosition>0 : nPosition<m_pQueue->GetLength()"},
        {"old end beyond the text",
         [](CNerUIUndoQueue& q, NER::INerUIElement* e) {
             q.AddEditRecord(nullptr, e, u"ab", 0, 5, u"ab", 0, 0);
         },
         u"nOldEnd<=sOldValue.GetLength()"},
        {"new end beyond the text",
         [](CNerUIUndoQueue& q, NER::INerUIElement* e) {
             q.AddEditRecord(nullptr, e, u"ab", 0, 0, u"ab", 0, 7);
         },
         u"nNewEnd<=sNewValue.GetLength()"},
    };
    for (const Case& c : cases) {
        CNerUIUndoQueue q;
        CNerRefPtr<UndoLeaf> e(new UndoLeaf());
        uitest::Reports reports;
        c.call(q, e);
        EXPECT_EQ(reports.Count(), 1u) << c.name;
        EXPECT_TRUE(reports.Has(c.report)) << c.name;
    }
    // A negative selection start records the whole texts, with 0, 0 for that side.
    CNerUIUndoQueue q;
    CNerRefPtr<UndoLeaf> e(new UndoLeaf());
    q.AddEditRecord(nullptr, e, u"old", -1, 2, u"new", 1, 2);
    const CNerUIUndoRecord& r = q.GetQueue()->m_records[0];
    EXPECT_EQ(r.m_enKind, CNerUIUndoRecord::enText);
    EXPECT_EQ(r.m_nOldStart, 0);
    EXPECT_EQ(r.m_nOldEnd, 0);
    EXPECT_EQ(r.m_nNewStart, 1);
    EXPECT_EQ(r.m_nNewEnd, 2);
}

} // namespace
