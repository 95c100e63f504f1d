// The runner program's tests: a private profile (the job list's test profile, with its own
// platform root), the runner's hooks with a recording starter, recorded message boxes, a virtual
// clock and sleep, and a frame that records what the step asks of it; the program log's text.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/progress-popup.h"
#include "kr-runner/runner/runner-frame.h"
#include "kr-runner/runner/runner-hooks.h"
#include "kr-runner/runner/start-up.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace runnertest {

using jobstest::W;
using synctest::Utf8;

// The job list's clock, moved by the tests and by the recorded sleeps.
inline std::atomic<int64_t>& Now() {
    static std::atomic<int64_t> now{1'800'000'000};
    return now;
}
inline int64_t VirtualClock() {
    return Now().load();
}

struct Started {
    std::string program;
    std::string parameters;
};

// What the hooks were asked.
struct Record {
    std::mutex lock;
    std::vector<std::string> boxes;
    std::vector<Started> started;
    std::vector<int64_t> sleeps;
    int fileSystemStarts = 0;
    int framesMade = 0;
    bool startFails = false;
    // The Yes/No questions asked, and the answer each gets.
    std::vector<std::string> questions;
    bool answerYes = false;
    // Called in every sleep, with the number of sleeps so far.
    std::function<void(size_t)> onSleep;
};

// A frame that records the step's calls; its loop returns at once with 7.
class RecordingFrame : public NER::IKrRunnerFrame {
public:
    void SetBusy(bool bBusy) override { busy.push_back(bBusy); }
    void ExpireTooltipJobs(int64_t) override { ++expiries; }
    void StartStepTimer(uint32_t ms) override {
        timerOn = true;
        periods.push_back(ms);
    }
    void KillStepTimer() override { timerOn = false; }
    void PostClose(UINT_PTR reason) override { closes.push_back(reason); }
    void ShowTimedBox(const CStringW& sText, NER::KrRunnerBoxIcon) override { boxes.push_back(Utf8(sText)); }
    int RunMessageLoop() override { return 7; }

    std::vector<bool> busy;
    std::vector<uint32_t> periods;
    std::vector<UINT_PTR> closes;
    std::vector<std::string> boxes;
    int expiries = 0;
    bool timerOn = false;
};

inline NER::KrRunnerHooks RecordingHooks(Record& r) {
    NER::KrRunnerHooks hooks;
    hooks.showBox = [&r](const CStringW& sText, NER::KrRunnerBoxIcon) {
        std::lock_guard<std::mutex> hold(r.lock);
        r.boxes.push_back(Utf8(sText));
    };
    hooks.askYesNo = [&r](const CStringW& sQuestion) {
        std::lock_guard<std::mutex> hold(r.lock);
        r.questions.push_back(Utf8(sQuestion));
        return r.answerYes;
    };
    hooks.initFileSystems = [&r](DWORD&, CStringW&) {
        ++r.fileSystemStarts;
        return jobstest::UseLocalFileSystems();
    };
    hooks.startProgram = [&r](const CStringW& sProgram, const CStringW& sParameters, CStringW& sErr) {
        std::lock_guard<std::mutex> hold(r.lock);
        r.started.push_back({Utf8(sProgram), Utf8(sParameters)});
        if (r.startFails)
            sErr = u"no such program";
        return !r.startFails;
    };
    hooks.sleep = [&r](int64_t seconds) {
        r.sleeps.push_back(seconds);
        Now() += seconds;
        if (r.onSleep)
            r.onSleep(r.sleeps.size());
    };
    hooks.createFrame = [&r](CStringW&) -> std::unique_ptr<NER::IKrRunnerFrame> {
        ++r.framesMade;
        return std::make_unique<RecordingFrame>();
    };
    hooks.programPath = [](CStringW& sPath, CStringW&) {
        sPath = W(std::filesystem::read_symlink("/proc/self/exe").string());
        return true;
    };
    return hooks;
}

// Every log file below a folder, one after the other.
inline std::string LogsBelow(const std::string& folder) {
    NER::NerMainLog().Flush();
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".log")
            continue;
        std::ifstream in(it->path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

inline NerCmdLineArgs Args(const std::vector<std::string>& words) {
    NerCmdLineArgs args;
    for (const std::string& w : words)
        args.m_args.Add(W(w));
    return args;
}

// The runner's program-wide state put back after each test.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Now() = 1'800'000'000;
        NER::KrSetJobsClockForTesting(&VirtualClock);
        NER::KrSetRunnerHooks(RecordingHooks(m_record));
        NER::KrResetRunnerSteps();
        NER::g_bShowProgressMiniWindow = true;
        NER::g_bAllowUserToExit = true;
        NER::g_bRunnerCentralServerMode = false;
    }
    void TearDown() override {
        NER::KrSetRunnerHooks(NER::KrDefaultRunnerHooks());
        NER::KrSetJobsClockForTesting(nullptr);
    }
    std::string Profile() const { return m_profile.ProfilePath(); }
    std::string Logs() const { return LogsBelow(m_profile.ProfilePath()); }
    int Main(const std::vector<std::string>& words) {
        std::vector<std::string> all{"/profile=" + Profile()};
        all.insert(all.end(), words.begin(), words.end());
        return NER::KrRunnerWinMain(Args(all), RecordingHooks(m_record));
    }

    jobstest::Profile m_profile{"kr-runner"};
    Record m_record;
};

} // namespace runnertest

namespace runnertest {

// A program started with its arguments, its output into a file; killed when it goes.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& output) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            std::vector<char*> v;
            for (const std::string& a : argv)
                v.push_back(const_cast<char*>(a.c_str()));
            v.push_back(nullptr);
            ::execv(v[0], v.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // Only to the program while it is this object's: -1 (no fork) would reach every process,
    // and a reaped one's number is free for any program.
    void Signal(int sig) {
        if (m_pid > 0 && !m_reaped)
            ::kill(m_pid, sig);
    }
    // The exit code as a signed byte (-25 for 231), or -1000 when it did not exit normally.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1000;
        m_reaped = true;
        return WIFEXITED(status) ? static_cast<int>(static_cast<signed char>(WEXITSTATUS(status))) : -1000;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace runnertest
