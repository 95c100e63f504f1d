#include "platform/mounts.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kOwn = "/proc/self/mountinfo";

std::vector<NerMountEntry> Own(std::string& why) {
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo(kOwn, mounts, err))
        why += "the own table cannot be read: " + std::string(std::strerror(err)) + "\n";
    return mounts;
}

// The same table read as any other file, so never from what the process kept.
std::vector<NerMountEntry> Fresh(std::string& why) {
    std::vector<NerMountEntry> mounts;
    int err = 0;
    if (!NerReadMountInfo("/proc/thread-self/mountinfo", mounts, err))
        why += "the table cannot be read: " + std::string(std::strerror(err)) + "\n";
    return mounts;
}

std::string Text(const std::vector<NerMountEntry>& mounts) {
    std::string text;
    for (const NerMountEntry& m : mounts)
        text += m.mountPoint + " " + m.fsType + (m.readOnly ? " ro" : " rw") + " " + m.source + "\n";
    return text;
}

const NerMountEntry* At(const std::vector<NerMountEntry>& mounts, const std::string& point) {
    const NerMountEntry* found = nullptr;
    for (const NerMountEntry& m : mounts)
        if (m.mountPoint == point)
            found = &m;
    return found;
}

// One step of the child: the table it reads against the kernel's, and how many reads it took.
void Step(const char* what, int reads, std::string& why, const std::vector<NerMountEntry>** out = nullptr) {
    static std::vector<NerMountEntry> last;
    const int before = NerOwnMountTableReadsForTesting();
    last = Own(why);
    const int took = NerOwnMountTableReadsForTesting() - before;
    if (took != reads)
        why += std::string(what) + ": " + std::to_string(took) + " reads of the table, " +
               std::to_string(reads) + " due\n";
    const std::string kernel = Text(Fresh(why));
    if (Text(last) != kernel)
        why += std::string(what) + ": the table given:\n" + Text(last) + "the kernel's:\n" + kernel;
    if (out)
        *out = &last;
}

// In a mount namespace of its own: the kept table follows a mount, a read-only remount and an
// unmount, each read from the kernel once, and asking again without a change reads nothing.
std::string ChildFollowsItsMounts(const std::string& point) {
    std::string why;
    if (::unshare(CLONE_NEWNS) != 0)
        return "skip: unshare: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: private mounts: " + std::string(std::strerror(errno));
    Step("the first call in the new namespace", 1, why);
    Step("asked again", 0, why);
    if (::mount("kr-mounts-test", point.c_str(), "tmpfs", 0, "size=64k") != 0)
        return "skip: mount: " + std::string(std::strerror(errno));
    const std::vector<NerMountEntry>* table = nullptr;
    Step("after the mount", 1, why, &table);
    const NerMountEntry* m = At(*table, point);
    if (!m || m->fsType != "tmpfs" || m->source != "kr-mounts-test" || m->readOnly)
        why += "the new mount is not in the table as mounted\n";
    Step("asked again after the mount", 0, why);
    if (::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return why + "remount: " + std::strerror(errno);
    Step("after the read-only remount", 1, why, &table);
    m = At(*table, point);
    if (!m || !m->readOnly)
        why += "the remount is not seen read-only\n";
    if (::umount(point.c_str()) != 0)
        return why + "umount: " + std::strerror(errno);
    Step("after the unmount", 1, why, &table);
    if (At(*table, point))
        why += "the unmounted point is still in the table\n";
    Step("asked again after the unmount", 0, why);
    return why;
}

} // namespace

TEST(MountTable, TheOwnTableIsReadAgainOnlyAfterAMountChanges) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    char folder[] = "/tmp/kr-mounts-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string point = folder;
    std::string why;
    // The parent keeps a table of its own before the child forks.
    const std::string before = Text(Own(why));
    const int parentReads = NerOwnMountTableReadsForTesting();
    ASSERT_EQ(why, "");

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string result = ChildFollowsItsMounts(point);
        const ssize_t w = ::write(pipeFds[1], result.data(), result.size());
        ::_exit(w == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        result.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::rmdir(folder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "");

    // The child's mounts lay in its own namespace: the parent's table neither changed nor was read.
    EXPECT_EQ(Text(Own(why)), before);
    EXPECT_EQ(NerOwnMountTableReadsForTesting(), parentReads);
    EXPECT_EQ(Text(Fresh(why)), before);
    EXPECT_EQ(why, "");
}

TEST(MountTable, AnyOtherFileIsReadOnEveryCall) {
    char path[] = "/tmp/kr-mountinfo-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto write = [&](const char* text) {
        FILE* f = std::fopen(path, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    std::vector<NerMountEntry> first, second;
    int err = 0;
    ASSERT_TRUE(NerReadMountInfo(path, first, err));
    write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n90 22 0:77 / /mnt/x ro - vfat /dev/sdb1 ro\n");
    ASSERT_TRUE(NerReadMountInfo(path, second, err));
    ::unlink(path);
    EXPECT_EQ(Text(first), "/ ext4 rw /dev/sda1\n");
    EXPECT_EQ(Text(second), "/ ext4 rw /dev/sda1\n/mnt/x vfat ro /dev/sdb1\n");
}

// Threads asking at once, some while the table is being read, each get the whole table.
TEST(MountTable, ThreadsAskingTogetherEachGetTheWholeTable) {
    std::string why;
    const std::string kernel = Text(Fresh(why));
    ASSERT_EQ(why, "");
    std::vector<std::string> wrong(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < wrong.size(); ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200 && wrong[i].empty(); ++n) {
                std::string failure;
                const std::string got = Text(Own(failure));
                if (got != kernel || !failure.empty())
                    wrong[i] = failure + got;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& w : wrong)
        EXPECT_EQ(w, "");
}
