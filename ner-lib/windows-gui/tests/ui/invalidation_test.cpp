// What a change of an element invalidates in its host: moves and resizes, repaint-only
// refreshes, hidden and detached elements, the coalesced relayout on the virtual clock, and the
// accessibility events through the layer's in-process hooks.
#include <gtest/gtest.h>

#include <vector>

#include "windows-gui/tests/ui/paint_support.h"

namespace NER::gui::test {
namespace {

// Each test applies one change to a hosted tree and compares the window's update region with the
// expected rectangles. Changed and Of both create GDI regions and record them in m_regions, so
// tests may use the handles freely and must not delete them. Regions are compared by shape, in
// client coordinates.
class UIInvalidation : public PaintTest {
protected:
    // The host's update region after the change, as a region a test compares.
    HRGN Changed(const std::function<void()>& change) {
        // Drops whatever was already waiting to be painted, so that the region read afterwards
        // comes from the change alone.
        ValidateRect(m_window->m_hWnd, nullptr);
        change();
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        // GetUpdateRgn copies into a region that must already exist. FALSE leaves the background
        // unerased, and no message is pumped before this call, since a paint would validate the
        // region first.
        GetUpdateRgn(m_window->m_hWnd, rgn, FALSE);
        m_regions.push_back(rgn);
        return rgn;
    }
    // An empty list gives an empty region, which is how a test says that nothing was invalidated.
    HRGN Of(const std::vector<RECT>& rects) {
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        for (const RECT& r : rects) {
            HRGN one = CreateRectRgn(r.left, r.top, r.right, r.bottom);
            CombineRgn(rgn, rgn, one, RGN_OR);
            // CombineRgn has copied the shape into rgn, so the single rectangle can go at once.
            DeleteObject(reinterpret_cast<HGDIOBJ>(one));
        }
        m_regions.push_back(rgn);
        return rgn;
    }
    void TearDown() override {
        for (HRGN r : m_regions)
            DeleteObject(reinterpret_cast<HGDIOBJ>(r));
        PaintTest::TearDown();
    }
    std::vector<HRGN> m_regions;
};

// Text for failure messages only. It gives the bounding box, so the L-shaped strips {50,10,60,40}
// and {10,30,50,40} print as {10,10,60,40}.
std::string Box(HRGN rgn) {
    RECT r{};
    GetRgnBox(rgn, &r);
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

TEST_F(UIInvalidation, MovesAndResizesInvalidateWhatChanged) {
    struct Case {
        const char* name;
        bool wraps;
        CNerUIRect to;
        std::vector<RECT> expected;
    };
    // Every case starts from (10,10,50,30).
    const Case cases[] = {
        {"grown right: only the new strip", false, CNerUIRect(10, 10, 60, 30), {{50, 10, 60, 30}}},
        {"grown right and down: the two strips",
         false,
         CNerUIRect(10, 10, 60, 40),
         {{50, 10, 60, 40}, {10, 30, 50, 40}}},
        {"shrunk: the strips it left", false, CNerUIRect(10, 10, 40, 30), {{40, 10, 50, 30}}},
        {"moved: old and new", false, CNerUIRect(20, 20, 60, 40), {{10, 10, 50, 30}, {20, 20, 60, 40}}},
        {"same place: nothing", false, CNerUIRect(10, 10, 50, 30), {}},
        {"wrapping text grown: whole", true, CNerUIRect(10, 10, 60, 30), {{10, 10, 60, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pane = new CFixedPane;
        auto* t = new CNerUIText(CStringW(u"text"));
        // Wrapping is the only difference from the first case: the same growth to 60 now
        // invalidates the whole element, not just the strip from 50 to 60.
        if (c.wraps)
            t->SetProperty(NerUIProp::CharWrap, true);
        pane->Put(t, CNerUIRect(10, 10, 50, 30));
        Host(pane, 100, 60);
        HRGN got = Changed([&] {
            pane->Move(0, c.to);
            t->SetRect(c.to, true);
        });
        // EqualRgn looks at the covered area, so neither the order of the expected strips nor the
        // way they are cut matters.
        EXPECT_TRUE(EqualRgn(got, Of(c.expected))) << Box(got);
        // Each case hosts a new pane in a new window. The pointer is cleared because its reference
        // has just been given up.
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

TEST_F(UIInvalidation, HiddenAndDetachedElementsStaySilent) {
    auto* pane = new CFixedPane;
    auto* t = new CNerUIText(CStringW(u"text"));
    pane->Put(t, CNerUIRect(10, 10, 50, 30));
    Host(pane, 100, 60);
    // The rectangle stays the same and only the visibility flag turns false, so the old area is
    // the whole change.
    HRGN hide = Changed([&] { t->SetRect(CNerUIRect(10, 10, 50, 30), false); });
    EXPECT_TRUE(EqualRgn(hide, Of({{10, 10, 50, 30}}))) << "going hidden repaints where it was";
    // Already hidden, the element moves and grows without touching the update region.
    HRGN hidden = Changed([&] { t->SetRect(CNerUIRect(20, 20, 70, 50), false); });
    EXPECT_TRUE(EqualRgn(hidden, Of({}))) << Box(hidden);
    // No pane takes this element, so the smart pointer is what keeps it alive during the test.
    CNerRefPtr<CNerUIText> loose(new CNerUIText(CStringW(u"loose")));
    HRGN detached = Changed([&] {
        loose->SetRect(CNerUIRect(0, 0, 30, 30), true);
        loose->SetRect(CNerUIRect(5, 5, 40, 40), true);
        loose->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
    });
    EXPECT_TRUE(EqualRgn(detached, Of({}))) << Box(detached);
}

TEST_F(UIInvalidation, RepaintOnlyRefreshesSkipElementsThatCoverTheirBackgroundUnlessForced) {
    auto* pane = new CFixedPane;
    auto* coloured = new CNerUIText(CStringW(u"a"));
    // With a background colour of its own the element covers what lies behind it, which is what
    // the plain repaint below tests for.
    coloured->SetProperty(NerUIProp::BackgroundColor, 0xFF);
    auto* plain = new CNerUIText(CStringW(u"b"));
    pane->Put(coloured, CNerUIRect(0, 0, 20, 20));
    pane->Put(plain, CNerUIRect(30, 0, 50, 20));
    Host(pane, 60, 30);
    EXPECT_TRUE(EqualRgn(Changed([&] { coloured->Refresh(NerUIRefresh::Repaint); }), Of({})));
    EXPECT_TRUE(EqualRgn(Changed([&] { coloured->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force); }),
                         Of({{0, 0, 20, 20}})));
    EXPECT_TRUE(EqualRgn(Changed([&] { plain->Refresh(NerUIRefresh::Repaint); }), Of({{30, 0, 50, 20}})));
    // A pane told to repaint with its children hands the repaint to them (the coloured one
    // still covers its background), not to itself.
    pane->SetProperty(NerUIProp::BackgroundColor, 0xFFFFFF);
    // The pane's new colour was set outside Changed, so the ValidateRect in there discards any
    // repaint it caused and only the refresh counts.
    HRGN children = Changed([&] { pane->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Children); });
    EXPECT_TRUE(EqualRgn(children, Of({{30, 0, 50, 20}}))) << Box(children);
    HRGN forced =
        Changed([&] { pane->Refresh(NerUIRefresh::Repaint | NerUIRefresh::Children | NerUIRefresh::Force); });
    EXPECT_TRUE(EqualRgn(forced, Of({{0, 0, 20, 20}, {30, 0, 50, 20}}))) << Box(forced);
    // A colour change repaints even an element that covers its background.
    HRGN recoloured = Changed([&] { coloured->SetProperty(NerUIProp::BackgroundColor, 0xFF00); });
    EXPECT_TRUE(EqualRgn(recoloured, Of({{0, 0, 20, 20}}))) << Box(recoloured);
}

TEST_F(UIInvalidation, TenTextChangesWithinTenMillisecondsGiveOneRelayout) {
    auto* pane = new CFixedPane;
    auto* t = new CNerUIText(CStringW(u"0"));
    pane->Put(t, CNerUIRect(0, 0, 50, 20));
    Host(pane, 60, 30);
    // Lets a layout still due from hosting run before the counter is read.
    m_backend.AdvanceClock(100);
    Pump();
    const int before = m_window->m_layouts;
    // Ten changes in ten milliseconds: the first asks for the deferred layout; the others
    // find it asked for already.
    for (int i = 1; i <= 10; ++i) {
        t->SetText(CStringW(std::u16string(static_cast<size_t>(i), u'x').c_str()));
        // Checked before the clock moves, so round ten also proves that the first nine
        // milliseconds brought no layout.
        EXPECT_EQ(before, m_window->m_layouts) << "nothing is laid out at once";
        m_backend.AdvanceClock(1);
        Pump();
    }
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_EQ(before + 1, m_window->m_layouts);
    // The layout measured the last text.
    CNerUISize s(1000, 1000);
    t->GetCachedSize(s);
    EXPECT_EQ(CalcTextExtent(t->GetFont(), CStringW(u"xxxxxxxxxx"), false).cx, s.cx);
}

// The hook callback is a plain function without a context argument, so its records go to a static
// list that outlives a test and has to be cleared before use.
std::vector<std::string>& WinEvents() {
    static std::vector<std::string> events;
    return events;
}

// Records "event object child" and ignores the window, thread and time, which the test does not
// compare.
void CALLBACK_OnWinEvent(HWINEVENTHOOK, DWORD event, HWND, LONG idObject, LONG idChild, DWORD, DWORD) {
    WinEvents().push_back(std::to_string(event) + " " + std::to_string(idObject) + " " +
                          std::to_string(idChild));
}

TEST_F(UIInvalidation, AccessibleEventsNameTheElementsPlaceAmongItsParentsChildren) {
    auto* pane = new CFixedPane;
    auto* a = new CNerUIText(CStringW(u"a"));
    auto* b = new CNerUIText(CStringW(u"b"));
    pane->Put(a, CNerUIRect(0, 0, 20, 20));
    pane->Put(b, CNerUIRect(30, 0, 50, 20));
    Host(pane, 60, 30);
    WinEvents().clear();
    // Equal lower and upper bounds limit the hook to name changes. The in-context flag makes the
    // callback run inside the notifying call's process.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                         &CALLBACK_OnWinEvent, 0, 0, WINEVENT_INCONTEXT);
    ASSERT_NE(nullptr, hook);
    EXPECT_TRUE(IsWinEventHookInstalled(EVENT_OBJECT_NAMECHANGE));
    // The second element is notified first, so the ids 2 and 1 must come from the places in the
    // pane and not from the order of the calls.
    NerUINotifyAccessibleEvent(b, EVENT_OBJECT_NAMECHANGE);
    NerUINotifyAccessibleEvent(a, EVENT_OBJECT_NAMECHANGE);
    Pump();
    UnhookWinEvent(hook);
    const std::string name = std::to_string(EVENT_OBJECT_NAMECHANGE);
    const std::string client = std::to_string(OBJID_CLIENT);
    // Child ids count from 1: a at index 0 is reported as 1 and b at index 1 as 2.
    EXPECT_EQ((std::vector<std::string>{name + " " + client + " 2", name + " " + client + " 1"}),
              WinEvents());
    EXPECT_FALSE(NerUIIsDialogWindow(m_window->m_hWnd));
}

} // namespace
} // namespace NER::gui::test
