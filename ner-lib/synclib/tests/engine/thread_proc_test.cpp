// The thread procedure the engine's threads start through (the System library's
// NerThreadImpl): the body's result is the exit code, and a self-deleting thread object is
// deleted on its own thread while the thread's crash guard still holds, before the guard is left.
// The rest of the template (Start clearing the stop flag, StopAndWait) is the System library's
// own tests'.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "portable/system/ner-thread.h"

namespace {

struct Seen {
    std::atomic<bool> deleted{false};
    std::atomic<bool> guardedWhenDeleted{false};
    std::atomic<DWORD> bodyThread{0};
    std::atomic<DWORD> deletedOn{0};
};

class CFiveWorker : public NerThreadImpl<CFiveWorker> {
public:
    explicit CFiveWorker(Seen& seen, bool selfDelete) : m_seen(seen) { m_bDeleteOnExit = selfDelete; }
    ~CFiveWorker() override {
        if (m_bDeleteOnExit.load()) {
            m_seen.guardedWhenDeleted = NerIsThreadCrashGuarded();
            m_seen.deletedOn = NerGetCurrentThreadId();
            m_seen.deleted = true;
        } else {
            StopAndWait();
        }
    }
    DWORD ThreadBody() {
        m_seen.bodyThread = NerGetCurrentThreadId();
        return 5;
    }

private:
    Seen& m_seen;
};

TEST(ThreadProcedure, BodyResultIsTheExitCode) {
    Seen seen;
    CFiveWorker w(seen, false);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w.Start(eErr, sErr));
    ASSERT_TRUE(w.Wait(INFINITE));
    DWORD code = 0;
    ASSERT_TRUE(w.GetExitCode(code));
    EXPECT_EQ(code, 5u);
}

TEST(ThreadProcedure, SelfDeletingObjectGoesBeforeTheGuardIsLeft) {
    Seen seen;
    auto* w = new CFiveWorker(seen, true);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(w->Start(eErr, sErr));
    for (int i = 0; i < 30000 && !seen.deleted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen.deleted);
    EXPECT_TRUE(seen.guardedWhenDeleted);
    EXPECT_EQ(seen.deletedOn.load(), seen.bodyThread.load());
}

} // namespace
