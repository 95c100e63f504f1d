// The sync tree view as its job's progress sink: what each callback posts to the view (and the
// heap copies it hands over), the pending log text and the item queue under their locks, both
// handshakes answered, ended by a stop and by closing the view, the pause wait with its
// auto-stop, and a job the runner runs, whose states and finished log come through the shared
// run state the test writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "korvelan/tests/support/sync_view_host.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/api/win-tray.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-sharedmem.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "windows-gui/ui/NerUIRichEdit.h"

namespace {

using korvelantest::SyncViewTest;
using korvelantest::ViewUtf8;
using NER::KrRegMsgs;

// The registered messages by a short name, for the lists the tests compare.
std::string MessageName(UINT uMsg) {
    // The message numbers are fields read at run time, not constants, so they cannot be the labels
    // of a switch and are looked up in a list.
    const NER::KrRegisteredMessages& m = KrRegMsgs();
    const std::pair<UINT, const char*> names[] = {
        {m.m_uProgress, "progress"},
        {m.m_uLogWindow, "log"},
        {m.m_uUpdateSideInfo, "side"},
        {m.m_uAnnounceStateChange, "state"},
        {m.m_uSmthPaused, "paused"},
        {m.m_uSyncAfterAnalyze, "sync-after-analyze"},
        {m.m_uAnalyzeAfterSync, "analyze-after-sync"},
        {m.m_uItemChanged, "item"},
        {m.m_uAnalyzeDone, "analyze-done"},
        {m.m_uSyncDone, "sync-done"},
        {m.m_uSpecOpsDone, "spec-ops-done"},
    };
    for (const auto& n : names)
        if (n.first == uMsg)
            return n.second;
    // An empty name means a message that is not one of these. TakePosted uses it to tell the
    // view's own messages from the rest of the queue.
    return std::string();
}

// Runs one step at a time on the job's worker thread while the test's thread plays the UI thread.
// The usual order is Show, RunOnWorker, WaitStep, EndWorker. EndWorker has to come before the next
// RunOnWorker, because it waits for the thread and closes its handle. What a step writes is read
// after m_bStepDone has turned true.
class SyncTreeProgress : public SyncViewTest {
protected:
    void TearDown() override {
        // The worker ends first, since its step may still be using the view, the job and this
        // fixture's members.
        EndWorker();
        // The pause limit, the shared run state and the runner flag outlive a single test, so they
        // are put back here for the tests that follow. One pause test lowers the limit to 2.
        NER::CSyncTreeDlgCommon::SetPauseWaitLimitForTesting(1200);
        NER::KrCloseSharedRunState();
        NER::g_bUnattendedRunner = false;
        SyncViewTest::TearDown();
    }

    CSyncTreeDlgV10* Show(const std::string& name) {
        // The job gets one file that is present on the left only. A window is expected, since the
        // callbacks post their messages to it.
        m_job = MakeJob(name, {{"a.txt", "left", 0}}, {});
        CSyncTreeDlgV10* pView = ShowView(m_job);
        EXPECT_NE(nullptr, pView->GetViewWindow());
        return pView;
    }

    // The job's own worker thread runs the step, as the engine would call the sink from it.
    void RunOnWorker(std::function<void()> step) {
        // The step is stored and the flag cleared before the thread starts. Cleared afterwards,
        // the flag could overwrite the worker's own true, and WaitStep would wait until its limit
        // for a step that had ended.
        m_step = std::move(step);
        m_bStepDone = false;
        CStringW sErr;
        // A failed assertion here leaves just this helper. The flag then stays false, so the
        // caller's check of WaitStep fails as well and ends the test.
        ASSERT_TRUE(m_job->m_workerThread.Start(&SyncTreeProgress::WorkerProc, this, 0, sErr))
            << ViewUtf8(sErr);
    }
    static unsigned WorkerProc(void* pArg) {
        auto* self = static_cast<SyncTreeProgress*>(pArg);
        self->m_step();
        // Set last, as the signal that the step's results can be read: a thread that sees true in
        // the atomic also sees what the step wrote before it.
        self->m_bStepDone = true;
        return 0;
    }
    // Waits (generously, for a loaded machine) until the worker's step ended, dispatching the
    // view's messages only when asked to.
    bool WaitStep(bool bDispatch) {
        // 6000 rounds of 10 ms allow at least 60 seconds, and the loop ends as soon as the step
        // does.
        for (int i = 0; i < 6000 && !m_bStepDone.load(); ++i) {
            // Without dispatching, posted messages stay in the queue, where TakePosted can list
            // them. A step that waits for the UI thread's answer needs dispatching, or it would
            // wait until the limit.
            if (bDispatch)
                Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Read once more, so a step that ended during the last sleep still counts as done.
        return m_bStepDone.load();
    }
    void EndWorker() {
        // Does nothing without a job or an open thread handle, so tests can call it and TearDown
        // can call it again.
        if (m_job == nullptr || !m_job->m_workerThread.HasValidHandle())
            return;
        // A step that still waits for an answer or in a pause is asked to stop. The loop below has
        // no limit, so it depends on the step coming to an end.
        if (!m_bStepDone.load() && m_view != nullptr)
            m_view->RequestStop(true, CStringA("test end"));
        // Messages are dispatched between the waits, so a step that needs the UI thread on its way
        // out gets served.
        while (!m_job->m_workerThread.Wait(10))
            Pump();
        // Closing the handle makes HasValidHandle false. That turns a second EndWorker into a
        // no-op and leaves the worker thread free for the next start.
        m_job->m_workerThread.CloseThreadHandle();
    }

    // The registered messages waiting for the view's window, taken out of the queue in order: a
    // text copy of the lParam is read and freed, as the handler would.
    std::vector<std::string> TakePosted() {
        std::vector<std::string> out;
        MSG msg;
        const HWND hWnd = m_view->GetViewWindow();
        std::vector<MSG> others;
        while (::PeekMessageW(&msg, hWnd, 0, 0, PM_REMOVE)) {
            const std::string name = MessageName(msg.message);
            if (name.empty()) {
                // Other messages are set aside and posted again after the loop. Posted back at
                // once, they would be found again by the next PeekMessageW and the loop would not
                // end.
                others.push_back(msg);
                continue;
            }
            // The cast to a signed type lets a percent of -1 show as "-1" rather than as a huge
            // unsigned number.
            std::string line = name + " " + std::to_string(static_cast<intptr_t>(msg.wParam));
            const NER::KrRegisteredMessages& m = KrRegMsgs();
            // These two messages carry a heap copy of a text in lParam. Taking the message out of
            // the queue means the handler will not see it, so the copy has to be freed here. The
            // other messages in the list are printed with lParam as a plain number.
            if (msg.message == m.m_uProgress || msg.message == m.m_uUpdateSideInfo) {
                auto* pText = reinterpret_cast<CStringW*>(msg.lParam);
                line += " " + ViewUtf8(*pText);
                delete pText;
            } else {
                line += " " + std::to_string(static_cast<intptr_t>(msg.lParam));
            }
            out.push_back(line);
        }
        // The messages go back to the end of the queue in the order they were taken.
        for (const MSG& o : others)
            ::PostMessageW(o.hwnd, o.message, o.wParam, o.lParam);
        return out;
    }
    // Waits until a message of the name is queued for the view (left in the queue).
    bool WaitPosted(UINT uMsg) {
        MSG msg;
        for (int i = 0; i < 6000; ++i) {
            // PM_NOREMOVE leaves the message where it is, and nothing is dispatched between the
            // rounds. When this returns true, the message is queued and its handler has not run
            // yet.
            if (::PeekMessageW(&msg, m_view->GetViewWindow(), uMsg, uMsg, PM_NOREMOVE))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    HWND MakeLogView() {
        // A child of the host window, so Windows destroys it together with the host.
        HWND log = ::CreateWindowExW(0, NER::CNerUIRichEdit::LoadRichEditClass(), u"",
                                     WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL, 0, 0, 400, 120,
                                     m_host->m_hWnd, nullptr, nullptr, nullptr);
        m_view->SetLogView(log);
        return log;
    }
    // The log view's text with its line breaks as "\n".
    static std::string LogText(HWND log) {
        const int n = static_cast<int>(::SendMessageW(log, WM_GETTEXTLENGTH, 0, 0));
        // The reported length leaves out the terminating null, which WM_GETTEXT writes as well.
        // The buffer is one character longer for it and is cut back afterwards.
        std::u16string buffer(static_cast<size_t>(n) + 1, u'\0');
        ::SendMessageW(log, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
        buffer.resize(static_cast<size_t>(n));
        // A line break may come back as "\r" or as "\r\n". The pattern turns either into one "\n",
        // so an expected text needs one form only.
        return std::regex_replace(ViewUtf8(CStringW(buffer.c_str())), std::regex("\r\n?"), "\n");
    }
    std::string PendingLog() {
        // The worker appends to the pending text, so it is read under the same lock.
        CNerLockGuard hold(&m_view->m_csLog);
        return ViewUtf8(m_view->m_sPendingLog);
    }

    CSyncJobFromList* m_job = nullptr;
    std::function<void()> m_step;
    // Starts as true: before the first RunOnWorker there is no unfinished step.
    std::atomic<bool> m_bStepDone{true};
};

// ---- posted messages ----------------------------------------------------------------------------------

struct PostCase {
    // One callback and the exact queue it leaves behind. An empty list means that nothing was
    // posted at all.
    const char* name;
    std::function<void(CSyncTreeDlgV10*, CSyncJobFromList*)> call;
    std::vector<std::string> posted;
};

TEST_F(SyncTreeProgress, EachCallbackPostsItsMessageWithItsCopy) {
    const PostCase cases[] = {
        {"progress with both lines",
         [](auto* v, auto*) {
             // The literal is split after \x01 because a hex escape takes in each hex digit that
             // follows: in "\x015" the 5 would become part of the character.
             v->OnJobProgress(40, u"a.txt\x01"
                                  u"5 s left");
         },
         {"progress 40 a.txt\x01"
          "5 s left"}},
        {"progress without a percent",
         [](auto* v, auto*) { v->OnJobProgress(-1, u"Scanning"); },
         {"progress -1 Scanning"}},
        {"side information", [](auto* v, auto*) { v->OnSideInfo(1, u"Right disk"); }, {"side 1 Right disk"}},
        {"run state", [](auto* v, auto*) { v->AnnounceStateChange(5, 2); }, {"state 5 2"}},
        {"the whole tree changed", [](auto* v, auto*) { v->OnItemChanged(nullptr, false); }, {"item 0 0"}},
        {"a shown log line",
         [](auto* v, auto*) { v->OnLogLine(0, u"hello\n", KR_LOGLINE_PLAIN); },
         {"log 0 0"}},
        {"a folded line reaches the files only",
         [](auto* v, auto*) { v->OnLogLine(0, u"again\n", KR_LOGLINE_FOLDED); },
         {}},
        {"a line above the log level",
         [](auto* v, auto*) { v->OnLogLine(9, u"detail\n", KR_LOGLINE_PLAIN); },
         {}},
        {"an Analyze ends",
         [](auto* v, auto* j) {
             // The call has no arguments, so the job's run state tells which run has ended and
             // which message is posted.
             j->m_run_state = RUN_state_analyze_running;
             v->OnJobThreadFinished();
         },
         {"analyze-done 0 0"}},
        {"a Sync ends",
         [](auto* v, auto* j) {
             j->m_run_state = RUN_state_sync_running;
             v->OnJobThreadFinished();
         },
         {"sync-done 0 0"}},
        {"a Sync ran before the Analyze that ends",
         [](auto* v, auto* j) {
             j->m_run_state = RUN_state_analyze_running;
             // With this flag set the end is posted as that of a Sync, although the run state is
             // the Analyze's. Compare the plain Analyze case above, which posts analyze-done.
             j->m_bLastRunSynced = true;
             v->OnJobThreadFinished();
         },
         {"sync-done 0 0"}},
        {"a special operation ends",
         [](auto* v, auto* j) {
             j->m_run_state = RUN_state_spop_running;
             // For a special operation the case sets the run mode as well as the state.
             j->m_nJobRunMode = NER::KR_RUNMODE_SPECIAL_OPS;
             v->OnJobThreadFinished();
         },
         {"spec-ops-done 0 0"}},
    };
    CSyncTreeDlgV10* pView = Show("posts");
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change these three fields. Without the reset, m_bLastRunSynced from one case
        // would turn the end of a later one into sync-done.
        m_job->m_run_state = RUN_state_not_analyzed;
        m_job->m_bLastRunSynced = false;
        m_job->m_nJobRunMode = NER::KR_RUNMODE_NONE;
        RunOnWorker([&] { c.call(pView, m_job); });
        // Nothing is dispatched, so the messages are still in the queue for TakePosted and no
        // handler has changed the view.
        ASSERT_TRUE(WaitStep(false));
        EndWorker();
        EXPECT_EQ(c.posted, TakePosted());
        // The log message was taken out and not handled, so the shown line is still in the pending
        // text. It is emptied for the next case, under the lock the worker uses.
        CNerLockGuard hold(&pView->m_csLog);
        pView->m_sPendingLog.Empty();
    }
}

// Without a window every post fails: the sender frees the copies (the leak checker would see
// them), the Analyze result question is answered no at once, and so is the other handshake.
TEST_F(SyncTreeProgress, AFailedPostFreesTheCopyAndEndsTheHandshake) {
    m_job = MakeJob("nowindow", {}, {});
    // The view is made without a host, so it has no window to post to.
    CNerRefPtr<CSyncTreeDlgV10> pView = new CSyncTreeDlgV10(m_job);
    ASSERT_EQ(nullptr, pView->GetViewWindow());
    pView->OnJobProgress(10, u"lost text");
    pView->OnSideInfo(0, u"lost side");
    DWORD eErr = 0;
    CStringW sErr;
    // This runs on the test's own thread, which dispatches nothing meanwhile. A handshake that
    // waited here would get no answer, so the fact that it returns is part of the check.
    EXPECT_FALSE(pView->cbSyncAfterAnalyze(true, eErr, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
    // Code and text are cleared, so the second check cannot pass on what the first handshake left.
    eErr = 0;
    sErr.Empty();
    EXPECT_FALSE(pView->OnAnalyzeAfterSync(eErr, sErr));
    EXPECT_FALSE(sErr.IsEmpty());
    MSG msg;
    // A null window makes PeekMessageW look at the whole queue of this thread. That includes
    // messages posted to no window, which is where PostMessageW puts them when its window handle
    // is null.
    EXPECT_FALSE(
        ::PeekMessageW(&msg, nullptr, KrRegMsgs().m_uProgress, KrRegMsgs().m_uProgress, PM_NOREMOVE));
}

// Texts posted and not yet served when the view's window goes: the window's queue goes with it,
// so the view frees their copies itself (the leak checker sees any it missed). Nothing is
// dispatched before the window goes.
TEST_F(SyncTreeProgress, TextsStillQueuedWhenTheWindowGoesAreFreed) {
    CSyncTreeDlgV10* pView = Show("queued");
    const HWND hWnd = pView->GetViewWindow();
    pView->OnJobProgress(30, u"queued progress");
    pView->OnSideInfo(0, u"queued left");
    pView->OnSideInfo(1, u"queued right");
    const NER::KrRegisteredMessages& m = KrRegMsgs();
    MSG msg;
    // Both kinds of message have to be in the queue now. Otherwise the checks after the window is
    // gone would pass without having shown anything.
    for (const UINT uMsg : {m.m_uProgress, m.m_uUpdateSideInfo}) {
        SCOPED_TRACE(MessageName(uMsg));
        ASSERT_TRUE(::PeekMessageW(&msg, hWnd, uMsg, uMsg, PM_NOREMOVE));
    }
    ::DestroyWindow(m_host->m_hWnd);
    // The view's window went as a descendant of the host window that was just destroyed.
    EXPECT_FALSE(::IsWindow(hWnd));
    for (const UINT uMsg : {m.m_uProgress, m.m_uUpdateSideInfo}) {
        SCOPED_TRACE(MessageName(uMsg));
        // The old handle is no longer valid, so the queue is searched with a null window, which
        // covers each window of this thread.
        EXPECT_FALSE(::PeekMessageW(&msg, nullptr, uMsg, uMsg, PM_NOREMOVE));
    }
    // The handlers never ran: the texts were freed, not shown.
    EXPECT_NE(u"queued progress", pView->GetProgressText1());
    // The frame records the side information it is handed, so this entry would be there if the
    // handler had run.
    EXPECT_FALSE(m_frame.Saw("side 0 queued left"));
}

// ---- the UI thread's handlers --------------------------------------------------------------------------

TEST_F(SyncTreeProgress, ProgressTextsFillTheTwoLinesAndAMissingPercentKeepsTheDisplay) {
    struct Step {
        int percent;
        const char16_t* text;
        int shownPercent;
        const char* line1;
        const char* line2;
    };
    const Step steps[] = {
        {40,
         u"a.txt\x01"
         u"5 s left",
         40, "a.txt", "5 s left"},
        {-1, u"b.txt", 40, "b.txt", "5 s left"},
        {55, u"", 55, "b.txt", "5 s left"},
        {60,
         u"\x01"
         u"1 s left",
         60, "", "1 s left"},
    };
    CSyncTreeDlgV10* pView = Show("progress");
    for (const Step& s : steps) {
        SCOPED_TRACE(ViewUtf8(s.text));
        RunOnWorker([&] { pView->OnJobProgress(s.percent, s.text); });
        ASSERT_TRUE(WaitStep(false));
        EndWorker();
        // The handlers run here, on the UI thread. Until then the view still shows the values of
        // the step before.
        Pump();
        EXPECT_EQ(s.shownPercent, pView->GetProgressPercent());
        EXPECT_EQ(s.line1, ViewUtf8(pView->GetProgressText1()));
        EXPECT_EQ(s.line2, ViewUtf8(pView->GetProgressText2()));
    }
}

TEST_F(SyncTreeProgress, LogLinesGatherInThePendingTextAndReachTheLogViewInOneBatch) {
    CSyncTreeDlgV10* pView = Show("log");
    HWND log = MakeLogView();
    // Four calls cover an error of two lines, a lone line feed, a folded repeat and the summary of
    // a fold. The folded one is missing from both expected texts below.
    RunOnWorker([&] {
        pView->OnLogLine(1, u"broken\nsecond part\n", KR_LOGLINE_PLAIN);
        pView->OnLogLine(0, u"\n", KR_LOGLINE_PLAIN);
        pView->OnLogLine(0, u"folded\n", KR_LOGLINE_FOLDED);
        pView->OnLogLine(0, u"... and 3 more similar log lines ...\n", KR_LOGLINE_SUMMARY);
    });
    // Waiting without dispatching keeps the text pending, so it can be looked at before the view
    // takes it.
    ASSERT_TRUE(WaitStep(false));
    EndWorker();
    // Every line of an error carries the mark; the lone line feed has no time stamp.
    EXPECT_TRUE(std::regex_match(PendingLog(),
                                 std::regex("\x02[0-9]{6} broken\n\x02second part\n\n"
                                            "[0-9]{6} \\.\\.\\. and 3 more similar log lines \\.\\.\\.\n")))
        << PendingLog();
    EXPECT_EQ("", LogText(log)) << "nothing is shown before the UI thread takes the text";
    Pump();
    // Serving the message takes the whole text at once and leaves the pending text empty.
    EXPECT_EQ("", PendingLog());
    // The \x02 marks are gone in the log view, while the time stamps and the order of the lines
    // are unchanged.
    EXPECT_TRUE(std::regex_match(LogText(log),
                                 std::regex("[0-9]{6} broken\nsecond part\n\n"
                                            "[0-9]{6} \\.\\.\\. and 3 more similar log lines \\.\\.\\.\n")))
        << LogText(log);
}

// Both job log files get the shown lines with the date and time, folded repeats included; the
// summary of a fold is the log view's alone.
TEST_F(SyncTreeProgress, ShownLinesReachBothJobLogFiles) {
    CSyncTreeDlgV10* pView = Show("files");
    const char* names[2] = {"left.log", "right.log"};
    // The folder is made first, so both sides' log files have a place to be written to.
    std::filesystem::create_directories(m_profile.Path("joblogs"));
    for (int side = 0; side < 2; ++side) {
        m_job->m_sides[side].m_log.SetFolder(jobstest::W(m_profile.Path("joblogs")));
        m_job->m_sides[side].m_log.SetFileName(jobstest::W(names[side]));
    }
    RunOnWorker([&] {
        pView->OnLogLine(0, u"first\n", KR_LOGLINE_PLAIN);
        pView->OnLogLine(0, u"folded\n", KR_LOGLINE_FOLDED);
        pView->OnLogLine(0, u"... and 3 more similar log lines ...\n", KR_LOGLINE_SUMMARY);
        pView->OnLogLine(9, u"too detailed\n", KR_LOGLINE_PLAIN);
    });
    ASSERT_TRUE(WaitStep(false));
    EndWorker();
    // The files have a full date and time before each line, where the log view has six digits. The
    // stamp is removed for comparing the text and then looked for separately, so a missing one is
    // noticed.
    const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ");
    for (int side = 0; side < 2; ++side) {
        // The log is flushed before its file is read through another stream, so lines still held
        // in memory are in it.
        m_job->m_sides[side].m_log.Flush();
        CStringW path;
        m_job->m_sides[side].m_log.GetFilePath(path);
        std::ifstream in(ViewUtf8(path));
        std::stringstream text;
        text << in.rdbuf();
        // The lines went in with "\n" and are expected in the file with "\r\n". Neither the
        // summary nor the line above the log level is there.
        EXPECT_EQ("first\r\nfolded\r\n", std::regex_replace(text.str(), stamp, "")) << ViewUtf8(path);
        EXPECT_TRUE(std::regex_search(text.str(), stamp)) << text.str();
        m_job->m_sides[side].m_log.CloseFile(false);
    }
}

TEST_F(SyncTreeProgress, ALogLineOnTheUiThreadIsShownAtOnce) {
    CSyncTreeDlgV10* pView = Show("uilog");
    HWND log = MakeLogView();
    // Called on the test's thread, which is the UI thread, so no worker is involved. The line is
    // in the log view when the call returns, without a Pump, and no message was posted for it.
    pView->OnLogLine(0, u"from the window\n", KR_LOGLINE_PLAIN);
    EXPECT_TRUE(std::regex_match(LogText(log), std::regex("[0-9]{6} from the window\n"))) << LogText(log);
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(SyncTreeProgress, AnnouncedStatesReachTheJobList) {
    Show("state");
    RunOnWorker([&] { m_view->AnnounceStateChange(RUN_state_sync_running, RUN_result_null); });
    ASSERT_TRUE(WaitStep(false));
    EndWorker();
    // The callback only posts the new state. The job is looked at after the message has been
    // dispatched.
    Pump();
    EXPECT_EQ(RUN_state_sync_running, m_job->GetRunState());
}

// ---- the item queue ---------------------------------------------------------------------------------------

// A folder below the root with one file in it, each folder with statistics.
struct SmallTree {
    SmallTree() {
        root.m_data.m_fstat = new NER::KrFolderStats;
        folder.m_data.m_fstat = new NER::KrFolderStats;
        folder.SetName(u"docs");
        // Nodes are linked both ways: the parent pointers are the way up to the ancestors whose
        // counts change, the child pointers the way down.
        folder.m_pParent = &root;
        root.m_pFirstChild = &folder;
        file.SetName(u"a.txt");
        file.m_data.m_cur[0].m_kind = 0x11; // a file present on the left
        file.m_pParent = &folder;
        folder.m_pFirstChild = &file;
        // Both counts start at 2, so one step down shows as 1 and a count taken off the wrong
        // direction is seen as well.
        for (auto* st : {root.m_data.m_fstat, folder.m_data.m_fstat}) {
            st->m_nLtoRCount = 2;
            st->m_nRtoLCount = 2;
        }
    }
    ~SmallTree() {
        // The nodes are members of this struct and not heap objects, and they are destroyed in
        // reverse order, the file first and the root last. The links are cut before that, so a
        // parent's destructor finds no child that has already gone.
        root.m_pFirstChild = nullptr;
        folder.m_pFirstChild = nullptr;
    }
    NER::KrSyncTreeNode root;
    NER::KrSyncTreeNode folder;
    NER::KrSyncTreeNode file;
};

TEST_F(SyncTreeProgress, ADoneCopyCountsDownItsAncestorsAndQueuesThem) {
    struct Case {
        const char* name;
        BYTE action;
        BYTE userAction;
        BYTE status;
        uint32_t ltor;
        uint32_t rtol;
        size_t queued;
    };
    // A finished copy takes one off its direction in both folders, from 2 to 1, and queues three
    // nodes: the file, the folder and the root. The user's action goes before the planned one. A
    // copy that still runs, or an action that copies nothing, leaves the counts at 2 and queues
    // the file alone.
    const Case cases[] = {
        {"left to right done", 0x41, 0, NER::KR_STATUS_DONE, 1, 2, 3},
        {"right to left time done", 0x23, 0, NER::KR_STATUS_DONE, 2, 1, 3},
        {"the user's choice wins", 0x41, 0x22, NER::KR_STATUS_DONE, 2, 1, 3},
        {"still running", 0x41, 0, NER::KR_STATUS_RUNNING, 2, 2, 1},
        {"no copy", 0x11, 0, NER::KR_STATUS_DONE, 2, 2, 1},
    };
    CSyncTreeDlgV10* pView = Show("items");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so the counts start at 2 again.
        SmallTree tree;
        tree.file.m_data.m_action = c.action;
        tree.file.m_data.m_userAction = c.userAction;
        tree.file.m_data.m_status = c.status;
        RunOnWorker([&] { pView->OnItemChanged(&tree.file, false); });
        ASSERT_TRUE(WaitStep(false));
        EndWorker();
        {
            // The worker fills this list, so it is read under the queue's lock.
            CNerLockGuard hold(&pView->m_csQueue);
            ASSERT_EQ(c.queued, pView->m_lChangedItems.GetCount());
            // The reported node is at the head with m_bSelf set. Its ancestors follow, the nearest
            // first, with m_bSelf false, which tells a changed node from one whose counts changed.
            const KrChangedItem first = pView->m_lChangedItems.GetHead();
            EXPECT_EQ(&tree.file, first.m_pNode);
            EXPECT_TRUE(first.m_bSelf);
            if (c.queued == 3) {
                KrChangedItem rest[2];
                POSITION pos = pView->m_lChangedItems.GetHeadPosition();
                // GetNext returns the element at the position and then moves on, so this first
                // call just steps over the head.
                pView->m_lChangedItems.GetNext(pos);
                rest[0] = pView->m_lChangedItems.GetNext(pos);
                rest[1] = pView->m_lChangedItems.GetNext(pos);
                EXPECT_EQ(&tree.folder, rest[0].m_pNode);
                EXPECT_EQ(&tree.root, rest[1].m_pNode);
                EXPECT_FALSE(rest[0].m_bSelf || rest[1].m_bSelf);
            }
        }
        for (auto* st : {tree.root.m_data.m_fstat, tree.folder.m_data.m_fstat}) {
            EXPECT_EQ(c.ltor, st->m_nLtoRCount);
            EXPECT_EQ(c.rtol, st->m_nRtoLCount);
        }
        // Three queued nodes still give one message, and it carries no node: the handler finds
        // them in the list.
        EXPECT_EQ((std::vector<std::string>{"item 0 0"}), TakePosted());
        // The list points into this case's tree, which ends with the loop body, and its message
        // was taken out unhandled. The list is emptied so that no later handler meets those
        // pointers.
        CNerLockGuard hold(&pView->m_csQueue);
        pView->m_lChangedItems.RemoveAll();
    }
}

// Nodes reported while the UI thread is busy share one message; the handler takes them all.
TEST_F(SyncTreeProgress, NodesReportedWhileTheUiIsBusyShareOneMessage) {
    CSyncTreeDlgV10* pView = Show("batch");
    SmallTree tree;
    tree.file.m_data.m_action = 0x41;
    // Two reports, one for the file and one for its folder, are made before the UI thread
    // dispatches anything.
    RunOnWorker([&] {
        pView->OnItemChanged(&tree.file, false);
        pView->OnItemChanged(&tree.folder, false);
    });
    ASSERT_TRUE(WaitStep(false));
    EndWorker();
    EXPECT_TRUE(WaitPosted(KrRegMsgs().m_uItemChanged));
    // Drops what the selector has recorded so far, so the entry looked for below comes from this
    // Pump.
    m_selector.Take();
    Pump();
    {
        CNerLockGuard hold(&pView->m_csQueue);
        EXPECT_TRUE(pView->m_lChangedItems.IsEmpty());
    }
    EXPECT_TRUE(m_selector.Saw("counts 0")) << "the counters are refreshed once, without a recount";
}

// Over a filled change tree: the reported file is counted and, while the view follows the run,
// its row is selected.
TEST_F(SyncTreeProgress, AReportedNodeOfTheTreeIsCountedAndFollowed) {
    m_job = MakeJob("follow", {{"a.txt", "left", 0}, {"b.txt", "left too", 0}}, {});
    CSyncTreeDlgV10* pView = ShowView(m_job);
    // The job is analysed and set to the done state before the view fills its rows from the tree.
    AnalyzeNow(m_job);
    m_job->m_run_state = RUN_state_analyze_done;
    pView->FillTree();
    Settle();
    NER::KrSyncTreeNode* pFile = NER::KrSyncTreeFindChild(m_job->GetTree(), u"b.txt");
    ASSERT_NE(nullptr, pFile);
    // Selecting a node needs a row for it, so a missing row ends the test here and not as a wrong
    // caret later.
    ASSERT_NE(nullptr, CSyncTreeDlgV10::ItemOfNode(pFile)) << "the file has a row";
    // Following is switched on by hand, since no handshake has run that would do it. The caret is
    // expected to move for this reason alone.
    pView->m_bFollowCurrent = true;
    m_selector.Take();
    RunOnWorker([&] { pView->OnItemChanged(pFile, false); });
    ASSERT_TRUE(WaitStep(false));
    EndWorker();
    Pump();
    EXPECT_TRUE(m_selector.Saw("processed b.txt"));
    EXPECT_TRUE(m_selector.Saw("counts 0"));
    EXPECT_EQ(pFile, pView->GetCaretNode()) << "the view follows the run";
}

// ---- the handshakes ---------------------------------------------------------------------------------------

struct HandshakeCase {
    const char* name;
    bool analyzeResults; // cbSyncAfterAnalyze, else OnAnalyzeAfterSync
    // The job's run state once the UI thread has said yes. The stop and close tests do not use it.
    int32_t stateAfter;
};
const HandshakeCase kHandshakes[] = {
    {"Analyze results before the Sync", true, RUN_state_sync_running},
    {"a new Analyze after the Sync", false, RUN_state_analyze_running},
};

// Lets one test body run both questions. The first argument of cbSyncAfterAnalyze is true here,
// for an Analyze with a Sync after it; with false the job ends as analysed.
bool Handshake(CSyncTreeDlgV10* pView, bool bAnalyzeResults, DWORD& eErr, CStringW& sErr) {
    return bAnalyzeResults ? pView->cbSyncAfterAnalyze(true, eErr, sErr)
                           : pView->OnAnalyzeAfterSync(eErr, sErr);
}

TEST_F(SyncTreeProgress, BothHandshakesAreAnsweredByTheUiThread) {
    for (const HandshakeCase& c : kHandshakes) {
        SCOPED_TRACE(c.name);
        CSyncTreeDlgV10* pView = Show(std::string("answer") + (c.analyzeResults ? "1" : "2"));
        // The state before the question is that of the run which has just ended, so the expected
        // state after it shows a real change.
        m_job->m_run_state = c.analyzeResults ? RUN_state_analyze_running : RUN_state_sync_running;
        // Starts as false, so that the true expected after the Analyze results comes from the
        // answer. After the other question it has to stay false.
        pView->m_bFollowCurrent = false;
        bool bGoOn = false;
        DWORD eErr = 0;
        CStringW sErr;
        RunOnWorker([&] { bGoOn = Handshake(pView, c.analyzeResults, eErr, sErr); });
        // The worker waits inside the handshake until the UI thread's handler answers, so this
        // wait has to dispatch.
        ASSERT_TRUE(WaitStep(true));
        EndWorker();
        EXPECT_TRUE(bGoOn) << ViewUtf8(sErr);
        EXPECT_EQ(c.stateAfter, m_job->GetRunState());
        EXPECT_EQ(RUN_result_null, m_job->GetRunResult());
        EXPECT_EQ(c.analyzeResults, pView->m_bFollowCurrent.load());
        // The answer was used up: the next wait does not pass on it.
        DWORD eWait = 0;
        CStringW sWait;
        // The wait has a limit of 0, so it just looks at the event. An answer left in it would let
        // the next handshake pass before its question was handled.
        EXPECT_FALSE(pView->m_evReply.Wait(0, eWait, sWait));
        CloseView();
    }
}

TEST_F(SyncTreeProgress, AStopEndsAWaitingHandshakeWithItsCodeAndText) {
    for (const HandshakeCase& c : kHandshakes) {
        SCOPED_TRACE(c.name);
        CSyncTreeDlgV10* pView = Show(std::string("stop") + (c.analyzeResults ? "1" : "2"));
        // Starts as true, so a false at the end was written by the handshake and is not just the
        // starting value.
        bool bGoOn = true;
        DWORD eErr = 0;
        CStringW sErr;
        RunOnWorker([&] { bGoOn = Handshake(pView, c.analyzeResults, eErr, sErr); });
        // The stop is sent once the question is in the queue. Sent earlier, it could be met before
        // the handshake began, and the waiting itself would go untested.
        ASSERT_TRUE(
            WaitPosted(c.analyzeResults ? KrRegMsgs().m_uSyncAfterAnalyze : KrRegMsgs().m_uAnalyzeAfterSync));
        pView->RequestStop(false, CStringA("Test"));
        // Nothing is dispatched, so the question stays unanswered and the stop alone has to end
        // the wait.
        ASSERT_TRUE(WaitStep(false)) << "the worker still waits for an answer";
        EndWorker();
        EXPECT_FALSE(bGoOn);
        EXPECT_EQ(13u, eErr);
        // The name given to RequestStop ends up in the text the worker gets back, after "stopped
        // by ".
        EXPECT_EQ("stopped by Test", ViewUtf8(sErr));
        // The unanswered question is still queued and is taken out before the view closes.
        TakePosted();
        CloseView();
    }
}

// The question is taken out of the queue, so only closing the view can end the wait.
TEST_F(SyncTreeProgress, ClosingTheViewDuringAHandshakeDoesNotHang) {
    for (const HandshakeCase& c : kHandshakes) {
        SCOPED_TRACE(c.name);
        CSyncTreeDlgV10* pView = Show(std::string("close") + (c.analyzeResults ? "1" : "2"));
        // Atomic, because they are read after CloseView without a WaitStep in between.
        std::atomic<bool> bGoOn{true};
        std::atomic<DWORD> eCode{0};
        RunOnWorker([&, pView] {
            DWORD eErr = 0;
            CStringW sErr;
            bGoOn = Handshake(pView, c.analyzeResults, eErr, sErr);
            eCode = eErr;
        });
        const UINT uQuestion =
            c.analyzeResults ? KrRegMsgs().m_uSyncAfterAnalyze : KrRegMsgs().m_uAnalyzeAfterSync;
        ASSERT_TRUE(WaitPosted(uQuestion));
        MSG msg;
        ASSERT_TRUE(::PeekMessageW(&msg, pView->GetViewWindow(), uQuestion, uQuestion, PM_REMOVE));
        // Closing comes before EndWorker on purpose: EndWorker asks an unfinished step to stop,
        // which would hide a close that does not end the wait itself.
        CloseView();
        // The step has ended by the time CloseView returns, so the view does not go while the
        // worker is still inside one of its callbacks.
        EXPECT_TRUE(m_bStepDone.load());
        EXPECT_FALSE(bGoOn.load());
        EXPECT_EQ(13u, eCode.load());
        EndWorker();
    }
}

// The job-level wait for the worker keeps the view's messages flowing: a worker that asks for
// the Analyze results is answered while the UI thread waits for it.
TEST_F(SyncTreeProgress, WaitingForTheWorkerAnswersItsQuestions) {
    CSyncTreeDlgV10* pView = Show("waitjob");
    m_job->m_run_state = RUN_state_analyze_running;
    bool bGoOn = false;
    RunOnWorker([&] {
        DWORD eErr = 0;
        CStringW sErr;
        bGoOn = pView->cbSyncAfterAnalyze(false, eErr, sErr);
    });
    // Takes the place of WaitStep and EndWorker: it dispatches the question, waits for the thread
    // and closes the handle. The EndWorker in TearDown then finds nothing to do.
    pView->WaitJobThread();
    EXPECT_TRUE(m_bStepDone.load());
    EXPECT_TRUE(bGoOn);
    EXPECT_FALSE(m_job->m_workerThread.HasValidHandle()) << "the handle is closed";
    EXPECT_EQ(RUN_state_analyze_done, m_job->GetRunState()) << "no Sync follows";
    EXPECT_EQ(RUN_result_ok, m_job->GetRunResult());
}

// ---- the pause wait ---------------------------------------------------------------------------------------

class SyncTreePause : public SyncTreeProgress {
protected:
    // The worker stops in its stop check with a pause requested; the view shows the pause.
    void PauseDuringSync() {
        m_pView = Show("pause");
        m_log = MakeLogView();
        // State and pause request are set before the worker starts, so its first stop check meets
        // the pause, and it is shown as a paused Sync.
        m_job->m_run_state = RUN_state_sync_running;
        m_job->m_bPauseRequested = true;
        // The 1 allows this check to pause. The last test of this group passes 0 and is not held
        // up.
        RunOnWorker([this] { m_bGoOn = m_pView->CheckStopEx(1, m_eErr, m_sErr); });
        ASSERT_TRUE(WaitPosted(KrRegMsgs().m_uSmthPaused));
        // The frame's earlier calls are dropped while the message still waits in the queue, so the
        // taskbar call looked for below belongs to the pause.
        m_frame.Take();
        Pump();
        EXPECT_EQ(RUN_state_sync_paused, m_job->GetRunState());
        EXPECT_TRUE(m_frame.Saw("taskbar 8"));
        EXPECT_EQ("Paused", ViewUtf8(m_selector.m_sTip));
        EXPECT_EQ(COLORREF(0xC0FFFF), m_selector.m_clrTip) << "light yellow";
    }

    CSyncTreeDlgV10* m_pView = nullptr;
    HWND m_log = nullptr;
    // These are members, since the worker writes them after PauseDuringSync has returned, when
    // locals of that method would be gone.
    bool m_bGoOn = false;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(SyncTreePause, ResumeGoesOnWithTheRunningState) {
    PauseDuringSync();
    // Clearing the request is the whole resume: the waiting check sees it and returns true.
    m_job->m_bPauseRequested = false;
    ASSERT_TRUE(WaitStep(true));
    EndWorker();
    // Serves what the worker posted just before it ended, which the loop in WaitStep may not have
    // dispatched any more.
    Pump();
    EXPECT_TRUE(m_bGoOn);
    EXPECT_EQ(RUN_state_sync_running, m_job->GetRunState());
    EXPECT_TRUE(m_frame.Saw("taskbar 2"));
    EXPECT_EQ("Resumed", ViewUtf8(m_selector.m_sTip));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), m_selector.m_clrTip);
    const std::string text = LogText(m_log);
    // Both lines have to be in the log view: the one from the start of the pause and the one from
    // its end.
    EXPECT_NE(std::string::npos, text.find(": Paused\n")) << text;
    EXPECT_NE(std::string::npos, text.find(": Resumed\n")) << text;
}

TEST_F(SyncTreePause, AStopWhilePausedEndsTheRunWithoutResuming) {
    PauseDuringSync();
    m_pView->RequestStop(false, CStringA("User"));
    ASSERT_TRUE(WaitStep(true));
    EndWorker();
    Pump();
    EXPECT_FALSE(m_bGoOn);
    // The same code as for a stopped handshake, so a worker can treat both alike.
    EXPECT_EQ(13u, m_eErr);
    EXPECT_EQ("stopped by User", ViewUtf8(m_sErr));
    EXPECT_EQ(RUN_state_sync_paused, m_job->GetRunState()) << "paused until the end message arrives";
    EXPECT_EQ(std::string::npos, LogText(m_log).find("Resumed"));
}

TEST_F(SyncTreePause, APauseNobodyEndsStopsItselfAtTheLimit) {
    // The limit is lowered before the pause begins, so the wait runs out during the test. TearDown
    // puts it back.
    NER::CSyncTreeDlgCommon::SetPauseWaitLimitForTesting(2);
    PauseDuringSync();
    ASSERT_TRUE(WaitStep(true));
    EndWorker();
    Pump();
    EXPECT_FALSE(m_bGoOn);
    EXPECT_EQ(13u, m_eErr);
    // The text says 20 min although the limit is 2 here: it does not follow the lowered limit.
    EXPECT_EQ("Auto-Stopped after 20 min on Pause", ViewUtf8(m_sErr));
    // The request is withdrawn with the stop, so it cannot pause a later run of the job.
    EXPECT_FALSE(m_job->m_bPauseRequested.load());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(m_pView->CheckStop(eErr, sErr)) << "the stop stays requested on the view";
    EXPECT_EQ(RUN_state_sync_running, m_job->GetRunState()) << "the pause display ended";
    EXPECT_EQ(std::string::npos, LogText(m_log).find("Resumed"));
}

TEST_F(SyncTreePause, AStopCheckThatMayNotPauseGoesOn) {
    CSyncTreeDlgV10* pView = Show("nopause");
    m_job->m_bPauseRequested = true;
    DWORD eErr = 0;
    CStringW sErr;
    // This runs on the test's thread with a pause requested. A check that did pause would block
    // here, as nobody else is there to clear the request.
    EXPECT_TRUE(pView->CheckStopEx(0, eErr, sErr));
    EXPECT_TRUE(TakePosted().empty());
}

// ---- a job the runner runs --------------------------------------------------------------------------------

// The runner's shared table as the runner writes it.
class SyncTreeRunner : public SyncTreeProgress {
protected:
    void SetUp() override {
        SyncTreeProgress::SetUp();
        DWORD eErr = 0;
        CStringW sErr;
        // The table is made before a test shows its view, so the record is there to be written
        // when the first poll reads it.
        ASSERT_TRUE(m_table.ConnectCreatorOnly(NER::KrSharedRunStateName(true), kKrRunStateTableSize, false,
                                               eErr, sErr))
            << ViewUtf8(sErr);
    }
    void TearDown() override {
        // One test sets its own number format. Locale and digits are global, so both are put back
        // for the tests that follow.
        NER::NerSetNumberLocale(nullptr);
        NER::g_nDecimalDigits = m_nSavedDigits;
        m_table.Disconnect();
        SyncTreeProgress::TearDown();
    }

    CSyncTreeDlgV10* ShowRunnerJob(const std::string& name, bool bUnderRunner) {
        CSyncTreeDlgV10* pView = Show(name);
        // This option decides whether the view takes up the job list's news. With false it ignores
        // them, as for a job it runs itself.
        m_job->m_options.AutoUnattended = bUnderRunner;
        // Connects the view as a listener unless it already is, so that it is not added a second
        // time and told of each change twice.
        if (m_job->m_pConnectedView != pView) {
            m_settings.AddListener(pView);
            m_job->m_pConnectedView = pView;
        }
        m_logView = MakeLogView();
        return pView;
    }
    uint8_t* Record() { return static_cast<uint8_t*>(m_table.GetView()); }
    // The runner's record of the job: its state, result, counts and finished log, then the
    // window program's poll.
    void RunnerWrites(int32_t state, int32_t result, const char* logName = "") {
        const CStringA key = NER::KrRunStateRecordName(m_job->m_options.Name);
        // Zeroing the record drops the texts of the step before and also ends the new ones: the
        // key and the log name are copied without a terminator.
        std::memset(Record(), 0, kKrRunStateRecordSize);
        std::memcpy(Record(), key.GetString(), static_cast<size_t>(key.GetLength()));
        Record()[100] = static_cast<uint8_t>(state);
        Record()[101] = static_cast<uint8_t>(result);
        const int32_t percent = 30, errors = 4, conflicts = 1200;
        // The numbers start at offsets 102, 106 and 110, which are not all multiples of 4. They
        // are copied byte by byte with memcpy, since writing through an int pointer needs
        // alignment.
        std::memcpy(Record() + 102, &percent, 4);
        std::memcpy(Record() + 106, &errors, 4);
        std::memcpy(Record() + 110, &conflicts, 4);
        std::memcpy(Record() + kKrRunStateTextOffset, logName, std::strlen(logName));
        // The poll reads the record as the window program would, and the Pump after it serves the
        // messages that come of it.
        NER::KrPollSharedRunState(m_settings);
        Pump();
    }
    std::string MirrorFolder() {
        CStringW sFolder;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::KrSideMirrorFolder(*m_job, 0, sFolder, eErr, sErr)) << ViewUtf8(sErr);
        // The folder may not exist yet. It is created here so that a test can put its log file
        // there before the runner's record names it.
        std::filesystem::create_directories(ViewUtf8(sFolder));
        return ViewUtf8(sFolder);
    }

    CSharedMemory m_table;
    HWND m_logView = nullptr;
    // Saved when the fixture is constructed, before a test can change it, and written back in
    // TearDown.
    int32_t m_nSavedDigits = NER::g_nDecimalDigits;
};

TEST_F(SyncTreeRunner, TheRunnersStatesShowInTheView) {
    struct Step {
        int32_t state;
        int32_t result;
        const char* logAdds;            // what the log view gains
        std::vector<std::string> frame; // the main window's calls
        std::string tip;                // the first information the step shows
    };
    // The tip's colour is compared in decimal, as the selector's record has it. Failures and
    // warnings differ in this last part.
    const std::string failed = "|1|0|" + std::to_string(0xDEDEFF);
    const std::string warned = "|1|0|" + std::to_string(0xC0FFFF);
    // The steps run in order on one view. The same done state gives another text and colour for a
    // failed run than for one with errors or conflicts. A new running state clears the tip, and a
    // step with an empty logAdds may add nothing to the log view.
    const Step steps[] = {
        {RUN_state_requested, RUN_result_null, "=== Job Is Waiting To Run\n", {}, ""},
        {RUN_state_analyze_running,
         RUN_result_null,
         "=== Analyze Started in Runner Service\n",
         {},
         "tip |0|0|-1"},
        {RUN_state_analyze_done,
         RUN_result_failed,
         "",
         {"taskbar 0", "balloon runner|Terminal Error, see log for details|3|15"},
         "tip Terminal Analyze Error, see log for details" + failed},
        // The Analyze summary follows the counts.
        {RUN_state_analyze_done,
         RUN_result_conflicts_or_errors,
         "",
         {"taskbar 0", "summary"},
         "tip Analyze Errors: 4 Conflicts: 1,200" + warned},
        {RUN_state_sync_running, RUN_result_null, "=== Sync Started in Runner Service\n", {}, "tip |0|0|-1"},
        {RUN_state_sync_done,
         RUN_result_conflicts_or_errors,
         "",
         {"taskbar 0"},
         "tip SYNC ERRORS: 4 CONFLICTS: 1,200" + warned},
        {RUN_state_sync_done,
         RUN_result_failed,
         "",
         {"taskbar 0"},
         "tip Terminal Sync Error, see log for details" + failed},
        {RUN_state_not_analyzed,
         RUN_result_null,
         "=== Job Is Not Analyzed Yet or Sync Has Finished Already (Under Runner)\n",
         {"taskbar 0"},
         "tip |0|0|-1"},
    };
    CSyncTreeDlgV10* pView = ShowRunnerJob("runner", true);
    m_job->m_options.ShowBalloon = 1;
    // Counts are written with the locale's digit grouping.
    NER::NerNumberLocale english;
    english.m_sThousandsSep = u",";
    // One group size of three, repeated to the left, so the 1200 conflicts in the record are shown
    // as "1,200".
    english.m_grouping = "\3";
    english.m_sDecimalSep = u".";
    NER::NerSetNumberLocale(&english);
    NER::KrGetDecimalDigitsLen();
    // The log view keeps its lines, so the expected text grows with each step and is compared as a
    // whole. That also catches a line written twice.
    std::string expected;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        m_frame.Take();
        m_selector.Take();
        // Set again before each step, so the cleared request checked below is the work of that
        // step.
        m_job->m_bPauseRequested = true;
        RunnerWrites(s.state, s.result);
        std::string tip;
        // A step may show more than one tip. The first one is compared and the rest are passed
        // over.
        for (const std::string& call : m_selector.Take())
            if (tip.empty() && call.rfind("tip ", 0) == 0)
                tip = call;
        EXPECT_EQ(s.tip, tip);
        expected += s.logAdds;
        EXPECT_EQ(expected, LogText(m_logView));
        // Only taskbar and balloon calls are compared, in their order. The notification of the
        // Analyze summary is reduced to one word, so its full text is not fixed by this test.
        std::vector<std::string> calls;
        for (const std::string& call : m_frame.Take())
            if (call.rfind("balloon runner|Conflicts: ", 0) == 0)
                calls.push_back("summary"); // the Analyze summary's own notification
            else if (call.rfind("taskbar", 0) == 0 || call.rfind("balloon", 0) == 0)
                calls.push_back(call);
        EXPECT_EQ(s.frame, calls);
        if (s.state == RUN_state_analyze_done || s.state == RUN_state_not_analyzed)
            EXPECT_FALSE(m_job->m_bPauseRequested.load()) << "the pause request is cleared";
        if (s.state == RUN_state_requested)
            EXPECT_EQ(30, pView->GetProgressPercent()) << "the runner's percent";
        // The record still says 30 percent, but a finished Sync shows 0.
        if (s.state == RUN_state_sync_done)
            EXPECT_EQ(0, pView->GetProgressPercent());
    }
}

TEST_F(SyncTreeRunner, AJobTheWindowProgramRunsIgnoresTheJobListsNews) {
    CSyncTreeDlgV10* pView = ShowRunnerJob("local", false);
    // A value that neither the starting state nor the calls below would produce, so it shows that
    // nothing was taken over.
    pView->SetProgressPercent(5);
    m_job->m_run_state = RUN_state_analyze_running;
    // The listener methods are called directly, without a record or a poll, so the view itself has
    // to turn the news down. The offered 70 leaves the percent at 5.
    pView->OnJobStateChanged(m_job);
    pView->OnJobProgressChanged(m_job, 70, u"");
    EXPECT_EQ("", LogText(m_logView));
    EXPECT_EQ(5, pView->GetProgressPercent());
}

TEST_F(SyncTreeRunner, TheRunnersFinishedLogIsAppendedFromTheMirrorFolder) {
    ShowRunnerJob("finished", true);
    const std::string folder = MirrorFolder();
    // The file is written before the record names it, because the poll inside RunnerWrites leads
    // straight to reading it.
    std::ofstream(folder + "/run.log") << "first line\nsecond line\n";
    RunnerWrites(RUN_state_analyze_done, RUN_result_ok, "run.log");
    EXPECT_EQ(
        "=== Job has finished, this is its log run.log ===\nfirst line\nsecond line\n=== (end of log) ===\n",
        LogText(m_logView));
    // The name is looked at under the job's lock. It is emptied once the log has been appended, so
    // the next poll does not append the same log again.
    CNerLockGuard hold(&m_job->GetJobLock());
    EXPECT_TRUE(m_job->m_sLastJobLogName.IsEmpty());
}

// A name that leads out of the mirror folder is not read, and it is still used up.
TEST_F(SyncTreeRunner, ALogNameThatIsNoPlainFileNameIsSkipped) {
    ShowRunnerJob("escape", true);
    const std::string folder = MirrorFolder();
    // The file does exist at the place the name leads to. An empty log view therefore shows that
    // the name was refused, not that there was nothing to read.
    std::ofstream(folder + "/../secret.log") << "not for the view\n";
    RunnerWrites(RUN_state_analyze_done, RUN_result_ok, "../secret.log");
    EXPECT_EQ("", LogText(m_logView));
    CNerLockGuard hold(&m_job->GetJobLock());
    EXPECT_TRUE(m_job->m_sLastJobLogName.IsEmpty());
}

TEST(SyncTreeLogName, OnlyAPlainFileNameIsRead) {
    // Separators are refused wherever they stand, and so is an empty name. Two dots in a row are
    // enough too: "run..log" has no separator and is still turned down, while the single dot of
    // "run.log" is fine.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"2016-0305-140709-PC1-Runner-Docs.log", true},
        {u"run.log", true},
        {u"", false},
        {u"../secret.log", false},
        {u"..", false},
        {u"logs/run.log", false},
        {u"/etc/passwd", false},
        {u"run..log", false},
        {u"a/../b.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, NER::KrIsPlainLogName(c.first)) << ViewUtf8(c.first);
}

} // namespace
