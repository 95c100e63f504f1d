// The runner stand-in's end: the stand-ins that still run are killed, and the number of one that
// ended, which another program may have taken by then, is left alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "korvelan/tests/support/runner_stand_in.h"
#include "portable/tests/support/test_util.h"

namespace {

// A child of the test running the program; -1 when it cannot be started.
pid_t StartChild(const std::string& program, const std::string& argument) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST(RunnerStandInEnd, KillsTheStandInsThatRunAndLeavesAnEndedOnesNumberToItsNewOwner) {
    testutil::TempFolder root("kr-stand-in");
    const std::string folder = root.Path("bin"), profile = root.Path("profile");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(profile);
    korvelantest::RunnerStandIn standIn(folder, profile);

    // A stand-in started as the window program starts it: it writes its number once it holds
    // the lock.
    const pid_t runner = StartChild(folder + "/kr-runner", "/profile=" + profile);
    ASSERT_GT(runner, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testutil::ReadAll(profile + "/runner-pid").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(testutil::ReadAll(profile + "/runner-pid"), std::to_string(runner) + "\n");

    // Another program on the number of a stand-in that ended before.
    const pid_t stranger = StartChild("/bin/sleep", "300");
    ASSERT_GT(stranger, 0);
    {
        std::ofstream pids(profile + "/runner-pid", std::ios::app);
        pids << stranger << "\n";
    }

    EXPECT_TRUE(standIn.EndAll()) << "the stand-in let go of the profile's lock";
    int status = 0;
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the running stand-in is killed";
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // A second end (the object's own after a test's) finds nothing more to kill.
    EXPECT_TRUE(standIn.EndAll());
    // The stranger ends by the test's SIGTERM, unless an end's SIGKILL came first: that one is
    // taken at once, whatever comes after it.
    ::kill(stranger, SIGTERM);
    ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the program on an ended stand-in's number was killed";
}

} // namespace
