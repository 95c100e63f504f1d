// The picture of the main window the README shows: a job over two folders, analysed, with a
// conflict, files only on one side and a folder, drawn headless and held to
// docs/korvelan-main-window.png (tools/refresh-gui-goldens rewrites it after a deliberate change).
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korvelan/main-window/side-panes.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "platform-gui/tests/support/golden.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/tests/support/exec_test_util.h"
#include "windows-gui/gui/NerResMgr.h"

namespace {

using korvelantest::FrameTest;

// The folders stand at one place whatever the test's temporary folder is: the side panes show
// their paths (elided past "/tmp/korvelan"), and the picture must not change with them. The
// process's id keeps two runs on one machine apart.
const std::filesystem::path kSides = "/tmp/korvelan-readme-picture-" + std::to_string(::getpid());

void Write(const std::string& rel, const std::string& text, time_t when) {
    const std::filesystem::path p = kSides / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
}

class ReadmePicture : public FrameTest {
protected:
    void SetUp() override {
        std::filesystem::remove_all(kSides);
        FrameTest::SetUp();
        NER::KrInstallEngineSteps();
        // The tree's small icons from the source tree's resource folder, as the program has them.
        m_icons = std::make_unique<NER::NerResMgr>(
            jobstest::W(std::string(KR_SOURCE_ROOT) + "/ner-lib/krfilesys-gui"), CStringW());
        NER::KrSyncTreeSetIconResources(m_icons.get());
    }
    void TearDown() override {
        Stop();
        NER::KrSyncTreeFreeImages();
        NER::KrSyncTreeSetIconResources(nullptr);
        m_icons.reset();
        FrameTest::TearDown();
        std::filesystem::remove_all(kSides);
    }
    // The job run as the window program runs it, waited for; the frame hears it through the
    // messages the run posts.
    void Run(CSyncJobFromList* pJob, bool bSync) {
        pJob->m_bAnalyze = true;
        pJob->m_bSync = bSync;
        pJob->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
        pJob->m_sStartedBy = u"Test";
        pJob->RunNoGui();
        // The window program's run goes to a worker of its own.
        ASSERT_TRUE(pJob->WaitWorkerThread(60000));
        // The view fills its tree and banner on the timers the run's messages set.
        for (int i = 0; i < 20; ++i) {
            m_backend.AdvanceClock(100);
            Pump();
        }
    }
    std::unique_ptr<NER::NerResMgr> m_icons;
    // The dates in the tree are local times: one zone for every machine that draws them.
    exectest::UtcZone m_zone;
};

TEST_F(ReadmePicture, TheMainWindowAfterAnAnalysisDrawsAsTheReadmesPicture) {
    Write("left/report.txt", "the report, first draft\n", 1704103200);
    CSyncJobFromList* pJob =
        jobstest::AddJob(m_settings, u"Demo Job", 0, u"file://" + jobstest::W((kSides / "left").string()),
                         u"file://" + jobstest::W((kSides / "right").string()));
    std::filesystem::create_directories(kSides / "right");
    testutil::MainLogFile log;
    Run(pJob, true);
    ASSERT_EQ(pJob->GetRunResult(), RUN_result_ok) << jobstest::Utf8(pJob->m_sRunError);
    // Both sides change the report since that sync; each side gains files of its own.
    Write("left/report.txt", "the report, edited on the left\n", 1704189600);
    Write("right/report.txt", "the report, edited on the right, at more length\n", 1704276000);
    Write("left/hello.txt", "hello from the left side\n", 1704362400);
    Write("left/photos/beach.txt", "a picture, say\n", 1704448800);
    Write("right/notes.txt", "notes on the right side\n", 1704535200);

    const std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
    Start();
    // Analyze as the toolbar's button has it done: the current job's view runs it and shows it.
    CSyncTreeDlgV10* view = m_frame->GetSyncTreeView(pJob);
    ASSERT_NE(nullptr, view) << "the start job's view";
    view->OnAnalyzeCommand(NER::kCmdAnalyze);
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        m_backend.AdvanceClock(100);
        Pump();
        done = pJob->GetRunState() == RUN_state_analyze_done && !pJob->IsWorkerRunning();
        if (!done)
            ::usleep(100000);
    }
    ASSERT_TRUE(done) << pJob->GetRunState();
    for (int i = 0; i < 20; ++i) {
        m_backend.AdvanceClock(100);
        Pump();
    }
    ASSERT_EQ(pJob->m_nConflicts.load(), 1u);
    // The bars under the folders show the disks' fill, which other programs change: one figure
    // for every run.
    NER::KrSideDiskSpace disk;
    disk.m_nTotal = 500'000'000'000;
    disk.m_nFree = 200'000'000'000;
    for (int side = 0; side < 2; ++side)
        m_frame->GetSide(side).SetDiskSpace(disk);
    Settle();
    const NER::gui::NerImage shot = NER::gui::test::ShotOfNewSurface(m_backend, before, m_frame->m_hWnd);
    ASSERT_FALSE(shot.argb.empty()) << "the main window's surface";
    NER::gui::test::ExpectGoldenPng("docs", "korvelan-main-window.png", shot);
}

} // namespace
