// The job list's tests: a temporary profile (its own platform root, so the registry hives and
// the named objects of the test are its own), the program-wide flags put back after each test, a
// listener that records every notification as a line of text, and a copy of the test binary
// started in a role (optionally as another user) that talks to its parent over two pipes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-group.h"
#include "synclib/jobs/job-listener.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/sink_test_util.h"

namespace jobstest {

using synctest::Utf8;

inline CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(s.c_str());
}

// The profile of one test: KR_PLATFORM_ROOT, g_sProfileFolder and the sync library's profile
// folder point into a temporary folder; every program-wide flag the job list reads is put back.
class Profile {
public:
    explicit Profile(const char* tag = "kr-jobs") : m_root(tag) {
        ::setenv("KR_PLATFORM_ROOT", m_root.Path("platform").c_str(), 1);
        std::filesystem::create_directories(m_root.Path("platform"));
        std::filesystem::create_directories(m_root.Path("profile"));
        m_sOldProfile = NER::g_sProfileFolder;
        m_oldOptions = NER::g_SyncLibOptions;
        NER::g_sProfileFolder = W(m_root.Path("profile"));
        NER::g_SyncLibOptions.m_sProfileFolder = NER::g_sProfileFolder;
        // A job list loaded by an earlier test points the accounts store into that test's
        // profile, which is gone: this one's store follows its own profile.
        m_sOldAccounts = NER::KrGetAccountsStorePath();
        NER::KrSetAccountsStorePath(CStringW());
    }
    ~Profile() {
        NER::KrSetAccountsStorePath(m_sOldAccounts);
        NER::g_sProfileFolder = m_sOldProfile;
        NER::g_SyncLibOptions = m_oldOptions;
        NER::g_pfnCanRunJob = nullptr;
        NER::g_bAutoSuspended = false;
        NER::g_bSleeping = false;
        NER::g_bUnattendedRunner = false;
        NER::g_bJobServerRunner = false;
        NER::g_bMainWindowProgram = false;
        NER::g_bShuttingDown = false;
        NER::g_bUnattendedMode = false;
        NER::KrSetJobsClockForTesting(nullptr);
        ::unsetenv("KR_PLATFORM_ROOT");
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    const std::string& Root() const { return m_root.Path(); }
    std::string Path(const std::string& rel) const { return m_root.Path(rel); }
    std::string ProfilePath(const std::string& rel = "") const {
        return rel.empty() ? m_root.Path("profile") : m_root.Path("profile/" + rel);
    }
    // A file:// URL of a folder below the temporary folder, made when missing, by its real path.
    CStringW Url(const std::string& rel) const {
        std::filesystem::create_directories(m_root.Path(rel));
        return u"file://" + W(std::filesystem::canonical(m_root.Path(rel)).string());
    }

private:
    testutil::TempFolder m_root;
    CStringW m_sOldProfile;
    CStringW m_sOldAccounts;
    NER::KrSyncLibOptions m_oldOptions;
};

// The process's file systems for a test: the local one alone, as the jobs' folders need it;
// false (and the test's failure) when it cannot be registered.
inline bool UseLocalFileSystems() {
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = NER::KrFillFileSysList(makers, nullptr, eErr, sErr);
    EXPECT_TRUE(ok) << Utf8(sErr);
    return ok;
}

// Every notification as one line: "created A", "state A", "progress A 50", "changed A",
// "removed A", "renamed B<-A", "moved 0->2", "current G/A" (empty names for none),
// "group+ G", "join A/G", "leave A/G", "group-renamed H<-G", "group- G".
class RecordingListener : public NER::IJobStorageListener {
public:
    void OnJobCreated(CSyncJobFromList* pJob) override { Add("created " + Name(pJob)); }
    void OnJobStateChanged(CSyncJobFromList* pJob) override { Add("state " + Name(pJob)); }
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW&) override {
        Add("progress " + Name(pJob) + " " + std::to_string(percent));
    }
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob&) override { Add("changed " + Name(pJob)); }
    void OnJobRemoved(CSyncJobFromList* pJob) override { Add("removed " + Name(pJob)); }
    void OnJobRenamed(const CStringW& sNew, const CStringW& sOld) override {
        Add("renamed " + Utf8(sNew) + "<-" + Utf8(sOld));
    }
    void OnJobMoved(int32_t from, int32_t to) override {
        Add("moved " + std::to_string(from) + "->" + std::to_string(to));
    }
    void JobSetCurrentWithGroup(NER::CJobGroup* pGroup, CSyncJobFromList* pJob) override {
        Add("current " + (pGroup != nullptr ? Utf8(pGroup->Name) : std::string()) + "/" + Name(pJob));
    }
    void OnGroupAdded(const CStringW& g) override { Add("group+ " + Utf8(g)); }
    void OnJobAddedToGroup(const CStringW& j, const CStringW& g) override {
        Add("join " + Utf8(j) + "/" + Utf8(g));
    }
    void OnJobRemovedFromGroup(const CStringW& j, const CStringW& g) override {
        Add("leave " + Utf8(j) + "/" + Utf8(g));
    }
    void OnGroupRenamed(const CStringW& n, const CStringW& o) override {
        Add("group-renamed " + Utf8(n) + "<-" + Utf8(o));
    }
    void OnGroupRemoved(const CStringW& g) override { Add("group- " + Utf8(g)); }

    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    const std::vector<std::string>& Events() const { return m_events; }

protected:
    void Add(const std::string& e) { m_events.push_back(m_sPrefix + e); }
    static std::string Name(CSyncJobFromList* pJob) {
        return pJob != nullptr ? Utf8(pJob->m_options.Name) : "";
    }

public:
    std::string m_sPrefix;

private:
    std::vector<std::string> m_events;
};

// Waits, in steps of 100 ms, up to 60 seconds for the condition (the monitors act once a
// second; the bound only keeps a broken monitor from hanging the test).
inline bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 600; ++i) {
        if (cond())
            return true;
        ::usleep(100000);
    }
    return cond();
}

// The three system groups as the main window program's loader makes them.
inline void AddSystemGroups(NER::CKorvelanSettings& s) {
    const std::pair<const char16_t*, int32_t> groups[] = {{u"All Jobs", NER::KR_GROUP_ALL_JOBS},
                                                          {u"Sync Jobs", NER::KR_GROUP_SYNC_JOBS},
                                                          {u"Backup Jobs", NER::KR_GROUP_BACKUP_JOBS}};
    for (const auto& [name, type] : groups) {
        NER::CJobGroup g;
        g.Name = name;
        g.Type = type;
        s.PutGroupCopy(g);
    }
}

// A job of the list made from a name and a direction, with both sides given.
inline CSyncJobFromList* AddJob(NER::CKorvelanSettings& s, const CStringW& name, int32_t direction = 0,
                                const CStringW& left = u"file:///tmp/kr-none-left",
                                const CStringW& right = u"file:///tmp/kr-none-right") {
    CSyncJob job;
    CStringW sErr;
    EXPECT_TRUE(CSyncJob::InitNewJob(name, direction, left, right, &job, sErr)) << Utf8(sErr);
    CSyncJobFromList* p = s.AddJob(job, &sErr);
    EXPECT_NE(p, nullptr) << Utf8(sErr);
    return p;
}

inline std::vector<std::string> JobNames(NER::CKorvelanSettings& s) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < s.GetJobCount(); ++i)
        names.push_back(Utf8(s.GetJobAt(i)->m_options.Name));
    return names;
}

// The environment variable that tells a started copy of the test binary its role.
constexpr const char* kRoleVariable = "KR_JOBS_TEST_ROLE";

inline const char* Role() {
    return std::getenv(kRoleVariable);
}

// A copy of the test binary running one hidden test in a role, with the parent's environment.
// With a user id it first becomes that user (groups, group, user), as setpriv would, then starts
// the copy, so the copy uses named objects of its own. Parent and child speak one byte at a time:
// the child's Tell reaches the parent's Hear and the parent's Tell the child's Hear.
class Child {
public:
    Child(const char* hiddenTest, const std::string& role, int uid = -1) {
        int toParent[2], toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        const std::string filter = std::string("--gtest_filter=") + hiddenTest;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 1);
            ::setenv(kRoleVariable, role.c_str(), 1);
            ::setenv("KR_JOBS_TEST_WRITE_FD", std::to_string(toParent[1]).c_str(), 1);
            ::setenv("KR_JOBS_TEST_READ_FD", std::to_string(toChild[0]).c_str(), 1);
            if (uid >= 0) {
                const gid_t gid = static_cast<gid_t>(uid);
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
                    ::setuid(static_cast<uid_t>(uid)) != 0)
                    ::_exit(126);
            }
            char self[] = "/proc/self/exe";
            char also[] = "--gtest_also_run_disabled_tests";
            std::vector<char> f(filter.begin(), filter.end());
            f.push_back('\0');
            char* argv[] = {self, f.data(), also, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_read = toParent[0];
        m_write = toChild[1];
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_read >= 0)
            ::close(m_read);
        if (m_write >= 0)
            ::close(m_write);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The child's next byte, or -1 when it ended without one.
    int Hear() {
        unsigned char c = 0;
        return m_read >= 0 && ::read(m_read, &c, 1) == 1 ? c : -1;
    }
    void Tell(char c) { (void)!::write(m_write, &c, 1); }
    // The child's exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_read = -1;
    int m_write = -1;
    bool m_reaped = false;
};

// In the child: a byte to the parent, and the parent's next byte (-1 when it went away).
inline void TellParent(char c) {
    if (const char* fd = std::getenv("KR_JOBS_TEST_WRITE_FD"))
        (void)!::write(std::atoi(fd), &c, 1);
}
inline int HearParent() {
    const char* fd = std::getenv("KR_JOBS_TEST_READ_FD");
    unsigned char c = 0;
    return fd != nullptr && ::read(std::atoi(fd), &c, 1) == 1 ? c : -1;
}

} // namespace jobstest
