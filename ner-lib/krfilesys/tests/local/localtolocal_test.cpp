// The copy between two local file systems: content, time, mode and user attributes checked with
// cmp, stat and getfattr; progress every MiB; stops and failures that leave no partial file; the
// retry after a network failure and the copy of a locked file from a snapshot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/local/LocalCopy.h"
#include "krfilesys/local/LocalToLocalCopy.h"
#include "platform/faultpoint.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"

namespace {

using namespace NER;
using copytest::Err;
using copytest::Ok;
using copytest::Pattern;
using fstest::RecordingSink;
using localtest::Tool;
using localtest::ToolOut;

constexpr LONGLONG kMiB = 1 << 20;

class LocalToLocal : public ::testing::Test {
protected:
    void SetUp() override {
        tree.Folder("a");
        tree.Folder("b");
        Connect(src, "a", &srcSink);
        Connect(dst, "b", &dstSink);
    }
    void TearDown() override { KrSetLocalCopySourceOpenerForTesting(nullptr); }
    void Connect(WinFileSys& fs, const std::string& sub, ICopyProgress* sink) {
        KrConnectInfo conn;
        conn.m_sUrl = CStringW(u"file://") + localtest::W(tree.Path(sub));
        ASSERT_TRUE(Ok(fs.Connect(conn, sink, e.code, e.text), e));
    }
    bool Copy(const char16_t* from, const char16_t* to) {
        e = Err();
        return KrCopyFileLocalToLocal(&src, from, &dst, to, bytes, e.code, e.text);
    }
    std::string Stat(const std::string& format, const std::string& rel) {
        return ToolOut({"stat", "-c", format, tree.Path(rel)});
    }

    localtest::Tree tree{"kr-l2l"};
    RecordingSink srcSink, dstSink;
    WinFileSys src, dst;
    LONGLONG bytes = -1;
    Err e;
};

TEST_F(LocalToLocal, KeepsContentTimeModeAndUserAttributes) {
    for (size_t n : {size_t(0), size_t(1), size_t(kMiB + 1), size_t(3 * kMiB)}) {
        SCOPED_TRACE(n);
        tree.File("a/f", Pattern(n, static_cast<unsigned>(n)));
        ASSERT_EQ(::chmod(tree.Path("a/f").c_str(), 0640), 0);
        ASSERT_EQ(::setxattr(tree.Path("a/f").c_str(), "user.tag", "blue", 4, 0), 0);
        ASSERT_EQ(::setxattr(tree.Path("a/f").c_str(), "user.empty", "", 0, 0), 0);
        ASSERT_EQ(Tool({"touch", "-m", "-d", "2021-03-04 05:06:07", tree.Path("a/f")}).exitCode, 0);
        tree.File("b/g", "an older version of it");

        ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e));
        EXPECT_EQ(bytes, static_cast<LONGLONG>(n)) << "the size the copy saw";
        EXPECT_EQ(Tool({"cmp", tree.Path("a/f"), tree.Path("b/g")}).exitCode, 0);
        EXPECT_EQ(Stat("%Y %a", "b/g"), Stat("%Y %a", "a/f"));
        EXPECT_EQ(ToolOut({"getfattr", "--absolute-names", "-d", "-m", "^user\\.", tree.Path("b/g")})
                      .substr(tree.Path("b/g").size() + 8),
                  ToolOut({"getfattr", "--absolute-names", "-d", "-m", "^user\\.", tree.Path("a/f")})
                      .substr(tree.Path("a/f").size() + 8));
        EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("b")}), "g") << "no temporary name is left";
    }
}

// The names of a file's attributes are read into a buffer of a first size and then, when they
// do not fit, again into one of their own: a list of either length arrives whole.
TEST_F(LocalToLocal, CopiesEveryUserAttributeOfAShortAndOfALongList) {
    for (int count : {3, 40}) {
        SCOPED_TRACE(count);
        tree.File("a/f", "content");
        std::string listed;
        for (int i = 0; i < count; ++i) {
            const std::string name = "user.an-attribute-with-a-long-name-" + std::to_string(100 + i);
            const std::string value = "v" + std::to_string(i);
            ASSERT_EQ(::setxattr(tree.Path("a/f").c_str(), name.c_str(), value.data(), value.size(), 0), 0)
                << name;
            listed += name + '\0';
        }
        if (count == 40)
            ASSERT_GT(listed.size(), 1500u) << "the long list outgrows the first buffer";
        ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e));
        const std::string want =
            ToolOut({"getfattr", "--absolute-names", "-d", "-m", "^user\\.", tree.Path("a/f")})
                .substr(tree.Path("a/f").size() + 8);
        EXPECT_EQ(ToolOut({"getfattr", "--absolute-names", "-d", "-m", "^user\\.", tree.Path("b/g")})
                      .substr(tree.Path("b/g").size() + 8),
                  want);
        EXPECT_NE(
            want.find("long-name-" + std::to_string(100 + count - 1) + "=\"v" + std::to_string(count - 1)),
            std::string::npos)
            << want;
        ASSERT_EQ(::unlink(tree.Path("a/f").c_str()), 0);
        ASSERT_EQ(::unlink(tree.Path("b/g").c_str()), 0);
    }
}

TEST_F(LocalToLocal, ReportsProgressEveryMiB) {
    const LONGLONG n = 5 * kMiB + 3;
    tree.File("a/f", Pattern(static_cast<size_t>(n)));
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e));
    if (srcSink.m_progress.size() == 1) {
        // The volume cloned the extents: one report of the whole.
        EXPECT_EQ(srcSink.m_progress[0], n);
    } else {
        EXPECT_EQ(srcSink.m_progress,
                  (std::vector<LONGLONG>{kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB, 5 * kMiB, n}));
    }
    EXPECT_FALSE(dstSink.m_bCountBytes.load()) << "the byte flag is cleared afterwards";
}

TEST_F(LocalToLocal, AStopRemovesThePartialCopyAndKeepsTheOldFile) {
    tree.File("a/f", Pattern(static_cast<size_t>(4 * kMiB)));
    srcSink.m_stopAfterProgress = 2;
    EXPECT_FALSE(Copy(u"/f", u"/new"));
    EXPECT_EQ(e.code, 13u);
    EXPECT_EQ(e.Text(), "stopped by test");
    EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("b")}), "") << "the partial copy is gone";

    tree.File("b/old", "keep this");
    srcSink.m_stopAfterProgress = -1;
    srcSink.m_progress.clear();
    srcSink.RequestStop(false, "user");
    EXPECT_FALSE(Copy(u"/f", u"/old"));
    EXPECT_EQ(e.code, 13u);
    EXPECT_EQ(e.Text(), "stopped by user");
    EXPECT_EQ(tree.Read("b/old"), "keep this");
    EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("b")}), "old");
}

// The first content call after the test armed it stands for a read from a volume that stopped
// answering: it sleeps until a signal breaks the sleep, at most 30 s.
std::atomic<bool> g_slowArmed{false};
std::atomic<bool> g_inSlowCall{false};
void SlowContentCall(const char* point) {
    if (std::string(point) != kKrLocalCopyContentPoint || !g_slowArmed.exchange(false))
        return;
    g_inSlowCall = true;
    ::poll(nullptr, 0, 30000);
}

// The AbortPendingIo of either file system breaks a content call that hangs; the sink then
// says whether the copy ends (a stop: code 13 and no partial file) or goes on to the end.
TEST_F(LocalToLocal, AnAbortOfEitherSideBreaksAHangingCall) {
    const struct {
        bool bySource;
        bool stop;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    tree.File("a/f", Pattern(static_cast<size_t>(3 * kMiB)));
    NerSetFaultPointHookForTesting(&SlowContentCall);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bySource ? "source" : "destination") + (c.stop ? ", stop" : ", no stop"));
        srcSink.ResetStop();
        g_inSlowCall = false;
        g_slowArmed = true;
        bool ok = false;
        std::thread copy([&] { ok = Copy(u"/f", u"/g"); });
        while (!g_inSlowCall.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Let the call settle into its sleep before it is broken.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto broken = std::chrono::steady_clock::now();
        if (c.stop)
            srcSink.RequestStop(false, "user");
        (c.bySource ? src : dst).AbortPendingIo();
        copy.join();
        EXPECT_LT(std::chrono::steady_clock::now() - broken, std::chrono::seconds(10));
        if (c.stop) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(e.code, 13u);
            EXPECT_EQ(e.Text(), "stopped by user");
            EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("b")}), "") << "no partial copy";
        } else {
            EXPECT_TRUE(Ok(ok, e));
            EXPECT_EQ(Tool({"cmp", tree.Path("a/f"), tree.Path("b/g")}).exitCode, 0);
            ASSERT_EQ(::unlink(tree.Path("b/g").c_str()), 0);
        }
    }
    NerSetFaultPointHookForTesting(nullptr);
}

// What the test does to the source at one content call of a copy: the calls are counted from
// the copy's start, and the change is made at the call g_changeAt (0: none).
std::atomic<int> g_contentCalls{0};
std::atomic<int> g_changeAt{0};
std::string g_changedPath;
bool g_grow = false;
void ChangeSourceAtCall(const char* point) {
    if (std::string(point) != kKrLocalCopyContentPoint || ++g_contentCalls != g_changeAt.load())
        return;
    const int fd = ::open(g_changedPath.c_str(), O_WRONLY | (g_grow ? O_APPEND : 0));
    if (fd < 0)
        return;
    // Appended, as to a log still being written; or the same number of other bytes over its
    // beginning, as a database rewrites a page in place.
    const std::string more(g_grow ? 4096 : 1 << 20, 'Z');
    (void)!::write(fd, more.data(), more.size());
    ::close(fd);
}

// A source written while it is copied is not put in place: a copy of it would be torn, or of
// another version than its size and time say. The destination keeps its old file, and no
// temporary copy is left.
TEST_F(LocalToLocal, ASourceWrittenDuringTheCopyIsNotPutInPlace) {
    const std::string original = Pattern(static_cast<size_t>(3 * kMiB));
    tree.File("a/f", original);
    NerSetFaultPointHookForTesting(&ChangeSourceAtCall);
    // How many content calls a copy of the file makes here: one where the volume clones it, one
    // for the clone's attempt and one per MiB otherwise. The change comes after the first MiB
    // where there is one.
    g_contentCalls = 0;
    g_changeAt = 0;
    ASSERT_TRUE(Ok(Copy(u"/f", u"/probe"), e));
    const int changeAt = g_contentCalls.load() >= 3 ? 3 : 1;
    g_changedPath = tree.Path("a/f");
    for (bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "the source grows" : "the source is rewritten in place");
        tree.File("a/f", original);
        tree.File("b/g", "the older version");
        g_grow = grow;
        g_contentCalls = 0;
        g_changeAt = changeAt;
        EXPECT_FALSE(Copy(u"/f", u"/g"));
        EXPECT_GE(g_contentCalls.load(), changeAt) << "the source was changed during the copy";
        EXPECT_EQ(e.code, 6u);
        EXPECT_EQ(e.Text(), "Source file has changed during the copy");
        EXPECT_EQ(tree.Read("b/g"), "the older version");
        EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("b")}), "g\nprobe") << "no temporary copy is left";
    }
    g_changeAt = 0;
    NerSetFaultPointHookForTesting(nullptr);
    tree.File("a/f", original + "settled");
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e)) << "a source that no longer changes is copied";
    EXPECT_EQ(tree.Read("b/g"), original + "settled");
}

// The size and time the copy records of its source are those of the file it opened and copied,
// not of a look taken before: the engine compares them with what the analysis saw.
int GrowThenOpen(const CKrLocalItem& item) {
    const int fd = ::open(localtest::S(item.Path()).c_str(), O_WRONLY | O_APPEND);
    const std::string more = "grown before the open";
    if (fd >= 0) {
        (void)!::write(fd, more.data(), more.size());
        ::close(fd);
    }
    KrSetLocalCopySourceOpenerForTesting(nullptr);
    return item.OpenItem(O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
}

TEST_F(LocalToLocal, TheCopyRecordsTheSourceAsItWasOpened) {
    tree.File("a/f", "ten bytes.");
    KrSetLocalCopySourceOpenerForTesting(&GrowThenOpen);
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e));
    EXPECT_EQ(tree.Read("b/g"), "ten bytes.grown before the open");
    EXPECT_EQ(src.m_TransferInfo.m_nSize, 31);
}

// The owner the destination's connection gives its files is the copy's from the start, whether or
// not the volume can clone the file (the second copy knows it cannot and does not try again).
TEST_F(LocalToLocal, TheCopyBelongsToTheDestinationsUser) {
    LOCALTEST_REQUIRE_ROOT("giving a file to another user needs root");
    dst.SetSystemUserId(u"nobody");
    for (const char16_t* name : {u"/g", u"/h"}) {
        tree.File("a/f", "owned");
        ASSERT_TRUE(Ok(Copy(u"/f", name), e));
        const std::string rel = "b" + localtest::S(CStringW(name));
        EXPECT_EQ(tree.Read(rel), "owned");
        EXPECT_EQ(Stat("%u", rel), "65534") << rel;
    }
}

// A sparse source keeps its holes in the copy: only its data takes blocks, wherever the holes
// lie (inside, at the start, at the end), and the content reads the same.
TEST_F(LocalToLocal, ASparseFileKeepsItsHoles) {
    const LONGLONG size = 64 * kMiB;
    const struct {
        const char* name;
        std::vector<LONGLONG> data; // where a MiB of data lies
    } cases[] = {
        {"data inside", {8 * kMiB, 40 * kMiB}},
        {"a hole at the start, data at the end", {size - kMiB}},
        {"data at the start, a hole at the end", {0}},
        {"holes only", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const int fd = ::open(tree.Path("a/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            const std::string block = Pattern(static_cast<size_t>(kMiB), 7);
            for (LONGLONG at : c.data)
                ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
        }
        ASSERT_TRUE(Ok(Copy(u"/sparse", u"/copy"), e));
        EXPECT_EQ(Tool({"cmp", tree.Path("a/sparse"), tree.Path("b/copy")}).exitCode, 0);
        struct stat st {};
        ASSERT_EQ(::stat(tree.Path("b/copy").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size);
        // The data and a little for the volume's own records; a dense copy takes 64 MiB.
        const LONGLONG used = static_cast<LONGLONG>(st.st_blocks) * 512;
        EXPECT_LE(used, static_cast<LONGLONG>(c.data.size()) * kMiB + kMiB) << used << " bytes on disk";
    }
}

// A copy onto a full volume fails as a full disk of the destination: no text blames the source's
// volume, which has room, and the destination keeps what it had.
TEST_F(LocalToLocal, AFullDestinationIsTheDestinationsFullDisk) {
    LOCALTEST_REQUIRE_ROOT("mounting a small tmpfs needs root");
    tree.Folder("small");
    if (::mount("kr-small", tree.Path("small").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system refuses to mount a tmpfs";
    {
        WinFileSys small;
        RecordingSink smallSink;
        Connect(small, "small", &smallSink);
        tree.File("small/old", "kept");
        tree.File("a/f", Pattern(static_cast<size_t>(3 * kMiB)));
        e = Err();
        EXPECT_FALSE(KrCopyFileLocalToLocal(&src, u"/f", &small, u"/old", bytes, e.code, e.text));
        EXPECT_EQ(e.code, 10u) << e.Text();
        EXPECT_FALSE(srcSink.HasMessage("DISK FULL")) << "the source's volume has room";
        EXPECT_FALSE(smallSink.HasMessage("DISK FULL")) << "the destination's is full indeed";
        EXPECT_EQ(tree.Read("small/old"), "kept");
        EXPECT_EQ(ToolOut({"ls", "-A", tree.Path("small")}), "old") << "no partial copy is left";
    }
    ::umount(tree.Path("small").c_str());
}

TEST_F(LocalToLocal, NeverCarriesSetIdBits) {
    LOCALTEST_REQUIRE_ROOT("only root makes a set-user-ID file of another user's choice");
    tree.File("a/prog", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(tree.Path("a/prog").c_str(), 06755), 0);
    ASSERT_TRUE(Ok(Copy(u"/prog", u"/prog"), e));
    EXPECT_EQ(Stat("%a", "b/prog"), "755");
}

// A copy into an unnamed file made with the source's mode: the file placed has exactly the mode
// and ACL the copy gave it before, a file made under mode 0600 and changed to the source's mode,
// also where the umask or the folder's default ACL narrow the mode it was made with, or the
// source has set-id bits. The copy's owner set on the file keeps it unnamed for the caller.
TEST_F(LocalToLocal, AnUnnamedCopyEndsWithTheSourcesModeWhateverNarrowedIt) {
    LOCALTEST_REQUIRE_ROOT("giving a file to another user needs root");
    dst.SetSystemUserId(u"nobody");
    struct Case {
        const char* name;
        mode_t mode;
        mode_t umask;
        const char* defaultAcl; // setfacl -d -m of the target's folder, or null
        const char* want;
    };
    const Case cases[] = {
        {"a common mode", 0644, 022, nullptr, "644"},
        {"umask 077", 0644, 077, nullptr, "644"},
        {"umask 022 narrows 0777", 0777, 022, nullptr, "777"},
        {"no umask", 0600, 0, nullptr, "600"},
        {"set-id bits", 06755, 022, nullptr, "755"},
        {"a default ACL that narrows", 0640, 0, "u::rwx,g::---,o::---", "640"},
        {"a default ACL with a named user", 0644, 022, "u::rwx,u:nobody:r-x,g::r-x,m::rwx,o::r-x", "644"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "b/c" + std::to_string(n++);
        tree.Folder(folder);
        if (c.defaultAcl != nullptr)
            ASSERT_EQ(Tool({"setfacl", "-d", "-m", c.defaultAcl, tree.Path(folder)}).exitCode, 0);
        tree.File("a/f", "content");
        ASSERT_EQ(::chmod(tree.Path("a/f").c_str(), c.mode), 0);
        const mode_t was = ::umask(c.umask);
        // The file as the copy made it before: under 0600, then given the mode.
        const int ref = ::open(tree.Path(folder + "/ref").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const bool refMade = ref >= 0 && ::fchmod(ref, c.mode & 0777) == 0;
        if (ref >= 0)
            ::close(ref);
        const CStringW target = localtest::W("/" + folder.substr(2) + "/f");
        dst.m_bDeferFlush = true;
        dst.m_sUnnamedTarget = target;
        dst.m_nUnnamedFd = -1;
        const bool copied = Copy(u"/f", localtest::W("/" + folder.substr(2) + "/.tmp-f").GetString());
        dst.m_bDeferFlush = false;
        dst.m_sUnnamedTarget.Empty();
        ::umask(was);
        ASSERT_TRUE(refMade);
        ASSERT_TRUE(Ok(copied, e));
        const int fd = dst.m_nUnnamedFd;
        dst.m_nUnnamedFd = -1;
        ASSERT_GE(fd, 0) << "the copy went to an unnamed file";
        const bool placed = dst.PlaceUnnamed(fd, target, e.code, e.text);
        ::close(fd);
        ASSERT_TRUE(Ok(placed, e));
        EXPECT_EQ(Stat("%a", folder + "/f"), c.want);
        EXPECT_EQ(Stat("%a", folder + "/ref"), c.want);
        EXPECT_EQ(ToolOut({"getfacl", "-cp", tree.Path(folder + "/f")}),
                  ToolOut({"getfacl", "-cp", tree.Path(folder + "/ref")}));
        EXPECT_EQ(tree.Read(folder + "/f"), "content");
    }
}

TEST_F(LocalToLocal, ALinkInTheDestinationTreeDoesNotLeadOutside) {
    tree.Folder("outside");
    tree.Link("b/escape", tree.Path("outside"));
    tree.File("a/f", "data");
    EXPECT_FALSE(Copy(u"/f", u"/escape/f"));
    EXPECT_FALSE(tree.Exists("outside/f"));
}

// --- failures the copy waits out or works around ---------------------------------------------------

std::string g_lockedPath;
int g_failures = 0;
int g_errno = 0;

int FailingOpener(const CKrLocalItem& item) {
    if (g_failures > 0 && localtest::S(item.Path()) == g_lockedPath) {
        --g_failures;
        errno = g_errno;
        return -1;
    }
    return item.OpenItem(O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
}

TEST_F(LocalToLocal, ANetworkFailureIsWaitedOutThenGivenUp) {
    tree.File("a/f", Pattern(1000));
    g_lockedPath = tree.Path("a/f");
    g_errno = EIO; // on a network volume: the connection was lost
    WinFileSysTestAccess::SetNetwork(src, true);
    src.m_nCloseness = 2;
    fstest::FakeClock clock;
    src.RetryWait().m_pClock = &clock;
    KrSetLocalCopySourceOpenerForTesting(&FailingOpener);

    g_failures = 1;
    ASSERT_TRUE(Ok(Copy(u"/f", u"/g"), e));
    EXPECT_EQ(clock.TakeWaits().size(), 1u) << "one wait, then the copy again";
    EXPECT_EQ(tree.Read("b/g"), Pattern(1000));

    g_failures = 1000;
    src.m_Conn.m_RunOpts.m_nRetryTimeoutSec = 60;
    EXPECT_FALSE(Copy(u"/f", u"/h"));
    EXPECT_EQ(e.code, 14u);
    EXPECT_TRUE(src.m_bConnectionLost.load()) << "the network side has lost its connection";
    EXPECT_FALSE(dst.m_bConnectionLost.load());
    EXPECT_FALSE(tree.Exists("b/h"));
}

// A local file system whose snapshot of a volume is a copy made by the test.
class SnapshotFs : public WinFileSys {
public:
    bool GetShadowCopy(const CStringW& sPath, CStringW& sSnapshot, DWORD&, CStringW& sErr) override {
        m_asked.push_back(localtest::S(sPath));
        if (m_snapshot.empty()) {
            sErr = u"no snapshot here";
            return false;
        }
        sSnapshot = localtest::W(m_snapshot);
        return true;
    }
    std::string m_snapshot;
    std::vector<std::string> m_asked;
};

TEST_F(LocalToLocal, ALockedSourceIsCopiedFromASnapshotOnce) {
    SnapshotFs locked;
    Connect(locked, "a", nullptr);
    tree.File("a/f", "live, locked");
    tree.File("snap", "as the snapshot holds it");
    g_lockedPath = tree.Path("a/f");
    g_errno = ETXTBSY; // in use
    g_failures = 1000;
    KrSetLocalCopySourceOpenerForTesting(&FailingOpener);

    EXPECT_FALSE(KrCopyFileLocalToLocal(&locked, u"/f", &dst, u"/g", bytes, e.code, e.text));
    EXPECT_EQ(e.code, 8u);
    EXPECT_EQ(e.Text(), "Getting snapshot of Locked file: no snapshot here");

    locked.m_snapshot = tree.Path("snap");
    ASSERT_TRUE(Ok(KrCopyFileLocalToLocal(&locked, u"/f", &dst, u"/g", bytes, e.code, e.text), e));
    EXPECT_EQ(tree.Read("b/g"), "as the snapshot holds it");
    EXPECT_EQ(locked.m_asked, (std::vector<std::string>{tree.Path("a/f"), tree.Path("a/f")}));

    locked.m_snapshot = tree.Path("missing");
    EXPECT_FALSE(KrCopyFileLocalToLocal(&locked, u"/f", &dst, u"/g", bytes, e.code, e.text));
    EXPECT_EQ(e.code, 17u);
    EXPECT_EQ(e.Text().rfind("Copying Snapshot of file: ", 0), 0u) << e.Text();
    EXPECT_EQ(tree.Read("b/g"), "as the snapshot holds it");
}

} // namespace
