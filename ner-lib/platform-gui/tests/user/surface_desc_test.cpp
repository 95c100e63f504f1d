// What a window's surface carries to the display: its kind and class, its icons through the
// image code's source, and its activation.
#include <gtest/gtest.h>

#include "platform-gui/backend/icon-pixels.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Two made-up icons: handle 1 has a 16 and a 32 pixel image, handle 2 a 16 and a 48 one.
HICON FakeIcon(int n) {
    // The handles are plain numbers that stand for no real icon. FakeSource knows 1 and 2; any
    // other number, such as the 9 used below, plays an icon without images.
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x7700 + n));
}

bool FakeSource(HICON icon, std::vector<NerIconImage>& images) {
    // One colour fills the whole square, so the first pixel is enough to tell which image it is.
    auto image = [](int size, uint32_t argb) {
        return NerIconImage{size, size, std::vector<uint32_t>(static_cast<size_t>(size) * size, argb)};
    };
    if (icon == FakeIcon(1)) {
        images = {image(16, 0xFFFF0000), image(32, 0xFF00FF00)};
        return true;
    }
    if (icon == FakeIcon(2)) {
        // The alpha of 0x80 marks this icon's 16 pixel image apart from that of the first icon.
        // The last image claims 4 by 4 but brings two pixels instead of 16, and must not reach a
        // surface.
        images = {image(16, 0x800000FF), image(48, 0xFF000000), NerIconImage{4, 4, {1, 2}}};
        return true;
    }
    return false;
}

class GuiSurfaceDesc : public GuiTest {
protected:
    void TearDown() override {
        // The source is set through a free function, not on the fixture, so it is taken back here
        // even when a test ends early.
        NerGuiSetIconPixelSource(nullptr);
        GuiTest::TearDown();
    }
    // Finds a window's surface by the top left corner recorded in Make. The windows of one test
    // therefore need different corners, and must be made through Make. Without a match the test
    // fails and the surface read last is returned.
    CNerHeadlessBackend::Surface SurfaceOf(HWND h) {
        CNerHeadlessBackend::Surface s;
        for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
            EXPECT_TRUE(m_backend.GetSurface(id, s));
            if (s.desc.rect.left == m_rects[h].left && s.desc.rect.top == m_rects[h].top)
                return s;
        }
        ADD_FAILURE() << "no surface";
        return s;
    }
    // Registers the class, makes the window and records the rectangle asked for, which SurfaceOf
    // searches by. The record is not updated when the window moves later.
    HWND Make(DWORD style, DWORD exStyle, HWND owner, RECT r, const std::u16string& cls = u"TestWindow") {
        RegisterClass(cls);
        HWND h = CreateWindowExW(exStyle, cls.c_str(), u"w", style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, owner, nullptr, nullptr, nullptr);
        m_rects[h] = r;
        return h;
    }
    std::map<HWND, RECT> m_rects;
};

TEST_F(GuiSurfaceDesc, KindAndClassOfTheSurfaces) {
    HWND frame = Make(WS_OVERLAPPEDWINDOW, 0, nullptr, RECT{0, 0, 300, 200}, u"KrFrame");
    // Style, owner and class each count. KrMenu and tooltips_class32 have the same styles and no
    // owner, yet the class alone makes the second a tooltip; a bare WS_POPUP is a window of its
    // own when it has neither an owner nor the tool window styles.
    struct Row {
        DWORD style;
        DWORD exStyle;
        HWND owner;
        const char16_t* cls;
        NerSurfaceKind kind;
    } rows[] = {
        {WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, frame, u"#32770", NerSurfaceKind::TopLevel}, // a dialog
        {WS_POPUP | WS_BORDER, 0, frame, u"ComboLBox", NerSurfaceKind::Popup},               // a drop-down
        {WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, nullptr, u"KrMenu", NerSurfaceKind::Popup},
        {WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, nullptr, u"tooltips_class32", NerSurfaceKind::Tooltip},
        {WS_POPUP, 0, nullptr, u"KrSplash", NerSurfaceKind::TopLevel}, // nobody's: a window of its own
    };
    int x = 10;
    for (const Row& r : rows) {
        HWND h = Make(r.style, r.exStyle, r.owner, RECT{x, 300, x + 50, 350}, r.cls);
        // Steps of 60 for windows 50 wide give each one a left edge of its own, which SurfaceOf
        // needs.
        x += 60;
        CNerHeadlessBackend::Surface s = SurfaceOf(h);
        // The label is the first six characters of the class name; the shortest names in the table
        // have exactly six.
        EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(s.desc.kind)) << std::string(r.cls, r.cls + 6);
        EXPECT_EQ(std::u16string(r.cls), s.desc.className);
    }
    EXPECT_EQ(u"KrFrame", SurfaceOf(frame).desc.className);
}

TEST_F(GuiSurfaceDesc, IconsReachTheSurfaceThroughTheImageSource) {
    NerGuiSetIconPixelSource(&FakeSource);
    WNDCLASSEXW wc{sizeof wc, 0,       &CALLBACK_TestProc, 0,      0, nullptr, FakeIcon(1), nullptr,
                   nullptr,   nullptr, u"WithIcon",        nullptr};
    ASSERT_NE(0, RegisterClassExW(&wc));
    m_classes.push_back(u"WithIcon");
    HWND h = Make(WS_OVERLAPPEDWINDOW, 0, nullptr, RECT{100, 100, 400, 300}, u"WithIcon");
    // Lists each image as width and alpha. 16:255 is the first icon's small image and 16:128 the
    // second's, so the text shows which icon won a size.
    auto sizes = [&]() {
        std::string out;
        for (const NerIconImage& i : SurfaceOf(h).icon)
            out += std::to_string(i.width) + ":" + std::to_string(i.argb[0] >> 24) + " ";
        return out;
    };
    EXPECT_EQ("16:255 32:255 ", sizes()) << "the class icon";
    // Each size from the first icon that has it: the window's big icon, its small one, the class's.
    EXPECT_EQ(0, SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FakeIcon(2))));
    // 16 and 48 come from the window's small icon; 32, which that one lacks, still comes from the
    // class.
    EXPECT_EQ("16:128 32:255 48:255 ", sizes()) << "the small icon's 16 before the class's";
    EXPECT_EQ(0, SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FakeIcon(1))));
    // The big icon is asked first and has 16 and 32, so the small one is left to give 48.
    EXPECT_EQ("16:255 32:255 48:255 ", sizes()) << "the big icon's 16 before the small one's";
    // WM_SETICON answers the icon it replaces, even when the new one is unknown to the source. The
    // handle is kept as given, as the WM_GETICON after it shows.
    EXPECT_EQ(reinterpret_cast<LRESULT>(FakeIcon(1)),
              SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FakeIcon(9))));
    EXPECT_EQ(reinterpret_cast<LRESULT>(FakeIcon(9)), SendMessageW(h, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(FakeIcon(2)), SendMessageW(h, WM_GETICON, ICON_SMALL2, 0));
    EXPECT_EQ("16:128 32:255 48:255 ", sizes()) << "an icon the source does not know gives nothing; the "
                                                   "image whose pixels do not fill it is left out";
    EXPECT_EQ(reinterpret_cast<LRESULT>(FakeIcon(2)), SendMessageW(h, WM_SETICON, ICON_SMALL, 0));
    // With the small icon removed, ICON_SMALL2 falls back to the big one. That is icon 9, which
    // has no images, so the sizes below come from the class.
    EXPECT_EQ(reinterpret_cast<LRESULT>(FakeIcon(9)), SendMessageW(h, WM_GETICON, ICON_SMALL2, 0));
    EXPECT_EQ("16:255 32:255 ", sizes()) << "back to the class's icon";
    NerGuiSetIconPixelSource(nullptr);
    // An icon is set once more after the source is gone, and the images are checked after that.
    SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FakeIcon(2)));
    EXPECT_EQ("", sizes()) << "without a source no images";
}

TEST_F(GuiSurfaceDesc, OwnedWindowsStayInFrontOfTheirOwnerOnTheDisplay) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, RECT{0, 0, 400, 300});
    HWND dialog = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, owner, RECT{50, 50, 250, 200});
    HWND hidden = Make(WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, owner, RECT{60, 60, 260, 210});
    HWND other = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, RECT{500, 0, 800, 300});
    Pump();
    // Like SurfaceOf, but answers the surface's id, or 0 when there is none, without failing the
    // test.
    auto surface = [&](HWND h) {
        for (NerSurfaceId id : m_backend.GetSurfaceIds()) {
            CNerHeadlessBackend::Surface s;
            if (m_backend.GetSurface(id, s) && s.desc.rect.left == m_rects[h].left &&
                s.desc.rect.top == m_rects[h].top)
                return id;
        }
        return NerSurfaceId{0};
    };
    // The display's order, top first, of the three shown windows.
    auto order = [&]() {
        // Names the surfaces in stacking order so that positions in the text can be compared.
        // Surfaces of other windows add nothing.
        std::string out;
        for (NerSurfaceId id : m_backend.GetStacking())
            out += id == surface(owner)    ? "owner "
                   : id == surface(dialog) ? "dialog "
                   : id == surface(hidden) ? "hidden "
                   : id == surface(other)  ? "other "
                                           : "";
        return out;
    };
    EXPECT_EQ(owner, GetWindow(dialog, GW_OWNER));
    // The owner brought back to the front brings its dialog with it, above it.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // GW_HWNDPREV is the window directly above, so nothing may stand between the dialog and its
    // owner.
    EXPECT_EQ(dialog, GetWindow(owner, GW_HWNDPREV));
    std::string raised = order();
    // A name missing from the text gives npos, the largest value, so the checks also fail when the
    // dialog or the owner is not in the stacking.
    EXPECT_LT(raised.find("dialog"), raised.find("owner")) << raised;
    EXPECT_LT(raised.find("owner"), raised.find("other")) << raised;
    // A dialog shown later without activation shows above its owner, where the layer has it.
    ShowWindow(hidden, SW_SHOWNA);
    std::string shown = order();
    EXPECT_LT(shown.find("hidden"), shown.find("owner")) << shown;
    // An owner given afterwards reaches the display too.
    HWND later = Make(WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, nullptr, RECT{70, 70, 200, 150});
    // For a top-level window GWLP_HWNDPARENT sets the owner, not a parent. The surface must follow
    // both the change and, with 0 below, its removal.
    SetWindowLongPtrW(later, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other));
    CNerHeadlessBackend::Surface ls;
    ASSERT_TRUE(m_backend.GetSurface(surface(later), ls));
    EXPECT_EQ(surface(other), ls.desc.owner);
    SetWindowLongPtrW(later, GWLP_HWNDPARENT, 0);
    ASSERT_TRUE(m_backend.GetSurface(surface(later), ls));
    EXPECT_EQ(0u, ls.desc.owner);
}

TEST_F(GuiSurfaceDesc, ATopLevelWindowIsMadeNoLargerThanTheLargestTrackSize) {
    // The limits are read from the layer, and the windows are compared with them rather than with
    // fixed numbers.
    const int maxW = GetSystemMetrics(SM_CXMAXTRACK), maxH = GetSystemMetrics(SM_CYMAXTRACK);
    // A dialog's fixed frame, a sizable frame, a caption-less popup: all asked for 28270 x 28160.
    for (DWORD style : {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_OVERLAPPEDWINDOW, WS_POPUP}) {
        SCOPED_TRACE(style);
        HWND h = Make(style, 0, nullptr, RECT{10, 20, 10 + 28270, 20 + 28160});
        ASSERT_NE(nullptr, h);
        RECT r;
        GetWindowRect(h, &r);
        EXPECT_EQ(10, r.left);
        EXPECT_EQ(maxW, r.right - r.left);
        EXPECT_EQ(maxH, r.bottom - r.top);
        CNerHeadlessBackend::Surface s;
        // The last id in the list is taken for the window just made.
        ASSERT_TRUE(m_backend.GetSurface(m_backend.GetSurfaceIds().back(), s));
        EXPECT_EQ(maxW, s.rect.right - s.rect.left) << "the surface has the window's size";
        NerSurfacePixels px;
        ASSERT_TRUE(NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().back(), px));
        EXPECT_EQ(maxW, px.width);
        DestroyWindow(h);
    }
    // Moved past it afterwards, the window keeps its size but its surface holds no buffer.
    HWND h = Make(WS_POPUP, 0, nullptr, RECT{0, 0, 100, 100});
    // One more than the largest side a surface may have. The window is allowed this size, but
    // asking for its pixels must fail.
    SetWindowPos(h, nullptr, 0, 0, kNerMaxSurfaceSide + 1, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    NerSurfacePixels px;
    EXPECT_FALSE(NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().back(), px));
    ShowWindow(h, SW_SHOWNA);
    Pump(); // painting what has no buffer draws nothing and does not fail
    // Back at a size within the limit, the same window must get a buffer again, of the new width.
    SetWindowPos(h, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(NerGuiGetSurfacePixels(m_backend.GetSurfaceIds().back(), px));
    EXPECT_EQ(300, px.width);
}

TEST_F(GuiSurfaceDesc, ActivationReachesTheSurface) {
    HWND a = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, RECT{0, 0, 300, 200});
    HWND b = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, RECT{400, 0, 700, 200});
    Pump();
    // Each window was activated once, when it was made visible.
    EXPECT_EQ(1, SurfaceOf(a).activations);
    EXPECT_EQ(1, SurfaceOf(b).activations);
    SetForegroundWindow(a);
    SetForegroundWindow(a);
    // The first call activates a for the second time. The second call finds it active already and
    // adds nothing.
    EXPECT_EQ(2, SurfaceOf(a).activations) << "once per activation";
    HWND hidden = Make(WS_OVERLAPPEDWINDOW, 0, nullptr, RECT{0, 400, 300, 600});
    SetActiveWindow(hidden);
    EXPECT_EQ(0, SurfaceOf(hidden).activations) << "a hidden window's surface is not shown by it";
}

TEST_F(GuiSurfaceDesc, AMinimisedWindowsSurfaceIsMinimisedWhereItWasNotMovedOffTheScreen) {
    const RECT normal{100, 120, 500, 420};
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, normal);
    // The id is kept for the whole test: minimising, hiding and restoring must go on using the
    // same surface.
    const NerSurfaceId id = m_backend.GetSurfaceIds().back();
    const std::string normalText = "100,120,500,420";
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    struct Step {
        const char* what;
        int cmd;
        bool iconic;
        bool visible;   // the surface, as the layer asked
        bool minimized; // the surface
        std::string surfaceRect;
    };
    // The steps run in order on one window, each from the state the last one left. That is why
    // minimising keeps the normal rectangle at first but the maximised one after SW_SHOWMAXIMIZED,
    // until the final restore brings the normal one back.
    const Step steps[] = {
        {"minimised", SW_MINIMIZE, true, true, true, normalText},
        {"hidden while minimised", SW_HIDE, true, false, true, normalText},
        {"shown minimised again", SW_SHOWMINNOACTIVE, true, true, true, normalText},
        {"restored", SW_RESTORE, false, true, false, normalText},
        {"minimised again", SW_SHOWMINIMIZED, true, true, true, normalText},
        {"maximised from minimised", SW_SHOWMAXIMIZED, false, true, false, "-8,-8,1288,992"},
        {"minimised from maximised", SW_MINIMIZE, true, true, true, "-8,-8,1288,992"},
        {"hidden", SW_HIDE, true, false, true, "-8,-8,1288,992"},
        {"restored from hidden and minimised", SW_RESTORE, false, true, false, normalText},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ShowWindow(h, step.cmd);
        Pump();
        EXPECT_EQ(step.iconic, IsIconic(h) != FALSE);
        RECT wr;
        GetWindowRect(h, &wr);
        // While minimised, the window and its surface disagree on purpose: the window is at
        // -32000, the surface keeps its place on the screen. Their rectangles are compared with
        // each other in the other states.
        if (step.iconic) {
            EXPECT_EQ(-32000, wr.left) << "the layer's own place of a minimised window";
            EXPECT_EQ(-32000, wr.top);
        }
        CNerHeadlessBackend::Surface s;
        ASSERT_TRUE(m_backend.GetSurface(id, s));
        EXPECT_EQ(step.visible, s.visible);
        EXPECT_EQ(step.minimized, s.minimized);
        EXPECT_EQ(step.surfaceRect, text(s.rect)) << "the surface stays where it is restored to";
        if (!step.iconic)
            EXPECT_EQ(text(wr), text(s.rect));
    }
    // A window manager's report of the minimised surface's place does not move the window.
    ShowWindow(h, SW_MINIMIZE);
    // The reported place differs from the normal one by 100 each way, so had it been taken over,
    // the restore below would come out at 200,220 instead of 100,120.
    m_backend.Configure(id, RECT{200, 220, 600, 520});
    Pump();
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_EQ(-32000, wr.left);
    EXPECT_TRUE(IsIconic(h));
    // Restored by the window manager, the window restores itself, as by its own command.
    m_backend.Restore(id);
    Pump();
    EXPECT_FALSE(IsIconic(h));
    GetWindowRect(h, &wr);
    EXPECT_EQ(normalText, text(wr));
    CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(id, s));
    EXPECT_FALSE(s.minimized);
    EXPECT_EQ(normalText, text(s.rect));
}

// A window the window manager minimises by itself minimises itself, as by its own command, and
// what the window manager then tells of its icon's place is not its size: the window took it
// (grown to its least size) for its normal place, which a program kept as its size.
TEST_F(GuiSurfaceDesc, AWindowTheDisplayMinimisesKeepsItsNormalPlace) {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr, RECT{100, 120, 500, 420});
    ASSERT_NE(nullptr, h);
    const NerSurfaceId id = m_backend.GetSurfaceIds().back();
    Pump();
    m_backend.Minimize(id);
    Pump();
    EXPECT_TRUE(IsIconic(h));
    // A 48 by 24 place such as an icon has. It arrives once the window is already minimised and
    // must leave the normal position untouched.
    m_backend.Configure(id, RECT{0, 990, 48, 1014});
    Pump();
    WINDOWPLACEMENT wp{};
    // GetWindowPlacement needs the length filled in beforehand.
    wp.length = sizeof wp;
    ASSERT_TRUE(GetWindowPlacement(h, &wp));
    EXPECT_EQ(SW_SHOWMINIMIZED, static_cast<int>(wp.showCmd));
    EXPECT_EQ(100, wp.rcNormalPosition.left);
    EXPECT_EQ(120, wp.rcNormalPosition.top);
    // 500 - 100 = 400 wide and 420 - 120 = 300 high, the size the window was made with.
    EXPECT_EQ(400, wp.rcNormalPosition.right - wp.rcNormalPosition.left);
    EXPECT_EQ(300, wp.rcNormalPosition.bottom - wp.rcNormalPosition.top);
    // The restore goes back to the normal position, so a wrong value taken from the report would
    // show in the window's rectangle too.
    m_backend.Restore(id);
    Pump();
    RECT wr;
    GetWindowRect(h, &wr);
    EXPECT_FALSE(IsIconic(h));
    EXPECT_EQ(100, wr.left);
    EXPECT_EQ(400, wr.right - wr.left);
    EXPECT_EQ(300, wr.bottom - wr.top);
    DestroyWindow(h);
}

} // namespace
} // namespace NER::gui::test
