// Who runs a profile's unattended jobs: the process that holds the profile's runner lock, named by
// its command line, else the user's runner service while the service manager says it runs, else
// nobody; and the start of the desktop's runner when nobody runs them, which waits for the new
// runner's lock and starts nothing while a runner runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/service.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/process_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/runner/unattended-runner.h"
#include "synclib/setup/runner-services.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::Utf8;

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(s.c_str());
}

// Waits for a state under one deadline.
template <class F>
bool WaitFor(F done, int ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A process that holds the profile's local runner lock under the command line it is given
// (argv[0] included), until it is ended.
class LockHolder {
public:
    LockHolder(const std::string& lockFile, const std::vector<std::string>& commandLine) {
        int gate[2];
        if (::pipe(gate) != 0)
            return;
        std::vector<std::string> args = {commandLine.front(), "-c", "read x"};
        args.insert(args.end(), commandLine.begin() + 1, commandLine.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls until the program runs.
            const int fd = ::open(lockFile.c_str(), O_RDWR);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(3);
            ::dup2(gate[0], 0);
            ::close(gate[1]);
            ::execv("/bin/sh", argv.data());
            ::_exit(4);
        }
        ::close(gate[0]);
        m_gate = gate[1];
    }
    ~LockHolder() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_gate >= 0)
            ::close(m_gate);
    }

private:
    pid_t m_pid = -1;
    int m_gate = -1;
};

class UnattendedRunner : public ::testing::Test {
protected:
    void SetUp() override {
        m_profile = m_root.Path("profile");
        std::filesystem::create_directories(m_profile);
        // The lock folder and file, as a runner makes them.
        KrRunnerInstanceLock made;
        DWORD e = 0;
        CStringW t;
        ASSERT_EQ(made.Take(W(m_profile), false, e, t), KrRunnerInstanceLock::kTaken) << Utf8(t);
        m_lockFile = m_profile + "/locks/" + Utf8(KrRunnerLockFileName(false));
        UseService(false);
    }
    void TearDown() override {
        ::NerSetServiceBackend(nullptr);
        NER::KrSetSetupProgramFolderForTesting(CStringW());
        int pid = 0;
        // The started runner is nobody's child here: once it ended, its number can be another
        // program's.
        const std::string started = ReadFile(m_profile + "/pid");
        if (!started.empty())
            testutil::SignalIfStill(std::stoi(started), "/profile=" + m_profile, SIGKILL);
        WaitFor([&] { return !KrRunnerLockHolder(W(m_profile), false, pid); });
    }
    // This user's runner service on a fake service manager, running or missing.
    void UseService(bool bRunning) {
        auto fake = std::make_shared<::CNerFakeServiceBackend>();
        if (bRunning) {
            NerScServiceConfig config;
            config.name = NER::NerWideToUtf8(KrRunnerServiceName(NER::NerGetUserName())).GetString();
            config.commandLine = "/usr/bin/true";
            NerScError err;
            ASSERT_TRUE(fake->Create(config, err));
            fake->SetState(config.name, SERVICE_RUNNING);
        }
        ::NerSetServiceBackend(fake);
    }
    KrRunnerKind Who() { return KrWhoRunsUnattendedJobs(W(m_profile)); }

    testutil::TempFolder m_root{"kr-unattended"};
    std::string m_profile;
    std::string m_lockFile;
};

TEST_F(UnattendedRunner, TheLockHolderByItsCommandLineElseTheServiceElseNobody) {
    EXPECT_EQ(Who(), KrRunnerKind::kNone);
    UseService(true);
    EXPECT_EQ(Who(), KrRunnerKind::kService) << "a runner service that is starting";
    UseService(false);
    const struct {
        std::vector<std::string> commandLine;
        KrRunnerKind kind;
    } cases[] = {
        {{"/opt/korvelan/bin/kr-runner", "/profile=/p", "/lo-runner"}, KrRunnerKind::kDesktop},
        {{"/opt/korvelan/bin/krcli", "/runner-service=/p"}, KrRunnerKind::kService},
        {{"/opt/korvelan/bin/krcli", "/profile=/p", "/runner"}, KrRunnerKind::kCommandLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine.front() + " " + c.commandLine.back());
        auto holder = std::make_unique<LockHolder>(m_lockFile, c.commandLine);
        ASSERT_TRUE(WaitFor([&] { return Who() == c.kind; })) << "the holder is seen as its kind";
        // While one holds the lock, another runner is held off, and the look at it held none off.
        KrRunnerInstanceLock second;
        DWORD e = 0;
        CStringW t;
        EXPECT_EQ(second.Take(W(m_profile), false, e, t), KrRunnerInstanceLock::kHeld);
        holder.reset();
        ASSERT_TRUE(WaitFor([&] { return Who() == KrRunnerKind::kNone; }));
        EXPECT_EQ(second.Take(W(m_profile), false, e, t), KrRunnerInstanceLock::kTaken)
            << "a look at a free lock leaves it free";
        second.Release();
    }
    EXPECT_EQ(KrRunnerKindName(KrRunnerKind::kDesktop), u"Korvelan Runner (kr-runner)");
    EXPECT_EQ(KrRunnerKindName(KrRunnerKind::kService), u"Korvelan Runner Service");
    EXPECT_TRUE(KrRunnerKindName(KrRunnerKind::kNone).IsEmpty());
}

// A runner that starts while another program looks at its lock (the look holds it shared for a
// moment) waits for the look to end rather than give up as if another runner held it.
TEST_F(UnattendedRunner, ARunnerStartingDuringALookTakesItsLock) {
    const int look = ::open(m_lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0);
    KrRunnerInstanceLock::Result result = KrRunnerInstanceLock::kFailed;
    std::thread runner([&] {
        KrRunnerInstanceLock lock;
        DWORD e = 0;
        CStringW t;
        result = lock.Take(W(m_profile), false, e, t);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ::close(look);
    runner.join();
    EXPECT_EQ(result, KrRunnerInstanceLock::kTaken);
}

// The desktop's runner, a stand-in that takes the lock as kr-runner does and says how it was
// started.
TEST_F(UnattendedRunner, TheDesktopRunnerIsStartedOnlyWhenNobodyRunsTheJobsAndWaitedFor) {
    const std::string bin = m_root.Path("bin");
    std::filesystem::create_directories(bin);
    const std::string lockName = Utf8(KrRunnerLockFileName(false));
    testutil::WriteAll(bin + "/kr-runner", "#!/bin/sh\n"
                                           "exec python3 -c 'import fcntl, os, sys, time\n"
                                           "p = sys.argv[1][len(\"/profile=\"):]\n"
                                           "open(p + \"/args\", \"w\").write(\" \".join(sys.argv[1:]))\n"
                                           "f = open(p + \"/locks/" +
                                               lockName +
                                               "\", \"a\")\n"
                                               "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                               "open(p + \"/pid\", \"w\").write(str(os.getpid()))\n"
                                               "time.sleep(120)' \"$@\"\n");
    ::chmod((bin + "/kr-runner").c_str(), 0755);
    NER::KrSetSetupProgramFolderForTesting(W(bin));
    EXPECT_EQ(Utf8(KrDesktopRunnerProgram()), bin + "/kr-runner");

    KrRunnerKind kind = KrRunnerKind::kNone;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(KrStartDesktopRunner(W(m_profile), 30000, kind, e, t)) << Utf8(t);
    EXPECT_EQ(kind, KrRunnerKind::kDesktop);
    EXPECT_EQ(ReadFile(m_profile + "/args"), "/profile=" + m_profile + " /lo-runner");
    const std::string pid = ReadFile(m_profile + "/pid");

    // A runner runs: nothing more is started.
    std::filesystem::remove(m_profile + "/args");
    ASSERT_TRUE(KrStartDesktopRunner(W(m_profile), 30000, kind, e, t)) << Utf8(t);
    EXPECT_EQ(kind, KrRunnerKind::kDesktop);
    EXPECT_FALSE(std::filesystem::exists(m_profile + "/args"));
    EXPECT_EQ(ReadFile(m_profile + "/pid"), pid);
}

TEST_F(UnattendedRunner, ARunnerThatTakesNoLockOrCannotStartIsReported) {
    const std::string bin = m_root.Path("bin");
    std::filesystem::create_directories(bin);
    NER::KrSetSetupProgramFolderForTesting(W(bin));
    KrRunnerKind kind = KrRunnerKind::kDesktop;
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(KrStartDesktopRunner(W(m_profile), 2000, kind, e, t));
    EXPECT_EQ(kind, KrRunnerKind::kNone);
    EXPECT_NE(Utf8(t).find("Cannot start " + bin + "/kr-runner: "), std::string::npos) << Utf8(t);

    testutil::WriteAll(bin + "/kr-runner", "#!/bin/sh\nexit 0\n");
    ::chmod((bin + "/kr-runner").c_str(), 0755);
    t.Empty();
    EXPECT_FALSE(KrStartDesktopRunner(W(m_profile), 500, kind, e, t));
    EXPECT_NE(Utf8(t).find(bin + "/kr-runner did not start within 500 ms"), std::string::npos) << Utf8(t);
}

} // namespace
