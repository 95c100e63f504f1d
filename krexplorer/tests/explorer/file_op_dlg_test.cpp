// The file operation dialog over scripted tasks, headless with the layer's virtual clock: a task
// ending within the wait shows no window and still posts its end once; the display refreshed
// every 250 ms with counts, speed and remaining time at fixed times; Cancel; the error list and
// the two end messages of a dialog kept open; the overwrite box run on the task's thread over
// the dialog while the dialog keeps refreshing, each answer against the code the task receives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krexplorer/explorer/file-op-dlg.h"
#include "krexplorer/explorer/file-tree-view.h"
#include "krexplorer/explorer/overwrite-box.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "windows-gui/gui/NerWindowCallQueue.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace {

using browsertest::S;
using NER::gui::test::Handlers;

// A one-way gate with a bounded wait: a test that breaks fails instead of hanging.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class ScriptedTask : public CAsyncTask {
public:
    using Body = std::function<bool(ScriptedTask&, DWORD&, CStringW&)>;
    explicit ScriptedTask(Body body) : m_body(std::move(body)) {}

    CAsyncTask* SetProgress(IFileOpProgress* pProgress) override {
        m_sink = pProgress;
        return this;
    }
    CStringW Describe() override { return u"Copying 2 items from 'sftp://bob:Pw-s3cret@files.example/'"; }
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return m_body(*this, eErr, sErr); }
    void Cancel() override {
        if (m_sink != nullptr)
            m_sink->RequestStop(false, "Browsing Stop");
    }

    IFileOpProgress* m_sink = nullptr;
    Body m_body;
};

NerFileInfo FileOf(const char16_t* name, LONGLONG size, DWORD mtime = 0) {
    NerFileInfo fi;
    fi.m_sName = name;
    fi.m_bFile = true;
    fi.m_nSize = size;
    fi.m_nModTime = mtime;
    NER::KrSetProgressBytes(fi);
    return fi;
}

std::string TextOf(CNerUIStatic* s) {
    return S(s->GetText());
}

struct Posted {
    WPARAM wParam;
    LPARAM lParam;
};

class FileOpDlg : public NER::gui::test::GuiTest {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_owner = MakeTop("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 800, 600});
        Handlers()[NER::kKrMsgTaskDone] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            m_posted.push_back({wp, lp});
            r = 0;
            return true;
        };
        m_savedClock = CFileOpDlg::Clock();
        m_savedQuestion = CFileOpDlg::OverwriteQuestion();
        CFileOpDlg::Clock() = [this] { return m_now.load(); };
        Pump();
        NER::g_iPendingTasks = 0;
    }
    void TearDown() override {
        CFileOpDlg::Clock() = m_savedClock;
        CFileOpDlg::OverwriteQuestion() = m_savedQuestion;
        GuiTest::TearDown();
    }

    void Tick(uint64_t ms = CFileOpDlg::kRefreshMs) {
        m_backend.AdvanceClock(ms);
        Pump();
    }
    bool WaitForEnd(CFileOpDlg* dlg) {
        // Pumping: the task's boxes talk to the windows of this thread as they end.
        for (int i = 0; i < 3000; ++i) {
            if (dlg->m_thread.Wait(10)) {
                Pump();
                return true;
            }
            Pump();
        }
        return false;
    }

protected:
    HWND m_owner = nullptr;
    std::vector<Posted> m_posted;
    std::atomic<int64_t> m_now{1000};
    std::function<int64_t()> m_savedClock;
    std::function<int(HWND, const NerFileInfo&, const NerFileInfo&, bool&)> m_savedQuestion;
};

// The dialog as its description has it, built here with the toolkit: the header band (the icon,
// the bold operation line over the destination line), the current-item, counts and time lines,
// the error list in its scrolling pane, and the bar with Cancel at its right.
CNerUITablePane* FixtureDialog() {
    auto* operation = new NER::CNerUIStatic(CStringW());
    operation->SetProperty(NerUIProp::FontWeight, 700);
    auto* lines = new CNerUITablePane();
    lines->SetProperty(NerUIProp::RowGap, 2);
    lines->GetTableBuilder()
        .AddRow(operation)
        .FillWidth()
        .AddRow(new NER::CNerUIStatic(CStringW()))
        .FillWidth()
        .Done();
    auto* header = new CNerUITablePane();
    header->SetPadding(10, 5, 10, 5);
    header->SetProperty(NerUIProp::BackgroundGradient_Start,
                        static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    header->SetProperty(NerUIProp::BackgroundGradient_End,
                        static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    header->SetProperty(NerUIProp::ForegroundSysColor, COLOR_CAPTIONTEXT);
    header->GetTableBuilder()
        .Add(new NER::CKrMultiscaleIcon(237, {16, 32, 48}, 32))
        .Add(lines)
        .SetCellPaddingLeft(10)
        .FillWidth()
        .Done();

    auto* errors = new CNerUITablePane();
    errors->SetProperty(NerUIProp::VScroll, true);
    errors->SetProperty(NerUIProp::HScroll, true);
    errors->SetProperty(NerUIProp::MinHeight, 20);
    errors->GetTableBuilder().AddRow(new NER::CNerUIStatic(CStringW())).FillBoth().Done();

    auto* bar = new NER::CNerUIProgressBar();
    bar->SetMarquee(true);
    auto* cancel = new NER::CNerUIButton(CStringW(u"Cancel"));
    cancel->SetID(IDCANCEL);
    cancel->SetProperty(NerUIProp::EnlargeWidthBy, 6);
    cancel->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    auto* bottom = new CNerUITablePane();
    bottom->GetTableBuilder()
        .Add(bar)
        .SetCellHeight(25)
        .FillWidth()
        .Add(cancel)
        .SetCellPaddingLeft(10)
        .Done();

    auto* body = new CNerUITablePane();
    body->SetPadding(10, 5, 10, 5);
    body->SetProperty(NerUIProp::RowGap, 5);
    body->GetTableBuilder()
        .AddRow(new NER::CNerUIStatic(CStringW()))
        .FillWidth()
        .AddRow(new NER::CNerUIStatic(CStringW()))
        .FillWidth()
        .AddRow(new NER::CNerUIStatic(CStringW()))
        .FillWidth()
        .AddRow(errors)
        .FillBoth()
        .AddRow(bottom)
        .FillWidth()
        .Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder().AddRow(header).FillWidth().AddRow(body).FillBoth().Done();
    return content;
}

std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    e->SetRect(CNerUIRect(0, 0, 550, 200), false);
    return S(e->DumpHtml());
}

TEST_F(FileOpDlg, ItsElementsDumpAsTheDialogBuiltHere) {
    auto* task = new ScriptedTask([](ScriptedTask&, DWORD&, CStringW&) { return true; });
    CNerRefPtr<CFileOpDlg> dlg(new CFileOpDlg(task, m_owner, NER::kKrMsgTaskDone, 0));
    INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetCount(), 1);
    CNerRefPtr<NER::CNerUIDialog> holder(new NER::CNerUIDialog(u"Korvelan Explorer"));
    CNerUITablePane* want = FixtureDialog();
    holder->GetRootPane()->AddPage(want);
    EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0)));
}

TEST(FileOpFormatDuration, ClockFormsByLength) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 sec"},
        {45, "45 sec"},
        {59, "59 sec"},
        {60, "01:00"},
        {125, "02:05"},
        {3599, "59:59"},
        {3600, "01:00:00"},
        {3 * 3600 + 125, "03:02:05"},
        {86399, "23:59:59"},
        {86400 + 3661, "1d 01:01:01"},
        {4 * 86400 - 1, "3d 23:59:59"},
        {4 * 86400, "4 days"},
        {5 * 86400, "5 days"},
        {-3, "0 sec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(S(FormatDuration(c.seconds)), c.text);
    }
}

TEST_F(FileOpDlg, ATaskEndingWithinTheWaitShowsNoWindowAndPostsItsEndOnce) {
    const struct {
        const char* name;
        bool ok;
        const char16_t* error;
        const char* shownError;
        bool keptOnShow;
    } cases[] = {
        {"success", true, u"", "", false},
        {"failure", false, u"Cannot write sftp://bob:Pw-s3cret@files.example/a",
         "Cannot write sftp://bob:***@files.example/a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_posted.clear();
        auto* task = new ScriptedTask([&c](ScriptedTask&, DWORD& eErr, CStringW& sErr) {
            if (c.ok)
                return true;
            eErr = 6;
            sErr = c.error;
            return false;
        });
        CNerRefPtr<CFileOpDlg> dlg;
        CStringW sErr;
        EXPECT_EQ(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 77, 1000, false, dlg, sErr), c.ok);
        ASSERT_NE(static_cast<CFileOpDlg*>(dlg), nullptr) << "a started task's dialog is handed back";
        EXPECT_EQ(S(sErr), c.shownError);
        EXPECT_EQ(dlg->Window(), nullptr) << "no window for a quick end without item errors";
        EXPECT_EQ(task->m_item, 77u);
        ASSERT_TRUE(WaitForEnd(dlg));
        ASSERT_EQ(m_posted.size(), 1u);
        EXPECT_EQ(m_posted[0].wParam, c.ok ? 1u : 0u);
        EXPECT_EQ(m_posted[0].lParam, reinterpret_cast<LPARAM>(dlg->Queued()));

        // The result window counts it from the hand-back until the end message.
        NER::KrPendingOps pending;
        NER::KrAddPendingOp(pending, dlg);
        EXPECT_EQ(NER::g_iPendingTasks, 1);
        const NER::KrTaskDoneResult done = NER::KrHandleTaskDone(pending, m_posted[0].lParam);
        EXPECT_TRUE(done.bFound);
        EXPECT_EQ(done.nRelistItem, 77u);
        EXPECT_EQ(NER::g_iPendingTasks, 0) << "lowered by the first end message";
        EXPECT_EQ(pending.GetCount(), c.keptOnShow ? 1u : 0u);
        if (c.keptOnShow) {
            ASSERT_NE(dlg->Window(), nullptr) << "a failure is shown once it ended";
            EXPECT_TRUE(IsWindowVisible(dlg->Window()));
            EXPECT_EQ(S(dlg->m_pButton->GetText()), "Close");
            EXPECT_EQ(TextOf(dlg->m_pTime), c.shownError);
            Tick();
            EXPECT_TRUE(IsWindow(dlg->Window())) << "the timer leaves a kept failure on show";
            SendMessageW(dlg->Window(), WM_COMMAND, IDCANCEL, 0);
            Pump();
            ASSERT_EQ(m_posted.size(), 2u) << "Close posts the end a second time";
            NER::KrHandleTaskDone(pending, m_posted[1].lParam);
            EXPECT_EQ(pending.GetCount(), 0u);
            EXPECT_EQ(NER::g_iPendingTasks, 0) << "not lowered twice";
        }
        Pump();
    }
}

TEST_F(FileOpDlg, TheDisplayRefreshesEvery250MsWithCountsSpeedAndRemainingTime) {
    Gate reached, release;
    auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD&, CStringW&) {
        CNerList<NerFileInfo> items;
        for (const char16_t* n : {u"/a", u"/b", u"/c", u"/d"})
            items.AddTail(FileOf(n, 100000));
        t.m_sink->m_tStart = 1000;
        t.m_sink->BeginOperation(NER::kKrFsOpCopying, nullptr, items, nullptr, CStringW());
        t.m_sink->BeginItem(NER::kKrFsOpCopying, items.GetHead(), u"/a", u"/t/a");
        t.m_sink->EndItem(NER::kKrFsOpCopying, true, CStringW());
        t.m_sink->BeginItem(NER::kKrFsOpCopying, items.GetAt(items.FindIndex(1)), u"/b", u"/t/b");
        t.m_sink->SetItemBytes(50000);
        reached.Open();
        return release.Wait();
    });
    CNerRefPtr<CFileOpDlg> dlg;
    CStringW sErr;
    ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 0, 1000, false, dlg, sErr));
    ASSERT_TRUE(reached.Wait());
    ASSERT_NE(dlg->Window(), nullptr) << "a running task gets its window";
    EXPECT_TRUE(IsWindowVisible(dlg->Window()));

    const std::string counts =
        "Items: 1 (" + S(NerFormatByteSize(150000)) + ") / 4 (" + S(NerFormatByteSize(400000)) + ")";
    const struct {
        int64_t elapsed;
        const char* time;
    } steps[] = {
        {3, "Time: 3 sec, Speed: 48.8 kb/s"},
        {10, "Time: 10 sec, Speed: 14.6 kb/s, Remaining: 16 sec"},
        {125, "Time: 02:05, Speed: 1.2 kb/s, Remaining: 03:28"},
    };
    Tick();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.elapsed);
        m_now = 1000 + s.elapsed;
        Tick(CFileOpDlg::kRefreshMs - 1);
        EXPECT_NE(TextOf(dlg->m_pTime), s.time) << "not before the 250 ms";
        Tick(1);
        EXPECT_EQ(TextOf(dlg->m_pTime), s.time);
        EXPECT_EQ(TextOf(dlg->m_pCounts), counts);
        EXPECT_EQ(TextOf(dlg->m_pCurrent), "Copying /b");
        EXPECT_EQ(TextOf(dlg->m_pOperation), "Copying ");
        EXPECT_FALSE(dlg->m_pBar->IsMarquee());
        EXPECT_EQ(dlg->m_pBar->GetPos(), 37) << "150000 of 400000 bytes";
    }
    release.Open();
    ASSERT_TRUE(WaitForEnd(dlg));
    EXPECT_TRUE(IsWindow(dlg->Window()));
    Tick();
    EXPECT_FALSE(IsWindow(dlg->Window())) << "a task ended without errors closes its dialog";
    EXPECT_EQ(m_posted.size(), 1u);
}

TEST_F(FileOpDlg, BeforeTheOperationBeginsTheCountsLineCalculates) {
    Gate release;
    auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD&, CStringW&) {
        t.m_sink->m_tStart = 1000;
        t.m_sink->BeginOperation(NER::kKrFsOpListing, nullptr, CNerList<NerFileInfo>(), nullptr, CStringW());
        return release.Wait();
    });
    CNerRefPtr<CFileOpDlg> dlg;
    CStringW sErr;
    ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 0, 1000, false, dlg, sErr));
    m_now = 1045;
    Tick();
    EXPECT_EQ(TextOf(dlg->m_pCounts), "45 sec  Calculating...");
    EXPECT_EQ(TextOf(dlg->m_pCurrent), "Called from FS ");
    EXPECT_TRUE(dlg->m_pBar->IsMarquee()) << "a listing never leaves the marquee";
    release.Open();
    ASSERT_TRUE(WaitForEnd(dlg));
    Tick();
}

TEST_F(FileOpDlg, CancelDisablesTheButtonAndTheDialogClosesOnceTheTaskStopped) {
    Gate started, letGo;
    auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD& eErr, CStringW& sErr) {
        CNerList<NerFileInfo> items;
        items.AddTail(FileOf(u"/big", 1 << 30));
        t.m_sink->BeginOperation(NER::kKrFsOpCopying, nullptr, items, nullptr, CStringW());
        started.Open();
        for (int i = 0; i < 6000; ++i) {
            if (!t.m_sink->OnProgress(i, 0, eErr, sErr)) {
                // The task winds down only when the test lets it: the click must find it running.
                letGo.Wait();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    });
    CNerRefPtr<CFileOpDlg> dlg;
    CStringW sErr;
    ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 0, 1000, false, dlg, sErr));
    ASSERT_TRUE(started.Wait());
    NER::KrPendingOps pending;
    NER::KrAddPendingOp(pending, dlg);
    HWND h = dlg->Window();
    ASSERT_NE(h, nullptr);
    SendMessageW(GetDlgItem(h, IDCANCEL), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDCANCEL))) << "disabled at once";
    EXPECT_TRUE(IsWindow(h)) << "open until the task has stopped";
    Tick();
    EXPECT_TRUE(IsWindow(h)) << "still open while the task winds down";
    letGo.Open();
    ASSERT_TRUE(WaitForEnd(dlg));
    EXPECT_FALSE(task->m_bResult);
    EXPECT_EQ(task->m_nErrKind, NER::kNerErrKindStopped);
    EXPECT_EQ(S(task->m_sError), "stopped by user");
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0].wParam, 0u);
    Tick();
    EXPECT_FALSE(IsWindow(h)) << "the tick after the stop closes it";
    NER::KrHandleTaskDone(pending, m_posted[0].lParam);
    EXPECT_EQ(pending.GetCount(), 0u) << "a stop by the user is not kept on show";
    EXPECT_EQ(NER::g_iPendingTasks, 0);
}

TEST_F(FileOpDlg, ItemErrorsShowTheDialogWithTheirListAndKeepItUntilClosed) {
    auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD&, CStringW&) {
        CNerList<NerFileInfo> items;
        items.AddTail(FileOf(u"/a", 10));
        items.AddTail(FileOf(u"/b", 10));
        t.m_sink->BeginOperation(NER::kKrFsOpCopying, nullptr, items, nullptr, CStringW());
        t.m_ItemErrors.AddTail(
            CTaskItemError(u"sftp://bob:Pw-s3cret@files.example/a", u"Permission denied", 2));
        t.m_ItemErrors.AddTail(CTaskItemError(u"sftp://bob:Pw-s3cret@files.example/b", u"Disk full", 2));
        return true;
    });
    CNerRefPtr<CFileOpDlg> dlg;
    CStringW sErr;
    ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 5, 1000, false, dlg, sErr));
    ASSERT_NE(dlg->Window(), nullptr) << "item errors show the dialog";
    NER::KrPendingOps pending;
    NER::KrAddPendingOp(pending, dlg);
    ASSERT_TRUE(WaitForEnd(dlg));
    Tick();
    EXPECT_TRUE(IsWindow(dlg->Window())) << "open with its errors";
    const std::string counts = TextOf(dlg->m_pCounts);
    EXPECT_NE(counts.find(", Errors: 2"), std::string::npos) << counts;
    EXPECT_EQ(TextOf(dlg->m_pErrors), "sftp://bob:***@files.example/a: Permission denied\n"
                                      "sftp://bob:***@files.example/b: Disk full\n");
    ASSERT_EQ(m_posted.size(), 1u);
    const NER::KrTaskDoneResult done = NER::KrHandleTaskDone(pending, m_posted[0].lParam);
    EXPECT_EQ(S(done.sError), "Copying 2 items from 'sftp://bob:***@files.example/': 2 errors");
    EXPECT_EQ(NER::g_iPendingTasks, 0);
    ASSERT_EQ(pending.GetCount(), 1u) << "kept, no longer counted";
    EXPECT_EQ(S(dlg->m_pButton->GetText()), "Close");
    SendMessageW(GetDlgItem(dlg->Window(), IDCANCEL), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(m_posted.size(), 2u);
    EXPECT_EQ(task->m_ItemErrors.GetCount(), 0u) << "the second end carries no errors";
    const NER::KrTaskDoneResult again = NER::KrHandleTaskDone(pending, m_posted[1].lParam);
    EXPECT_TRUE(again.sError.IsEmpty());
    EXPECT_EQ(again.nRelistItem, 5u);
    EXPECT_EQ(pending.GetCount(), 0u);
    EXPECT_EQ(NER::g_iPendingTasks, 0);
}

TEST_F(FileOpDlg, SilentAnswersWithoutAsking) {
    CNerRefPtr<CFileOpDlg> dlg(new CFileOpDlg(nullptr, nullptr, 0, 0));
    dlg->m_bSilent = true;
    bool asked = false;
    CFileOpDlg::OverwriteQuestion() = [&](HWND, const NerFileInfo&, const NerFileInfo&, bool&) {
        asked = true;
        return 0;
    };
    const NerFileInfo f = FileOf(u"a", 1);
    EXPECT_EQ(dlg->AskOverwrite(f, f, f), kKrAnswerOverwrite);
    EXPECT_EQ(dlg->AskOnError(u"a", u"failed", 0), kKrAnswerSkip);
    EXPECT_FALSE(asked);
}

TEST_F(FileOpDlg, AQuestionBeforeTheDialogShowsStandsOverTheWindowThatStartedTheTask) {
    std::atomic<HWND> asked{nullptr};
    std::atomic<bool> called{false};
    CFileOpDlg::OverwriteQuestion() = [&](HWND hParent, const NerFileInfo&, const NerFileInfo&, bool&) {
        asked = hParent;
        called = true;
        return static_cast<int>(COverwriteMsgBox::kSkip);
    };
    auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD&, CStringW&) {
        const NerFileInfo f = FileOf(u"/report.txt", 12);
        t.m_sink->AskOverwrite(f, f, f);
        return true;
    });
    CNerRefPtr<CFileOpDlg> dlg;
    CStringW sErr;
    ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 0, 5000, false, dlg, sErr));
    ASSERT_TRUE(called.load());
    EXPECT_EQ(dlg->Window(), nullptr) << "the task ended within the wait, before the dialog showed";
    EXPECT_EQ(asked.load(), m_owner) << "the question has an owner to come up in front of";
}

// A call run on a window's own thread.
class FunctionCall : public NER::INerWindowCall {
public:
    explicit FunctionCall(std::function<bool()> fn) : m_fn(std::move(fn)) {}
    int32_t Invoke() override { return m_fn() ? 1 : 0; }

private:
    std::function<bool()> m_fn;
};

// The box of the question as the dialog makes it, published for the test.
std::atomic<COverwriteMsgBox*> g_box{nullptr};

TEST_F(FileOpDlg, TheOverwriteBoxRunsOnTheTaskThreadOverTheRefreshingDialog) {
    enum Act { kPanel, kCancelButton, kEscape, kCloseWindow };
    const struct {
        const char* name;
        Act act;
        int panel;
        bool tick;
        int code;
    } cases[] = {
        {"Overwrite", kPanel, COverwriteMsgBox::kOverwrite, false, 5},
        {"Overwrite for all", kPanel, COverwriteMsgBox::kOverwrite, true, static_cast<int>(0xFFFF0005u)},
        {"Skip", kPanel, COverwriteMsgBox::kSkip, false, 3},
        {"Skip for all", kPanel, COverwriteMsgBox::kSkip, true, static_cast<int>(0xFFFF0003u)},
        {"Copy if newer", kPanel, COverwriteMsgBox::kCopyIfNewer, false, 4},
        {"Copy if newer for all", kPanel, COverwriteMsgBox::kCopyIfNewer, true,
         static_cast<int>(0xFFFF0004u)},
        {"Cancel", kCancelButton, 0, false, 1},
        {"Cancel with the box ticked", kCancelButton, 0, true, 1},
        {"Escape", kEscape, 0, false, 1},
        {"the window closed", kCloseWindow, 0, false, 1},
    };
    CFileOpDlg::OverwriteQuestion() = [](HWND hParent, const NerFileInfo& src, const NerFileInfo& dst,
                                         bool& all) {
        CNerRefPtr<COverwriteMsgBox> box(new COverwriteMsgBox(src, dst));
        g_box = box;
        box->DoModal(hParent);
        g_box = nullptr;
        int answer = COverwriteMsgBox::kNoChoice;
        box->GetResult(answer, all);
        return answer;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_posted.clear();
        m_now = 1000;
        Gate shown;
        std::atomic<int> code{-1};
        auto* task = new ScriptedTask([&](ScriptedTask& t, DWORD&, CStringW&) {
            t.m_sink->m_tStart = 1000;
            CNerList<NerFileInfo> items;
            items.AddTail(FileOf(u"/report.txt", 5000000000LL, 1700000000));
            t.m_sink->BeginOperation(NER::kKrFsOpCopying, nullptr, items, nullptr, CStringW());
            if (!shown.Wait())
                return false;
            code = t.m_sink->AskOverwrite(items.GetHead(), items.GetHead(),
                                          FileOf(u"/report.txt", 12, 1600000000));
            return true;
        });
        CNerRefPtr<CFileOpDlg> dlg;
        CStringW sErr;
        ASSERT_TRUE(RunTaskModal(task, m_owner, NER::kKrMsgTaskDone, 0, 1000, false, dlg, sErr));
        ASSERT_NE(dlg->Window(), nullptr);
        shown.Open();
        HWND hBox = nullptr;
        for (int i = 0; i < 6000 && hBox == nullptr; ++i) {
            COverwriteMsgBox* box = g_box.load();
            if (box != nullptr && box->GetHostWindowHandle() != nullptr &&
                IsWindowVisible(box->GetHostWindowHandle()))
                hBox = box->GetHostWindowHandle();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Pump();
        }
        ASSERT_NE(hBox, nullptr) << "the box came up" << (void*)g_box.load() << " "
                                 << (g_box.load() ? (void*)g_box.load()->GetHostWindowHandle() : nullptr)
                                 << " code " << code.load();
        COverwriteMsgBox* box = g_box.load();
        EXPECT_EQ(GetWindow(hBox, GW_OWNER), dlg->Window()) << "owned by the progress dialog";
        EXPECT_NE(GetWindowThreadProcessId(hBox, nullptr), GetWindowThreadProcessId(m_owner, nullptr))
            << "on the task's thread";

        // The dialog goes on refreshing on the UI thread while the task waits for the answer.
        m_now = 1007;
        Tick();
        EXPECT_EQ(TextOf(dlg->m_pTime).rfind("Time: 7 sec", 0), 0u) << TextOf(dlg->m_pTime);

        if (c.tick)
            SendMessageW(box->m_pSameForAll->GetOwnWindow(), BM_CLICK, 0, 0);
        switch (c.act) {
        case kPanel: {
            // The panel's click handler, run on the box's own thread.
            auto* call = new FunctionCall([box, &c] {
                switch (c.panel) {
                case COverwriteMsgBox::kOverwrite:
                    return box->OnOverwriteClicked();
                case COverwriteMsgBox::kSkip:
                    return box->OnSkipClicked();
                default:
                    return box->OnCopyIfNewerClicked();
                }
            });
            EXPECT_TRUE(box->GetCallQueue()->SendCall(call));
            break;
        }
        case kCancelButton:
            SendMessageW(GetDlgItem(hBox, IDCANCEL), BM_CLICK, 0, 0);
            break;
        case kEscape:
            PostMessageW(hBox, WM_KEYDOWN, VK_ESCAPE, 0);
            break;
        case kCloseWindow:
            PostMessageW(hBox, WM_CLOSE, 0, 0);
            break;
        }
        ASSERT_TRUE(WaitForEnd(dlg));
        EXPECT_EQ(code.load(), c.code);
        Tick();
        Pump();
    }
}

} // namespace
