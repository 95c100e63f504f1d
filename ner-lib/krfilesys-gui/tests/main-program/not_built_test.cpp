// The note of parts this build does not hold: one line per name however often it is asked,
// each name on its own, and the same from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "portable/tests/support/main_log_file.h"

namespace {

using testutil::CountOf;

TEST(NotBuilt, EachNameIsLoggedOnceHoweverOftenAndFromHowManyThreads) {
    testutil::MainLogFile log;
    KrResetNotInThisBuildForTesting();
    EXPECT_FALSE(KrWasLoggedNotInThisBuild(u"Tray icon"));
    EXPECT_TRUE(KrLogNotInThisBuild(u"Tray icon"));
    EXPECT_FALSE(KrLogNotInThisBuild(u"Tray icon"));
    EXPECT_TRUE(KrWasLoggedNotInThisBuild(u"Tray icon"));
    std::vector<std::thread> threads;
    std::atomic<int> firsts{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (KrLogNotInThisBuild(u"New Job"))
                    ++firsts;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1, firsts.load());
    const std::string text = log.Text();
    EXPECT_EQ(1u, CountOf(text, "Tray icon: not in this build\n")) << text;
    EXPECT_EQ(1u, CountOf(text, "New Job: not in this build\n")) << text;
    KrResetNotInThisBuildForTesting();
    EXPECT_TRUE(KrLogNotInThisBuild(u"Tray icon")) << "forgotten after a reset";
}

} // namespace
