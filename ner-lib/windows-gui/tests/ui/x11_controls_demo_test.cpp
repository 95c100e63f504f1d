// The control elements' demo dialog on an X server (tools/with-xvfb starts one for the suite):
// a dialog with a control of every family shows on the screen as the headless backend renders
// it, and xdotool's clicks, Space, typing, a combo choice and an up-down arrow reach the
// elements' values and events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

class CControlsDemoDialog : public CNerUIDialogT<CControlsDemoDialog> {
public:
    CControlsDemoDialog() : CNerUIDialogT<CControlsDemoDialog>(u"Controls demo", 0x82CC0080, 0) {
        SetResizable(false);
        SetDefaultLayoutFlags(255 | 0x100);
        m_pName = new CNerUIEdit(u"");
        m_pName->SetBorder();
        m_pName->SetMinWidthChars(12);
        m_pRemember = new CNerUICheckBox(u"Remember me");
        m_pSmall = new CNerUIRadioButton(u"Small");
        m_pLarge = new CNerUIRadioButton(u"Large");
        m_group.Add(m_pSmall);
        m_group.Add(m_pLarge);
        m_group.SetCurrent(m_pSmall);
        m_pKind = new CNerUIComboBox;
        for (const char16_t* s : {u"Folder", u"Archive", u"Mirror"})
            m_pKind->AddItem(s);
        m_pKind->SetCurSel(0);
        // The up-down control writes its position into its buddy when it gets it.
        m_pCount = new CNerUIEdit(u"0");
        m_pCount->SetBorder();
        m_pArrows = new CNerUIUpDown;
        m_pArrows->SetSize(17, 22);
        m_pArrows->SetBuddy(m_pCount);
        m_pProgress = new CNerUIProgressBar;
        m_pProgress->SetSize(200, 16);
        m_pProgress->SetPos(40);
        m_pOk = new CNerUIButton(u"OK");
        m_pOk->SetID(IDOK);
        m_pOk->SetProperty(NerUIProp::DefaultFocus, true);
        auto* pane = new CNerUITablePane;
        CNerUITableBuilder& b = pane->GetTableBuilder();
        b.SetCellPaddingAll(4);
        b.Add(new CNerUIStatic(u"Name:")).Add(m_pName).EndRow();
        b.AddRow(m_pRemember);
        b.Add(m_pSmall).Add(m_pLarge).EndRow();
        b.Add(new CNerUIStatic(u"Kind:")).Add(m_pKind).EndRow();
        b.Add(m_pCount).Add(m_pArrows).EndRow();
        b.Add(m_pProgress).EndRow();
        b.AddRow(m_pOk);
        b.Done();
        GetRootPane()->AddPage(pane);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }

    CNerUIRadioGroup m_group;
    CNerUIEdit* m_pName;
    CNerUICheckBox* m_pRemember;
    CNerUIRadioButton* m_pSmall;
    CNerUIRadioButton* m_pLarge;
    CNerUIComboBox* m_pKind;
    CNerUIEdit* m_pCount;
    CNerUIUpDown* m_pArrows;
    CNerUIProgressBar* m_pProgress;
    CNerUIButton* m_pOk;
};

POINT Center(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::string ClickCommand(POINT pt) {
    return "xdotool mousemove " + std::to_string(pt.x) + " " + std::to_string(pt.y) + " click 1";
}

class X11ControlsDemo : public X11Test {
protected:
    // Waits until the window shows with the focus and nothing has been presented for a while.
    bool WaitSettled(::Window window) {
        uint64_t presents = ~uint64_t{0};
        int quiet = 0;
        return WaitFor([&] {
            m_backend->Sync();
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_peer, &focus, &revert);
            uint64_t now = m_backend->GetPresentCount();
            quiet = now == presents ? quiet + 1 : 0;
            presents = now;
            return Viewable(window) && focus == window && quiet >= 5;
        });
    }
    void Shot(::Window window, const char* name) {
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/" + name + ".png");
    }
};

TEST_F(X11ControlsDemo, TheScreenShowsTheDialogAsTheHeadlessBackendRendersIt) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        RegisterClass(u"KrX11Test", CS_DBLCLKS);
        HWND owner = CreateWindowExW(0, u"KrX11Test", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 150, 120,
                                     700, 500, nullptr, nullptr, nullptr, nullptr);
        auto* dlg = new CControlsDemoDialog;
        dlg->AddRef();
        auto before = backend.GetSurfaceIds();
        HWND h = dlg->CreateModeless(owner);
        ASSERT_NE(nullptr, h);
        Pump();
        headless = RgbOf(NewSurface(before, backend.GetSurfaceIds()), width);
        DestroyWindow(h);
        DestroyWindow(owner);
        Pump();
        dlg->Release();
        NerGuiShutdown();
        UnregisterClassW(u"KrX11Test", nullptr);
        m_classes.clear();
    }
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* dlg = new CControlsDemoDialog;
    dlg->AddRef();
    auto before = m_backend->GetSurfaceIds();
    HWND h = dlg->CreateModeless(owner);
    ASSERT_NE(nullptr, h);
    NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    ::Window window = m_backend->GetSurfaceWindow(surface);
    ASSERT_TRUE(WaitSettled(window));
    Shot(window, "controls-demo-start");
    ExpectShowsAsHeadless(surface, window, headless, width);
    DestroyWindow(h);
    DestroyWindow(owner);
    Pump();
    dlg->Release();
}

TEST_F(X11ControlsDemo, XdotoolsInputReachesTheElements) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* dlg = new CControlsDemoDialog;
    dlg->AddRef();
    HostTrace().clear();
    CTraceHandler clicks("remember clicked", true);
    CTraceHandler changes("kind changed", true);
    dlg->m_pRemember->AddEventHandler(NerUIEvent::Click, Simple(&clicks));
    dlg->m_pKind->AddEventHandler(NerUIEvent::Change, Simple(&changes));
    auto before = m_backend->GetSurfaceIds();
    HWND h = dlg->CreateModeless(owner);
    ASSERT_NE(nullptr, h);
    ::Window window = m_backend->GetSurfaceWindow(NewSurface(before, m_backend->GetSurfaceIds()));
    ASSERT_TRUE(WaitSettled(window));
    auto count = [](const std::string& line) {
        return std::count(HostTrace().begin(), HostTrace().end(), line);
    };

    // A click on the check box, then Space on it as it has the focus.
    EXPECT_EQ(0, RunServing(ClickCommand(Center(dlg->m_pRemember->GetOwnWindow()))).status);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_pRemember->IsChecked(); }, 10000));
    EXPECT_EQ(0, RunServing("xdotool key space").status);
    EXPECT_TRUE(WaitFor([&] { return !dlg->m_pRemember->IsChecked(); }, 10000));
    EXPECT_EQ(2, count("remember clicked"));

    // The second radio button.
    EXPECT_EQ(0, RunServing(ClickCommand(Center(dlg->m_pLarge->GetOwnWindow()))).status);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_group.GetCurrent() == dlg->m_pLarge; }, 10000));
    EXPECT_FALSE(dlg->m_pSmall->IsChecked());

    // Typing into the name.
    EXPECT_EQ(0, RunServing(ClickCommand(Center(dlg->m_pName->GetOwnWindow()))).status);
    EXPECT_EQ(0, RunServing("xdotool type --delay 30 hello").status);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_pName->GetEditText() == CStringW(u"hello"); }, 10000));

    // A combo choice: the list opens below the combo box, the third item is chosen.
    HWND combo = dlg->m_pKind->GetOwnWindow();
    EXPECT_EQ(0, RunServing(ClickCommand(Center(combo))).status);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(
        WaitFor([&] { return GetComboBoxInfo(combo, &info) && IsWindowVisible(info.hwndList); }, 10000));
    RECT list;
    GetWindowRect(info.hwndList, &list);
    const int itemHeight = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    Shot(window, "controls-demo-dropped");
    EXPECT_EQ(0,
              RunServing(ClickCommand(POINT{list.left + 10, list.top + 2 * itemHeight + itemHeight / 2 + 1}))
                  .status);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_pKind->GetCurSel() == 2; }, 10000));
    EXPECT_EQ(CStringW(u"Mirror"), dlg->m_pKind->GetText());
    EXPECT_EQ(1, count("kind changed"));

    // The up-down control's upper arrow counts the buddy up.
    RECT arrows;
    GetWindowRect(dlg->m_pArrows->GetOwnWindow(), &arrows);
    EXPECT_EQ(0, RunServing(ClickCommand(POINT{(arrows.left + arrows.right) / 2, arrows.top + 3})).status);
    EXPECT_TRUE(WaitFor([&] { return dlg->m_pCount->GetEditText() == CStringW(u"1"); }, 10000));

    // Settled before the picture; the popup list may hold the focus, so this does not assert.
    WaitSettled(window);
    Shot(window, "controls-demo-driven");
    DestroyWindow(h);
    DestroyWindow(owner);
    Pump();
    dlg->Release();
    HostTrace().clear();
}

} // namespace
} // namespace NER::gui::test
