// The fixture of the main program's command tests: a headless GUI, the local file systems, the
// built-in texts, a profile of the test's own with the main log read back, and the frame's
// stand-in over a real top-level window. The process's job list is saved into the test's profile
// (not where an earlier test saved it) and left empty, with nothing selected or current, after
// each test.
//
// Frame is CMainFrmStandIn or a test's own kind of it. A test adds its own set-up after this
// one's and its own tear-down before this one's.
//
// Threads: the test's thread, which is the UI thread.
#pragma once

#include <gtest/gtest.h>

#include "korvelan/tests/support/view_stand_in.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace korvelantest {

template <class Frame = CMainFrmStandIn>
class CommandTest : public NER::gui::test::GuiTest {
protected:
    explicit CommandTest(const char* szProfileTag = "kr-jobs") : m_profile(szProfileTag) {}

    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        m_frame.m_hWnd = MakeTop("main");
        KrSettings().m_sJobListFile.Empty();
    }
    void TearDown() override {
        KrSettings().DeleteAllJobs();
        KrSettings().m_sJobListFile.Empty();
        KrSettings().m_lstSelectedJobs.RemoveAll();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }

    testutil::MainLogFile m_log;
    jobstest::Profile m_profile;
    Frame m_frame;
};

} // namespace korvelantest
