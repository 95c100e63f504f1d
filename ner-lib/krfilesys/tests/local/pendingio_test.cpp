#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "krfilesys/local/PendingIo.h"

TEST(PendingIo, AbortBreaksABlockingCallOfTheOwnerThread) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CKrPendingIo io;
    std::atomic<bool> done{false};
    int readErr = 0;
    ssize_t got = 1;
    std::thread owner([&] {
        CKrPendingIoScope scope(io);
        char c;
        // Nobody writes: only the abort can end this read.
        got = ::read(fds[0], &c, 1);
        readErr = errno;
        done = true;
    });
    // The signal may come before the read has started; it is sent again until the read ends.
    while (!done) {
        io.Abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    owner.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(readErr, EINTR);
    EXPECT_TRUE(io.TakeAborted());
    EXPECT_FALSE(io.TakeAborted()) << "told once";
    EXPECT_FALSE(io.IsPending());
    EXPECT_FALSE(io.Abort()) << "nothing to break outside a bracketed call";
    ::close(fds[0]);
    ::close(fds[1]);
}
