// Program switches: every switch sets its run flag or program option, the refused words give
// their texts and change nothing, and the options they set are written back by the options'
// stored forms.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/stream_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/switches.h"

using namespace NER;
using testutil::A;
using testutil::U;

namespace {

// The run flags at their start values for each test, and back afterwards.
class ProgramSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_bTrace = false;
        g_bListChanges = false;
        g_bLogStamp = true;
        g_bShowProgress = false;
        g_bPrintCmdLine = true;
        g_bCleanupAtStart = false;
        g_bSaveTic = true;
        g_nStartWindowMode = KR_START_NORMAL;
        g_bExitAfterRun = false;
        g_bExitOnlyIfOk = false;
    }

    secretstest::TestInstallation m_install;
};

struct Result {
    bool ok;
    std::string error;
};

Result Apply(const std::u16string& word, ProgramOptions& o) {
    CStringW err;
    const bool ok = KrParseProgramOption(testutil::W(word), o, err);
    return {ok, A(NerWideToUtf8(err))};
}

std::string Name(const std::u16string& w) {
    return A(NerWideToUtf8(testutil::W(w)));
}

// The record through its Tix and then its Tic form.
ProgramOptions ThroughStoredForms(const ProgramOptions& o) {
    stream_test::Writer tix;
    EXPECT_TRUE(KrProgramOptionsPutTix(o, *tix.stream, false, 0, tix.err, tix.errText));
    ProgramOptions fromTix;
    stream_test::Reader rx(tix.Text());
    EXPECT_TRUE(KrProgramOptionsGetTix(fromTix, *rx.stream, rx.err, rx.errText));
    // The Tix form leaves the filter's flags to the Tic form.
    fromTix.m_GlobFilter.ExcludeHidden = o.m_GlobFilter.ExcludeHidden;
    fromTix.m_GlobFilter.ExcludeSystem = o.m_GlobFilter.ExcludeSystem;
    fromTix.m_GlobFilter.ExcludeEmptyFolders = o.m_GlobFilter.ExcludeEmptyFolders;
    stream_test::Writer tic;
    EXPECT_TRUE(KrProgramOptionsPutTic(fromTix, *tic.stream, tic.err, tic.errText));
    ProgramOptions back;
    stream_test::Reader rc(tic.Text());
    EXPECT_TRUE(KrProgramOptionsGetTic(back, *rc.stream, rc.err, rc.errText));
    return back;
}

} // namespace

TEST_F(ProgramSwitchesTest, RunFlags) {
    struct Case {
        std::u16string word;
        std::function<bool()> check;
    };
    const std::vector<Case> cases = {
        {u"/trace", [] { return g_bTrace.load(); }},
        {u"/list-changes=yes", [] { return g_bListChanges.load(); }},
        {u"/no-log-stamp=no", [] { return !g_bLogStamp.load(); }},
        {u"/progress", [] { return g_bShowProgress.load(); }},
        {u"/noprint=no", [] { return !g_bPrintCmdLine.load(); }},
        {u"/cleanup=no", [] { return g_bCleanupAtStart.load(); }},
        {u"/no-save-tic", [] { return !g_bSaveTic.load(); }},
        {u"/forcetray", [] { return g_nStartWindowMode.load() == 4; }},
        {u"/forceminiwin", [] { return g_nStartWindowMode.load() == 3; }},
        {u"/miniwin", [] { return g_nStartWindowMode.load() == 1; }},
        {u"/min", [] { return g_nStartWindowMode.load() == 2; }},
        {u"/tray", [] { return g_nStartWindowMode.load() == 2; }},
        {u"/exit=no", [] { return g_bExitAfterRun.load() && !g_bExitOnlyIfOk.load(); }},
        {u"/exit-ifok", [] { return g_bExitAfterRun.load() && g_bExitOnlyIfOk.load(); }},
    };
    for (const Case& c : cases) {
        Reset();
        EXPECT_FALSE(c.check()) << Name(c.word) << " checks a flag away from its start";
        ProgramOptions o;
        const Result r = Apply(c.word, o);
        EXPECT_TRUE(r.ok) << Name(c.word) << ": " << r.error;
        EXPECT_TRUE(c.check()) << Name(c.word);
    }
    // "/no-log-stamp" alone or with "yes" keeps the stamps; the last window switch wins.
    ProgramOptions o;
    Reset();
    ASSERT_TRUE(Apply(u"/no-log-stamp", o).ok);
    EXPECT_TRUE(g_bLogStamp.load());
    ASSERT_TRUE(Apply(u"/no-log-stamp=off", o).ok);
    EXPECT_FALSE(g_bLogStamp.load());
    ASSERT_TRUE(Apply(u"/miniwin", o).ok);
    ASSERT_TRUE(Apply(u"/tray", o).ok);
    EXPECT_EQ(g_nStartWindowMode.load(), 2);
}

TEST_F(ProgramSwitchesTest, EveryOptionSwitchSetsItsFieldAndIsWrittenBack) {
    struct Case {
        std::u16string word;
        std::function<bool(const ProgramOptions&)> check;
    };
    using P = const ProgramOptions&;
    const std::vector<Case> cases = {
        {u"/sort-jobs-alpha=Yes", [](P o) { return !o.m_bSortJobNamesByAlpha; }},
        {u"/show-sys-groups", [](P o) { return o.m_bShowSystemGroups; }},
        {u"/system-tray=no", [](P o) { return !o.m_bShowSystemTrayIcon; }},
        {u"/tray-on-close", [](P o) { return o.m_bTrayOnClose; }},
        {u"/compare-prog=/usr/bin/meld --diff",
         [](P o) { return U(o.m_sCompareProgram) == u"/usr/bin/meld --diff"; }},
        {u"/warn-time-range", [](P o) { return o.m_bWarn_TimeOutOfRange; }},
        {u"/log-retain-days=30", [](P o) { return o.m_nRetainLogsDays == 30; }},
        {u"/group-log-lines=no", [](P o) { return !o.m_bGroupSimilarLogLines; }},
        {u"/auto-hide-mini-win=no", [](P o) { return !o.m_bAutoHideMiniWin; }},
        {u"/parallel-auto-jobs=4", [](P o) { return o.m_nParallelAutoJobs == 4; }},
        {u"/auto-jobs-quant=10", [](P o) { return o.m_nAutoJobQuantSec == 10; }},
        {u"/months-old-gens=6", [](P o) { return o.m_nSaveMonths_OldGens == 6; }},
        {u"/check-new-ver=no", [](P o) { return !o.m_bCheckNewVersion; }},
        {u"/install-new-ver", [](P o) { return o.m_bInstallNewVersion; }},
        {u"/encrypted-passwords", [](P o) { return o.m_bSavePasswordsLocalEncrd; }},
        {u"/g-exclude=name *.tmp|name *.bak", [](P o) { return o.m_GlobFilter.Excluded.GetCount() == 2; }},
        {u"/g-include=/docs", [](P o) { return U(o.m_GlobFilter.Included.GetHead()) == u"/docs"; }},
        {u"/g-exclude-empty", [](P o) { return o.m_GlobFilter.ExcludeEmptyFolders; }},
        {u"/g-exclude-hidden", [](P o) { return o.m_GlobFilter.ExcludeHidden; }},
        {u"/g-exclude-system", [](P o) { return o.m_GlobFilter.ExcludeSystem; }},
        {u"/smtp-host=mail.example.org", [](P o) { return U(o.m_SmtpServer.Host) == u"mail.example.org"; }},
        {u"/smtp-port=25", [](P o) { return o.m_SmtpServer.Port == 25; }},
        {u"/smtp-secure", [](P o) { return o.m_SmtpServer.SecureSSL; }},
        {u"/smtp-starttls=yes", [](P o) { return o.m_SmtpServer.StartTls; }},
        {u"/smtp-userid=me", [](P o) { return U(o.m_SmtpServer.UserID) == u"me"; }},
        {u"/smtp-passwd=p\u00e4ss", [](P o) { return U(o.m_SmtpServer.Password) == u"p\u00e4ss"; }},
        {u"/smtp-sender=Me <me@example.org>",
         [](P o) { return U(o.m_SmtpServer.SenderEmail) == u"Me <me@example.org>"; }},
        {u"/proxy-auto=no", [](P o) { return !o.m_proxy.m_bUseProxy_Auto && !o.m_proxy.m_bUseProxy_Manual; }},
        {u"/proxy-host=proxy.local",
         [](P o) { return A(o.m_proxy.m_sHost) == "proxy.local" && o.m_proxy.m_bUseProxy_Manual; }},
        {u"/proxy-port=8080", [](P o) { return o.m_proxy.m_nPort == 8080; }},
        {u"/proxy-userid=\u4e2dme", [](P o) { return A(o.m_proxy.m_sUserId) == "?me"; }},
        {u"/proxy-passwd=s3cret", [](P o) { return A(o.m_proxy.m_sPasswd) == "s3cret"; }},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.check(ProgramOptions())) << Name(c.word) << " checks a field away from its default";
        ProgramOptions o;
        const Result r = Apply(c.word, o);
        ASSERT_TRUE(r.ok) << Name(c.word) << ": " << r.error;
        EXPECT_TRUE(c.check(o)) << Name(c.word);
        EXPECT_TRUE(c.check(ThroughStoredForms(o))) << Name(c.word) << " is written back";
    }
    // "/proxy-auto=no" leaves the manual proxy as it was; lists add without repeating a text.
    ProgramOptions o;
    ASSERT_TRUE(Apply(u"/proxy-host=p", o).ok);
    ASSERT_TRUE(Apply(u"/proxy-auto=no", o).ok);
    EXPECT_TRUE(o.m_proxy.m_bUseProxy_Manual);
    ASSERT_TRUE(Apply(u"/g-exclude=name a|name b", o).ok);
    ASSERT_TRUE(Apply(u"/g-exclude=name b|name c|", o).ok);
    EXPECT_EQ(o.m_GlobFilter.Excluded.GetCount(), 3u);
    ASSERT_TRUE(Apply(u"/g-include", o).ok);
    ASSERT_EQ(o.m_GlobFilter.Included.GetCount(), 1u);
    EXPECT_TRUE(o.m_GlobFilter.Included.GetHead().IsEmpty()) << "no value is one empty item";
}

TEST_F(ProgramSwitchesTest, RefusedWordsChangeNothing) {
    struct Case {
        std::u16string word;
        std::string error;
    };
    const std::vector<Case> cases = {
        {u"/smtp-secure=on", "bad option value: /smtp-secure=on"},
        {u"/smtp-secure=Yes", "bad option value: /smtp-secure=Yes"},
        {u"/smtp-starttls=1", "bad option value: /smtp-starttls=1"},
        {u"/dir=rtol", "bad option name: /dir=rtol"},
        {u"/exclude=*.tmp", "bad option name: /exclude=*.tmp"},
        {u"/Trace", "bad option name: /Trace"},
        {u"/traces", "bad option name: /traces"},
        {u"/g-exclude=*.tmp",
         "Bad /g-exclude option: '*.tmp' is no filter rule the filters read; write it as "
         "\"name *.tmp\""},
        // A secret in a refused word is never quoted, whatever the switch.
        {u"/password1=Zecret71", "bad option name: /password1=***"},
        {u"/encrypt-password2=Zecret72", "bad option name: /encrypt-password2=***"},
        {u"/otp1=Zecret73", "bad option name: /otp1=***"},
        {u"/Proxy-Passwd=Zecret74", "bad option name: /Proxy-Passwd=***"},
    };
    for (const Case& c : cases) {
        ProgramOptions o;
        o.m_SmtpServer.SecureSSL = true;
        const Result r = Apply(c.word, o);
        EXPECT_FALSE(r.ok) << Name(c.word);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(o.m_SmtpServer.SecureSSL);
        EXPECT_TRUE(o.m_GlobFilter.Excluded.IsEmpty());
        EXPECT_FALSE(g_bTrace.load());
    }
    ProgramOptions o;
    o.m_SmtpServer.SecureSSL = true;
    ASSERT_TRUE(Apply(u"/smtp-secure=no", o).ok);
    EXPECT_FALSE(o.m_SmtpServer.SecureSSL);
}
