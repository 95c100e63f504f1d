// korvelan's tray icon in the X suites: the icon docked in a tray host found on the screen, its
// menu opened by a right click and an item chosen by a click at the place the headless start
// gave it, and that headless tray menu. Included last, after korvelan/main-window/main-frame.h
// and krfilesys-gui/main-program/kr-reg-messages.h: it brings Xlib's macros, as
// x11_korvelan_popup.h does.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "korvelan/tests/main-program/x11_korvelan_popup.h"

namespace NER::korvelan_x11 {

inline std::string NameOfWindow(Display* display, ::Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, w, &name) && name != nullptr)
        out = name;
    if (name != nullptr)
        XFree(name);
    return out;
}

// The windows of the tree under w, depth first.
inline void CollectWindows(Display* display, ::Window w, std::vector<::Window>& out) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &n) == 0)
        return;
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(children[i]);
        CollectWindows(display, children[i], out);
    }
    if (children != nullptr)
        XFree(children);
}

inline bool WindowViewable(Display* display, ::Window w) {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
}

// The program's icon docked in a tray: a viewable window inside another program's window,
// titled with the tip ("Korvelan " and the job lines); 0 when there is none.
// The programs make and destroy windows while the tree is walked: a window gone between
// its listing and a question about it is passed over, not an error that ends the test.
inline ::Window DockedTrayIcon(Display* display) {
    XSync(display, False);
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<::Window> all;
    CollectWindows(display, DefaultRootWindow(display), all);
    ::Window found = 0;
    for (::Window w : all) {
        const std::string name = NameOfWindow(display, w);
        if (name.rfind("Korvelan ", 0) != 0 || name.rfind("Korvelan - ", 0) == 0)
            continue;
        if (WindowViewable(display, w) &&
            NER::gui::test::ParentOf(display, w) != DefaultRootWindow(display)) {
            found = w;
            break;
        }
    }
    XSync(display, False);
    XSetErrorHandler(old);
    return found;
}

inline ::Window WaitDockedTrayIcon(Display* display) {
    ::Window icon = 0;
    NER::gui::test::WaitUntil([&] { return (icon = DockedTrayIcon(display)) != 0; },
                              NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    return icon;
}

// Whether the window is viewable, a window destroyed meanwhile counting as not, without the
// default error handler's end of the test.
inline bool ViewableIfThere(Display* display, ::Window w) {
    XSync(display, False);
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool viewable = WindowViewable(display, w);
    XSync(display, False);
    XSetErrorHandler(old);
    return viewable;
}

// Right click on the icon; the open tray menu's window, 0 when none opened. A window manager
// may keep override-redirect windows of its own on the screen: the menu is the one that comes.
inline ::Window OpenTrayMenu(Display* display, ::Window icon) {
    const ::Window before = FindPopup(display);
    NER::gui::test::RunCommand("xdotool mousemove --window " + NER::gui::test::Hex(icon) + " 12 11 click 3");
    ::Window popup = 0;
    NER::gui::test::WaitUntil(
        [&] {
            popup = FindPopup(display);
            return popup != 0 && popup != before;
        },
        NER::gui::test::TestDeadline());
    return popup != before ? popup : 0;
}

// Chooses the item of the open menu by a click on it, the pointer then put to rest at that
// point; false when the menu did not close.
inline bool ChooseMenuItem(Display* display, ::Window popup, const RECT& item,
                           const std::string& rest = "1270 1015") {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, popup, &a))
        return false;
    NER::gui::test::RunCommand("xdotool mousemove " + std::to_string(a.x + (item.left + item.right) / 2) +
                               " " + std::to_string(a.y + (item.top + item.bottom) / 2) + " click 1");
    NER::gui::test::WaitUntil([&] { return !ViewableIfThere(display, popup); },
                              NER::gui::test::TestDeadline());
    NER::gui::test::RunCommand("xdotool mousemove " + rest);
    return !ViewableIfThere(display, popup);
}

// In a headless start (X11KorvelanFixture::RunHeadless's step) with a tray host: the tray menu
// the icon's right click opens while the main window is hidden, with the places of its items.
template <typename Serve>
PopupShot HeadlessTrayMenu(CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend, const Serve& serve,
                           int nItemId) {
    ::ShowWindow(frame.m_hWnd, SW_HIDE);
    serve(300, nullptr);
    PopupCatcher catcher(backend, nItemId);
    // The icon's callback as its right-button release sends it.
    ::PostMessageW(frame.m_hWnd, KrRegMsgs().m_uTray, KrMainFrmCommon::kTrayIconId, WM_RBUTTONUP);
    EXPECT_TRUE(serve(5000, [&catcher] { return catcher.Done(); })) << "the headless tray menu opened";
    return catcher.Shot();
}

} // namespace NER::korvelan_x11
