/*
 * Exercises the lifetimes of a monitor with its own thread, a read request that owns a descriptor
 * and a buffer, and a record that owns an open file. Pipe ends serve as real descriptors whose
 * closing can be seen from outside: fcntl with F_GETFD returns -1 once a number is no longer open.
 * That check relies on nothing else opening a descriptor in between, as the number could be
 * reused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "krfilesys/local/OpenFileRecord.h"
#include "krfilesys/local/WinFileSysMonitor.h"

TEST(WinFileSysMonitor, StartsAndStopsCleanly) {
    CWinFileSysMonitor monitor(nullptr);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(monitor.Start(eErr, sErr));
    EXPECT_TRUE(monitor.IsRunning());
    // The call returns after the thread has ended, so the two checks below need no waiting of
    // their own.
    monitor.StopAndWait();
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_FALSE(monitor.HasValidHandle());
    // A second round on the same object.
    ASSERT_TRUE(monitor.Start(eErr, sErr));
    EXPECT_FALSE(monitor.m_bStop.load()) << "Start clears the stop flag";
    monitor.StopAndWait();
}

TEST(WinFileSysMonitor, DestroyingARunningOrNeverStartedMonitor) {
    {
        CWinFileSysMonitor never(nullptr);
        EXPECT_FALSE(never.HasValidHandle());
    } // no thread: nothing to wait for
    {
        auto* running = new CWinFileSysMonitor(nullptr);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(running->Start(eErr, sErr));
        // Leaves a change queued that nobody collects, so destruction has to cope with a running
        // thread and pending data together.
        running->AddChange(NER::kKrChangeAdded, CStringW(u"/a"));
        delete running; // stops its thread first
    }
}

TEST(ReadChangesRequest, ResetReturnsToTheConstructedState) {
    CReadChangesRequest r;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The fields set here get values unlike the constructed ones, so a field that Reset forgets
    // shows up below.
    r.m_bAborted = true;
    r.m_sPath = u"/x";
    r.m_hDir = fds[0];
    r.m_dwFilter = 7;
    r.m_bChildren = false;
    DWORD eErr = 0;
    CStringW sErr;
    // BeginRead allocates the buffer, which gives Reset something to free.
    ASSERT_TRUE(r.BeginRead(eErr, sErr));
    EXPECT_NE(r.m_pBuffer, nullptr);
    r.Reset(); // the buffer is the request's own: freed here (the leak check would tell)
    EXPECT_FALSE(r.m_bAborted);
    EXPECT_TRUE(r.m_sPath.IsEmpty());
    EXPECT_EQ(r.m_hDir, -1);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the descriptor was closed";
    EXPECT_EQ(r.m_pBuffer, nullptr);
    EXPECT_EQ(r.m_dwBufferSize, NER::kKrMonitorBufferSize);
    EXPECT_EQ(r.m_dwFilter, 0u);
    EXPECT_TRUE(r.m_bChildren);
    ::close(fds[1]);
}

TEST(OpenFileRecord, ResetAndTakeFile) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    KrOpenFileRecord rec;
    // Attach hands the descriptor over: this test closes neither pipe end itself, since the record
    // ends up closing both.
    rec.m_file.Attach(fds[0], u"/a");
    rec.m_nPosition = 5;
    rec.m_sRelPath = u"/rel";
    rec.m_nMode = 0x41;
    rec.m_bElevated = true;

    CKrLocalFile holder;
    holder.Attach(fds[1], u"/tmp/krt_1.tmp");
    // Moves the descriptor and path out of the holder. Had both kept it, the second close could
    // hit an unrelated file that got the same number.
    rec.TakeFile(holder);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the record's own file is closed first";
    EXPECT_EQ(rec.m_file.Fd(), fds[1]);
    EXPECT_TRUE(rec.m_file.Path() == u"/tmp/krt_1.tmp");
    EXPECT_FALSE(holder.IsOpen()) << "exactly one holder owns the descriptor";

    rec.Reset();
    EXPECT_FALSE(rec.m_file.IsOpen());
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
    EXPECT_EQ(rec.m_nPosition, 0u);
    EXPECT_TRUE(rec.m_sRelPath.IsEmpty());
    EXPECT_EQ(rec.m_nMode, 0u);
    EXPECT_FALSE(rec.m_bElevated);
}
