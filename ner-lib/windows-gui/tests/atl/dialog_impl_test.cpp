// CDialogImpl's modal and modeless runs through its message map, the results it answers, the
// end of the object with its dialog; CButton and CStatic over their controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-template.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "windows-gui/atl/atl-button-static.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER::gui::test {
namespace {

// Shared by CFormDlg's handlers and the tests that compare it. The fixture's SetUp empties it, so
// no entries are carried over from an earlier test.
std::vector<std::string> g_trace;

NerDialogTemplateInfo Head() {
    NerDialogTemplateInfo t;
    // WS_VISIBLE makes the dialog show itself on creation. The cx and cy below are dialog units,
    // scaled by the font, not pixels.
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t.cx = 160;
    t.cy = 80;
    t.title = u"Dialog";
    t.pointSize = 8;
    t.face = u"MS Shell Dlg";
    return t;
}

std::vector<uint8_t> FormBytes() {
    CNerDialogTemplate t(Head());
    // An auto check box flips its state before it notifies the parent, which lets OnCheck read the
    // new state. The ids 101, IDOK and IDCANCEL are those the message map of CFormDlg listens for.
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 5, 5, 80, 10, 101, u"Button", u"&Check");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 5, 60, 50, 14, IDOK, u"Button", u"OK");
    t.Add(WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 60, 60, 50, 14, IDCANCEL, u"Button", u"Cancel");
    return NerWriteDialogTemplate(t.Info());
}

// The template as a resource of a module of its own, for DoModal and Create by id.
HINSTANCE FormModule() {
    // The resource entry holds a pointer into this vector, so both are static and outlive every
    // dialog made from them. The vector must be initialised before the entries that take its
    // address and size.
    static std::vector<uint8_t> bytes = FormBytes();
    static const NerResourceEntry entries[] = {{nullptr, 5, nullptr, 300, bytes.data(), bytes.size()}};
    // As a static, the registration runs on the first call only; later calls just look the module
    // up by name.
    static bool registered = NerRegisterResources(u"atl-dialog-tests", entries, 1);
    (void)registered;
    return GetModuleHandleW(u"atl-dialog-tests");
}

class CFormDlg : public CDialogImpl<CFormDlg> {
public:
    // Equal to the id in FormModule's entry; DoModal and Create look the template up by it in the
    // module GetResourceInstance returns.
    enum { IDD = 300 };
    static HINSTANCE GetResourceInstance() { return FormModule(); }

    int m_finals = 0;
    LPARAM m_init = 0;
    bool m_checked = false;

    BEGIN_MSG_MAP(CFormDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_USER + 7, OnAsk)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnColor)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_HANDLER(101, BN_CLICKED, OnCheck)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lp, BOOL&) {
        g_trace.push_back("init");
        m_init = lp;
        // The timer lets a modal run drive itself: DoModal does not return until the dialog ends,
        // so the clicks have to come from inside its loop.
        SetTimer(1, 100);
        return TRUE;
    }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
        // A window timer repeats, so it is stopped first and the clicks below happen once.
        KillTimer(1);
        g_trace.push_back("timer");
        // The check box, then OK, as a user would.
        CButton(GetDlgItem(101)).Click();
        // Click sends its message and returns after the command was handled, so "check" is in the
        // trace before "ok".
        CButton(GetDlgItem(IDOK)).Click();
        return 0;
    }
    LRESULT OnAsk(UINT, WPARAM, LPARAM, BOOL&) { return 55; }
    LRESULT OnColor(UINT, WPARAM, LPARAM, BOOL&) {
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    LRESULT OnCheck(WORD, WORD, HWND, BOOL&) {
        m_checked = CButton(GetDlgItem(101)).GetCheck() == BST_CHECKED;
        g_trace.push_back("check");
        return 0;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
        g_trace.push_back("ok");
        // The added 100 sets the result apart from a plain IDOK: with IDOK being 1, DoModal must
        // answer 101.
        EndDialog(IDOK + 100);
        return 0;
    }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
        g_trace.push_back("cancel");
        // Only the modeless test comes here. A modeless dialog has to be ended with DestroyWindow,
        // because EndDialog would merely hide it.
        DestroyWindow();
        return 0;
    }
    // Called after the window's last message; the tests expect exactly one call for each dialog
    // run.
    void OnFinalMessage(HWND) override { ++m_finals; }
};

class AtlDialog : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_trace.clear();
        static CNerHeadlessBackend* backend;
        // The handler captures nothing and reaches the backend through this static pointer. It is
        // set again for each test, as every test has a fixture object, and so a backend, of its
        // own.
        backend = &m_backend;
        // A modal dialog sends WM_ENTERIDLE to its owner when its queue runs empty. Each such idle
        // moves the clock by 100, the interval OnInitDialog sets, so the dialog's timer comes due.
        Handlers()[WM_ENTERIDLE] = [](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
            backend->AdvanceClock(100);
            r = 0;
            return true;
        };
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        Pump();
    }
    HWND m_owner = nullptr;
};

TEST_F(AtlDialog, AModalRunFromTheResourceGoesThroughTheMap) {
    CFormDlg dlg;
    // The second argument arrives as WM_INITDIALOG's lParam, which OnInitDialog keeps in m_init.
    INT_PTR r = dlg.DoModal(m_owner, 0x77);
    EXPECT_EQ(IDOK + 100, r);
    EXPECT_EQ((std::vector<std::string>{"init", "timer", "check", "ok"}), g_trace);
    EXPECT_EQ(0x77, dlg.m_init);
    EXPECT_TRUE(dlg.m_checked);
    EXPECT_EQ(1, dlg.m_finals);
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    // A modal run disables its owner, so this checks that the owner was enabled again at the end.
    EXPECT_TRUE(IsWindowEnabled(m_owner));
}

TEST_F(AtlDialog, AModalRunFromAnInMemoryTemplate) {
    std::vector<uint8_t> bytes = FormBytes();
    // A dialog template must start on a DWORD boundary, which a byte vector does not promise. The
    // size is rounded up to whole words: 10 bytes would give (10 + 3) / 4 = 3 words.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    CFormDlg dlg;
    EXPECT_EQ(IDOK + 100, dlg.DoModalIndirect(reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), m_owner));
    EXPECT_EQ(1, dlg.m_finals);
}

TEST_F(AtlDialog, AModelessRunAnswersThroughTheResultSlotAndEndsWithItsWindow) {
    CFormDlg dlg;
    HWND h = dlg.Create(m_owner, 5);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(h, dlg.m_hWnd);
    EXPECT_EQ(5, dlg.m_init);
    // A handled message's result travels in DWLP_MSGRESULT; WM_CTLCOLORDLG's comes straight.
    EXPECT_EQ(55, SendMessageW(h, WM_USER + 7, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)),
              SendMessageW(h, WM_CTLCOLORDLG, 0, 0));
    // A second Create while the first lives is refused.
    EXPECT_EQ(nullptr, dlg.Create(m_owner));
    // Escape through the thread's loop reaches the map, which destroys the dialog.
    m_backend.KeyPress(VK_ESCAPE);
    MSG msg;
    // IsDialogMessageW turns Escape into the IDCANCEL command. The IsWindow test comes first
    // because the dialog may die during the loop, and messages still queued are then dispatched
    // the ordinary way.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsWindow(h) || !IsDialogMessageW(h, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    EXPECT_EQ(1, dlg.m_finals);
    // There is no "timer" entry: no modal loop runs here, so no WM_ENTERIDLE moves the clock.
    EXPECT_EQ((std::vector<std::string>{"init", "cancel"}), g_trace);
}

TEST_F(AtlDialog, ButtonAndStaticWrapTheirMessages) {
    // Static so that the captureless handler can reach it, and cleared because it would otherwise
    // keep its contents between runs.
    static std::vector<WPARAM> commands;
    commands.clear();
    Handlers()[WM_COMMAND] = [](HWND, UINT, WPARAM wp, LPARAM, LRESULT& r) {
        commands.push_back(wp);
        r = 0;
        return true;
    };
    CButton check;
    ASSERT_NE(nullptr, check.Create(m_owner, RECT{10, 10, 100, 30}, u"Check",
                                    WS_CHILD | WS_VISIBLE | BS_AUTO3STATE, 0, 42));
    EXPECT_EQ(std::u16string(u"Button"), CButton::GetWndClassName());
    EXPECT_EQ(BS_AUTO3STATE, check.GetButtonStyle());
    check.SetCheck(BST_INDETERMINATE);
    EXPECT_EQ(BST_INDETERMINATE, check.GetCheck());
    // The automatic three-state cycle is unchecked, checked, indeterminate and back, so one click
    // from indeterminate gives unchecked.
    check.Click();
    EXPECT_EQ(BST_UNCHECKED, check.GetCheck());
    // The low word is the control id and the high word the notification. A single entry also shows
    // that SetCheck sends no command.
    EXPECT_EQ(std::vector<WPARAM>{MAKEWPARAM(42, BN_CLICKED)}, commands);
    check.SetState(TRUE);
    // The pushed look is one bit among the check state and focus bits, hence the mask.
    EXPECT_TRUE(check.GetState() & BST_PUSHED);
    check.SetButtonStyle(BS_AUTOCHECKBOX | BS_PUSHLIKE);
    EXPECT_EQ(BS_AUTOCHECKBOX | BS_PUSHLIKE, check.GetButtonStyle());
    HICON app = LoadIconW(nullptr, IDI_APPLICATION);
    // Setting an image returns the previous one, which is null the first time.
    EXPECT_EQ(nullptr, check.SetIcon(app));
    EXPECT_EQ(app, check.GetIcon());

    CStatic icon;
    ASSERT_NE(nullptr, icon.Create(m_owner, RECT{10, 40, 20, 50}, nullptr, WS_CHILD | WS_VISIBLE | SS_ICON));
    EXPECT_EQ(nullptr, icon.SetIcon(app));
    EXPECT_EQ(app, icon.GetIcon());
    RECT r;
    icon.GetClientRect(&r);
    // An SS_ICON static sizes itself to its icon: created 10 pixels wide, it ends up 32.
    EXPECT_EQ(32, r.right);
}

} // namespace
} // namespace NER::gui::test
