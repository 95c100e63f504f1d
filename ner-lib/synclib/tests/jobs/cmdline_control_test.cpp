// Command-line job control: the commands, their refusals with their texts, run requests in
// order, the switches before and after the command word (with the usage's spellings), the
// temporary job, and a refused command that leaves a job as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "portable/tests/support/env_test_util.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/tests/support/joblist_test_util.h"

using jobstest::W;
using synctest::Utf8;
using testutil::A;

namespace {

class CmdLineControl : public joblisttest::JobListTest {
protected:
    void SetUp() override {
        JobListTest::SetUp();
        g_bSaveTic = true;
        g_bLoadTic = true;
        m_settings.m_sJobListFile = KrDefaultJobListPath();
    }
    void TearDown() override {
        g_bCmdLineJobsNeedFolders = false;
        g_bSaveTic = true;
        g_bLoadTic = true;
        KrCmdLineTmpJob().m_options = CJobOptions();
        JobListTest::TearDown();
    }

    struct Result {
        bool ok;
        std::string error;
        bool tmp;
        std::string command;
        std::string jobName;
    };
    Result Run(const std::vector<std::string>& words) {
        NerCmdLineArgs args;
        for (const std::string& w : words)
            args.m_args.Add(W(w));
        Result r{};
        CStringW command, name, err;
        r.ok = KrProcessCommandLine(m_settings, args, r.tmp, command, name, err);
        r.error = Utf8(err);
        r.command = Utf8(command);
        r.jobName = Utf8(name);
        return r;
    }
    CSyncJobFromList* Job(const char* name) { return m_settings.FindJobByName(W(name)); }
    std::string ListFile() const { return Utf8(KrDefaultJobListPath()); }
    // The jobs a fresh load of the saved list holds.
    std::vector<std::string> SavedJobs() {
        CKorvelanSettings loaded;
        loaded.m_sJobListFile = KrDefaultJobListPath();
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
        std::vector<std::string> names;
        for (int32_t i = 0; i < loaded.GetJobCount(); ++i)
            names.push_back(Utf8(loaded.GetJobAt(i)->m_options.Name));
        return names;
    }
    std::string LeftUrl(const char* name) { return Utf8(Job(name)->m_options.Side1.m_Eff_Conn.m_sUrl); }

    CKorvelanSettings m_settings;
};

TEST_F(CmdLineControl, JobNewCreatesAndSavesAndRefusesAnExistingName) {
    const std::string left = Utf8(m_profile.Url("left")), right = Utf8(m_profile.Url("right"));
    Result r = Run({"job-new", "Docs", "/f1=" + left, "/f2=" + right, "/dir=ltor"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.command, "job-new");
    EXPECT_EQ(r.jobName, "Docs");
    ASSERT_NE(Job("Docs"), nullptr);
    EXPECT_EQ(LeftUrl("Docs"), left);
    EXPECT_EQ(Job("Docs")->m_options.Direction, 1);
    EXPECT_EQ(SavedJobs(), std::vector<std::string>{"Docs"});
    r = Run({"job-new", "DOCS"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Job 'DOCS' already exists");
    // "job" changes what "job-new" would refuse.
    r = Run({"job", "docs", "/dir=2way"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Job("Docs")->m_options.Direction, 0);
}

// A side given no folder has no server to register: the store gets no account for it (an
// account "@" would be written to the account file and listed as a server).
TEST_F(CmdLineControl, ASideWithoutAFolderRegistersNoAccount) {
    const std::string left = Utf8(m_profile.Url("left"));
    Result r = Run({"job-new", "Half", "/f1=" + left});
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> keys;
    KrAccounts().ForEachAccount(
        [&](KrServerAccount& a) { keys.push_back(std::string(a.m_sAcctKeyA.GetString())); });
    EXPECT_EQ(1u, keys.size());
    for (const std::string& key : keys)
        EXPECT_NE("@", key);
    EXPECT_TRUE(Job("Half")->m_options.Side2.m_sAcctKeyA.IsEmpty());
}

TEST_F(CmdLineControl, RefusalsWithTheirTexts) {
    ASSERT_TRUE(Run({"job-new", "A"}).ok);
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"Sync", "A"}, "Unknown Command: Sync"},
        {{"job-update"}, "No job name in the job command"},
        {{"job-delete", "Nope"}, "Job 'Nope' does not exist"},
        {{"job-update", "Nope"}, "Job 'Nope' does not exist"},
        {{"job-update", "A", "B"}, "Command and Job Name are already defined when this comes: B"},
        {{"job-update", "A", "/trace"}, "Bad Option: /trace"},
        {{"sync", "A", "Nope"}, "Job 'Nope' not found"},
        {{"/no-such-switch", "sync", "A"}, "bad option name: /no-such-switch"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.words);
        EXPECT_FALSE(r.ok) << c.words[0];
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(Run({"job-update", "A", "/dir=sideways"}).error.empty(), false);
}

// A job the command would create joins the list only when every word was accepted: a refused
// switch leaves neither the job nor a saved list.
TEST_F(CmdLineControl, ARefusedCommandCreatesNothing) {
    const std::string left = Utf8(m_profile.Url("left")), right = Utf8(m_profile.Url("right"));
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"job-new", "X", "/f1=" + left, "/f2=" + right, "/bogus=1"}, "Bad Option: /bogus"},
        {{"job", "X", "/f1=" + left, "/dir=sideways", "/sync"}, "Bad /dir option: sideways"},
        {{"job-new", "X", "/exclude=*.tmp"},
         "Bad /exclude option: '*.tmp' is no filter rule the filters read; write it as \"name *.tmp\""},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.words);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(Job("X"), nullptr) << c.error;
        EXPECT_FALSE(std::filesystem::exists(ListFile())) << c.error << ": the list was saved";
    }
    // Accepted, the new job comes with its switches in one save.
    Result r = Run({"job-new", "X", "/f1=" + left, "/f2=" + right, "/dir=rtol"});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_NE(Job("X"), nullptr);
    EXPECT_EQ(Job("X")->m_options.Direction, 2);
    EXPECT_EQ(SavedJobs(), std::vector<std::string>{"X"});
    CKorvelanSettings loaded;
    loaded.m_sJobListFile = KrDefaultJobListPath();
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
    EXPECT_EQ(loaded.GetJobAt(0)->m_options.Direction, 2) << "the saved job has its switches";
}

// Every refusal quotes the command line's words without a secret they hold.
TEST_F(CmdLineControl, RefusalsNeverQuoteASecret) {
    ASSERT_TRUE(Run({"job-new", "A"}).ok);
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"/password1=Zecret81", "sync", "A"}, "bad option name: /password1=***"},
        {{"/smtp-passwd=Zecret82", "/proxy-passwd=Zecret83", "/encrypt-plain=Zecret84", "job-list"},
         "bad option name: /encrypt-plain=***"},
        {{"sync", "A", "/password2=Zecret85"},
         "'/password2=***' is a switch, not a job name: sync takes job names or /all; the run switches "
         "(/progress, /list-changes, /override-locks, ...) come before the command word, a job's switches "
         "after job-update <job>"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.words);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.error.find("Zecret"), std::string::npos);
    }
    EXPECT_EQ(Job("A")->m_nRunRequest.load(), KR_REQUEST_NONE) << "the refused line requested a run";
}

// A word with "/" after a run command is a switch in the wrong place (no job name holds "/"):
// the command is refused, saying so, and no job of it is requested, also one named before it.
TEST_F(CmdLineControl, ASwitchIsNeverTakenForAJobName) {
    ASSERT_TRUE(Run({"job-new", "E1"}).ok);
    for (const char* command : {"sync", "analyze", "stop"}) {
        const Result r = Run({command, "E1", "/f1=zz"});
        EXPECT_FALSE(r.ok) << command;
        EXPECT_EQ(r.error.rfind(std::string("'/f1=zz' is a switch, not a job name: ") + command +
                                    " takes job names or /all",
                                0),
                  0u)
            << r.error;
        EXPECT_EQ(Job("E1")->m_nRunRequest.load(), KR_REQUEST_NONE) << command;
    }
    const Result r = Run({"sync", "/all", "/progress"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("'/progress' is a switch"), std::string::npos) << r.error;
    ASSERT_TRUE(Run({"sync", "/all"}).ok);
    EXPECT_EQ(Job("E1")->m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    Job("E1")->SetRunRequest(KR_REQUEST_NONE);
}

// Where the program asks for it (the console program), a job command that would leave its job
// with one folder only, or run it without both, is refused and makes or changes nothing; a job
// without any folder (a template's options) is made; the window program lets the folders come
// later.
TEST_F(CmdLineControl, AJobWithoutAFolderIsRefusedWhereTheProgramAsks) {
    const std::string left = Utf8(m_profile.Url("left")), right = Utf8(m_profile.Url("right"));
    g_bCmdLineJobsNeedFolders = true;
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[] = {
        {{"job-new", "X3", "/f1=" + left},
         "Job 'X3' has no right folder: give it with /f2=<folder path or URL> (or /u2=<account url> with "
         "/k2=<account key>)"},
        {{"job", "X3", "/f2=" + right, "/sync"},
         "Job 'X3' has no left folder: give it with /f1=<folder path or URL> (or /u1=<account url> with "
         "/k1=<account key>)"},
        {{"job-tmp", "T3", "/f1=" + left, "/sync"},
         "Job 'T3' has no right folder: give it with /f2=<folder "
         "path or URL> (or /u2=<account url> with /k2=<account key>)"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.words);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(Job("X3"), nullptr) << c.error;
        EXPECT_FALSE(std::filesystem::exists(ListFile())) << c.error << ": the list was saved";
        EXPECT_EQ(KrCmdLineTmpJob().m_nRunRequest.load(), KR_REQUEST_NONE) << c.error;
    }
    EXPECT_FALSE(Run({"job-new", "Bare", "/dir=ltor", "/analyze"}).ok) << "a run without folders";
    EXPECT_EQ(Job("Bare"), nullptr);
    EXPECT_TRUE(Run({"job-new", "Bare", "/dir=ltor"}).ok) << "a job of options only";
    ASSERT_TRUE(Run({"job-new", "X3", "/f1=" + left, "/f2=" + right}).ok);
    // An update keeps the folders the job has.
    Result r = Run({"job-update", "X3", "/dir=ltor"});
    EXPECT_TRUE(r.ok) << r.error;
    r = Run({"job-update", "X3", "/f2="});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(LeftUrl("X3"), left);
    EXPECT_EQ(Utf8(Job("X3")->m_options.Side2.m_Eff_Conn.m_sUrl), right)
        << "the refused update changed the job";
    g_bCmdLineJobsNeedFolders = false;
    EXPECT_TRUE(Run({"job-new", "Half", "/f1=" + left}).ok) << "the window program's way";
}

// A folder given relative to the current folder names the folder below it; paths and URLs stay.
TEST_F(CmdLineControl, RelativeFoldersAreMadeAbsolute) {
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string here = ProfilePath("work/here");
    std::filesystem::create_directories(here);
    std::filesystem::current_path(here);
    const std::string cwd = std::filesystem::current_path().string();
    const std::string parent = std::filesystem::path(cwd).parent_path().string();
    const struct {
        const char* value;
        std::string url;
    } cases[] = {
        {"photos", "file://" + cwd + "/photos"},
        {"./a/../b", "file://" + cwd + "/b"},
        {"../backup/./x", "file://" + parent + "/backup/x"},
        {".", "file://" + cwd},
        {"/srv/abs", "file:///srv/abs"},
        {"file:///u/v", "file:///u/v"},
        {"smb://server/share", "smb://server/share"},
    };
    for (const auto& c : cases) {
        const Result r = Run({"job", "R", std::string("/f1=") + c.value, std::string("/f2=") + c.value});
        EXPECT_TRUE(r.ok) << c.value << ": " << r.error;
        ASSERT_NE(Job("R"), nullptr);
        EXPECT_EQ(LeftUrl("R"), c.url) << c.value;
        EXPECT_EQ(Utf8(Job("R")->m_options.Side2.m_Eff_Conn.m_sUrl), c.url) << c.value;
    }
    std::filesystem::current_path(before);
}

TEST_F(CmdLineControl, JobNamesFollowTheNameRulesBeforeAnythingIsMade) {
    for (const char* bad : {"a/b", "a\\b", "what?", "a:b", "..", "x|y", "KR10GroupInfo"}) {
        Result r = Run({"job-new", bad});
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.error.rfind("Cannot create Job: ", 0), 0u) << r.error;
        r = Run({"job-tmp", bad});
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.error.rfind("Cannot create Job: ", 0), 0u) << r.error;
    }
    Result r = Run({"job"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("Cannot create Job: ", 0), 0u) << r.error;
    EXPECT_EQ(m_settings.GetJobCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(ListFile())) << "a refused name saved the list";
}

TEST_F(CmdLineControl, RunRequestsInOrderAndTheFirstUnknownNameEndsThem) {
    for (const char* name : {"One", "Two", "Three"})
        ASSERT_TRUE(Run({"job-new", name}).ok);
    Result r = Run({"sync", "one", "Nope", "three"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Job 'Nope' not found");
    EXPECT_EQ(Job("One")->GetRunState(), RUN_state_requested);
    EXPECT_EQ(Job("One")->m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    EXPECT_EQ(Utf8(Job("One")->m_sRunReason), "Command Line: sync one Nope three");
    EXPECT_EQ(Job("Three")->GetRunState(), RUN_state_not_analyzed);

    r = Run({"stop", "one"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Job("One")->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(Job("One")->m_nRunRequest.load(), KR_REQUEST_NONE);

    r = Run({"analyze", "/all"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.jobName, "/all") << "the names the command took, for the echo";
    for (const char* name : {"One", "Two", "Three"}) {
        EXPECT_EQ(Job(name)->m_nRunRequest.load(), KR_REQUEST_ANALYZE) << name;
        EXPECT_EQ(Utf8(Job(name)->m_sRunReason), "Command Line: analyze /all");
    }
    // No names: nothing requested, no failure (the console program refuses it itself).
    r = Run({"sync"});
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.jobName.empty());
    r = Run({"stop", "one", "TWO"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.jobName, "one TWO");
}

TEST_F(CmdLineControl, ABusyOrQueuedJobRefusesChangesAndKeepsItsOptions) {
    ASSERT_TRUE(Run({"job-new", "Busy", "/dir=ltor"}).ok);
    ASSERT_TRUE(Run({"job-new", "Idle"}).ok);
    CSyncJobFromList* busy = Job("Busy");
    busy->m_run_state = RUN_state_analyze_running;
    const std::string before = Utf8(KrGetCompareOptionsText(*busy, nullptr));
    Result r = Run({"job-update", "Busy", "/dir=rtol", "/deletions=no", "/sync"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Job 'Busy' is running");
    EXPECT_EQ(busy->m_options.Direction, 1) << "a refused command changed the running job";
    EXPECT_TRUE(busy->m_options.PropagateDeletions);
    EXPECT_EQ(Utf8(KrGetCompareOptionsText(*busy, nullptr)), before);
    // A busy job named in a run list is skipped; the others are requested.
    r = Run({"analyze", "/all"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(busy->m_nRunRequest.load(), KR_REQUEST_NONE);
    EXPECT_EQ(Job("Idle")->GetRunState(), RUN_state_requested);
    r = Run({"job-update", "Idle", "/dir=rtol"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Job 'Idle' is queued");
    EXPECT_EQ(Job("Idle")->m_options.Direction, 0);
    busy->m_run_state = RUN_state_not_analyzed;
    Job("Idle")->m_nCurRunKind = KR_REQUEST_ANALYZE;
    Run({"stop", "Idle"});
    r = Run({"job-update", "Idle", "/dir=rtol"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Job 'Idle' is auto running");
    Job("Idle")->m_nCurRunKind = KR_REQUEST_NONE;
}

namespace {

std::string Bit(bool b) {
    return b ? "1" : "0";
}

} // namespace

// Every side switch job-new takes does its work through job-update: a job with an ftp:// side
// of an account, then each switch alone through job-update, read back from the saved job list
// and account store. The one-time-password switches are left out: they hold for a run and are
// never saved.
TEST_F(CmdLineControl, JobUpdateAppliesEverySideSwitch) {
    const std::string left = Utf8(m_profile.Url("left"));
    ASSERT_TRUE(
        Run({"job-new", "U", "/f1=" + left, "/f2=ftp://host/dir", "/userid2=bob", "/password2=Pw-First"}).ok);
    KrConnectInfo sealed;
    sealed.SetPasswordPlain(u"Pw-Sealed");
    using Read = std::function<std::string(const KrFolderCoords&)>;
    auto conn = [](bool KrConnectInfo::*flag) -> Read {
        return [flag](const KrFolderCoords& fc) { return Bit(fc.m_Eff_Conn.*flag); };
    };
    auto opts = [](bool KrFolderOptions::*flag) -> Read {
        return [flag](const KrFolderCoords& fc) { return Bit(fc.m_Eff_Opts.*flag); };
    };
    struct Case {
        std::string word;
        Read read;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/password2=Pw-Second",
         [](const KrFolderCoords& fc) { return Utf8(fc.m_Eff_Conn.GetPasswordPlain()); }, "Pw-Second"},
        {"/pwd-encr2=" + std::string(sealed.m_sPasswordEncryptedA.GetString()),
         [](const KrFolderCoords& fc) { return Utf8(fc.m_Eff_Conn.GetPasswordPlain()); }, "Pw-Sealed"},
        {"/bad-certs2", conn(&KrConnectInfo::m_bBadCerts), "1"},
        {"/useproxy2=no", conn(&KrConnectInfo::m_bUseProxy), "0"},
        {"/wininet2=yes", conn(&KrConnectInfo::m_bWinInet), "1"},
        {"/utf8-2=no", conn(&KrConnectInfo::m_bUtf8), "0"},
        {"/hostbased2=no", conn(&KrConnectInfo::m_bHostBasedAddr), "0"},
        {"/reduced-redundancy2=yes", conn(&KrConnectInfo::m_bReducedRedundancy), "1"},
        {"/infrequent-access2=yes", conn(&KrConnectInfo::m_bInfrequentAccess), "1"},
        {"/server-encrypt2=yes", conn(&KrConnectInfo::m_bServerSideEncryption), "1"},
        {"/us-gov-cloud2=yes", conn(&KrConnectInfo::m_bUsGovCloud), "1"},
        {"/accesspolicy2=public-read",
         [](const KrFolderCoords& fc) { return Utf8(fc.m_Eff_Conn.m_sAccessPolicy); }, "public-read"},
        {"/show-native2=yes", conn(&KrConnectInfo::m_bImportExportNativeFiles), "1"},
        {"/active2=yes", conn(&KrConnectInfo::m_bActiveMode), "1"},
        {"/mdtm2=yes", conn(&KrConnectInfo::m_bUseMDTM), "1"},
        {"/mlsd2=no", conn(&KrConnectInfo::m_bUseMLSD), "0"},
        {"/implicit2=yes", conn(&KrConnectInfo::m_bImplicitMode), "1"},
        {"/listla2=yes", conn(&KrConnectInfo::m_bUseListLA), "1"},
        {"/move-level-only2=yes", conn(&KrConnectInfo::m_bMoveLevelOnly), "1"},
        {"/tls-sess-reuse2=no", conn(&KrConnectInfo::m_bDataConnSessionReuse), "0"},
        {"/clear-data2=yes", conn(&KrConnectInfo::m_bAllowClearData), "1"},
        {"/pk2=/keys/id_rsa", [](const KrFolderCoords& fc) { return Utf8(fc.m_Eff_Conn.m_sPvtKeyPath); },
         "/keys/id_rsa"},
        {"/hostkey2=SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg",
         [](const KrFolderCoords& fc) { return std::string(fc.m_Eff_Conn.m_sHostKeyPinA.GetString()); },
         "SHA256:Y7ssdquwU5Y3m7nJVi/+GQKVUG0qRu/Tz/SJs9A6eIg"},
        {"/certpin2=" + std::string(64, 'a'),
         [](const KrFolderCoords& fc) { return std::string(fc.m_Eff_Conn.m_sCertPinA.GetString()); },
         std::string(64, 'a')},
        {"/compare-checksums2=yes", opts(&KrFolderOptions::bCompareCheckSums), "1"},
        {"/compare-attrs2=yes", opts(&KrFolderOptions::bCompareAttrs), "1"},
        {"/compare-owner2=yes", opts(&KrFolderOptions::bCompareOwner), "1"},
        {"/compare-acl2=yes", opts(&KrFolderOptions::bCompareACL), "1"},
        {"/compare-ext-attrs2=yes", opts(&KrFolderOptions::bCompareExtAttrs), "1"},
        {"/no-krdata2=yes", opts(&KrFolderOptions::bNoKrData), "1"},
        {"/no-list-dir2=yes", opts(&KrFolderOptions::bTrustStateFile), "1"},
        {"/temp-dest-file2=no", opts(&KrFolderOptions::bUseTmpDestFile), "0"},
        {"/encrypt-files2=yes", opts(&KrFolderOptions::bEncryptFiles), "1"},
        {"/encrypt-paths2=yes", opts(&KrFolderOptions::bEncryptPaths), "1"},
        {"/encrypt-password2=Folder-Phrase",
         [](const KrFolderCoords& fc) {
             CStringA plain;
             DWORD eErr = 0;
             CStringW sErr;
             return fc.m_Eff_Opts.GetPassword(plain, eErr, sErr) ? std::string(plain.GetString())
                                                                 : Utf8(sErr);
         },
         "Folder-Phrase"},
        {"/fat-like2=yes", opts(&KrFolderOptions::bFatLike), "1"},
        {"/compress2=yes", opts(&KrFolderOptions::bPreferCompressed), "1"},
        {"/uncompress2=yes", opts(&KrFolderOptions::bPreferUncompressed), "1"},
        {"/file-perms2=384",
         [](const KrFolderCoords& fc) { return std::to_string(fc.m_Eff_Opts.nFilePerms); },
         std::to_string(384u | kKrPermsSet)},
        {"/folder-perms2=448",
         [](const KrFolderCoords& fc) { return std::to_string(fc.m_Eff_Opts.nFolderPerms); },
         std::to_string(448u | kKrPermsSet)},
        // Last: a new user is another account.
        {"/userid2=carol", [](const KrFolderCoords& fc) { return Utf8(fc.m_Eff_Conn.m_sUserID); }, "carol"},
    };
    // The side as a fresh load of the saved files gives it.
    auto saved = [&]() {
        CKorvelanSettings loaded;
        loaded.m_sJobListFile = KrDefaultJobListPath();
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
        CSyncJobFromList* job = loaded.FindJobByName(u"U");
        return job != nullptr ? job->m_options.Side2 : KrFolderCoords();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_NE(c.read(saved()), c.expected) << "the job has the value before the update";
        const Result r = Run({"job-update", "U", c.word});
        ASSERT_TRUE(r.ok) << r.error;
        const KrFolderCoords side = saved();
        EXPECT_EQ(c.read(side), c.expected);
        EXPECT_EQ(Utf8(side.m_Eff_Conn.m_sUrl), "ftp://host/dir") << "the folder stays";
    }
}

// A folder given through job-update names its own account: the same server and user keep the
// account's password; a URL with another user and its password is that user's account.
TEST_F(CmdLineControl, AFolderGivenThroughJobUpdateNamesItsOwnAccount) {
    const std::string left = Utf8(m_profile.Url("left"));
    ASSERT_TRUE(
        Run({"job-new", "F", "/f1=" + left, "/f2=ftp://host/dir", "/userid2=bob", "/password2=Pw-Bob"}).ok);
    ASSERT_TRUE(Run({"job-update", "F", "/f2=ftp://host/other"}).ok);
    KrFolderCoords side = Job("F")->m_options.Side2;
    EXPECT_EQ(A(side.m_sAcctKeyA), "ftp://bob@host");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.m_sUrl), "ftp://host/other");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.GetPasswordPlain()), "Pw-Bob");
    ASSERT_TRUE(Run({"job-update", "F", "/f2=ftp://dan:Pw-Dan@host/third"}).ok);
    side = Job("F")->m_options.Side2;
    EXPECT_EQ(A(side.m_sAcctKeyA), "ftp://dan@host");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.m_sUrl), "ftp://dan@host/third");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.GetPasswordPlain()), "Pw-Dan");
    KrConnectInfo bob;
    CStringA finalKey;
    ASSERT_TRUE(KrAccounts().LookupAccountByKey("ftp://bob@host", finalKey, bob));
    EXPECT_EQ(Utf8(bob.GetPasswordPlain()), "Pw-Bob") << "bob's account keeps bob's password";
    // With the key given the folder takes that account's credentials.
    ASSERT_TRUE(Run({"job-update", "F", "/k2=ftp://bob@host", "/f2=ftp://host/fourth"}).ok);
    side = Job("F")->m_options.Side2;
    EXPECT_EQ(A(side.m_sAcctKeyA), "ftp://bob@host");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.GetPasswordPlain()), "Pw-Bob");
    // A password written into the URL is given to that account like /password2=.
    ASSERT_TRUE(Run({"job-update", "F", "/k2=ftp://bob@host", "/f2=ftp://bob:Pw-Bob2@host/fifth"}).ok);
    side = Job("F")->m_options.Side2;
    EXPECT_EQ(A(side.m_sAcctKeyA), "ftp://bob@host");
    EXPECT_EQ(Utf8(side.m_Eff_Conn.GetPasswordPlain()), "Pw-Bob2");
    ASSERT_TRUE(KrAccounts().LookupAccountByKey("ftp://bob@host", finalKey, bob));
    EXPECT_EQ(Utf8(bob.GetPasswordPlain()), "Pw-Bob2");
}

// A new job of an account the store has starts from the account: what it is not given (the
// password, a pin) stays the account's and its other jobs', and what it is given replaces it.
TEST_F(CmdLineControl, ANewJobOfAStoredAccountKeepsWhatItIsNotGiven) {
    const std::string pin(64, 'c');
    ASSERT_TRUE(Run({"job-new", "A", "/f1=" + Utf8(m_profile.Url("a")), "/f2=ftp://bob:Pw-A@host/a",
                     "/certpin2=" + pin, "/active2"})
                    .ok);
    ASSERT_TRUE(Run({"job-new", "B", "/f1=" + Utf8(m_profile.Url("b")), "/f2=ftp://bob@host/b"}).ok);
    auto saved = [&](const char16_t* name) {
        CKorvelanSettings loaded;
        loaded.m_sJobListFile = KrDefaultJobListPath();
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << Utf8(sErr);
        CSyncJobFromList* job = loaded.FindJobByName(name);
        return job != nullptr ? job->m_options.Side2.m_Eff_Conn : KrConnectInfo();
    };
    for (const char16_t* name : {u"A", u"B"}) {
        SCOPED_TRACE(Utf8(name));
        const KrConnectInfo conn = saved(name);
        EXPECT_EQ(Utf8(conn.GetPasswordPlain()), "Pw-A");
        EXPECT_EQ(A(conn.m_sCertPinA), pin);
        EXPECT_TRUE(conn.m_bActiveMode);
    }
    // Given again, a password and a switch replace the account's for every job of it.
    ASSERT_TRUE(
        Run({"job-new", "C", "/f1=" + Utf8(m_profile.Url("c")), "/f2=ftp://bob:Pw-C@host/c", "/active2=no"})
            .ok);
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        SCOPED_TRACE(Utf8(name));
        const KrConnectInfo conn = saved(name);
        EXPECT_EQ(Utf8(conn.GetPasswordPlain()), "Pw-C");
        EXPECT_EQ(A(conn.m_sCertPinA), pin);
        EXPECT_FALSE(conn.m_bActiveMode);
    }
}

TEST_F(CmdLineControl, SwitchesBeforeAndAfterTheCommandInEverySpellingTheUsageNames) {
    Result r = Run({"/exclude=name *.tmp", "/g-include=name keep*", "/exclude-hidden=yes", "/override-locks",
                    "job-new", "J", "/no-listdir1=yes", "/no-list-dir2=yes", "/analyze"});
    ASSERT_TRUE(r.ok) << r.error;
    const CJobFilters& global = m_settings.m_ProgOptions.m_GlobFilter;
    EXPECT_EQ(global.Excluded.GetCount(), 1u);
    EXPECT_EQ(global.Included.GetCount(), 1u);
    EXPECT_TRUE(global.ExcludeHidden);
    CSyncJobFromList* j = Job("J");
    EXPECT_TRUE(j->m_options.Side1.m_Eff_Opts.bTrustStateFile);
    EXPECT_TRUE(j->m_options.Side2.m_Eff_Opts.bTrustStateFile);
    EXPECT_TRUE(j->m_bOverrideLocks.load());
    EXPECT_EQ(j->m_nRunRequest.load(), KR_REQUEST_ANALYZE);
    EXPECT_EQ(Utf8(j->m_sRunReason), "Command Line: job /analyze");
    // Before a run list the override applies to the jobs it requests.
    ASSERT_TRUE(Run({"job-new", "K"}).ok);
    ASSERT_TRUE(Run({"/override-locks", "sync", "K"}).ok);
    EXPECT_TRUE(Job("K")->m_bOverrideLocks.load());
    EXPECT_EQ(KrProgramSwitchSpelling(W("/exclude-system=no")), W("/g-exclude-system=no"));
    EXPECT_EQ(KrJobSwitchSpelling(W("/no-listdir2")), W("/no-list-dir2"));
    EXPECT_EQ(KrJobSwitchSpelling(W("/no-listdir12=yes")), W("/no-listdir12=yes"));
}

TEST_F(CmdLineControl, JobListPrintsAndEndsTheLine) {
    ASSERT_TRUE(Run({"job-new", "First"}).ok);
    ASSERT_TRUE(Run({"job-new", "Second"}).ok);
    ::testing::internal::CaptureStdout();
    const Result r = Run({"job-list", "whatever", "/sync"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(out, "\nJobs:\n\t1. First\n\t2. Second\n\n");
}

TEST_F(CmdLineControl, TemporaryJobIsNeverSavedAndKeepsItsOptions) {
    const std::string left = Utf8(m_profile.Url("tl")), right = Utf8(m_profile.Url("tr"));
    Result r = Run({"job-tmp", "T1", "/f1=" + left, "/f2=" + right, "/dir=rtol", "/sync"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.tmp);
    EXPECT_EQ(m_settings.GetJobCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(ListFile()));
    EXPECT_EQ(KrCmdLineTmpJob().m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    KrCmdLineTmpJob().SetRunRequest(KR_REQUEST_NONE);
    r = Run({"job-tmp", "T2", "/deletions=no"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Utf8(KrCmdLineTmpJob().m_options.Name), "T2");
    EXPECT_EQ(Utf8(KrCmdLineTmpJob().m_options.Side1.m_Eff_Conn.m_sUrl), left);
    EXPECT_EQ(KrCmdLineTmpJob().m_options.Direction, 2);
    EXPECT_FALSE(KrCmdLineTmpJob().m_options.PropagateDeletions);
}

TEST_F(CmdLineControl, WithoutSavingNothingReachesTheFile) {
    envtest::ScopedEnv noSave("NOSAVETIC", "");
    Result r = Run({"job-new", "Mem", "/sync"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(Job("Mem"), nullptr);
    EXPECT_EQ(Job("Mem")->GetRunState(), RUN_state_requested);
    EXPECT_FALSE(std::filesystem::exists(ListFile()));
}

TEST_F(CmdLineControl, DeleteAndTheEmptyWordAndProgramSwitchesAlone) {
    ASSERT_TRUE(Run({"job-new", "Gone"}).ok);
    ASSERT_TRUE(Run({"job-new", "Stays"}).ok);
    Result r = Run({"job-delete", "gone"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Job("Gone"), nullptr);
    EXPECT_EQ(SavedJobs(), std::vector<std::string>{"Stays"});
    // An empty word ends the command line.
    r = Run({"job-update", "Stays", "", "/dir=rtol", "extra"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Job("Stays")->m_options.Direction, 0);
    r = Run({"/progress", "/no-log-stamp"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "-- there is no command");
    EXPECT_TRUE(r.command.empty());
    EXPECT_TRUE(g_bShowProgress.load());
    EXPECT_FALSE(g_bLogStamp.load()) << "/no-log-stamp must turn the stamps off";
    ASSERT_TRUE(Run({"/no-log-stamp=no"}).ok);
    EXPECT_TRUE(g_bLogStamp.load());
    ASSERT_TRUE(Run({"/no-log-stamp=yes"}).ok);
    EXPECT_FALSE(g_bLogStamp.load());
    g_bShowProgress = false;
    g_bLogStamp = true;
}

TEST_F(CmdLineControl, RepairedAndUniqueNames) {
    ASSERT_TRUE(Run({"job-new", "a"}).ok);
    ASSERT_TRUE(Run({"job-new", "b"}).ok);
    ASSERT_TRUE(Run({"job-new", "c"}).ok);
    // Names of an older list that the rules did not guard.
    Job("a")->SetName(W("x/y"));
    Job("b")->SetName(W("x?y"));
    Job("c")->SetName(W(".."));
    ASSERT_TRUE(KrRepairJobNames(m_settings));
    std::vector<std::string> names;
    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i)
        names.push_back(Utf8(m_settings.GetJobAt(i)->m_options.Name));
    EXPECT_EQ(names, (std::vector<std::string>{"x_y", "x_y (2)", "__"}));
    CStringW name = W("x_y");
    KrMakeJobNameUnique(m_settings, name);
    EXPECT_EQ(Utf8(name), "x_y (1)");
}

} // namespace
