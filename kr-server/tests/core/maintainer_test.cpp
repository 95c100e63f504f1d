// The main maintainer's passes under a clock the test steps: logs every 6 hours, sessions every
// 30 seconds, old logs gone and recent ones kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/maintainer.h"
#include "kr-server/core/session.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

TEST(Maintainer, LogsAreCleanedEverySixHoursAndSessionsEveryThirtySeconds) {
    KrServerTreeRoot root;
    KrMainServerMaintainer maintainer("Maintenance");
    root.AddServer(&maintainer);
    const time_t start = 1800000000;
    int logs = 0, sessions = 0;
    // 13 hours in 10-second steps.
    for (time_t t = start; t <= start + 13 * 3600; t += 10) {
        // RunPass gets the time as an argument, so 13 hours pass without waiting. Steps of 10
        // seconds are finer than either interval, so a job that ran too often would raise its
        // count.
        const KrMainServerMaintainer::Pass pass = maintainer.RunPass(t);
        logs += pass.logsCleaned ? 1 : 0;
        sessions += pass.sessionsCleaned ? 1 : 0;
    }
    // The passes fall at 0, 21600 and 43200 seconds; the next, at 64800, lies past the end at
    // 46800.
    EXPECT_EQ(logs, 3); // at start, after 6 and after 12 hours
    // 46800 / 30 gives 1560 intervals, and the pass at the start makes 1561.
    EXPECT_EQ(sessions, 13 * 3600 / 30 + 1);
    root.RemoveServer(&maintainer);
}

TEST(Maintainer, OldLogsGoAndRecentOnesStay) {
    testutil::TempFolder folder("kr-maint");
    const std::string old = folder.Path("kserver-old.log");
    const std::string recent = folder.Path("kserver-new.log");
    const std::string other = folder.Path("notes.txt");
    for (const std::string& path : {old, recent, other})
        testutil::WriteAll(path, "x");
    const time_t now = ::time(nullptr);
    // Both the access and the modification time go back 11 days, one more than the 10 days kept
    // below.
    utimbuf times{now - 11 * 86400, now - 11 * 86400};
    ASSERT_EQ(::utime(old.c_str(), &times), 0);
    // notes.txt is aged as well, so its survival shows that age alone does not get a file deleted.
    ASSERT_EQ(::utime(other.c_str(), &times), 0);

    NerFileServer model;
    KrServerContext server(model);
    {
        // The inner block frees the lock before RunPass runs.
        CNerLockGuard guard(&model.GetLock());
        model.m_Settings.m_sLogFolder = NerUtf8ToWide(CStringA(folder.Path().c_str()));
    }
    KrServerTreeRoot root;
    KrMainServerMaintainer maintainer("Maintenance");
    maintainer.m_pServer = &server;
    maintainer.m_nRetainLogDays = 10;
    root.AddServer(&maintainer);
    EXPECT_TRUE(maintainer.RunPass(now).logsCleaned);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(other));
    root.RemoveServer(&maintainer);
}

} // namespace
