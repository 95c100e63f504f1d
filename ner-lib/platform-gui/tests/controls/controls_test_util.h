// Fixtures of the control tests: a visible parent whose WM_COMMAND notifications are kept as
// "id NAME" lines, controls made in it, clicks and keys through the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {

inline std::vector<std::string>& ControlNotes() {
    static std::vector<std::string> notes;
    return notes;
}

class ControlTest : public GuiTest {
protected:
    // names: the notification codes of the control class under test, by number.
    void MakeParent(std::vector<const char*> names) {
        static std::vector<const char*> codeNames;
        codeNames = std::move(names);
        ControlNotes().clear();
        Handlers()[WM_COMMAND] = [](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
            WORD code = HIWORD(wp);
            std::string name = code < codeNames.size() ? codeNames[code] : std::to_string(code);
            ControlNotes().push_back(std::to_string(LOWORD(wp)) + " " + name);
            r = 0;
            return true;
        };
        m_parent = MakeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 600, 500});
        Pump();
    }

    HWND Make(const char16_t* cls, DWORD style, const char16_t* text = u"Text", int id = 1,
              RECT r = {20, 20, 140, 44}) {
        HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, m_parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        Pump();
        return h;
    }

    POINT Centre(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void Click(HWND h) {
        POINT c = Centre(h);
        m_backend.Click(c.x, c.y);
        Pump();
    }
    void DoubleClick(HWND h) {
        POINT c = Centre(h);
        m_backend.Click(c.x, c.y);
        m_backend.Click(c.x, c.y);
        Pump();
    }
    std::vector<std::string> TakeNotes() {
        auto notes = ControlNotes();
        ControlNotes().clear();
        return notes;
    }

    HWND m_parent = nullptr;
};

} // namespace NER::gui::test
