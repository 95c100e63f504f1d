// The main frame's tests: the window layer over the headless backend on the test's thread, a
// private profile (its own platform root, so the registry values the frame reads and writes are
// the test's), a job list with the system groups and jobs over local folders, the built-in
// texts, the thread's message loop in the window programs' module, and the frame's life as
// start-up runs it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/main-program/job-list-editing.h"
#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerWindowPlacement.h"
#include "windows/system/SafeRegKey.h"

namespace korvelantest {

using NER::gui::test::GuiTest;

class FrameTest : public GuiTest {
protected:
    FrameTest() : m_settings(m_ownSettings) {}
    // Over the process's job list, which the menus and their commands read; the test that asks for
    // it puts the list back as it found it.
    explicit FrameTest(CKorvelanSettings& settings) : m_settings(settings) {}

    void SetUp() override {
        GuiTest::SetUp();
        AssertTexts().clear();
        NER::NerSetAssertHook(&RecordAssert);
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        NER::KrResetNotInThisBuildForTesting();
        NER::g_bMainWindowProgram = true;
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        jobstest::AddSystemGroups(m_settings);
        // A frame started on an empty job list runs New: the modal wizard would wait for a user.
        // The frame's tests start it without jobs and take the flow as made no job; the tests of
        // the flow put their own in place.
        m_oldNewJobFlow = NER::KrSetNewJobFlowForTests(&NoNewJob);
        ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&m_loop));
    }
    void TearDown() override {
        Stop();
        m_settings.DeleteAllJobs();
        NER::KrFileSysDone();
        NER::KrGuiAppModule().RemoveMessageLoop();
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        NER::NerSetAssertHook(nullptr);
        NER::KrSetNewJobFlowForTests(m_oldNewJobFlow);
        GuiTest::TearDown();
    }
    static CStringW NoNewJob(NER::KrMainFrmCommon&) { return CStringW(); }
    NER::KrNewJobFlow m_oldNewJobFlow = nullptr;

    CSyncJobFromList* AddJob(const std::string& name, int32_t direction = 0) {
        return jobstest::AddJob(m_settings, jobstest::W(name), direction,
                                m_profile.Url("sides/" + name + "-l"), m_profile.Url("sides/" + name + "-r"));
    }

    // The frame made and its window created, as start-up does it, but not yet placed.
    NER::CMainFrameV10* Create(int cmdShow = SW_SHOWNORMAL) {
        m_frame = std::make_unique<NER::CMainFrameV10>(m_settings);
        m_frame->m_nCmdShow = cmdShow;
        EXPECT_NE(nullptr, m_frame->CreateMainWindow());
        m_log.Name(m_frame->m_hWnd, "frame");
        return m_frame.get();
    }
    // The rest of start-up: listening, the start job, placed and shown.
    NER::CMainFrameV10* Start(int cmdShow = SW_SHOWNORMAL) {
        Create(cmdShow);
        m_settings.AddListener(m_frame.get());
        m_frame->SelectStartJob();
        m_frame->ShowAtStart();
        Settle();
        return m_frame.get();
    }
    // The deferred relayouts run (they wait 10 ms of the virtual clock).
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            m_backend.AdvanceClock(20);
            Pump();
        }
    }
    // Start-up's teardown: the window destroyed when it still exists, the update thread waited
    // for, the frame deleted; the quit the window's end posts is taken off the queue.
    void Stop() {
        if (!m_frame)
            return;
        if (::IsWindow(m_frame->m_hWnd))
            m_frame->DestroyWindow();
        m_frame->WaitForUpdateThread();
        m_frame.reset();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            m_sawQuit = m_sawQuit || msg.message == WM_QUIT;
    }

    // The process's job list as a fresh process has it: no jobs, groups, selection, current job,
    // file, options or view switches.
    static void ResetProcessList() {
        CKorvelanSettings& s = NER::KrSettings();
        s.m_lstSelectedJobs.RemoveAll();
        s.SetCurrentJobAndGroup(CStringW(), CStringW());
        s.DeleteAllJobs();
        NER::KrSettingsAccess::RemoveAllGroups(s);
        s.m_sJobListFile.Empty();
        s.m_ProgOptions = NER::ProgramOptions{};
        s.m_ViewSwitches = NER::KrViewSwitches{};
    }

    static bool ReadDword(const char16_t* name, DWORD& value) {
        CStringW sErr;
        return NER::NerRegReadDwordEx(value, HKEY_CURRENT_USER, NER::kKrMainFrameKey, name, 0, sErr);
    }
    static bool ReadString(const char16_t* name, CStringW& value) {
        CStringW sErr;
        return NER::NerRegReadStringEx(value, HKEY_CURRENT_USER, NER::kKrMainFrameKey, name, 0, sErr);
    }
    static void WriteDword(const char16_t* name, DWORD value) {
        CStringW sErr;
        ASSERT_TRUE(NER::NerRegWriteDwordEx(value, HKEY_CURRENT_USER, NER::kKrMainFrameKey, name, 0, sErr));
    }

    jobstest::Profile m_profile{"kr-frame"};
    CKorvelanSettings m_ownSettings;
    CKorvelanSettings& m_settings;
    WTL::CMessageLoop m_loop;
    std::unique_ptr<NER::CMainFrameV10> m_frame;
    bool m_sawQuit = false;
};

} // namespace korvelantest
