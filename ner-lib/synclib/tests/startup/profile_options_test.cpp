// The profile options at the front of a command line, the profile folder's sources and checks,
// the start banner, and the command line as logs and echoes show it.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"
#include "platform/tests/platform_test_util.h"
#include "synclib/startup/policies.h"
#include "synclib/startup/profile-options.h"
#include "windows/system/NerSysInfo.h"

using testutil::U;

namespace {

std::string S(const CStringW& s) {
    return testutil::A(NerWideToUtf8(s));
}

NerCmdLineArgs Args(std::initializer_list<const char16_t*> words) {
    NerCmdLineArgs args;
    for (const char16_t* w : words)
        args.m_args.Add(CStringW(w));
    return args;
}

// Every log line the test's profile folder collected.
std::string LogText(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".log")
            all += testutil::ReadAll(e.path().string());
    return all;
}

class ProfileOptions : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = g_nLogLevel.load();
        g_sProfileFolder.Empty();
        g_bLogFolderGiven = g_bLogLevelGiven = false;
    }
    void TearDown() override {
        NerMainLog().CloseFile(true);
        NerMainLog().SetFolder(CStringW());
        g_nLogLevel.store(m_level);
        g_sProfileFolder.Empty();
        g_bLogFolderGiven = g_bLogLevelGiven = false;
    }

    bool Parse(NerCmdLineArgs& args, DWORD& eErr, CStringW& sErr) {
        return KrParseProfileOptions(args, CStringW(u"krcli"), eErr, sErr);
    }

    platformtest::PlatformRoot m_root{"kr-startup-root"};
    testutil::TempFolder m_profile{"kr-startup-profile"};
    int32_t m_level = 0;
};

TEST_F(ProfileOptions, ProfileGivenWithBackslashesAndInCapitals) {
    std::string back = m_profile.Path() + "/";
    for (char& c : back)
        if (c == '/')
            c = '\\';
    const CStringW word = u"/PROFILE=" + NerUtf8ToWide(CStringA(back.c_str()));
    NerCmdLineArgs args;
    args.m_args.Add(word);
    args.m_args.Add(CStringW(u"/ll=1"));
    args.m_args.Add(CStringW(u"sync"));
    args.m_args.Add(CStringW(u"Job"));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Parse(args, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(g_sProfileFolder), m_profile.Path());
    EXPECT_EQ(U(args.GetCurrent()), u"sync");
    EXPECT_EQ(g_nLogLevel.load(), 1);
    EXPECT_EQ(S(g_sProcessRole), "krcli");
    const std::string log = LogText(m_profile.Path());
    EXPECT_NE(log.find("----- krcli ver 10.8.3.3 x64 on "), std::string::npos) << log;
    EXPECT_NE(log.find("Source=Command Line"), std::string::npos);
    EXPECT_NE(log.find("Command Line: "), std::string::npos);
}

TEST_F(ProfileOptions, RefusedFolders) {
    testutil::WriteAll(m_profile.Path("a-file"), "x");
    struct Case {
        std::string folder;
        DWORD kind;
        std::string text;
    };
    const Case cases[] = {
        {m_profile.Path("a-file"), 6, "Profile folder '" + m_profile.Path("a-file") + "' cannot be file"},
        {m_profile.Path("missing"), 17, "Profile folder '" + m_profile.Path("missing") + "' does not exist"},
    };
    for (const Case& c : cases) {
        NerCmdLineArgs args;
        args.m_args.Add(u"/profile=" + NerUtf8ToWide(CStringA(c.folder.c_str())));
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(Parse(args, eErr, sErr));
        EXPECT_EQ(eErr, c.kind);
        EXPECT_EQ(S(sErr), c.text);
    }
}

TEST_F(ProfileOptions, LogLevelOptions) {
    const CStringW profile = u"/profile=" + m_profile.W();
    {
        NerCmdLineArgs args;
        args.m_args.Add(profile);
        args.m_args.Add(CStringW(u"/ll=5"));
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(Parse(args, eErr, sErr));
        EXPECT_EQ(S(sErr), "Log level '5' is out of range.");
    }
    {
        g_nLogLevel.store(3);
        NerCmdLineArgs args;
        args.m_args.Add(profile);
        args.m_args.Add(CStringW(u"/ll=12"));
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(Parse(args, eErr, sErr));
        EXPECT_EQ(g_nLogLevel.load(), 3) << "two digits are ignored";
    }
}

TEST_F(ProfileOptions, TheAdministratorsProfilePathUnlessTheCommandLineNamesOne) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "policies come only from a hive that root owns";
    testutil::TempFolder policyProfile("kr-policy-profile");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKrPoliciesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = testutil::U(policyProfile.W());
    ASSERT_EQ(RegSetValueExW(key, u"ProfilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    {
        NerCmdLineArgs args = Args({u"job-list"});
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(Parse(args, eErr, sErr)) << S(sErr);
        EXPECT_EQ(S(g_sProfileFolder), policyProfile.Path());
        EXPECT_NE(LogText(policyProfile.Path()).find("Source=Registry"), std::string::npos);
    }
    TearDown();
    SetUp();
    NerCmdLineArgs args;
    args.m_args.Add(u"/profile=" + m_profile.W());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Parse(args, eErr, sErr));
    EXPECT_EQ(S(g_sProfileFolder), m_profile.Path());
}

TEST_F(ProfileOptions, DefaultProfileIsTheUsersConfigFolder) {
    envtest::ScopedEnv config("XDG_CONFIG_HOME", m_profile.Path());
    NerCmdLineArgs args = Args({u"job-list"});
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(Parse(args, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(g_sProfileFolder), m_profile.Path("korvelan"));
    struct stat st {};
    ASSERT_EQ(::stat(m_profile.Path("korvelan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(U(args.GetCurrent()), u"job-list");
    EXPECT_FALSE(g_bPortableApp);
}

TEST_F(ProfileOptions, RolesOfTheFirstOtherWord) {
    struct Case {
        const char16_t* word;
        const char* role;
    };
    const Case cases[] = {{u"/runner", "RunnerLocal"},
                          {u"/lo-runner", "RunnerLocal"},
                          {u"/cc-runner", "RunnerCC"},
                          {u"/RUNNER-SERVICE=/p", "RunnerService"},
                          {u"/stop-services", "Stopper"},
                          {u"/wait-for-update", "Waiter"},
                          {u"/Install=x", "Installer"},
                          {u"/RUNNER", "krcli"},
                          {u"sync", "krcli"}};
    for (const Case& c : cases)
        EXPECT_EQ(S(KrProcessRoleFor(CStringW(c.word), CStringW(u"krcli"))), c.role) << S(CStringW(c.word));
}

TEST(CommandLineForLog, SecretValuesAreMaskedAndBlanksQuoted) {
    struct Case {
        const char16_t* word;
        const char16_t* shown;
    };
    const Case cases[] = {
        {u"/password1=s3cret", u"/password1=***"},
        {u"/PASSWORD2=s3cret", u"/PASSWORD2=***"},
        {u"/proxy-passwd=s3cret", u"/proxy-passwd=***"},
        {u"/smtp-passwd=s3cret", u"/smtp-passwd=***"},
        {u"/encrypt-password1=s3cret", u"/encrypt-password1=***"},
        {u"/encrypt-password2=a b", u"/encrypt-password2=***"},
        {u"/otp1=123456", u"/otp1=***"},
        {u"/otp2=654321", u"/otp2=***"},
        {u"/encrypt-plain=s3cret", u"/encrypt-plain=***"},
        {u"/companypin=1234", u"/companypin=***"},
        {u"/acctpwd=x", u"/acctpwd=***"},
        {u"/password", u"/password"},
        {u"/f1=/home/me/my docs", u"\"/f1=/home/me/my docs\""},
        {u"my job", u"\"my job\""},
        {u"sync", u"sync"},
        {u"/f2=sftp://bob:s3cret@host/dir", u"/f2=sftp://bob:***@host/dir"},
    };
    for (const Case& c : cases) {
        NerCmdLineArgs args;
        args.m_args.Add(CStringW(c.word));
        EXPECT_EQ(U(KrCmdLineForLog(args)), std::u16string(c.shown) + u" ") << S(CStringW(c.word));
    }
    NerCmdLineArgs none;
    EXPECT_TRUE(KrCmdLineForLog(none).IsEmpty());
    NerCmdLineArgs two = Args({u"job", u"a b"});
    two.m_nCurrent = 1;
    EXPECT_EQ(U(KrCmdLineForLog(two)), u"job \"a b\" ") << "every word, whatever the cursor";
}

// The process's own arguments as the kernel keeps them: one block of NUL-ended words.
TEST(ProcessSecrets, SecretValuesLeaveTheArgumentsAndNoCoreIsDumped) {
    struct Case {
        const char* word;
        const char* after;
    } cases[] = {
        {"/password1=s3cret", "/password1=******"},
        {"/encrypt-password2=a b", "/encrypt-password2=***"},
        {"/proxy-passwd=-", "/proxy-passwd=-"}, // read from standard input later
        {"/f2=sftp://bob:s3cret@host/dir", "/f2=sftp://bob:******@host/dir"},
        {"/u1=ftp://a:x@h ftp://b:yz@k/", "/u1=ftp://a:*@h ftp://b:**@k/"},
        {"/f1=/home/me/a:b@c", "/f1=/home/me/a:b@c"},
        {"sync", "sync"},
    };
    std::string block = "krcli";
    block.push_back('\0');
    std::vector<size_t> starts;
    for (const Case& c : cases) {
        starts.push_back(block.size());
        block += c.word;
        block.push_back('\0');
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{block.data()};
        for (size_t at : starts)
            argv.push_back(block.data() + at);
        argv.push_back(nullptr);
        KrProtectProcessSecrets(static_cast<int>(argv.size() - 1), argv.data());
        int bad = 0;
        for (size_t i = 0; i < starts.size(); ++i)
            if (std::string(block.data() + starts[i]) != cases[i].after)
                bad |= 1;
        if (std::string(block.data()) != "krcli")
            bad |= 2;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            bad |= 4;
        ::_exit(bad);
    }
    ASSERT_GT(pid, 0);
    const int rc = platformtest::WaitChild(pid);
    EXPECT_EQ(rc & 1, 0) << "a secret or a word it did not hold changed wrongly";
    EXPECT_EQ(rc & 2, 0) << "the program's name changed";
    EXPECT_EQ(rc & 4, 0) << "the process may still dump its core";
    EXPECT_EQ(rc, 0);
}

} // namespace
