// Program options: every default, the Tix and Tic forms to the exact bytes and back, the
// protected passwords, the comparison, the dump and the default exclusion rules.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/stream_test_util.h"
#include "portable/system/ner-textconv.h"
#include "platform/tests/platform_test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/filters.h"
#include "synclib/jobs/program-options-forms.h"

using namespace NER;
using stream_test::Reader;
using stream_test::T;
using stream_test::Writer;
using testutil::A;
using testutil::U;

namespace {

class ProgramOptionsTest : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

std::string TixOf(const ProgramOptions& o, bool all = false, int level = 1) {
    Writer w;
    EXPECT_TRUE(KrProgramOptionsPutTix(o, *w.stream, all, level, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

std::string TicOf(const ProgramOptions& o) {
    Writer w;
    EXPECT_TRUE(KrProgramOptionsPutTic(o, *w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

struct Read {
    bool ok;
    DWORD err;
    std::string text;
};

Read FromTix(ProgramOptions& o, const std::string& text) {
    Reader r(text);
    const bool ok = KrProgramOptionsGetTix(o, *r.stream, r.err, r.errText);
    return {ok, r.err, T(r.errText)};
}

Read FromTic(ProgramOptions& o, const std::string& text) {
    Reader r(text);
    const bool ok = KrProgramOptionsGetTic(o, *r.stream, r.err, r.errText);
    return {ok, r.err, T(r.errText)};
}

// The value of a Tic string entry "<tag>:<n>:<bytes>|" of a record.
std::string TicValue(const std::string& tic, const std::string& tagAndColon) {
    const size_t at = tic.find(tagAndColon);
    if (at == std::string::npos)
        return "<none>";
    const size_t start = at + tagAndColon.size();
    const size_t colon = tic.find(':', start);
    return tic.substr(colon + 1, std::stoul(tic.substr(start, colon - start)));
}

const char kDefaultTix[] = "<ProgramOptions>\n"
                           "GlobalFilterIncluded = <FileMask>\nMatches = (\n) </FileMask>\n"
                           "GlobalFilterExcluded = <FileMask>\nMatches = (\n) </FileMask>\n"
                           "SmtpServer = <SmtpServer>\n    Port = 587\n</SmtpServer>\n"
                           "ProxyServer = <ProxyServer>\n    Port = 3128\n</ProxyServer>\n"
                           "</ProgramOptions>\n";

} // namespace

TEST_F(ProgramOptionsTest, Defaults) {
    const ProgramOptions o;
    EXPECT_TRUE(o.m_bSortJobNamesByAlpha);
    EXPECT_FALSE(o.m_bShowSystemGroups);
    EXPECT_TRUE(o.m_bShowSystemTrayIcon);
    EXPECT_FALSE(o.m_bTrayOnClose);
    EXPECT_TRUE(o.m_sCompareProgram.IsEmpty());
    EXPECT_FALSE(o.m_bWarn_TimeOutOfRange);
    EXPECT_EQ(o.m_llLogLevel, 2);
    EXPECT_TRUE(o.m_sLogFolder.IsEmpty());
    EXPECT_EQ(o.m_nRetainLogsDays, 7);
    EXPECT_TRUE(o.m_bGroupSimilarLogLines);
    EXPECT_TRUE(o.m_bAutoHideMiniWin);
    EXPECT_EQ(o.m_nParallelAutoJobs, 1);
    EXPECT_EQ(o.m_nAutoJobQuantSec, 3);
    EXPECT_EQ(o.m_nSaveMonths_OldGens, 12);
    EXPECT_TRUE(o.m_bCheckNewVersion);
    EXPECT_FALSE(o.m_bInstallNewVersion);
    EXPECT_FALSE(o.m_bSavePasswordsLocalEncrd);
    EXPECT_TRUE(o.m_sCCAdmin_UserID.IsEmpty());
    EXPECT_TRUE(o.m_sCCAdmin_Password.IsEmpty());
    EXPECT_TRUE(o.m_sAccountsPassword.IsEmpty());
    EXPECT_TRUE(o.m_GlobFilter == CJobFilters());
    EXPECT_TRUE(o.m_proxy.m_bUseProxy_Auto);
    EXPECT_FALSE(o.m_proxy.m_bUseProxy_Manual);
    EXPECT_EQ(o.m_proxy.m_nPort, 3128);
    EXPECT_EQ(o.m_SmtpServer.Port, 587);
    EXPECT_TRUE(o.m_bUseSmtpToEmail);
    EXPECT_FALSE(o.m_bWarnAboutTrayOnClose);
}

TEST_F(ProgramOptionsTest, TixAtDefaultsAndEmptyRecord) {
    EXPECT_EQ(TixOf(ProgramOptions()), kDefaultTix);
    ProgramOptions o;
    ASSERT_TRUE(FromTix(o, "<ProgramOptions> </ProgramOptions>").ok);
    EXPECT_EQ(TixOf(o), kDefaultTix) << "no key leaves every member at its default";
}

TEST_F(ProgramOptionsTest, EveryTixMemberSurvivesAndItsDefaultRemovesItsLine) {
    struct Member {
        const char* line;                               // the exact line the member is written as
        std::function<void(ProgramOptions&, bool)> set; // false: back to the default
    };
    const std::vector<Member> members = {
        {"  HideToTrayOnClose = Yes\n", [](ProgramOptions& o, bool on) { o.m_bTrayOnClose = on; }},
        {"  WarnAboutTrayOnClose = Yes\n",
         [](ProgramOptions& o, bool on) { o.m_bWarnAboutTrayOnClose = on; }},
        {"  ShowTrayIcon = No\n", [](ProgramOptions& o, bool on) { o.m_bShowSystemTrayIcon = !on; }},
        {"  AutoHideMiniWindow = No\n", [](ProgramOptions& o, bool on) { o.m_bAutoHideMiniWin = !on; }},
        {"  LogLevel = 4\n", [](ProgramOptions& o, bool on) { o.m_llLogLevel = on ? 4 : 2; }},
        {"  LogFolder = \"/var/log/kr \\\"x\\\"\"\n",
         [](ProgramOptions& o, bool on) { o.m_sLogFolder = on ? u"/var/log/kr \"x\"" : u""; }},
        {"  Warn_TimeOutOfRange = Yes\n", [](ProgramOptions& o, bool on) { o.m_bWarn_TimeOutOfRange = on; }},
        {"  LogRetainDays = 30\n", [](ProgramOptions& o, bool on) { o.m_nRetainLogsDays = on ? 30 : 7; }},
        {"  GroupSimilarLogLines = No\n",
         [](ProgramOptions& o, bool on) { o.m_bGroupSimilarLogLines = !on; }},
        {"  SaveMonthsOldGens = 24\n",
         [](ProgramOptions& o, bool on) { o.m_nSaveMonths_OldGens = on ? 24 : 12; }},
        {"  CheckNewVersion = No\n", [](ProgramOptions& o, bool on) { o.m_bCheckNewVersion = !on; }},
        {"  InstallNewVersion = Yes\n", [](ProgramOptions& o, bool on) { o.m_bInstallNewVersion = on; }},
        {"  CompareProgramPath = \"/usr/bin/meld\"\n",
         [](ProgramOptions& o, bool on) { o.m_sCompareProgram = on ? u"/usr/bin/meld" : u""; }},
        {"  UseSmtpToEmail = No\n", [](ProgramOptions& o, bool on) { o.m_bUseSmtpToEmail = !on; }},
        {"  ParallelAutoJobs = 3\n", [](ProgramOptions& o, bool on) { o.m_nParallelAutoJobs = on ? 3 : 1; }},
        {"  AutoJobQuantSec = 1\n", [](ProgramOptions& o, bool on) { o.m_nAutoJobQuantSec = on ? 1 : 3; }},
        {"  SortJobNamesByAlpha = No\n", [](ProgramOptions& o, bool on) { o.m_bSortJobNamesByAlpha = !on; }},
        {"  ShowSystemGroups = Yes\n", [](ProgramOptions& o, bool on) { o.m_bShowSystemGroups = on; }},
        {"  CCAdmin_UserID = \"admin\"\n",
         [](ProgramOptions& o, bool on) { o.m_sCCAdmin_UserID = on ? u"admin" : u""; }},
        {"  SavePasswordsLocalEncrd = Yes\n",
         [](ProgramOptions& o, bool on) { o.m_bSavePasswordsLocalEncrd = on; }},
    };
    for (const Member& m : members) {
        ProgramOptions o;
        m.set(o, true);
        const std::string tix = TixOf(o);
        EXPECT_NE(tix.find(m.line), std::string::npos) << m.line << tix;
        ProgramOptions back;
        ASSERT_TRUE(FromTix(back, tix).ok) << m.line;
        EXPECT_EQ(TixOf(back), tix) << m.line;
        m.set(back, false);
        EXPECT_EQ(TixOf(back), kDefaultTix) << m.line;
    }
}

TEST_F(ProgramOptionsTest, TixOrderWriteAllAndNestedObjects) {
    ProgramOptions o;
    o.m_GlobFilter.Included.AddTail(u"*.doc");
    o.m_GlobFilter.Excluded.AddTail(u"name *._krtmp");
    o.m_llLogLevel = 0;
    o.m_bCheckNewVersion = false;
    o.m_nParallelAutoJobs = 2;
    o.m_SmtpServer.Host = u"mail.example.org";
    o.m_proxy.m_bUseProxy_Manual = true;
    o.m_proxy.m_sHost = "proxy";
    EXPECT_EQ(TixOf(o),
              "<ProgramOptions>\n"
              "GlobalFilterIncluded = <FileMask>\nMatches = (\n    \"*.doc\"\n) </FileMask>\n"
              "GlobalFilterExcluded = <FileMask>\nMatches = (\n    \"name *._krtmp\"\n) </FileMask>\n"
              "  LogLevel = 0\n"
              "  CheckNewVersion = No\n"
              "SmtpServer = <SmtpServer>\n    Host = \"mail.example.org\"\n    Port = 587\n</SmtpServer>\n"
              "ProxyServer = <ProxyServer>\n    UseProxyBelow = Yes\n    Host = \"proxy\"\n    Port = 3128\n"
              "</ProxyServer>\n"
              "  ParallelAutoJobs = 2\n"
              "</ProgramOptions>\n");
    // Every scalar key with the write-all flag, defaults included, in their order.
    const std::string all = TixOf(ProgramOptions(), true, 0);
    const char* const keys[] = {"GlobalFilterIncluded",
                                "GlobalFilterExcluded",
                                "HideToTrayOnClose",
                                "WarnAboutTrayOnClose",
                                "ShowTrayIcon",
                                "AutoHideMiniWindow",
                                "LogLevel",
                                "LogFolder",
                                "Warn_TimeOutOfRange",
                                "LogRetainDays",
                                "GroupSimilarLogLines",
                                "SaveMonthsOldGens",
                                "CheckNewVersion",
                                "InstallNewVersion",
                                "CompareProgramPath",
                                "UseSmtpToEmail",
                                "SmtpServer",
                                "ProxyServer",
                                "ParallelAutoJobs",
                                "AutoJobQuantSec",
                                "SortJobNamesByAlpha",
                                "ShowSystemGroups",
                                "CCAdmin_UserID",
                                "CCAdmin_Password",
                                "SavePasswordsLocalEncrd"};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = all.find(std::string("\n") + key + " = ");
        ASSERT_NE(found, std::string::npos) << key << all;
        EXPECT_GT(found + 1, at) << key;
        at = found + 1;
    }
    ProgramOptions back;
    ASSERT_TRUE(FromTix(back, all).ok);
    EXPECT_EQ(TixOf(back), kDefaultTix);
}

TEST_F(ProgramOptionsTest, TixReaderRules) {
    ProgramOptions o;
    o.m_nRetainLogsDays = 9;
    o.m_GlobFilter.ExcludeHidden = true;
    o.m_sAccountsPassword = u"phrase";
    ASSERT_TRUE(FromTix(o, "= <ProgramOptions> ParallelAutoJobs = 5 Odd = 7 Obj = <X> A = \"b\" </X> "
                           "Name = \"x\" LogLevel = 3 ParallelAutoJobs = 6 </ProgramOptions>")
                    .ok);
    EXPECT_EQ(o.m_nParallelAutoJobs, 6) << "a later value overwrites";
    EXPECT_EQ(o.m_llLogLevel, 3);
    EXPECT_EQ(o.m_nRetainLogsDays, 9) << "absent keys keep their values";
    // The Tix form does not carry the global filter's flags nor the accounts pass phrase.
    ProgramOptions fresh;
    ASSERT_TRUE(FromTix(fresh, TixOf(o)).ok);
    EXPECT_FALSE(fresh.m_GlobFilter.ExcludeHidden);
    EXPECT_TRUE(fresh.m_sAccountsPassword.IsEmpty());
    // A bad number keeps the log level as it was.
    ProgramOptions bad;
    const Read r = FromTix(bad, "<ProgramOptions> LogLevel = 4x </ProgramOptions>");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 6u);
    EXPECT_EQ(bad.m_llLogLevel, 2);
    const Read quoted = FromTix(bad, "<ProgramOptions> \"LogLevel\" = 4 </ProgramOptions>");
    EXPECT_EQ(quoted.text, "string where token expected");
    EXPECT_EQ(FromTix(bad, "<ProgramOptions> LogLevel = 4").err, 19u);
    ProgramOptions cased;
    const Read wrongCase = FromTix(cased, "<ProgramOptions> loglevel = 5 </ProgramOptions>");
    EXPECT_TRUE(wrongCase.ok);
    EXPECT_EQ(cased.m_llLogLevel, 2) << "keys are compared byte for byte";
}

TEST_F(ProgramOptionsTest, TixAdminPasswordIsSealed) {
    ProgramOptions o;
    o.m_sCCAdmin_Password = u"s\u00e9cret";
    const std::string tix = TixOf(o);
    const size_t at = tix.find("  CCAdmin_Password = \"encrd:");
    ASSERT_NE(at, std::string::npos) << tix;
    EXPECT_EQ(tix.find("s\xc3\xa9"
                       "cret"),
              std::string::npos);
    ProgramOptions back;
    ASSERT_TRUE(FromTix(back, tix).ok);
    EXPECT_EQ(U(back.m_sCCAdmin_Password), u"s\u00e9cret");
    // An older writer's clear password is read as the password.
    ProgramOptions old;
    ASSERT_TRUE(FromTix(old, "<ProgramOptions> CCAdmin_Password = \"plain\" </ProgramOptions>").ok);
    EXPECT_EQ(U(old.m_sCCAdmin_Password), u"plain");
    // Another computer's text cannot be opened: empty, one log line, the rest is read.
    fileopstest::MainLogCatcher log;
    {
        platformtest::PlatformRoot elsewhere("kr-other-computer");
        ProgramOptions away;
        ASSERT_TRUE(FromTix(away, tix + "").ok);
        EXPECT_TRUE(away.m_sCCAdmin_Password.IsEmpty());
        ProgramOptions after;
        ASSERT_TRUE(FromTix(after, "<ProgramOptions> CCAdmin_Password = \"encrd:AAAA\" LogLevel = 5 "
                                   "</ProgramOptions>")
                        .ok);
        EXPECT_EQ(after.m_llLogLevel, 5);
    }
    EXPECT_NE(log.Text().find("Cannot decrypt Local-Saved Password"), std::string::npos);
}

TEST_F(ProgramOptionsTest, TicExactBytesAndRoundTrip) {
    EXPECT_EQ(TicOf(ProgramOptions()), "[F[H=0|S=0|m=0|i[L<>]x[L<>]]z=0|t=1|o=1|c=1|n=2|e=0|r:0:|M=1|"
                                       "S[a:0:|b=587|c=0|d:0:|p:0:|f:0:|g=0|h:0:|]"
                                       "T[a=0|b:0:|c=3128|d:0:|e:0:|f=1|]"
                                       "a=1|L=7|N:0:|B=0|Q=1|O=3|G=12|1=1|4=0|D=0|2:0:|3:0:|5:0:|K=0|]");
    ProgramOptions o;
    o.m_GlobFilter.ExcludeHidden = true;
    o.m_GlobFilter.ExcludeEmptyFolders = true;
    o.m_GlobFilter.Excluded.AddTail(u"*.tmp");
    o.m_bTrayOnClose = true;
    o.m_llLogLevel = 4;
    o.m_sCompareProgram = u"/usr/bin/meld";
    o.m_nRetainLogsDays = 30;
    o.m_sLogFolder = u"/var/log/kr";
    o.m_nParallelAutoJobs = 2;
    o.m_sCCAdmin_UserID = u"admin";
    o.m_sCCAdmin_Password = u"pw";
    o.m_sAccountsPassword = u"phrase";
    o.m_bSavePasswordsLocalEncrd = true;
    const std::string tic = TicOf(o);
    const std::string admin = TicValue(tic, "|3:");
    const std::string accounts = TicValue(tic, "|5:");
    EXPECT_EQ(tic, "[F[H=1|S=0|m=1|i[L<>]x[L<:5:*.tmp|>]]z=1|t=1|o=1|c=1|n=4|e=0|r:13:/usr/bin/meld|M=1|"
                   "S[a:0:|b=587|c=0|d:0:|p:0:|f:0:|g=0|h:0:|]"
                   "T[a=0|b:0:|c=3128|d:0:|e:0:|f=1|]"
                   "a=1|L=30|N:11:/var/log/kr|B=0|Q=2|O=3|G=12|1=1|4=0|D=0|2:5:admin|3:" +
                       std::to_string(admin.size()) + ":" + admin + "|5:" + std::to_string(accounts.size()) +
                       ":" + accounts + "|K=1|]");
    EXPECT_EQ(admin.rfind("encrd:", 0), std::string::npos) << "the Tic form carries no mark";
    CStringW plain;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NerUnprotectData(testutil::Bytes(accounts), plain, e, t)) << T(t);
    EXPECT_EQ(U(plain), u"phrase");
    ProgramOptions back;
    ASSERT_TRUE(FromTic(back, tic).ok);
    EXPECT_EQ(TicOf(back).substr(0, 40), tic.substr(0, 40));
    EXPECT_TRUE(KrProgramOptionsEquals(back, o));
    EXPECT_EQ(U(back.m_sCCAdmin_Password), u"pw");
    EXPECT_EQ(U(back.m_sAccountsPassword), u"phrase");
    EXPECT_TRUE(back.m_GlobFilter.ExcludeHidden) << "the Tic form keeps the filter's flags";
}

TEST_F(ProgramOptionsTest, TicReaderRules) {
    // Backslashes of the log folder and the compare program turn into slashes; unknown letters
    // are skipped.
    ProgramOptions o;
    ASSERT_TRUE(FromTic(o, "[N:8:C:\\Logs\\|r:8:C:\\x\\y.e|Z:3:abc|]").ok);
    EXPECT_EQ(U(o.m_sLogFolder), u"C:/Logs/");
    EXPECT_EQ(U(o.m_sCompareProgram), u"C:/x/y.e");
    // A record without '5' empties the pass phrase; '3' is ignored while a password is held.
    ProgramOptions sealed;
    sealed.m_sCCAdmin_Password = u"new";
    sealed.m_sAccountsPassword = u"kept";
    const std::string tic = TicOf(sealed);
    ProgramOptions held;
    held.m_sCCAdmin_Password = u"mine";
    held.m_sAccountsPassword = u"old";
    ASSERT_TRUE(FromTic(held, tic).ok);
    EXPECT_EQ(U(held.m_sCCAdmin_Password), u"mine");
    EXPECT_EQ(U(held.m_sAccountsPassword), u"kept");
    ASSERT_TRUE(FromTic(held, "[n=3|]").ok);
    EXPECT_TRUE(held.m_sAccountsPassword.IsEmpty());
    EXPECT_EQ(U(held.m_sCCAdmin_Password), u"mine");
    // Texts of another computer: the admin password stays empty, the pass phrase keeps its
    // value, a log line for each, and the read succeeds.
    fileopstest::MainLogCatcher log;
    {
        platformtest::PlatformRoot elsewhere("kr-other-computer");
        ProgramOptions away;
        away.m_sAccountsPassword = u"before";
        ASSERT_TRUE(FromTic(away, tic).ok);
        EXPECT_TRUE(away.m_sCCAdmin_Password.IsEmpty());
        EXPECT_EQ(U(away.m_sAccountsPassword), u"before");
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("CNerSmtpServer: cannot decrypt CCAdmin password: "), std::string::npos) << text;
    EXPECT_NE(text.find("CNerSmtpServer: cannot decrypt Accounts password: "), std::string::npos) << text;
    // Format errors end the read.
    ProgramOptions bad;
    EXPECT_FALSE(FromTic(bad, "n=3|]").ok);
    EXPECT_FALSE(FromTic(bad, "[n=x|]").ok);
    EXPECT_FALSE(FromTic(bad, "[n=3|").ok);
}

TEST_F(ProgramOptionsTest, EqualsCopyAndDump) {
    ProgramOptions a;
    a.m_SmtpServer.Host = u"mail";
    a.m_SmtpServer.Password = u"smtp-pw";
    a.m_proxy.m_sPasswd = "proxy-pw";
    a.m_sCCAdmin_UserID = u"admin";
    a.m_sCCAdmin_Password = u"admin-pw";
    a.m_sAccountsPassword = u"accounts-pw";
    a.m_GlobFilter.Excluded.AddTail(u"*.tmp");
    ProgramOptions b;
    b = a;
    EXPECT_TRUE(KrProgramOptionsEquals(a, b));
    EXPECT_EQ(U(b.m_sAccountsPassword), u"accounts-pw") << "assignment copies every member";
    const std::function<void(ProgramOptions&)> ignored[] = {
        [](ProgramOptions& o) { o.m_bSortJobNamesByAlpha = false; },
        [](ProgramOptions& o) { o.m_bShowSystemGroups = true; },
        [](ProgramOptions& o) { o.m_bShowSystemTrayIcon = false; },
        [](ProgramOptions& o) { o.m_bTrayOnClose = true; },
        [](ProgramOptions& o) { o.m_sCompareProgram = u"x"; },
        [](ProgramOptions& o) { o.m_bGroupSimilarLogLines = false; },
        [](ProgramOptions& o) { o.m_bAutoHideMiniWin = false; },
        [](ProgramOptions& o) { o.m_sCCAdmin_UserID = u"other"; },
        [](ProgramOptions& o) { o.m_sCCAdmin_Password = u"other"; },
        [](ProgramOptions& o) { o.m_sAccountsPassword = u"other"; },
        [](ProgramOptions& o) { o.m_bWarnAboutTrayOnClose = true; },
        [](ProgramOptions& o) { o.m_SmtpServer.SenderEmail = u"other@x"; },
    };
    for (const auto& change : ignored) {
        ProgramOptions c = a;
        change(c);
        EXPECT_TRUE(KrProgramOptionsEquals(a, c));
    }
    const std::function<void(ProgramOptions&)> compared[] = {
        [](ProgramOptions& o) { o.m_bCheckNewVersion = false; },
        [](ProgramOptions& o) { o.m_bInstallNewVersion = true; },
        [](ProgramOptions& o) { o.m_bWarn_TimeOutOfRange = true; },
        [](ProgramOptions& o) { o.m_bUseSmtpToEmail = false; },
        [](ProgramOptions& o) { o.m_bSavePasswordsLocalEncrd = true; },
        [](ProgramOptions& o) { o.m_llLogLevel = 5; },
        [](ProgramOptions& o) { o.m_nRetainLogsDays = 1; },
        [](ProgramOptions& o) { o.m_nSaveMonths_OldGens = 1; },
        [](ProgramOptions& o) { o.m_nParallelAutoJobs = 4; },
        [](ProgramOptions& o) { o.m_nAutoJobQuantSec = 9; },
        [](ProgramOptions& o) { o.m_sLogFolder = u"/Logs"; },
        [](ProgramOptions& o) { o.m_proxy.m_nPort = 8080; },
        [](ProgramOptions& o) { o.m_SmtpServer.Password = u"other"; },
        [](ProgramOptions& o) { o.m_GlobFilter.ExcludeSystem = true; },
        [](ProgramOptions& o) { o.m_GlobFilter.Excluded.AddTail(u"x"); },
    };
    for (const auto& change : compared) {
        ProgramOptions c = a;
        change(c);
        EXPECT_FALSE(KrProgramOptionsEquals(a, c));
    }
    ProgramOptions lower = a, upper = a;
    lower.m_sLogFolder = u"/logs";
    upper.m_sLogFolder = u"/LOGS";
    EXPECT_FALSE(KrProgramOptionsEquals(lower, upper)) << "letter case counts in the log folder";

    const std::string dump = A(NER::NerWideToUtf8(KrProgramOptionsDump(a)));
    EXPECT_EQ(dump,
              "m_bShowSystemTrayIcon=1 m_bTrayOnClose=0 m_bWarn_TimeOutOfRange=0 \n"
              "m_bCheckNewVersion=1 m_bInstallNewVersion=0 m_bSortJobNamesByAlpha=1 m_bAutoHideMiniWin=1\n"
              "m_llLogLevel=2 m_sLogFolder= m_nRetainLogsDays=7\n"
              "m_nSaveMonths_OldGens=12 m_bSavePasswordsLocalEncrd=0\n"
              "m_nParallelAutoJobs=1 m_nAutoJobQuantSec=3 m_sCompareProgram=\n"
              "m_GlobFilter=[[" +
                  A(NER::NerWideToUtf8(g_KrSyncPassHooks.FilterText(a.m_GlobFilter))) +
                  "]]\n"
                  "m_proxy=[m_bUseProxy_Auto=1 m_bUseProxy_Manual=0 m_sHost= m_nPort=3128 m_sUserId= "
                  "m_sPasswd=...] m_SmtpServer=[m_sHost=mail m_nPort=587 m_bSSL=0 m_bStartTls=0 m_sUserID= "
                  "m_sSenderStr= m_sReturnPath=]");
    for (const char* secret : {"smtp-pw", "proxy-pw", "admin-pw", "accounts-pw", "admin"})
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
}

TEST_F(ProgramOptionsTest, DefaultExclusions) {
    ProgramOptions o;
    EXPECT_TRUE(KrAddDefaultExclusions(o, false));
    EXPECT_EQ(o.m_GlobFilter.Excluded.GetCount(), 1u);
    EXPECT_FALSE(KrAddDefaultExclusions(o, false)) << "a rule that is there is not added again";
    EXPECT_TRUE(KrAddDefaultExclusions(o, true));
    ASSERT_EQ(o.m_GlobFilter.Excluded.GetCount(), 4u);
    const char16_t* const expected[] = {u"name *._krtmp", u"/System Volume Information", u"name Thumbs.db",
                                        u"name .DS_Store"};
    POSITION pos = o.m_GlobFilter.Excluded.GetHeadPosition();
    for (const char16_t* rule : expected) {
        const CStringW entry = o.m_GlobFilter.Excluded.GetNext(pos);
        EXPECT_EQ(U(entry), std::u16string(rule));
        // A default that the filters did not read would exclude nothing.
        CStringW unread;
        EXPECT_TRUE(KrFilterEntryIsReadable(entry, unread)) << U(unread).size();
    }
    EXPECT_FALSE(KrAddDefaultExclusions(o, true));
}
