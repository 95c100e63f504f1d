// The server's small pieces: stop signals handed to a thread of their own (in a child process,
// which a signal that missed the thread would kill), the sleep that a stop ends, the access-log
// hook, and the control-character test of user ids.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kr-server/core/server-pieces.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

std::atomic<int> g_nSignals{0};
std::atomic<int> g_lastSignal{0};
std::atomic<bool> g_bOffMainThread{true};
pthread_t g_mainThread;

void RecordSignal(int signal) {
    if (pthread_equal(pthread_self(), g_mainThread))
        g_bOffMainThread = false;
    g_lastSignal = signal;
    ++g_nSignals;
}

// Runs in the child: 0 when both signals reached the handler off the main thread.
int DaemonizeAndSignal() {
    g_mainThread = pthread_self();
    CStringW sErr;
    if (!NerServerDaemonize(u"1000", u"1000", &RecordSignal, sErr))
        return 10;
    const int expected[] = {SIGTERM, SIGINT};
    for (int i = 0; i < 2; ++i) {
        ::kill(::getpid(), expected[i]);
        for (int wait = 0; g_nSignals.load() <= i && wait < 1000; ++wait)
            ::usleep(10000);
        if (g_nSignals.load() != i + 1)
            return 20 + i;
        if (g_lastSignal.load() != expected[i])
            return 30 + i;
    }
    if (!g_bOffMainThread.load())
        return 40;
    NerEndStopSignalThread();
    return NerStopSignalThreadRunning() ? 50 : 0;
}

TEST(ServerDaemonize, SigtermAndSigintReachTheHandlerOnTheSignalThread) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(DaemonizeAndSignal());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal that no thread waited for would have ended the child by that signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Counts how often the stop control is asked.
class CountingStop : public ICopyProgress {
public:
    bool CheckStop(DWORD& eErr, CStringW& sErr) override {
        ++m_nChecks;
        return ICopyProgress::CheckStop(eErr, sErr);
    }
    std::atomic<int> m_nChecks{0};
};

TEST(ServerSleep, NoSecondsReturnAtOnceWithoutAsking) {
    CountingStop stop;
    stop.RequestStop(false, "early");
    DWORD eErr = 0;
    CStringW sErr;
    for (int seconds : {0, -5}) {
        EXPECT_TRUE(NerSleepSecondsUnlessStopped(&stop, seconds, eErr, sErr));
        EXPECT_EQ(stop.m_nChecks.load(), 0);
    }
    // One second is asked once, and a pending stop ends it before it sleeps.
    EXPECT_FALSE(NerSleepSecondsUnlessStopped(&stop, 1, eErr, sErr));
    EXPECT_EQ(stop.m_nChecks.load(), 1);
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by early");
}

TEST(ServerSleep, AStopOfTheTreeEndsALongSleepOfItsServer) {
    KrServerTreeRoot root;
    NerAcceptServer server("Maintenance");
    server.m_pRoot = &root;
    bool ok = true;
    DWORD eErr = 0;
    CStringW sErr;
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        ok = NerAcceptServerSleepSeconds(server, 60, eErr, sErr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    root.StopAll(u"the test");
    sleeper.join();
    // A sleep that ran its course would be true.
    EXPECT_FALSE(ok);
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by the test");
}

struct Line {
    std::string server, user, client, session, uri, outcome;
};

TEST(AccessLog, AConnectionsLineCarriesItsServerNameAndNoHookLeavesNone) {
    KrServerTreeRoot root;
    NerAcceptServer acceptServer("FileServer");
    acceptServer.m_pRoot = &root;
    NerConnectServer connection("FileServer-c", &acceptServer);

    // No hook: nothing happens.
    NerConnectServerAccessLog(connection, "alice", "127.0.0.1", "s1", "/a", "GET");

    std::vector<Line> lines;
    root.m_accessLogHook = [&](const CStringA& server, const CStringA& user, const CStringA& client,
                               const CStringA& session, const CStringA& uri, const CStringA& outcome) {
        lines.push_back({A(server), A(user), A(client), A(session), A(uri), A(outcome)});
    };
    NerConnectServerAccessLog(connection, "bob", "127.0.0.2", "s2", "/b", "PUT");
    root.CallAccessLog("Relay", "carol", "::1", "s3", "/c", "refused");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].server, "FileServer-c");
    EXPECT_EQ(lines[0].user, "bob");
    EXPECT_EQ(lines[0].client, "127.0.0.2");
    EXPECT_EQ(lines[0].session, "s2");
    EXPECT_EQ(lines[0].uri, "/b");
    EXPECT_EQ(lines[0].outcome, "PUT");
    EXPECT_EQ(lines[1].server, "Relay");
    EXPECT_EQ(lines[1].outcome, "refused");

    // A tree root without the hook's member, and a connection without a root, log nothing.
    NerServerTreeRoot plain;
    acceptServer.m_pRoot = &plain;
    NerConnectServerAccessLog(connection, "dave", "127.0.0.1", "s4", "/d", "GET");
    acceptServer.m_pRoot = nullptr;
    NerConnectServerAccessLog(connection, "erin", "127.0.0.1", "s5", "/e", "GET");
    EXPECT_EQ(lines.size(), 2u);
}

TEST(ControlChars, UserIdsWithTabsOrLineEndsAreRefused) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"", true},
        {u"alice", true},
        {u"al ice", true},
        {u"J\u00fcrgen \u00d6z", true},
        {u"\u0416\u0443\u043a", true},
        {u"del\x7f", true},
        {u"tab\there", false},
        {u"line\nfeed", false},
        {u"cr\r", false},
        {u"\x1f", false},
        {u"nul", true},
    };
    for (const auto& [text, clean] : cases)
        EXPECT_EQ(NerHasNoControlChars(CStringW(text)), clean) << S(CStringW(text));
    EXPECT_FALSE(NerHasNoControlChars(CStringW(u"a\0b", 3)));
}

} // namespace
