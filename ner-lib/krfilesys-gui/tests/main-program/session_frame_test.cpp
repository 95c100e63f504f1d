// The frame base's end of session and power handling: the end of the session with and without
// the query before it (what the frame saves, when its log-off hook runs and what it sees of the
// query, the flags afterwards, the log), and each power code's hook and log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-session-frame.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/engine/sync-job.h"

namespace NER {
namespace {

using testutil::CountOf;

// Records what the handlers ask of the frame, with the flags as they stand at that moment.
class CRecordingFrame : public KrSessionFrame {
public:
    void SaveState() override { Add("save"); }
    void OnLogoffHook() override { Add("logoff"); }
    void OnSleepHook() override { Add("sleep"); }
    void OnWakeHook() override { Add("wake"); }
    void Add(const std::string& what) {
        // The suffixes are built during the call, so they show the flags as the hook saw them, not
        // as the handler left them. With only the query flag set, SaveState records "save query";
        // with both set it would be "save query down".
        m_events.push_back(what + (g_bKrSessionQuerySeen ? " query" : "") + (g_bShuttingDown.load() ? " down" : ""));
    }
    std::vector<std::string> m_events;
};

class SessionFrame : public ::testing::Test {
protected:
    // Both flags are globals of the process, so they are cleared before and after each test;
    // otherwise a case that leaves the query flag set would leak into the next test.
    void SetUp() override {
        g_bKrSessionQuerySeen = false;
        g_bShuttingDown = false;
    }
    void TearDown() override {
        g_bKrSessionQuerySeen = false;
        g_bShuttingDown = false;
    }
    testutil::MainLogFile m_log;
    CRecordingFrame m_frame;
};

TEST_F(SessionFrame, TheEndOfTheSessionWithAndWithoutTheQuery) {
    const struct {
        const char* what;
        bool query;        // WM_QUERYENDSESSION comes first
        WPARAM ends;       // WM_ENDSESSION's wParam
        bool shuttingDown; // the program was shutting down before
        std::vector<std::string> events;
        bool queryAfter;
        bool downAfter;
        std::vector<std::string> logLines;
    } cases[] = {
        {"the session ends after the query: saved, then the log-off sequence sees the query",
         true, TRUE, false, {"save query", "logoff query"}, false, false,
         {"CMainFrame::OnQueryEndSession\n"}},
        {"the session ends without a query (SIGTERM from the session): saved and logged off",
         false, TRUE, false, {"save", "logoff"}, false, false, {}},
        {"the session goes on after the query: logged, no longer shutting down",
         true, FALSE, true, {}, true, false,
         {"CMainFrame::OnQueryEndSession\n", "=== CMainFrame::OnEndSession: got Session Not Ending ===\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_frame.m_events.clear();
        // The cases share one frame and one log, so events and flags are put back by hand for
        // each; the starting value of the shutdown flag comes from the row.
        g_bKrSessionQuerySeen = false;
        g_bShuttingDown = c.shuttingDown;
        // Text() gives the whole log, so its length now marks where the output of this case
        // begins; the substr below relies on the log only growing.
        const std::string before = m_log.Text();
        BOOL bHandled = TRUE;
        if (c.query) {
            EXPECT_EQ(1, m_frame.OnQueryEndSession(WM_QUERYENDSESSION, 0, 0, bHandled)) << "the session may end";
            EXPECT_TRUE(g_bKrSessionQuerySeen);
        }
        EXPECT_EQ(0, m_frame.OnEndSession(WM_ENDSESSION, c.ends, 0, bHandled));
        EXPECT_TRUE(bHandled);
        // The whole list is compared, so order and number of calls count. In the first case
        // "logoff query" together with a cleared flag afterwards means the flag is reset only
        // after the log-off hook has run.
        EXPECT_EQ(c.events, m_frame.m_events);
        EXPECT_EQ(c.queryAfter, g_bKrSessionQuerySeen);
        // The third case starts with the flag set, so false here shows that a session that goes on
        // clears it.
        EXPECT_EQ(c.downAfter, g_bShuttingDown.load());
        const std::string log = m_log.Text().substr(before.size());
        for (const std::string& line : c.logLines)
            EXPECT_EQ(1u, CountOf(log, line)) << line << " in:\n" << log;
        // With no expected lines the loop above checks nothing, so this makes sure that the case
        // without a query logs no query.
        if (c.logLines.empty())
            EXPECT_EQ(std::string::npos, log.find("OnQueryEndSession")) << log;
    }
}

TEST_F(SessionFrame, EachPowerCodeReachesItsHookOrIsOnlyLogged) {
    const struct {
        WPARAM code;
        const char* event; // null: no hook
        const char* line;
    } cases[] = {
        {0, "sleep", "=== OnPowerSleep: SUSPEND translate: got code 0 ===\n"},
        {4, "sleep", "=== OnPowerSleep: SUSPEND translate: got code 4 ===\n"},
        {9, "sleep", "=== OnPowerSleep: SUSPEND translate: got code 9 ===\n"},
        {6, "wake", "=== OnPowerSleep: RESUME: got code 6 ===\n"},
        {7, "wake", "=== OnPowerSleep: RESUME: got code 7 ===\n"},
        {18, "wake", "=== OnPowerSleep: RESUME: got code 18 ===\n"},
        {10, nullptr, "=== OnPowerSleep: IGNORE: got code 10 ===\n"},
        {5, nullptr, "=== OnPowerSleep: IGNORE: got code 5 ===\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_frame.m_events.clear();
        const std::string before = m_log.Text();
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.OnPowerSleep(WM_POWERBROADCAST, c.code, 0, bHandled));
        EXPECT_TRUE(bHandled) << "handled in every case";
        // A null event expects an empty list, and a code that reached both hooks would fail as
        // well. The bare names also require both flags to be clear when the hook runs, since Add
        // would otherwise append a suffix.
        EXPECT_EQ(c.event != nullptr ? std::vector<std::string>{c.event} : std::vector<std::string>{},
                  m_frame.m_events);
        const std::string log = m_log.Text().substr(before.size());
        EXPECT_EQ(1u, CountOf(log, c.line)) << log;
    }
}

} // namespace
} // namespace NER
