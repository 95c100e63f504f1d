// The host window's demo dialog on an X server (tools/with-xvfb starts one for the suite): a
// dialog of test elements opens centred on its owner at the size its content asks, as
// xwininfo sees it; Escape typed by xdotool ends it with 2, an auto-close ends it with its
// result; the screen shows it as the headless backend renders it, pixel for pixel; and a check
// box on a band, clicked through xdotool, shows the band behind its text as headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <regex>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/x11_support.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER::gui::test {
namespace {

// The demo dialog: two test elements side by side in the root pane's page, which the dialog
// draws itself (the elements' painting comes with the painting part of the toolkit) after the
// host has given the client area its face.
class CDemoDialog : public CNerUIDialogT<CDemoDialog> {
public:
    CDemoDialog() : CNerUIDialogT<CDemoDialog>(u"Host demo", 0x82CC0080, 0) {
        SetResizable(false);
        // Centred on the owner's window, not on its monitor.
        SetDefaultLayoutFlags(255 | 0x100);
        auto* e = new CTestElement("content", 240, 120);
        e->m_bTracePlace = false;
        GetRootPane()->AddPage(e);
        m_content = e;
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        BOOL r =
            CNerUIDialogT<CDemoDialog>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
        if (uMsg == WM_ERASEBKGND && r && wParam != 0)
            PaintContent(reinterpret_cast<HDC>(wParam));
        return r;
    }

    void PaintContent(HDC dc) {
        CNerUIRect e = m_content->GetRect();
        RECT box{e.left + 10, e.top + 10, e.right - 10, e.bottom - 10};
        HBRUSH fill = CreateSolidBrush(RGB(40, 90, 160));
        FillRect(dc, &box, fill);
        DeleteObject(fill);
        RECT inner{box.left + 20, box.top + 20, box.right - 20, box.bottom - 20};
        FillRect(dc, &inner, GetSysColorBrush(COLOR_WINDOW));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        DrawTextW(dc, u"Element host", -1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }

    CTestElement* m_content;
};

// A check box and a label on a band painted as a caption is (a gradient, no colour of its own),
// as the overwrite question has them: the controls have nothing to fill with and show the band.
class CBandDialog : public CNerUIDialogT<CBandDialog> {
public:
    static constexpr COLORREF kBand = RGB(0xBF, 0xCD, 0xDB);
    CBandDialog() : CNerUIDialogT<CBandDialog>(u"Band demo", 0x82CC0080, 0) {
        SetResizable(false);
        m_box = new CNerUICheckBox(u"Do the same for the other conflicts");
        m_label = new CNerUIStatic(u"Closing in 5 s");
        auto* band = new CNerUITablePane;
        band->SetProperty(NerUIProp::BackgroundGradient_Start, static_cast<int>(kBand));
        band->SetProperty(NerUIProp::BackgroundGradient_End, static_cast<int>(kBand));
        band->GetTableBuilder().AddRow(m_box).AddRow(m_label).Done();
        GetRootPane()->AddPage(band);
    }
    static HINSTANCE GetResourceInstance() { return ::GetModuleHandleW(nullptr); }
    bool Checked() { return ::SendMessageW(m_box->GetOwnWindow(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    CNerUICheckBox* m_box;
    CNerUIStatic* m_label;
};

// The colour at the far right of a control's top row, behind its text and box, in RGB bytes of
// the dialog's surface as RgbOf gives them.
COLORREF BehindText(const std::string& rgb, int width, HWND dialog, HWND control) {
    RECT frame{}, rc{};
    ::GetWindowRect(dialog, &frame);
    ::GetWindowRect(control, &rc);
    const int x = rc.right - 1 - frame.left;
    const int y = rc.top - frame.top;
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    if (x < 0 || y < 0 || at + 2 >= rgb.size())
        return CLR_INVALID;
    return RGB(static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]),
               static_cast<uint8_t>(rgb[at + 2]));
}

// Runs a step on the dialog's own periodic timer while the modal loop serves the layer.
class CStepper {
public:
    explicit CStepper(std::function<bool()> step) : m_step(std::move(step)) {}
    bool Tick() {
        if (!m_done)
            m_done = m_step();
        return true;
    }
    std::function<bool()> m_step;
    bool m_done = false;
};

class X11HostDialog : public X11DialogTest {
protected:
    // xwininfo's absolute place and size of an X window.
    static RECT XwininfoRect(::Window w) {
        CommandResult c = RunCommand("xwininfo -id " + Hex(w));
        auto field = [&](const char* name) {
            std::smatch m;
            std::regex re(std::string(name) + ":\\s+(-?\\d+)");
            return std::regex_search(c.out, m, re) ? std::stoi(m[1]) : -99999;
        };
        int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
        return RECT{x, y, x + field("Width"), y + field("Height")};
    }
};

TEST_F(X11HostDialog, TheDialogOpensCentredOnItsOwnerAtItsContentsSizeAndEscapeEndsItWith2) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* dlg = new CDemoDialog;
    dlg->AddRef();
    auto before = m_backend->GetSurfaceIds();
    ::Window window = 0;
    RECT seen{};
    RECT client{};
    DWORD style = 0, exStyle = 0;
    std::future<CommandResult> typing;
    uint64_t presents = ~uint64_t{0};
    int quiet = 0;
    CStepper stepper([&]() {
        if (window == 0) {
            NerSurfaceId s = NewSurface(before, m_backend->GetSurfaceIds());
            window = s != 0 ? m_backend->GetSurfaceWindow(s) : 0;
            return false;
        }
        m_backend->Sync();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        uint64_t now = m_backend->GetPresentCount();
        quiet = now == presents ? quiet + 1 : 0;
        presents = now;
        if (!Viewable(window) || focus != window || quiet < 3)
            return false;
        seen = XwininfoRect(window);
        HWND h = dlg->GetHostWindowHandle();
        GetClientRect(h, &client);
        style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
        exStyle = static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE));
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/host-demo-dialog.png");
        typing = RunBeside("xdotool key Escape");
        return true;
    });
    class CArm {
    public:
        CArm(CDemoDialog* d, CStepper* s) : m_d(d), m_s(s) {}
        bool Attached() {
            m_d->SetHostTimer(true, 61, 50, true,
                              new CNerSimpleEventHandlerT<CStepper>(m_s, &CStepper::Tick));
            return false;
        }
        CDemoDialog* m_d;
        CStepper* m_s;
    } arm(dlg, &stepper);
    dlg->Events(4).Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
        new CNerSimpleEventHandlerT<CArm>(&arm, &CArm::Attached)));
    EXPECT_EQ(2, dlg->DoModal(owner)) << "Escape ends the dialog with Cancel";
    if (typing.valid())
        EXPECT_EQ(0, typing.get().status);
    ASSERT_NE(0u, window);
    EXPECT_EQ(240, client.right) << "the content's width";
    EXPECT_EQ(120, client.bottom) << "the content's height";
    RECT frame{0, 0, 240, 120};
    EXPECT_EQ(0u, style & WS_THICKFRAME) << "a dialog that is not resizable has no sizing frame";
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    EXPECT_EQ(frame.right - frame.left, seen.right - seen.left) << RectText(seen);
    EXPECT_EQ(frame.bottom - frame.top, seen.bottom - seen.top) << RectText(seen);
    // Centred on the owner (halves are whole pixels).
    EXPECT_LE(std::abs((seen.left + seen.right) - (150 + 850)), 1) << RectText(seen);
    EXPECT_LE(std::abs((seen.top + seen.bottom) - (120 + 620)), 1) << RectText(seen);
    dlg->Release();
    DestroyWindow(owner);
    Pump();
}

TEST_F(X11HostDialog, AnAutoClosedRunEndsWithItsResult) {
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* dlg = new CDemoDialog;
    dlg->AddRef();
    dlg->SetAutoClose(300, 5, true);
    EXPECT_EQ(5, dlg->DoModal(owner));
    EXPECT_EQ(nullptr, dlg->m_hWnd);
    dlg->Release();
    DestroyWindow(owner);
    Pump();
}

TEST_F(X11HostDialog, TheScreenShowsTheDialogAsTheHeadlessBackendRendersIt) {
    ExpectDialogAsHeadless<CDemoDialog>();
}

TEST_F(X11HostDialog, ACheckBoxOnABandClickedOnTheScreenShowsTheBandBehindItsTextAsHeadless) {
    int width = 0;
    std::string headless = HeadlessRendering<CBandDialog>(
        width, std::function<void(CNerHeadlessBackend&, CBandDialog*, NerSurfaceId)>(
                   [&](CNerHeadlessBackend&, CBandDialog* dlg, NerSurfaceId surface) {
                       ::SendMessageW(dlg->m_box->GetOwnWindow(), BM_CLICK, 0, 0);
                       Pump();
                       EXPECT_TRUE(dlg->Checked());
                       int w = 0;
                       const std::string rgb = RgbOf(surface, w);
                       for (HWND c : {dlg->m_box->GetOwnWindow(), dlg->m_label->GetOwnWindow()})
                           EXPECT_EQ(CBandDialog::kBand, BehindText(rgb, w, dlg->m_hWnd, c));
                   }));
    ASSERT_FALSE(headless.empty()) << "the headless dialog showed";

    OpenLayer(true);
    HWND owner = nullptr, h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* dlg = OpenOnScreen<CBandDialog>(owner, h, surface, window);
    ASSERT_NE(nullptr, dlg);
    ASSERT_TRUE(WaitSettled(window, {}));
    ASSERT_FALSE(dlg->Checked());
    RECT box{};
    ::GetWindowRect(dlg->m_box->GetOwnWindow(), &box);
    EXPECT_EQ(0, RunServing("xdotool mousemove " + std::to_string(box.left + 6) + " " +
                            std::to_string((box.top + box.bottom) / 2) + " click 1")
                     .status);
    ASSERT_TRUE(WaitSettled(window, [&] { return dlg->Checked(); })) << "the click reached the box";
    // The mouse leaves, so that no hot look stays on the box.
    RunServing("xdotool mousemove 1200 1000");
    Shoot(window, "band-demo-checked.png");
    ExpectSettlesAsHeadless(surface, window, headless, width);
    const std::string screen = ScreenRgbOf(window);
    for (HWND c : {dlg->m_box->GetOwnWindow(), dlg->m_label->GetOwnWindow()})
        EXPECT_EQ(CBandDialog::kBand, BehindText(screen, width, dlg->m_hWnd, c)) << "on the screen";
    CloseOnScreen(dlg, h, owner);
}

} // namespace
} // namespace NER::gui::test
