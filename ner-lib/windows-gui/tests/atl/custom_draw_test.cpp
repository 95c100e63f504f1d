// CCustomDraw and COwnerDraw: the stages and owner-draw messages the real controls send reach
// the members, and the members' answers go back to the control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-custom-draw.h"
#include "windows-gui/atl/atl-listview.h"
#include "windows-gui/atl/atl-treeview.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace NER::gui::test {
namespace {

// A list view puts the row's index in dwItemSpec, so rows appear in the log by number. COwnTree
// cannot use this helper, since for a tree view the same field holds an item handle.
std::string ItemName(const NMCUSTOMDRAW* cd) {
    return std::to_string(cd->dwItemSpec);
}

// A parent that answers its list view's custom draw: every stage is logged, item 1 is drawn by
// nobody (CDRF_SKIPDEFAULT), the others ask for their sub-items and their post stage.
class CListParent : public CWindowImpl<CListParent, CWindow, CFrameWinTraits>,
                    public WTL::CCustomDraw<CListParent> {
public:
    // Entries stand in the order the stages arrived, so comparing the whole vector checks the
    // sequence as well as the set of stages.
    std::vector<std::string> log;

    BEGIN_MSG_MAP(CListParent)
    CHAIN_MSG_MAP(WTL::CCustomDraw<CListParent>)
    END_MSG_MAP()

    DWORD OnPrePaint(int id, LPNMCUSTOMDRAW) {
        // The id tells the two senders apart: the list was created with id 7, and its header's
        // notifications come through this same member.
        log.push_back("prepaint " + std::to_string(id));
        // The list's header (id 0) paints as it likes.
        if (id != 7)
            return CDRF_DODEFAULT;
        // Each flag buys later stages: without CDRF_NOTIFYITEMDRAW no "item" line would follow,
        // and without CDRF_NOTIFYPOSTPAINT the closing "postpaint" would be missing.
        return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW cd) {
        log.push_back("item " + ItemName(cd));
        // The answer for row 1 carries no notify flag, so its only trace is "item 1": no "sub 1.x"
        // and no "itempost 1" may follow.
        if (cd->dwItemSpec == 1)
            return CDRF_SKIPDEFAULT;
        return CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    }
    DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd) {
        // NMLVCUSTOMDRAW begins with an NMCUSTOMDRAW, so the cast holds as long as the sender is a
        // list view. The Size column of row 2 is logged as "sub 2.1".
        log.push_back("sub " + ItemName(cd) + "." +
                      std::to_string(reinterpret_cast<NMLVCUSTOMDRAW*>(cd)->iSubItem));
        return CDRF_DODEFAULT;
    }
    DWORD OnItemPostPaint(int, LPNMCUSTOMDRAW cd) {
        log.push_back("itempost " + ItemName(cd));
        return CDRF_DODEFAULT;
    }
    DWORD OnPostPaint(int, LPNMCUSTOMDRAW) {
        log.push_back("postpaint");
        return CDRF_DODEFAULT;
    }
};

class AtlCustomDraw : public GuiTest {};

TEST_F(AtlCustomDraw, AListViewsStagesReachTheParentsMembers) {
    CListParent parent;
    RECT r{0, 0, 400, 300};
    ASSERT_NE(nullptr, parent.Create(nullptr, &r, u"parent", WS_POPUP | WS_VISIBLE));
    WTL::CListViewCtrl list;
    // The last argument, 7, is the control id that OnPrePaint compares with; changing one without
    // the other would stop every item stage.
    ASSERT_NE(nullptr,
              list.Create(parent, RECT{0, 0, 300, 200}, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 7));
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
    list.InsertColumn(1, u"Size", LVCFMT_LEFT, 60);
    list.InsertItem(0, u"a");
    list.InsertItem(1, u"b");
    list.InsertItem(2, u"c");
    // Pump lets the paints caused by creation and insertion finish, and the log is cleared after
    // it. What is compared below is then exactly one repaint.
    Pump();
    parent.log.clear();
    list.Invalidate();
    // UpdateWindow sends WM_PAINT straight to the window, so the log is complete when it returns
    // and no further pumping is needed.
    list.UpdateWindow();

    // Rows 0 and 2 run through item, one sub-item per column and item post stage. The header is a
    // child window with a paint of its own, which is why "prepaint 0" stands after the list's
    // "postpaint".
    EXPECT_EQ(
        (std::vector<std::string>{"prepaint 7", "item 0", "sub 0.0", "sub 0.1", "itempost 0", "item 1",
                                  "item 2", "sub 2.0", "sub 2.1", "itempost 2", "postpaint", "prepaint 0"}),
        parent.log)
        << Join(parent.log);
    // The window goes while the C++ object is still alive, because messages sent during
    // destruction are dispatched through the object's map.
    parent.DestroyWindow();
}

// A tree view subclassed by an object that takes its own custom draw back from the parent.
class CReflectingParent : public CWindowImpl<CReflectingParent, CWindow, CFrameWinTraits> {
public:
    BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

// The tree sends NM_CUSTOMDRAW to its parent, whose REFLECT_NOTIFICATIONS sends it back as a
// reflected message. Alternate map 1 of CCustomDraw takes that form, and
// DEFAULT_REFLECTION_HANDLER answers the reflected messages left over.
class COwnTree : public CWindowImpl<COwnTree, WTL::CTreeViewCtrl>, public WTL::CCustomDraw<COwnTree> {
public:
    std::vector<std::string> log;
    // Superclassing keeps the system tree view's procedure behind the map, so the control still
    // paints and sends its custom draw although the window belongs to this class.
    DECLARE_WND_SUPERCLASS(u"OwnTree", WC_TREEVIEWW)

    BEGIN_MSG_MAP(COwnTree)
    CHAIN_MSG_MAP_ALT(WTL::CCustomDraw<COwnTree>, 1)
    DEFAULT_REFLECTION_HANDLER()
    END_MSG_MAP()

    DWORD OnPrePaint(int, LPNMCUSTOMDRAW) {
        log.push_back("prepaint");
        // Only the item stage is asked for; adding CDRF_NOTIFYPOSTPAINT here would make
        // OnPostPaint log and break the expected sequence.
        return CDRF_NOTIFYITEMDRAW;
    }
    DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW cd) {
        // NMTVCUSTOMDRAW starts with the common structure and adds iLevel, the depth counted from
        // 0 at the root: "a" has level 0 and its child "a1" level 1.
        auto* tv = reinterpret_cast<NMTVCUSTOMDRAW*>(cd);
        char16_t text[16]{};
        TVITEMW item{};
        item.mask = TVIF_TEXT;
        // For a tree view dwItemSpec is the HTREEITEM itself, so the label has to be fetched from
        // the control. The text is copied into the local buffer, whose size of 16 includes the
        // terminator.
        item.hItem = reinterpret_cast<HTREEITEM>(cd->dwItemSpec);
        item.pszText = text;
        item.cchTextMax = 16;
        GetItem(&item);
        // Copying through the iterators narrows each char16_t to a char, which keeps the text
        // intact only for ASCII labels such as those used here.
        log.push_back("item " + std::string(text, text + std::char_traits<char16_t>::length(text)) +
                      " level " + std::to_string(tv->iLevel));
        return CDRF_DODEFAULT;
    }
    // Not asked for: the tree sends no post stage, so this must stay silent.
    DWORD OnPostPaint(int, LPNMCUSTOMDRAW) {
        log.push_back("postpaint");
        return CDRF_DODEFAULT;
    }
};

TEST_F(AtlCustomDraw, ATreeViewsReflectedStagesReachItsOwnMembers) {
    CReflectingParent parent;
    RECT r{0, 0, 300, 300};
    ASSERT_NE(nullptr, parent.Create(nullptr, &r, u"parent", WS_POPUP | WS_VISIBLE));
    COwnTree tree;
    RECT tr{0, 0, 200, 200};
    ASSERT_NE(nullptr, tree.Create(parent, &tr, nullptr, WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0, 3));
    HTREEITEM a = tree.InsertItem(u"a", TVI_ROOT, TVI_LAST);
    tree.InsertItem(u"a1", a, TVI_LAST);
    tree.InsertItem(u"b", TVI_ROOT, TVI_LAST);
    // Custom draw is sent for items that are displayed, so "item a1 level 1" depends on "a" being
    // expanded before the repaint.
    tree.Expand(a, TVE_EXPAND);
    Pump();
    tree.log.clear();
    tree.Invalidate();
    tree.UpdateWindow();
    EXPECT_EQ((std::vector<std::string>{"prepaint", "item a level 0", "item a1 level 1", "item b level 0"}),
              tree.log)
        << Join(tree.log);
    parent.DestroyWindow();
}

// An owner-drawn report list: the parent measures and draws the rows through COwnerDraw.
class COwnerParent : public CWindowImpl<COwnerParent, CWindow, CFrameWinTraits>,
                     public WTL::COwnerDraw<COwnerParent> {
public:
    std::vector<std::string> log;
    // DrawItem appends here once per "draw" line. The test clears both vectors together, so
    // rects[i] then belongs to the i-th line of the log.
    std::vector<RECT> rects;

    BEGIN_MSG_MAP(COwnerParent)
    CHAIN_MSG_MAP(WTL::COwnerDraw<COwnerParent>)
    END_MSG_MAP()

    void MeasureItem(LPMEASUREITEMSTRUCT mis) {
        log.push_back("measure " + std::to_string(mis->CtlID));
        // The control reads the height back from the structure after the message returns, so
        // writing it here is the whole answer.
        mis->itemHeight = 30;
    }
    void DrawItem(LPDRAWITEMSTRUCT dis) {
        // itemState is a set of flags, so the selected bit is masked out rather than compared;
        // other states may be set beside it.
        log.push_back("draw " + std::to_string(dis->itemID) +
                      ((dis->itemState & ODS_SELECTED) ? " selected" : ""));
        rects.push_back(dis->rcItem);
    }
    int CompareItem(LPCOMPAREITEMSTRUCT cis) {
        // The values are compared instead of subtracted because itemData is unsigned: 1 minus 4
        // would wrap to a huge number instead of giving a negative order.
        return cis->itemData1 < cis->itemData2 ? -1 : (cis->itemData1 > cis->itemData2 ? 1 : 0);
    }
};

TEST_F(AtlCustomDraw, AnOwnerDrawnListIsMeasuredAndDrawnByTheParentsMembers) {
    COwnerParent parent;
    RECT r{0, 0, 400, 300};
    ASSERT_NE(nullptr, parent.Create(nullptr, &r, u"parent", WS_POPUP | WS_VISIBLE));
    WTL::CListViewCtrl list;
    ASSERT_NE(nullptr, list.Create(parent, RECT{0, 0, 300, 200}, nullptr,
                                   WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 5));
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
    list.InsertItem(0, u"a");
    list.InsertItem(1, u"b");
    // Selecting row 1 makes the two draw lines differ, which shows that itemState reaches the
    // member.
    list.SelectItem(1);
    Pump();
    parent.log.clear();
    parent.rects.clear();
    list.Invalidate();
    list.UpdateWindow();

    // This is an assertion that stops the test, since the lines below index rects[0] and rects[1],
    // which exist only if both rows were drawn. No "measure" line is expected: a repaint does not
    // measure again.
    ASSERT_EQ((std::vector<std::string>{"draw 0", "draw 1 selected"}), parent.log) << Join(parent.log);
    // The measured height gives the rows their place.
    EXPECT_EQ(30, parent.rects[0].bottom - parent.rects[0].top);
    EXPECT_EQ(parent.rects[0].bottom, parent.rects[1].top);

    // The comparison answers the member's order; an unknown member leaves the message alone.
    COMPAREITEMSTRUCT cis{};
    cis.CtlID = 5;
    cis.itemData1 = 9;
    cis.itemData2 = 4;
    // The message is sent by hand. With 9 against 4 the member returns 1; after itemData1 becomes
    // 1, it is 1 against 4 and the answer is -1.
    EXPECT_EQ(1, parent.SendMessage(WM_COMPAREITEM, 5, reinterpret_cast<LPARAM>(&cis)));
    cis.itemData1 = 1;
    EXPECT_EQ(-1, parent.SendMessage(WM_COMPAREITEM, 5, reinterpret_cast<LPARAM>(&cis)));
    parent.DestroyWindow();
}

// A control that draws itself: the parent reflects WM_DRAWITEM, and a member the class does
// not override leaves the reflected message to the next entry of the map.
class CSelfDrawn : public CWindowImpl<CSelfDrawn>, public WTL::COwnerDraw<CSelfDrawn> {
public:
    std::vector<std::string> log;

    // The order matters: COwnerDraw sees the reflected message first, and OnUnhandledDelete runs
    // only if that entry leaves OCM_DELETEITEM unhandled.
    BEGIN_MSG_MAP(CSelfDrawn)
    CHAIN_MSG_MAP_ALT(WTL::COwnerDraw<CSelfDrawn>, 1)
    MESSAGE_HANDLER(OCM_DELETEITEM, OnUnhandledDelete)
    END_MSG_MAP()

    void DrawItem(LPDRAWITEMSTRUCT dis) { log.push_back("draw " + std::to_string(dis->itemID)); }
    LRESULT OnUnhandledDelete(UINT, WPARAM, LPARAM, BOOL&) {
        log.push_back("delete left to the map");
        return TRUE;
    }
};

TEST_F(AtlCustomDraw, ReflectedOwnerDrawReachesTheControl) {
    CReflectingParent parent;
    RECT r{0, 0, 300, 300};
    ASSERT_NE(nullptr, parent.Create(nullptr, &r, u"parent", WS_POPUP | WS_VISIBLE));
    CSelfDrawn self;
    RECT sr{0, 0, 50, 20};
    ASSERT_NE(nullptr, self.Create(parent, &sr, nullptr, WS_CHILD | WS_VISIBLE, 0, 8));

    // No real button is involved; the structure is filled by hand. Reflection picks the child from
    // hwndItem, so that field must name the control.
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = 8;
    dis.itemID = 4;
    dis.hwndItem = self;
    // The TRUE comes from the control's own map and travels back through the parent's reflection
    // to the sender.
    EXPECT_EQ(TRUE, parent.SendMessage(WM_DRAWITEM, 8, reinterpret_cast<LPARAM>(&dis)));
    DELETEITEMSTRUCT del{};
    del.CtlID = 8;
    del.hwndItem = self;
    parent.SendMessage(WM_DELETEITEM, 8, reinterpret_cast<LPARAM>(&del));
    EXPECT_EQ((std::vector<std::string>{"draw 4", "delete left to the map"}), self.log) << Join(self.log);
    parent.DestroyWindow();
}

} // namespace
} // namespace NER::gui::test
