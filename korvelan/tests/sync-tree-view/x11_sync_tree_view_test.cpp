// The sync tree view on an X server (tools/with-xvfb starts one for the suite): a host window
// shows an analysed job's view, first over the headless backend, then on the screen; the screen
// shows what the headless backend rendered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIWindow.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "windows-gui/tests/ui/x11_support.h"

namespace NER::gui::test {
namespace {

class CX11ViewHost : public CNerUIWindowT<CX11ViewHost> {};

// Fixed times, so that both renderings show the same dates.
constexpr int64_t kFileTime = 1767000000;

class X11SyncTreeView : public X11AsHeadlessTest {
protected:
    void SetUp() override {
        X11AsHeadlessTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrRegisterBuiltInStrings();
        KrInstallEngineSteps();
        KrResetNotInThisBuildForTesting();
        const std::string left = m_profile.Path("sides/view-l");
        const std::string right = m_profile.Path("sides/view-r");
        for (const char* d : {"/docs", "/docs/old"}) {
            std::filesystem::create_directories(left + d);
            std::filesystem::create_directories(right + d);
        }
        Write(left + "/readme.txt", "left only");
        Write(left + "/docs/plan.odt", "plan");
        Write(right + "/docs/plan.odt", "plan, longer on the right");
        Write(right + "/docs/old/notes.md", "right only");
        m_pJob = jobstest::AddJob(m_settings, u"Shown", 0, m_profile.Url("sides/view-l"),
                                  m_profile.Url("sides/view-r"));
        ASSERT_NE(nullptr, m_pJob);
    }
    void TearDown() override {
        m_settings.DeleteAllJobs();
        KrFileSysDone();
        X11AsHeadlessTest::TearDown();
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                                   std::chrono::system_clock::from_time_t(kFileTime)));
    }

    // The view of the job in a host window at a fixed place, analysed, on the current layer.
    CX11ViewHost* ShowAnalysedView(CNerRefPtr<CSyncTreeDlgV10>& view, std::unique_ptr<NerResMgr>& icons) {
        icons = std::make_unique<NerResMgr>(
            jobstest::W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        KrSyncTreeSetIconResources(icons.get());
        // Each layer's list numbers its icons in the order they are first asked for, and the
        // change tree keeps the program icon's number for the process: it is asked first in both.
        KrSyncTreeShellIconIndex(u"c:/Korvelan.exe", false);
        view = new CSyncTreeDlgV10(m_pJob);
        auto* host = new CX11ViewHost;
        host->AddRef();
        host->GetRootPane()->AddPage(view->GetViewElement());
        RECT r{200, 150, 1000, 450};
        if (host->Create(nullptr, &r, u"sync tree view", WS_POPUP | WS_VISIBLE) == nullptr)
            return host;
        // Each view analyses: closing the one before freed the job's results with its window.
        m_pJob->m_bAnalyze = true;
        m_pJob->m_bSync = false;
        m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
        m_pJob->m_sStartedBy = u"Test";
        m_pJob->RunNoGui();
        m_pJob->m_run_state = RUN_state_analyze_done;
        Pump();
        view->FillTree();
        Pump();
        return host;
    }
    void CloseView(CX11ViewHost* host, CNerRefPtr<CSyncTreeDlgV10>& view, std::unique_ptr<NerResMgr>& icons) {
        if (::IsWindow(host->m_hWnd))
            ::DestroyWindow(host->m_hWnd);
        Pump();
        host->Release();
        view = nullptr;
        KrSyncTreeFreeImages();
        KrSyncTreeSetIconResources(nullptr);
        icons.reset();
    }

    jobstest::Profile m_profile{"kr-x11-syncview"};
    CKorvelanSettings m_settings;
    CSyncJobFromList* m_pJob = nullptr;
};

TEST_F(X11SyncTreeView, AnAnalysedJobsViewShowsOnTheScreenAsHeadless) {
    CloseLayer();
    std::string headless;
    int width = 0;
    {
        CNerHeadlessBackend backend;
        ASSERT_TRUE(NerGuiInitialize(&backend));
        CNerRefPtr<CSyncTreeDlgV10> view;
        std::unique_ptr<NerResMgr> icons;
        auto before = backend.GetSurfaceIds();
        CX11ViewHost* host = ShowAnalysedView(view, icons);
        ASSERT_NE(nullptr, host->m_hWnd);
        // The host lays its elements out after a short delay of the clock.
        for (int i = 0; i < 3; ++i) {
            backend.AdvanceClock(1000);
            Pump();
        }
        headless = RgbOf(NewSurface(before, backend.GetSurfaceIds()), width);
        CloseView(host, view, icons);
        NerGuiShutdown();
    }
    ASSERT_FALSE(headless.empty()) << "the headless view showed";
    ASSERT_EQ(RUN_state_analyze_done, m_pJob->GetRunState());

    OpenLayer(true);
    CNerRefPtr<CSyncTreeDlgV10> view;
    std::unique_ptr<NerResMgr> icons;
    auto before = m_backend->GetSurfaceIds();
    CX11ViewHost* host = ShowAnalysedView(view, icons);
    ASSERT_NE(nullptr, host->m_hWnd);
    const NerSurfaceId surface = NewSurface(before, m_backend->GetSurfaceIds());
    const ::Window window = m_backend->GetSurfaceWindow(surface);
    WaitQuiet(window);
    Shoot(window, "sync-tree-view.png");
    ExpectShowsAsHeadless(surface, window, headless, width);
    CloseView(host, view, icons);
}

} // namespace
} // namespace NER::gui::test
