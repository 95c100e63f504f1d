// The desktop's runner (kr-runner) as the window program starts it in a test: a stand-in in the
// program folder that takes the profile's runner lock as kr-runner does, adds a line of the
// arguments it got and one of its pid beside the profile's files at each start, and stays until
// it is ended. Every stand-in started goes with the object, and its lines with it.
//
// Threads: the test's thread.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/process_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/runner/runner-lock.h"

namespace korvelantest {

class RunnerStandIn {
public:
    // The stand-in goes into the folder; what earlier starts over the profile wrote goes.
    RunnerStandIn(const std::string& folder, const std::string& profile) : m_profile(profile) {
        std::filesystem::remove(profile + "/runner-args");
        std::filesystem::remove(profile + "/runner-pid");
        const std::string lockName = testutil::A(NER::NerWideToUtf8(NER::KrRunnerLockFileName(false)));
        testutil::WriteAll(folder + "/kr-runner",
                           "#!/bin/sh\n"
                           "exec python3 -c 'import fcntl, os, sys, time\n"
                           "p = sys.argv[1][len(\"/profile=\"):]\n"
                           "os.makedirs(p + \"/locks\", exist_ok=True)\n"
                           "f = open(p + \"/locks/" +
                               lockName +
                               "\", \"a\")\n"
                               "fcntl.flock(f, fcntl.LOCK_EX)\n"
                               "open(p + \"/runner-args\", \"a\").write(\" \".join(sys.argv[1:]) + \"\\n\")\n"
                               "open(p + \"/runner-pid\", \"a\").write(str(os.getpid()) + \"\\n\")\n"
                               "time.sleep(120)' \"$@\"\n");
        ::chmod((folder + "/kr-runner").c_str(), 0755);
    }
    ~RunnerStandIn() {
        EndAll();
        std::filesystem::remove(m_profile + "/runner-args");
        std::filesystem::remove(m_profile + "/runner-pid");
    }
    RunnerStandIn(const RunnerStandIn&) = delete;
    RunnerStandIn& operator=(const RunnerStandIn&) = delete;

    // The arguments of each start, a line a start.
    std::string Starts() const { return testutil::ReadAll(m_profile + "/runner-args"); }

    // Ends every stand-in started so far and waits (under one deadline) until none holds the
    // profile's lock; false when one still does. A stand-in is nobody's child here: the number
    // of one that ended (an earlier EndAll's, the object's end after a test's own EndAll) can be
    // another program's by now, so only a process that still runs over this profile is killed.
    bool EndAll() {
        std::istringstream pids(testutil::ReadAll(m_profile + "/runner-pid"));
        for (std::string pid; std::getline(pids, pid);)
            if (!pid.empty())
                testutil::SignalIfStill(std::stoi(pid), "/profile=" + m_profile, SIGKILL);
        const CStringW profile = NER::NerUtf8ToWide(m_profile.c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int holder = 0; NER::KrRunnerLockHolder(profile, false, holder);) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string m_profile;
};

} // namespace korvelantest
