// logind's shutdown delay lock and its delay limit, against a private bus with the fake logind,
// and without a bus at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sdbus.h"
#include "platform/shutdowndelay.h"
#include "platform/tests/fake_logind.h"
#include "platform/tests/platform_test_util.h"

namespace {

TEST(ShutdownDelay, WithoutASystemBusNoLockIsHeldAndTheReasonIsGiven) {
    platformtest::TempFolder folder{"kr-nobus"};
    // Nothing listens at this path in the fresh folder, so connecting fails whether or not the
    // machine has a system bus.
    fakelogind::SystemBusAddress address("unix:path=" + folder.Path() + "/none");
    CNerShutdownDelay delay;
    std::string detail;
    EXPECT_FALSE(delay.Take("Korvelan", "Synchronizing on logoff", detail));
    EXPECT_FALSE(delay.Held());
    EXPECT_FALSE(detail.empty());
    // Not 0, so that the check below proves a failed read resets the value.
    uint64_t usec = 7;
    // Take has already filled this text; without clearing it the last check on it would prove
    // nothing.
    detail.clear();
    EXPECT_FALSE(NerReadLogindDelayMax(usec, detail));
    EXPECT_EQ(0u, usec);
    EXPECT_FALSE(detail.empty());
    // Releasing must also be harmless when no lock was ever taken.
    delay.Release();
}

TEST(ShutdownDelay, TheLockCarriesItsReasonUntilItIsLetGoAndTheLimitIsRead) {
    if (NER::NerSdBus() == nullptr)
        GTEST_SKIP() << "libsystemd.so.0 is not installed: the logind side cannot be tested";
    // Destruction runs in reverse order: the fake logind goes first, then the bus it is connected
    // to, and the folder last.
    platformtest::TempFolder folder{"kr-shutdelay"};
    fakelogind::PrivateBus bus;
    std::string err;
    ASSERT_TRUE(bus.Start(folder.Path(), err)) << err;
    fakelogind::SystemBusAddress address(bus.Address());
    fakelogind::FakeLogind logind;
    ASSERT_TRUE(logind.Start(bus.Address(), err)) << err;

    uint64_t usec = 0;
    std::string detail;
    ASSERT_TRUE(NerReadLogindDelayMax(usec, detail)) << detail;
    // The limit is in microseconds, so this is 5 seconds.
    EXPECT_EQ(5000000u, usec);

    {
        CNerShutdownDelay delay;
        ASSERT_TRUE(delay.Take("Korvelan", "Synchronizing on logoff", detail)) << detail;
        EXPECT_TRUE(delay.Held());
        EXPECT_TRUE(delay.Take("Korvelan", "again", detail)) << "held already: no second lock";
        ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
        EXPECT_EQ(1, logind.Count("INHIBIT shutdown delay Korvelan"));
        // Only the first reason is listed: the second Take succeeded without sending "again" to
        // logind.
        EXPECT_EQ(std::vector<std::string>{"Synchronizing on logoff"}, logind.Reasons());
        delay.Release();
        EXPECT_FALSE(delay.Held());
        // Waiting until the first release has been seen keeps it apart from that of the second
        // lock, which is counted as number 2.
        ASSERT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Count("RELEASED 1") == 1; }));
        // A second lock, let go by the object's end.
        ASSERT_TRUE(delay.Take("Korvelan", "Synchronizing on logoff", detail)) << detail;
    }
    EXPECT_TRUE(fakelogind::FakeLogind::WaitFor([&] { return logind.Count("RELEASED 2") == 1; }));
    EXPECT_EQ(0, logind.Held());
}

} // namespace
