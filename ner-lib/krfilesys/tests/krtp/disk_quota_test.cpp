// The disk-quota manager: how a home folder is measured (links one unit and never followed),
// where the quota comes from (account, ".htaccess", neither), the bookkeeping of added and
// removed bytes, and many threads sharing one manager while one of them measures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/krtp/KrDiskQuotaManager.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::TempFolder;
using testutil::WriteAll;

// The largest quota, which also serves as the quota of a home that has none, and the ceiling at
// which the used bytes stop growing.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::string S(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}
// Without a name it gives the folder itself; with one, the entry of that name inside it.
CStringW UrlOf(const TempFolder& t, const std::string& name = "") {
    return CStringW(u"file://") + (name.empty() ? t.W() : t.W(name));
}

// Usage is counted in units of 4096 bytes with each entry rounded up, not in file lengths. The
// home folder itself adds no unit to the sum.
TEST(DiskQuotaMeasure, FilesFoldersAndLinksCountInWholeUnitsAndLinksAreNotFollowed) {
    TempFolder t("kr-quota");
    TempFolder outside("kr-quota-out");
    // If a link to it were followed, this file alone would add 25 units, far more than the 9
    // expected.
    WriteAll(outside.Path("big"), std::string(100000, 'x'));
    ::mkdir(t.Path("home").c_str(), 0755);
    // An empty file still costs one unit.
    WriteAll(t.Path("home/empty"), "");
    // 5000 bytes pass one unit by 904, so the file counts as two.
    WriteAll(t.Path("home/five"), std::string(5000, 'a'));
    ::mkdir(t.Path("home/sub").c_str(), 0755);
    ::mkdir(t.Path("home/sub/deeper").c_str(), 0755);
    // Exactly one unit long: rounding up must not make it two.
    WriteAll(t.Path("home/sub/deeper/exact"), std::string(4096, 'b'));
    // Neither link may bring the outside folder's 100000 bytes in.
    ASSERT_EQ(::symlink(outside.Path().c_str(), t.Path("home/sub/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path("big").c_str(), t.Path("home/to-file").c_str()), 0);
    // A link whose target does not exist is counted like the others and must not make the
    // measurement fail.
    ASSERT_EQ(::symlink("/nowhere/at/all", t.Path("home/dangling").c_str()), 0);

    int64_t used = -1;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrMeasureHomeUsage(UrlOf(t, "home"), used, eErr, sErr)) << S(sErr);
    // empty 1 + five 2 + sub 1 + deeper 1 + exact 1 + three links 1 each.
    EXPECT_EQ(used, 4096 * (1 + 2 + 1 + 1 + 1 + 3));
}

// Homes that are not local folders are refused by their URL, and a local one that is missing fails
// on reading. The full code is left open; it must only differ from 0.
TEST(DiskQuotaMeasure, FailuresNameTheirCause) {
    TempFolder t("kr-quota");
    struct Case {
        CStringW url;
        const char* prefix;
    } cases[] = {
        {u"smb://server/share/home", "cannot convert to KRIO path: smb://server/share/home"},
        {u"sftp://host/home", "cannot convert to KRIO path: sftp://host/home"},
        {UrlOf(t, "missing"), "cannot read folder: "},
    };
    for (const Case& c : cases) {
        int64_t used = 0;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(KrMeasureHomeUsage(c.url, used, eErr, sErr)) << S(c.url);
        EXPECT_EQ(S(sErr).rfind(c.prefix, 0), 0u) << S(sErr);
        EXPECT_NE(eErr, 0u);
    }
}

// Separates three results: a quota, a file or line that is not there (absent), and a line that is
// there but cannot be used. Only the last is an error for the manager, which treats absence as no
// quota.
TEST(DiskQuotaHtaccess, TheQuotaLineTable) {
    struct Case {
        const char* contents; // null: no file
        bool ok;
        int64_t quota;
        bool absent;
        const char* error; // the start of the failure text
    } cases[] = {
        {"DAVFSQuota 1048576\n", true, 1073741824, false, ""},
        {"# admin\r\ndavfsquota 1048576\r\n", true, 1073741824, false, ""},
        {"Options -Indexes\nDAVFSQuota 2\nDAVFSQuota 5\n", true, 2048, false, ""},
        {"DAVFSQuota 0", true, 0, false, ""},
        // Past INT64_MAX / 1024 the product would wrap: it stops at the largest quota.
        {"DAVFSQuota 9007199254740992\n", true, kMax, false, ""},
        {"DAVFSQuota 9223372036854775807\n", true, kMax, false, ""},
        {"DAVFSQuota 9007199254740991\n", true, 9007199254740991LL * 1024, false, ""},
        {"DAVFSQuota -5\n", false, 0, false, "negative quota: -5"},
        {"DAVFSQuota 12kb\n", false, 0, false, "Cannot parse disk quota value: DAVFSQuota 12kb"},
        {"DAVFSQuota 99999999999999999999\n", false, 0, false, "Cannot parse disk quota value: "},
        {"DAVFSQuota \n", false, 0, false, "Cannot parse disk quota value: "},
        {"quota 1000000\nDAVFSQuota\n", false, 0, true, "File does not contain quota: "},
        {"", false, 0, true, "File does not contain quota: "},
        {nullptr, false, 0, true, "cannot open quota file: "},
    };
    for (const Case& c : cases) {
        TempFolder t("kr-quota");
        if (c.contents != nullptr)
            WriteAll(t.Path(".htaccess"), c.contents);
        // A value no row expects, so a success that forgets to write the quota is noticed.
        int64_t quota = -7;
        // Starts as the opposite of the expected answer, so the row passes only if the function
        // sets it itself.
        bool absent = !c.absent;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = KrReadHtaccessQuota(UrlOf(t), quota, absent, eErr, sErr);
        const std::string label = c.contents ? c.contents : "(no file)";
        EXPECT_EQ(ok, c.ok) << label << " " << S(sErr);
        EXPECT_EQ(absent, c.absent) << label;
        if (c.ok) {
            EXPECT_EQ(quota, c.quota) << label;
        } else {
            EXPECT_EQ(S(sErr).rfind(c.error, 0), 0u) << label << " -> " << S(sErr);
            EXPECT_NE(eErr, 0u) << label;
        }
    }
}

// Both entries exist but are not regular files. They must be reported as errors and not as absent,
// since absence would turn into an unlimited home.
TEST(DiskQuotaHtaccess, ALinkOrAFifoIsNeverRead) {
    TempFolder t("kr-quota");
    TempFolder other("kr-quota-other");
    // The link's target holds a valid quota, so following the link would succeed and show up as a
    // failure of this test.
    WriteAll(other.Path("q"), "DAVFSQuota 100\n");
    ASSERT_EQ(::symlink(other.Path("q").c_str(), t.Path(".htaccess").c_str()), 0);
    TempFolder f("kr-quota-fifo");
    ASSERT_EQ(::mkfifo(f.Path(".htaccess").c_str(), 0644), 0);
    for (const TempFolder* home : {&t, &f}) {
        int64_t quota = 0;
        bool absent = true;
        DWORD eErr = 0;
        CStringW sErr;
        // A FIFO without a writer would hold a blocking open forever.
        EXPECT_FALSE(KrReadHtaccessQuota(UrlOf(*home), quota, absent, eErr, sErr));
        EXPECT_FALSE(absent);
        EXPECT_EQ(S(sErr).rfind("cannot open quota file: ", 0), 0u) << S(sErr);
    }
}

// Where the quota of a home comes from, and what is free with 12288 bytes in use.
TEST(DiskQuotaManager, TheQuotaSources) {
    // Each row gets a new folder and a new manager, because a loaded entry would answer the next
    // question from memory. An account quota is used as plain bytes, whereas the number in the
    // file is multiplied by 1024.
    struct Case {
        const char* name;
        const char* htaccess; // null: no file
        bool account;         // SetAccountQuota called
        int64_t accountQuota;
        bool ok;
        int64_t free;
        const char* error;
    } cases[] = {
        {"account wins over the file", "DAVFSQuota 100\n", true, 20000, true, 20000 - 12288, ""},
        {"account without a file", nullptr, true, 20000, true, 20000 - 12288, ""},
        {"account quota reached", nullptr, true, 12288, true, 0, ""},
        {"account quota passed", nullptr, true, 100, true, 0, ""},
        {"file alone", "DAVFSQuota 100\n", false, 0, true, 102400 - 12288, ""},
        {"file of quota 0", "DAVFSQuota 0\n", false, 0, true, 0, ""},
        {"overflowing file", "DAVFSQuota 9223372036854775807\n", false, 0, true, kMax - 12288, ""},
        {"no file: no quota", nullptr, false, 0, true, kMax - 12288, ""},
        {"file without the line: no quota", "Require valid-user\n", false, 0, true, kMax - 12288, ""},
        {"broken line", "DAVFSQuota lots\n", false, 0, false, 0, "Cannot parse disk quota value: "},
        {"negative line", "DAVFSQuota -1\n", false, 0, false, 0, "negative quota: -1"},
    };
    for (const Case& c : cases) {
        TempFolder t("kr-quota");
        WriteAll(t.Path("five"), std::string(5000, 'a'));
        // Either branch adds one small file, so each row uses 12288 bytes: two units for the
        // 5000-byte file and one for this. The quota file counts as usage like any other.
        if (c.htaccess != nullptr)
            WriteAll(t.Path(".htaccess"), c.htaccess);
        else
            WriteAll(t.Path("other"), "x");
        KrDiskQuotaManager manager;
        if (c.account)
            manager.SetAccountQuota(u"alice", UrlOf(t), c.accountQuota);
        int64_t used = -1, free = -1;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = manager.GetQuota(u"alice", UrlOf(t), used, free, eErr, sErr);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << S(sErr);
        if (c.ok) {
            EXPECT_EQ(used, 12288) << c.name;
            EXPECT_EQ(free, c.free) << c.name;
        } else {
            EXPECT_EQ(S(sErr).rfind(c.error, 0), 0u) << c.name << ": " << S(sErr);
            EXPECT_EQ(eErr, 6u) << c.name;
            // A failed load is tried again: mended, the same manager answers.
            WriteAll(t.Path(".htaccess"), "DAVFSQuota 100\n");
            // Rewriting the file leaves the usage at three units, so 102400 - 12288 = 90112 bytes
            // are free. A failed load must not stay behind as the entry's answer.
            EXPECT_TRUE(manager.GetQuota(u"alice", UrlOf(t), used, free, eErr, sErr)) << c.name << S(sErr);
            EXPECT_EQ(free, 102400 - 12288) << c.name;
        }
    }
}

// The disk is walked once for a user and home; from then on the number in memory moves only by the
// reported changes.
TEST(DiskQuotaManager, AddedAndRemovedBytesFollowTheFirstMeasurement) {
    TempFolder t("kr-quota");
    WriteAll(t.Path("one"), "1");
    WriteAll(t.Path(".htaccess"), "DAVFSQuota 64\n"); // 65536 bytes
    KrDiskQuotaManager manager;
    DWORD eErr = 0;
    CStringW sErr;
    int64_t used = 0, free = 0;
    // A report before any question measures first, then applies the count.
    ASSERT_TRUE(manager.AddUsage(u"bob", UrlOf(t), 4096, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(manager.GetQuota(u"bob", UrlOf(t), used, free, eErr, sErr));
    // Two one-unit files were measured and 4096 bytes were reported on top. Had the first report
    // been dropped or the walk skipped, this would be 8192 or 4096.
    EXPECT_EQ(used, 3 * 4096);
    EXPECT_EQ(free, 65536 - 3 * 4096);
    // Later changes on disk are not looked at again: only the reports count.
    WriteAll(t.Path("unreported"), std::string(40000, 'z'));
    // The steps build on each other, so their order matters: the first adds 50000 to the 12288
    // already in use and gives 62288, the second passes the quota of 65536 and leaves 0 free. The
    // used count itself may go beyond the quota, but never below 0 or above the 64-bit maximum.
    struct Step {
        int64_t delta;
        int64_t used;
        int64_t free;
    } steps[] = {
        {50000, 62288, 65536 - 62288},
        {10000, 72288, 0},
        {-72288, 0, 65536},
        {4096, 4096, 65536 - 4096},
        {-10000, 0, 65536}, // more removed than used leaves 0
        {kMax, kMax, 0},
        {1, kMax, 0}, // growth stops at the top instead of wrapping
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(manager.AddUsage(u"bob", UrlOf(t), s.delta, eErr, sErr));
        ASSERT_TRUE(manager.GetQuota(u"bob", UrlOf(t), used, free, eErr, sErr));
        EXPECT_EQ(used, s.used) << s.delta;
        EXPECT_EQ(free, s.free) << s.delta;
    }
}

// One folder is shared by two users and one user has two folders, so an entry keyed by only one of
// the two would give a wrong answer here.
TEST(DiskQuotaManager, EntriesAreKeptPerUserAndHome) {
    TempFolder a("kr-quota-a");
    TempFolder b("kr-quota-b");
    WriteAll(a.Path(".htaccess"), "DAVFSQuota 10\n");
    WriteAll(b.Path(".htaccess"), "DAVFSQuota 20\n");
    KrDiskQuotaManager manager;
    DWORD eErr = 0;
    CStringW sErr;
    // Carol's 1000 bytes must not appear in the count of dave, who shares the folder, nor in her
    // own count for the other home.
    ASSERT_TRUE(manager.AddUsage(u"carol", UrlOf(a), 1000, eErr, sErr));
    // Holds for dave only: carol keeps the 10240 bytes that the file in the same folder grants.
    manager.SetAccountQuota(u"dave", UrlOf(a), 50000);
    // Accounts name the home by its folder, the home file system by its URL.
    manager.SetAccountQuota(u"frank", b.W(), 30000);
    // Frank's quota was set by plain path and is asked for by URL with a trailing slash, so both
    // spellings must lead to the same entry.
    struct Ask {
        const char16_t* user;
        CStringW home;
        int64_t used;
        int64_t free;
    } asks[] = {
        {u"carol", UrlOf(a), 4096 + 1000, 10240 - 5096},
        {u"carol", UrlOf(b), 4096, 20480 - 4096},
        {u"dave", UrlOf(a), 4096, 50000 - 4096},
        {u"frank", UrlOf(b) + u"/", 4096, 30000 - 4096},
    };
    for (const Ask& q : asks) {
        int64_t used = 0, free = 0;
        ASSERT_TRUE(manager.GetQuota(q.user, q.home, used, free, eErr, sErr)) << S(sErr);
        EXPECT_EQ(used, q.used) << S(q.user) << " " << S(q.home);
        EXPECT_EQ(free, q.free) << S(q.user) << " " << S(q.home);
    }
}

// An empty user would make an entry without an owner, so both calls refuse it before any
// measurement and each raises one report.
TEST(DiskQuotaManager, AnEmptyUserIsReportedAndRefused) {
    TempFolder t("kr-quota");
    KrDiskQuotaManager manager;
    colltest::ReportCatcher reports;
    int64_t used = 1, free = 1;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(manager.GetQuota(u"", UrlOf(t), used, free, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "Empty User ID");
    // Was 1 before the call, so the refusal itself writes 0 and a caller that overlooks the result
    // sees no free space.
    EXPECT_EQ(free, 0);
    eErr = 0;
    EXPECT_FALSE(manager.AddUsage(u"", UrlOf(t), 5, eErr, sErr));
    EXPECT_EQ(S(sErr), "Empty User ID");
    // Fatal because the next line indexes the list, which must not be empty.
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_TRUE(reports.All()[0].expr == u"!sUserID.IsEmpty()");
}

// A walk that lasts until the test lets it go, so that other threads meet the entry Loading.
class HeldManager : public KrDiskQuotaManager {
public:
    HeldManager(DWORD step, int tries) : KrDiskQuotaManager(step, tries) {}
    // This flag, the release flag and the counter are atomic because the measuring thread and the
    // test thread use them at the same time.
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_release{false};
    std::atomic<int> m_walks{0};

protected:
    // Counts the walk and signals its start before it waits, so a test that sees m_started knows
    // that the entry is being loaded. The real measurement runs only after the release.
    bool MeasureHome(const CStringW& sHomeUrl, int64_t& nUsed, DWORD& eErr, CStringW& sErr) override {
        ++m_walks;
        m_started = true;
        while (!m_release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return KrDiskQuotaManager::MeasureHome(sHomeUrl, nUsed, eErr, sErr);
    }
};

// The first round lets the walk finish while the second caller waits; the second round holds it
// until that caller gives up. In both rounds the folder may be walked only once.
TEST(DiskQuotaManager, WhileOneThreadMeasuresOthersWaitThenAnswerFromMemoryOrTimeOut) {
    TempFolder t("kr-quota");
    WriteAll(t.Path("f"), "x");
    for (bool released : {true, false}) {
        HeldManager manager(10, 20);
        std::thread first([&] {
            int64_t used = 0, free = 0;
            DWORD eErr = 0;
            CStringW sErr;
            EXPECT_TRUE(manager.GetQuota(u"erin", UrlOf(t), used, free, eErr, sErr)) << S(sErr);
        });
        // Without this wait AddUsage could arrive first, do the walk itself and so never meet an
        // entry that is being loaded.
        while (!manager.m_started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (released)
            std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                manager.m_release = true;
            }).detach();
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = manager.AddUsage(u"erin", UrlOf(t), 4096, eErr, sErr);
        // In the second round nobody else releases the walk, so without this line the join below
        // would wait forever.
        manager.m_release = true;
        first.join();
        int64_t used = 0, free = 0;
        DWORD eAsk = 0;
        CStringW sAsk;
        // Asked after the join, when the entry is loaded, so the answer comes from memory and
        // shows whether the report was applied.
        ASSERT_TRUE(manager.GetQuota(u"erin", UrlOf(t), used, free, eAsk, sAsk));
        EXPECT_EQ(manager.m_walks.load(), 1) << released;
        if (released) {
            EXPECT_TRUE(ok) << S(sErr);
            // One unit measured for the file plus the 4096 bytes of the report that waited.
            EXPECT_EQ(used, 2 * 4096);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(eErr, 6u);
            EXPECT_EQ(S(sErr), "Access to disk quota timed out");
            EXPECT_EQ(used, 4096); // the timed-out report was not applied
        }
    }
}

// Six threads work on two entries, three on each, so they compete both for the first measurement
// and for the later additions.
TEST(DiskQuotaManager, ThreadsSharingTheManagerLoseNoReport) {
    TempFolder t("kr-quota");
    for (int i = 0; i < 200; ++i) {
        ::mkdir(t.Path("d" + std::to_string(i)).c_str(), 0755);
        WriteAll(t.Path("d" + std::to_string(i) + "/f"), "x");
    }
    KrDiskQuotaManager manager(5, 2000);
    constexpr int kThreads = 6;
    constexpr int kReports = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < kThreads; ++n)
        threads.emplace_back([&, n] {
            // The thread number is captured by value, since the loop variable changes while the
            // threads start. Numbers 0, 2 and 4 report as "even", 1, 3 and 5 as "odd".
            const CStringW user = n % 2 == 0 ? u"even" : u"odd";
            for (int i = 0; i < kReports; ++i) {
                DWORD eErr = 0;
                CStringW sErr;
                int64_t used = 0, free = 0;
                // Counted in an atomic and checked after the join; a failed report skips the
                // question, so a round adds at most one failure.
                if (!manager.AddUsage(user, UrlOf(t), 4096, eErr, sErr) ||
                    !manager.GetQuota(user, UrlOf(t), used, free, eErr, sErr))
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // 200 folders and the one-byte file in each make 400 units, 1638400 bytes.
    const int64_t measured = 400 * 4096;
    for (const char16_t* user : {u"even", u"odd"}) {
        int64_t used = 0, free = 0;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(manager.GetQuota(user, UrlOf(t), used, free, eErr, sErr));
        // Measured once per user, then every report of its three threads applied exactly once.
        EXPECT_EQ(used, measured + 3 * kReports * 4096) << S(user);
        // The folder has no quota file and no account quota was set, so the free space is counted
        // from the 64-bit maximum.
        EXPECT_EQ(free, kMax - used);
    }
}

} // namespace
