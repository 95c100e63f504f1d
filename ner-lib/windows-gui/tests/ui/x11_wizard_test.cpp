// The sample wizard on an X server (tools/with-xvfb starts one for the suite): xdotool clicks
// Next, types a name, goes Back and Next again and finishes with Apply; the wizard moves through
// its pages, saves the typed name and ends with 1, and after each step the screen shows the
// wizard as the headless backend renders it after the same input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform-gui/headless/headless-backend.h"
#include "platform-x11/tests/support/x11_test_util.h"
#include "windows-gui/tests/ui/host_test_support.h"
#include "windows-gui/tests/ui/paint_support.h"
#include "windows-gui/tests/ui/wizard_test_support.h"
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

const char kTyped[] = "bob";

// A wizard made as its Init makes it, for the screen tests' dialog helpers.
class CShownWizard : public CSampleWizard {
public:
    CShownWizard() { Init(); }
};

POINT CenterOfWindow(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// One step of the drive: an input (a click on a window, or the name typed), the state it leads
// to, and whether the screen is compared there (not while the name field shows its blinking
// caret).
struct Step {
    enum EKind { enNone, enClick, enType };
    const char* name;
    EKind kind;
    std::function<HWND(CShownWizard*)> click;
    std::function<bool(CShownWizard*)> reached;
    bool compare;
};

HWND Button(CShownWizard* w, int n) {
    return w->m_pBtns[n]->GetOwnWindow();
}

std::vector<Step> WizardSteps() {
    using W = CShownWizard;
    return {
        {"start", Step::enNone, nullptr, [](W* w) { return w->m_nCurPage == 0; }, true},
        {"next to the name page", Step::enClick, [](W* w) { return Button(w, 1); },
         [](W* w) { return w->m_nCurPage == 1; }, true},
        {"the name field clicked", Step::enClick, [](W* w) { return w->m_pages[1]->m_pName->GetOwnWindow(); },
         [](W* w) { return GetFocus() == w->m_pages[1]->m_pName->GetOwnWindow(); }, false},
        {"the name typed", Step::enType, nullptr,
         [](W* w) { return w->m_pages[1]->m_pName->GetEditText() == CStringW(u"bob"); }, false},
        {"next to the last page", Step::enClick, [](W* w) { return Button(w, 1); },
         [](W* w) { return w->m_nCurPage == 2 && w->ButtonText(1) == CStringW(u"Apply"); }, true},
        {"back to the name page", Step::enClick, [](W* w) { return Button(w, 0); },
         [](W* w) { return w->m_nCurPage == 1 && w->ButtonText(1) == CStringW(u"Next >"); }, true},
        {"next again", Step::enClick, [](W* w) { return Button(w, 1); },
         [](W* w) { return w->m_nCurPage == 2; }, true},
        {"apply", Step::enClick, [](W* w) { return Button(w, 1); },
         [](W* w) { return w->GetResultCode() == 1; }, true},
    };
}

class X11Wizard : public X11DialogTest {
protected:
    void SetUp() override {
        X11DialogTest::SetUp();
        SetCodePageProvider(&WesternCodePage);
    }
    void TearDown() override {
        SetCodePageProvider(nullptr);
        X11DialogTest::TearDown();
    }
    void Shot(::Window window, const std::string& name) {
        if (const char* shots = std::getenv("KR_TEST_SHOTS"))
            RunCommand("import -window " + Hex(window) + " " + std::string(shots) + "/" + name + ".png");
    }
};

void RunHeadlessStep(CNerHeadlessBackend& backend, const Step& step, CShownWizard* w) {
    // Apart enough that two clicks at one place are not a double click.
    backend.AdvanceClock(1000);
    if (step.kind == Step::enClick) {
        const POINT pt = CenterOfWindow(step.click(w));
        backend.Click(pt.x, pt.y);
        return;
    }
    if (step.kind != Step::enType)
        return;
    for (const char* c = kTyped; *c != 0; ++c) {
        const UINT vk = static_cast<UINT>(*c - 'a' + 'A');
        backend.Key(vk, true, std::u16string(1, static_cast<char16_t>(*c)));
        backend.Key(vk, false);
    }
}

TEST_F(X11Wizard, XdotoolDrivesNextBackAndApplyAndEachStateShowsAsHeadless) {
    const std::vector<Step> steps = WizardSteps();
    std::vector<std::string> headless(steps.size());
    // The wizard grows when a page needs more room: each state has its own width.
    std::vector<int> widths(steps.size(), 0);
    std::vector<std::string> headlessTrace;
    int lastWidth = 0;
    HeadlessRendering<CShownWizard>(
        lastWidth, std::function<void(CNerHeadlessBackend&, CShownWizard*, NerSurfaceId)>(
                       [&](CNerHeadlessBackend& backend, CShownWizard* w, NerSurfaceId surface) {
                           for (size_t i = 0; i < steps.size(); ++i) {
                               SCOPED_TRACE(std::string("headless: ") + steps[i].name);
                               RunHeadlessStep(backend, steps[i], w);
                               Pump();
                               // The host lays the tree out again after its short delay, which
                               // passes on its own on the X server before the screen settles.
                               backend.AdvanceClock(100);
                               Pump();
                               EXPECT_TRUE(steps[i].reached(w));
                               if (steps[i].compare)
                                   headless[i] = RgbOf(surface, widths[i]);
                           }
                           headlessTrace = w->m_trace;
                       }));
    ASSERT_GE(headlessTrace.size(), 2u);
    EXPECT_EQ("save bob", headlessTrace[headlessTrace.size() - 2]);
    ASSERT_FALSE(headless[0].empty()) << "the headless wizard showed";

    OpenLayer(true);
    HWND owner = nullptr;
    HWND h = nullptr;
    NerSurfaceId surface = 0;
    ::Window window = 0;
    auto* w = OpenOnScreen<CShownWizard>(owner, h, surface, window);
    ASSERT_NE(nullptr, w);
    ASSERT_TRUE(Settled(window));
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(std::string("X11: ") + steps[i].name);
        if (steps[i].kind == Step::enClick) {
            EXPECT_EQ(0, ClickAt(CenterOfWindow(steps[i].click(w))).status);
        } else if (steps[i].kind == Step::enType) {
            EXPECT_EQ(0, RunServing(std::string("xdotool type --delay 30 ") + kTyped).status);
        }
        EXPECT_TRUE(WaitFor([&] { return steps[i].reached(w); }, 10000));
        if (!steps[i].compare)
            continue;
        EXPECT_TRUE(Settled(window));
        Shot(window, std::string("wizard-") + std::to_string(i));
        ExpectShowsAsHeadless(surface, window, headless[i], widths[i]);
    }
    const std::vector<std::string>& trace = w->m_trace;
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ("save bob", trace[trace.size() - 2]) << "Apply saved the name typed on the screen";
    EXPECT_EQ("finished", trace.back());
    CloseOnScreen(w, h, owner);
}

} // namespace
} // namespace NER::gui::test
