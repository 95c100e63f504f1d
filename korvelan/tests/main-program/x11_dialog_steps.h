// What the X suites of korvelan need to drive the program's modal dialogs in both runs: headless
// in the test process, where steps at the dialogs' idles take pictures and click, and on the X
// server, where xdotool clicks the places the headless run found and the screen is compared with
// its pictures. Also the profile's job list file read back as a fresh load reads it. Included
// last: it brings Xlib's macros with the X11 tests' support.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "korvelan/main-program/job-options-command.h"
#include "korvelan/main-program/program-options-command.h"
#include "korvelan/options/job-options-dlg.h"
#include "korvelan/options/program-options-dlg.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/formats/ner-stream-layers.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "korvelan/tests/main-program/x11_korvelan_program.h"

namespace NER::korvelan_x11 {

inline std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    ::GetWindowTextW(h, buf, 512);
    return jobstest::Utf8(CStringW(buf));
}

// The first window below the parent (depth first) of the class with the text (any when empty).
inline HWND FindChild(HWND hParent, const char16_t* szClass, const std::string& text) {
    for (HWND c = ::GetWindow(hParent, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        ::GetClassNameW(c, cls, 64);
        if (std::u16string(cls) == szClass && (text.empty() || TextOf(c) == text))
            return c;
        if (HWND found = FindChild(c, szClass, text))
            return found;
    }
    return nullptr;
}

// A screen rectangle from a top-level window's top left corner, as xdotool --window counts.
inline ClientRect FromScreen(const RECT& r, HWND top) {
    RECT t{};
    ::GetWindowRect(top, &t);
    return {r.left - t.left, r.top - t.top, r.right - r.left, r.bottom - r.top};
}

// A child window's rectangle from its top-level window's corner; empty without the child.
inline ClientRect RectIn(HWND child, HWND top) {
    RECT r{};
    if (child == nullptr || !::GetWindowRect(child, &r))
        return {};
    return FromScreen(r, top);
}

// An element's rectangle from its top-level window's corner; empty without the element.
inline ClientRect ElementIn(INerUIElement* e, HWND top) {
    return e == nullptr ? ClientRect{} : FromScreen(NerUIElementScreenRect(e), top);
}

// While it stands, wakes the thread's modal loop every few milliseconds: a loop whose queue ran
// dry once, with only the backend's clock to wait for (which moves at the loop's idles), would
// otherwise wait for good, and the steps at its idles would never come.
class LoopTicker {
public:
    LoopTicker()
        : m_thread(::NerPlatformThreadId()), m_ticker([this] {
              while (!m_bStop.load()) {
                  ::PostThreadMessageW(m_thread, WM_NULL, 0, 0);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~LoopTicker() {
        m_bStop = true;
        m_ticker.join();
    }
    LoopTicker(const LoopTicker&) = delete;
    LoopTicker& operator=(const LoopTicker&) = delete;

private:
    DWORD m_thread;
    std::atomic<bool> m_bStop{false};
    std::thread m_ticker;
};

// While it stands, the options dialogs the main window opens run as the program runs them and
// are kept where the headless steps at their idles reach them while they show (null otherwise);
// the runners it replaced are back at its end.
class KeptOptionsDialogs {
public:
    KeptOptionsDialogs()
        : m_oldJob(KrSetJobOptionsDialogRunnerForTests(&RunJob)),
          m_oldProgram(KrSetProgramOptionsDialogRunnerForTests(&RunProgram)) {}
    ~KeptOptionsDialogs() {
        KrSetJobOptionsDialogRunnerForTests(m_oldJob);
        KrSetProgramOptionsDialogRunnerForTests(m_oldProgram);
    }
    KeptOptionsDialogs(const KeptOptionsDialogs&) = delete;
    KeptOptionsDialogs& operator=(const KeptOptionsDialogs&) = delete;

    static CJobOptionsDlg2* Job() { return s_pJob; }
    static CProgOptionsDlgV10* Program() { return s_pProgram; }

private:
    static INT_PTR RunJob(CSyncJob& job, int nSheet, HWND hOwner) {
        CNerRefPtr<CJobOptionsDlg2> dlg(new CJobOptionsDlg2(&job, nSheet));
        s_pJob = dlg;
        LoopTicker ticker;
        const INT_PTR r = dlg->DoModal(hOwner);
        s_pJob = nullptr;
        return r;
    }
    static INT_PTR RunProgram(HWND hOwner, void (*pBeforeShow)()) {
        CNerRefPtr<CProgOptionsDlgV10> dlg(new CProgOptionsDlgV10(hOwner));
        if (pBeforeShow != nullptr)
            pBeforeShow();
        s_pProgram = dlg;
        LoopTicker ticker;
        const INT_PTR r = dlg->DoModal(hOwner);
        s_pProgram = nullptr;
        return r;
    }

    static inline CJobOptionsDlg2* s_pJob = nullptr;
    static inline CProgOptionsDlgV10* s_pProgram = nullptr;
    KrJobOptionsDialogRunner m_oldJob;
    KrProgramOptionsDialogRunner m_oldProgram;
};

// A headless top-level window's picture (RGB) after a full repaint, and its width; empty when it
// has no surface.
inline std::string HeadlessPicture(NER::gui::CNerHeadlessBackend& backend, HWND hTop, int& width) {
    ::RedrawWindow(hTop, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const NER::gui::NerSurfaceId id = NER::gui::test::SurfaceOfTop(hTop, backend.GetSurfaceIds());
    return id != 0 ? NER::gui::test::RgbOf(id, width) : std::string();
}

// A headless click on a rectangle of a top-level window, the pointer away again.
inline void HeadlessClick(NER::gui::CNerHeadlessBackend& backend, HWND hTop, const ClientRect& r) {
    RECT window{};
    ::GetWindowRect(hTop, &window);
    backend.Click(window.left + r.CenterX(), window.top + r.CenterY());
    backend.MouseMove(1270, 1015);
}

// A click on a rectangle of an X window (from its corner), the pointer away again, as in the
// headless run, which has none: no hover, no tooltip.
inline void ClickWindow(const std::string& window, const ClientRect& r) {
    NER::gui::test::RunCommand("xdotool mousemove --window " + window + " " + std::to_string(r.CenterX()) +
                               " " + std::to_string(r.CenterY()) + " click 1");
    NER::gui::test::RunCommand("xdotool mousemove 1270 1015");
}

// Clicks a dialog's OK until done() holds (bounded): OK stays disabled until the dialog's own
// thread has taken a listing's end, which the log shows before that thread runs on a loaded
// machine, and a click on a disabled OK ends nothing. The click is sent again only while the
// dialog still shows, so a late answer to the one before never sends it to the window below.
inline bool ClickOkUntil(const std::string& dialog, const ClientRect& ok, const std::function<bool()>& done) {
    const auto deadline = NER::gui::test::TestDeadline();
    while (std::chrono::steady_clock::now() < deadline) {
        if (VisibleWindows().count(dialog) == 0)
            return NER::gui::test::WaitUntil(done, deadline);
        ClickWindow(dialog, ok);
        if (NER::gui::test::WaitUntil(done, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5))))
            return true;
    }
    return done();
}

// An RGB image of that width with the rectangle painted black.
inline std::string Blanked(std::string rgb, int width, const ClientRect& r) {
    for (int y = r.y; y < r.y + r.cy; ++y)
        for (int x = r.x; x < r.x + r.cx; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            if (x >= 0 && x < width && y >= 0 && at + 3 <= rgb.size())
                rgb.replace(at, 3, 3, '\0');
        }
    return rgb;
}

inline std::string Blanked(std::string rgb, int width, const std::vector<ClientRect>& rs) {
    for (const ClientRect& r : rs)
        rgb = Blanked(std::move(rgb), width, r);
    return rgb;
}

// An RGB image of that width written as a PNG file.
inline void WritePng(const std::string& rgb, int width, const std::string& path) {
    if (width <= 0 || rgb.empty())
        return;
    const std::string raw = path + ".rgb";
    std::ofstream(raw, std::ios::binary) << rgb;
    NER::gui::test::RunCommand("convert -size " + std::to_string(width) + "x" +
                               std::to_string(rgb.size() / 3 / width) + " -depth 8 rgb:" + raw + " " + path);
    std::remove(raw.c_str());
}

// Compares the X window on the screen with the headless picture until they agree (a paint, or a
// box's caret, may still be on its way), for at most 20 seconds of the test's deadline; the
// difference left, "" when none. A rectangle to leave
// out (mask) is blanked in both pictures. When the environment variable shotVariable is set, the
// screen and the headless picture are kept as <value>-<point>.png and .headless.png.
inline std::string CompareScreen(const std::string& window, const std::string& headless, int width,
                                 const char* shotVariable, const std::string& point,
                                 const std::vector<ClientRect>& masks) {
    if (headless.empty() || width <= 0)
        return "no headless picture of " + point;
    const std::string expected = Blanked(headless, width, masks);
    std::string difference;
    NER::gui::test::WaitUntil(
        [&] {
            difference = NER::gui::test::Difference(
                expected, Blanked(NER::gui::test::ScreenRgbOf(std::stoul(window)), width, masks), width);
            return difference.empty();
        },
        NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
    if (const char* keep = std::getenv(shotVariable)) {
        const std::string base = std::string(keep) + "-" + point;
        NER::gui::test::RunCommand("import -window " + window + " " + base + ".png");
        WritePng(headless, width, base + ".headless.png");
    }
    return difference;
}

inline std::string CompareScreen(const std::string& window, const std::string& headless, int width,
                                 const char* shotVariable, const std::string& point,
                                 const ClientRect& mask = {}) {
    return CompareScreen(window, headless, width, shotVariable, point, std::vector<ClientRect>{mask});
}

// The profile's job list file as a fresh load reads it; the error, "" when it read.
inline std::string ReadProfileSettings(const std::string& profile, CKorvelanSettings& settings) {
    CNerStreamPtr stream;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW path(::NerPathFromBytes(profile + "/jobs-groups-options.tic").c_str());
    if (!NerOpenReadStream(path, false, CStringA(), stream, eErr, sErr))
        return jobstest::Utf8(sErr);
    std::string error;
    if (!KrSettingsGetTic(settings, *stream, eErr, sErr))
        error = jobstest::Utf8(sErr);
    stream->Close(eErr, sErr);
    return error;
}

} // namespace NER::korvelan_x11
