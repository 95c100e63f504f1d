// The toolkit message box on an X server (tools/with-xvfb starts one for the suite): a click by
// xdotool on No ends a box that counts down with No's id, a box left alone ends by itself when
// its time is up, and the screen shows a counting box, stopped at its first step down, as the
// headless backend renders it, pixel for pixel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

// A question that counts down from the given seconds, with the check box.
template <uint16_t kSeconds>
class CCountingBox : public CNerMsgBoxDlg {
public:
    CCountingBox() {
        // Centred on the owner's window, as the host's own dialog suite places it.
        SetDefaultLayoutFlags(255 | 0x100);
        Build(MB_YESNO | MB_ICONQUESTION, CStringW(u"Korvelan"),
              CStringW(u"Delete the job \"Photos\"?\nIts files stay where they are."),
              CStringW(CNerMsgBoxDlg::kProgramMarker), nullptr, 0, &m_bDontAsk, kSeconds);
    }
    std::string Label() {
        char16_t buf[128] = {};
        GetWindowTextW(GetCountdownLabel()->GetOwnWindow(), buf, 128);
        return std::string(buf, buf + std::char_traits<char16_t>::length(buf));
    }
    bool m_bDontAsk = false;
};

// Runs a step on the box's own periodic timer while its modal loop serves the layer.
class CStepper {
public:
    explicit CStepper(std::function<bool()> step) : m_step(std::move(step)) {}
    bool Tick() {
        if (!m_done)
            m_done = m_step();
        return true;
    }
    bool Attached() {
        m_box->SetHostTimer(true, 61, 50, true, new CNerSimpleEventHandlerT<CStepper>(this, &CStepper::Tick));
        return false;
    }
    void Arm(CNerMsgBoxDlg* box) {
        m_box = box;
        box->Events(4).Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(
            new CNerSimpleEventHandlerT<CStepper>(this, &CStepper::Attached)));
    }
    std::function<bool()> m_step;
    bool m_done = false;
    CNerMsgBoxDlg* m_box = nullptr;
};

class X11MsgBoxDlg : public X11DialogTest {};

TEST_F(X11MsgBoxDlg, AClickOnNoEndsACountingBoxWithNosId) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* box = new CCountingBox<60>;
    box->AddRef();
    auto before = m_backend->GetSurfaceIds();
    ::Window window = 0;
    std::future<CommandResult> clicking;
    SettleWatch watch;
    CStepper stepper([&]() {
        if (window == 0) {
            NerSurfaceId s = NewSurface(before, m_backend->GetSurfaceIds());
            window = s != 0 ? m_backend->GetSurfaceWindow(s) : 0;
            return false;
        }
        if (!SettledRound(window, watch, 3))
            return false;
        Shoot(window, "msgbox-counting.png");
        RECT no{};
        GetWindowRect(GetDlgItem(box->GetHostWindowHandle(), IDNO), &no);
        clicking = RunBeside("xdotool mousemove " + std::to_string((no.left + no.right) / 2) + " " +
                             std::to_string((no.top + no.bottom) / 2) + " click 1");
        return true;
    });
    stepper.Arm(box);
    EXPECT_EQ(IDNO, box->DoModal(owner));
    if (clicking.valid())
        EXPECT_EQ(0, clicking.get().status);
    EXPECT_NE(0u, window);
    box->Release();
    DestroyWindow(owner);
    Pump();
}

TEST_F(X11MsgBoxDlg, ABoxLeftAloneEndsWhenItsTimeIsUp) {
    ASSERT_EQ(0, RunCommand("xdotool mousemove 1200 1000").status);
    HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{150, 120, 850, 620}, u"owner");
    ASSERT_TRUE(WaitFor([&] { return Viewable(XOf(owner)); }));
    auto* box = new CCountingBox<3>;
    box->AddRef();
    std::string first;
    std::string last;
    CStepper stepper([&]() {
        last = box->Label();
        if (first.empty())
            first = last;
        return false;
    });
    stepper.Arm(box);
    auto start = std::chrono::steady_clock::now();
    INT_PTR r = box->DoModal(owner);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(-1, r) << "no button ended it";
    EXPECT_GE(took, std::chrono::milliseconds(2900)) << "not before its time";
    EXPECT_EQ("Closing in 3 seconds", first);
    EXPECT_NE(first, last) << "it counted down while nobody gave input";
    box->Release();
    DestroyWindow(owner);
    Pump();
}

// The label's first step down, then the countdown held there, so that both backends show the
// same second.
bool StopAtFirstStep(CCountingBox<30>* box) {
    if (box->Label() != "Closing in 29 seconds")
        return false;
    box->CNerUIWindowImpl::KillTimer(CNerMsgBoxDlg::kCountdownTimerId);
    return true;
}

TEST_F(X11MsgBoxDlg, TheScreenShowsACountingBoxAsTheHeadlessBackendRendersIt) {
    int width = 0;
    std::string headless = HeadlessRendering<CCountingBox<30>>(
        width, [this](CNerHeadlessBackend& backend, CCountingBox<30>* box) {
            for (int i = 0; i < 100 && !StopAtFirstStep(box); ++i) {
                backend.AdvanceClock(100);
                Pump();
            }
            Pump();
        });
    ASSERT_FALSE(headless.empty()) << "the headless box showed";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* box = OpenOnScreen<CCountingBox<30>>(owner, h, surface, window);
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(WaitFor([&] { return StopAtFirstStep(box); }));
    ASSERT_TRUE(WaitSettled(window, {}));
    Shoot(window, "msgbox-first-step.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    CloseOnScreen(box, h, owner);
}

} // namespace
} // namespace NER::gui::test
