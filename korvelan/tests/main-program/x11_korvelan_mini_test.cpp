// korvelan's mini window on an X server (tools/with-xvfb starts one for the suite): the program
// started over a job with a change to synchronise, the View menu opened on the menu bar and Mini
// Mode chosen there; the main window goes and the mini window shows at the screen's bottom right
// with its placeholder row. Analyze All, chosen in the mini window's tray menu, runs the job,
// whose finished row then stays. Each picture must equal the same steps rendered headless in
// this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "korvelan/main-program/run-commands.h"
#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/mini-progress.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/jobs/korvelan-settings.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"
#include "korvelan/tests/main-program/x11_korvelan_popup.h"

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::Quote;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr int64_t kBefore = 1700000000;
constexpr UINT kCmdMiniMode = 32807;

// Where an entry lies in the next popup that opens, found when the popup waits for input; the
// menu is ended then.
class MenuEntry {
public:
    explicit MenuEntry(UINT nId) : m_nId(nId) {
        s_pThis = this;
        m_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::NerPlatformThreadId());
    }
    ~MenuEntry() {
        ::UnhookWindowsHookEx(m_hook);
        s_pThis = nullptr;
    }
    MenuEntry(const MenuEntry&) = delete;
    MenuEntry& operator=(const MenuEntry&) = delete;
    bool Done() const { return m_bDone; }
    // From the popup's top left corner.
    const RECT& Item() const { return m_item; }

private:
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code >= 0 && cwp != nullptr && s_pThis != nullptr)
            s_pThis->Seen(*cwp);
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    void Seen(const CWPSTRUCT& m) {
        if (m.message == WM_INITMENUPOPUP && m_hMenu == nullptr)
            m_hMenu = reinterpret_cast<HMENU>(m.wParam);
        if (m.message != WM_ENTERIDLE || m.wParam != MSGF_MENU || m_bDone)
            return;
        m_bDone = true;
        RECT popup{};
        ::GetWindowRect(reinterpret_cast<HWND>(m.lParam), &popup);
        for (int i = 0; m_hMenu != nullptr && i < ::GetMenuItemCount(m_hMenu); ++i) {
            RECT r{};
            if (::GetMenuItemID(m_hMenu, i) == m_nId &&
                ::GetMenuItemRect(m.hwnd, m_hMenu, static_cast<UINT>(i), &r))
                m_item =
                    RECT{r.left - popup.left, r.top - popup.top, r.right - popup.left, r.bottom - popup.top};
        }
        ::EndMenu();
    }

    static inline MenuEntry* s_pThis = nullptr;
    UINT m_nId;
    HHOOK m_hook = nullptr;
    HMENU m_hMenu = nullptr;
    bool m_bDone = false;
    RECT m_item{};
};

// What the clicks need and what the screen must show, from the headless run.
struct MiniScene {
    ClientRect viewButton; // the menu bar's View
    RECT item{};           // Mini Mode in the View popup
    RECT mini{};           // the mini window on the screen
    std::string pixels;    // its RGB pixels with the placeholder
    int width = 0;
    RECT analyzeAll{};   // Analyze All in the mini window's tray menu
    RECT finishedMini{}; // the mini window with the finished job's row
    std::string finished;
    int finishedWidth = 0;
};

class X11KorvelanMini : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanMini() : X11KorvelanFixture("x11-korvelan-mini") {}

    // The job Demo with a file on the left only: its analysis leaves a change to synchronise.
    std::string MakeScene() {
        return MakeDemoJob("mini", {{0, "only-left.txt", "from the left\n", kBefore}});
    }

    MiniScene RenderHeadless(const std::string& profile) {
        MiniScene scene;
        RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                 const std::vector<NerSurfaceId>& before, const Serve& serve) {
            CMiniProgressDlg::ResetTaskbarEdgeForTesting();
            RECT window{};
            ::GetWindowRect(frame.m_hWnd, &window);
            serve(1500, nullptr);
            RECT view{};
            HWND bar = frame.GetCommandBar().m_hWnd;
            ::SendMessageW(bar, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&view));
            ::MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&view), 2);
            scene.viewButton = {view.left - window.left, view.top - window.top, view.right - view.left,
                                view.bottom - view.top};
            {
                MenuEntry entry(kCmdMiniMode);
                backend.Click((view.left + view.right) / 2, (view.top + view.bottom) / 2);
                EXPECT_TRUE(serve(5000, [&entry] { return entry.Done(); }));
                scene.item = entry.Item();
            }
            serve(500, nullptr);
            // The entry's choice, as the click on it gives it.
            ::SendMessageW(frame.m_hWnd, WM_COMMAND, MAKEWPARAM(kCmdMiniMode, 0), 0);
            serve(1500, nullptr);
            const HWND hMini = frame.GetMiniWindowHandle();
            EXPECT_NE(hMini, nullptr);
            if (hMini == nullptr)
                return;
            ::GetWindowRect(hMini, &scene.mini);
            const NerSurfaceId id = korvelan_x11::FrameSurface(backend, before, hMini);
            EXPECT_NE(id, 0u) << "the mini window's surface";
            if (id == 0)
                return;
            scene.pixels = NER::gui::test::RgbOf(id, scene.width);

            // The tray menu of the placeholder row, and its Analyze All.
            {
                MenuEntry entry(kCmdAnalyzeAll);
                backend.Click((scene.mini.left + scene.mini.right) / 2, scene.mini.bottom - 10,
                              NER::gui::NerMouseButton::Right);
                EXPECT_TRUE(serve(5000, [&entry] { return entry.Done(); }));
                scene.analyzeAll = entry.Item();
            }
            serve(500, nullptr);
            CSyncJobFromList* pJob = KrSettings().FindJobByName(u"Demo");
            EXPECT_NE(pJob, nullptr);
            if (pJob == nullptr)
                return;
            ::PostMessageW(frame.m_hWnd, WM_COMMAND, MAKEWPARAM(kCmdAnalyzeAll, 0),
                           reinterpret_cast<LPARAM>(hMini));
            EXPECT_TRUE(serve(60000, [pJob] {
                return pJob->GetRunState() == RUN_state_analyze_done && !pJob->IsWorkerRunning();
            }));
            serve(1500, nullptr);
            ::GetWindowRect(hMini, &scene.finishedMini);
            const NerSurfaceId again = korvelan_x11::FrameSurface(backend, before, hMini);
            if (again != 0)
                scene.finished = NER::gui::test::RgbOf(again, scene.finishedWidth);
        });
        return scene;
    }

    // The open popup (the viewable override-redirect window) and the screen point of an entry of
    // it, waited for; an empty popup when none opened.
    struct PopupEntry {
        std::string popup;
        std::string point;
    };
    PopupEntry FindEntry(const RECT& item) {
        ::Window popup = 0;
        XWindowAttributes a{};
        if (!NER::gui::test::WaitUntil(
                [&] {
                    return (popup = korvelan_x11::FindPopup(m_peer)) != 0 &&
                           XGetWindowAttributes(m_peer, popup, &a);
                },
                NER::gui::test::TestDeadline()))
            return {};
        return {std::to_string(popup), std::to_string(a.x + (item.left + item.right) / 2) + " " +
                                           std::to_string(a.y + (item.top + item.bottom) / 2)};
    }
    // The entry pointed at first, then clicked, as a hand does it: the click goes once the menu
    // has painted and then lit the entry under the pointer, which shows that it follows the
    // pointer. False when the popup never stood still or the entry never lit.
    bool ChooseEntry(const PopupEntry& entry) {
        if (!korvelan_x11::WaitSettled(entry.popup))
            return false;
        const std::string before = korvelan_x11::PictureOf(entry.popup);
        RunCommand("xdotool mousemove " + entry.point);
        if (!korvelan_x11::WaitChanged(entry.popup, before))
            return false;
        RunCommand("xdotool click 1");
        RunCommand("xdotool mousemove 1270 1015");
        return true;
    }
    // The window's pixels against the headless ones until they agree (a paint may still be on
    // its way); the difference left. KR_X11_KORVELAN_MINI_SHOT=<base> keeps the screenshot.
    std::string CompareWindow(const std::string& window, const std::string& pixels, int width,
                              const char* name) {
        std::string difference = "not compared";
        NER::gui::test::WaitUntil(
            [&] {
                difference = NER::gui::test::Difference(
                    pixels, NER::gui::test::ScreenRgbOf(std::stoul(window)), width);
                return difference.empty();
            },
            NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
        if (const char* keep = std::getenv("KR_X11_KORVELAN_MINI_SHOT"))
            RunCommand("import -window " + window + " " + std::string(keep) + "-" + name + ".png");
        return difference;
    }

    // The mini window on the screen: the visible top-level named as the product, or "".
    std::string FindMini() {
        const CommandResult r = RunCommand("xdotool search --onlyvisible --name '^Korvelan$'");
        return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : std::string();
    }
};

TEST_F(X11KorvelanMini, MiniModeFromTheViewMenuShowsTheFinishedJobAsHeadless) {
    const std::string profile = MakeScene();
    const MiniScene scene = RenderHeadless(profile);
    ASSERT_FALSE(scene.pixels.empty()) << "the headless mini window";
    ASSERT_GT(scene.item.bottom, scene.item.top) << "Mini Mode is in the View menu";
    ASSERT_EQ(scene.mini.right, 1280) << "at the screen's right";
    ASSERT_EQ(scene.mini.bottom, 1024) << "at the screen's bottom";

    KorvelanOnX program(profile);
    ASSERT_FALSE(program.Window().empty()) << "the window showed";
    program.Click(scene.viewButton);
    const PopupEntry popup = FindEntry(scene.item);
    ASSERT_FALSE(popup.popup.empty()) << "the View menu opened";
    ASSERT_TRUE(ChooseEntry(popup)) << "Mini Mode lit under the pointer";
    std::string mini;
    NER::gui::test::WaitUntil([&] { return !(mini = FindMini()).empty(); }, NER::gui::test::TestDeadline(),
                              std::chrono::milliseconds(100));
    ASSERT_FALSE(mini.empty()) << program.Log();
    EXPECT_TRUE(RunCommand("xdotool search --onlyvisible --name '^Korvelan - '").out.empty())
        << "the main window went";

    const CommandResult geometry = RunCommand("xdotool getwindowgeometry --shell " + mini);
    EXPECT_NE(geometry.out.find("X=" + std::to_string(scene.mini.left)), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Y=" + std::to_string(scene.mini.top)), std::string::npos) << geometry.out;
    EXPECT_EQ(CompareWindow(mini, scene.pixels, scene.width, "placeholder"), "")
        << "the mini window with its placeholder on the screen";

    // Analyze All from the mini window's tray menu: the job runs, and its finished row stays.
    if (scene.analyzeAll.bottom > scene.analyzeAll.top && !scene.finished.empty()) {
        RunCommand("xdotool mousemove " + std::to_string((scene.mini.left + scene.mini.right) / 2) + " " +
                   std::to_string(scene.mini.bottom - 10) + " click 3");
        const PopupEntry entry = FindEntry(scene.analyzeAll);
        ASSERT_FALSE(entry.popup.empty()) << "the tray menu opened";
        ASSERT_TRUE(ChooseEntry(entry)) << "Analyze All lit under the pointer";
        ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
        EXPECT_EQ(CompareWindow(mini, scene.finished, scene.finishedWidth, "finished"), "")
            << "the mini window with the finished job on the screen";
    } else {
        ADD_FAILURE() << "the headless run gave no tray menu or no finished row";
    }
}

} // namespace
} // namespace NER
