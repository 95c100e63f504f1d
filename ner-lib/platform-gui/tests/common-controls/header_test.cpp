// The header control: divider tracking and its notifications, clicks, double clicks, hit tests,
// layout, order and dragging, custom draw.
#include "platform-gui/tests/common-controls/common_controls_test_util.h"

namespace NER::gui::test {
namespace {

// Drives a header control with simulated mouse and key input and with direct messages, then
// compares its notifications, geometry, drawing calls and accessibility answers with expected
// values. Each test gets its control from MakeHeader, which leaves the notes empty, and many
// expected positions follow from the widths given there. Drag plays a press, moves and a release,
// handling messages after each step, and Width reads the outcome back. Where a test plays a parent
// that refuses or steers something, it sets an entry in Answers before acting.
class HeaderTest : public CommonControlTest {
protected:
    // Three items of 100, 0 and 80 pixels: the second one hidden.
    HWND MakeHeader(DWORD style = HDS_BUTTONS | HDS_FULLDRAG, std::vector<int> widths = {100, 0, 80}) {
        HWND h =
            CreateWindowExW(0, WC_HEADERW, nullptr, WS_CHILD | WS_VISIBLE | style, 10, 10, 400, 24, m_parent,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(5)), nullptr, nullptr);
        // The default widths put the edges at 100, 100 and 180: item 1 takes no room, and item 2
        // starts where item 0 ends.
        for (size_t i = 0; i < widths.size(); ++i) {
            std::u16string text = u"H" + Num(static_cast<int>(i));
            HDITEMW it{};
            it.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
            it.cxy = widths[i];
            it.pszText = text.data();
            it.fmt = HDF_LEFT | HDF_STRING;
            SendMessageW(h, HDM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&it));
        }
        Pump();
        // Inserting items may notify the parent too, so those lines are dropped here.
        Notes().clear();
        return h;
    }
    // The points are in the header's client area. Messages are pumped after each step, so each
    // move is handled on its own and gives its own notifications. Escape comes while the button is
    // still down, because it has to end a drag that is in progress.
    void Drag(HWND h, POINT from, std::vector<POINT> moves, bool escape = false) {
        POINT p = ToScreen(h, from);
        m_backend.MouseMove(p.x, p.y);
        m_backend.MouseButton(NerMouseButton::Left, true);
        Pump();
        for (POINT m : moves) {
            POINT q = ToScreen(h, m);
            m_backend.MouseMove(q.x, q.y);
            Pump();
        }
        if (escape) {
            m_backend.KeyPress(VK_ESCAPE);
            Pump();
        }
        m_backend.MouseButton(NerMouseButton::Left, false);
        Pump();
    }
    static int Width(HWND h, int item) {
        HDITEMW it{};
        it.mask = HDI_WIDTH;
        SendMessageW(h, HDM_GETITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
        return it.cxy;
    }
};

// The edge at 100 is grabbed at 98, so moves to 118 and 128 give widths of 120 and 130. With
// HDS_FULLDRAG each track step is followed by a changing and changed pair; without it one pair
// comes after the end of tracking. Escape sends one more pair back to 100 before tracking ends.
TEST_F(HeaderTest, ADividerDragTracksAndChangesTheWidth) {
    struct Case {
        const char* name;
        DWORD style;
        bool escape;
        std::vector<std::string> notes;
        int width;
    };
    const Case cases[] = {
        {"full drag changes the width as the pointer moves",
         HDS_BUTTONS | HDS_FULLDRAG,
         false,
         {"HDN_BEGINTRACKW 0 w=100", "HDN_TRACKW 0 w=120", "HDN_ITEMCHANGINGW 0 w=120",
          "HDN_ITEMCHANGEDW 0 w=120", "HDN_TRACKW 0 w=130", "HDN_ITEMCHANGINGW 0 w=130",
          "HDN_ITEMCHANGEDW 0 w=130", "HDN_ENDTRACKW 0 w=130"},
         130},
        {"without full drag the width changes at the end",
         HDS_BUTTONS,
         false,
         {"HDN_BEGINTRACKW 0 w=100", "HDN_TRACKW 0 w=120", "HDN_TRACKW 0 w=130", "HDN_ENDTRACKW 0 w=130",
          "HDN_ITEMCHANGINGW 0 w=130", "HDN_ITEMCHANGEDW 0 w=130"},
         130},
        {"escape puts the width back",
         HDS_BUTTONS | HDS_FULLDRAG,
         true,
         {"HDN_BEGINTRACKW 0 w=100", "HDN_TRACKW 0 w=120", "HDN_ITEMCHANGINGW 0 w=120",
          "HDN_ITEMCHANGEDW 0 w=120", "HDN_TRACKW 0 w=130", "HDN_ITEMCHANGINGW 0 w=130",
          "HDN_ITEMCHANGEDW 0 w=130", "HDN_ITEMCHANGINGW 0 w=100", "HDN_ITEMCHANGEDW 0 w=100",
          "HDN_ENDTRACKW 0 w=100"},
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND h = MakeHeader(c.style);
        // The header needs the focus for Escape to reach it. Taking the focus can leave notes of
        // its own, so they are cleared before the drag.
        SetFocus(h);
        Pump();
        Notes().clear();
        // Grabbed 2 pixels left of the edge: the edge follows the pointer at that distance.
        Drag(h, POINT{98, 10}, {POINT{118, 10}, POINT{128, 12}}, c.escape);
        EXPECT_EQ(Join(TakeNotes({"HDN_"})), Join(c.notes));
        EXPECT_EQ(Width(h, 0), c.width);
        // The mouse capture must be gone after the drag, also when Escape ended it.
        EXPECT_NE(GetCapture(), h);
        // The next case makes its header at the same place, so this one has to go first or the two
        // would overlap.
        DestroyWindow(h);
        Pump();
    }
}

TEST_F(HeaderTest, ARefusedBeginTrackOrChangeKeepsTheWidth) {
    HWND h = MakeHeader();
    // TRUE refuses the tracking at its start: the begin note is the only one, and no track, change
    // or end follows.
    Answers()[HDN_BEGINTRACKW] = [](NMHDR*) -> LRESULT { return TRUE; };
    Drag(h, POINT{98, 10}, {POINT{140, 10}});
    EXPECT_EQ(Join(TakeNotes({"HDN_"})), Join({"HDN_BEGINTRACKW 0 w=100"}));
    EXPECT_EQ(Width(h, 0), 100);
    // Tracking has to be allowed again, so that only the refused change can keep the width. The
    // same drag would otherwise give 142.
    Answers().clear();
    Answers()[HDN_ITEMCHANGINGW] = [](NMHDR*) -> LRESULT { return TRUE; };
    Drag(h, POINT{98, 10}, {POINT{140, 10}});
    EXPECT_EQ(Width(h, 0), 100);
    HDITEMW it{};
    it.mask = HDI_WIDTH;
    it.cxy = 50;
    // The parent's refusal holds for a width set by message as well, and the sender learns of it
    // through FALSE.
    EXPECT_FALSE(SendMessageW(h, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(Width(h, 0), 100);
}

TEST_F(HeaderTest, ADoubleClickOnADividerOrAnItemAndAClick) {
    HWND h = MakeHeader();
    // One pixel right of the edge at 100 lies the grip of hidden item 1, not that of item 0. Two
    // clicks without a clock step between them make a double click.
    POINT divider = ToScreen(h, POINT{101, 10});
    m_backend.Click(divider.x, divider.y);
    m_backend.Click(divider.x, divider.y);
    Pump();
    POINT item = ToScreen(h, POINT{150, 10});
    // Moving the clock on keeps the next click from pairing with the one before. The single click
    // gives one item click; the pair after the second step gives an item click and then a double
    // click.
    m_backend.AdvanceClock(1000);
    m_backend.Click(item.x, item.y);
    m_backend.AdvanceClock(1000);
    m_backend.Click(item.x, item.y);
    m_backend.Click(item.x, item.y);
    Pump();
    // The divider right of the hidden item pulls it open: ONDIVOPEN belongs to item 1.
    EXPECT_EQ(Join(TakeNotes({"HDN_DIVIDERDBLCLICKW", "HDN_ITEMCLICKW", "HDN_ITEMDBLCLICKW"})),
              Join({"HDN_DIVIDERDBLCLICKW 1 w=0", "HDN_ITEMCLICKW 2 w=80", "HDN_ITEMCLICKW 2 w=80",
                    "HDN_ITEMDBLCLICKW 2 w=80"}));
}

TEST_F(HeaderTest, HitTestsAndItemRectangles) {
    HWND h = MakeHeader();
    struct Case {
        POINT pt;
        UINT flags;
        int item;
    };
    // Around the edge at 100, x=97 grips item 0, while x=101 opens hidden item 1. At the last
    // edge, 180, both sides grip item 2. Past it but within the 400 by 24 header nothing is hit,
    // and points outside name the side they lie on. All of these give item -1.
    const Case cases[] = {
        {{50, 10}, HHT_ONHEADER, 0},  {{97, 10}, HHT_ONDIVIDER, 0},  {{101, 10}, HHT_ONDIVOPEN, 1},
        {{120, 10}, HHT_ONHEADER, 2}, {{179, 10}, HHT_ONDIVIDER, 2}, {{183, 10}, HHT_ONDIVIDER, 2},
        {{300, 10}, HHT_NOWHERE, -1}, {{50, -3}, HHT_ABOVE, -1},     {{50, 30}, HHT_BELOW, -1},
        {{-3, 10}, HHT_TOLEFT, -1},   {{405, 10}, HHT_TORIGHT, -1},
    };
    for (const Case& c : cases) {
        HDHITTESTINFO info{};
        info.pt = c.pt;
        LRESULT r = SendMessageW(h, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(info.flags, c.flags) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(info.iItem, c.item) << c.pt.x << "," << c.pt.y;
        // The message returns the item index as well as storing it in the structure.
        EXPECT_EQ(r, c.item);
    }
    RECT r{};
    ASSERT_TRUE(SendMessageW(h, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
    // Hidden item 1 adds nothing, so item 2 runs from 100 to 180.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right, 180);
    EXPECT_EQ(r.bottom, 24);
    // Index 3 is one past the last item, so there is no rectangle.
    EXPECT_FALSE(SendMessageW(h, HDM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r)));
}

TEST_F(HeaderTest, LayoutTakesOneTextLineOffTheTopAndHiddenHeadersNothing) {
    HWND h = MakeHeader();
    RECT area{0, 0, 300, 200};
    WINDOWPOS wp{};
    // The layout holds pointers only: the header's place arrives in wp, and what is left for the
    // parent in area.
    HDLAYOUT layout{&area, &wp};
    ASSERT_TRUE(SendMessageW(h, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
    HDC dc = GetDC(h);
    // The expected height is measured with the stock GUI font, as the test gives the header no
    // font. The former font is selected back before the DC is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    // One text line plus 8 pixels: a font 13 high gives a header of 21, and the remaining area
    // then starts at 21.
    EXPECT_EQ(wp.cy, tm.tmHeight + 8);
    EXPECT_EQ(wp.cx, 300);
    EXPECT_EQ(area.top, tm.tmHeight + 8);
    SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) | static_cast<LONG>(HDS_HIDDEN));
    RECT again{0, 0, 300, 200};
    ASSERT_TRUE(SendMessageW(h, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
    // area already starts below the first layout's header, so a fresh rectangle is needed to show
    // that a hidden header leaves the top at 0.
    layout.prc = &again;
    ASSERT_TRUE(SendMessageW(h, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
    EXPECT_EQ(again.top, 0);
    EXPECT_EQ(wp.cy, 0);
}

TEST_F(HeaderTest, DraggingAnItemMovesItInTheOrderUnlessRefused) {
    HWND h = MakeHeader(HDS_BUTTONS | HDS_DRAGDROP, {100, 60, 80});
    // The edges are at 100, 160 and 240. Item 0 is picked up at 30 and dropped at 200, over item
    // 2, which makes it the last one. The click code is in the filter to show that a drag does not
    // count as a click.
    Drag(h, POINT{30, 10}, {POINT{60, 10}, POINT{200, 10}});
    EXPECT_EQ(Join(TakeNotes({"HDN_BEGINDRAG", "HDN_ENDDRAG", "HDN_ITEMCLICKW"})),
              Join({"HDN_BEGINDRAG 0 w=100", "HDN_ENDDRAG 0 order=2"}));
    int order[3] = {};
    ASSERT_TRUE(SendMessageW(h, HDM_GETORDERARRAY, 3, reinterpret_cast<LPARAM>(order)));
    // The array goes from shown position to item index, so item 0 now comes after 60 + 80 pixels,
    // at 140.
    EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{1, 2, 0}));
    RECT r{};
    SendMessageW(h, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(SendMessageW(h, HDM_ORDERTOINDEX, 0, 0), 1);
    // TRUE at the end of the drag keeps the old order. Item 0, now at 140 to 240, is picked up at
    // 150 and dropped at 5, which would otherwise have moved it to the front.
    Answers()[HDN_ENDDRAG] = [](NMHDR*) -> LRESULT { return TRUE; };
    Drag(h, POINT{150, 10}, {POINT{120, 10}, POINT{5, 10}});
    ASSERT_TRUE(SendMessageW(h, HDM_GETORDERARRAY, 3, reinterpret_cast<LPARAM>(order)));
    EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{1, 2, 0}));
    // Names item 0 twice and item 2 not at all. An order must hold each item once, so it is
    // refused.
    int bad[3] = {0, 0, 1};
    EXPECT_FALSE(SendMessageW(h, HDM_SETORDERARRAY, 3, reinterpret_cast<LPARAM>(bad)));
}

TEST_F(HeaderTest, CustomDrawAsksPerItemAndSkipsWhatTheParentDraws) {
    HWND h = MakeHeader(HDS_BUTTONS, {100, 60, 80});
    // The first answer asks for a call per item and one after the whole paint. Item 1 is skipped,
    // so it has neither text nor an after-paint call; the other two are drawn and then reported
    // again.
    Answers()[NM_CUSTOMDRAW] = [](NMHDR* hdr) -> LRESULT {
        auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(hdr);
        if (cd->dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        if (cd->dwDrawStage == CDDS_ITEMPREPAINT)
            return cd->dwItemSpec == 1 ? CDRF_SKIPDEFAULT : CDRF_NOTIFYPOSTPAINT;
        return CDRF_DODEFAULT;
    };
    CNerPaintRecorder rec;
    // With the recorder set, the notify handler writes into the same list as the drawing calls,
    // which shows the order between them. It points to a local, so it is cleared again once the
    // paint is done.
    Recorder() = &rec;
    rec.Start();
    InvalidateRect(h, nullptr, TRUE);
    // Paints at once, so the drawing falls between Start and Stop.
    UpdateWindow(h);
    rec.Stop();
    Recorder() = nullptr;
    std::vector<std::string> lines;
    // Drops the "notify " prefix and cuts text calls at their second comma, which leaves the DC
    // and the text. This works as long as the text has no comma. Other drawing calls are ignored.
    for (const std::string& l : rec.Lines()) {
        if (l.rfind("notify ", 0) == 0)
            lines.push_back(l.substr(7));
        else if (l.rfind("DrawTextW(", 0) == 0)
            lines.push_back(l.substr(0, l.find(',', l.find(',') + 1)));
    }
    EXPECT_EQ(
        Join(lines),
        Join({"NM_CUSTOMDRAW PREPAINT", "NM_CUSTOMDRAW ITEMPREPAINT 0", "DrawTextW(dc1, \"H0\"",
              "NM_CUSTOMDRAW ITEMPOSTPAINT 0", "NM_CUSTOMDRAW ITEMPREPAINT 1", "NM_CUSTOMDRAW ITEMPREPAINT 2",
              "DrawTextW(dc1, \"H2\"", "NM_CUSTOMDRAW ITEMPOSTPAINT 2", "NM_CUSTOMDRAW POSTPAINT"}));
}

TEST_F(HeaderTest, CallbackTextsAndImagesAreAskedWhenDrawnOrReadAndKeptWhenTheParentSaysSo) {
    // Static, so the lambda can use both without a capture. Their values stay from round to round,
    // which is why each round sets them anew.
    static std::vector<std::string> asked;
    static bool keep = false;
    Answers()[HDN_GETDISPINFOW] = [](NMHDR* hdr) -> LRESULT {
        auto* di = reinterpret_cast<NMHDDISPINFOW*>(hdr);
        asked.push_back(std::to_string(di->iItem) + ((di->mask & HDI_TEXT) ? " text" : "") +
                        ((di->mask & HDI_IMAGE) ? " image" : "") + " p" + std::to_string(di->lParam));
        // The text goes into the buffer the control supplies and needs its terminator: "Asked0"
        // takes seven units.
        if (di->mask & HDI_TEXT) {
            std::u16string t = u"Asked" + Num(di->iItem);
            std::copy(t.begin(), t.end(), di->pszText);
            di->pszText[t.size()] = 0;
        }
        if (di->mask & HDI_IMAGE)
            di->iImage = 1;
        // HDI_DI_SETITEM tells the control to store the answer in the item, so it has no need to
        // ask again.
        if (keep)
            di->mask |= HDI_DI_SETITEM;
        return 0;
    };
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept" : "asked each time");
        keep = kept;
        asked.clear();
        HWND h = MakeHeader(HDS_BUTTONS, {100, 80});
        HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 2, 1);
        // At 32 by 16 the bitmap is added as two images of 16 by 16, which makes the index 1 in
        // the answer valid.
        HBITMAP bmp = CreateBitmap(32, 16, 1, 32, nullptr);
        ImageList_Add(images, bmp, nullptr);
        SendMessageW(h, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
        HDITEMW it{};
        it.mask = HDI_TEXT | HDI_IMAGE | HDI_FORMAT | HDI_LPARAM;
        // These two values stand for no text and no image of their own: they make the control ask
        // the parent. Item 1 is left as it was and is never asked for.
        it.pszText = LPSTR_TEXTCALLBACKW;
        it.iImage = I_IMAGECALLBACK;
        it.fmt = HDF_LEFT | HDF_STRING | HDF_IMAGE;
        it.lParam = 77;
        asked.clear();
        SendMessageW(h, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
        CNerPaintRecorder rec;
        rec.Start();
        // The second paint shows the difference: a stored answer is asked for once, an unstored
        // one at each paint, so two or four requests in all.
        for (int paint = 0; paint < 2; ++paint) {
            InvalidateRect(h, nullptr, TRUE);
            UpdateWindow(h);
        }
        rec.Stop();
        std::vector<std::string> texts;
        for (const std::string& l : rec.Lines())
            if (l.rfind("DrawTextW(", 0) == 0)
                texts.push_back(l.substr(0, l.find(',', l.find(',') + 1)));
        // Each paint draws both items on the DC of its own BeginPaint.
        EXPECT_EQ(Join(texts), Join({"DrawTextW(dc1, \"Asked0\"", "DrawTextW(dc1, \"H1\"",
                                     "DrawTextW(dc2, \"Asked0\"", "DrawTextW(dc2, \"H1\""}));
        // The image first, as it is drawn left of the text; only the callback item is asked.
        std::vector<std::string> once = {"0 image p77", "0 text p77"};
        std::vector<std::string> expected = once;
        if (!kept)
            expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_EQ(Join(asked), Join(expected));
        asked.clear();
        char16_t buf[32] = {};
        HDITEMW got{};
        got.mask = HDI_TEXT | HDI_IMAGE;
        got.pszText = buf;
        got.cchTextMax = 32;
        SendMessageW(h, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&got));
        EXPECT_EQ(std::u16string(buf), u"Asked0");
        EXPECT_EQ(got.iImage, 1);
        // Reading the item asks for image and text again, unless the first paint stored them.
        EXPECT_EQ(asked.size(), kept ? 0u : 2u);
        // The window goes first, as it still refers to the image list. The list holds its own copy
        // of the bitmap, so both are freed.
        DestroyWindow(h);
        ImageList_Destroy(images);
        DeleteObject(bmp);
        Pump();
    }
}

TEST_F(HeaderTest, TheStandardObjectGivesTheItemsAsColumnHeaderChildren) {
    // Items of 100, 0 and 80 pixels, the third one shown first; the header 400 wide.
    HWND h = MakeHeader();
    // Item 2 now covers 0 to 80, item 0 80 to 180, and hidden item 1 sits at 180 with no width.
    int order[3] = {2, 0, 1};
    SendMessageW(h, HDM_SETORDERARRAY, 3, reinterpret_cast<LPARAM>(order));
    IAccessible* acc = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(h, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc)),
              S_OK);
    LONG count = 0;
    EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    // Child ids are passed as VT_I4 variants; CHILDID_SELF stands for the header itself.
    auto id = [](LONG v) {
        VARIANT c{};
        c.vt = VT_I4;
        c.lVal = v;
        return c;
    };
    VARIANT role{};
    acc->get_accRole(id(CHILDID_SELF), &role);
    EXPECT_EQ(role.lVal, ROLE_SYSTEM_LIST);
    struct Case {
        LONG child;
        const char16_t* name;
        LONG left; // in the header's client
        LONG width;
        LONG state;
    };
    // Child ids are the item index plus one and do not follow the shown order: child 1 is H0
    // although it is shown second.
    const Case cases[] = {
        {1, u"H0", 80, 100, STATE_SYSTEM_NORMAL},
        {2, u"H1", 180, 0, STATE_SYSTEM_INVISIBLE},
        {3, u"H2", 0, 80, STATE_SYSTEM_NORMAL},
    };
    // Accessible locations are in screen coordinates, so the client positions in the table are
    // offset by this point.
    POINT origin = ToScreen(h, POINT{0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        BSTR name = nullptr;
        ASSERT_EQ(acc->get_accName(id(c.child), &name), S_OK);
        EXPECT_EQ(std::u16string(name), c.name);
        // The caller owns the returned string and has to free it.
        SysFreeString(name);
        acc->get_accRole(id(c.child), &role);
        EXPECT_EQ(role.lVal, ROLE_SYSTEM_COLUMNHEADER);
        VARIANT state{};
        ASSERT_EQ(acc->get_accState(id(c.child), &state), S_OK);
        EXPECT_EQ(state.lVal, c.state);
        LONG x = 0, y = 0, w = 0, ht = 0;
        ASSERT_EQ(acc->accLocation(&x, &y, &w, &ht, id(c.child)), S_OK);
        EXPECT_EQ(x, origin.x + c.left);
        EXPECT_EQ(y, origin.y);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(ht, 24);
    }
    // An item pushed past the right edge is off screen.
    HDITEMW wide{};
    wide.mask = HDI_WIDTH;
    // Item 2 is shown first, so at 500 wide it pushes item 0 beyond the 400 pixels of the header.
    wide.cxy = 500;
    SendMessageW(h, HDM_SETITEMW, 2, reinterpret_cast<LPARAM>(&wide));
    VARIANT state{};
    acc->get_accState(id(1), &state);
    EXPECT_EQ(state.lVal, STATE_SYSTEM_OFFSCREEN);
    // The hit test further down counts on the former widths.
    wide.cxy = 80;
    SendMessageW(h, HDM_SETITEMW, 2, reinterpret_cast<LPARAM>(&wide));

    // Navigation follows the shown order: H2, H0, H1.
    struct Nav {
        LONG from;
        LONG dir;
        HRESULT hr;
        LONG to;
    };
    // The children are shown as 3, 1, 2. A step past either end gives S_FALSE, an id without an
    // item E_INVALIDARG. The hidden item still counts: it is the last child.
    const Nav navs[] = {
        {CHILDID_SELF, NAVDIR_FIRSTCHILD, S_OK, 3},
        {CHILDID_SELF, NAVDIR_LASTCHILD, S_OK, 2},
        {3, NAVDIR_NEXT, S_OK, 1},
        {1, NAVDIR_RIGHT, S_OK, 2},
        {2, NAVDIR_NEXT, S_FALSE, 0},
        {1, NAVDIR_PREVIOUS, S_OK, 3},
        {3, NAVDIR_LEFT, S_FALSE, 0},
        {7, NAVDIR_NEXT, E_INVALIDARG, 0},
    };
    for (const Nav& n : navs) {
        SCOPED_TRACE(std::to_string(n.from) + " dir " + std::to_string(n.dir));
        VARIANT end{};
        EXPECT_EQ(acc->accNavigate(n.dir, id(n.from), &end), n.hr);
        if (n.hr == S_OK)
            EXPECT_EQ(end.lVal, n.to);
    }
    // A hit on the first shown item, and the default action clicks it.
    VARIANT hit{};
    EXPECT_EQ(acc->accHitTest(origin.x + 20, origin.y + 5, &hit), S_OK);
    EXPECT_EQ(hit.lVal, 3);
    BSTR action = nullptr;
    ASSERT_EQ(acc->get_accDefaultAction(id(3), &action), S_OK);
    EXPECT_EQ(std::u16string(action), u"Click");
    SysFreeString(action);
    // Empties the notes, so that the click below can only come from the default action.
    TakeNotes();
    EXPECT_EQ(acc->accDoDefaultAction(id(3)), S_OK);
    // Child 3 is item 2. Here the note has no width, unlike the "w=80" that follows a mouse click.
    EXPECT_EQ(Join(TakeNotes({"HDN_ITEMCLICKW"})), Join({"HDN_ITEMCLICKW 2"}));
    BSTR name = nullptr;
    // With three items, id 4 is the first one out of range.
    EXPECT_EQ(acc->get_accName(id(4), &name), E_INVALIDARG);
    acc->Release();
}

} // namespace
} // namespace NER::gui::test
