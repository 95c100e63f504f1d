// Thread-local slots: each thread has its own zero-filled table, freed on request or when the
// thread ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "portable/system/ner-tls.h"
#include "portable/tests/support/users_test_util.h"

namespace {

TEST(TlsSlots, NewThreadReadsZeroFromEverySlot) {
    CNerTlsSlots slots(4);
    for (int i = 0; i < 4; ++i)
        slots.Set(i, 100 + i);
    NerTlsSet(kNerTlsSlotImpersonating, 1);
    NerTlsSet(kNerTlsSlotToken, 0x1234);
    INT_PTR seen[4] = {-1, -1, -1, -1};
    INT_PTR process[3] = {-1, -1, -1};
    std::thread t([&] {
        for (int i = 0; i < 4; ++i)
            seen[i] = slots.Get(i);
        for (int i = 0; i < 3; ++i)
            process[i] = NerTlsGet(i);
    });
    t.join();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i], 0) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(process[i], 0) << i;
    EXPECT_EQ(slots.Get(3), 103);
    EXPECT_EQ(NerTlsGet(kNerTlsSlotToken), 0x1234);
    NerTlsFreeThread();
}

TEST(TlsSlots, FreeingGivesAFreshZeroTable) {
    CNerTlsSlots slots(3);
    slots.Set(1, 7);
    INT_PTR* before = slots.GetTable();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before[1], 7);
    slots.FreeThreadTable();
    slots.FreeThreadTable(); // nothing to free the second time
    EXPECT_EQ(slots.Get(1), 0);
    slots.Set(2, 9);
    EXPECT_EQ(slots.Get(2), 9);

    NerTlsSet(kNerTlsSlotToken, 42);
    NerTlsFreeThread();
    EXPECT_EQ(NerTlsGet(kNerTlsSlotToken), 0);
    NerTlsFreeThread();
}

TEST(TlsSlots, ThreadsKeepTheirOwnValues) {
    CNerTlsSlots slots(2);
    std::mutex m;
    std::condition_variable cv;
    int written = 0;
    INT_PTR read[2] = {-1, -1};
    // Both threads write before either reads, so a shared table would show the other's value.
    auto body = [&](int me) {
        slots.Set(0, 1000 + me);
        std::unique_lock<std::mutex> lock(m);
        ++written;
        cv.notify_all();
        cv.wait(lock, [&] { return written == 2; });
        lock.unlock();
        read[me] = slots.Get(0);
        // One thread frees its table, the other leaves it to the end of the thread.
        if (me == 0)
            slots.FreeThreadTable();
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(read[0], 1000);
    EXPECT_EQ(read[1], 1001);
    EXPECT_EQ(slots.Get(0), 0);
}

TEST(TlsSlots, IndexOutsideTheTableIsReportedAndHarmless) {
    userstest::Reports reports;
    CNerTlsSlots slots(3);
    slots.Set(0, 5);
    for (int index : {-1, 3, 1000}) {
        userstest::Reports::All().clear();
        slots.Set(index, 77);
        EXPECT_EQ(slots.Get(index), 0) << index;
        ASSERT_EQ(userstest::Reports::All().size(), 2u) << index;
        EXPECT_EQ(userstest::Reports::All()[0].file, "ner-tls");
    }
    EXPECT_EQ(slots.Get(0), 5);
    EXPECT_EQ(slots.Get(1), 0);
    EXPECT_EQ(slots.Get(2), 0);
}

} // namespace
