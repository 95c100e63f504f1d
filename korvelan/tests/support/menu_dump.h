// A menu as text lines, read back through the window layer's menu calls, so that tests compare
// what a user would see with a table of expected lines:
//
//   "<id>|<text>|<accelerator>|<icon>|<flags>"   an entry
//   "-"                                          a separator
//   "><text>|<flags>"                            a popup, its entries below it indented by two spaces
//
// The text is the part before the tab, the accelerator the part after it (empty when there is
// none); "&&" stays as stored. The icon is the program's icon resource id whose menu bitmap the
// entry carries (empty without one, "?" for a bitmap of no known icon). The flags are "off"
// (disabled or greyed), "checked" and "default", space-separated, in that order.
//
// Threads: the UI thread, like the menus.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerGui.h"

namespace korvelantest {

// The icon resource id whose menu bitmap is bmp, or 0. The icon store makes one bitmap per id
// and keeps it, so the reverse map is made again only when an unknown bitmap turns up.
inline int MenuIconIdOf(HBITMAP bmp) {
    static std::map<HBITMAP, int> known;
    if (bmp == nullptr)
        return 0;
    auto it = known.find(bmp);
    if (it == known.end()) {
        for (int id = 1; id < 1024; ++id)
            if (HBITMAP b = NER::NerGetMenuIconBitmap(id))
                known[b] = id;
        it = known.find(bmp);
    }
    return it != known.end() ? it->second : -1;
}

inline void AppendMenuDump(HMENU hMenu, const std::string& indent, std::vector<std::string>& out) {
    const int n = ::GetMenuItemCount(hMenu);
    for (int i = 0; i < n; ++i) {
        char16_t text[512] = {};
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
        mii.dwTypeData = text;
        mii.cch = static_cast<UINT>(std::size(text));
        if (!::GetMenuItemInfoW(hMenu, static_cast<UINT>(i), TRUE, &mii)) {
            out.push_back(indent + "<unreadable>");
            continue;
        }
        if ((mii.fType & MFT_SEPARATOR) != 0) {
            out.push_back(indent + "-");
            continue;
        }
        const std::string full = jobstest::Utf8(CStringW(text));
        const size_t tab = full.find('\t');
        std::string line = indent;
        if (mii.hSubMenu != nullptr) {
            line += ">" + full + "|";
        } else {
            line += std::to_string(mii.wID) + "|" + full.substr(0, tab) + "|";
            if (tab != std::string::npos)
                line += full.substr(tab + 1);
            line += "|";
            const int icon = MenuIconIdOf(mii.hbmpItem);
            if (icon > 0)
                line += std::to_string(icon);
            else if (icon < 0)
                line += "?";
            line += "|";
        }
        std::string flags;
        auto flag = [&flags](const char* f) { flags += flags.empty() ? f : std::string(" ") + f; };
        if ((mii.fState & MFS_DISABLED) != 0)
            flag("off");
        if ((mii.fState & MFS_CHECKED) != 0)
            flag("checked");
        if ((mii.fState & MFS_DEFAULT) != 0)
            flag("default");
        out.push_back(line + flags);
        if (mii.hSubMenu != nullptr)
            AppendMenuDump(mii.hSubMenu, indent + "  ", out);
    }
}

// The menu's entries as lines, popups followed by their entries indented.
inline std::vector<std::string> DumpMenu(HMENU hMenu) {
    std::vector<std::string> out;
    if (hMenu != nullptr)
        AppendMenuDump(hMenu, "", out);
    return out;
}

// The dump's line with a group entry's id (32560 to 32599) written as "#": the entries take
// their ids in the order of the job list's group map, which is no order a test can name.
inline std::string WithGroupIdAsHash(const std::string& line) {
    const size_t at = line.find_first_not_of(' ');
    const size_t bar = line.find('|');
    if (at == std::string::npos || bar == std::string::npos || bar == at)
        return line;
    const int id = std::atoi(line.substr(at, bar - at).c_str());
    return id >= 32560 && id <= 32599 ? line.substr(0, at) + "#" + line.substr(bar) : line;
}
// The dump with every group entry's id as "#" and each run of group entries in the order of
// their names, since the map's order changes with its history in the process.
inline std::vector<std::string> WithGroupIdsAsHash(std::vector<std::string> dump) {
    auto isGroupEntry = [](const std::string& line) {
        const size_t at = line.find_first_not_of(' ');
        return at != std::string::npos && line.compare(at, 2, "#|") == 0;
    };
    for (std::string& line : dump)
        line = WithGroupIdAsHash(line);
    for (auto run = dump.begin(); run != dump.end();) {
        if (!isGroupEntry(*run)) {
            ++run;
            continue;
        }
        auto end = std::find_if_not(run, dump.end(), isGroupEntry);
        std::sort(run, end);
        run = end;
    }
    return dump;
}
// The command id of the group entry that names the group, or 0.
inline WORD GroupEntryId(const std::vector<std::string>& dump, const std::string& group) {
    for (const std::string& line : dump) {
        const size_t at = line.find_first_not_of(' ');
        const size_t bar = line.find('|');
        if (at == std::string::npos || bar == std::string::npos || bar == at)
            continue;
        const int id = std::atoi(line.substr(at, bar - at).c_str());
        if (id >= 32560 && id <= 32599 && line.compare(bar + 1, group.size() + 1, group + "|") == 0)
            return static_cast<WORD>(id);
    }
    return 0;
}

// What the popup that opened over a window held as it opened; it is ended at once.
struct PopupSeen {
    HWND owner = nullptr;
    int shown = 0;
    std::vector<std::string> dump;
};
inline PopupSeen*& CurrentPopup() {
    static PopupSeen* seen = nullptr;
    return seen;
}
inline LRESULT SeePopup(int code, WPARAM wParam, LPARAM lParam) {
    const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
    PopupSeen* seen = CurrentPopup();
    if (code == HC_ACTION && seen != nullptr && cwp->hwnd == seen->owner) {
        if (cwp->message == WM_INITMENUPOPUP && ++seen->shown == 1)
            seen->dump = DumpMenu(reinterpret_cast<HMENU>(cwp->wParam));
        if (cwp->message == WM_ENTERIDLE && cwp->wParam == MSGF_MENU) {
            ::EndMenu();
            ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The window's context menu opened at the screen point ((-1, -1): the keyboard's), dumped as it
// opened; one popup, and only one, must open.
inline std::vector<std::string> ContextMenuOf(HWND hWnd, POINT pt) {
    PopupSeen seen;
    seen.owner = hWnd;
    CurrentPopup() = &seen;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &SeePopup, nullptr, ::NerPlatformThreadId());
    EXPECT_NE(nullptr, hook);
    ::SendMessageW(hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd),
                   MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    ::UnhookWindowsHookEx(hook);
    CurrentPopup() = nullptr;
    EXPECT_EQ(1, seen.shown) << "one popup opened";
    return seen.dump;
}

} // namespace korvelantest
