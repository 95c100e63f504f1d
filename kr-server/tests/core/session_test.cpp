// Session and user records: a request's impersonation always ends at the server's own identity
// (also when the request fails or throws), the refusal on a server that is not root, the logon
// cache and its expiry, and the clean-up that sleeps and deletes idle sessions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/session.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "platform/users.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;

// Atomic because one test moves the clock from a maintainer thread while connection threads
// impersonate. Tests only ever move it forward; SetUp puts it back to 100000.
std::atomic<time_t> g_now{100000};
time_t TestClock() {
    return g_now.load();
}

// Impersonation is on unless a caller passes false, so tests that only need some user hand in
// false and do without a system user.
NerFileServerAccount Account(const char16_t* id, const char16_t* sysUser, bool impersonate = true) {
    NerFileServerAccount a;
    a.m_sUserID = id;
    a.m_sSysUserID = sysUser;
    a.m_bImpersonate = impersonate;
    return a;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. An unknown
// name therefore marks the test failed but still returns whatever uid the record holds.
uint32_t UidOf(const char* name) {
    NerAccount account;
    EXPECT_TRUE(NerLookupUserByName(name, account)) << name;
    return account.uid;
}

uint32_t ThreadFsUid() {
    NerTokenInfo info;
    NerGetThreadIdentity(info);
    return info.uid;
}

// The whole identity that decides file access: uid, gid and groups.
std::string ThreadIds() {
    // Yields text such as "1:1,1,2" for uid 1, gid 1 and groups 1 and 2. Comparing it as a string
    // also compares the order of the groups, which is fine for a before-and-after check on one
    // server.
    NerTokenInfo info;
    NerGetThreadIdentity(info);
    std::string ids = std::to_string(info.uid) + ":" + std::to_string(info.gid);
    for (uint32_t g : info.groups)
        ids += "," + std::to_string(g);
    return ids;
}

// The clock, the root setting and the logon cache outlive a single test, so they are reset both
// before and after. A test that stops early at an ASSERT still gets its TearDown.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 100000;
        KrSetSessionClockForTesting(TestClock);
        // The refusal test sets this to 0 to be treated as a server that is not root; -1 is put
        // back around every test so that the setting cannot reach the next one.
        KrSetServerIsRootForTesting(-1);
        KrClearLogons();
    }
    void TearDown() override {
        KrClearLogons();
        KrSetSessionClockForTesting(nullptr);
        KrSetServerIsRootForTesting(-1);
    }
};

// One request as the file port runs it: impersonated for its whole length, then whatever the
// verb does, including failing or throwing.
enum class Ending { Normal, ErrorReturn, Exception };
// False means either that impersonation was refused or that the verb returned an error. A caller
// tells them apart by uidInside, which is written only once impersonation has succeeded.
bool Request(const NerFileServerAccount& account, Ending ending, uint32_t& uidInside) {
    // Declared before anything that can leave the function, so its destructor runs on the normal
    // return, the error return and the unwinding of the exception alike. Nothing here ends the
    // impersonation explicitly.
    KrImpersonation scope;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrImpersonateUser(account, scope, eErr, sErr))
        return false;
    // Read before the ending is chosen, so that the failing and throwing requests report their
    // identity too.
    uidInside = ThreadFsUid();
    if (ending == Ending::ErrorReturn)
        return false;
    if (ending == Ending::Exception)
        throw std::runtime_error("verb failed");
    return true;
}

} // namespace

TEST_F(Sessions, EachRequestEndsAtTheServersIdentity) {
    ASSERT_EQ(::geteuid(), 0u) << "impersonation needs a root test run";
    // Taken on the test's thread before any request; the connection thread starts with the same
    // credentials, so these values serve as the reference for it as well.
    const uint32_t server = ThreadFsUid();
    const std::string serverIds = ThreadIds();
    const NerFileServerAccount daemonAcct = Account(u"dee", u"daemon");
    const NerFileServerAccount nobodyAcct = Account(u"nob", u"nobody");
    const NerFileServerAccount plain = Account(u"plain", u"nobody", false);
    // The order matters, since all rows share one thread. The plain account follows the nobody
    // request that throws: had that identity leaked, the plain row would see nobody's uid instead
    // of the server's.
    struct Row {
        const NerFileServerAccount* account;
        Ending ending;
        uint32_t inside;
    } rows[] = {
        {&daemonAcct, Ending::Normal, UidOf("daemon")},
        {&nobodyAcct, Ending::Normal, UidOf("nobody")},
        {&daemonAcct, Ending::ErrorReturn, UidOf("daemon")},
        {&nobodyAcct, Ending::Exception, UidOf("nobody")},
        {&plain, Ending::Normal, server},
        {&daemonAcct, Ending::Exception, UidOf("daemon")},
    };
    // One connection's thread serving the requests in turn, as the file port does.
    std::thread connection([&] {
        for (const Row& row : rows) {
            // A value no row expects, so a request refused before it wrote its uid fails the
            // comparison instead of passing on the result of the row before.
            uint32_t inside = 0xFFFFFFFF;
            // The exception has to be caught inside the thread, as one that left the thread
            // function would end the whole test program through std::terminate. The checks below
            // then run after every kind of ending.
            try {
                Request(*row.account, row.ending, inside);
            } catch (const std::runtime_error&) {
            }
            EXPECT_EQ(inside, row.inside) << S(row.account->m_sUserID);
            EXPECT_EQ(ThreadIds(), serverIds) << S(row.account->m_sUserID) << " ending " << int(row.ending);
            EXPECT_FALSE(NerIsThreadImpersonating());
        }
    });
    connection.join();
}

TEST_F(Sessions, ImpersonationRefusedOnAServerThatIsNotRoot) {
    KrSetServerIsRootForTesting(0);
    const uint32_t server = ThreadFsUid();
    // The same scope object is used for both calls below, so the test also shows that a refusal
    // leaves it fit for a later request.
    KrImpersonation scope;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrImpersonateUser(Account(u"nob", u"nobody"), scope, eErr, sErr));
    EXPECT_EQ(eErr, 2u);
    EXPECT_EQ(S(sErr),
              "User nob is to act as system user nobody, which only a server running as root can do");
    EXPECT_FALSE(scope.IsActive());
    EXPECT_EQ(ThreadFsUid(), server);
    // The refusal has to come before the logon step, otherwise a token for nobody would be left in
    // the cache.
    EXPECT_FALSE(KrIsLogonCached(u"nobody")) << "refused before any logon";
    // An account that does not ask for it is served as before.
    EXPECT_TRUE(KrImpersonateUser(Account(u"plain", u"nobody", false), scope, eErr, sErr));
    EXPECT_FALSE(scope.IsActive());
    EXPECT_FALSE(KrIsLogonCached(u"nobody")) << "no logon for an account that does not impersonate";
}

namespace {

using testutil::CountOf;

// The trace lines of level 2, as the console shows them.
class TraceLines {
public:
    // Raises both levels under the model's lock, keeps the old ones, and starts capturing last.
    // gtest allows one stdout capture at a time, so two of these objects must not overlap.
    TraceLines() {
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        m_saved = {model.m_Settings.m_nLogLevel, model.m_Settings.m_nConsoleLevel};
        model.m_Settings.m_nLogLevel = 2;
        model.m_Settings.m_nConsoleLevel = 2;
        ::testing::internal::CaptureStdout();
    }
    // Covers a test that leaves early: without it stdout would stay captured and the levels would
    // stay at 2 for the tests that follow.
    ~TraceLines() {
        if (!m_bTaken)
            Take();
    }
    // To be called once at most, because it ends the capture and a second call would find none.
    // The flag set first keeps the destructor from taking again.
    std::string Take() {
        m_bTaken = true;
        NerFileServer& model = KrServer().m_model;
        CNerLockGuard guard(&model.GetLock());
        model.m_Settings.m_nLogLevel = m_saved.first;
        model.m_Settings.m_nConsoleLevel = m_saved.second;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    // First the log level, second the console level.
    std::pair<int, int> m_saved;
    bool m_bTaken = false;
};

} // namespace

TEST_F(Sessions, TheTraceSaysOnceWhomAThreadActsAs) {
    ASSERT_EQ(::geteuid(), 0u);
    TraceLines trace;
    std::thread connection([] {
        uint32_t inside = 0;
        // Three requests but two expected lines: the second nobody request on the same thread
        // changes nothing in whom it acts as, so it adds no line. The switch to daemon does.
        for (const char16_t* sysUser : {u"nobody", u"nobody", u"daemon"})
            EXPECT_TRUE(Request(Account(u"x", sysUser), Ending::Normal, inside));
    });
    connection.join();
    // Exactly the limit, not a second more, already counts as idle, so both logons go in this one
    // pass.
    g_now += kKrLogonIdleLimit;
    KrCleanupInactiveLogons();
    // Taken before the checks, so that a failed check prints to the real stdout and not into the
    // captured text.
    const std::string lines = trace.Take();
    EXPECT_EQ(CountOf(lines, "Impersonated nobody\n"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "Impersonated daemon\n"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "Delete Session: Inactive Logon for User nobody\n"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "Delete Session: Inactive Logon for User daemon\n"), 1u) << lines;
}

TEST_F(Sessions, LogonFailuresNameTheUser) {
    struct Row {
        const char16_t* sysUser;
        const char* text;
    } rows[] = {
        {u"no-such-user-kr39", "User Logon failed for no-such-user-kr39: "},
        {u"", "User Logon failed for : no system user is set"},
    };
    // Each row gets a fresh scope and fresh error values, so a message cannot be carried over from
    // the row before.
    for (const Row& row : rows) {
        KrImpersonation scope;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(KrImpersonateUser(Account(u"x", row.sysUser), scope, eErr, sErr));
        // rfind with position 0 is a "starts with" test. Only the beginning is compared, which
        // leaves the reason after the unknown user's name free to vary.
        EXPECT_EQ(S(sErr).rfind(row.text, 0), 0u) << S(sErr);
        EXPECT_FALSE(scope.IsActive());
        // A failed logon must leave no entry behind, not even under the empty name.
        EXPECT_FALSE(KrIsLogonCached(row.sysUser));
    }
}

TEST_F(Sessions, LogonCacheKeepsAUsedTokenAndDropsAnIdleOne) {
    const NerFileServerAccount nobodyAcct = Account(u"nob", u"nobody");
    CNerTokenHolder token;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLogonUser(nobodyAcct, token, eErr, sErr)) << S(sErr);
    NerTokenInfo info;
    ASSERT_TRUE(NerGetTokenInfo(token.Get(), info));
    EXPECT_EQ(info.uid, UidOf("nobody"));
    // With L as the limit: the logon at 100000 is kept at 100000 + L - 1. The use there restarts
    // the count, so it is still kept L - 1 later, 2L - 2 after the first logon, and goes one
    // second after that, at exactly L since its last use.
    g_now += kKrLogonIdleLimit - 1;
    KrCleanupInactiveLogons();
    EXPECT_TRUE(KrIsLogonCached(u"nobody"));
    // A use renews it.
    CNerTokenHolder again;
    ASSERT_TRUE(KrLogonUser(nobodyAcct, again, eErr, sErr));
    g_now += kKrLogonIdleLimit - 1;
    KrCleanupInactiveLogons();
    EXPECT_TRUE(KrIsLogonCached(u"nobody"));
    // This last second also shows that neither the clean-up pass nor the KrIsLogonCached question
    // just before counts as a use; either would have kept the token.
    g_now += 1;
    KrCleanupInactiveLogons();
    EXPECT_FALSE(KrIsLogonCached(u"nobody"));
    // The caller's own copy outlives the cached token.
    ASSERT_TRUE(NerGetTokenInfo(again.Get(), info));
    EXPECT_EQ(info.uid, UidOf("nobody"));
}

namespace {

// Adds a local file system to the session fixture, so that sessions can hold a connected one that
// the clean-up puts to sleep. Users are locals of the test bodies, so their sessions are gone
// before TearDown ends the file system list.
class Cleanup : public Sessions {
protected:
    void SetUp() override {
        Sessions::SetUp();
        // Drops any list left by earlier tests, so that the fill below starts from nothing.
        KrFileSysDone();
        KrFsPrototypeMakers makers;
        KrAddLocalFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on without the
        // file system list.
        ASSERT_TRUE(KrFillFileSysList(makers, nullptr, eErr, sErr)) << S(sErr);
    }
    void TearDown() override {
        KrFileSysDone();
        Sessions::TearDown();
    }
    // Every call makes a separate file system object on the same temporary folder, so one
    // session's sleep cannot show up in another. EXPECT is used because the function returns a
    // value.
    KrFileSysPtr ConnectedLocal() {
        KrFileSysPtr fs(KrCreateFileSysForUrl(u"file://"));
        KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + m_dir.W();
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(fs->Connect(conn, nullptr, eErr, sErr)) << S(sErr);
        return fs;
    }
    testutil::TempFolder m_dir{"kr-sessions"};
};

} // namespace

TEST_F(Cleanup, IdleSessionsSleepOrGoAndBusyOnesStay) {
    // The rows sit on the borders: one second short of the sleep time stays awake, exactly the
    // sleep time sleeps, exactly the delete time is deleted. A session without a file system has
    // nothing to put to sleep but is still deleted when old. A busy worker or a receiver protects
    // a session after four hours.
    struct Row {
        const char* id;
        time_t idle;
        bool connected;
        bool busy;
        bool receiver;
        bool sleeps;
        bool deleted;
    } rows[] = {
        {"fresh", kKrSessionSleepAfter - 1, true, false, false, false, false},
        {"idle", kKrSessionSleepAfter, true, false, false, true, false},
        {"idle-no-fs", kKrSessionSleepAfter + 100, false, false, false, false, false},
        {"old-no-fs", kKrSessionDeleteAfter, false, false, false, false, true},
        {"old", kKrSessionDeleteAfter + 3600, true, false, false, false, true},
        {"tunnel", 4 * 3600, true, true, false, false, false},
        {"relayed", 4 * 3600, true, false, true, false, false},
    };
    DirectOrReceiverUser user;
    user.m_account = Account(u"plain", u"", false);
    // Its address stands for a worker or a receiver; the rows only need those pointers to be set
    // or null.
    int marker = 0;
    for (const Row& row : rows) {
        auto session = std::make_unique<KrServerSession>();
        session->m_sId = row.id;
        session->m_tLastActivity = g_now - row.idle;
        if (row.connected)
            session->m_fs.m_pFS = ConnectedLocal();
        session->m_pBusyWorker = row.busy ? &marker : nullptr;
        session->m_pReceiver = row.receiver ? &marker : nullptr;
        user.m_sessions[row.id] = std::move(session);
    }
    TraceLines trace;
    EXPECT_TRUE(KrCleanupReceiverSessions(user));
    for (const Row& row : rows) {
        auto it = user.m_sessions.find(row.id);
        EXPECT_EQ(it == user.m_sessions.end(), row.deleted) << row.id;
        if (it == user.m_sessions.end())
            continue;
        KrFileSys* fs = it->second->m_fs.m_pFS.Get();
        // A session without a file system counts as not sleeping, which also keeps the null
        // pointer from being followed.
        EXPECT_EQ(fs != nullptr && fs->m_bSleeping, row.sleeps) << row.id;
    }
    // A second pass within the minute does nothing, even for a session that is idle enough by
    // now; the next one sleeps it, and leaves the sleeping one as it is.
    g_now += 30;
    // "fresh" is now exactly idle enough, so only the 30 seconds since the last pass can hold the
    // clean-up back.
    user.m_sessions["fresh"]->m_tLastActivity = g_now - kKrSessionSleepAfter;
    KrCleanupReceiverSessions(user);
    EXPECT_FALSE(user.m_sessions["fresh"]->m_fs.m_pFS->m_bSleeping);
    g_now += kKrUserCleanupInterval;
    // The first pass already put this one to sleep. The single "Cleanup: idle" line expected below
    // shows that a sleeping session is not put to sleep, or traced, again.
    user.m_sessions["idle"]->m_fs.m_pFS->m_bSleeping = true;
    KrCleanupReceiverSessions(user);
    EXPECT_TRUE(user.m_sessions["fresh"]->m_fs.m_pFS->m_bSleeping);
    // Seven rows less the two deleted ones, "old" and "old-no-fs".
    EXPECT_EQ(user.m_sessions.size(), 5u);
    const std::string lines = trace.Take();
    EXPECT_EQ(CountOf(lines, "Sleeping Session: Inactive (Receiver): Cleanup: idle\n"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "Sleeping Session: Inactive (Receiver): Cleanup: fresh\n"), 1u) << lines;
    // The newline in the text keeps "old" from also matching "old-no-fs".
    EXPECT_EQ(CountOf(lines, "Deleting Session: Inactive (Receiver): Cleanup: old\n"), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "Deleting Session: Inactive (Receiver): Cleanup: old-no-fs\n"), 1u) << lines;
    // Two sleeps and two deletions in all. This total catches a line for any other session, which
    // the four exact checks above would miss.
    EXPECT_EQ(CountOf(lines, "Session: Inactive"), 4u) << lines;
}

// A client that starts its job again (a run killed before it said "Disconnect", then a new run)
// gives up what the earlier runs of that job left; another job's sessions, those of the same
// run, a session whose connection still lives (the earlier run works on: another program runs
// the job) and a session inside a request or served by a receiver stay.
TEST_F(Cleanup, ANewRunOfAJobGivesUpTheSessionsOfItsEarlierRuns) {
    struct Row {
        const char* id;
        const char* job; // "" for a client that names none
        const char* run;
        bool busy;
        bool receiver;
        bool connected; // the connection that last served it lives
        bool given;
    } rows[] = {
        {"killed-1", "job-a", "run-1", false, false, false, true},
        {"killed-2", "job-a", "run-2", false, false, false, true},
        {"still-working", "job-a", "run-2", false, false, true, false},
        {"killed-in-request", "job-a", "run-2", true, false, false, false},
        {"relayed", "job-a", "run-2", false, true, false, false},
        {"this-run", "job-a", "run-3", false, false, false, false},
        {"other-job", "job-b", "run-1", false, false, false, false},
        {"no-job", "", "", false, false, false, false},
    };
    DirectOrReceiverUser user;
    user.m_account = Account(u"plain", u"", false);
    int marker = 0;
    // Lives to the end of the test, so its serial belongs to a connection that still exists when
    // the earlier runs are given up.
    KrLiveConnection live;
    uint64_t ended = 0;
    {
        // Destroyed at the closing brace; only its serial is kept, which then names a connection
        // that has ended.
        KrLiveConnection gone;
        ended = gone.Serial();
    }
    for (const Row& row : rows) {
        auto session = std::make_unique<KrServerSession>();
        session->m_sId = row.id;
        KrClientRunOf("device", "computer", row.job, row.run, session->m_sClientJob, session->m_sClientRun);
        session->m_fs.m_pFS = ConnectedLocal();
        // All sessions were active just now, so idleness plays no part in which ones are given up.
        session->m_tLastActivity = g_now;
        session->m_pBusyWorker = row.busy ? &marker : nullptr;
        session->m_pReceiver = row.receiver ? &marker : nullptr;
        session->m_nLastConnection = row.connected ? live.Serial() : ended;
        user.m_sessions[row.id] = std::move(session);
    }
    CStringA job, run;
    KrClientRunOf("device", "computer", "job-a", "run-3", job, run);
    TraceLines trace;
    // The new run is run-3. Both run-1 and run-2 of job-a count as earlier, not just the latest
    // one, which gives killed-1 and killed-2. Each other job-a row is held back by one condition
    // alone: a live connection, a busy worker, a receiver or the same run.
    EXPECT_EQ(KrGiveUpEarlierRuns(user, job, run), 2u);
    for (const Row& row : rows)
        EXPECT_EQ(user.m_sessions.count(row.id) == 0, row.given) << row.id;
    const std::string lines = trace.Take();
    // The common prefix counts both deletions in one check; "killed-in-request" would match as
    // well and raise the count if it were wrongly given up.
    EXPECT_EQ(CountOf(lines, "Delete Session: a new run of its client's job began: killed-"), 2u) << lines;
    // The same job name from another installation is another client; so is a job named with no
    // run, and names past their bound name nothing.
    KrClientRunOf("other-device", "computer", "job-a", "run-4", job, run);
    EXPECT_EQ(KrGiveUpEarlierRuns(user, job, run), 0u);
    KrClientRunOf("device", "computer", "job-a", "", job, run);
    // Without a run the job is emptied too, so a client cannot claim a job's sessions when it
    // gives nothing to tell its runs apart.
    EXPECT_TRUE(job.IsEmpty());
    KrClientRunOf("device", "computer", CStringA(std::string(257, 'j').c_str()), "run-4", job, run);
    EXPECT_TRUE(job.IsEmpty());
    // An empty job must match nothing. If it were compared like any other name, the "no-job"
    // session could be taken for an earlier run.
    EXPECT_EQ(KrGiveUpEarlierRuns(user, job, run), 0u);
    EXPECT_EQ(user.m_sessions.size(), std::size(rows) - 2);
}

// At the limit, the session idle longest yields once it is as idle as the clean-up's sleep; one
// used lately, or inside a request, keeps its place and the newcomer is refused.
TEST_F(Cleanup, AtTheLimitTheSessionIdleLongestYields) {
    DirectOrReceiverUser user;
    user.m_account = Account(u"plain", u"", false);
    int marker = 0;
    // These sessions have neither a file system nor a receiver, so only idle time and the busy
    // worker decide which one yields.
    auto add = [&](const char* id, time_t idle, bool busy) {
        auto session = std::make_unique<KrServerSession>();
        session->m_sId = id;
        session->m_tLastActivity = g_now - idle;
        session->m_pBusyWorker = busy ? &marker : nullptr;
        user.m_sessions[id] = std::move(session);
    };
    add("busy-for-hours", 4 * 3600, true);
    add("used-a-minute-ago", 60, false);
    add("used-now", 0, false);
    EXPECT_TRUE(KrMakeRoomForSession(user, 4)) << "below the limit";
    EXPECT_EQ(user.m_sessions.size(), 3u);
    // Three sessions at a limit of three. The one idle longest is inside a request, and a minute
    // is too short for the next, so nothing is removed and the newcomer gets no place.
    EXPECT_FALSE(KrMakeRoomForSession(user, 3)) << "every session is in use";
    EXPECT_EQ(user.m_sessions.size(), 3u);
    add("asleep", kKrSessionSleepAfter, false);
    add("asleep-longer", kKrSessionSleepAfter + 10, false);
    TraceLines trace;
    // Five sessions at a limit of five: the one idle ten seconds longer goes first, which leaves
    // four. The call with limit four then removes "asleep", and at three the sessions left are
    // again all in use.
    EXPECT_TRUE(KrMakeRoomForSession(user, 5));
    EXPECT_EQ(user.m_sessions.count("asleep-longer"), 0u);
    EXPECT_TRUE(KrMakeRoomForSession(user, 4));
    EXPECT_EQ(user.m_sessions.count("asleep"), 0u);
    EXPECT_FALSE(KrMakeRoomForSession(user, 3));
    EXPECT_EQ(user.m_sessions.size(), 3u);
    // Ends in "asleep" without a newline, so it counts the lines of "asleep" and "asleep-longer"
    // together.
    EXPECT_EQ(CountOf(trace.Take(), "Delete Session: idle the longest, it makes room for a new one: asleep"),
              2u);
}

TEST_F(Cleanup, CleanupOfAnImpersonatingUserRevertsAndKeepsItsLogon) {
    ASSERT_EQ(::geteuid(), 0u);
    const uint32_t server = ThreadFsUid();
    DirectOrReceiverUser user;
    user.m_account = Account(u"nob", u"nobody");
    // All three start out active; two are then aged to exactly the sleep and delete times, so a
    // single pass has to do both kinds of work for an impersonating user.
    for (const char* id : {"sleepy", "gone", "stays"}) {
        auto session = std::make_unique<KrServerSession>();
        session->m_sId = id;
        session->m_tLastActivity = g_now;
        session->m_fs.m_pFS = ConnectedLocal();
        user.m_sessions[id] = std::move(session);
    }
    user.m_sessions["sleepy"]->m_tLastActivity = g_now - kKrSessionSleepAfter;
    user.m_sessions["gone"]->m_tLastActivity = g_now - kKrSessionDeleteAfter;
    KrCleanupReceiverSessions(user);
    // The clean-up runs on the test's own thread, so an identity it failed to give back would show
    // here and spoil the tests after it.
    EXPECT_EQ(ThreadFsUid(), server);
    EXPECT_FALSE(NerIsThreadImpersonating());
    EXPECT_TRUE(user.m_sessions["sleepy"]->m_fs.m_pFS->m_bSleeping);
    EXPECT_EQ(user.m_sessions.count("gone"), 0u);
    // A user with sessions keeps its logon in use pass after pass.
    for (int pass = 0; pass < 4; ++pass) {
        // Twice the interval, so that no pass is skipped for coming too soon after the one before.
        g_now += kKrUserCleanupInterval * 2;
        // Keeps one session alive through all passes; the logon is to be kept because the user
        // still has a session, with no request made in between.
        user.m_sessions["stays"]->m_tLastActivity = g_now;
        KrCleanupReceiverSessions(user);
        EXPECT_TRUE(KrIsLogonCached(u"nobody")) << pass;
    }
    // With no session left, the pass must not renew the logon, so a full idle limit later it is
    // dropped.
    user.m_sessions.clear();
    g_now += kKrLogonIdleLimit;
    KrCleanupReceiverSessions(user);
    EXPECT_FALSE(KrIsLogonCached(u"nobody"));
}

// Connection threads serving impersonating requests while the maintainer drops idle logons: each
// request has its account's identity throughout, even when the cached token it came from is
// closed meanwhile, and each thread is back at the server's identity after every request.
TEST_F(Sessions, ThreadsImpersonateApartWhileLogonsExpire) {
    ASSERT_EQ(::geteuid(), 0u);
    const std::string serverIds = ThreadIds();
    const NerFileServerAccount accounts[] = {Account(u"dee", u"daemon"), Account(u"nob", u"nobody")};
    const uint32_t uids[] = {UidOf("daemon"), UidOf("nobody")};
    std::atomic<bool> done{false};
    // Counted by all four threads and checked once after the joins, in place of up to 2,400
    // separate checks in 1,200 requests.
    std::atomic<int> mismatches{0};
    std::thread maintainer([&] {
        while (!done.load()) {
            // Each turn moves the clock by the whole limit, so a logon not used since the turn
            // before is due to be dropped at once. This makes expiry race with the requests as
            // often as possible.
            g_now += kKrLogonIdleLimit;
            KrCleanupInactiveLogons();
        }
    });
    std::vector<std::thread> connections;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. The rest is taken by
        // reference and stays alive until the joins below.
        connections.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Thread 0 goes daemon, nobody, daemon; thread 1 goes nobody, daemon, nobody. So
                // each thread switches user on every request while its neighbours may be acting as
                // the other one.
                const int which = (t + i) % 2;
                {
                    // The scope has to end at the inner brace, before the identity is compared
                    // with the server's.
                    KrImpersonation scope;
                    DWORD eErr = 0;
                    CStringW sErr;
                    if (!KrImpersonateUser(accounts[which], scope, eErr, sErr) ||
                        ThreadFsUid() != uids[which])
                        ++mismatches;
                }
                if (ThreadIds() != serverIds)
                    ++mismatches;
            }
        });
    }
    for (std::thread& c : connections)
        c.join();
    // Set only after the connections have finished, so that logons keep expiring until the last
    // request.
    done = true;
    maintainer.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SessionRecord, ResetClosesTheFileSystemAndKeepsTheAddress) {
    KrServerSession session;
    // The oldest number lies one above the last, which is how an empty record looks; Reset has to
    // bring back this same pair, not two zeros.
    EXPECT_EQ(session.m_nLastSeq, 0);
    EXPECT_EQ(session.m_nOldestSeq, 1);
    session.m_sId = "s1";
    session.m_sTicket = "t";
    session.m_sClientAddress = "127.0.0.1";
    // Every field gets a value unlike its initial one, so that a field Reset leaves out shows in
    // the checks.
    session.m_nLastSeq = 9;
    session.m_nOldestSeq = 4;
    session.m_transactions[3] = std::make_unique<KrStoredTransaction>();
    session.m_fs.m_sCurrentUrl = u"qhome://S0/a";
    session.m_fs.m_grantedFolders["g"] = "R/x";
    session.m_fs.m_bHomeMode = true;
    session.m_tLastActivity = 5;
    session.Reset();
    EXPECT_TRUE(session.m_sId.IsEmpty());
    EXPECT_TRUE(session.m_sTicket.IsEmpty());
    EXPECT_EQ(std::string(session.m_sClientAddress.GetString()), "127.0.0.1");
    EXPECT_TRUE(session.m_transactions.empty());
    EXPECT_EQ(session.m_nLastSeq, 0);
    EXPECT_EQ(session.m_nOldestSeq, 1);
    EXPECT_TRUE(session.m_fs.m_sCurrentUrl.IsEmpty());
    EXPECT_TRUE(session.m_fs.m_grantedFolders.empty());
    EXPECT_TRUE(session.m_fs.m_bHomeMode) << "the flags stay";
    EXPECT_EQ(session.m_tLastActivity, 0);
}

TEST(UsersMap, OneRecordPerKeyUntilCleared) {
    KrServerUsers& users = KrDirectUsers();
    // The map is shared by the whole process, so it is emptied first and again at the end.
    users.Clear();
    DirectOrReceiverUser& a = users.FindOrAdd(u"alice");
    // Compares addresses, not contents: the second call has to return the very same record. The
    // reference is not used after the Clear below, which ends the record's life.
    EXPECT_EQ(&users.FindOrAdd(u"alice"), &a);
    EXPECT_EQ(users.Find(u"alice"), &a);
    EXPECT_EQ(users.Find(u"Alice"), nullptr) << "keys are the normalised ids, compared exactly";
    users.Clear();
    EXPECT_EQ(users.Find(u"alice"), nullptr);
}
