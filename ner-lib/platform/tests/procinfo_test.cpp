/*
 * Checks how processes, their mapped files and their start times are read from a folder laid out
 * like /proc. Most of the functions take the root folder as an argument, so the same code runs
 * here against a folder made by FakeProc, with contents chosen for the edge cases, and against the
 * real /proc of the running test. The made-up folder allows exact expectations; the real one shows
 * that the format assumed there is the one the kernel writes. FakeProc has to outlive the calls
 * that read from it, since its folder goes with it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/procinfo.h"
#include "platform/tests/platform_test_util.h"

namespace {

// A folder laid out like /proc, removed with its contents at the end.
class FakeProc {
public:
    const std::string& Root() const { return m_tmp.Path(); }

    // One process folder; an empty exe target leaves the link out, a null cmdline the file.
    void Add(int pid, const std::string& comm, unsigned long flags, const std::string& exe,
             const char* cmdline = nullptr, size_t cmdlineLength = 0) {
        const std::string dir = Root() + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir);
        // The flags land in the ninth field, where the kernel puts them. The line stops a few
        // fields later and so has no start time; a test that needs one writes its own stat file.
        Write(dir + "/stat",
              std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 " + std::to_string(flags) + " 0 0 0 0\n");
        // The link's target need not exist, since only the text of the link matters.
        if (!exe.empty())
            std::filesystem::create_symlink(exe, dir + "/exe");
        // The length is given apart from the text because NUL bytes separate the arguments, and a
        // plain C string would end at the first. A null pointer leaves the file out, while an
        // empty string with length 0 makes an empty file.
        if (cmdline)
            Write(dir + "/cmdline", std::string(cmdline, cmdlineLength));
    }
    // Replaces what the file held before, which lets a test change a process's stat file between
    // two calls.
    void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

private:
    platformtest::TempFolder m_tmp{"kr-proc"};
};

// The name is the last part of the executable's path, else that of the first command line
// argument, else the short name from stat. So 300 is "my app" and not "ignored", 45 is "helper"
// and not "helper-short", and 46, with an empty command line, keeps its short name.
TEST(ProcInfo, ProcessesAreNamedByExecutableThenCommandLineThenShortName) {
    FakeProc proc;
    proc.Add(300, "ignored", 0, "/opt/My App/my app");
    proc.Add(12, "short", 0, "/usr/bin/tool (deleted)");
    // The one entry with flags other than 0, and the one that must come back as a kernel thread.
    proc.Add(2, "kthreadd", 0x00208040, "");
    static const char cmd[] = "/usr/lib/helper\0--flag\0";
    // Taking one off sizeof drops the NUL the compiler adds, but keeps the written one that ends
    // the last argument.
    proc.Add(45, "helper-short", 0, "", cmd, sizeof cmd - 1);
    // The short name itself holds brackets, so a reader that stops at the first ")" would cut it
    // to "odd".
    proc.Add(46, "odd) name (x", 0, "", "", 0);
    std::filesystem::create_directories(proc.Root() + "/self");
    std::filesystem::create_directories(proc.Root() + "/sys");
    // A process folder whose stat is gone: the process ended while the folder was read.
    std::filesystem::create_directories(proc.Root() + "/77");

    std::vector<NerProcessEntry> list;
    int err = -1;
    ASSERT_TRUE(NerListProcesses(proc.Root(), list, err));
    // Five of the eight folders: self and sys are not numbers, and 77 has no stat file. A process
    // that vanishes is left out and does not make the listing fail.
    ASSERT_EQ(list.size(), 5u);
    // In order of number, not in the order they were added, nor as text, where 12 would come
    // before 2.
    const int pids[] = {2, 12, 45, 46, 300};
    const char* names[] = {"kthreadd", "tool", "helper", "odd) name (x", "my app"};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].nPid, pids[i]);
        EXPECT_EQ(list[i].sName, names[i]);
        EXPECT_EQ(list[i].bKernelThread, pids[i] == 2) << names[i];
    }
    // The " (deleted)" that the kernel appends to the link of a removed file is no part of the
    // path.
    EXPECT_EQ(list[1].sExePath, "/usr/bin/tool");
    EXPECT_EQ(list[4].sExePath, "/opt/My App/my app");
    // Process 45 got its name from the command line, but that does not fill in the executable's
    // path.
    EXPECT_TRUE(list[2].sExePath.empty());
}

TEST(ProcInfo, UsableOnlyWithASelfEntry) {
    FakeProc proc;
    EXPECT_FALSE(NerProcRootUsable(proc.Root()));
    EXPECT_FALSE(NerProcRootUsable(proc.Root() + "/missing"));
    std::filesystem::create_directories(proc.Root() + "/self");
    EXPECT_TRUE(NerProcRootUsable(proc.Root()));
    EXPECT_TRUE(NerProcRootUsable(NerSystemProcRoot()));
}

TEST(ProcInfo, MissingFolderFails) {
    std::vector<NerProcessEntry> list;
    int err = 0;
    EXPECT_FALSE(NerListProcesses("/nonexistent-kr-proc", list, err));
    EXPECT_EQ(err, ENOENT);
}

TEST(ProcInfo, TheRunningSystemListsThisProcess) {
    std::vector<NerProcessEntry> list;
    int err = 0;
    ASSERT_TRUE(NerListProcesses(NerSystemProcRoot(), list, err));
    char exe[4096] = {};
    // readlink writes no closing NUL. The zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string self(exe);
    bool found = false;
    for (const NerProcessEntry& e : list)
        if (e.nPid == ::getpid()) {
            found = true;
            EXPECT_EQ(e.sExePath, self);
            EXPECT_EQ(e.sName, self.substr(self.rfind('/') + 1));
            EXPECT_FALSE(e.bKernelThread);
        }
    EXPECT_TRUE(found);
}

// Nine lines give four files. The program is mapped twice but listed once; [heap], [vdso], the
// line with a blank name and the short line name no file. Spaces inside a path are kept, and only
// the " (deleted)" at the end is cut off.
TEST(ProcInfo, MappedFilesAreDistinctAndInOrder) {
    const std::string maps =
        "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234  /usr/bin/prog\n"
        "55d0c0001000-55d0c0002000 r-xp 00001000 08:01 1234  /usr/bin/prog\n"
        "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0     [heap]\n"
        "7f0000000000-7f0000001000 r--p 00000000 08:01 99    /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f0000002000-7f0000003000 rw-s 00000000 00:05 77    /memfd:shm (deleted)\n"
        "7f0000003000-7f0000004000 r--p 00000000 08:01 55    /opt/my libs/lib one.so (deleted)\n"
        "7f0000004000-7f0000005000 r--p 00000000 00:00 0     \n"
        "7ffd00000000-7ffd00001000 r-xp 00000000 00:00 0     [vdso]\n"
        "short line\n";
    std::vector<std::string> files;
    NerParseMappedFiles(maps, files);
    const std::vector<std::string> expected = {"/usr/bin/prog", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                               "/memfd:shm", "/opt/my libs/lib one.so"};
    EXPECT_EQ(files, expected);
}

TEST(ProcInfo, OwnMapsHoldTheProgramFile) {
    std::vector<std::string> files;
    int err = 0;
    ASSERT_TRUE(NerListMappedFiles("/proc/self/maps", files, err));
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    ASSERT_FALSE(files.empty());
    // The kernel lists mappings by rising address, and the program's own file is expected to be
    // the lowest.
    EXPECT_EQ(files.front(), exe);
    EXPECT_FALSE(NerListMappedFiles("/nonexistent-kr-proc/self/maps", files, err));
    // The list was full from the call before, so a failing call must empty it and not leave old
    // entries behind.
    EXPECT_TRUE(files.empty());
}

TEST(ProcInfo, StartTicksTellAProcessFromALaterOneOfTheSameId) {
    FakeProc proc;
    const std::string dir = proc.Root() + "/41";
    std::filesystem::create_directories(dir);
    // A short name with ")" and spaces; starttime is field 22.
    proc.Write(dir + "/stat",
               "41 (a) b (c) S 1 41 41 0 -1 4194560 10 0 0 0 3 4 0 0 20 0 1 0 987654 123 456\n");
    unsigned long long ticks = 0;
    ASSERT_TRUE(NerGetProcessStartTicks(proc.Root(), 41, ticks));
    // Fields are counted from the last ")": the state "S" is field 3, which makes 987654 field 22.
    // Counting words from the start of the line would go wrong, because the name "a) b (c" holds
    // spaces.
    EXPECT_EQ(ticks, 987654u);
    // A line too short to hold a start time must fail. So must an id without a folder, and the id
    // 0.
    proc.Write(dir + "/stat", "41 (a) S 1 41\n");
    EXPECT_FALSE(NerGetProcessStartTicks(proc.Root(), 41, ticks));
    EXPECT_FALSE(NerGetProcessStartTicks(proc.Root(), 42, ticks));
    EXPECT_FALSE(NerGetProcessStartTicks(proc.Root(), 0, ticks));

    // The running process and its parent both have start times, and the child started later.
    unsigned long long self = 0, parent = 0;
    ASSERT_TRUE(NerGetProcessStartTicks(NerSystemProcRoot(), static_cast<int>(::getpid()), self));
    ASSERT_TRUE(NerGetProcessStartTicks(NerSystemProcRoot(), static_cast<int>(::getppid()), parent));
    // Equal values are allowed, since a parent and child started in quick succession can fall into
    // the same tick.
    EXPECT_GE(self, parent);
}

} // namespace
