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

#include <iterator>
#include <map>
#include <string>
#include <vector>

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

} // namespace korvelantest
