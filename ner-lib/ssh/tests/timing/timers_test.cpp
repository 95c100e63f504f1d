// The connection's timers on the monotonic clock and the random pool that draws from OpenSSL.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ssh/timing/random-pool.h"
#include "ssh/timing/ssh-timers.h"

namespace {

std::vector<int> g_fired;

void Fire(void* ctx, uint64_t) {
    g_fired.push_back(*static_cast<int*>(ctx));
}

TEST(SshTimers, RunInDueOrderAndForgottenOnesNeverFire) {
    g_fired.clear();
    ssh_timer_list list;
    ssh_timers_init(&list);
    int a = 1, b = 2, c = 3;
    const uint64_t now = ssh_tick_now();
    const uint64_t due_b = ssh_timer_schedule(&list, 200, Fire, &b);
    const uint64_t due_a = ssh_timer_schedule(&list, 100, Fire, &a);
    ssh_timer_schedule(&list, 150, Fire, &c);
    EXPECT_GE(due_a, now + 100);
    EXPECT_GT(due_b, due_a);
    ssh_timer_forget(&list, &c);
    uint64_t next = 0;
    EXPECT_TRUE(ssh_timers_run(&list, due_a - 1, &next));
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(next, due_a);
    EXPECT_FALSE(ssh_timers_run(&list, due_b + 1000, &next));
    EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));
    // A timer set after a run is never due at or before that run.
    const uint64_t late = ssh_timer_schedule(&list, 0, Fire, &a);
    EXPECT_EQ(late, due_b + 1001);
    ssh_timers_clear(&list);
}

TEST(SshRandomPool, DrawsAndRefillsAndArmsItsNoiseTimer) {
    ssh_timer_list list;
    ssh_timers_init(&list);
    ssh_random_pool pool;
    ssh_random_ref(&pool, &list);
    ssh_random_ref(&pool, &list);
    EXPECT_EQ(size234(list.timers), 1) << "one noise timer for the first user only";
    std::set<int> seen;
    std::vector<unsigned char> bytes(5000);
    ssh_rand_bytes(&pool, bytes.data(), bytes.size()); // more than the buffer: refills
    for (unsigned char b : bytes)
        seen.insert(b);
    EXPECT_GT(seen.size(), 200u);
    // The noise timer throws the buffered bytes away and arms itself again.
    EXPECT_LT(pool.pos, kSshRandomPoolBytes);
    uint64_t next = 0;
    EXPECT_TRUE(ssh_timers_run(&list, ssh_tick_now() + kSshRandomNoiseMs + 10, &next));
    EXPECT_EQ(pool.pos, kSshRandomPoolBytes);
    EXPECT_EQ(size234(list.timers), 1);
    ssh_random_unref(&pool);
    EXPECT_EQ(size234(list.timers), 1);
    ssh_random_unref(&pool);
    EXPECT_EQ(size234(list.timers), 0) << "the last user forgets the timer";
    ssh_timers_clear(&list);
}

} // namespace
