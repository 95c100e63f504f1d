// What the X11 suites of korvelan share: quoting for the shell, reading a file whole, an
// element's rectangle in its window (where a click goes), and the headless frame's surface (the
// new one of the frame's size) to compare the screen with.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform-gui/headless/headless-backend.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIAccessible.h"

namespace NER::korvelan_x11 {

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The value of the first "<label>='<n>'" row of an element dump.
inline int DumpValue(const std::string& dump, const std::string& label) {
    const std::string key = "<td>" + label + "='";
    const size_t at = dump.find(key);
    return at == std::string::npos ? -1 : std::atoi(dump.c_str() + at + key.size());
}

// A rectangle of the frame window, from its top left corner (as xdotool --window counts).
struct ClientRect {
    int x = 0, y = 0, cx = 0, cy = 0;
    int CenterX() const { return x + cx / 2; }
    int CenterY() const { return y + cy / 2; }
};

// The element's rectangle in its top window: its size as its element dump gives it, its place
// (the dump's is within its parent) from its screen rectangle.
inline ClientRect RectOfElement(INerUIElement* e, HWND top) {
    const std::string dump = jobstest::Utf8(e->DumpHtml());
    const RECT screen = NerUIElementScreenRect(e);
    RECT window{};
    ::GetWindowRect(top, &window);
    return {screen.left - window.left, screen.top - window.top, DumpValue(dump, "Width"),
            DumpValue(dump, "Height")};
}

inline NER::gui::NerSurfaceId FrameSurface(NER::gui::CNerHeadlessBackend& backend,
                                           const std::vector<NER::gui::NerSurfaceId>& before, HWND frame) {
    RECT want{};
    GetWindowRect(frame, &want);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        NER::gui::CNerHeadlessBackend::Surface s;
        backend.GetSurface(id, s);
        if (s.rect.right - s.rect.left == want.right - want.left &&
            s.rect.bottom - s.rect.top == want.bottom - want.top)
            return id;
    }
    return 0;
}

} // namespace NER::korvelan_x11
