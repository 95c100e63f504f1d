// A modal dialog made from a template on the X11 backend, driven by xdotool through the server:
// Tab, Space on a check box, Enter and Escape reach the dialog manager as they do headless.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

struct DialogRun {
    X11Test* test = nullptr;
    std::string keys;
    std::future<CommandResult> typing;
    bool started = false;
    HWND dialog = nullptr;
    std::vector<std::string> notes;
    UINT secondChecked = 99;
};
DialogRun* g_run = nullptr;

class X11Dialogs : public X11Test {
public:
    using X11Test::RunBeside;
    using X11Test::Viewable;
    Display* Peer() { return m_peer; }
    // The dialog's surface is the newest one.
    ::Window NewestWindow() {
        auto ids = m_backend->GetSurfaceIds();
        return ids.empty() ? 0 : m_backend->GetSurfaceWindow(ids.back());
    }
};

INT_PTR Proc(HWND h, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        g_run->dialog = h;
        // Bounds the run should the keys never come.
        SetTimer(h, 1, 20000, nullptr);
        return TRUE;
    case WM_TIMER:
        EndDialog(h, -2);
        return TRUE;
    case WM_COMMAND:
        g_run->notes.push_back(std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            g_run->secondChecked = IsDlgButtonChecked(h, 102);
            EndDialog(h, LOWORD(wp));
        }
        return TRUE;
    default:
        return FALSE;
    }
}

TEST_F(X11Dialogs, KeysTypedThroughTheServerDriveTheDialog) {
    struct Row {
        const char* keys;
        std::vector<std::string> notes;
        INT_PTR result;
        UINT secondChecked;
    };
    const Row rows[] = {
        {"Tab space Return", {"102 0", "1 0"}, IDOK, BST_CHECKED},
        {"Escape", {"2 0"}, IDCANCEL, BST_UNCHECKED},
    };
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{50, 50, 650, 500}, u"owner");
    // When the dialog's loop runs dry and the dialog has the keyboard, the keys go.
    Handlers()[WM_ENTERIDLE] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        auto* t = static_cast<X11Dialogs*>(g_run->test);
        ::Window w = t->NewestWindow();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(t->Peer(), &focus, &revert);
        if (!g_run->started && w != 0 && t->Viewable(w) && focus == w) {
            g_run->started = true;
            g_run->typing = t->RunBeside("xdotool key --delay 30 " + g_run->keys);
        }
        r = 0;
        return true;
    };
    for (const Row& row : rows) {
        DialogRun run;
        run.test = this;
        run.keys = row.keys;
        g_run = &run;
        NerDialogTemplateInfo info;
        info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
        info.x = 20;
        info.y = 20;
        info.cx = 160;
        info.cy = 80;
        info.title = u"Keys";
        info.pointSize = 8;
        info.face = u"MS Shell Dlg";
        CNerDialogTemplate t(info);
        t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 5, 80, 10, 101, u"Button", u"First");
        t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 20, 80, 10, 102, u"Button", u"Second");
        t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 60, 50, 14, IDOK, u"Button", u"OK");
        t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 60, 50, 14, IDCANCEL, u"Button", u"Cancel");
        INT_PTR result = DialogBoxIndirectParamW(nullptr, t.Get(), owner, &Proc, 0);
        if (run.typing.valid()) {
            EXPECT_EQ(0, run.typing.get().status) << row.keys;
        }
        EXPECT_EQ(row.result, result) << row.keys;
        EXPECT_EQ(row.notes, run.notes) << row.keys;
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_EQ(row.secondChecked, run.secondChecked) << row.keys;
        g_run = nullptr;
    }
}

} // namespace
} // namespace NER::gui::test
