// The stop and uninstall sequence over the test's machine hive, the fake service back end,
// recorded close requests and a folder laid out like /proc: what each command removes, the wait
// for the programs of the prefix, and the hostile folders that must survive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kr-runner/tests/runner/install_test_util.h"

namespace {

using runnertest::InstallTest;
using runnertest::MachineDword;
using runnertest::MachineString;
using runnertest::W;
using runnertest::WriteText;

constexpr const char16_t* kProduct = u"Software\\Nerin Systems\\Korvelan";

class StopUninstall : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        m_proc = m_profile.Path("proc");
        std::filesystem::create_directories(m_proc + "/self");
        m_seams.procRoot = m_proc;
        m_seams.sessions = [] { return std::vector<uint32_t>{static_cast<uint32_t>(::geteuid())}; };
        m_seams.closeWindows = [this](const CStringW& sClass, const CStringW&, CStringW&) {
            if (!sClass.IsEmpty())
                m_closed.push_back(runnertest::Utf8(sClass));
            return true;
        };
        m_seams.closeMarkedDialogs = [this] { ++m_markedCloses; };
        m_seams.confirm = [this](bool& bDelete) {
            bDelete = m_checkBox;
            return m_agree;
        };
        m_seams.askYesNo = [this](const CStringW& q) {
            m_questions.push_back(runnertest::Utf8(q));
            return m_yes;
        };
        m_seams.status = [this](const CStringW& line) { m_status.push_back(runnertest::Utf8(line)); };
        m_seams.openPage = [this](const CStringW& address, CStringW&) {
            m_pages.push_back(runnertest::Utf8(address));
            return true;
        };
        NER::KrSetStopSeamsForTesting(&m_seams);
        // The private data the uninstall may delete: the profile, the tester's.
        WriteText(Profile() + "/jobs.tix", "jobs");
    }
    void TearDown() override {
        NER::KrSetStopSeamsForTesting(nullptr);
        InstallTest::TearDown();
    }
    // A process whose program is path, as /proc shows it.
    void AddProcess(int pid, const std::string& path) {
        const std::string dir = m_proc + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(path, dir + "/exe");
        WriteText(dir + "/stat", std::to_string(pid) + " (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        WriteText(dir + "/cmdline", path + std::string(1, '\0'));
    }
    // Installed as the main program alone, so every service and value is there.
    void InstallFirst(const std::vector<std::string>& options = {}) {
        ASSERT_EQ(0, Install(options)) << (m_record.boxes.empty() ? "" : m_record.boxes[0]);
        ASSERT_TRUE(ServiceExists("korvelan-server"));
        m_record.boxes.clear();
        m_record.started.clear();
    }

    std::string m_proc;
    KrStopSeams m_seams;
    std::vector<std::string> m_closed, m_questions, m_status, m_pages;
    int m_markedCloses = 0;
    bool m_checkBox = false, m_agree = true, m_yes = true;
};

TEST_F(StopUninstall, UninstallRemovesServicesValuesAndLaunchersWithAndWithoutPrivateData) {
    struct Case {
        std::vector<std::string> options;
        bool checkBox, yes;
        bool privateDeleted;
        size_t questions;
    };
    const std::vector<Case> cases = {
        {{"/S"}, false, true, false, 0},
        {{"/delete-all-silent"}, false, true, true, 0},
        {{}, true, true, true, 1},
        // The check box with No to the second question keeps the data.
        {{}, true, false, false, 1},
        {{}, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.size()) + (c.checkBox ? " checked" : "") + (c.yes ? " yes" : ""));
        std::filesystem::create_directories(Profile());
        WriteText(Profile() + "/jobs.tix", "jobs");
        InstallFirst({"/lo-runner=service"});
        // An old timer an earlier set-up left in the user's service manager.
        m_scheduler.m_timers = {"korvelan-starter-delayed.timer"};
        ASSERT_TRUE(ServiceExists("korvelan-runner@tester"));
        m_checkBox = c.checkBox;
        m_yes = c.yes;
        m_questions.clear();
        m_status.clear();
        m_pages.clear();
        std::vector<std::string> words{"/stop-remove-services"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(0, Main(words)) << (m_record.boxes.empty() ? "" : m_record.boxes[0]);
        EXPECT_FALSE(ServiceExists("korvelan-server"));
        EXPECT_FALSE(ServiceExists("korvelan-runner@tester"));
        EXPECT_EQ(-1, MachineDword(kProduct, u"LocalRunner"));
        EXPECT_FALSE(Exists(m_home + "/.local/share/applications/Korvelan"));
        EXPECT_FALSE(Exists(m_home + "/.local/share/applications/Korvelan.desktop"));
        EXPECT_EQ(c.privateDeleted, !Exists(Profile() + "/jobs.tix"));
        EXPECT_EQ(c.questions, m_questions.size());
        // The uninstall page opens only where someone was asked.
        const bool silent = !c.options.empty();
        ASSERT_EQ(silent ? 0u : 1u, m_pages.size());
        if (!silent)
            EXPECT_EQ(0u, m_pages[0].find("https://www.korvelan.com/uninstall.html?aaa=")) << m_pages[0];
        EXPECT_TRUE(m_scheduler.m_timers.empty()) << "the old timer went";
        // The programs' folder is the package's to remove: it stays.
        EXPECT_TRUE(Exists(Bin() + "/korvelan"));
        const std::vector<std::string> status = {"Stopping services...", "Stopping programs...", "Deleting Files..."};
        EXPECT_EQ(status, std::vector<std::string>(m_status.begin(), m_status.begin() + std::min<size_t>(3, m_status.size())));
    }
}

TEST_F(StopUninstall, DecliningTheConfirmationRemovesNothing) {
    InstallFirst();
    m_agree = false;
    EXPECT_EQ(0, Main({"/stop-remove-services"}));
    EXPECT_TRUE(ServiceExists("korvelan-server"));
    EXPECT_EQ(0, MachineDword(kProduct, u"LocalRunner"));
    EXPECT_TRUE(m_closed.empty());
    EXPECT_TRUE(Exists(Profile() + "/jobs.tix"));

    // Without a display nobody can confirm: the desktop's own dialog removes nothing either.
    NER::KrSetStopSeamsForTesting(nullptr);
    EXPECT_EQ(0, Main({"/stop-remove-services"}));
    EXPECT_TRUE(ServiceExists("korvelan-server"));
    EXPECT_EQ(0, MachineDword(kProduct, u"LocalRunner"));
    EXPECT_NE(std::string::npos, Logs().find("no display for the confirmation"));
}

TEST_F(StopUninstall, StopServicesStopsButKeepsTheSetUp) {
    InstallFirst({"/lo-runner=service"});
    EXPECT_EQ(0, Main({"/stop-services", "/unknown-word"}));
    EXPECT_TRUE(ServiceExists("korvelan-server"));
    EXPECT_FALSE(ServiceRuns("korvelan-server"));
    EXPECT_TRUE(ServiceExists("korvelan-runner@tester"));
    EXPECT_FALSE(ServiceRuns("korvelan-runner@tester"));
    EXPECT_EQ(0, MachineDword(kProduct, u"LocalRunner"));
    // The menu launchers go: the new installation writes them again.
    EXPECT_FALSE(Exists(m_home + "/.local/share/applications/Korvelan"));
    // The main windows of the product were asked to close, the main program's among them.
    EXPECT_NE(m_closed.end(), std::find(m_closed.begin(), m_closed.end(), "{6F1C2B7E-3D4A-4E59-9B21-7C0D5E8A4F13}"));
    EXPECT_NE(m_closed.end(), std::find(m_closed.begin(), m_closed.end(), "korvelan runner"));
    EXPECT_EQ(1, m_markedCloses);
    EXPECT_NE(std::string::npos, Logs().find("/stop-services parse:  bad CL arg /unknown-word"));
}

TEST_F(StopUninstall, TheWaitLastsUntilNoProgramOfThePrefixRuns) {
    InstallFirst();
    // One program of the prefix ends after three seconds; one of elsewhere never does.
    AddProcess(4100, Bin() + "/korvelan");
    AddProcess(4200, "/usr/bin/sleep");
    m_record.onSleep = [this](size_t n) {
        if (n == 3)
            std::filesystem::remove_all(m_proc + "/4100");
    };
    EXPECT_EQ(0, Main({"/stop-services"}));
    EXPECT_EQ(std::vector<int64_t>({1, 1, 1}), m_record.sleeps);

    // One that never ends costs thirty looks, a second apart, and the sequence goes on.
    m_record.sleeps.clear();
    m_record.onSleep = nullptr;
    AddProcess(4300, Bin() + "/kr-runner");
    EXPECT_EQ(0, Main({"/stop-services"}));
    // Twice: in the user's session and once more for the computer.
    EXPECT_EQ(std::vector<int64_t>(2 * (NER::kKrStopWaitSeconds - 1), 1), m_record.sleeps);
    EXPECT_NE(std::string::npos, Logs().find("unexpected: 1 programs still run from"));
}

TEST_F(StopUninstall, EachUsersSessionIsAskedAsThatUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "asking as another user needs root";
    // The other account has a session with the window layer's folder; the tester (uid 0 here)
    // is no person's account.
    const std::string session = NER::KrUserSessionFolder(runnertest::kOtherUid);
    std::filesystem::create_directories(session + "/korvelan");
    ASSERT_EQ(0, ::chown(session.c_str(), runnertest::kOtherUid, runnertest::kOtherUid));
    ASSERT_EQ(0, ::chown((session + "/korvelan").c_str(), runnertest::kOtherUid, runnertest::kOtherUid));
    EXPECT_EQ(std::vector<uint32_t>{runnertest::kOtherUid}, NER::KrListUserSessions());
    // The requests are made in a child that is that user: they leave their trace in a file.
    const std::string trace = m_profile.Path("requests.txt");
    WriteText(trace, "");
    ::chmod(trace.c_str(), 0666);
    // The test's own folders down to it must be passable for that user; nothing above them.
    runnertest::OpenTestFoldersTo(m_profile.Root(), trace);
    m_seams.sessions = &NER::KrListUserSessions;
    m_seams.closeWindows = [trace](const CStringW& sClass, const CStringW&, CStringW&) {
        if (!sClass.IsEmpty())
            std::ofstream(trace, std::ios::app) << ::geteuid() << " " << std::getenv("XDG_RUNTIME_DIR") << " "
                                                << runnertest::Utf8(sClass) << "\n";
        return true;
    };
    InstallFirst();
    EXPECT_EQ(0, Main({"/stop-services"}));
    const std::string requests = runnertest::ReadFile(trace);
    EXPECT_NE(std::string::npos,
              requests.find(std::to_string(runnertest::kOtherUid) + " " + session + " korvelan runner\n"))
        << requests;
    EXPECT_EQ(std::string::npos, requests.find("0 ")) << requests;
}

TEST(StopUninstallPaths, InsideThePrefixAndDeletableProfiles) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        bool inside;
    };
    const Case cases[] = {
        {u"/opt/korvelan/bin/korvelan", u"/opt/korvelan", true},
        {u"/opt/korvelan", u"/opt/korvelan", false},
        {u"/opt/korvelan/../etc", u"/opt/korvelan", false},
        {u"/opt/korvelanx/bin", u"/opt/korvelan", false},
        {u"/etc", u"/", false},
        {u"relative/korvelan", u"/opt/korvelan", false},
        {u"/opt/korvelan/old-korvelan", u"/opt/korvelan/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, NER::KrPathInsideFolder(c.path, c.folder)) << runnertest::Utf8(c.path);
    CStringW why;
    EXPECT_FALSE(NER::KrPrivateDataFolderDeletable(u"/", why));
    EXPECT_FALSE(NER::KrPrivateDataFolderDeletable(u"/./", why));
    EXPECT_FALSE(NER::KrPrivateDataFolderDeletable(u"", why));
}

TEST_F(StopUninstall, HostileFoldersAreNeverDeleted) {
    // Each case plants one thing, may name the profile folder, and names what must survive.
    const std::string outside = m_profile.Path("victim/korvelan");
    const std::string userOld = m_prefix + "/user-korvelan";
    struct Case {
        const char* what;
        std::function<std::string()> plant; // the profile folder to give; empty: the test's
        std::string survivor;
    };
    const std::vector<Case> cases = {
        {"the user's hive names an old folder inside the prefix",
         [&] {
             NER::NerRegWriteString(W(userOld), HKEY_CURRENT_USER, kProduct, u"ProgFilesPath");
             return std::string();
         },
         userOld + "/keep.txt"},
        {"the machine hive names a folder outside the prefix",
         [&] {
             NER::NerRegWriteString(W(outside), HKEY_LOCAL_MACHINE, kProduct, u"ProgFilesPath");
             return std::string();
         },
         outside + "/keep.txt"},
        {"the profile is the user's home folder itself", [&] { return m_home; }, m_home + "/keep.txt"},
        {"the profile is a link to another folder",
         [&] {
             std::filesystem::create_symlink(m_profile.Path("victim"), m_profile.Path("link-profile"));
             return m_profile.Path("link-profile");
         },
         outside + "/keep.txt"},
        {"the profile belongs to another user",
         [&] {
             if (::chown(m_profile.Path("victim").c_str(), runnertest::kOtherUid, runnertest::kOtherUid) != 0)
                 ADD_FAILURE() << "chown";
             return m_profile.Path("victim");
         },
         outside + "/keep.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (::geteuid() != 0 && std::string(c.what).find("another user") != std::string::npos)
            continue;
        WriteText(outside + "/keep.txt", "keep");
        WriteText(userOld + "/keep.txt", "keep");
        WriteText(m_home + "/keep.txt", "keep");
        InstallFirst();
        const std::string profile = c.plant();
        // The private data are asked for only where the profile is the planted one.
        const std::vector<std::string> words{"/profile=" + (profile.empty() ? Profile() : profile),
                                             "/stop-remove-services", profile.empty() ? "/S" : "/delete-all-silent"};
        EXPECT_EQ(0, NER::KrRunnerWinMain(runnertest::Args(words), runnertest::RecordingHooks(m_record)));
        EXPECT_TRUE(Exists(c.survivor)) << c.survivor;
        EXPECT_TRUE(Exists(outside + "/keep.txt"));
        EXPECT_TRUE(Exists(Bin() + "/korvelan"));
        std::filesystem::remove(m_profile.Path("link-profile"));
        NER::NerRegDeleteKeyTree(HKEY_CURRENT_USER, u"Software\\Nerin Systems", u"Korvelan");
    }
    // The machine's own value inside the prefix is the old folder that does go.
    WriteText(m_prefix + "/old-korvelan/file", "old");
    InstallFirst();
    NER::NerRegWriteString(W(m_prefix + "/old-korvelan"), HKEY_LOCAL_MACHINE, kProduct, u"ProgFilesPath");
    EXPECT_EQ(0, Main({"/stop-services"}));
    EXPECT_FALSE(Exists(m_prefix + "/old-korvelan"));
    EXPECT_TRUE(Exists(outside + "/keep.txt"));
    EXPECT_TRUE(Exists(userOld + "/keep.txt"));
}

} // namespace
