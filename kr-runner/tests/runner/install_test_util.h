// The install and uninstall tests' computer: the runner's test profile (its own platform root,
// so the machine hive is the test's), the fake service back end, no nft (the firewall steps
// fail and are logged), an account database of the test's own, a programs' folder inside an
// install prefix, the user's XDG folders, and the machine's server folders.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kr-runner/runner/post-install.h"
#include "kr-runner/runner/scheduler-ops.h"
#include "kr-runner/runner/stop-uninstall.h"
#include "kr-runner/tests/runner/runner_test_util.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "platform/errors.h"
#include "platform/service.h"
#include "portable/formats/ner-crypt.h"
#include "platform/users.h"
#include "portable/system/ner-path.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/runner-services.h"
#include "synclib/setup/server-service.h"
#include "windows/system/SafeRegKey.h"

namespace runnertest {

// Surrounds an install test with a throwaway machine. SetUp points process-wide hooks (service
// back end, scheduler, install prefix, account files, environment variables, bookmarks folder) at
// objects and folders of the test, and TearDown puts them back. In between, a test runs the
// program through Install and reads the outcome with the small helpers: registry values, services
// in the fake back end, files by path. As the hooks belong to the process and not to the fixture,
// one that is added to SetUp needs its counterpart in TearDown, or a later test inherits it.
constexpr const char* kTester = "tester";
// Has to differ from the uid the tests run under: SetUp's passwd file gives that uid to tester and
// this one to the second account.
constexpr uint32_t kOtherUid = 54321;

inline void WriteText(const std::string& path, const std::string& text) {
    // An ofstream creates a file but no folders, so the parents are made first. An existing file
    // is replaced, not appended to.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

inline std::string MachineString(const char16_t* key, const char16_t* name) {
    CStringW value;
    NER::NerRegReadString(value, HKEY_LOCAL_MACHINE, key, name);
    return Utf8(value);
}
inline std::string UserString(const char16_t* key, const char16_t* name) {
    CStringW value;
    NER::NerRegReadString(value, HKEY_CURRENT_USER, key, name);
    return Utf8(value);
}
// The result is wider than a DWORD so that -1 can mean a failed read: a stored 0xFFFFFFFF comes
// back as 4294967295.
inline int64_t MachineDword(const char16_t* key, const char16_t* name) {
    DWORD value = 0;
    CStringW why;
    if (!NER::NerRegReadDwordEx(value, HKEY_LOCAL_MACHINE, key, name, 0, why))
        return -1;
    return value;
}

// Makes the folders from the test's own temporary folder down to path (its parent when path is
// a file) passable for every user; the folders above the temporary folder are never touched.
inline void OpenTestFoldersTo(const std::string& testRoot, const std::string& path) {
    // Both paths are normalised as text, without resolving symbolic links, because the comparisons
    // below are textual too.
    const std::filesystem::path root = std::filesystem::path(testRoot).lexically_normal();
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    // Also true for a path that does not exist yet; the walk then starts at its parent.
    if (!std::filesystem::is_directory(p))
        p = p.parent_path();
    for (; !p.empty(); p = p.parent_path()) {
        // With root /tmp/t and path /tmp/t/a/b this gives "a/b", then "a", then "." at the root,
        // which is still opened before the loop ends. A path outside the root starts with ".." at
        // once, so nothing is changed.
        const auto rel = p.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            break;
        ::chmod(p.c_str(), 0755);
        if (p == root)
            break;
    }
}

class InstallTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        // The fixture keeps its own reference, so the tests query the same object that the code
        // under test changes.
        m_fake = std::make_shared<CNerFakeServiceBackend>();
        NerSetServiceBackend(m_fake);
        // The old scheduler entries are this test's, never the machine's crontab or timers.
        NER::KrSetSchedulerBackend(&m_scheduler);
        NER::KrSetNftProgramForTesting("-");
        m_prefix = m_profile.Path("opt/korvelan");
        // Plain files written without an execute bit: they are there to be found, not to be run.
        for (const char* program : {"korvelan", "kr-runner", "krcli", "kr-server", "krexplorer"})
            WriteText(Bin() + "/" + program, "#!/bin/sh\n");
        NER::KrSetSetupProgramFolderForTesting(W(Bin()));
        NER::KrSetInstallPrefixForTesting(W(m_prefix));
        m_home = m_profile.Path("home/tester");
        m_otherHome = m_profile.Path("home/other");
        std::filesystem::create_directories(m_home);
        std::filesystem::create_directories(m_otherHome);
        // The tester account takes the effective uid and gid, so files that the test creates
        // belong to it. Under uid and gid 1000 the line begins "tester:x:1000:1000:Tester:".
        WriteText(m_profile.Path("passwd"), std::string(kTester) + ":x:" + std::to_string(::geteuid()) + ":" +
                                                std::to_string(::getegid()) + ":Tester:" + m_home + ":/bin/sh\n" +
                                                "other:x:" + std::to_string(kOtherUid) + ":" +
                                                std::to_string(kOtherUid) + ":Other:" + m_otherHome + ":/bin/sh\n");
        WriteText(m_profile.Path("group"), "tester:x:" + std::to_string(::getegid()) + ":\nother:x:" +
                                               std::to_string(kOtherUid) + ":\n");
        NerSetAccountFilesForTesting(m_profile.Path("passwd").c_str(), m_profile.Path("group").c_str());
        // SUDO_UID makes the process look as if tester had started it through sudo. The empty text
        // beside PKEXEC_UID is not used, since the loop unsets that variable.
        m_env = {{"XDG_CONFIG_HOME", m_home + "/.config"},
                 {"XDG_DATA_HOME", m_home + "/.local/share"},
                 {"HOME", m_home},
                 {"SUDO_UID", std::to_string(::geteuid())},
                 {"PKEXEC_UID", ""}};
        for (auto& [name, value] : m_env) {
            const char* old = std::getenv(name.c_str());
            // The old text is copied before setenv can invalidate the pointer from getenv. The
            // flag keeps a variable that was unset apart from one that was set but empty.
            m_saved.push_back({name, old ? std::string(old) : std::string(), old != nullptr});
            if (name == "PKEXEC_UID")
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        // The server's folders and its bookmarks folder under the platform root.
        m_savedBookmarks = NER::g_sBookmarksFolder_Machine;
        std::filesystem::create_directories(m_profile.Path("server/Bookmarks"));
        NER::g_sBookmarksFolder_Machine = W(m_profile.Path("server/Bookmarks"));
        // The server's model is the process's: an earlier test's accounts go.
        NER::KrFileServer().DeleteAllUsers();
        DWORD eErr = 0;
        CStringW sErr;
        // By now all that TearDown restores has been saved, which matters because gtest runs
        // TearDown even when this assertion fails.
        ASSERT_TRUE(NER::KrFileServer().ComputeServerFolders(W(m_profile.Path("server")), eErr, sErr)) << Utf8(sErr);
    }
    void TearDown() override {
        for (const Saved& s : m_saved) {
            if (s.present)
                ::setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                ::unsetenv(s.name.c_str());
        }
        NER::g_sBookmarksFolder_Machine = m_savedBookmarks;
        NerSetAccountFilesForTesting(nullptr, nullptr);
        NER::KrSetInstallPrefixForTesting(CStringW());
        NER::KrSetSetupProgramFolderForTesting(CStringW());
        NER::KrSetNftProgramForTesting("");
        NerSetServiceBackend(nullptr);
        // The scheduler back end is a member of this fixture, so the process has to drop its
        // pointer before the fixture is destroyed.
        NER::KrSetSchedulerBackend(nullptr);
        RunnerTest::TearDown();
    }
    std::string Bin() const { return m_prefix + "/bin"; }
    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
    bool ServiceExists(const std::string& name) {
        // The error is dropped: a query that fails is reported just by its false result.
        NerScError err;
        return m_fake->Exists(name, err);
    }
    bool ServiceRuns(const std::string& name) {
        NerScStatus status;
        NerScError err;
        // False for a stopped service, a pending one and a failed query alike; a test that needs
        // the difference also asks ServiceExists.
        return m_fake->QueryStatus(name, status, err) && status.currentState == SERVICE_RUNNING;
    }
    // Follows the XDG_CONFIG_HOME that SetUp exports; the two have to change together.
    std::string Autostart(const char* file) const { return m_home + "/.config/autostart/" + file; }
    int Install(const std::vector<std::string>& options) {
        // The package path comes first and the caller's options follow in their order. SetUp
        // creates no file at this path.
        std::vector<std::string> words{"/install=/tmp/korvelan.deb"};
        words.insert(words.end(), options.begin(), options.end());
        return Main(words);
    }

    struct Saved {
        std::string name, value;
        bool present;
    };
    std::shared_ptr<CNerFakeServiceBackend> m_fake;
    CKrRecordingSchedulerBackend m_scheduler;
    std::string m_prefix, m_home, m_otherHome;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::vector<Saved> m_saved;
    CStringW m_savedBookmarks;
};

} // namespace runnertest
