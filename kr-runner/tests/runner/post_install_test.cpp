// The post-install sequence over the test's machine hive and the fake service back end: each
// runner form's machine values, services, autostart launchers and start; its refusals; the
// system's install that leaves the start to the waiter; the user's part as another uid.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "kr-runner/tests/runner/install_test_util.h"
#include "synclib/startup/policies.h"

namespace {

using runnertest::InstallTest;
using runnertest::MachineDword;
using runnertest::MachineString;
using runnertest::ReadFile;
using runnertest::UserString;

constexpr const char16_t* kProduct = u"Software\\Nerin Systems\\Korvelan";

class PostInstall : public InstallTest {};

TEST_F(PostInstall, EachRunnerFormLeavesItsValuesServicesAndAutostart) {
    struct Case {
        std::vector<std::string> options;
        int64_t localRunner;
        std::string enterprise;  // EnterpriseRunnerConfig
        std::string runnerExec;  // the words the runner's autostart launcher ends with; empty: none
        std::string started;     // the parameters the runner was started with; empty: not started
        bool runnerService;      // korvelan-runner@tester exists and runs
    };
    const std::vector<Case> cases = {
        {{}, 0, "", "", "", false},
        {{"/lo-runner=user"}, 1, "", "/lo-runner", "/lo-runner /from-task=install", false},
        {{"/lo-runner=service"}, 0, "", "", "", true},
        {{"/cc-runner=user", "/cc-coid=42"}, 0, "x", "/cc-runner", "/cc-runner /from-task=install", false},
        {{"/cc-runner=service", "/cc-coid=42", "/sys-userid=tester"}, 0, "x", "", "", true},
        // The last choice wins.
        {{"/cc-runner=user", "/lo-runner=user"}, 1, "", "/lo-runner", "/lo-runner /from-task=install", false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& o : c.options)
            label += o + " ";
        SCOPED_TRACE(label);
        std::filesystem::remove_all(m_home + "/.config/autostart");
        runnertest::WriteText(Autostart("korvelan.desktop"), "[Desktop Entry]\nExec=/old/korvelan\n");
        m_record.started.clear();
        m_record.boxes.clear();
        NerScError err;
        m_fake->Delete("korvelan-runner@tester", err);
        NER::NerRegDeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems", u"Korvelan");

        ASSERT_EQ(0, Install(c.options)) << (m_record.boxes.empty() ? "" : m_record.boxes[0]);
        EXPECT_TRUE(m_record.boxes.empty()) << m_record.boxes[0];
        EXPECT_EQ(c.localRunner, MachineDword(kProduct, u"LocalRunner"));
        EXPECT_EQ(c.enterprise, MachineString(NER::kKrPoliciesKey, u"EnterpriseRunnerConfig"));
        EXPECT_TRUE(ServiceRuns("korvelan-server"));
        EXPECT_EQ(c.runnerService, ServiceRuns("korvelan-runner@tester"));
        if (c.runnerExec.empty()) {
            EXPECT_FALSE(Exists(Autostart("kr-runner.desktop")));
        } else {
            const std::string launcher = ReadFile(Autostart("kr-runner.desktop"));
            EXPECT_NE(std::string::npos, launcher.find(Bin() + "/kr-runner") ) << launcher;
            EXPECT_NE(std::string::npos, launcher.find(c.runnerExec + "\n")) << launcher;
        }
        // The main program's launcher stays only where it alone starts at log-on.
        EXPECT_EQ(c.options.empty(), Exists(Autostart("korvelan.desktop")));
        if (c.started.empty()) {
            EXPECT_TRUE(m_record.started.empty());
        } else {
            ASSERT_EQ(1u, m_record.started.size());
            EXPECT_EQ(Bin() + "/kr-runner", m_record.started[0].program);
            EXPECT_EQ(c.started, m_record.started[0].parameters);
        }
        EXPECT_EQ(0, MachineDword(kProduct, u"ServerInstallNow"));
        EXPECT_EQ(0u, UserString(kProduct, u"PostInstallUrl").find("https://www.korvelan.com/afterinstall.html?aaa="));
        EXPECT_TRUE(Exists(m_home + "/.local/share/applications/Korvelan/Korvelan.desktop"));
    }
    // The local elevation account was made: its machine bookmark is there.
    EXPECT_TRUE(Exists(m_profile.Path("server/Bookmarks/KrLocalAcct.krb")));
}

// The user's old crontab lines that start our programs go after the user's Yes; No, or a silent
// install, keeps them, and nobody else's line is ever touched.
TEST_F(PostInstall, OldCrontabLinesGoOnlyAfterTheUsersYes) {
    const std::string crontab = "*/5 * * * * /usr/bin/korvelan /from-task=timer\n0 3 * * * /usr/bin/backup\n";
    struct Case {
        std::vector<std::string> options;
        bool yes;
        size_t questions;
        bool kept;
    } cases[] = {{{}, false, 1, true}, {{}, true, 1, false}, {{"/S"}, true, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.yes ? "Yes" : "No") + (c.options.empty() ? "" : " silent"));
        m_scheduler.m_crontab = crontab;
        m_record.questions.clear();
        m_record.answerYes = c.yes;
        ASSERT_EQ(0, Install(c.options));
        ASSERT_EQ(c.questions, m_record.questions.size());
        if (c.questions > 0)
            EXPECT_NE(m_record.questions[0].find("named */5 * * * * /usr/bin/korvelan /from-task=timer, etc"),
                      std::string::npos)
                << m_record.questions[0];
        EXPECT_EQ(c.kept, m_scheduler.m_crontab == crontab) << m_scheduler.m_crontab;
        EXPECT_NE(m_scheduler.m_crontab.find("/usr/bin/backup"), std::string::npos);
    }
}

TEST_F(PostInstall, TheJobServerRunnersSettingsAndTheSealedAccountsPassword) {
    ASSERT_EQ(0, Install({"/cc-runner=user", "/cc-coid=42", "/cc-copin=7", "/cc-acct-pwd=secret",
                          "/mini-progress=no", "/user-close=no", "/cc-allow-bad-certs"}));
    EXPECT_EQ("42", MachineString(NER::kKrPoliciesKey, u"CompanyId"));
    EXPECT_EQ("7", MachineString(NER::kKrPoliciesKey, u"CompanyPin"));
    EXPECT_EQ("https://localhost/", MachineString(NER::kKrPoliciesKey, u"JobServerUrl"));
    EXPECT_EQ(0, MachineDword(NER::kKrPoliciesKey, u"MiniProgress"));
    EXPECT_EQ(0, MachineDword(NER::kKrPoliciesKey, u"UserClose"));
    EXPECT_EQ(1, MachineDword(NER::kKrPoliciesKey, u"AllowBadCerts"));
    const std::string sealed = MachineString(NER::kKrPoliciesKey, u"AccountsEncryptPassword");
    ASSERT_EQ(0u, sealed.find("encrd:")) << sealed;
    CStringA plain;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerDecryptLocalSaved(CStringA(sealed.c_str()), plain, eErr, sErr)) << runnertest::Utf8(sErr);
    EXPECT_STREQ("secret", plain.GetString());
}

TEST_F(PostInstall, AnUpdateOfTheJobServerRunnerRestartsItsServiceWithoutMakingItAnew) {
    ASSERT_EQ(0, Install({"/cc-runner=service", "/cc-coid=42", "/sys-userid=tester"}));
    ASSERT_EQ("tester", MachineString(NER::kKrPoliciesKey, u"RunnerServiceUserId"));
    m_fake->SetState("korvelan-runner@tester", SERVICE_STOPPED);
    const auto creates = [this] {
        size_t n = 0;
        for (const std::string& call : m_fake->Calls())
            n += call == "Create korvelan-runner@tester" ? 1 : 0;
        return n;
    };
    const size_t before = creates();
    ASSERT_EQ(1u, before);
    ASSERT_EQ(0, Install({"/cc-runner=update"}));
    EXPECT_EQ(before, creates());
    EXPECT_TRUE(ServiceRuns("korvelan-runner@tester"));
    EXPECT_EQ("42", MachineString(NER::kKrPoliciesKey, u"CompanyId"));
}

TEST_F(PostInstall, RefusalsEndWithTheirTextAndMinusTwenty) {
    struct Case {
        std::vector<std::string> options;
        std::string textStart;
        bool companyWritten;
    };
    const std::vector<Case> cases = {
        {{"/bogus"}, "/install: bad CL arg, bailing out: /bogus", false},
        {{"/cc-runner=user"}, "CompanyId is not specified for CC Runner.", false},
        {{"/cc-runner=service", "/cc-coid=42"}, "Windows User is not specified for CC Runner Service.", true},
        {{"/lo-runner=service", "/sys-userid=nobody-here"}, "Cannot get Profile Dir for User: nobody-here", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        m_record.boxes.clear();
        NER::NerRegDeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems", u"Korvelan");
        EXPECT_EQ(-20, Install(c.options));
        ASSERT_EQ(1u, m_record.boxes.size());
        EXPECT_EQ(0u, m_record.boxes[0].find(c.textStart)) << m_record.boxes[0];
        EXPECT_EQ(c.companyWritten ? "42" : "", MachineString(NER::kKrPoliciesKey, u"CompanyId"));
    }
    // A bad argument stops the sequence before anything but ServerInstallNow is written.
    EXPECT_FALSE(ServiceExists("korvelan-server") && MachineDword(kProduct, u"LocalRunner") == -1);
}

TEST_F(PostInstall, AnAccountOrServiceThatCannotBeMadeFailsTheInstall) {
    // The bookmarks folder is a file: the account's bookmark cannot be written.
    std::filesystem::remove_all(m_profile.Path("server/Bookmarks"));
    runnertest::WriteText(m_profile.Path("server/Bookmarks"), "not a folder");
    EXPECT_EQ(-20, Install({}));
    ASSERT_EQ(1u, m_record.boxes.size());
    EXPECT_EQ(0u, m_record.boxes[0].find("Cannot Create Local Account: Saving Server Bookmark: ")) << m_record.boxes[0];
    EXPECT_EQ(-1, MachineDword(kProduct, u"LocalRunner"));

    std::filesystem::remove(m_profile.Path("server/Bookmarks"));
    std::filesystem::create_directories(m_profile.Path("server/Bookmarks"));
    m_record.boxes.clear();
    // kr-server's unit stands now: the next unit made is the runner's.
    ASSERT_TRUE(ServiceExists("korvelan-server"));
    m_fake->FailNext("Create", ERROR_ACCESS_DENIED);
    EXPECT_EQ(-20, Install({"/lo-runner=service"}));
    ASSERT_EQ(1u, m_record.boxes.size());
    EXPECT_EQ(0u, m_record.boxes[0].find("Cannot create KrRunner Service: Creating Runner Service korvelan-runner@tester: "))
        << m_record.boxes[0];

    // A unit of kr-server that cannot be written fails the install too.
    m_record.boxes.clear();
    NerScError err;
    m_fake->Delete("korvelan-server", err);
    m_fake->FailNext("Create", ERROR_ACCESS_DENIED);
    EXPECT_EQ(-20, Install({}));
    ASSERT_EQ(1u, m_record.boxes.size());
    EXPECT_EQ(0u, m_record.boxes[0].find("Creating Server Service: ")) << m_record.boxes[0];
}

TEST_F(PostInstall, TheSystemsInstallLeavesTheStartToTheWaiter) {
    ::unsetenv("SUDO_UID");
    const struct {
        const char* option;
        const char* done;
    } cases[] = {{"/lo-runner=user", "lo-runner"}, {"/cc-runner=user", "cc-runner"}, {nullptr, "krgui"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.done);
        std::vector<std::string> options;
        if (c.option != nullptr)
            options.push_back(c.option);
        if (c.option != nullptr && std::string(c.option).find("cc-") != std::string::npos)
            options.push_back("/cc-coid=42");
        ASSERT_EQ(0, Install(options));
        EXPECT_EQ(c.done, MachineString(kProduct, u"UpdateDone"));
        EXPECT_TRUE(m_record.started.empty());
        EXPECT_FALSE(Exists(Autostart("kr-runner.desktop")));
        EXPECT_FALSE(Exists(m_home + "/.local/share/applications/Korvelan"));
    }
}

TEST_F(PostInstall, ThePortableEditionSetsNothingUpButTheAfterInstallPage) {
    ASSERT_EQ(0, Install({"/port", "/lo-runner=user"}));
    EXPECT_FALSE(ServiceExists("korvelan-server"));
    EXPECT_EQ(-1, MachineDword(kProduct, u"LocalRunner"));
    EXPECT_FALSE(Exists(m_home + "/.local/share/applications/Korvelan"));
    EXPECT_EQ(0u, UserString(kProduct, u"PostInstallUrl").find("https://www.korvelan.com/afterinstall.html?aaa="));
}

TEST(InstallRecord, EachCharacterBecomesTwoCapitals) {
    // 'A' = 0x41, inverted 0xBE: 'A' + 0xE, 'A' + 0xB.
    EXPECT_EQ(u"OL", std::u16string(NER::KrObscureInstallRecord(u"A").GetString()));
    // '@' = 0x40, inverted 0xBF: 'A' + 0xF, 'A' + 0xB.
    EXPECT_EQ(u"PLOL", std::u16string(NER::KrObscureInstallRecord(u"@A").GetString()));
}

TEST_F(PostInstall, TheUsersPartRunsAsThatUserInAChild) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming another uid needs root";
    ::setenv("SUDO_UID", std::to_string(runnertest::kOtherUid).c_str(), 1);
    // The hives of the platform root are one folder for every user: the other user's is theirs.
    const std::string hkcu = m_profile.Path("platform/registry/HKEY_CURRENT_USER");
    std::filesystem::create_directories(hkcu);
    ASSERT_EQ(0, ::chown(hkcu.c_str(), runnertest::kOtherUid, runnertest::kOtherUid));
    ASSERT_EQ(0, ::chown(m_otherHome.c_str(), runnertest::kOtherUid, runnertest::kOtherUid));
    // The test's own folders down to it must be passable for that user; nothing above them.
    runnertest::OpenTestFoldersTo(m_profile.Root(), m_otherHome);
    m_record.startFails = true;
    ASSERT_EQ(0, Install({"/lo-runner=user"}));
    const std::string launcher = m_otherHome + "/.config/autostart/kr-runner.desktop";
    struct stat st {};
    ASSERT_EQ(0, ::lstat(launcher.c_str(), &st));
    EXPECT_EQ(runnertest::kOtherUid, st.st_uid);
    EXPECT_NE(std::string::npos, ReadFile(launcher).find("/lo-runner"));
    EXPECT_FALSE(Exists(Autostart("kr-runner.desktop")));
    EXPECT_EQ(1, MachineDword(kProduct, u"LocalRunner"));
}

} // namespace
