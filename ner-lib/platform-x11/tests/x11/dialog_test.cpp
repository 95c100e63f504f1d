// A modal dialog made from a template on the X11 backend, driven by xdotool through the server:
// Tab, Space on a check box, Enter and Escape reach the dialog manager as they do headless; a
// combo box's list shows as an override-redirect window other programs list, and an item is
// picked in it with the pointer and with the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    // Whether another client may take the pointer now (and gives it back at once).
    bool PeerCanGrab() {
        int r = XGrabPointer(m_peer, DefaultRootWindow(m_peer), False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
        if (r == GrabSuccess)
            XUngrabPointer(m_peer, CurrentTime);
        XSync(m_peer, False);
        return r == GrabSuccess;
    }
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

std::vector<std::string>& ComboNotes() {
    static std::vector<std::string> notes;
    return notes;
}

INT_PTR ComboProc(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && LOWORD(wp) == 201 && HIWORD(wp) != CBN_SETFOCUS && HIWORD(wp) != CBN_KILLFOCUS)
        ComboNotes().push_back(std::to_string(HIWORD(wp)));
    return msg == WM_COMMAND ? TRUE : FALSE;
}

TEST_F(X11Dialogs, ComboListIsAnOverrideRedirectWindowAndPicksAnItem) {
    ComboNotes().clear();
    NerDialogTemplateInfo info;
    info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    info.x = 20;
    info.y = 20;
    info.cx = 160;
    info.cy = 100;
    info.title = u"Combo";
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    CNerDialogTemplate t(info);
    t.Add(WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 5, 5, 100, 80, 201, u"ComboBox");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 80, 50, 14, IDOK, u"Button", u"OK");
    auto before = m_backend->GetSurfaceIds();
    HWND dialog = CreateDialogIndirectParamW(nullptr, t.Get(), nullptr, &ComboProc, 0);
    ASSERT_NE(nullptr, dialog);
    HWND combo = GetDlgItem(dialog, 201);
    for (const char16_t* item : {u"Alpha", u"Beta", u"Gamma", u"Delta"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // The dialog's surface is the first made with it (its combo box's list comes after).
    NerSurfaceId dialogSurface = 0;
    for (NerSurfaceId id : m_backend->GetSurfaceIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            dialogSurface = id;
            break;
        }
    ::Window dialogWindow = m_backend->GetSurfaceWindow(dialogSurface);
    ASSERT_TRUE(WaitFor([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        return Viewable(dialogWindow) && focus == dialogWindow;
    }));
    ASSERT_EQ(combo, GetFocus());
    COMBOBOXINFO ci{};
    ci.cbSize = sizeof ci;
    ASSERT_TRUE(GetComboBoxInfo(combo, &ci));
    NerSurfaceId listSurface = 0;
    for (NerSurfaceId id : m_backend->GetSurfaceIds())
        if (id > dialogSurface && std::find(before.begin(), before.end(), id) == before.end())
            listSurface = id;
    ::Window listWindow = m_backend->GetSurfaceWindow(listSurface);
    ASSERT_NE(0u, listWindow);
    EXPECT_FALSE(Viewable(listWindow));

    // F4 through the server opens the list: another program sees an override-redirect window.
    EXPECT_EQ(0, RunServing("xdotool key F4").status);
    ASSERT_TRUE(WaitFor([&] { return Viewable(listWindow); }));
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(listWindow));
    CommandResult tree = RunServing("xwininfo -root -tree");
    EXPECT_EQ(0, tree.status);
    EXPECT_NE(std::string::npos, tree.out.find(std::string(id) + " ")) << tree.out;
    CommandResult one = RunServing(std::string("xwininfo -id ") + id);
    EXPECT_NE(std::string::npos, one.out.find("Override Redirect State: yes")) << one.out;
    EXPECT_FALSE(PeerCanGrab()) << "the open list holds the pointer";
    RECT list = Geometry(listWindow);
    RECT below;
    GetWindowRect(combo, &below);
    EXPECT_EQ(below.bottom, list.top) << "right under the control";

    // The third row clicked through the server.
    int ih = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    int x = list.left + 20, y = list.top + 1 + 2 * ih + ih / 2;
    EXPECT_EQ(
        0,
        RunServing("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").status);
    ASSERT_TRUE(WaitFor([&] { return !Viewable(listWindow); }));
    EXPECT_EQ(2, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    m_backend->Sync();
    EXPECT_TRUE(PeerCanGrab()) << "no grab is left after the list";

    // A press outside the program reaches the open list through its grab and closes it.
    EXPECT_EQ(0, RunServing("xdotool key F4").status);
    ASSERT_TRUE(WaitFor([&] { return Viewable(listWindow); }));
    EXPECT_EQ(0, RunServing("xdotool mousemove 1200 1000 click 1").status);
    ASSERT_TRUE(WaitFor([&] { return !Viewable(listWindow); }));
    EXPECT_EQ(2, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    m_backend->Sync();
    EXPECT_TRUE(PeerCanGrab());

    // Alt+Down opens it again, Down and Enter choose the next item.
    EXPECT_EQ(0, RunServing("xdotool key alt+Down").status);
    ASSERT_TRUE(WaitFor([&] { return Viewable(listWindow); }));
    EXPECT_EQ(0, RunServing("xdotool key --delay 30 Down Return").status);
    ASSERT_TRUE(WaitFor([&] { return !Viewable(listWindow); }));
    EXPECT_EQ(3, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    const std::vector<std::string> want = {
        "7", "9",  "8", "1", // CBN_DROPDOWN, SELENDOK, CLOSEUP, SELCHANGE for the click
        "7", "10", "8",      // DROPDOWN, SELENDCANCEL and CLOSEUP for the press outside
        "7", "1",  "9", "8", // DROPDOWN, SELCHANGE for Down, SELENDOK and CLOSEUP for Enter
    };
    EXPECT_EQ(want, ComboNotes());
    EXPECT_EQ(nullptr, GetCapture());
    DestroyWindow(dialog);
    Pump();
}

} // namespace
} // namespace NER::gui::test
