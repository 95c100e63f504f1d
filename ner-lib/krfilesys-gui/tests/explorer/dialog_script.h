// Running the explorer's modal dialogs headless: the owner takes one step of a script at each
// idle of the dialog's modal loop, a message box that the dialog shows is read and answered at
// its first idle, and a dialog's windows are dumped one line each, with the geometry in pixels,
// for comparing with a fixture built from the dialog's tables in dialog units.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-button-static.h"

namespace explorertest {

using Step = std::function<void(HWND dialog)>;

inline std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

inline std::string WindowText(HWND h) {
    char16_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return Utf8(buf);
}

// The boxes a dialog showed: "caption|text" each.
inline std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

// Reads the box and presses its OK; for a dialog class's map (chained before the dialog's own).
inline void AnswerBox(HWND box) {
    std::string text;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        if (std::u16string(cls) == u"Static" && GetWindowTextLengthW(c) > 0)
            text = WindowText(c);
    }
    Boxes().push_back(WindowText(box) + "|" + text);
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

// A dialog class whose message boxes are answered by AnswerBox.
template <class TDialog>
class CAnswering : public TDialog {
public:
    BEGIN_MSG_MAP(CAnswering)
    MESSAGE_HANDLER(WM_ENTERIDLE, OnIdle)
    CHAIN_MSG_MAP(TDialog)
    END_MSG_MAP()

    LRESULT OnIdle(UINT, WPARAM wp, LPARAM lp, BOOL& bHandled) {
        HWND box = reinterpret_cast<HWND>(lp);
        if (wp != MSGF_DIALOGBOX || box == this->m_hWnd) {
            bHandled = FALSE;
            return 0;
        }
        AnswerBox(box);
        return 0;
    }
};

class DialogScriptTest : public NER::gui::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Boxes().clear();
        Current() = this;
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = 0;
            if (wp != MSGF_DIALOGBOX)
                return true;
            DialogScriptTest* self = Current();
            HWND dialog = reinterpret_cast<HWND>(lp);
            if (self->m_next < self->m_steps.size()) {
                self->m_steps[self->m_next++](dialog);
            } else {
                // A script that ran out ends the dialog instead of hanging the test.
                ADD_FAILURE() << "the script ended with the dialog open: " << WindowText(dialog);
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    void TearDown() override {
        Current() = nullptr;
        GuiTest::TearDown();
    }
    void Script(std::vector<Step> steps) {
        m_steps = std::move(steps);
        m_next = 0;
    }
    static DialogScriptTest*& Current() {
        static DialogScriptTest* current = nullptr;
        return current;
    }

    HWND m_owner = nullptr;
    std::vector<Step> m_steps;
    size_t m_next = 0;
};

// One line a child window: class, id, text ("(protected)" for a password edit), the rectangle
// in the dialog's client pixels, and "disabled" / "checked" when so.
inline std::vector<std::string> DumpDialog(HWND dialog) {
    std::vector<std::string> lines{"dialog '" + WindowText(dialog) + "'"};
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        GetClassNameW(c, cls, 64);
        const std::u16string name = cls;
        const LONG style = GetWindowLongW(c, GWL_STYLE);
        std::string text = WindowText(c);
        if (name == u"Edit" && (style & ES_PASSWORD))
            text = "(protected)";
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        std::string line = Utf8(name) + " " + std::to_string(GetDlgCtrlID(c)) + " '" + text + "' " +
                           std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
        if (!IsWindowEnabled(c))
            line += " disabled";
        if (name == u"Button" && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED)
            line += " checked";
        lines.push_back(line);
    }
    return lines;
}

// The fixture's line of a control given in dialog units (origin and size each converted, as
// the dialog manager places its controls).
inline std::string Expected(HWND dialog, const char* cls, int id, const std::string& text, RECT units,
                            const char* flags = "") {
    RECT r = units; // x, y, width, height
    MapDialogRect(dialog, &r);
    std::string line = std::string(cls) + " " + std::to_string(id) + " '" + text + "' " +
                       std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                       "," + std::to_string(r.bottom);
    if (*flags)
        line += std::string(" ") + flags;
    return line;
}

} // namespace explorertest
