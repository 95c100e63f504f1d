// The end of a program started beside the display: a hold of one that had ended already leaves
// its number, free from then on, to the program that takes it next.
//
// Runs in a process number space of its own, where the next number can be chosen, so the ended
// program's number is given to a stranger on purpose.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform-x11/tests/support/x11_test_util.h"

namespace {

// A program that ends at once.
class ShortChild : public NER::gui::test::QuietChild {
public:
    bool Start() {
        const char* const argv[] = {"true", nullptr};
        return Spawn(argv);
    }
};

enum Outcome {
    kStrangerLives = 0,
    kNoStart = 2,
    kHeldAnEndedProgram = 3,
    kNoStranger = 4,
    kStrangerEnded = 5,
    kStrangerSignalled = 6,
};

// In the number space's first process: the program ends, a hold finds it ended, a stranger takes
// its number, and then the program's end comes.
int EndAfterAHoldOfAnEndedProgram() {
    pid_t ended = -1;
    {
        ShortChild child;
        if (!child.Start())
            return kNoStart;
        // The program's number, as its only child: gone once it is reaped.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0)
            return kNoStart;
        ended = info.si_pid;
        if (child.Hold())
            return kHeldAnEndedProgram;
        std::ofstream(std::string("/proc/sys/kernel/ns_last_pid")) << ended - 1;
        const pid_t stranger = ::fork();
        if (stranger == 0) {
            for (;;)
                ::pause();
        }
        if (stranger != ended) {
            if (stranger > 0)
                ::kill(stranger, SIGKILL);
            return kNoStranger;
        }
        // The object's end, as a test's end comes after a failed hold.
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return kStrangerEnded; // reaped by the end's wait: the stop went to it
    if (info.si_pid != 0)
        return kStrangerSignalled;
    ::kill(ended, SIGKILL);
    int status = 0;
    ::waitpid(ended, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? kStrangerLives : kStrangerSignalled;
}

TEST(QuietChildEnd, AHoldThatFoundTheProgramEndedLeavesItsNumberToTheNextProgram) {
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(77);
        const pid_t first = ::fork();
        if (first == 0)
            ::_exit(EndAfterAHoldOfAnEndedProgram());
        int status = 0;
        if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status))
            ::_exit(1);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no process number space of its own can be made here (it needs root)";
    switch (WEXITSTATUS(status)) {
    case kStrangerLives:
        break;
    case kNoStart:
        FAIL() << "the short program did not start";
    case kHeldAnEndedProgram:
        FAIL() << "a program that had ended was held";
    case kNoStranger:
        FAIL() << "the stranger did not get the ended program's number";
    case kStrangerEnded:
    case kStrangerSignalled:
        FAIL() << "the end signalled the stranger on the ended program's number";
    default:
        FAIL() << "the number space's first process ended with " << WEXITSTATUS(status);
    }
}

} // namespace
