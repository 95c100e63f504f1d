// The sleep inhibitor counts its holders and never fails a taker: without logind (no systemd,
// as in most containers) holding asks for nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/sleepinhibit.h"

namespace {

TEST(SleepInhibit, HoldersCountedAndReleasedInPairs) {
    const int before = NER::NerSleepInhibitHolders();
    {
        CNerSleepInhibit a;
        CNerSleepInhibit b;
        EXPECT_EQ(NER::NerSleepInhibitHolders(), before + 2);
    }
    EXPECT_EQ(NER::NerSleepInhibitHolders(), before);
    // A release without a holder changes nothing.
    if (before == 0) {
        NER::NerSleepInhibitRelease();
        EXPECT_EQ(NER::NerSleepInhibitHolders(), 0);
    }
}

TEST(SleepInhibit, NothingHeldWithoutSystemd) {
    struct stat st;
    if (::lstat("/run/systemd/system", &st) == 0)
        GTEST_SKIP() << "this system runs systemd; logind decides whether the lock is given";
    EXPECT_FALSE(NER::NerSleepInhibitAcquire());
    NER::NerSleepInhibitRelease();
}

} // namespace
