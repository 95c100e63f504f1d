// A job whose right side is on a kr-server of its own: the small copies to it go out several at
// a time and take their names with their source's time and attributes; the records the renames
// answer with are the state's read-back, so the next run has nothing to do; a server restarted
// in the middle of the run is waited for and logged in again, and one that stays away ends the
// run after the job's reconnect time with a text that says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "synclib/tests/support/exec_test_util.h"
#include "synclib/tests/support/krtp_side_util.h"

namespace {

using exectest::Utf8;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class KrtpSide : public exectest::LocalJob {
protected:
    void SetUp() override {
        LocalJob::SetUp();
        std::string error;
        ASSERT_TRUE(krtpside::RegisterFileSystems(error)) << error;
        ASSERT_TRUE(m_server.Start());
        UseEngineDecision();
        m_job.m_options.LimitChanges = false;
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = m_server.Url(Side(1));
    }
    // Files on the left, each with its own time and mode.
    void MakeFiles(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string name = Name(i);
            Write(0, name,
                  "file " + std::to_string(i) + std::string(static_cast<size_t>(100 + i % 5000), 'x'),
                  1600000000 + i * 7);
            ::chmod(Path(0, name).c_str(), i % 3 == 0 ? 0600 : 0644);
        }
    }
    static std::string Name(int i) {
        return "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat";
    }

    krtpside::Server m_server;
};

// Every copy lands with its bytes, its source's time and mode, and the state the run saves says
// so: the second run finds nothing to do. The same with the pool of workers.
TEST_F(KrtpSide, SmallCopiesArriveWhole_WithTimeAndMode_AndTheNextRunHasNothingToDo) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "workers" : "one thread");
        m_job.m_options.SyncParallelThreads = parallel;
        m_job.m_options.WorkerThreads = parallel ? 4 : 0;
        const int n = 150;
        std::filesystem::remove_all(Side(0));
        std::filesystem::remove_all(Side(1));
        std::filesystem::create_directories(Side(0));
        std::filesystem::create_directories(Side(1));
        MakeFiles(n);
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA << m_sink.LogText();
        EXPECT_EQ(Listing(1), Listing(0));
        for (int i = 0; i < n; ++i) {
            const std::string name = Name(i);
            EXPECT_EQ(MTime(Path(1, name)), MTime(Path(0, name))) << name;
            EXPECT_EQ(ModeOf(Path(1, name)), ModeOf(Path(0, name))) << name;
        }
        m_sink.ClearRecords();
        ASSERT_TRUE(RunSync()) << m_runTextA;
        EXPECT_TRUE(m_sink.Logged("Changes: 0, Conflicts: 0")) << m_sink.LogText();
    }
}

// The server is stopped while the run copies and started again five seconds later: the run
// waits, logs in again and ends with both sides equal.
TEST_F(KrtpSide, ASyncOutlivesARestartOfTheServer) {
    const int n = 600;
    MakeFiles(n);
    // About 245 KB at 32 KB/s, some 8 s: the copy is still running when the server goes, however
    // fast the machine (a loaded one ended the copy before the stop came).
    m_job.m_options.SpeedLimit = 32;
    std::atomic<bool> restarted{false};
    std::thread restarter([&] {
        // Once the first copies have arrived.
        for (int i = 0; i < 600 && !std::filesystem::exists(Path(1, Name(8))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_server.Stop();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        restarted = static_cast<bool>(m_server.Restart());
    });
    const bool ok = RunSync();
    restarter.join();
    ASSERT_TRUE(restarted) << m_server.Output();
    ASSERT_TRUE(ok) << m_runTextA << m_sink.LogText();
    EXPECT_EQ(Listing(1), Listing(0));
    EXPECT_TRUE(m_sink.Logged("was restarted")) << m_sink.LogText();
    EXPECT_FALSE(m_sink.Logged("ERROR")) << m_sink.LogText();
}

// A server that does not come back: the run ends once the job's reconnect time has passed, and
// its end says how long it waited and that the connection was lost.
TEST_F(KrtpSide, AServerThatStaysAwayEndsTheRunAfterTheReconnectTime) {
    m_job.m_options.ReconnectSeconds = 3;
    MakeFiles(300);
    // About 77 KB at 8 KB/s, some 10 s: the run cannot end before the server goes, even where
    // the stopper's thread waits a while for the processor.
    m_job.m_options.SpeedLimit = 8;
    std::thread stopper([&] {
        for (int i = 0; i < 600 && !std::filesystem::exists(Path(1, Name(8))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_server.Stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunSync();
    stopper.join();
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(ok);
    EXPECT_NE(m_runTextA.find("no reply after "), std::string::npos) << m_runTextA;
    EXPECT_NE(m_runTextA.find("seconds of attempts (the time limit is "), std::string::npos) << m_runTextA;
    EXPECT_NE(m_runTextA.find("the connection to "), std::string::npos) << m_runTextA;
    // The side's URL in the text keeps its password to itself.
    EXPECT_EQ(m_runTextA.find(krtpside::kPassword), std::string::npos) << m_runTextA;
    EXPECT_FALSE(m_sink.Logged("Synchronization completed")) << m_sink.LogText();
    // Bounded by the time-out and its last wait, not by the number of files left.
    EXPECT_LT(waited, 120) << m_runTextA;
}

} // namespace
