// Three jobs of one profile on one computer share the folder H (J1 = H-A, J2 = H-B, J3 = H-C), run
// as krcli. J1 is killed while it holds H's lock, before a slow copy. The lock it leaves
// names a process that is gone: the other jobs take it away and run at once, and J1's next run
// finishes its copy, instead of all of them being refused for two days as if another run held H.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krcli/tests/support/run_command.h"
#include "portable/tests/support/test_util.h"

#ifndef KR_KRCLI_PROGRAM
#error "the test program is built with KR_KRCLI_PROGRAM (the krcli executable)"
#endif

namespace {

namespace fs = std::filesystem;

class KilledLockHolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::canonical(m_tmp.Path()).string();
        for (const char* dir : {"H", "A", "B", "C", "root", "home", "config", "profile"})
            fs::create_directories(m_root + "/" + dir);
    }
    void TearDown() override {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
    }

    std::string Command(const std::vector<std::string>& args) const {
        std::string command = "env KR_PLATFORM_ROOT='" + m_root + "/root' HOME='" + m_root + "/home'" +
                              " XDG_CONFIG_HOME='" + m_root + "/config' COMPUTERNAME=alpha '" +
                              KR_KRCLI_PROGRAM + "' '/profile=" + m_root + "/profile'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        return command;
    }

    using Outcome = krclitest::Outcome;
    Outcome Krcli(const std::vector<std::string>& args) const { return krclitest::RunCommand(Command(args)); }
    // krcli in a child of its own, its output thrown away; the child's pid is m_child.
    void Start(const std::vector<std::string>& args) {
        const std::string command = "exec " + Command(args) + " >/dev/null 2>&1";
        m_child = ::fork();
        if (m_child == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(m_child, 0);
    }

    testutil::TempFolder m_tmp{"kr-killed-lock"};
    std::string m_root;
    pid_t m_child = -1;
};

TEST_F(KilledLockHolder, TheOtherJobsOfTheFolderRunAtOnce) {
    const std::string H = m_root + "/H";
    testutil::WriteAll(H + "/shared.txt", "on H\n");
    // J1 has a file to bring to H that takes it a minute at its speed limit.
    testutil::WriteAll(m_root + "/A/large.bin", std::string(4 << 20, 'x'));
    for (const char* job : {"J1", "J2", "J3"}) {
        const std::string leaf = m_root + "/" +
                                 std::string(job == std::string("J1")   ? "A"
                                             : job == std::string("J2") ? "B"
                                                                        : "C");
        std::vector<std::string> args = {"job-new", job, "/f1=" + H, "/f2=" + leaf};
        if (job == std::string("J1"))
            args.push_back("/speed-limit=64");
        const Outcome made = Krcli(args);
        ASSERT_NE(made.output.find(std::string("Job '") + job + "'"), std::string::npos) << made.output;
    }
    ASSERT_EQ(Krcli({"sync", "J2"}).code, 0);

    // J1 runs until it holds H's lock (its copy then takes a minute), then it is killed.
    const std::string lock = H + "/_krdata_/lock.krl";
    Start({"sync", "J1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(lock)) << "J1 did not lock H";
    ASSERT_EQ(::kill(m_child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(m_child, nullptr, 0), m_child);
    m_child = -1;
    ASSERT_TRUE(fs::exists(lock)) << "the kill left no lock";

    // The first of them takes the dead run's lock away.
    bool first = true;
    for (const char* job : {"J2", "J3"}) {
        SCOPED_TRACE(job);
        const Outcome run = Krcli({"sync", job});
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(run.output.find("Another job is Syncing"), std::string::npos) << run.output;
        if (first)
            EXPECT_NE(run.output.find("Deleted abandoned lock file at " + H), std::string::npos)
                << run.output;
        first = false;
    }
    EXPECT_EQ(testutil::ReadAll(m_root + "/C/shared.txt"), "on H\n");
    // The killed job itself finishes what it began.
    Krcli({"job-update", "J1", "/speed-limit=0"});
    const Outcome again = Krcli({"sync", "J1"});
    EXPECT_EQ(again.code, 0) << again.output;
    EXPECT_EQ(fs::file_size(H + "/large.bin"), 4u << 20);
}

} // namespace
