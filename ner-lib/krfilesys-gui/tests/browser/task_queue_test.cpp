// The task queue and its hand-over protocol, as a table of scenarios read from the message log
// of a headless test window: the order of results, a task queued while another runs, a stop in
// the middle of a task, a result that arrives after the stop, a record taken twice, records
// posted nowhere, and tasks queued while the queue stops. Each scenario also checks what the
// tasks themselves saw (run, cancel, end, destruction) in the journal they write.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace browsertest {
namespace {

constexpr UINT kResultMsg = WM_APP + 1;

struct TaskScript {
    TaskScript(std::string n, bool r = true, Gate* h = nullptr) : name(std::move(n)), result(r), hold(h) {}
    std::string name;
    bool result = true;
    Gate* hold = nullptr; // ExecTask waits here (bounded) before it ends
    std::function<void()> onCancel;
};

class ScriptTask : public CAsyncTask {
public:
    ScriptTask(Journal& journal, TaskScript script) : m_journal(journal), m_script(std::move(script)) {}
    ~ScriptTask() override { m_journal.Add("destroy " + m_script.name); }

    CStringW Describe() override { return W("task " + m_script.name); }
    bool ExecTask(DWORD& eErr, CStringW& sErr) override {
        m_journal.Add("run " + m_script.name);
        if (m_script.hold != nullptr && !m_script.hold->Wait())
            m_journal.Add("gate never opened for " + m_script.name);
        if (m_cancelled.load()) {
            eErr = 13;
            sErr = u"stopped by user";
            m_journal.Add("end " + m_script.name + " stopped");
            return false;
        }
        if (!m_script.result) {
            eErr = 6;
            sErr = u"scripted failure";
        }
        m_journal.Add("end " + m_script.name);
        return m_script.result;
    }
    void Cancel() override {
        m_journal.Add("cancel " + m_script.name);
        m_cancelled = true;
        if (m_script.onCancel)
            m_script.onCancel();
        if (m_script.hold != nullptr)
            m_script.hold->Open();
    }
    const std::string& Name() const { return m_script.name; }

private:
    Journal& m_journal;
    TaskScript m_script;
    std::atomic<bool> m_cancelled{false};
};

class QueueTest;

struct QueueCase;
void PrintTo(const QueueCase& c, std::ostream* os);

struct QueueCase {
    const char* name;
    std::function<void(QueueTest&)> script;
    // The results the window received, as "<wParam> <task or gone>" in the order they came.
    std::vector<std::string> delivered;
    std::vector<std::string> journalHas;
    std::vector<std::string> journalLacks;
    // Pairs of journal lines, the first before the second.
    std::vector<std::pair<std::string, std::string>> journalOrder;
};

class QueueTest : public NER::gui::test::GuiTest, public ::testing::WithParamInterface<QueueCase> {
public:
    void SetUp() override {
        GuiTest::SetUp();
        m_window = MakeTop("queue-window");
        m_log.Start();
        NER::gui::test::Handlers()[kResultMsg] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            OnResult(wp, lp);
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        m_queue.Stop();
        GuiTest::TearDown();
    }

    // Queues a scripted task to the test window (or another window, or message 0).
    bool Queue(TaskScript script, UINT message = kResultMsg, HWND window = nullptr) {
        auto* task = new ScriptTask(m_journal, std::move(script));
        CStringW sErr;
        const bool ok = m_queue.Enqueue(task, window ? window : m_window, message, 0, sErr);
        if (!ok && sErr == u"stopped by user")
            delete task; // refused: still the caller's
        m_lastError = sErr;
        return ok;
    }
    HWND MakeWindow(const std::string& name) { return MakeTop(name); }
    bool Ran(const std::string& name) { return m_journal.Has("run " + name); }
    void WaitRunning(const std::string& name) {
        ASSERT_TRUE(WaitUntil([&] { return Ran(name); })) << name;
    }
    size_t DeliveredCount() { return m_delivered.size(); }

    // The result lines of the test window's message log, the record address replaced by what the
    // handler found under it.
    std::vector<std::string> Results() {
        std::vector<std::string> out;
        size_t i = 0;
        for (const std::string& line : m_log.LinesOf(m_window)) {
            if (line.find("WM_APP+1 ") == std::string::npos)
                continue;
            const size_t lp = line.rfind(' ');
            std::string head = line.substr(0, lp);
            const size_t wp = head.rfind(' ');
            out.push_back(head.substr(wp + 1) + " " + (i < m_delivered.size() ? m_delivered[i] : "?"));
            ++i;
        }
        return out;
    }

    CTaskQueueThread m_queue;
    Journal m_journal;
    HWND m_window = nullptr;
    CStringW m_lastError;
    bool m_takeTwice = false;
    std::vector<std::string> m_delivered;
    std::map<std::string, std::pair<DWORD, std::string>> m_outcomes; // task: kind and text

private:
    void OnResult(WPARAM wp, LPARAM lp) {
        CQueuedTask* record = nullptr;
        if (!m_queue.TakeFinished(reinterpret_cast<CQueuedTask*>(lp), record)) {
            m_delivered.push_back("gone");
            return;
        }
        auto* task = static_cast<ScriptTask*>(record->m_pTask);
        std::string seen = task->Name();
        if (wp != static_cast<WPARAM>(task->m_bResult ? 1 : 0))
            seen += " (wParam differs from the result)";
        m_outcomes[task->Name()] = {task->m_nErrKind, S(task->m_sError)};
        if (m_takeTwice) {
            CQueuedTask* again = nullptr;
            seen += m_queue.TakeFinished(record, again) ? " taken again" : " not taken again";
        }
        m_delivered.push_back(seen);
        delete record;
    }
};

Gate g_gateA;
Gate g_gateM;

const QueueCase kCases[] = {
    {"ResultsComeInQueuingOrder",
     [](QueueTest& t) {
         t.Queue({"A"});
         t.Queue({"B"});
         t.Queue({"C"});
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 3; })) << "results missing";
     },
     {"0x1 A", "0x1 B", "0x1 C"},
     {"destroy A", "destroy B", "destroy C"},
     {},
     {{"end A", "run B"}, {"end B", "run C"}}},

    // The third task queued while the first runs starts without the window doing anything: the
    // test dispatches nothing until all three have finished.
    {"ThirdQueuedDuringFirstRunsWithoutTheWindow",
     [](QueueTest& t) {
         g_gateA.Reset();
         t.Queue({"A", true, &g_gateA});
         t.Queue({"B"});
         t.WaitRunning("A");
         t.Queue({"C"});
         g_gateA.Open();
         ASSERT_TRUE(WaitUntil([&] { return t.m_queue.GetFinishedCount() == 3; }))
             << "finished: " << t.m_queue.GetFinishedCount();
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 3; }));
     },
     {"0x1 A", "0x1 B", "0x1 C"},
     {"run C"},
     {},
     {{"end A", "run B"}, {"end B", "run C"}}},

    {"FailedTaskComesBackWithWParamZero",
     [](QueueTest& t) {
         t.Queue({"F", false});
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
         EXPECT_EQ(t.m_outcomes["F"].first, 6u);
         EXPECT_EQ(t.m_outcomes["F"].second, "scripted failure");
     },
     {"0x0 F"},
     {"destroy F"},
     {},
     {}},

    // Stop while a task runs: the task is cancelled, Stop returns only after ExecTask did, no
    // message comes for it and the waiting task is destroyed unrun.
    {"StopDuringExecTask",
     [](QueueTest& t) {
         g_gateA.Reset();
         t.Queue({"A", true, &g_gateA});
         t.Queue({"B"});
         t.WaitRunning("A");
         t.m_queue.Stop();
         t.m_journal.Add("stop returned");
         PumpUntil([] { return false; }, 1);
     },
     {},
     {"cancel A", "end A stopped", "destroy A", "destroy B"},
     {"run B"},
     {{"cancel A", "end A stopped"}, {"end A stopped", "stop returned"}, {"destroy A", "stop returned"}}},

    // A result message still waiting in the window's queue when the queue stopped: the record is
    // gone and TakeFinished says so.
    {"ResultAfterStopIsNotTaken",
     [](QueueTest& t) {
         t.Queue({"A"});
         ASSERT_TRUE(WaitUntil([&] { return t.m_queue.GetFinishedCount() == 1; }));
         t.m_queue.Stop();
         t.m_journal.Add("stop returned");
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
     },
     {"0x1 gone"},
     {"destroy A"},
     {},
     {{"destroy A", "stop returned"}}},

    {"TakeFinishedTwice",
     [](QueueTest& t) {
         t.m_takeTwice = true;
         t.Queue({"A"});
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
     },
     {"0x1 A not taken again"},
     {"destroy A"},
     {},
     {}},

    // A record with message 0 is destroyed as soon as it is filed, and the task queued behind it
    // still runs: nothing waits for a window that never takes it.
    {"MessageZeroIsDestroyedWhenFiled",
     [](QueueTest& t) {
         g_gateM.Reset();
         t.Queue({"M", true, &g_gateM}, 0);
         t.WaitRunning("M");
         t.Queue({"B"});
         g_gateM.Open();
         ASSERT_TRUE(WaitUntil([&] {
             return t.m_journal.Has("destroy M") && t.m_queue.GetFinishedCount() == 1;
         })) << "finished: "
             << t.m_queue.GetFinishedCount();
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
     },
     {"0x1 B"},
     {"run M", "destroy M", "run B"},
     {},
     {{"destroy M", "run B"}}},

    // The same for a window that is gone before the result.
    {"WindowGoneIsDestroyedWhenFiled",
     [](QueueTest& t) {
         HWND other = t.MakeWindow("other-window");
         DestroyWindow(other);
         g_gateM.Reset();
         t.Queue({"G", true, &g_gateM}, kResultMsg, other);
         t.WaitRunning("G");
         t.Queue({"B"});
         g_gateM.Open();
         ASSERT_TRUE(
             WaitUntil([&] { return t.m_journal.Has("destroy G") && t.m_queue.GetFinishedCount() == 1; }));
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
     },
     {"0x1 B"},
     {"run G", "destroy G"},
     {},
     {{"destroy G", "run B"}}},

    // While the queue stops, a task with message 0 is taken and destroyed unrun; one with a
    // message is refused and stays the caller's. Afterwards the queue starts a fresh thread.
    {"MessageZeroWhileStopping",
     [](QueueTest& t) {
         g_gateA.Reset();
         TaskScript a{"A", true, &g_gateA};
         a.onCancel = [&t] {
             t.m_journal.Add(t.Queue({"Z"}, 0) ? "Z taken" : "Z refused");
             t.m_journal.Add(t.Queue({"Y"}) ? "Y taken" : "Y refused: " + S(t.m_lastError));
         };
         t.Queue(a);
         t.WaitRunning("A");
         t.m_queue.Stop();
         t.m_journal.Add("stop returned");
         t.Queue({"D"});
         ASSERT_TRUE(PumpUntil([&] { return t.DeliveredCount() == 1; }));
     },
     {"0x1 D"},
     {"Z taken", "Y refused: stopped by user", "destroy Y", "destroy Z", "run D"},
     {"run Z", "run Y"},
     {{"destroy Z", "stop returned"}, {"stop returned", "run D"}}},
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(QueueTest, Scenario) {
    const QueueCase& c = GetParam();
    c.script(*this);
    EXPECT_EQ(Results(), c.delivered);
    const auto journal = m_journal.Lines();
    for (const std::string& line : c.journalHas)
        EXPECT_TRUE(m_journal.Has(line)) << "missing: " << line << "\n" << NER::gui::test::Join(journal);
    for (const std::string& line : c.journalLacks)
        EXPECT_FALSE(m_journal.Has(line)) << "unexpected: " << line << "\n" << NER::gui::test::Join(journal);
    for (const auto& [first, second] : c.journalOrder) {
        const int a = m_journal.IndexOf(first);
        const int b = m_journal.IndexOf(second);
        EXPECT_TRUE(a >= 0 && b >= 0 && a < b) << first << " before " << second << "\n"
                                               << NER::gui::test::Join(journal);
    }
    EXPECT_EQ(m_queue.GetWaitingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

// A queue destroyed while its thread still runs is stopped first, not left with a thread in
// freed memory.
TEST(TaskQueue, DestroyedWhileRunningStopsFirst) {
    Journal journal;
    Gate gate;
    {
        CTaskQueueThread queue;
        CStringW sErr;
        ASSERT_TRUE(queue.Enqueue(new ScriptTask(journal, {"A", true, &gate}), nullptr, 0, 0, sErr));
        ASSERT_TRUE(WaitUntil([&] { return journal.Has("run A"); }));
    }
    EXPECT_TRUE(journal.Has("cancel A"));
    EXPECT_TRUE(journal.Has("destroy A"));
}

// A null record handed to TakeFinished is a caller's error: reported, refused, nothing touched.
TEST(TaskQueue, TakeFinishedNullIsRefused) {
    CTaskQueueThread queue;
    CQueuedTask* out = nullptr;
    EXPECT_FALSE(queue.TakeFinished(nullptr, out));
    EXPECT_EQ(out, nullptr);
}

} // namespace
} // namespace browsertest
