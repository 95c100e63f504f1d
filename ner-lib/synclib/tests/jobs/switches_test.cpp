// Job and side switches: every switch of both tables sets its field, the refused values give
// their texts, and the options are written back as switch text that reads back into the same
// fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrSecrets.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"
#include "synclib/jobs/switches.h"

namespace {

using testutil::A;
using testutil::U;

class SwitchesTest : public ::testing::Test {
protected:
    // Passwords are encrypted under the test installation's own secrets.
    secretstest::TestInstallation m_install;
};

struct Parsed {
    bool ok = false;
    CJobOptions options;
    bool overrideLocks = false;
    int32_t runKind = 0;
    std::string error;
};

Parsed Parse(const std::vector<std::u16string>& words, const CJobOptions& start = CJobOptions()) {
    Parsed p;
    p.options = start;
    p.ok = true;
    for (const auto& w : words) {
        CStringW err;
        p.ok = KrParseJobSwitch(testutil::W(w), p.options, p.overrideLocks, p.runKind, err);
        p.error = A(NER::NerWideToUtf8(err));
        if (!p.ok)
            break;
    }
    return p;
}

using Check = std::function<bool(const Parsed&)>;

struct SetCase {
    std::u16string word;
    Check check;
};

// Every switch of the side table, for the side of its suffix; the other side stays new.
TEST_F(SwitchesTest, EverySideSwitchSetsItsField) {
    struct SideCase {
        std::u16string stem;
        std::u16string value;
        std::function<bool(const KrFolderCoords&)> check;
    };
    const std::vector<SideCase> cases = {
        {u"/u", u"ftp://host/dir",
         [](const KrFolderCoords& s) { return U(s.m_sAcctUrl) == u"ftp://host/dir"; }},
        {u"/k", u"ftp://me@host",
         [](const KrFolderCoords& s) { return A(s.m_sAcctKeyA) == "ftp://me@host"; }},
        {u"/n", u"work", [](const KrFolderCoords& s) { return U(s.m_sAcctName) == u"work"; }},
        {u"/userid", u"me", [](const KrFolderCoords& s) { return U(s.m_Eff_Conn.m_sUserID) == u"me"; }},
        {u"/password", u"pw",
         [](const KrFolderCoords& s) {
             return !s.m_Eff_Conn.m_sPasswordEncryptedA.IsEmpty() &&
                    A(s.m_Eff_Conn.m_sPasswordEncryptedA) != "pw" &&
                    U(s.m_Eff_Conn.GetPasswordPlain()) == u"pw";
         }},
        {u"/pwd-encr", u"ABC=",
         [](const KrFolderCoords& s) { return A(s.m_Eff_Conn.m_sPasswordEncryptedA) == "ABC="; }},
        {u"/bad-certs", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bBadCerts; }},
        {u"/useproxy", u"no", [](const KrFolderCoords& s) { return !s.m_Eff_Conn.m_bUseProxy; }},
        {u"/wininet", u"yes", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bWinInet; }},
        {u"/utf8-", u"no", [](const KrFolderCoords& s) { return !s.m_Eff_Conn.m_bUtf8; }},
        {u"/hostbased", u"no", [](const KrFolderCoords& s) { return !s.m_Eff_Conn.m_bHostBasedAddr; }},
        {u"/reduced-redundancy", u"",
         [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bReducedRedundancy; }},
        {u"/infrequent-access", u"",
         [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bInfrequentAccess; }},
        {u"/server-encrypt", u"",
         [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bServerSideEncryption; }},
        {u"/us-gov-cloud", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bUsGovCloud; }},
        {u"/accesspolicy", u"public-read",
         [](const KrFolderCoords& s) { return U(s.m_Eff_Conn.m_sAccessPolicy) == u"public-read"; }},
        {u"/show-native", u"",
         [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bImportExportNativeFiles; }},
        {u"/active", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bActiveMode; }},
        {u"/mdtm", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bUseMDTM; }},
        {u"/mlsd", u"no", [](const KrFolderCoords& s) { return !s.m_Eff_Conn.m_bUseMLSD; }},
        {u"/implicit", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bImplicitMode; }},
        {u"/listla", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bUseListLA; }},
        {u"/move-level-only", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_bMoveLevelOnly; }},
        {u"/tls-sess-reuse", u"no",
         [](const KrFolderCoords& s) { return !s.m_Eff_Conn.m_bDataConnSessionReuse; }},
        {u"/pk", u"/home/me/.ssh/id",
         [](const KrFolderCoords& s) { return U(s.m_Eff_Conn.m_sPvtKeyPath) == u"/home/me/.ssh/id"; }},
        {u"/hostkey", u"SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg",
         [](const KrFolderCoords& s) {
             return A(s.m_Eff_Conn.m_sHostKeyPinA) == "SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg";
         }},
        {u"/certpin", u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         [](const KrFolderCoords& s) {
             return A(s.m_Eff_Conn.m_sCertPinA) == "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
         }},
        {u"/can-otp", u"", [](const KrFolderCoords& s) { return s.m_Eff_Conn.m_RunOpts.m_bCarriedFlag; }},
        {u"/otp", u"123456",
         [](const KrFolderCoords& s) { return A(s.m_Eff_Conn.m_RunOpts.m_sCarriedTextA) == "123456"; }},
        {u"/compare-checksums", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bCompareCheckSums; }},
        {u"/compare-attrs", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bCompareAttrs; }},
        {u"/compare-owner", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bCompareOwner; }},
        {u"/compare-acl", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bCompareACL; }},
        {u"/compare-ext-attrs", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bCompareExtAttrs; }},
        {u"/no-krdata", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bNoKrData; }},
        {u"/no-list-dir", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bTrustStateFile; }},
        {u"/temp-dest-file", u"no", [](const KrFolderCoords& s) { return !s.m_Eff_Opts.bUseTmpDestFile; }},
        {u"/encrypt-files", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bEncryptFiles; }},
        {u"/encrypt-paths", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bEncryptPaths; }},
        {u"/encrypt-password", u"phrase",
         [](const KrFolderCoords& s) {
             CStringA plain;
             DWORD e = 0;
             CStringW t;
             return s.m_Eff_Opts.sPasswdPlain.IsEmpty() && !s.m_Eff_Opts.sPasswdEncrd.IsEmpty() &&
                    A(s.m_Eff_Opts.sPasswdEncrd).find("phrase") == std::string::npos &&
                    s.m_Eff_Opts.GetPassword(plain, e, t) && A(plain) == "phrase";
         }},
        {u"/fat-like", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bFatLike; }},
        {u"/compress", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bPreferCompressed; }},
        {u"/uncompress", u"", [](const KrFolderCoords& s) { return s.m_Eff_Opts.bPreferUncompressed; }},
        // The number is decimal: 384 is the mode 0600; the word carries the mark that it is set.
        {u"/file-perms", u"384",
         [](const KrFolderCoords& s) { return s.m_Eff_Opts.nFilePerms == (kKrPermsSet | 0600u); }},
        {u"/folder-perms", u"448",
         [](const KrFolderCoords& s) { return s.m_Eff_Opts.nFolderPerms == (kKrPermsSet | 0700u); }},
    };
    for (const SideCase& c : cases) {
        for (int side = 0; side < 2; ++side) {
            const std::u16string name = c.stem + (side == 0 ? u"1" : u"2");
            CJobOptions o;
            CStringW err;
            ASSERT_TRUE(KrParseSideOption(testutil::W(name), testutil::W(c.value), o, side, err))
                << A(NER::NerWideToUtf8(testutil::W(name)));
            const KrFolderCoords& set = side == 0 ? o.Side1 : o.Side2;
            const KrFolderCoords& other = side == 0 ? o.Side2 : o.Side1;
            EXPECT_TRUE(c.check(set)) << A(NER::NerWideToUtf8(testutil::W(name)));
            EXPECT_FALSE(c.check(other)) << "the other side of " << A(NER::NerWideToUtf8(testutil::W(name)));
            // The whole word goes through the job parser the same way.
            const Parsed viaJob = Parse({name + (c.value.empty() ? u"" : u"=" + c.value)});
            ASSERT_TRUE(viaJob.ok) << viaJob.error;
            EXPECT_TRUE(c.check(side == 0 ? viaJob.options.Side1 : viaJob.options.Side2));
        }
    }
}

TEST_F(SwitchesTest, SideSwitchEdges) {
    CJobOptions o;
    CStringW err;
    o.Side1.m_sAcctUrl = u"ftp://host/old";
    ASSERT_TRUE(KrParseSideOption(u"/f1", u"/home/me/docs", o, 0, err));
    EXPECT_EQ(U(o.Side1.m_Eff_Conn.m_sUrl), U(NER::KrPathToUrl(u"/home/me/docs")));
    EXPECT_TRUE(o.Side1.m_sAcctUrl.IsEmpty()) << "a folder switch drops the account URL";
    // "\" is a character of a local name, not a separator.
    ASSERT_TRUE(KrParseSideOption(u"/f1", u"/home/bob/a\\b", o, 0, err));
    EXPECT_EQ(U(o.Side1.m_Eff_Conn.m_sUrl), u"file:///home/bob/a\\b");

    // A name that is no side switch of the side, and a side number that no side has.
    EXPECT_FALSE(KrParseSideOption(u"/f1", u"x", o, 1, err));
    EXPECT_EQ(A(NER::NerWideToUtf8(err)), "Bad Side option: /f1");
    EXPECT_FALSE(KrParseSideOption(u"/f3", u"x", o, 0, err));
    EXPECT_FALSE(KrParseSideOption(u"/utf81", u"no", o, 0, err)) << "the stem needs its hyphen";
    const Parsed third = Parse({u"/f3=/tmp"});
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.error, "Bad Option: /f3");

    // An empty pass phrase leaves the stored one as it was.
    ASSERT_TRUE(KrParseSideOption(u"/encrypt-password1", u"first", o, 0, err));
    const CStringA stored = o.Side1.m_Eff_Opts.sPasswdEncrd;
    ASSERT_TRUE(KrParseSideOption(u"/encrypt-password1", u"", o, 0, err));
    EXPECT_EQ(A(o.Side1.m_Eff_Opts.sPasswdEncrd), A(stored));
    EXPECT_TRUE(o.Side1.m_Eff_Opts.sPasswdPlain.IsEmpty());

    // The later of "/password" and "/pwd-encr" wins.
    const Parsed both = Parse({u"/password1=one", u"/pwd-encr1=RAW"});
    EXPECT_EQ(A(both.options.Side1.m_Eff_Conn.m_sPasswordEncryptedA), "RAW");
    const Parsed back = Parse({u"/pwd-encr1=RAW", u"/password1=one"});
    EXPECT_EQ(U(back.options.Side1.m_Eff_Conn.GetPasswordPlain()), u"one");

    // "yes" only in lower case; "/bad-certs2=no" clears the right side's switch.
    CJobOptions p;
    p.Side2.m_Eff_Conn.m_bBadCerts = true;
    ASSERT_TRUE(KrParseSideOption(u"/bad-certs2", u"no", p, 1, err));
    EXPECT_FALSE(p.Side2.m_Eff_Conn.m_bBadCerts);
    ASSERT_TRUE(KrParseSideOption(u"/bad-certs2", u"Yes", p, 1, err));
    EXPECT_FALSE(p.Side2.m_Eff_Conn.m_bBadCerts);

    // 8-bit fields narrow characters above 255 to "?"; an account key keeps its UTF-8.
    ASSERT_TRUE(KrParseSideOption(u"/otp1", u"\u4e2d1", p, 0, err));
    EXPECT_EQ(A(p.Side1.m_Eff_Conn.m_RunOpts.m_sCarriedTextA), "?1");
    ASSERT_TRUE(KrParseSideOption(u"/k1", u"krtp://\u00e9@host", p, 0, err));
    EXPECT_EQ(A(p.Side1.m_sAcctKeyA), "krtp://\xc3\xa9@host");
}

TEST_F(SwitchesTest, APasswordTypedIntoAUrlIsTheConnectionsSealedPassword) {
    // In the folder's URL, the account's URL and an account key, whichever switch comes later
    // wins, as with "/password".
    const Parsed folder = Parse({u"/password2=earlier", u"/f2=sftp://bob:hunter2@host/dir"});
    ASSERT_TRUE(folder.ok) << folder.error;
    EXPECT_EQ(U(folder.options.Side2.m_Eff_Conn.m_sUrl), u"sftp://bob@host/dir");
    EXPECT_EQ(U(folder.options.Side2.m_Eff_Conn.GetPasswordPlain()), u"hunter2");
    const Parsed later = Parse({u"/f2=sftp://bob:hunter2@host/dir", u"/password2=later"});
    EXPECT_EQ(U(later.options.Side2.m_Eff_Conn.GetPasswordPlain()), u"later");
    const Parsed account = Parse({u"/u1=ftp://ann:hunter2@h/d", u"/k1=ftp://@ann:hunter2@h"});
    ASSERT_TRUE(account.ok) << account.error;
    EXPECT_EQ(U(account.options.Side1.m_sAcctUrl), u"ftp://ann@h/d");
    EXPECT_EQ(A(account.options.Side1.m_sAcctKeyA), "ftp://@ann@h");
    EXPECT_EQ(U(account.options.Side1.m_Eff_Conn.GetPasswordPlain()), u"hunter2");
    // What the options are written back as holds it no more.
    EXPECT_EQ(std::string(KrJobOptionsToCmdLineText(folder.options).GetString()).find("hunter2"),
              std::string::npos);
}

TEST_F(SwitchesTest, EveryJobSwitchSetsItsField) {
    using O = const Parsed&;
    const std::vector<SetCase> cases = {
        {u"/analyze", [](O p) { return p.runKind == 1; }},
        {u"/sync=whatever", [](O p) { return p.runKind == 2; }},
        {u"/dir=rtol", [](O p) { return p.options.Direction == 2; }},
        {u"/dir=ltor", [](O p) { return p.options.Direction == 1; }},
        {u"/dir=rtol,more", [](O p) { return p.options.Direction == 2; }},
        {u"/deletions=no", [](O p) { return !p.options.PropagateDeletions; }},
        {u"/create-if-not-found", [](O p) { return p.options.CreateFolderIfNotFound; }},
        {u"/save-prev-version=no", [](O p) { return !p.options.SavePreviousVersion; }},
        {u"/cleanup-prev-version=no", [](O p) { return !p.options.CleanupPreviousVersion; }},
        {u"/days-prev-version=7", [](O p) { return p.options.SaveDaysPreviousVersion == 7; }},
        {u"/save-past-versions", [](O p) { return p.options.SavePastVersions; }},
        {u"/cleanup-past-versions", [](O p) { return p.options.CleanupPastVersions; }},
        {u"/days-past-versions=90", [](O p) { return p.options.SaveDaysPastVersions == 90; }},
        {u"/reconnect-secs=15", [](O p) { return p.options.ReconnectSeconds == 15; }},
        {u"/run-parallel-threads", [](O p) { return p.options.SyncParallelThreads; }},
        {u"/worker-threads=8", [](O p) { return p.options.WorkerThreads == 8; }},
        {u"/speed-limit= 250kb", [](O p) { return p.options.SpeedLimit == 250; }},
        {u"/auto-shutdown", [](O p) { return p.options.ShutdownAfterRun; }},
        {u"/max-time-to-run=0", [](O p) { return p.options.LimitRunTime && p.options.MaxTimeToRun == 0; }},
        {u"/balloon-msg=none", [](O p) { return p.options.ShowBalloon == 0; }},
        {u"/balloon-msg=changes", [](O p) { return p.options.ShowBalloon == 2; }},
        {u"/exclude=name *.tmp|/build", [](O p) { return p.options.Filters.Excluded.GetCount() == 2; }},
        {u"/include=name *.doc",
         [](O p) { return U(p.options.Filters.Included.GetHead()) == u"name *.doc"; }},
        {u"/exclude-empty", [](O p) { return p.options.Filters.ExcludeEmptyFolders; }},
        {u"/exclude-hidden", [](O p) { return p.options.Filters.ExcludeHidden; }},
        {u"/exclude-system", [](O p) { return p.options.Filters.ExcludeSystem; }},
        {u"/on-file-change=analyze", [](O p) { return p.options.OnFileChangeAction == 1; }},
        {u"/onfilechange-delay=30", [](O p) { return p.options.OnFileChangeDelay == 30; }},
        {u"/on-folder-connect=sync", [](O p) { return p.options.OnFolderConnectAction == 2; }},
        {u"/on-start=sync", [](O p) { return p.options.OnStartAction == 2; }},
        {u"/autostart-delay=5", [](O p) { return p.options.AutoStartDelay == 5; }},
        {u"/on-timer=analyze", [](O p) { return p.options.OnTimerAction == 1; }},
        {u"/timer-period=90",
         [](O p) { return p.options.TimerIntervalHours == 1 && p.options.TimerIntervalMinutes == 30; }},
        {u"/timer-period=0",
         [](O p) { return p.options.TimerIntervalHours == 0 && p.options.TimerIntervalMinutes == 0; }},
        {u"/on-logout=sync", [](O p) { return p.options.OnLogoutAction == 2; }},
        {u"/on-schedule=sync", [](O p) { return p.options.OnScheduleAction == 2; }},
        {u"/schedule-min=0-30/15", [](O p) { return U(p.options.Schedule.Minute.ToString()) == u"0-30/15"; }},
        {u"/schedule-hour=1-5/2,8", [](O p) { return U(p.options.Schedule.Hour.ToString()) == u"1-5/2,8"; }},
        {u"/schedule-day=1", [](O p) { return U(p.options.Schedule.DayOfMonth.ToString()) == u"1"; }},
        {u"/schedule-month=6-8", [](O p) { return U(p.options.Schedule.Month.ToString()) == u"6-8"; }},
        {u"/schedule-dow=1-5", [](O p) { return U(p.options.Schedule.DayOfWeek.ToString()) == u"1-5"; }},
        {u"/auto-unattended", [](O p) { return p.options.AutoUnattended; }},
        {u"/autoresolve=Newer", [](O p) { return p.options.AutoResolveConflicts == 3; }},
        {u"/autoresolve=STOPSYNC", [](O p) { return p.options.AutoResolveConflicts == 4; }},
        {u"/limit-changes=100",
         [](O p) { return p.options.LimitChangesPercent == 100 && !p.options.LimitChanges; }},
        {u"/limit-changes=0",
         [](O p) { return p.options.LimitChangesPercent == 0 && p.options.LimitChanges; }},
        {u"/rename-losing-file", [](O p) { return p.options.RenameLosingFile; }},
        {u"/wait-for-locks=no", [](O p) { return !p.options.WaitForLocks; }},
        {u"/wait-for-locks-minutes=45", [](O p) { return p.options.WaitForLocksMinutes == 45; }},
        {u"/autoclear", [](O p) { return p.options.AutoClearTree; }},
        {u"/pre-analyze-action=mailto:me@x=y",
         [](O p) { return U(p.options.PreAnalyzeScriptOrEmail) == u"mailto:me@x=y"; }},
        {u"/post-analyze-action=/bin/true",
         [](O p) { return U(p.options.PostAnalyzeScriptOrEmail) == u"/bin/true"; }},
        {u"/post-sync-action=notify", [](O p) { return U(p.options.PostSyncScriptOrEmail) == u"notify"; }},
        {u"/copy-create-time", [](O p) { return p.options.CopyCreateTime; }},
        {u"/copy-original-fs-names", [](O p) { return p.options.CopyOriginalFsNames; }},
        {u"/copy-attrs=no", [](O p) { return !p.options.CopyAttrs; }},
        {u"/copy-acl", [](O p) { return p.options.CopyACL; }},
        {u"/copy-owner", [](O p) { return p.options.CopyOwner; }},
        {u"/copy-ext-attrs", [](O p) { return p.options.CopyExtendedAttrs; }},
        {u"/move-mode", [](O p) { return p.options.DeleteSourceAfterCopy; }},
        {u"/delete-empty-folders-on-move", [](O p) { return p.options.DeleteEmptyFoldersMove; }},
        {u"/copy-locked=no", [](O p) { return !p.options.CopyLockedFiles; }},
        {u"/uber-unlocked", [](O p) { return p.options.UberUnlockedUpload; }},
        {u"/compare-md5", [](O p) { return p.options.CompareMD5crc; }},
        {u"/detect-moves=no", [](O p) { return !p.options.DetectMovesAndRenames; }},
        {u"/est-req-space=no", [](O p) { return !p.options.EstimateRequiredSpace; }},
        {u"/links=IGNORE", [](O p) { return p.options.LinksOption == 0; }},
        {u"/links=drill-down", [](O p) { return p.options.LinksOption == 2; }},
        {u"/conflict-on-diff-item-no-common-history",
         [](O p) { return p.options.ConflictOnDiffItemsNoCommonHistory; }},
        {u"/fast-stop", [](O p) { return p.options.FastStop; }},
        {u"/override-locks", [](O p) { return p.overrideLocks; }},
    };
    for (const SetCase& c : cases) {
        const Parsed p = Parse({c.word});
        EXPECT_TRUE(p.ok) << A(NER::NerWideToUtf8(testutil::W(c.word))) << ": " << p.error;
        EXPECT_TRUE(c.check(p)) << A(NER::NerWideToUtf8(testutil::W(c.word)));
        // Nothing but the switch's own field changed: a fresh record fails the check.
        Parsed fresh;
        fresh.options = CJobOptions();
        EXPECT_FALSE(c.check(fresh)) << A(NER::NerWideToUtf8(testutil::W(c.word))) << " checks its own field";
    }
}

TEST_F(SwitchesTest, YesValuesAndRepeatedSwitches) {
    for (const char16_t* value : {u"", u"=yes"}) {
        CJobOptions start;
        start.PropagateDeletions = false;
        EXPECT_TRUE(Parse({std::u16string(u"/deletions") + value}, start).options.PropagateDeletions);
    }
    for (const char16_t* value : {u"=no", u"=Yes", u"=1", u"=true"})
        EXPECT_FALSE(Parse({std::u16string(u"/deletions") + value}).options.PropagateDeletions);

    // Lists add to what is there and take no text twice; an empty value is one empty mask.
    const Parsed twice = Parse({u"/exclude=name a|name b", u"/exclude=name b|name c|"});
    ASSERT_EQ(twice.options.Filters.Excluded.GetCount(), 3u);
    const Parsed empty = Parse({u"/exclude"});
    ASSERT_EQ(empty.options.Filters.Excluded.GetCount(), 1u);
    EXPECT_TRUE(empty.options.Filters.Excluded.GetHead().IsEmpty());
    const Parsed gap = Parse({u"/include=name a||name b"});
    EXPECT_EQ(gap.options.Filters.Included.GetCount(), 3u);

    // "/override-locks=no" clears the flag; "/max-time-to-run" switches the limit on whatever its number.
    const Parsed locks = Parse({u"/override-locks", u"/override-locks=no"});
    EXPECT_FALSE(locks.overrideLocks);
    // Numbers: no digits give 0, beyond 32 bits they stand at the end of the range.
    EXPECT_EQ(Parse({u"/worker-threads=abc"}).options.WorkerThreads, 0);
    EXPECT_EQ(Parse({u"/worker-threads=-3"}).options.WorkerThreads, -3);
    EXPECT_EQ(Parse({u"/speed-limit=99999999999"}).options.SpeedLimit, INT32_MAX);
}

TEST_F(SwitchesTest, RefusedValuesGiveTheirTexts) {
    struct Refusal {
        std::u16string word;
        std::string text;
    };
    const std::vector<Refusal> cases = {
        {u"/dir", "/dir option is empty"},
        {u"/dir=", "/dir option is empty"},
        {u"/dir=RTOL", "Bad /dir option: RTOL"},
        {u"/dir=up,down", "Bad /dir option: up"},
        {u"/balloon-msg=all", "Bad /balloon-msg option: all"},
        {u"/on-file-change=Sync", "Bad /on-file-change option: Sync"},
        {u"/on-folder-connect=yes", "Bad /on-folder-connect option: yes"},
        {u"/on-start=", "Bad /on-start option: "},
        {u"/on-timer=Sync", "Bad /on-timer option: Sync"},
        {u"/timer-period=abc", "Bad /timer-period option: abc"},
        {u"/timer-period=-5", "Bad /timer-period option: -5"},
        {u"/timer-period=00", "Bad /timer-period option: 00"},
        {u"/on-logout=analyze", "Bad /on-logout option: analyze"},
        {u"/on-schedule=never", "Bad /on-schedule option: never"},
        {u"/schedule-min=x", "bad /schedule-min: Bad int range: x"},
        {u"/schedule-hour=1,x,3", "bad /schedule-hour: Bad int range: x"},
        {u"/schedule-day=a", "bad /schedule-day: Bad int range: a"},
        {u"/schedule-month=b", "bad /schedule-month: Bad int range: b"},
        {u"/schedule-dow=c", "bad /schedule-dow: Bad int range: c"},
        {u"/autoresolve=both", "Bad /autoresolve option: both"},
        {u"/autoresolve=bad-value", "Bad /autoresolve option: bad-value"},
        {u"/links=follow", "Bad /links option: follow"},
        {u"/trace", "Bad Option: /trace"},
        {u"/Sync", "Bad Option: /Sync"},
        {u"/g-exclude=*.tmp", "Bad Option: /g-exclude"},
        // A rule the filters do not read would never match: refused with the form it takes.
        {u"/exclude=*.tmp",
         "Bad /exclude option: '*.tmp' is no filter rule the filters read; write it as \"name *.tmp\""},
        {u"/include=name a;bogus",
         "Bad /include option: 'bogus' is no filter rule the filters read; write it as \"name bogus\""},
        {u"/exclude=name a|docs/*.bak",
         "Bad /exclude option: 'docs/*.bak' is no filter rule the filters read; write it as \"/docs/*.bak\""},
    };
    for (const Refusal& c : cases) {
        CJobOptions start;
        start.Direction = 1;
        const Parsed p = Parse({c.word}, start);
        EXPECT_FALSE(p.ok) << A(NER::NerWideToUtf8(testutil::W(c.word)));
        EXPECT_EQ(p.error, c.text);
        EXPECT_EQ(p.options.Direction, 1);
    }
    // A filter list with one bad entry adds none of its entries.
    EXPECT_TRUE(Parse({u"/exclude=name a|docs/*.bak"}).options.Filters.Excluded.IsEmpty());
    // A range list that fails part-way keeps the ranges before the bad item.
    const Parsed partial = Parse({u"/schedule-hour=1,x,3"});
    EXPECT_EQ(U(partial.options.Schedule.Hour.ToString()), u"1");
}

TEST_F(SwitchesTest, WrittenBackAsSwitchText) {
    // A new record: the switches written always, and those of its usual values.
    EXPECT_EQ(A(KrJobOptionsToCmdLineText(CJobOptions())),
              "/dir=2way /save-prev-version=yes /cleanup-prev-version=yes /days-prev-version=30 "
              "/save-past-versions=no /reconnect-secs=120 /detect-moves=yes /links=copy-asis ");

    CJobOptions o;
    o.Direction = 0;
    o.PropagateDeletions = false;
    o.CreateFolderIfNotFound = true;
    o.SavePreviousVersion = false;
    o.CleanupPreviousVersion = false;
    o.SavePastVersions = true;
    o.CleanupPastVersions = true;
    o.SaveDaysPastVersions = 60;
    o.ReconnectSeconds = 0;
    o.SyncParallelThreads = true;
    o.WorkerThreads = 4;
    o.SpeedLimit = 100;
    o.LimitRunTime = true;
    o.MaxTimeToRun = 30;
    o.ShutdownAfterRun = true;
    o.Filters.ExcludeHidden = true;
    o.Filters.ExcludeSystem = true;
    o.Filters.ExcludeEmptyFolders = true;
    o.Filters.Included.AddTail(u"name *.doc");
    o.Filters.Excluded.AddTail(u"/*.tmp");
    o.Filters.Excluded.AddTail(u"name \u4e2d");
    o.OnFileChangeAction = 1;
    o.OnFileChangeDelay = 10;
    o.OnFolderConnectAction = 1;
    o.OnStartAction = 2;
    o.AutoStartDelay = 3;
    o.OnTimerAction = 1;
    o.TimerIntervalHours = 1;
    o.TimerIntervalMinutes = 30;
    o.OnLogoutAction = 2;
    o.OnScheduleAction = 1;
    o.Schedule.Minute.AddTail(CIntRange(0, 30, 15));
    o.Schedule.Hour.AddTail(CIntRange(8, 8, 1));
    o.Schedule.DayOfWeek.AddTail(CIntRange(1, 5, 1));
    o.AutoUnattended = true;
    o.LimitChanges = true;
    o.LimitChangesPercent = 25;
    o.WaitForLocks = true;
    o.WaitForLocksMinutes = 5;
    o.AutoResolveConflicts = 3;
    o.RenameLosingFile = true;
    o.AutoClearTree = true;
    o.PreAnalyzeScriptOrEmail = u"pre";
    o.PostAnalyzeScriptOrEmail = u"post";
    o.PostSyncScriptOrEmail = u"sync";
    o.CopyOriginalFsNames = true;
    o.CopyCreateTime = true;
    o.CopyAttrs = false;
    o.CopyOwner = true;
    o.CopyACL = true;
    o.CopyExtendedAttrs = true;
    o.DeleteSourceAfterCopy = true;
    o.DeleteEmptyFoldersMove = true;
    o.CopyLockedFiles = false;
    o.UberUnlockedUpload = true;
    o.CompareMD5crc = true;
    o.DetectMovesAndRenames = false;
    o.EstimateRequiredSpace = false;
    o.LinksOption = 2;
    o.FastStop = true;
    o.ConflictOnDiffItemsNoCommonHistory = true;
    const std::string text = A(KrJobOptionsToCmdLineText(o));
    EXPECT_EQ(
        text,
        "/dir=2way /deletions=no /create-if-not-found=yes /save-prev-version=no "
        "/save-past-versions=yes /cleanup-past-versions=yes /days-past-versions=60 "
        "/run-parallel-threads=yes /worker-threads=4 /speed-limit=100 /max-time-to-run=30 "
        "/auto-shutdown=yes /exclude-hidden=yes /exclude-system=yes /exclude-empty=yes "
        "/include=\"name *.doc\" /exclude=\"/*.tmp\"|\"name ?\" /on-file-change=sync /onfilechange-delay=10 "
        "/on-folder-connect=sync /on-start=sync /autostart-delay=3 /on-timer=sync /timer-period=90 "
        "/on-logout=sync /on-schedule=sync /schedule-min=0-30/15 /schedule-hour=8 /schedule-day= "
        "/schedule-month= /schedule-dow=1-5 /auto-unattended=yes /limit-changes=25 "
        "/wait-for-locks-minutes=5 /autoresolve=newer /rename-losing-file=yes /autoclear=yes "
        "/pre-analyze-action=pre /post-analyze-action=post /post-sync-action=sync "
        "/copy-original-fs-names=yes /copy-create-time=yes /copy-attrs=no /copy-owner=yes "
        "/copy-acl=yes /copy-ext-attrs=yes /move-mode=yes /delete-empty-folders-on-move=yes "
        "/copy-locked=no /uber-unlocked=yes /compare-md5=yes /detect-moves=no /est-req-space=no "
        "/links=drill-down /fast-stop=yes /conflict-on-diff-item-no-common-history=yes ");

    // Out-of-range fields, and the lines written only in some states.
    CJobOptions odd;
    odd.Direction = 7;
    odd.AutoResolveConflicts = 9;
    odd.LinksOption = 5;
    odd.WaitForLocks = false;
    odd.LimitChanges = true;
    odd.LimitChangesPercent = -1;
    const std::string oddText = A(KrJobOptionsToCmdLineText(odd));
    EXPECT_EQ(oddText.rfind("/dir=BAD ", 0), 0u);
    EXPECT_NE(oddText.find("/wait-for-locks=no "), std::string::npos);
    EXPECT_EQ(oddText.find("/limit-changes"), std::string::npos) << "a negative percent is above 99 unsigned";
    EXPECT_EQ(oddText.find("/autoresolve"), std::string::npos) << "one-way jobs resolve nothing";
    EXPECT_NE(oddText.find("/links=ignore "), std::string::npos);
    odd.Direction = 0;
    EXPECT_NE(A(KrJobOptionsToCmdLineText(odd)).find("/autoresolve=bad-value "), std::string::npos);

    // The text, split at blanks and with the quotes gone as the command-line splitter leaves
    // them, reads back into the same fields (the action texts have no blanks here).
    std::vector<std::u16string> words;
    std::string plain;
    for (char c : text)
        if (c != '"')
            plain += c;
    size_t start = 0;
    for (size_t blank = plain.find(' '); blank != std::string::npos; blank = plain.find(' ', start)) {
        const std::string w = plain.substr(start, blank - start);
        if (w.rfind("/", 0) == 0)
            words.push_back(U(NER::NerUtf8ToWide(testutil::Bytes(w))));
        else if (!words.empty())
            words.back() += u" " + U(NER::NerUtf8ToWide(testutil::Bytes(w)));
        start = blank + 1;
    }
    // What the writer leaves out at its usual value the parser does not reset: a fresh record
    // keeps its own cleanup and reconnect values, so they start as the written record had them.
    CJobOptions usual;
    usual.CleanupPreviousVersion = false;
    usual.ReconnectSeconds = 0;
    const Parsed back = Parse(words, usual);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(A(KrJobOptionsToCmdLineText(back.options)), text);
    const Parsed fresh = Parse(words);
    EXPECT_TRUE(fresh.options.CleanupPreviousVersion);
    EXPECT_EQ(fresh.options.ReconnectSeconds, 120);
}

TEST_F(SwitchesTest, JobOfTheListTakesTheOverrideLocksFlag) {
    CSyncJobFromList job;
    int32_t kind = 0;
    CStringW err;
    ASSERT_TRUE(KrParseJobOption(u"/override-locks", job, kind, err));
    EXPECT_TRUE(job.m_bOverrideLocks.load());
    ASSERT_TRUE(KrParseJobOption(u"/dir=ltor", job, kind, err));
    EXPECT_EQ(job.GetOptions().Direction, 1);
    EXPECT_TRUE(job.m_bOverrideLocks.load()) << "another switch leaves the flag";
    ASSERT_TRUE(KrParseJobOption(u"/override-locks=no", job, kind, err));
    EXPECT_FALSE(job.m_bOverrideLocks.load());
    ASSERT_TRUE(KrParseJobOption(u"/sync", job, kind, err));
    EXPECT_EQ(kind, 2);
    EXPECT_FALSE(KrParseJobOption(u"/dir=x", job, kind, err));
    EXPECT_EQ(job.GetOptions().Direction, 1);
}

TEST_F(SwitchesTest, QuotedListsAndFilterText) {
    CFileMask mask;
    EXPECT_TRUE(KrFileMaskToQuotedList(mask).IsEmpty());
    mask.AddTail(u"a");
    mask.AddTail(u"b c");
    EXPECT_EQ(U(KrFileMaskToQuotedList(mask)), u"\"a\"|\"b c\"");
    EXPECT_TRUE(KrFiltersToCmdLineText(CJobFilters()).IsEmpty());
}

} // namespace
