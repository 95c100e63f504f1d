// What the X11 suites of korvelan share: quoting for the shell, reading a file whole, and the
// headless frame's surface (the new one of the frame's size) to compare the screen with.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform-gui/headless/headless-backend.h"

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
