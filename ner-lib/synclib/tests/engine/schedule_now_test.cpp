// The schedule against the system clock: this test program is started again with libfaketime
// preloaded (a chosen local date and time) and the child asks whether the schedule matches now.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "synclib/engine/time-schedule.h"
#include "synclib/tests/support/faketime_test_util.h"

namespace {

// Weekdays from 8:00 to 17:45 on the quarter hour.
KrTimeSchedule OfficeSchedule() {
    KrTimeSchedule s;
    DWORD e = 0;
    CStringW t;
    s.Minute.FromString(u"0-59/15", e, t);
    s.Hour.FromString(u"8-17", e, t);
    s.DayOfWeek.FromString(u"1-5", e, t);
    s.Normalize();
    return s;
}

// Runs only as the child of RunsAtTheScheduledLocalTime. faketime starts the clock at the given
// time and lets it run on, so each time is chosen well inside its minute.
TEST(ScheduleNowChild, MatchesNow) {
    const char* expect = std::getenv("KR_SCHEDULE_EXPECT");
    if (expect == nullptr)
        GTEST_SKIP() << "runs only under faketime, started by ScheduleNow.RunsAtTheScheduledLocalTime";
    EXPECT_EQ(OfficeSchedule().Matches(NerPlatformNow()), std::string(expect) == "1");
}

// The child's exit status: 0 when its expectation held.
int RunChildAt(const std::string& libfaketime, const char* when, bool expectMatch) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TZ", "Europe/Berlin", 1);
        setenv("KR_SCHEDULE_EXPECT", expectMatch ? "1" : "0", 1);
        // The clock starts at the given time and runs on.
        setenv("FAKETIME", (std::string("@") + when).c_str(), 1);
        setenv("LD_PRELOAD", libfaketime.c_str(), 1);
        // libfaketime is preloaded ahead of the sanitizer's runtime.
        std::string asan = "verify_asan_link_order=0:detect_leaks=0";
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        const std::string filter = "--gtest_filter=ScheduleNowChild.MatchesNow";
        std::vector<char*> argv = {self, const_cast<char*>(filter.c_str()), nullptr};
        execv(self, argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ScheduleNow, RunsAtTheScheduledLocalTime) {
    const std::string faketime = synctest::LibFaketime();
    if (faketime.empty())
        GTEST_SKIP() << "libfaketime is not installed (tools/install-deps installs faketime)";
    struct Case {
        const char* when;
        bool match;
    } cases[] = {
        {"2024-03-04 08:45:10", true}, // a Monday, on the quarter hour
        {"2024-03-04 08:46:00", false},
        {"2024-03-08 17:45:05", true}, // a Friday, the last quarter
        {"2024-03-08 18:00:00", false},
        {"2024-03-09 09:00:00", false}, // a Saturday
        // The last Sunday of March: at 2:00 the clocks of this zone go to 3:00.
        {"2024-03-31 09:00:00", false},
        {"2024-04-01 08:00:00", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunChildAt(faketime, c.when, c.match), 0) << c.when;
}

} // namespace
