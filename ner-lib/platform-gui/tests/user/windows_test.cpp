// Classes and windows: atoms, superclassing, extra bytes, window longs and subclassing,
// properties, the tree and its order, search, geometry and handles.
#include <gtest/gtest.h>

#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Checks the window calls by comparing their results, last errors, geometry and logged messages.
// SubclassProc and BaseProc form a chain: the first passes its messages on to g_baseProc and adds
// 100 to the answer to WM_USER + 7, so the sum shows that both ran. The superclass test and the
// subclass test share this pair, and g_baseProc has to hold the lower procedure before a window
// running SubclassProc gets a message. The other tests build small window trees and read them back
// through the search, geometry and placement calls.
WNDPROC g_baseProc = nullptr;
int g_subclassCalls = 0;

LRESULT SubclassProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 7) {
        ++g_subclassCalls;
        return CallWindowProcW(g_baseProc, h, m, wp, lp) + 100;
    }
    return CallWindowProcW(g_baseProc, h, m, wp, lp);
}

// Answers 5 to the test message, a value DefWindowProcW is not expected to give, so that 105 can
// only come from the whole chain.
LRESULT BaseProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 7)
        return 5;
    return DefWindowProcW(h, m, wp, lp);
}

// The LPARAM carries a pointer to the caller's vector, which must outlive the enumeration. TRUE
// asks for the next window; FALSE would stop after the first.
BOOL CollectWindow(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

class GuiWindows : public GuiTest {};

TEST_F(GuiWindows, ClassesAndSuperclassing) {
    WNDCLASSEXW wc{sizeof wc, CS_DBLCLKS, &BaseProc, 8,       16,         nullptr,
                   nullptr,   nullptr,    nullptr,   nullptr, u"NerBase", nullptr};
    ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(0, atom);
    m_classes.push_back(u"NerBase");
    EXPECT_EQ(0, RegisterClassExW(&wc));
    EXPECT_EQ(ERROR_CLASS_ALREADY_EXISTS, NerGetLastError());
    // A superclass: the base's facts under a new name and procedure, the base procedure kept.
    WNDCLASSEXW info{};
    // Asked for in lower case on purpose: class names match in any case. The call also fills in
    // cbSize, so the same structure can be registered again below.
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"nerbase", &info));
    EXPECT_EQ(16, info.cbWndExtra);
    // Until this line the name still points at the base's name, and registering it would fail as a
    // duplicate.
    info.lpszClassName = u"NerSuper";
    info.lpfnWndProc = &SubclassProc;
    // Set before the superclass window is made, because creating a window already sends messages
    // to SubclassProc.
    g_baseProc = &BaseProc;
    ASSERT_NE(0, RegisterClassExW(&info));
    m_classes.push_back(u"NerSuper");
    // The atom stands in for the name, so this window belongs to NerBase.
    HWND h = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    HWND s =
        CreateWindowExW(0, u"NerSuper", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, h);
    ASSERT_NE(nullptr, s);
    // BaseProc gives 5 and SubclassProc adds 100.
    EXPECT_EQ(105, SendMessageW(s, WM_USER + 7, 0, 0));
    char16_t name[32];
    EXPECT_EQ(8, GetClassNameW(s, name, 32));
    EXPECT_EQ(std::u16string(u"NerSuper"), std::u16string(name, name + 8));
    EXPECT_EQ(static_cast<ULONG_PTR>(atom), GetClassLongPtrW(h, GCW_ATOM));
    // The window h still uses the class, so it cannot go yet.
    EXPECT_FALSE(UnregisterClassW(u"NerBase", nullptr));
    EXPECT_EQ(ERROR_CLASS_HAS_WINDOWS, NerGetLastError());
    DestroyWindow(h);
    DestroyWindow(s);
    EXPECT_EQ(nullptr,
              CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_CANNOT_FIND_WND_CLASS, NerGetLastError());
}

TEST_F(GuiWindows, ExtraBytesLongsAndSubclassing) {
    RegisterClass(u"NerExtra", 0, &BaseProc, 24);
    HWND h =
        CreateWindowExW(0, u"NerExtra", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Offset 16 is the last that fits a pointer-sized value: 16 + 8 = 24. Offset 17 would need 25
    // bytes. The bytes start as zero.
    EXPECT_EQ(0, GetWindowLongPtrW(h, 16));
    SetWindowLongPtrW(h, 16, 0x1234);
    EXPECT_EQ(0x1234, GetWindowLongPtrW(h, 16));
    // Zero is also a valid stored value, so only the last error tells a refused read from a real
    // one. It is cleared first to keep an older error from passing the check.
    NerSetLastError(0);
    EXPECT_EQ(0, GetWindowLongPtrW(h, 17)) << "past the 24 bytes";
    EXPECT_EQ(ERROR_INVALID_INDEX, NerGetLastError());
    SetWindowLongPtrW(h, GWLP_USERDATA, 77);
    EXPECT_EQ(77, GetWindowLongPtrW(h, GWLP_USERDATA));
    g_subclassCalls = 0;
    // Swapping the procedure returns the previous one, which SubclassProc needs for passing
    // messages on.
    g_baseProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    EXPECT_EQ(&BaseProc, g_baseProc);
    EXPECT_EQ(105, SendMessageW(h, WM_USER + 7, 0, 0));
    EXPECT_EQ(1, g_subclassCalls);
    // Logging starts only now, so creation and the test message above stay out of the expected
    // lines.
    m_log.Start();
    m_log.Name(h, "h");
    SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
    // Both messages carry the old style and then the new one: WS_POPUP is 0x80000000, and
    // WS_BORDER adds 0x00800000.
    std::vector<std::string> expected{"h WM_STYLECHANGING STYLE 0x80000000 0x80800000",
                                      "h WM_STYLECHANGED STYLE 0x80000000 0x80800000"};
    EXPECT_EQ(Join(expected), Join(TakeLog()));
    EXPECT_EQ(static_cast<LONG>(WS_POPUP | WS_BORDER), GetWindowLongW(h, GWL_STYLE));
    DestroyWindow(h);
}

TEST_F(GuiWindows, PropertiesByNameAndAtom) {
    HWND a = MakeTop("a");
    EXPECT_TRUE(SetPropW(a, u"NerProp", reinterpret_cast<HANDLE>(1)));
    EXPECT_EQ(reinterpret_cast<HANDLE>(1), GetPropW(a, u"NerProp"));
    ATOM at = GlobalAddAtomW(u"NerAtomProp");
    // Stored under the atom and read back under the string: both lead to the same property.
    SetPropW(a, MAKEINTATOM(at), reinterpret_cast<HANDLE>(2));
    EXPECT_EQ(reinterpret_cast<HANDLE>(2), GetPropW(a, u"NerAtomProp"));
    // Removing hands back the stored value, and the next read finds nothing.
    EXPECT_EQ(reinterpret_cast<HANDLE>(1), RemovePropW(a, u"NerProp"));
    EXPECT_EQ(nullptr, GetPropW(a, u"NerProp"));
}

TEST_F(GuiWindows, TreeOrderEnumerationAndSearch) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 300});
    HWND c1 = MakeChild(a, "c1", 1, RECT{0, 0, 10, 10});
    HWND c2 = MakeChild(a, "c2", 2, RECT{0, 0, 10, 10});
    HWND g = MakeChild(c1, "g", 3, RECT{0, 0, 5, 5});
    // The owner passed is the child c2, but the owner recorded is its top-level window a, as the
    // GW_OWNER check below shows.
    HWND owned =
        CreateWindowExW(0, u"TestWindow", u"owned", WS_POPUP, 0, 0, 10, 10, c2, nullptr, nullptr, nullptr);
    // Children go below their siblings: creation order is z-order from the top.
    EXPECT_EQ(c1, GetWindow(a, GW_CHILD));
    EXPECT_EQ(c2, GetWindow(c1, GW_HWNDNEXT));
    EXPECT_EQ(a, GetParent(c1));
    EXPECT_EQ(a, GetWindow(owned, GW_OWNER));
    EXPECT_EQ(a, GetParent(owned)) << "a popup's parent is its owner";
    EXPECT_EQ(a, GetAncestor(g, GA_ROOT));
    EXPECT_EQ(GetDesktopWindow(), GetAncestor(a, GA_PARENT));
    EXPECT_TRUE(IsChild(a, g));
    // Being owned does not make a window a descendant.
    EXPECT_FALSE(IsChild(a, owned));
    std::vector<HWND> all;
    EnumChildWindows(a, &CollectWindow, reinterpret_cast<LPARAM>(&all));
    // Depth first: c1, then its child g, then the sibling c2.
    EXPECT_EQ((std::vector<HWND>{c1, g, c2}), all);
    EXPECT_EQ(owned, FindWindowW(u"testwindow", u"owned"));
    // The search begins after c1, so c1 itself is not found again although its class matches too.
    EXPECT_EQ(c2, FindWindowExW(a, c1, u"TestWindow", nullptr));
    EXPECT_EQ(c2, GetDlgItem(a, 2));
    EXPECT_EQ(3, GetDlgCtrlID(g));
    // Position, size and activation are left alone, so only the z-order changes.
    SetWindowPos(c2, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(c2, GetWindow(a, GW_CHILD));
    // A message-only window is outside the ordinary top-level search; it is found only when
    // HWND_MESSAGE is named as the parent.
    HWND msgOnly =
        CreateWindowExW(0, u"TestWindow", u"hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, FindWindowW(nullptr, u"hidden"));
    EXPECT_EQ(msgOnly, FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"hidden"));
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
    DestroyWindow(msgOnly);
}

TEST_F(GuiWindows, GeometryMappingAndHitTests) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    HWND c = MakeChild(a, "c", 1, RECT{10, 20, 110, 70});
    RECT wr, cr;
    GetWindowRect(a, &wr);
    GetClientRect(a, &cr);
    EXPECT_EQ(100, wr.left);
    EXPECT_EQ(384, cr.right) << "400 less two 8-pixel frames";
    EXPECT_EQ(261, cr.bottom) << "300 less 8 + 23 at the top and 8 at the foot";
    // The reverse of the client size above: a 384 by 261 client area needs the 400 by 300 window
    // again.
    RECT adj{0, 0, 384, 261};
    AdjustWindowRectEx(&adj, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(400, adj.right - adj.left);
    EXPECT_EQ(300, adj.bottom - adj.top);
    POINT p{0, 0};
    ClientToScreen(c, &p);
    EXPECT_EQ(100 + 8 + 10, p.x);
    EXPECT_EQ(100 + 31 + 20, p.y);
    POINT q{5, 5};
    // From c's client area to a's adds c's position: (5, 5) + (10, 20) = (15, 25).
    MapWindowPoints(c, a, &q, 1);
    EXPECT_EQ(15, q.x);
    EXPECT_EQ(25, q.y);
    EXPECT_EQ(c, WindowFromPoint(POINT{p.x + 1, p.y + 1}));
    // One pixel left of c's edge lies in the client area of a.
    EXPECT_EQ(a, WindowFromPoint(POINT{p.x - 1, p.y}));
    EnableWindow(c, FALSE);
    EXPECT_EQ(a, WindowFromPoint(POINT{p.x + 1, p.y + 1})) << "a disabled child is passed over";
    // This search takes client coordinates of a and, unlike WindowFromPoint, still returns the
    // disabled child. The point is one pixel inside c's corner at (10, 20).
    EXPECT_EQ(c, ChildWindowFromPoint(a, POINT{11, 21}));
    // Points are in screen coordinates. The window covers 100 to 500 by 100 to 400 with an 8-pixel
    // frame, so x = 101 is on the left frame, (498, 398) is in the lower right corner, and y = 115
    // falls in the caption between 108 and 131.
    struct Row {
        POINT pt;
        LRESULT hit;
    } rows[] = {{{300, 250}, HTCLIENT},      {{300, 115}, HTCAPTION}, {{101, 250}, HTLEFT},
                {{498, 398}, HTBOTTOMRIGHT}, {{490, 115}, HTCLOSE},   {{450, 115}, HTMAXBUTTON},
                {{415, 115}, HTMINBUTTON},   {{50, 50}, HTNOWHERE}};
    for (const Row& r : rows)
        EXPECT_EQ(r.hit, SendMessageW(a, WM_NCHITTEST, 0, MAKEPOINTLPARAM(r.pt.x, r.pt.y)))
            << r.pt.x << "," << r.pt.y;
    Pump();
}

TEST_F(GuiWindows, HandlesAreTaggedSlotsAndStaleOnesAreRefused) {
    HWND a = MakeTop("a");
    uintptr_t v = reinterpret_cast<uintptr_t>(a);
    // The top byte holds the kind and the low 16 bits the slot.
    EXPECT_EQ(1u, v >> 24) << "the window kind";
    EXPECT_STREQ("window", NerGuiHandleKind(a));
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(a));
    // Nothing else is created after the destroy, so b takes the slot just freed.
    HWND b = MakeTop("b");
    // The slot comes back with another reuse count: the old handle stays dead.
    EXPECT_EQ(v & 0xFFFF, reinterpret_cast<uintptr_t>(b) & 0xFFFF);
    EXPECT_NE(a, b);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7fff1234))));
    // A live handle of another kind: being valid is not enough, the kind must match.
    HRGN r = CreateRectRgn(0, 0, 1, 1);
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(r))) << "a region is no window";
    DeleteObject(r);
}

TEST_F(GuiWindows, PlacementAndMaximize) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    ShowWindow(a, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(a));
    RECT wr;
    GetWindowRect(a, &wr);
    // A maximized window hangs over the 1280 by 984 work area by its 8-pixel frame on each side.
    EXPECT_EQ(-8, wr.left);
    EXPECT_EQ(1280 + 8, wr.right);
    EXPECT_EQ(984 + 8, wr.bottom) << "the work area leaves the task bar";
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    ASSERT_TRUE(GetWindowPlacement(a, &wp));
    EXPECT_EQ(static_cast<UINT>(SW_SHOWMAXIMIZED), wp.showCmd);
    // While the window is maximized, the normal position still holds the rectangle that SW_RESTORE
    // returns to.
    EXPECT_EQ(100, wp.rcNormalPosition.left);
    EXPECT_EQ(500, wp.rcNormalPosition.right);
    ShowWindow(a, SW_RESTORE);
    GetWindowRect(a, &wr);
    EXPECT_EQ(100, wr.left);
    EXPECT_EQ(400, wr.bottom);
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = RECT{10, 20, 210, 220};
    ASSERT_TRUE(SetWindowPlacement(a, &wp));
    GetWindowRect(a, &wr);
    EXPECT_EQ(10, wr.left);
    EXPECT_EQ(220, wr.bottom);
    // Any length other than the structure's size, 44 bytes, is refused.
    wp.length = 40;
    EXPECT_FALSE(SetWindowPlacement(a, &wp));
    Pump();
}

TEST_F(GuiWindows, AKeptPlaceComesBackInsideTheWorkArea) {
    HWND a = MakeTop("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 500, 400});
    // The rectangle handed to SetWindowPlacement and the window rectangle it should lead to.
    struct Case {
        const char* name;
        RECT kept;
        RECT expected;
    };
    // The work area is 1280 x 984 (a 40-pixel task bar below).
    const Case cases[] = {
        {"inside stays", {10, 20, 210, 220}, {10, 20, 210, 220}},
        {"taller than the screen: the work area's height", {226, 40, 1054, 872 + 800}, {226, 0, 1054, 984}},
        {"kept on a monitor to the right: moved in", {1500, 100, 1900, 400}, {880, 100, 1280, 400}},
        {"larger both ways: the work area", {-50, -50, 3000, 2000}, {0, 0, 1280, 984}},
        {"below the task bar: lifted", {100, 900, 500, 1100}, {100, 784, 500, 984}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WINDOWPLACEMENT wp{};
        wp.length = sizeof wp;
        wp.showCmd = SW_SHOWNORMAL;
        wp.rcNormalPosition = c.kept;
        ASSERT_TRUE(SetWindowPlacement(a, &wp));
        RECT wr;
        GetWindowRect(a, &wr);
        EXPECT_EQ(c.expected.left, wr.left);
        EXPECT_EQ(c.expected.top, wr.top);
        EXPECT_EQ(c.expected.right, wr.right);
        EXPECT_EQ(c.expected.bottom, wr.bottom);
    }
    Pump();
}

} // namespace
} // namespace NER::gui::test
