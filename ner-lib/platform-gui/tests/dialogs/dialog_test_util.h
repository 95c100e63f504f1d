// Fixtures of the dialog and control tests: a dialog procedure whose behaviour a test sets per
// message, templates in the message font, a pump that hands messages to IsDialogMessageW, and
// the WM_COMMAND notifications a dialog received, as "id CODE" lines.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {

using DialogHandler = std::function<INT_PTR(HWND, WPARAM, LPARAM)>;

inline std::map<UINT, DialogHandler>& DialogHandlers() {
    static std::map<UINT, DialogHandler> handlers;
    return handlers;
}

inline std::vector<std::string>& Notifications() {
    static std::vector<std::string> lines;
    return lines;
}

inline std::string CommandLine(WPARAM wp) {
    return std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp));
}

// Records every WM_COMMAND; the rest as the test sets it.
inline INT_PTR TestDialogProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND)
        Notifications().push_back(CommandLine(wp));
    auto it = DialogHandlers().find(m);
    if (it != DialogHandlers().end())
        return it->second(h, wp, lp);
    return m == WM_INITDIALOG ? TRUE : FALSE;
}

// A template in "MS Shell Dlg" 8, 200 x 120 units, visible popup with a caption.
inline NerDialogTemplateInfo DialogHead(bool extended = false, DWORD style = 0) {
    NerDialogTemplateInfo t;
    t.extended = extended;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | style;
    t.x = 10;
    t.y = 10;
    t.cx = 200;
    t.cy = 120;
    t.title = u"Test";
    t.pointSize = 8;
    t.face = u"MS Shell Dlg";
    return t;
}

class DialogTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        DialogHandlers().clear();
        Notifications().clear();
    }
    void TearDown() override {
        if (m_dialog != nullptr && IsWindow(m_dialog))
            DestroyWindow(m_dialog);
        DialogHandlers().clear();
        Notifications().clear();
        GuiTest::TearDown();
    }

    HWND MakeDialog(CNerDialogTemplate& t, HWND parent = nullptr, LPARAM param = 0) {
        m_dialog = CreateDialogIndirectParamW(nullptr, t.Get(), parent, &TestDialogProc, param);
        m_log.Name(m_dialog, "dlg");
        return m_dialog;
    }

    // Dispatches until nothing waits, through the dialog manager for the dialog's messages.
    void PumpDialog() {
        MSG msg;
        for (int n = 0; n < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT)
                break;
            if (m_dialog != nullptr && IsWindow(m_dialog) && IsDialogMessageW(m_dialog, &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    void Press(UINT vk, const std::u16string& text = {}) {
        m_backend.KeyPress(vk, text);
        PumpDialog();
    }
    void PressWith(UINT modifier, UINT vk, const std::u16string& text = {}) {
        m_backend.Key(modifier, true);
        m_backend.KeyPress(vk, text);
        m_backend.Key(modifier, false);
        PumpDialog();
    }

    // A control's centre in screen coordinates.
    POINT CentreOf(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    std::vector<std::string> TakeNotifications() {
        auto lines = Notifications();
        Notifications().clear();
        return lines;
    }

    HWND m_dialog = nullptr;
};

} // namespace NER::gui::test
