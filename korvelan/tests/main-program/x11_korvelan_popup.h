// The popup menus of the X suites of korvelan: a popup caught in the headless start (its pixels
// and the places of its items) and the open popup on the X server compared with it. Included
// after x11_korvelan_program.h: it brings Xlib's macros with the X11 tests' support.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "korvelan/tests/main-program/x11_korvelan_program.h"

namespace NER::korvelan_x11 {

// A popup menu as it showed: its pixels (RGB) and width, the rectangle of the item sought and
// those of every item by command id, from the popup's top left corner.
struct PopupShot {
    std::string pixels;
    int width = 0;
    RECT item{};
    std::map<int, RECT> items;
};

// Takes the next popup menu that opens on this thread: when its loop waits for input (the owner
// hears WM_ENTERIDLE), the popup's headless pixels and the places of its items are taken and the
// menu is ended.
class PopupCatcher {
public:
    PopupCatcher(NER::gui::CNerHeadlessBackend& backend, int nItemId)
        : m_backend(backend), m_nItemId(nItemId) {
        s_pThis = this;
        m_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::NerPlatformThreadId());
    }
    ~PopupCatcher() {
        ::UnhookWindowsHookEx(m_hook);
        s_pThis = nullptr;
    }
    PopupCatcher(const PopupCatcher&) = delete;
    PopupCatcher& operator=(const PopupCatcher&) = delete;
    const PopupShot& Shot() const { return m_shot; }
    bool Done() const { return m_bDone; }

private:
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code >= 0 && cwp != nullptr && s_pThis != nullptr)
            s_pThis->Seen(*cwp);
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    void Seen(const CWPSTRUCT& m) {
        if (m.message == WM_INITMENUPOPUP && m_hMenu == nullptr)
            m_hMenu = reinterpret_cast<HMENU>(m.wParam);
        if (m.message != WM_ENTERIDLE || m.wParam != MSGF_MENU || m_bDone)
            return;
        m_bDone = true;
        for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds()) {
            NER::gui::CNerHeadlessBackend::Surface s;
            if (m_backend.GetSurface(id, s) && s.desc.kind == NER::gui::NerSurfaceKind::Popup && s.visible)
                m_shot.pixels = NER::gui::test::RgbOf(id, m_shot.width);
        }
        RECT popup{};
        ::GetWindowRect(reinterpret_cast<HWND>(m.lParam), &popup);
        for (int i = 0; m_hMenu != nullptr && i < ::GetMenuItemCount(m_hMenu); ++i) {
            const int id = static_cast<int>(::GetMenuItemID(m_hMenu, i));
            RECT r{};
            if (id <= 0 || !::GetMenuItemRect(m.hwnd, m_hMenu, static_cast<UINT>(i), &r))
                continue;
            const RECT item{r.left - popup.left, r.top - popup.top, r.right - popup.left,
                            r.bottom - popup.top};
            m_shot.items[id] = item;
            if (id == m_nItemId)
                m_shot.item = item;
        }
        ::EndMenu();
    }

    static inline PopupCatcher* s_pThis = nullptr;
    NER::gui::CNerHeadlessBackend& m_backend;
    int m_nItemId;
    HHOOK m_hook = nullptr;
    HMENU m_hMenu = nullptr;
    bool m_bDone = false;
    PopupShot m_shot;
};

// The open popup on the screen: the topmost viewable override-redirect window, or 0.
inline ::Window FindPopup(Display* display) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n) == 0)
        return 0;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
            a.map_state == IsViewable)
            found = children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Waits for the popup and compares it with the headless one until they agree (its paint may
// still be on its way); the difference left, "" when none. The popup's window comes back. With
// the environment variable named by szKeepVariable set, both pictures are kept as
// <value>-<name>.png and <value>-<name>.headless.png.
inline std::string CompareOpenPopup(Display* display, const PopupShot& headless, const std::string& name,
                                    const char* szKeepVariable, ::Window& popup) {
    using NER::gui::test::RunCommand;
    popup = 0;
    std::string difference = "no popup showed";
    NER::gui::test::WaitUntil(
        [&] {
            popup = FindPopup(display);
            if (popup != 0)
                difference = NER::gui::test::Difference(headless.pixels, NER::gui::test::ScreenRgbOf(popup),
                                                        headless.width);
            return difference.empty();
        },
        NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
    if (const char* keep = std::getenv(szKeepVariable)) {
        const std::string base = std::string(keep) + "-" + name;
        if (popup != 0)
            RunCommand("import -window " + NER::gui::test::Hex(popup) + " " + base + ".png");
        const std::string raw = base + ".rgb";
        std::ofstream(raw, std::ios::binary) << headless.pixels;
        if (headless.width > 0)
            RunCommand("convert -size " + std::to_string(headless.width) + "x" +
                       std::to_string(headless.pixels.size() / 3 / headless.width) + " -depth 8 rgb:" + raw +
                       " " + base + ".headless.png");
        std::remove(raw.c_str());
    }
    return difference;
}

} // namespace NER::korvelan_x11
