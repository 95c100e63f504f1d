// The runner's popup on an X server (tools/with-xvfb starts one for the suite): a job started as
// the runner starts it on its trigger runs on its worker thread, and the popup that the sink
// tells of it is a mapped window named "Korvelan Runner" in the screen's bottom right corner, as
// xwininfo and xprop see it, with the finished job's row; a screenshot of it lands in the
// working folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kr-runner/runner/micro-progress.h"
#include "kr-runner/runner/progress-popup.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/runner/cl-progress.h"
#include "synclib/runner/runner-loop.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/gui/NerResourceModule.h"
// Last: the X headers define None and other bare names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::gui::test {
namespace {

using jobstest::Utf8;
using jobstest::W;

class X11MicroProgress : public X11Test {
protected:
    X11MicroProgress() : m_profile("kr-micro-x11") {}
    void SetUp() override {
        X11Test::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrInstallEngineSteps();
        g_bUnattendedRunner = true;
        g_bShowProgressMiniWindow = true;
        KrSettings().m_sJobListFile.Empty();
        KrSettings().m_ProgOptions = ProgramOptions{};
        KrSettings().AddListener(&KrRunnerProgress());
        KrInstallRunnerSinkHooks();
        KrResetMiniWindowCorner();
        NerSetResourceModule(GetModuleHandleW(u"krrunner-popup-icons"));
        ASSERT_TRUE(KrGuiAppModule().AddMessageLoop(&m_loop));
    }
    void TearDown() override {
        m_popup.reset();
        Pump();
        KrSettings().DeleteAllJobs();
        KrRunnerForgetRemovedSinks(KrSettings());
        KrSettings().RemoveListener(&KrRunnerProgress());
        KrGuiAppModule().RemoveMessageLoop();
        NerSetResourceModule(nullptr);
        KrResetMiniWindowCorner();
        KrFileSysDone();
        X11Test::TearDown();
    }

    testutil::MainLogFile m_mainLog;
    jobstest::Profile m_profile;
    WTL::CMessageLoop m_loop;
    std::unique_ptr<CMicroProgressDlg> m_popup;
};

TEST_F(X11MicroProgress, ARunShowsItsJobInThePopupInTheScreensCorner) {
    std::filesystem::create_directories(m_profile.Path("A/l"));
    std::ofstream(m_profile.Path("A/l/a.txt")) << "one";
    CSyncJobFromList* pJob =
        jobstest::AddJob(KrSettings(), u"Photos", 0, m_profile.Url("A/l"), m_profile.Url("A/r"));
    ASSERT_NE(nullptr, pJob);
    pJob->m_bUnderRunner = true;
    // The frame stays hidden, as the runner's does.
    HWND frame = Make(WS_OVERLAPPEDWINDOW, RECT{0, 0, 300, 200}, u"frame");
    const std::vector<NerSurfaceId> before = m_backend->GetSurfaceIds();
    m_popup.reset(static_cast<CMicroProgressDlg*>(KrCreateRunnerPopup(frame)));
    ASSERT_NE(nullptr, m_popup.get());
    const NerSurfaceId surface = FirstNewSurface(before, m_backend->GetSurfaceIds());
    const ::Window window = m_backend->GetSurfaceWindow(surface);
    ASSERT_NE(0u, window);

    pJob->m_nRunRequest = KR_REQUEST_ANALYZE_SYNC;
    ASSERT_TRUE(KrTellJobToAutoStart(pJob));
    ASSERT_TRUE(WaitFor([&] { return !pJob->IsWorkerRunning(); }, 60000));
    KrRunnerWaitJobs(KrSettings());
    ASSERT_TRUE(std::filesystem::exists(m_profile.Path("A/r/a.txt"))) << "the run copied the file";
    ASSERT_TRUE(WaitFor([&] {
        return m_popup->GetList().GetItemCount() == 1 && m_popup->GetList().RowName(0) == u"Photos" &&
               Viewable(window);
    }));
    m_backend->Sync();

    const RECT placed = Geometry(window);
    const int screenWidth = DisplayWidth(m_peer, DefaultScreen(m_peer));
    const int screenHeight = DisplayHeight(m_peer, DefaultScreen(m_peer));
    EXPECT_EQ(screenWidth, placed.right) << RectText(placed);
    EXPECT_EQ(screenHeight, placed.bottom) << RectText(placed);
    CommandResult name = RunServing("xprop -id " + Hex(window) + " WM_NAME");
    EXPECT_NE(std::string::npos, name.out.find("\"Korvelan Runner\"")) << name.out;
    CommandResult tree = RunServing("xwininfo -root -tree");
    EXPECT_NE(std::string::npos, tree.out.find(Hex(window) + " \"Korvelan Runner\"")) << tree.out;
    CommandResult shot = RunServing("import -window " + Hex(window) + " x11-micro-progress.png");
    EXPECT_EQ(0, shot.status) << shot.out;
}

} // namespace
} // namespace NER::gui::test
