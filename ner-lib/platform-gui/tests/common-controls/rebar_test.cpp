// The rebar's band layout (rows, widths, the children's places, the bar's height), the
// RBN_HEIGHTCHANGE table as bands come and go, band info, sizing by a header drag and by
// RB_MAXIMIZEBAND / RB_MINIMIZEBAND, and the children's notifications passed on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/common-controls/bars_test_util.h"

namespace NER::gui::test {
namespace {

// Drives a rebar control through window messages and checks the geometry, notifications and band
// data it reports. A test makes a rebar, gives it child windows as bands, lets pending messages
// run, and compares rectangles written as text with literal ones. The parent window records the
// notifications, and reading them also empties the record, so a test takes them once after setup
// to start clean. The expected numbers rest on a few fixed sizes: a 400 pixel bar, 2 pixels
// between bands and between rows, and a header in front of the child. In the tests that change one
// rebar step by step, each expectation depends on the steps before it.
class RebarTest : public BarsTest {
protected:
    // A rebar 400 wide at the parent's top, without divider, its band borders 2 pixels.
    HWND MakeRebar(DWORD style = RBS_BANDBORDERS | RBS_VARHEIGHT | CCS_NODIVIDER | CCS_NOPARENTALIGN) {
        // The height passed is 0 because the rebar sets its own from its bands; CCS_NOPARENTALIGN
        // keeps the width at 400 instead of the parent's, which the literal rectangles rely on.
        HWND rb = MakeBar(REBARCLASSNAMEW, style, 60, nullptr, RECT{0, 0, 400, 0});
        return rb;
    }
    // The child starts out under the test's parent window; inserting it as a band is what moves it
    // under the rebar.
    HWND Child(int id) {
        HWND c = MakeChild(m_parent, "child" + std::to_string(id), id, RECT{0, 0, 10, 10});
        return c;
    }
    // Adds the child as a band at index at, where -1 appends. The band's id is the child's control
    // id, so RB_IDTOINDEX can later look it up by the number given to Child. Without a text,
    // RBBIM_TEXT stays out of the mask and the band has no title.
    bool Insert(HWND rb, HWND child, UINT style, int cx, int minW, int minH, const char16_t* text = nullptr,
                int at = -1) {
        REBARBANDINFOW bi{};
        bi.cbSize = sizeof bi;
        bi.fMask =
            RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_ID | (text ? RBBIM_TEXT : 0);
        bi.fStyle = style;
        bi.hwndChild = child;
        bi.cxMinChild = static_cast<UINT>(minW);
        bi.cyMinChild = static_cast<UINT>(minH);
        bi.cx = static_cast<UINT>(cx);
        bi.wID = static_cast<UINT>(GetDlgCtrlID(child));
        bi.lpText = const_cast<LPWSTR>(text);
        bool ok =
            SendMessageW(rb, RB_INSERTBANDW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&bi)) != 0;
        Pump();
        return ok;
    }
    // Gives the band's rectangle in the rebar's client coordinates, or "-" when the index has no
    // band, so a failed query shows up as a text mismatch.
    std::string BandRect(HWND rb, int i) {
        RECT r{};
        if (!SendMessageW(rb, RB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)))
            return "-";
        return RectText(r);
    }
    // The window rectangle comes in screen coordinates; mapping its two corners into the rebar
    // makes it comparable with BandRect.
    std::string ChildRect(HWND rb, HWND c) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, rb, reinterpret_cast<POINT*>(&r), 2);
        return RectText(r);
    }
};

// What a band asks for: cx is the wanted width of the whole band, header included, while minW and
// minH are the least size of the child alone.
struct BandSpec {
    UINT style;
    int cx, minW, minH;
};

TEST_F(RebarTest, BandsAreLaidOutInRows) {
    // The three vectors run in parallel, one entry per band. Wrapping goes by least widths, not
    // wanted ones: 8 + 300 and 8 + 150 with the 2 pixel gap make 468, over 400, so the second band
    // wraps. Two bands wanting 250 need only 58 each, so they share a row and the last shrinks to
    // 148. A child lower than its row is centred: 20 in 24 gives 2 to 22.
    struct Row {
        const char* name;
        std::vector<BandSpec> bands;
        std::vector<std::string> rects;
        std::vector<std::string> children;
        int height;
        int rows;
    };
    // Headers: 2 pixels, and 6 for the gripper once there are two bands.
    const Row rows[] = {
        {"one band takes the width, no gripper",
         {{0, 100, 50, 20}},
         {"{0,0,400,20}"},
         {"{2,0,400,20}"},
         20,
         1},
        {"two bands: the last takes the rest",
         {{0, 150, 50, 20}, {0, 100, 50, 24}},
         {"{0,0,150,24}", "{152,0,400,24}"},
         {"{8,2,150,22}", "{160,0,400,24}"},
         24,
         1},
        {"a break starts a row",
         {{0, 150, 50, 20}, {RBBS_BREAK, 100, 50, 20}},
         {"{0,0,400,20}", "{0,22,400,42}"},
         {"{8,0,400,20}", "{8,22,400,42}"},
         42,
         2},
        {"too wide for the row: the next row",
         {{0, 150, 300, 20}, {0, 100, 150, 20}},
         {"{0,0,400,20}", "{0,22,400,42}"},
         {"{8,0,400,20}", "{8,22,400,42}"},
         42,
         2},
        {"a crowded row gives back from the last band",
         {{0, 250, 50, 20}, {0, 250, 50, 20}},
         {"{0,0,250,20}", "{252,0,400,20}"},
         {"{8,0,250,20}", "{260,0,400,20}"},
         20,
         1},
        {"no gripper, a fixed size",
         {{RBBS_NOGRIPPER, 100, 50, 20}, {RBBS_FIXEDSIZE, 100, 50, 20}},
         {"{0,0,100,20}", "{102,0,400,20}"},
         {"{2,0,100,20}", "{104,0,400,20}"},
         20,
         1},
        {"a hidden band takes no room",
         {{0, 100, 50, 20}, {RBBS_HIDDEN, 100, 50, 20}},
         {"{0,0,400,20}", "-hidden"},
         {"{2,0,400,20}", "-hidden"},
         20,
         1},
        {"child edges", {{RBBS_CHILDEDGE, 100, 50, 20}}, {"{0,0,400,24}"}, {"{2,2,400,22}"}, 24, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HWND rb = MakeRebar();
        std::vector<HWND> children;
        for (size_t i = 0; i < row.bands.size(); ++i) {
            const BandSpec& b = row.bands[i];
            children.push_back(Child(static_cast<int>(200 + i)));
            ASSERT_TRUE(Insert(rb, children.back(), b.style, b.cx, b.minW, b.minH));
        }
        // Checked only after all bands are in, since a later band changes the earlier ones: the
        // first fills all 400 pixels until a second one cuts it back to its own width.
        for (size_t i = 0; i < row.bands.size(); ++i) {
            // The marker stands for a band without a place; only the child's invisibility is
            // checked, and its rectangles are not read.
            if (row.rects[i] == "-hidden") {
                EXPECT_FALSE(IsWindowVisible(children[i])) << "band " << i;
                continue;
            }
            EXPECT_EQ(row.rects[i], BandRect(rb, static_cast<int>(i))) << "band " << i;
            EXPECT_EQ(rb, GetParent(children[i])) << "band " << i;
            EXPECT_TRUE(IsWindowVisible(children[i])) << "band " << i;
            EXPECT_EQ(row.children[i], ChildRect(rb, children[i])) << "child " << i;
        }
        EXPECT_EQ(row.height, SendMessageW(rb, RB_GETBARHEIGHT, 0, 0));
        EXPECT_EQ(row.rows, SendMessageW(rb, RB_GETROWCOUNT, 0, 0));
        RECT w{};
        GetWindowRect(rb, &w);
        EXPECT_EQ(row.height, w.bottom - w.top) << "the rebar is as high as its bar";
        DestroyWindow(rb);
        for (HWND c : children)
            DestroyWindow(c);
    }
}

TEST_F(RebarTest, TheHeightChangeIsToldWhenTheBarGrowsOrShrinks) {
    HWND rb = MakeRebar();
    // Drops whatever creating the rebar reported, so the first step sees only its own
    // notifications.
    TakeNotes();
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> notes;
        int height;
    };
    HWND a = Child(201), b = Child(202), c = Child(203);
    // The steps build on each other and must stay in this order. The height is the sum of the row
    // heights plus 2 between rows: 20 + 2 + 20 = 42, then 30 + 2 + 20 = 52 once the first row
    // grows, and 30 when the second row is hidden or deleted.
    const Step steps[] = {
        {"the first band", [&] { Insert(rb, a, 0, 150, 50, 20); }, {"RBN_HEIGHTCHANGE"}, 20},
        {"a band beside it", [&] { Insert(rb, b, 0, 100, 50, 20); }, {}, 20},
        {"a band on a row of its own",
         [&] { Insert(rb, c, RBBS_BREAK, 100, 50, 20); },
         {"RBN_HEIGHTCHANGE"},
         42},
        {"a taller child in the first row",
         [&] {
             REBARBANDINFOW bi{};
             bi.cbSize = sizeof bi;
             // Only the child size is in the mask, so the band keeps its style and wanted width.
             // Band 1 shares the first row with band 0, and its 30 raises the whole row.
             bi.fMask = RBBIM_CHILDSIZE;
             bi.cxMinChild = 50;
             bi.cyMinChild = 30;
             SendMessageW(rb, RB_SETBANDINFOW, 1, reinterpret_cast<LPARAM>(&bi));
         },
         {"RBN_HEIGHTCHANGE"},
         52},
        {"the text changes, the height does not",
         [&] {
             REBARBANDINFOW bi{};
             bi.cbSize = sizeof bi;
             bi.fMask = RBBIM_TEXT;
             bi.lpText = const_cast<LPWSTR>(u"Address");
             SendMessageW(rb, RB_SETBANDINFOW, 0, reinterpret_cast<LPARAM>(&bi));
         },
         {},
         52},
        {"the second row hidden", [&] { SendMessageW(rb, RB_SHOWBAND, 2, FALSE); }, {"RBN_HEIGHTCHANGE"}, 30},
        {"shown again", [&] { SendMessageW(rb, RB_SHOWBAND, 2, TRUE); }, {"RBN_HEIGHTCHANGE"}, 52},
        {"the second row deleted", [&] { SendMessageW(rb, RB_DELETEBAND, 2, 0); }, {"RBN_HEIGHTCHANGE"}, 30},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        Pump();
        EXPECT_EQ(s.notes, TakeNotes());
        EXPECT_EQ(s.height, SendMessageW(rb, RB_GETBARHEIGHT, 0, 0));
    }
    EXPECT_FALSE(IsWindowVisible(c)) << "a deleted band's child is hidden";
    EXPECT_EQ(2, SendMessageW(rb, RB_GETBANDCOUNT, 0, 0));
    // The ids of the remaining bands still resolve after the delete, while the deleted band's id
    // gives -1.
    EXPECT_EQ(1, SendMessageW(rb, RB_IDTOINDEX, 202, 0));
    EXPECT_EQ(-1, SendMessageW(rb, RB_IDTOINDEX, 203, 0));
}

TEST_F(RebarTest, TheRebarSpansItsParentAndFollowsItsWidth) {
    // Without CCS_NODIVIDER and CCS_NOPARENTALIGN the rebar takes the parent's width and starts
    // its bands 2 pixels down, so a 20 pixel row gives a bar of 22.
    HWND rb = MakeBar(REBARCLASSNAMEW, RBS_VARHEIGHT | RBS_BANDBORDERS, 60);
    HWND a = Child(201);
    Insert(rb, a, 0, 100, 50, 20);
    RECT client{}, r{};
    GetClientRect(m_parent, &client);
    GetWindowRect(rb, &r);
    MapWindowPoints(nullptr, m_parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(RectText(RECT{0, 0, client.right, 22}), RectText(r)) << "the divider's 2 pixels, then the row";
    EXPECT_EQ(22, SendMessageW(rb, RB_GETBARHEIGHT, 0, 0));
    Parent().bars = {rb};
    SetWindowPos(m_parent, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    // Read again because 320 is the width of the whole window, and the bands follow the client
    // area.
    GetClientRect(m_parent, &client);
    EXPECT_EQ(RectText(RECT{0, 2, client.right, 22}), BandRect(rb, 0));
    EXPECT_EQ(RectText(RECT{2, 2, client.right, 22}), ChildRect(rb, a));
}

TEST_F(RebarTest, DraggingAHeaderMovesTheBandsEdge) {
    HWND rb = MakeRebar();
    HWND a = Child(201), b = Child(202);
    Insert(rb, a, 0, 150, 50, 20, nullptr);
    Insert(rb, b, 0, 100, 60, 20, nullptr);
    ASSERT_EQ("{152,0,400,20}", BandRect(rb, 1));
    // The second band starts at 152, so x = 154 is inside its 8 pixel header, on the gripper; 300
    // is past the header, over the child that starts at 160.
    RBHITTESTINFO hit{POINT{154, 10}, 0, 0};
    EXPECT_EQ(1, SendMessageW(rb, RB_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(RBHT_GRABBER, hit.flags);
    hit.pt = POINT{300, 10};
    SendMessageW(rb, RB_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    EXPECT_EQ(RBHT_CLIENT, hit.flags);

    POINT from = Screen(rb, POINT{154, 10});
    m_backend.MouseMove(from.x, from.y);
    m_backend.MouseButton(NerMouseButton::Left, true);
    Pump(); // the press takes the capture before the pointer moves over the child
    // The second band's left edge moves with the pointer: 152 + 40 = 192, the first band ends 2
    // before it at 190, and the child follows its header at 200.
    m_backend.MouseMove(from.x + 40, from.y);
    Pump();
    EXPECT_EQ("{0,0,190,20}", BandRect(rb, 0));
    EXPECT_EQ("{192,0,400,20}", BandRect(rb, 1));
    EXPECT_EQ("{200,0,400,20}", ChildRect(rb, b));
    // Not below the second band's least width (8 + 60).
    m_backend.MouseMove(from.x + 400, from.y);
    Pump();
    // The pointer asks for 552, but the edge stops at 400 - 68 = 332.
    EXPECT_EQ("{332,0,400,20}", BandRect(rb, 1));
    // Nor below the first one's (8 + 50).
    m_backend.MouseMove(from.x - 300, from.y);
    m_backend.MouseButton(NerMouseButton::Left, false);
    Pump();
    EXPECT_EQ("{0,0,58,20}", BandRect(rb, 0));
    // Released: a move changes nothing more.
    m_backend.MouseMove(from.x, from.y);
    Pump();
    EXPECT_EQ("{0,0,58,20}", BandRect(rb, 0));

    // The layout is done inside the message, so the rectangles are read without pumping. The first
    // band gets 400 - 68 - 2 = 330.
    SendMessageW(rb, RB_MAXIMIZEBAND, 0, 0);
    EXPECT_EQ("{0,0,330,20}", BandRect(rb, 0)) << "the other band at its least width";
    SendMessageW(rb, RB_MINIMIZEBAND, 0, 0);
    EXPECT_EQ("{0,0,58,20}", BandRect(rb, 0));
}

TEST_F(RebarTest, BandInfoIsReadBack) {
    HWND rb = MakeRebar();
    HWND a = Child(201);
    Insert(rb, a, RBBS_CHILDEDGE, 150, 50, 20, u"Find");
    char16_t text[16]{};
    REBARBANDINFOW bi{};
    bi.cbSize = sizeof bi;
    bi.fMask =
        RBBIM_STYLE | RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_ID | RBBIM_HEADERSIZE;
    // The caller supplies the buffer and its size in characters; the title is copied into it, with
    // room for the terminator.
    bi.lpText = text;
    bi.cch = 16;
    ASSERT_TRUE(SendMessageW(rb, RB_GETBANDINFOW, 0, reinterpret_cast<LPARAM>(&bi)));
    EXPECT_EQ(RBBS_CHILDEDGE, bi.fStyle);
    EXPECT_EQ(std::u16string(u"Find"), std::u16string(text));
    EXPECT_EQ(a, bi.hwndChild);
    EXPECT_EQ(50u, bi.cxMinChild);
    EXPECT_EQ(20u, bi.cyMinChild);
    // Inserted with 150, but a lone band fills its row, and the query reports the present width.
    EXPECT_EQ(400u, bi.cx) << "the band's width now";
    EXPECT_EQ(201u, bi.wID);
    RECT borders{};
    SendMessageW(rb, RB_GETBANDBORDERS, 0, reinterpret_cast<LPARAM>(&borders));
    EXPECT_EQ(static_cast<LONG>(bi.cxHeader), borders.left);
    EXPECT_GT(borders.left, 2 + 20) << "the title is in the header";
    // The 2 pixels above the child come from RBBS_CHILDEDGE, the same edge that makes a 20 pixel
    // child need a 24 pixel band.
    EXPECT_EQ(2, borders.top);
    // There is one band, so index 5 must be refused.
    EXPECT_FALSE(SendMessageW(rb, RB_GETBANDINFOW, 5, reinterpret_cast<LPARAM>(&bi)));
}

TEST_F(RebarTest, ChildrenNotificationsGoOnToTheParent) {
    HWND rb = MakeRebar();
    // CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from sizing and placing itself, which is
    // left to the rebar.
    HWND tb = MakeBar(TOOLBARCLASSNAMEW, TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN, 70);
    SendMessageW(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(Images()));
    TBBUTTON b[] = {Btn(0, 101)};
    SendMessageW(tb, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(b));
    Insert(rb, tb, 0, 100, 23, 22);
    // Inserting the band makes the bar grow and so reports a height change; it is dropped here to
    // leave only what the click causes.
    TakeNotes();
    ClickAt(tb, POINT{11, 11});
    // The toolbar now sits in the rebar, yet both messages must arrive at the outer parent, once
    // each and in this order.
    EXPECT_EQ((std::vector<std::string>{"NM_CLICK 101", "WM_COMMAND 101"}), TakeNotes());
}

} // namespace
} // namespace NER::gui::test
