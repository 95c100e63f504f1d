// Windowless panes on a headless host: attaching and detaching pane trees, children added to and
// removed from a live pane, the selector showing one page, reflected messages reaching the child
// that owns the control, the group frame's margins and repaint, and the pane's tear-down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/ui/NerUIPanes.h"

namespace NER::gui::test {
namespace {

const char kData[] = "ner-lib/windows-gui/tests/ui/data";

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// A leaf with a push button of its own, made when it attaches and destroyed when it detaches. It
// claims what comes from its button (answering 7), and with m_bAnswersAll anything else too;
// with m_bColours it answers its button's colour requests with the white brush.
class CControlLeaf : public CNerUIElementBase, public CNerUIElementNativeBase {
public:
    explicit CControlLeaf(const char* name) : CNerUIElementNativeBase(this, nullptr), m_name(name) {
        SetNativeInterface(this);
    }
    ~CControlLeaf() override {
        if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
            ::DestroyWindow(m_hWnd);
        SetNativeInterface(nullptr);
    }

    bool CreateNativeWindow(HWND hWndHost) override {
        m_hWnd = ::CreateWindowExW(0, u"BUTTON", CStringW(m_name.c_str()).GetString(),
                                   WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0, hWndHost, nullptr, nullptr, nullptr);
        Trace("create " + m_name);
        return m_hWnd != nullptr;
    }
    void Detach() override {
        Trace("detach " + m_name);
        if (m_hWnd != nullptr)
            ::DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        CNerUIElementNativeBase::Detach();
    }
    HWND GetOwnWindow() override { return m_hWnd; }
    bool HandleControlColor(const CNerUIPaintContext&, UINT, HWND hWndControl, HBRUSH& hBrush) override {
        // The host asks on every paint of the button: only the colour tests want to see it.
        if (!m_bColours)
            return false;
        Trace("colour " + m_name);
        if (hWndControl != m_hWnd)
            return false;
        hBrush = reinterpret_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        return true;
    }
    bool ReflectMessage(const MSG& msg, bool& bClaimed, bool& bResultValid, LRESULT& lResult) override {
        Trace("ask " + m_name);
        const HWND target = NerUIReflectTarget(msg);
        if (!m_bAnswersAll && (target == nullptr || target != m_hWnd))
            return false;
        Trace("claim " + m_name);
        bClaimed = true;
        if (m_bLeavesUnanswered)
            return false;
        bResultValid = true;
        lResult = 7;
        return true;
    }

    std::string m_name;
    HWND m_hWnd = nullptr;
    bool m_bAnswersAll = false;
    bool m_bColours = false;
    // Claims what comes from its button without answering it, as a control whose handlers do
    // not take the event.
    bool m_bLeavesUnanswered = false;

protected:
    CNerUISize CalcContentMinSize() override { return CNerUISize(40, 20); }
};

// A leaf that says when its parent link is cleared and whether it still had a parent when it went.
class CTracedLeaf : public CTestElement {
public:
    explicit CTracedLeaf(const char* name) : CTestElement(name, 10, 10) {}
    ~CTracedLeaf() override { Trace("~" + m_name + (GetParentElement() == nullptr ? "" : " with a parent")); }
    void ClearParentElement() override {
        if (GetParentElement() != nullptr)
            Trace("clear " + m_name);
        CTestElement::ClearParentElement();
    }
};

// An application pane with its own windowless side: its children go where the test says.
class CPlacedPane : public CNerUIPane, public CNerUIPaneWindowlessBase {
public:
    explicit CPlacedPane(INerUILayout* pLayout = nullptr)
        : CNerUIPane(pLayout), CNerUIPaneWindowlessBase(this) {}
    ~CPlacedPane() override { Trace("~pane"); }

    void Put(INerUIElement* child, CNerUIRect r) {
        m_rects.push_back(r);
        Add(child);
    }
    void Place(const CNerUIRect& r, bool bApply) override { CNerUIPaneWindowlessBase::Place(r, bApply); }

protected:
    void LayoutChildren() override {
        for (int i = 0; i < GetCount() && i < static_cast<int>(m_rects.size()); ++i)
            GetItem(i)->SetRect(m_rects[i], IsShown());
    }

    std::vector<CNerUIRect> m_rects;
};

// A layout that measures nothing and says when it goes: one of the pane's own parts.
class CTracedLayout : public INerUILayout {
public:
    ~CTracedLayout() override { Trace("~layout"); }
    CNerUISize CalcMinSize(INerUIContainer*) override { return CNerUISize(); }
    bool CalcPreferredSize(INerUIContainer*, CNerUISize& size) override {
        size = CNerUISize();
        return true;
    }
    CNerUISize CalcSizeFor(INerUIContainer*, const CNerUISize&) override { return CNerUISize(); }
    void Arrange(INerUIContainer*, const CNerUIRect&, bool, bool) override {}
    void Invalidate() override {}
    CStringW DumpHtml(INerUIContainer*) override { return CStringW(); }
};

CTestElement* Coloured(const char* name, COLORREF c) {
    auto* e = new CTestElement(name, 10, 10);
    e->m_bTracePlace = false;
    e->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(c));
    return e;
}

class UIPanes : public PaintTest {
protected:
    void SetUp() override {
        PaintTest::SetUp();
        HostTrace().clear();
    }
    void TearDown() override {
        PaintTest::TearDown();
        HostTrace().clear();
    }
    // Runs the deferred relayout.
    void Settle() {
        m_backend.AdvanceClock(100);
        Pump();
    }
    // The host's update region after the change.
    HRGN Changed(const std::function<void()>& change) {
        ValidateRect(m_window->m_hWnd, nullptr);
        change();
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        GetUpdateRgn(m_window->m_hWnd, rgn, FALSE);
        m_regions.push_back(rgn);
        return rgn;
    }
    CNerUIPaneWindowlessBase* RootSide() {
        return dynamic_cast<CNerUIPaneWindowlessBase*>(NerUINativeOf(m_window->GetRootPane()));
    }
    LRESULT Command(HWND control) {
        return SendMessageW(m_window->m_hWnd, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED),
                            reinterpret_cast<LPARAM>(control));
    }
    void TearDownRegions() {
        for (HRGN r : m_regions)
            DeleteObject(reinterpret_cast<HGDIOBJ>(r));
        m_regions.clear();
    }
    ~UIPanes() override { TearDownRegions(); }

    std::vector<HRGN> m_regions;
};

TEST_F(UIPanes, AHostGivesItsPanesAWindowlessSideAndAttachesAndDetachesTheWholeTree) {
    // A page of the table layout holding a control and a pane of two more controls.
    auto* page = new CNerUITablePane;
    auto* a = new CControlLeaf("a");
    auto* inner = new CNerUITablePane;
    auto* b = new CControlLeaf("b");
    auto* c = new CControlLeaf("c");
    inner->GetTableBuilder().Add(b).Add(c).Done();
    page->GetTableBuilder().Add(a).Add(inner).Done();
    CNerRefPtr<INerUIElement> holdA(a), holdB(b), holdC(c);
    Host(page, 200, 100);
    EXPECT_EQ("create a\ncreate b\ncreate c\n", Joined(HostTrace()));
    EXPECT_NE(nullptr, RootSide());
    EXPECT_NE(nullptr, dynamic_cast<CNerUITablePaneWindowless*>(NerUINativeOf(page)));
    EXPECT_NE(nullptr, dynamic_cast<CNerUITablePaneWindowless*>(NerUINativeOf(inner)));
    for (INerUIElement* e : std::vector<INerUIElement*>{m_window->GetRootPane(), page, a, inner, b, c})
        EXPECT_TRUE(e->IsInitialized());
    for (CControlLeaf* l : {a, b, c}) {
        EXPECT_EQ(m_window->m_hWnd, GetParent(l->m_hWnd));
        EXPECT_TRUE(IsWindowVisible(l->m_hWnd)) << l->m_name;
    }
    HWND hb = b->m_hWnd;
    HostTrace().clear();
    DestroyWindow(m_window->m_hWnd);
    EXPECT_EQ("detach a\ndetach b\ndetach c\nfinal message\n", Joined(HostTrace()));
    EXPECT_FALSE(IsWindow(hb));
    for (INerUIElement* e : std::vector<INerUIElement*>{page, a, inner, b, c})
        EXPECT_FALSE(e->IsInitialized());
}

TEST_F(UIPanes, AChildAddedToALivePaneIsAttachedAtOnceWithItsControlWindow) {
    struct Case {
        const char* name;
        bool ownSide; // the pane carries its own window side, else the host made one
        bool nested;  // the child goes into a pane below the page
    };
    const Case cases[] = {
        {"an application pane", true, false},
        {"a table pane of the model", false, false},
        {"a pane two levels down", false, true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        HostTrace().clear();
        CNerUIPane* target = nullptr;
        INerUIElement* page = nullptr;
        if (cs.ownSide) {
            auto* p = new CPlacedPane;
            p->Put(Coloured("first", 0xFF0000), CNerUIRect(0, 0, 20, 20));
            target = p;
            page = p;
        } else {
            auto* p = new CNerUITablePane;
            p->GetTableBuilder().Add(Coloured("first", 0xFF0000)).Done();
            page = p;
            target = p;
            if (cs.nested) {
                auto* q = new CNerUITablePane;
                p->GetTableBuilder().Add(q).Done();
                target = q;
            }
        }
        Host(page, 200, 100);
        auto* d = new CControlLeaf("d");
        CNerRefPtr<INerUIElement> hold(d);
        HostTrace().clear();
        if (auto* placed = dynamic_cast<CPlacedPane*>(target))
            placed->Put(d, CNerUIRect(30, 10, 90, 40));
        else
            target->Add(d);
        // At once: created on the host window, no layout needed for that.
        EXPECT_EQ("create d\n", Joined(HostTrace()));
        EXPECT_TRUE(d->IsInitialized());
        ASSERT_TRUE(IsWindow(d->m_hWnd));
        EXPECT_EQ(m_window->m_hWnd, GetParent(d->m_hWnd));
        // The relayout it asked for places and shows the window.
        Settle();
        EXPECT_TRUE(d->IsShown());
        EXPECT_TRUE(IsWindowVisible(d->m_hWnd));
        RECT rc{};
        GetWindowRect(d->m_hWnd, &rc);
        EXPECT_GT(rc.right - rc.left, 0);
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

TEST_F(UIPanes, AChildAddedToAPaneThatIsNotLiveWaitsForThePaneToAttach) {
    auto* page = new CPlacedPane;
    Host(page, 200, 100);
    auto* loose = new CPlacedPane;
    CNerRefPtr<INerUIElement> holdLoose(loose);
    auto* d = new CControlLeaf("d");
    CNerRefPtr<INerUIElement> hold(d);
    HostTrace().clear();
    loose->Put(d, CNerUIRect(0, 0, 40, 20));
    EXPECT_TRUE(HostTrace().empty());
    EXPECT_FALSE(d->IsInitialized());
    // The pane joins the live tree: it and its child attach together.
    page->Put(loose, CNerUIRect(10, 10, 110, 60));
    EXPECT_EQ("create d\n", Joined(HostTrace()));
    EXPECT_TRUE(loose->IsInitialized());
    EXPECT_TRUE(d->IsInitialized());
}

TEST_F(UIPanes, ATableRowStillBeingBuiltIsCompletedWhenThePaneAttaches) {
    auto* page = new CPlacedPane;
    Host(page, 200, 100);
    auto* table = new CNerUITablePane;
    auto* d = new CControlLeaf("d");
    CNerRefPtr<INerUIElement> hold(d);
    // Added through the builder but not committed yet.
    table->GetTableBuilder().Add(d);
    EXPECT_EQ(0, table->GetCount());
    HostTrace().clear();
    page->Put(table, CNerUIRect(0, 0, 200, 100));
    EXPECT_EQ(1, table->GetCount());
    EXPECT_EQ("create d\n", Joined(HostTrace()));
    EXPECT_TRUE(d->IsInitialized());
}

// A table pane of the model (its window side made by the host) that says when it goes.
class CTracedTablePane : public CNerUITablePane {
public:
    ~CTracedTablePane() override { Trace("~table"); }
};

TEST_F(UIPanes, APaneTheHostMadeAWindowSideForMayBeLetGoBeforeTheHost) {
    auto* page = new CTracedTablePane;
    page->GetTableBuilder().Add(new CControlLeaf("a")).Done();
    Host(page, 200, 100);
    ASSERT_NE(nullptr, dynamic_cast<CNerUITablePaneWindowless*>(NerUINativeOf(page)));
    HostTrace().clear();
    // Out of the tree and held by nobody else: the window side the host keeps holds it.
    m_window->GetRootPane()->RemoveKey(CStringW());
    EXPECT_EQ("detach a\n", Joined(HostTrace()));
    HostTrace().clear();
    DestroyWindow(m_window->m_hWnd);
    m_window->Release();
    m_window = nullptr;
    EXPECT_EQ("final message\n~table\n", Joined(HostTrace()));
}

TEST_F(UIPanes, AChildRemovedFromALivePaneComesOffTheWindowAndItsAreaIsRepainted) {
    auto* page = new CPlacedPane;
    auto* d = new CControlLeaf("d");
    auto* e = Coloured("e", 0x00FF00);
    CNerRefPtr<INerUIElement> holdD(d), holdE(e);
    page->Put(d, CNerUIRect(10, 10, 60, 30));
    page->Put(e, CNerUIRect(70, 10, 90, 30));
    Host(page, 200, 100);
    Settle();
    HWND hd = d->m_hWnd;
    ASSERT_TRUE(IsWindow(hd));
    HostTrace().clear();
    HRGN removedE = Changed([&] { page->Remove(e); });
    EXPECT_TRUE(PtInRegion(removedE, 80, 20)) << "the drawn child's area shows the pane again";
    EXPECT_FALSE(e->IsInitialized());
    EXPECT_EQ("detach e\n", Joined(HostTrace()));
    HostTrace().clear();
    page->Remove(d);
    EXPECT_EQ("detach d\n", Joined(HostTrace()));
    EXPECT_FALSE(IsWindow(hd));
    EXPECT_FALSE(d->IsInitialized());
    EXPECT_EQ(nullptr, d->GetParentElement());
    // Taken off the window, it can join a live pane again.
    HostTrace().clear();
    page->Put(d, CNerUIRect(10, 40, 60, 60));
    EXPECT_EQ("create d\n", Joined(HostTrace()));
    EXPECT_TRUE(IsWindow(d->m_hWnd));
}

TEST_F(UIPanes, ExchangingOrMovingChildrenOfALivePaneLaysThemOutAgain) {
    struct Case {
        const char* name;
        std::function<void(CNerUITablePane*, INerUIElement*, INerUIElement*)> change;
    };
    const Case cases[] = {
        {"exchanged", [](CNerUITablePane* p, INerUIElement* a, INerUIElement* b) { p->Exchange(a, b); }},
        {"moved", [](CNerUITablePane* p, INerUIElement*, INerUIElement*) { p->MoveItem(1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = new CNerUITablePane;
        auto* a = new CTestElement("a", 30, 20);
        auto* b = new CTestElement("b", 50, 20);
        a->m_bTracePlace = b->m_bTracePlace = false;
        page->GetTableBuilder().Add(a).Add(b).Done();
        Host(page, 200, 100);
        Settle();
        const int aLeft = a->GetRect().left;
        const int bLeft = b->GetRect().left;
        ASSERT_LT(aLeft, bLeft);
        c.change(page, a, b);
        Settle();
        // b now comes first in the row, where a was.
        EXPECT_EQ(aLeft, b->GetRect().left);
        EXPECT_LT(b->GetRect().left, a->GetRect().left);
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

TEST_F(UIPanes, RemovingEveryChildOfALivePaneDetachesEachOfThem) {
    auto* page = new CNerUITablePane;
    auto* a = new CControlLeaf("a");
    auto* b = new CControlLeaf("b");
    CNerRefPtr<INerUIElement> holdA(a), holdB(b);
    page->GetTableBuilder().Add(a).Add(b).Done();
    Host(page, 200, 100);
    HostTrace().clear();
    page->RemoveAll();
    EXPECT_EQ("detach a\ndetach b\n", Joined(HostTrace()));
    EXPECT_EQ(0, page->GetCount());
    EXPECT_FALSE(a->IsInitialized());
    EXPECT_FALSE(b->IsInitialized());
}

// Three pages under keys, each with a coloured area and a control; the selector shows one.
class UIPanesSelector : public UIPanes {
protected:
    void SetUp() override {
        UIPanes::SetUp();
        m_window = new CTestWindow;
        m_window->AddRef();
        m_window->m_bTraceLayout = false;
        const char* keys[] = {"first", "second", "third"};
        const COLORREF colours[] = {0x0000FF, 0x00FF00, 0xFF0000};
        for (int i = 0; i < 3; ++i) {
            auto* page = new CPlacedPane;
            page->Put(Coloured(keys[i], colours[i]), CNerUIRect(0, 0, 100, 50));
            m_controls[i] = new CControlLeaf(keys[i]);
            page->Put(m_controls[i], CNerUIRect(0, 60, 100, 90));
            m_pages[i] = page;
            m_window->GetRootPane()->AddPage(page, CStringW(keys[i]));
        }
        RECT r{0, 0, 120, 100};
        ASSERT_NE(nullptr, m_window->Create(nullptr, &r, u"selector", WS_POPUP | WS_VISIBLE));
        Settle();
    }
    // Which pages show, which controls are visible, and what the tree paints.
    std::string Shown() {
        std::string s;
        for (int i = 0; i < 3; ++i) {
            s += m_pages[i]->IsVisible() ? "+" : "-";
            s += IsWindowVisible(m_controls[i]->m_hWnd) ? "w" : ".";
        }
        return s;
    }
    std::string Paint() {
        CanvasDc canvas(120, 100, 0x000000);
        std::string list = PaintInto(canvas);
        m_lastColour = canvas.Color(50, 25);
        return list;
    }
    static bool Fills(const std::string& list, const char* colour) {
        return list.find(colour) != std::string::npos;
    }

    CPlacedPane* m_pages[3] = {};
    CControlLeaf* m_controls[3] = {};
    COLORREF m_lastColour = 0;
};

TEST_F(UIPanesSelector, TheFirstPageShowsAndTheOthersAreHiddenAndNotPainted) {
    EXPECT_EQ("+w-.-.", Shown());
    EXPECT_EQ(CStringW(u"first"), m_window->GetRootPane()->GetCurrentKey());
    std::string list = Paint();
    EXPECT_EQ(0x0000FFu, m_lastColour) << list;
    ExpectGoldenText(kData, "panes-selector-first.txt", list);
}

TEST_F(UIPanesSelector, SelectingByKeyAndByIndexShowsThatPageAlone) {
    struct Case {
        const char* name;
        bool byKey;
        const char16_t* key;
        int index;
        const char* shown;
        COLORREF colour;
        const char* fill; // the colour in the paint list
    };
    const Case cases[] = {
        {"the third by key", true, u"third", -1, "-.-.+w", 0xFF0000, "bk=#0000FF"},
        {"the second by index", false, nullptr, 1, "-.+w-.", 0x00FF00, "bk=#00FF00"},
        {"the first by key", true, u"first", -1, "+w-.-.", 0x0000FF, "bk=#FF0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.byKey)
            EXPECT_TRUE(m_window->GetRootPane()->SelectKey(CStringW(c.key)));
        else
            EXPECT_TRUE(m_window->GetRootPane()->SelectIndex(c.index));
        Settle();
        EXPECT_EQ(c.shown, Shown());
        std::string list = Paint();
        EXPECT_EQ(c.colour, m_lastColour) << list;
        // Only the shown page's area is filled; the hidden pages paint nothing.
        for (const char* fill : {"bk=#FF0000", "bk=#00FF00", "bk=#0000FF"})
            EXPECT_EQ(std::string(fill) == c.fill, Fills(list, fill)) << fill << "\n" << list;
    }
    EXPECT_FALSE(m_window->GetRootPane()->SelectKey(CStringW(u"fourth")));
    EXPECT_EQ("+w-.-.", Shown());
}

TEST_F(UIPanesSelector, APageAddedToTheLiveSelectorIsAttachedButStaysHidden) {
    auto* page = new CPlacedPane;
    auto* c = new CControlLeaf("fourth");
    page->Put(c, CNerUIRect(0, 60, 100, 90));
    HostTrace().clear();
    m_window->GetRootPane()->AddPage(page, CStringW(u"fourth"));
    EXPECT_EQ("create fourth\n", Joined(HostTrace()));
    EXPECT_TRUE(c->IsInitialized());
    Settle();
    EXPECT_FALSE(IsWindowVisible(c->m_hWnd));
    EXPECT_EQ("+w-.-.", Shown());
    m_window->GetRootPane()->SelectKey(CStringW(u"fourth"));
    Settle();
    EXPECT_TRUE(IsWindowVisible(c->m_hWnd));
    EXPECT_EQ("-.-.-.", Shown());
}

TEST_F(UIPanesSelector, RemovingTheShownPageShowsNothingAndRemovingAllDetachesEveryPage) {
    CNerUISelectorPane* root = m_window->GetRootPane();
    // Held here: the pane's reference is the last one once a page is off it.
    CNerRefPtr<INerUIElement> held[3] = {m_pages[0], m_pages[1], m_pages[2]};
    ASSERT_TRUE(root->SelectKey(CStringW(u"second")));
    Settle();
    HostTrace().clear();
    // The shown page goes: its control leaves the window, no neighbour is shown in its place.
    ASSERT_TRUE(root->RemovePage(1));
    Settle();
    // The page's coloured area and its control.
    EXPECT_EQ("detach second\ndetach second\n", Joined(HostTrace()));
    EXPECT_FALSE(m_controls[1]->IsInitialized());
    EXPECT_EQ(-1, root->GetCurrentIndex());
    EXPECT_EQ(CStringW(), root->GetCurrentKey());
    EXPECT_FALSE(m_pages[0]->IsVisible());
    EXPECT_FALSE(m_pages[2]->IsVisible());
    EXPECT_FALSE(IsWindowVisible(m_controls[0]->m_hWnd));
    EXPECT_FALSE(IsWindowVisible(m_controls[2]->m_hWnd));
    std::string list = Paint();
    for (const char* fill : {"bk=#FF0000", "bk=#00FF00", "bk=#0000FF"})
        EXPECT_FALSE(Fills(list, fill)) << fill << "\n" << list;
    // Only the window's own background is left.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), m_lastColour) << list;
    // The owner chooses the next page.
    ASSERT_TRUE(root->SelectKey(CStringW(u"third")));
    Settle();
    EXPECT_TRUE(IsWindowVisible(m_controls[2]->m_hWnd));
    EXPECT_EQ(1, root->GetCurrentIndex());

    HostTrace().clear();
    root->RemoveAllPages();
    Settle();
    EXPECT_EQ("detach first\ndetach first\ndetach third\ndetach third\n", Joined(HostTrace()));
    EXPECT_EQ(0, root->GetCount());
    EXPECT_EQ(CStringW(), root->GetCurrentKey());
    EXPECT_FALSE(m_controls[0]->IsInitialized());
    EXPECT_FALSE(m_controls[2]->IsInitialized());
    list = Paint();
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), m_lastColour) << list;
}

TEST_F(UIPanesSelector, AReflectedCommandReachesTheChildThatOwnsTheControl) {
    m_window->GetRootPane()->SelectKey(CStringW(u"third"));
    Settle();
    HWND third = m_controls[2]->m_hWnd;
    HostTrace().clear();
    // The hidden pages are not asked; on the shown page the coloured leaf is asked first.
    EXPECT_EQ(7, Command(third));
    EXPECT_EQ("ask third\nclaim third\n", Joined(HostTrace()));
    EXPECT_EQ(m_pages[2], RootSide()->GetControlOwner(third));
    EXPECT_EQ(m_controls[2], m_pages[2]->GetControlOwner(third));
    // A control of a hidden page finds no owner.
    HostTrace().clear();
    EXPECT_EQ(0, Command(m_controls[0]->m_hWnd));
    EXPECT_EQ("ask third\n", Joined(HostTrace()));
    EXPECT_EQ(nullptr, RootSide()->GetControlOwner(m_controls[0]->m_hWnd));
}

// A page with two controls, b below a: the pane remembers which child owns which control.
class UIPanesReflect : public UIPanes {
protected:
    void SetUp() override {
        UIPanes::SetUp();
        m_page = new CPlacedPane;
        m_a = new CControlLeaf("a");
        m_b = new CControlLeaf("b");
        m_page->Put(m_a, CNerUIRect(0, 0, 50, 20));
        m_page->Put(m_b, CNerUIRect(0, 30, 50, 50));
        Host(m_page, 100, 60);
        Settle();
        HostTrace().clear();
    }
    bool Reflect(CNerUIPaneWindowlessBase* side, const MSG& msg) {
        bool claimed = false, valid = false;
        LRESULT r = 0;
        return side->ReflectMessage(msg, claimed, valid, r);
    }

    CPlacedPane* m_page = nullptr;
    CControlLeaf* m_a = nullptr;
    CControlLeaf* m_b = nullptr;
};

TEST_F(UIPanesReflect, TheSecondMessageOfAControlGoesStraightToItsRememberedOwner) {
    EXPECT_EQ(7, Command(m_b->m_hWnd));
    EXPECT_EQ("ask a\nask b\nclaim b\n", Joined(HostTrace()));
    HostTrace().clear();
    EXPECT_EQ(7, Command(m_b->m_hWnd));
    EXPECT_EQ("ask b\nclaim b\n", Joined(HostTrace()));
    // The other control is found by the search and remembered beside it.
    HostTrace().clear();
    EXPECT_EQ(7, Command(m_a->m_hWnd));
    EXPECT_EQ("ask a\nclaim a\n", Joined(HostTrace()));
    EXPECT_EQ(2u, m_page->GetControlOwnerCount());
    EXPECT_EQ(m_a, m_page->GetControlOwner(m_a->m_hWnd));
    EXPECT_EQ(m_b, m_page->GetControlOwner(m_b->m_hWnd));
}

TEST_F(UIPanesReflect, ARememberedOwnerThatNoLongerAnswersIsForgottenAndTheSearchRunsAgain) {
    Command(m_b->m_hWnd);
    // b's control now belongs to a (a control handed over between children).
    m_a->m_bAnswersAll = true;
    HostTrace().clear();
    m_b->m_bAnswersAll = false;
    HWND hb = m_b->m_hWnd;
    m_b->m_hWnd = nullptr;
    EXPECT_EQ(7, Command(hb));
    EXPECT_EQ("ask b\nask a\nclaim a\n", Joined(HostTrace()));
    EXPECT_EQ(m_a, m_page->GetControlOwner(hb));
    m_b->m_hWnd = hb;
}

// A remembered owner whose control claims the message and leaves it unanswered has had it: the
// search does not hand it to that control a second time, and the owner stays remembered.
TEST_F(UIPanesReflect, AMessageItsRememberedControlLeftUnansweredIsNotHandedToItAgain) {
    Command(m_b->m_hWnd);
    m_b->m_bLeavesUnanswered = true;
    HostTrace().clear();
    Command(m_b->m_hWnd);
    EXPECT_EQ("ask b\nclaim b\n", Joined(HostTrace()));
    EXPECT_EQ(m_b, m_page->GetControlOwner(m_b->m_hWnd));
}

TEST_F(UIPanesReflect, AControlWindowThatIsGoneIsAnsweredFalseWithoutAskingAnyChild) {
    Command(m_b->m_hWnd);
    HWND stale = CreateWindowExW(0, u"BUTTON", u"x", WS_CHILD, 0, 0, 1, 1, m_window->m_hWnd, nullptr, nullptr,
                                 nullptr);
    DestroyWindow(stale);
    HostTrace().clear();
    MSG msg{m_window->m_hWnd, WM_COMMAND, 0, reinterpret_cast<LPARAM>(stale), 0, {}};
    EXPECT_FALSE(Reflect(m_page, msg));
    EXPECT_FALSE(Reflect(RootSide(), msg));
    EXPECT_TRUE(HostTrace().empty()) << Joined(HostTrace());
}

TEST_F(UIPanesReflect, MessagesWithoutATargetOrFromTheHostWindowAreNeverRemembered) {
    m_b->m_bAnswersAll = true;
    NMHDR hot{m_a->m_hWnd, 0, static_cast<UINT>(-1249)};
    struct Case {
        const char* name;
        MSG msg;
        const char* asked;
    };
    const Case cases[] = {
        {"a button's hot-item change names no control",
         MSG{m_window->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hot), 0, {}},
         "ask a\nask b\nclaim b\n"},
        {"the focus coming to the host window itself", MSG{m_window->m_hWnd, WM_SETFOCUS, 0, 0, 0, {}},
         "ask a\nask b\nclaim b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostTrace().clear();
        EXPECT_TRUE(Reflect(m_page, c.msg));
        EXPECT_EQ(c.asked, Joined(HostTrace()));
        EXPECT_EQ(0u, m_page->GetControlOwnerCount());
    }
}

TEST_F(UIPanesReflect, ARemovedChildIsNoLongerRememberedAndTheHostDetachDropsTheRest) {
    Command(m_a->m_hWnd);
    Command(m_b->m_hWnd);
    ASSERT_EQ(2u, m_page->GetControlOwnerCount());
    CNerRefPtr<INerUIElement> hold(m_b);
    m_page->Remove(m_b);
    EXPECT_EQ(1u, m_page->GetControlOwnerCount());
    EXPECT_EQ(nullptr, m_page->GetControlOwner(m_b->m_hWnd));
    DestroyWindow(m_window->m_hWnd);
    EXPECT_EQ(0u, m_page->GetControlOwnerCount());
}

TEST_F(UIPanesReflect, AColourRequestAsksHiddenChildrenTooAndIsRememberedLikeAMessage) {
    m_a->m_bColours = true;
    m_b->m_bColours = true;
    // A control on a page not shown yet still asks for its colours.
    m_b->SetVisible(false);
    HBRUSH brush = nullptr;
    EXPECT_TRUE(m_page->HandleControlColor(CNerUIPaintContext(), WM_CTLCOLORBTN, m_b->m_hWnd, brush));
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), reinterpret_cast<HGDIOBJ>(brush));
    EXPECT_EQ("colour a\ncolour b\n", Joined(HostTrace()));
    EXPECT_EQ(m_b, m_page->GetControlOwner(m_b->m_hWnd));
    HostTrace().clear();
    EXPECT_TRUE(m_page->HandleControlColor(CNerUIPaintContext(), WM_CTLCOLORBTN, m_b->m_hWnd, brush));
    EXPECT_EQ("colour b\n", Joined(HostTrace()));
    // A window nobody owns: every child is asked, nothing is remembered.
    HostTrace().clear();
    EXPECT_FALSE(m_page->HandleControlColor(CNerUIPaintContext(), WM_CTLCOLORBTN, m_window->m_hWnd, brush));
    EXPECT_EQ("colour a\ncolour b\n", Joined(HostTrace()));
    EXPECT_EQ(1u, m_page->GetControlOwnerCount());
}

TEST_F(UIPanes, APaneLetsGoOfItsChildrenBeforeItsOwnPartsGo) {
    HostTrace().clear();
    auto* pane = new CPlacedPane(new CTracedLayout);
    pane->AddRef();
    auto* x = new CTracedLeaf("x");
    auto* y = new CTracedLeaf("y");
    pane->Put(x, CNerUIRect(0, 0, 10, 10));
    pane->Put(y, CNerUIRect(0, 10, 10, 20));
    // y outlives the pane.
    CNerRefPtr<INerUIElement> holdY(y);
    pane->Release();
    // The children no longer point at the pane before any of its own parts goes.
    EXPECT_EQ("~pane\nclear x\nclear y\n~layout\n~x\n", Joined(HostTrace()));
    EXPECT_EQ(nullptr, y->GetParentElement());
    // Nothing above it is reached any more.
    y->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
    y->Invalidate();
    HostTrace().clear();
    holdY = nullptr;
    EXPECT_EQ("~y\n", Joined(HostTrace()));
}

TEST_F(UIPanes, ATablePaneWithAGroupTitleGetsItsFrameMarginsAsInsets) {
    struct Case {
        const char* name;
        const char16_t* title;
        bool captionHigh; // the top margin follows the caption's height
    };
    const Case cases[] = {
        {"a caption", u"Options", true},
        {"an empty caption", u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* table = new CNerUITablePane;
        table->SetGroupTitle(CStringW(c.title));
        table->GetTableBuilder().Add(Coloured("inside", 0x00FF00)).Done();
        Host(table, 200, 100);
        auto* side = dynamic_cast<CNerUITablePaneWindowless*>(NerUINativeOf(table));
        ASSERT_NE(nullptr, side);
        ASSERT_NE(nullptr, side->GetPaneFrame());
        const int h = side->GetPaneFrame()->m_nCaptionHeight;
        EXPECT_EQ(4, table->GetProperty(NerUIProp::InsetLeft).GetInt());
        EXPECT_EQ(4, table->GetProperty(NerUIProp::InsetRight).GetInt());
        EXPECT_EQ(4, table->GetProperty(NerUIProp::InsetBottom).GetInt());
        EXPECT_EQ(c.captionHigh ? h + 4 : 4, table->GetProperty(NerUIProp::InsetTop).GetInt());
        if (c.captionHigh)
            EXPECT_GT(h, 0);
        DestroyWindow(m_window->m_hWnd);
        m_window->Release();
        m_window = nullptr;
    }
}

TEST_F(UIPanes, AFramedPaneResizedInPlaceRepaintsTheFrameLineItLeft) {
    auto* page = new CPlacedPane;
    auto* framed = new CPlacedPane;
    framed->Put(Coloured("inside", 0x00FF00), CNerUIRect(20, 30, 40, 50));
    page->Put(framed, CNerUIRect(10, 10, 110, 80));
    Host(page, 200, 150);
    framed->SetPaneFrame(std::make_unique<CNerUIPaneFrame>(CStringW(u"Group"), framed->GetFont()));
    Settle();
    HRGN grown = Changed([&] { framed->SetRect(CNerUIRect(10, 10, 130, 100), true); });
    // The old right and bottom frame lines lie inside the old rectangle, not in the strips.
    EXPECT_TRUE(PtInRegion(grown, 108, 40));
    EXPECT_TRUE(PtInRegion(grown, 50, 78));
    // The new ones too, and the strips the pane gained.
    EXPECT_TRUE(PtInRegion(grown, 128, 40));
    EXPECT_TRUE(PtInRegion(grown, 120, 90));
    // The inside of the frame is left alone.
    EXPECT_FALSE(PtInRegion(grown, 60, 50));
}

} // namespace
} // namespace NER::gui::test
