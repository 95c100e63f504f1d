// Two syncs started together over a shared folder, each in a process of its own: the same job run
// twice, and two jobs whose right sides are one folder. Of the two runs exactly one may hold the
// locks: the run that got them waits in its decision until the other run has ended, so a second
// run that took a lock too would be seen waiting beside it. After every round the run that synced
// left the shared folder as its own left side holds it, and the refused run changed nothing there,
// so no version that a run brought is overwritten behind its back.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "synclib/tests/support/exec_test_util.h"

namespace {

using exectest::Utf8;

constexpr int kRounds = 200;

struct RaceCase {
    const char* name;
    bool sameJob; // one job run twice, or two jobs sharing their right side
};

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderLockRace : public exectest::LocalJob, public ::testing::WithParamInterface<RaceCase> {
protected:
    // The outcome of one child's run.
    struct Child {
        pid_t pid = -1;
        int doneFd = -1; // hangs up when the child ends, however it ends
        bool reached = false;
        bool ended = false;
        bool ok = false;
    };

    std::string Folder(int round, const char* name) const {
        return m_root + "/r" + std::to_string(round) + "/" + name;
    }

    // The child's whole run: its job over its folders, locking during the analysis as a sync run
    // of the job list does; it reports when it holds the locks and waits for the parent's word.
    [[noreturn]] void RunChild(int round, int index, int startFd, int reachedFd, int goFd) {
        const bool sameJob = GetParam().sameJob;
        m_job.m_options.Name = sameJob ? u"Race job" : (index == 0 ? u"Race job A" : u"Race job B");
        const char* left = sameJob || index == 0 ? "A" : "B";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl =
            u"file://" + NER::NerPathFromNative(Folder(round, left).c_str());
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl =
            u"file://" + NER::NerPathFromNative(Folder(round, "S").c_str());
        const std::string profile = Folder(round, index == 0 ? "profile0" : "profile1");
        std::filesystem::create_directories(profile);
        g_SyncLibOptions.m_sProfileFolder = NER::NerPathFromNative(profile.c_str());
        exectest::DecisionOverride() = [reachedFd, goFd, index](CSyncJob&) {
            const char me = static_cast<char>('0' + index);
            (void)!::write(reachedFd, &me, 1);
            char go = 0;
            (void)!::read(goFd, &go, 1);
        };
        char start = 0;
        (void)!::read(startFd, &start, 1);
        m_job.m_nRunMode = 2;
        const bool ok = RunSync();
        testutil::WriteAll(Folder(round, index == 0 ? "run0.txt" : "run1.txt"), m_runTextA);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
    }

    // Starts both runs at once and lets the holder of the locks go once the other has ended (or,
    // when both hold them, at once). False when the round could not be run.
    bool RunRound(int round, Child (&children)[2], int& holders) {
        int start[2], reached[2], go[2];
        if (::pipe(start) != 0 || ::pipe(reached) != 0 || ::pipe(go) != 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            int done[2];
            if (::pipe(done) != 0)
                return false;
            std::fflush(stdout);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(done[0]);
                ::close(start[1]);
                ::close(reached[0]);
                ::close(go[1]);
                RunChild(round, i, start[0], reached[1], go[0]);
            }
            ::close(done[1]);
            children[i].pid = pid;
            children[i].doneFd = done[0];
        }
        ::close(start[0]);
        ::close(reached[1]);
        ::close(go[0]);
        const char both[2] = {1, 1};
        (void)!::write(start[1], both, 2);
        ::close(start[1]);
        holders = 0;
        int released = 0;
        bool reachedOpen = true;
        while (!children[0].ended || !children[1].ended) {
            pollfd fds[3] = {
                {children[0].doneFd, POLLIN, 0}, {children[1].doneFd, POLLIN, 0}, {reached[0], POLLIN, 0}};
            for (int i = 0; i < 2; ++i)
                if (children[i].ended)
                    fds[i].fd = -1;
            if (!reachedOpen)
                fds[2].fd = -1;
            if (::poll(fds, 3, -1) < 0)
                continue;
            if (fds[2].revents & POLLIN) {
                char who = 0;
                if (::read(reached[0], &who, 1) == 1 && (who == '0' || who == '1')) {
                    children[who - '0'].reached = true;
                    ++holders;
                }
            } else if (fds[2].revents & (POLLHUP | POLLERR)) {
                reachedOpen = false;
            }
            for (int i = 0; i < 2; ++i) {
                if (!children[i].ended && (fds[i].revents & (POLLHUP | POLLIN | POLLERR))) {
                    children[i].ended = true;
                    int status = 0;
                    ::waitpid(children[i].pid, &status, 0);
                    children[i].ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                    ::close(children[i].doneFd);
                }
            }
            // A holder goes on when the other run has ended, or when both hold the locks.
            const int holding = (children[0].reached && !children[0].ended ? 1 : 0) +
                                (children[1].reached && !children[1].ended ? 1 : 0);
            const bool otherEnded =
                (children[0].reached && children[1].ended) || (children[1].reached && children[0].ended);
            if (holding > 0 && released < holders && (holders == 2 || otherEnded)) {
                const char word[2] = {1, 1};
                const int n = holders - released;
                (void)!::write(go[1], word, static_cast<size_t>(n));
                released += n;
            }
        }
        ::close(reached[0]);
        ::close(go[1]);
        return true;
    }
};

TEST_P(FolderLockRace, ExactlyOneOfTwoRunsStartedTogetherLocks) {
    const bool sameJob = GetParam().sameJob;
    int refusedForTheLock = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string a = Folder(round, "A"), b = Folder(round, "B"), s = Folder(round, "S");
        std::filesystem::create_directories(a);
        std::filesystem::create_directories(b);
        std::filesystem::create_directories(s);
        testutil::WriteAll(a + "/f.txt", "A" + std::to_string(round));
        testutil::WriteAll(b + "/f.txt", "B" + std::to_string(round));
        Child children[2];
        int holders = 0;
        ASSERT_TRUE(RunRound(round, children, holders)) << "round " << round;
        EXPECT_EQ(holders, 1) << "round " << round << ": both runs took the locks";
        int synced = 0;
        for (int i = 0; i < 2; ++i) {
            const std::string text = testutil::ReadAll(Folder(round, i == 0 ? "run0.txt" : "run1.txt"));
            const std::string left = sameJob || i == 0 ? a : b;
            const std::string own = (sameJob || i == 0 ? "A" : "B") + std::to_string(round);
            // A run's left side keeps its own version; one that synced left the shared folder
            // holding it, and one that did not was refused for the other's lock.
            EXPECT_EQ(testutil::ReadAll(left + "/f.txt"), own) << "round " << round;
            if (children[i].ok) {
                ++synced;
                EXPECT_EQ(testutil::ReadAll(s + "/f.txt"), own)
                    << "round " << round << ": the version run " << i
                    << " synced was overwritten behind its back";
            } else if (text.find("Another job is Syncing in folder") != std::string::npos) {
                ++refusedForTheLock;
            } else {
                ADD_FAILURE() << "round " << round << ": run " << i << " failed otherwise: " << text;
            }
        }
        EXPECT_EQ(synced, 1) << "round " << round;
        // No lock is left behind by either run.
        EXPECT_FALSE(std::filesystem::exists(s + "/_krdata_/lock.krl")) << "round " << round;
        if (HasFailure())
            break;
    }
    EXPECT_EQ(refusedForTheLock, kRounds);
}

INSTANTIATE_TEST_SUITE_P(TwoProcesses, FolderLockRace,
                         ::testing::Values(RaceCase{"SameJob", true}, RaceCase{"TwoJobsShareAFolder", false}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
