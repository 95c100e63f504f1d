// The job list file: first start and the older files, saves with their ".bak" and dated copies
// (under faketime), the damaged list and its recovery, a list named on the command line, registry
// mode in the test's own hive, the repairs and system groups of a load, the modes of every file
// that holds secrets, and two programs saving the list at once.

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "portable/system/ner-log.h"
#include "portable/tests/support/fileops_test_util.h"
#include "synclib/jobs/job-bookmarks.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/program-options-forms.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/faketime_test_util.h"
#include "synclib/tests/support/joblist_test_util.h"
#include "windows/system/SafeRegKey.h"

using namespace NER;
using joblisttest::ModeOf;
using jobstest::JobNames;
using jobstest::Utf8;
using testutil::A;
using testutil::U;

namespace {

// Under this key lie the switch JobsLoadRegistry, the program options as text in ProgOptionsTix,
// and the view switches. The jobs have a key of their own below it, with one subkey per job that
// holds the record in the value "tix".
constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Korvelan";
constexpr const char16_t* kJobsKey = u"Software\\Nerin Systems\\Korvelan\\Jobs";

// Keeps the flag, error number and text of one load or save together, with the text already in
// UTF-8 so that tests can compare it with std::string paths.
struct Result {
    bool ok;
    DWORD err;
    std::string text;
};

// The flags come in another order here than in LoadJobsGroupsOptions, which takes bookmarks first.
// Load(s, false) therefore turns off the saving, and Load(s, true, true) is needed to reach the
// bookmarks.
Result Load(CKorvelanSettings& s, bool saveConverted = true, bool bookmarks = false) {
    DWORD e = 0;
    CStringW t;
    const bool ok = LoadJobsGroupsOptions(s, bookmarks, saveConverted, e, t);
    return {ok, e, Utf8(t)};
}

// With an empty path the list goes to the file the settings name in m_sJobListFile, which is how
// the test of a named list gets its own file written.
Result Save(CKorvelanSettings& s, const CStringW& path = CStringW(), bool timestamped = false) {
    DWORD e = 0;
    CStringW t;
    const bool ok = SaveJobsGroupsOptionsAccounts(s, path, u"test", true, timestamped, e, t);
    return {ok, e, Utf8(t)};
}

// The assertion leaves only this helper when the job cannot be made; the calling test runs on. A
// null result from FindJobByName further down may thus be a consequence of a failure reported
// here.
void Create(CKorvelanSettings& s, const char16_t* name, int32_t direction = 0,
            const CStringW& left = CStringW(), const CStringW& right = CStringW()) {
    CStringW err;
    ASSERT_TRUE(s.CreateJob(name, direction, CStringW(), left, right, err)) << Utf8(err);
}

// Looks at the folder itself and not below it, and returns subfolders too, so a caller that reads
// contents has to skip those. The sort is needed because directory_iterator gives entries in no
// fixed order.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Names the files of the default list inside the profile folder of the base fixture. The accounts
// live in a file apart from the jobs, so tests on stored passwords and URLs have to look at both.
class JobListFileTest : public joblisttest::JobListTest {
protected:
    std::string List() const { return ProfilePath("jobs-groups-options.tic"); }
    std::string Bak() const { return ProfilePath("jobs-groups-options.bak"); }
    std::string Accounts() const { return ProfilePath("accounts-bookmarks.tic"); }
};

} // namespace

TEST_F(JobListFileTest, FirstStartMakesTheListWithTheDefaultRules) {
    // Has to exist before the load, since the checks below read what the load logged.
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    const Result r = Load(s);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(s.GetJobCount(), 0);
    EXPECT_FALSE(KrJobListInRegistry());
    const CFileMask& excluded = s.m_ProgOptions.m_GlobFilter.Excluded;
    // The count and both ends of the list are checked, which also pins the order: the rule for
    // temporary files comes first.
    ASSERT_EQ(excluded.GetCount(), 4u);
    EXPECT_EQ(U(excluded.GetHead()), u"name *._krtmp");
    EXPECT_EQ(U(excluded.GetTail()), u"name .DS_Store");
    // Every default rule is one the filters read: none is reported as ignored.
    EXPECT_EQ(log.Text().find("is ignored"), std::string::npos) << log.Text();
    EXPECT_TRUE(KrJobListLoadNotice().IsEmpty());
    // The save of the conversion wrote both files; there was nothing to back up.
    EXPECT_EQ(ModeOf(List()), 0600);
    EXPECT_EQ(ModeOf(Accounts()), 0600);
    // A dated copy carries its year right after a dash, as in
    // "jobs-groups-options-2024-0304-084510.tic", so "-20" in a name gives it away.
    for (const std::string& name : FilesIn(ProfilePath()))
        EXPECT_EQ(name.find("-20"), std::string::npos) << name;
    // ModeOf answers -1 for a file that does not exist, so this and the similar checks below test
    // for absence.
    EXPECT_EQ(ModeOf(Bak()), -1);
    EXPECT_NE(log.Text().find("Job List saved: Import of Older Ver"), std::string::npos);
    // The settings start with no list name; the load fills in the default path, and later saves go
    // there.
    EXPECT_EQ(U(s.m_sJobListFile), U(KrDefaultJobListPath()));
}

TEST_F(JobListFileTest, SavesKeepTheBackupAndLoadGivesTheListBack) {
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    Create(s, u"Docs", 0, m_profile.Url("left/docs"), m_profile.Url("right/docs"));
    Create(s, u"Photos", 2);
    CJobGroup* g = s.AddGroup(u"Work");
    ASSERT_NE(g, nullptr);
    s.AddJobToGroup(g, s.FindJobByName(u"Docs"));
    s.m_ProgOptions.m_nParallelAutoJobs = 3;
    // This password has to come back from a load and yet must not be found as plain text in the
    // list file.
    s.m_ProgOptions.m_sCCAdmin_Password = u"admin-pw";
    ASSERT_TRUE(Save(s).ok);
    // Read between the two saves. The job added next makes the second list differ from this one,
    // so the comparison with the backup can tell the previous list from the current one.
    const std::string first = testutil::ReadAll(List());
    Create(s, u"Music");
    ASSERT_TRUE(Save(s).ok);
    EXPECT_EQ(testutil::ReadAll(Bak()), first) << "the previous list is the backup";
    for (const std::string& f : {List(), Bak(), Accounts(), ProfilePath("accounts-bookmarks.bak")})
        EXPECT_EQ(ModeOf(f), 0600) << f;
    // No temporary file may stay behind once a save has succeeded.
    EXPECT_EQ(ModeOf(ProfilePath("jobs-groups-options.tmp")), -1);
    EXPECT_EQ(testutil::ReadAll(List()).find("admin-pw"), std::string::npos);

    CKorvelanSettings t;
    const Result r = Load(t);
    ASSERT_TRUE(r.ok) << r.text;
    // Jobs come back in the order they were created, not sorted by name: Photos stands before
    // Music.
    EXPECT_EQ(JobNames(t), (std::vector<std::string>{"Docs", "Photos", "Music"}));
    // The sides given by their folders alone come back: the save filed them under accounts.
    EXPECT_EQ(U(t.FindJobByName(u"Docs")->GetOptions().Side1.m_Eff_Conn.m_sUrl),
              U(m_profile.Url("left/docs")));
    EXPECT_EQ(U(t.FindJobByName(u"Docs")->GetOptions().Side2.m_Eff_Conn.m_sUrl),
              U(m_profile.Url("right/docs")));
    ASSERT_NE(t.FindGroup(u"Work"), nullptr);
    EXPECT_TRUE(t.FindGroup(u"Work")->JobsInGroup.Contains(u"Docs"));
    EXPECT_EQ(t.m_ProgOptions.m_nParallelAutoJobs, 3);
    EXPECT_EQ(U(t.m_ProgOptions.m_sCCAdmin_Password), u"admin-pw");
    EXPECT_EQ(t.FindGroup(u"All Jobs"), nullptr) << "system groups only in the main window program";
}

TEST_F(JobListFileTest, AListWithAPasswordInAUrlIsWrittenAgainWithoutIt) {
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    // A job made with the password in its folder's URL is kept without it from the start.
    Create(s, u"Made", 0, u"file://bob:Hunter2Made@" + m_profile.Url("left/made").Mid(7),
           m_profile.Url("right/made"));
    KrFolderCoords& made = s.FindJobByName(u"Made")->GetOptions().Side1;
    EXPECT_EQ(Utf8(made.m_Eff_Conn.m_sUrl), "file://bob@" + Utf8(m_profile.Url("left/made").Mid(7)));
    EXPECT_EQ(Utf8(made.m_Eff_Conn.GetPasswordPlain()), "Hunter2Made");
    // One that an older program (or a hand) left in the list with the password in the clear.
    Create(s, u"Old", 0, m_profile.Url("left/old"), m_profile.Url("right/old"));
    // Sets the URL directly, past CreateJob, which would have taken the password out. The save
    // then stores it as it stands, which gives the starting state this test needs.
    s.FindJobByName(u"Old")->GetOptions().Side2.m_Eff_Conn.m_sUrl =
        u"file://bob:Hunter2Old@" + m_profile.Url("right/old").Mid(7);
    ASSERT_TRUE(Save(s).ok);
    // Without this check the search at the end could succeed for the wrong reason, namely that the
    // password never reached the disk.
    ASSERT_NE(testutil::ReadAll(Accounts()).find("Hunter2Old"), std::string::npos)
        << "the files the test starts from";

    // A load that may save writes every file again without it, and the backups too.
    CKorvelanSettings t;
    const Result r = Load(t);
    ASSERT_TRUE(r.ok) << r.text;
    const KrFolderCoords& old = t.FindJobByName(u"Old")->GetOptions().Side2;
    EXPECT_EQ(Utf8(old.m_Eff_Conn.m_sUrl), "file://bob@" + Utf8(m_profile.Url("right/old").Mid(7)));
    EXPECT_EQ(Utf8(old.m_Eff_Conn.GetPasswordPlain()), "Hunter2Old");
    // Goes through whatever files the profile holds instead of a fixed list of names, so backups
    // and dated copies are searched as well. Folders are skipped because they have no bytes to
    // read.
    for (const std::string& f : FilesIn(ProfilePath())) {
        if (std::filesystem::is_directory(ProfilePath(f)))
            continue;
        const std::string bytes = testutil::ReadAll(ProfilePath(f));
        EXPECT_EQ(bytes.find("Hunter2Old"), std::string::npos) << f;
        EXPECT_EQ(bytes.find("Hunter2Made"), std::string::npos) << f;
    }
}

TEST_F(JobListFileTest, DamagedListWithoutBackupIsRenamed) {
    testutil::WriteAll(List(), "[j{=1|garbage");
    // A file already stands under the name the damaged list will be given, so the rename has to
    // replace it and not fail or pick another name.
    testutil::WriteAll(ProfilePath("jobs-groups-options-bad.tic"), "an older bad file");
    CKorvelanSettings s;
    const Result r = Load(s);
    ASSERT_FALSE(r.ok);
    const std::string bad = ProfilePath("jobs-groups-options-bad.tic");
    EXPECT_NE(
        r.text.find("\nBad jobs file has been renamed to " + bad +
                    ".\nNew Job list has been created, to replace the corrupted one.\nPlease email bad TIC "
                    "file to technical support"),
        std::string::npos)
        << r.text;
    // The damaged bytes are kept unchanged under the new name, and the file is readable by its
    // owner alone, as a list may hold secrets.
    EXPECT_EQ(testutil::ReadAll(bad), "[j{=1|garbage") << "the older bad file is replaced";
    EXPECT_EQ(ModeOf(bad), 0600);
    // The list was moved, not copied, so nothing is left under its old name. That is what lets the
    // next load begin as a first start.
    EXPECT_EQ(ModeOf(List()), -1);
    // The next start has no list and no backup: a first start.
    CKorvelanSettings next;
    ASSERT_TRUE(Load(next).ok);
    EXPECT_EQ(next.GetJobCount(), 0);
}

TEST_F(JobListFileTest, DamagedListIsRecoveredFromItsBackup) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"A");
        Create(s, u"B");
        // Two saves are needed to get a useful backup. The load has already written an empty list;
        // the first save makes that empty list the ".bak", and only the second one puts the list
        // with A and B there.
        ASSERT_TRUE(Save(s).ok);
        ASSERT_TRUE(Save(s).ok);
    }
    const std::string good = testutil::ReadAll(Bak());
    testutil::WriteAll(List(), "[o[z=x");
    // A fixed modification time on the backup, because the notice tells the user the backup's age
    // from it. The time of the test run would not give a text that can be compared exactly.
    const time_t bakTime = 1700000000;
    struct timeval tv[2] = {{bakTime, 0}, {bakTime, 0}};
    ASSERT_EQ(::utimes(Bak().c_str(), tv), 0);
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    // With saveConverted false the load recovers the jobs in memory without saving them. The
    // explicit save further down is then the one that writes the list again, and it must leave the
    // backup's bytes alone.
    const Result r = Load(s, false);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(JobNames(s), (std::vector<std::string>{"A", "B"}));
    EXPECT_NE(log.Text().find("LoadJobsGroupsOptions: loaded backup " + Bak()), std::string::npos);
    // The user learns it too: what was renamed, and how old the list now in use is.
    char date[32];
    // The expected date is built in local time, as in the notice, so the test holds in whatever
    // time zone it runs.
    struct tm local {};
    ::localtime_r(&bakTime, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(Utf8(KrJobListLoadNotice()), "The job list " + List() +
                                               " could not be read and was renamed to " +
                                               ProfilePath("jobs-groups-options-bad.tic") + "; its backup " +
                                               Bak() + " of " + date + " was loaded in its place");
    EXPECT_EQ(ModeOf(ProfilePath("jobs-groups-options-bad.tic")), 0600);
    // The saves after the recovery never put anything over the good copy before a list stands.
    ASSERT_TRUE(Save(s).ok);
    EXPECT_EQ(testutil::ReadAll(Bak()), good);
    // Later starts find the list again.
    CKorvelanSettings again;
    ASSERT_TRUE(Load(again).ok);
    EXPECT_EQ(JobNames(again), (std::vector<std::string>{"A", "B"}));
}

TEST_F(JobListFileTest, GoneListIsRecoveredFromItsBackup) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"A");
        // As in the test before, the first save only backs up the empty list of the first start;
        // the second one brings job A into the backup.
        ASSERT_TRUE(Save(s).ok);
        ASSERT_TRUE(Save(s).ok);
    }
    std::filesystem::remove(List());
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    EXPECT_EQ(JobNames(s), (std::vector<std::string>{"A"})) << "not a first start with an empty list";
    EXPECT_EQ(ModeOf(List()), 0600) << "the recovered list is saved again";
    const std::string notice = Utf8(KrJobListLoadNotice());
    // rfind with position 0 can match only at the very start, so this compares a prefix. The date
    // that follows depends on when the backup was written and is left out. The same form is used
    // for other texts in this file whose ends vary.
    EXPECT_EQ(notice.rfind("The job list " + List() + " was missing; its backup " + Bak() + " of ", 0), 0u)
        << notice;
    // A list read as it stands says nothing.
    CKorvelanSettings again;
    ASSERT_TRUE(Load(again).ok);
    // The notice belongs to the latest load: the one that recovered the list set it, and this one
    // has emptied it again.
    EXPECT_TRUE(KrJobListLoadNotice().IsEmpty());
}

// Filter rules of a stored list that the filters do not read stay as they are and are logged once
// a load, each with the form it was likely meant in.
TEST_F(JobListFileTest, UnreadFilterRulesAreKeptAndLoggedOnce) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"F");
        // One rule without its "name" word, one correct rule as a control, and one global rule
        // with a slash. Together they show that the job's own filters and the global ones are both
        // checked, and that a good rule is not reported.
        s.FindJobByName(u"F")->m_options.Filters.Excluded.AddTail(u"*.tmp");
        s.FindJobByName(u"F")->m_options.Filters.Included.AddTail(u"name *.doc");
        s.m_ProgOptions.m_GlobFilter.Excluded.AddTail(u"cache/*");
        ASSERT_TRUE(Save(s).ok);
    }
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    EXPECT_EQ(U(s.FindJobByName(u"F")->m_options.Filters.Excluded.GetTail()), u"*.tmp");
    const std::string text = log.Text();
    const std::string job = "Job 'F': filter rule '*.tmp' is no rule the filters read, so it is ignored; "
                            "write it as \"name *.tmp\"";
    const std::string global = "Global filter: filter rule 'cache/*' is no rule the filters read, so it is "
                               "ignored; write it as \"/cache/*\"";
    ASSERT_NE(text.find(job), std::string::npos) << text;
    // The second search starts one character past the first hit, so it finds nothing unless the
    // line is there twice. The assertion before it makes sure there is a first hit to start from.
    EXPECT_EQ(text.find(job, text.find(job) + 1), std::string::npos) << "logged twice";
    EXPECT_NE(text.find(global), std::string::npos) << text;
    EXPECT_EQ(text.find("name *.doc' is no rule"), std::string::npos);
}

TEST_F(JobListFileTest, ListNamedOnTheCommandLine) {
    // A missing named list.
    CKorvelanSettings missing;
    // The name must be set before the load. A missing default list means a first start, but a list
    // the user named has to exist, so the same situation is an error here and nothing is created.
    missing.m_sJobListFile = jobstest::W(ProfilePath("other.tic"));
    const Result m = Load(missing);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.err, 6u);
    EXPECT_EQ(m.text, "Jobs File does not exist: " + ProfilePath("other.tic"));

    // A readable list is written and read in the Tix form.
    const std::string tixPath = ProfilePath("exported.tix");
    {
        CKorvelanSettings s;
        s.m_sJobListFile = jobstest::W(tixPath);
        Create(s, u"T1");
        ASSERT_TRUE(Save(s).ok);
        // The first save found no earlier file to back up; this second one produces
        // "exported.bak", which is checked below.
        ASSERT_TRUE(Save(s).ok);
    }
    // The ending ".tix" of the name selects the readable form. The default list, with ".tic", is
    // stored in the other form.
    EXPECT_EQ(testutil::ReadAll(tixPath).rfind("<KorvelanSettings>\n", 0), 0u);
    EXPECT_EQ(ModeOf(tixPath), 0600);
    // The backup's name comes from the named list, with the ending replaced, so it lies beside
    // that list and does not touch the backup of the default one.
    EXPECT_EQ(ModeOf(ProfilePath("exported.bak")), 0600);
    CKorvelanSettings t;
    t.m_sJobListFile = jobstest::W(tixPath);
    ASSERT_TRUE(Load(t).ok);
    EXPECT_EQ(JobNames(t), (std::vector<std::string>{"T1"}));
    EXPECT_EQ(ModeOf(Accounts()), 0600) << "the accounts stay in the profile's store";

    // A damaged readable list is not renamed.
    testutil::WriteAll(tixPath, "<KorvelanSettings> Jobs = ( </KorvelanSettings>");
    CKorvelanSettings bad;
    bad.m_sJobListFile = jobstest::W(tixPath);
    const Result b = Load(bad);
    // Although "exported.bak" exists and is readable, the load does not turn to it: recovery and
    // renaming apply to the default list, while a damaged readable list is left in place with its
    // error text.
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text.rfind("Cannot parse Jobs-Groups file: " + tixPath + ": TIX_GET_OBJP_ARRAY", 0), 0u)
        << b.text;
    EXPECT_TRUE(std::filesystem::exists(tixPath));
    EXPECT_FALSE(std::filesystem::exists(ProfilePath("exported-bad.tix")));
}

TEST_F(JobListFileTest, OlderFilesAreConverted) {
    // The older options are written with the program's own writer. The proxy is set so that the
    // load has something to correct: manual mode without a host cannot be used and has to come
    // back switched off.
    ProgramOptions old;
    old.m_nRetainLogsDays = 21;
    old.m_proxy.m_bUseProxy_Auto = false;
    old.m_proxy.m_bUseProxy_Manual = true; // with no host: switched off
    stream_test::Writer options;
    ASSERT_TRUE(KrProgramOptionsPutTic(old, *options.stream, options.err, options.errText));
    testutil::WriteAll(ProfilePath("options.tic"), options.Text());
    // An older job list with two jobs, and its groups.
    CKorvelanSettings source;
    Create(source, u"Old1");
    Create(source, u"Old2", 1);
    // Builds the older list by hand: the opening of a list, each job's own record on a new line,
    // then the closing. The jobs come from settings that are never saved themselves.
    std::string jobs = "[l<";
    for (int i = 0; i < 2; ++i) {
        stream_test::Writer w;
        ASSERT_TRUE(source.GetJobAt(i)->GetOptions().PutTic(*w.stream, w.err, w.errText));
        jobs += "\n" + w.Text();
    }
    testutil::WriteAll(ProfilePath("jobs.tic"), jobs + ">]");
    // Group G names Old1 and a job "None" that is not in the list, so only one member may remain.
    // The second group carries the name of a system group and is not taken over from the file.
    testutil::WriteAll(ProfilePath("job_groups.tix"),
                       "<JobGroupList> GroupCount = 02 CurrentGroup = \"G\" "
                       "<Group> Name = \"G\" JobsInGroup = ( \"Old1\" \"None\" ) </Group> "
                       "<Group> Name = \"Sync Jobs\" JobsInGroup = ( \"Old1\" ) </Group> </JobGroupList>");
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    const Result r = Load(s);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(JobNames(s), (std::vector<std::string>{"Old1", "Old2"}));
    EXPECT_EQ(s.m_ProgOptions.m_nRetainLogsDays, 21);
    EXPECT_FALSE(s.m_ProgOptions.m_proxy.m_bUseProxy_Manual);
    // A first start without older files gives four excluded rules, as tested above. With older
    // options only one is added.
    ASSERT_EQ(s.m_ProgOptions.m_GlobFilter.Excluded.GetCount(), 1u)
        << "only the first rule with older options";
    ASSERT_NE(s.FindGroup(u"G"), nullptr);
    EXPECT_EQ(s.FindGroup(u"G")->JobsInGroup.GetCount(), 1u);
    EXPECT_EQ(s.FindGroup(u"Sync Jobs"), nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("LoadJobsGroupsOptions: Loading Legacy Program Options from "), std::string::npos);
    EXPECT_NE(text.find("LoadJobsGroupsOptions: Loading Legacy Jobs from "), std::string::npos);
    EXPECT_NE(text.find("LoadJobsGroupsOptions: Loading Legacy Groups from "), std::string::npos);
    EXPECT_EQ(ModeOf(List()), 0600) << "the conversion is saved";

    // A damaged older options file fails the load with its text.
    std::filesystem::remove(List());
    // The conversion was the only save so far, so there is no ".bak" to recover from. With the
    // list removed, the load goes back to the older files and meets the damaged options.
    testutil::WriteAll(ProfilePath("options.tic"), "[n=x|]");
    CKorvelanSettings bad;
    const Result b = Load(bad);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text.rfind("Cannot load Program Options: ", 0), 0u) << b.text;
}

TEST_F(JobListFileTest, RepairsOfALoad) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"J", 0, u"ftp://host/dir", m_profile.Url("right"));
        ASSERT_TRUE(Save(s).ok);
    }
    // The side names an account the store no longer has, and its connection URL got lost.
    CStringA text;
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        KrFolderCoords& side = s.GetJobAt(0)->GetOptions().Side1;
        // Breaks the side in two ways at once, with a key that leads to no account and an empty
        // URL, so that the load can use neither as it stands.
        side.m_sAcctKeyA = "ftp://nobody@host";
        side.m_Eff_Conn.m_sUrl.Empty();
        // A folder of the account that belongs to another account.
        KrServerAccount a;
        ASSERT_TRUE(KrAccounts().GetAccount("ftp://@host", a));
        KrConnAcctBookmark& stray = a.m_mapFolders[CStringW(u"ftp://other/dir")];
        stray.m_sFolderUrl = u"ftp://other/dir";
        // The account was fetched into a local object, so the stray folder reaches the store only
        // when the account is put back. This has to happen before the save.
        KrAccounts().PutAccount(a);
        ASSERT_TRUE(Save(s).ok);
    }
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    const KrFolderCoords& side = s.GetJobAt(0)->GetOptions().Side1;
    EXPECT_EQ(U(side.m_Eff_Conn.m_sUrl), u"ftp://host/dir");
    const std::string lines = log.Text();
    EXPECT_NE(lines.find("ReadAccts: Job J: Conn Url was lost, using Acct Url ftp://host/dir"),
              std::string::npos);
    EXPECT_NE(lines.find("ReadAccts: Remove Bookmark that is not in its place: computed-key=ftp://@other != "
                         "stored-key=ftp://@host"),
              std::string::npos)
        << lines;
    KrServerAccount a;
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://@host", a));
    EXPECT_EQ(a.m_mapFolders.Lookup(CStringW(u"ftp://other/dir")), nullptr);
}

// An older version filed the account of a URL with a user under a key that held the user in its
// host part ("ftp://@bob@host"); the load moves the account to its key with its password and
// folders, the side follows it, and the store is written again without the older key.
TEST_F(JobListFileTest, AnAccountUnderAnOlderKeyMovesToItsKey) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"J", 0, u"ftp://bob@host/dir", m_profile.Url("right"));
        // The password and the compare option serve as marks: if they are still there after the
        // load, the account was moved with its contents and not made anew from the URL.
        s.GetJobAt(0)->GetOptions().Side1.m_Eff_Conn.SetPasswordPlain(u"Pw-Older");
        s.GetJobAt(0)->GetOptions().Side1.m_Eff_Opts.bCompareAttrs = true;
        ASSERT_TRUE(Save(s).ok);
        // What the older version stored: the same account and side under the older key.
        KrServerAccount a;
        ASSERT_TRUE(KrAccounts().GetAccount("ftp://bob@host", a));
        a.m_sAcctKeyA = "ftp://@bob@host";
        a.m_Conn.m_sUrl = u"ftp://bob@host";
        a.m_Conn.m_sUserID.Empty();
        // The account goes out under its new key and back in under the older one that it now
        // carries itself. Without the removal both would be stored, and the load would find the
        // right key already taken.
        KrAccounts().RemoveServerAccount("ftp://bob@host");
        KrAccounts().PutAccount(a);
        s.GetJobAt(0)->GetOptions().Side1.m_sAcctKeyA = "ftp://@bob@host";
        ASSERT_TRUE(Save(s).ok);
        // Makes sure the older key really reached the disk, as the last check of this test is that
        // it is gone from there.
        ASSERT_NE(testutil::ReadAll(Accounts()).find("ftp://@bob@host"), std::string::npos);
    }
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    KrFolderCoords& side = s.GetJobAt(0)->GetOptions().Side1;
    EXPECT_EQ(A(side.m_sAcctKeyA), "ftp://bob@host");
    EXPECT_NE(log.Text().find("ReadAccts: Job J: account ftp://@bob@host moves to ftp://bob@host"),
              std::string::npos)
        << log.Text();
    EXPECT_FALSE(KrAccounts().HasAccount("ftp://@bob@host"));
    DWORD eErr = 0;
    CStringW sErr;
    // Resolves the side through its corrected key. The URL, user, password and option checked next
    // show that the account and its folder can be found from the job again.
    ASSERT_TRUE(KrAccounts().LookupFolder(side, eErr, sErr)) << Utf8(sErr);
    EXPECT_EQ(U(side.m_Eff_Conn.m_sUrl), u"ftp://bob@host/dir");
    EXPECT_EQ(U(side.m_Eff_Conn.m_sUserID), u"bob");
    EXPECT_EQ(U(side.m_Eff_Conn.GetPasswordPlain()), u"Pw-Older");
    EXPECT_TRUE(side.m_Eff_Opts.bCompareAttrs);
    EXPECT_EQ(testutil::ReadAll(Accounts()).find("ftp://@bob@host"), std::string::npos)
        << "the store is written again without the older key";
}

TEST_F(JobListFileTest, MainWindowProgramMakesTheSystemGroups) {
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"TwoWay", 0);
        Create(s, u"Backup", 2);
        ASSERT_TRUE(Save(s).ok);
    }
    // Set before the load, because it is the load that makes the system groups, and only in this
    // program. The list was saved with the flag off, so the groups cannot have come from the file.
    g_bMainWindowProgram = true;
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    const CJobGroup* all = s.FindGroupByType(KR_GROUP_ALL_JOBS);
    const CJobGroup* sync = s.FindGroupByType(KR_GROUP_SYNC_JOBS);
    const CJobGroup* backup = s.FindGroupByType(KR_GROUP_BACKUP_JOBS);
    ASSERT_TRUE(all && sync && backup);
    EXPECT_EQ(U(all->Name), u"All Jobs");
    EXPECT_EQ(all->JobsInGroup.GetCount(), 2u);
    // The groups are filled by direction: the job made with 0 is in the sync group, the one made
    // with 2 in the backup group, and both are in All Jobs, which gives its count of 2.
    EXPECT_TRUE(sync->JobsInGroup.Contains(u"TwoWay"));
    EXPECT_FALSE(sync->JobsInGroup.Contains(u"Backup"));
    EXPECT_TRUE(backup->JobsInGroup.Contains(u"Backup"));
    EXPECT_EQ(s.GetCurrentGroup(), all);
    // A number that stands for no system group gives null and not an empty group.
    EXPECT_EQ(KrMakeSystemGroup(s, 5), nullptr);
    // They are never stored.
    ASSERT_TRUE(Save(s).ok);
    // The flag is switched back before the last load. Left on, that load would make the groups
    // itself and could not show whether the save had stored them.
    g_bMainWindowProgram = false;
    CKorvelanSettings t;
    ASSERT_TRUE(Load(t).ok);
    EXPECT_EQ(t.FindGroup(u"All Jobs"), nullptr);
}

TEST_F(JobListFileTest, RegistryMode) {
    // The load reads this switch, so it is set first. From then on jobs and options go to the
    // registry instead of the list file.
    NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"JobsLoadRegistry");
    CStringW sErr;
    CSafeRegKey jobs;
    // The Jobs key has to exist beforehand; a load in registry mode does not create it but fails,
    // as the next test shows.
    ASSERT_TRUE(jobs.Create(HKEY_CURRENT_USER, kJobsKey, sErr)) << Utf8(sErr);
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        EXPECT_TRUE(KrJobListInRegistry());
        Create(s, u"R1", 0, m_profile.Url("left"), u"ftp://host/r1");
        Create(s, u"R2", 1);
        s.m_ProgOptions.m_nAutoJobQuantSec = 7;
        ASSERT_TRUE(Save(s).ok);
        EXPECT_FALSE(std::filesystem::exists(List())) << "no list file in registry mode";
        // Each job is its record on one line; the options too.
        CStringW tix;
        NerRegReadString(tix, HKEY_CURRENT_USER, CStringW(kJobsKey) + u"\\R1", u"tix");
        EXPECT_EQ(Utf8(tix).rfind("<Job> Name = \"R1\" ", 0), 0u) << Utf8(tix);
        EXPECT_EQ(Utf8(tix).find('\n'), std::string::npos);
        CStringW options;
        NerRegReadString(options, HKEY_CURRENT_USER, kKey, u"ProgOptionsTix");
        EXPECT_NE(Utf8(options).find("AutoJobQuantSec = 7"), std::string::npos);
        // A deleted job keeps its key without a record, and is not loaded again.
        CStringW delErr;
        ASSERT_TRUE(s.RemoveJob(s.FindJobByName(u"R2")));
        ASSERT_TRUE(Save(s).ok);
    }
    // The hive's files are the user's alone; the accounts stay in the profile's store.
    const std::string hive = m_profile.Path("platform") + "/registry";
    // The test's hive is a tree of folders with the values of each key in a file ".values". Job
    // records and options are stored there, so these files need the same owner-only mode as a list
    // file.
    for (const auto& e : std::filesystem::recursive_directory_iterator(hive))
        if (e.is_regular_file() && e.path().filename() == ".values")
            EXPECT_EQ(ModeOf(e.path().string()), 0600) << e.path();
    EXPECT_EQ(ModeOf(Accounts()), 0600);
    CKorvelanSettings t;
    ASSERT_TRUE(Load(t).ok);
    // R2 was removed before the second save. Its key may still be there, but without a record it
    // counts as no job and causes no error.
    EXPECT_EQ(JobNames(t), (std::vector<std::string>{"R1"}));
    EXPECT_EQ(t.m_ProgOptions.m_nAutoJobQuantSec, 7);

    // A record that does not read fails the load with the job's name.
    NerRegWriteString(u"<Job> Name = 5 </Job>", HKEY_CURRENT_USER, CStringW(kJobsKey) + u"\\Broken", u"tix");
    CKorvelanSettings broken;
    const Result b = Load(broken);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text.rfind("Cannot parse job Broken: ", 0), 0u) << b.text;
    // Takes the record away again, which leaves Broken as a key without one, and such a key is
    // passed over. With the record in place the next load would fail on it before the program
    // options could be tested.
    NerRegDeleteValue(HKEY_CURRENT_USER, CStringW(kJobsKey) + u"\\Broken", u"tix");

    // Damaged program options are only logged.
    NerRegWriteString(u"<ProgramOptions> LogLevel = x </ProgramOptions>", HKEY_CURRENT_USER, kKey,
                      u"ProgOptionsTix");
    fileopstest::MainLogCatcher log;
    CKorvelanSettings o;
    ASSERT_TRUE(Load(o).ok);
    EXPECT_NE(
        log.Text().find("LoadJobsGroupsOptions: Canot Load Program Options from Registry: cannot read prog "
                        "options from registry: "),
        std::string::npos);
    NerRegWriteDword(0, HKEY_CURRENT_USER, kKey, u"JobsLoadRegistry");
}

// The switch is on but the Jobs key was never made. The load reports this and does not take it for
// an empty list, which would look like the loss of all jobs.
TEST_F(JobListFileTest, RegistryModeWithoutItsKeyFails) {
    NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"JobsLoadRegistry");
    CKorvelanSettings s;
    const Result r = Load(s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Cannot open registry Jobs: ", 0), 0u) << r.text;
    NerRegWriteDword(0, HKEY_CURRENT_USER, kKey, u"JobsLoadRegistry");
}

TEST_F(JobListFileTest, ViewSwitchesComeFromTheRegistry) {
    NerRegWriteDword(1, HKEY_CURRENT_USER, kKey, u"ShowLog");
    NerRegWriteDword(0, HKEY_CURRENT_USER, kKey, u"ShowFilters");
    CKorvelanSettings s;
    // Both switches start as true so that a change can be seen: ShowFilters is turned off by its
    // stored 0, and ShowStatusBar, which has no value in the registry, goes off as well. A missing
    // value counts as off and does not keep what the settings held.
    s.m_ViewSwitches.ShowFilters = true;
    s.m_ViewSwitches.ShowStatusBar = true;
    ASSERT_TRUE(Load(s).ok);
    EXPECT_TRUE(s.m_ViewSwitches.ShowLog);
    EXPECT_FALSE(s.m_ViewSwitches.ShowFilters);
    EXPECT_FALSE(s.m_ViewSwitches.ShowStatusBar);
}

TEST_F(JobListFileTest, OlderBookmarkFilesAndJobBookmarks) {
    std::filesystem::create_directories(ProfilePath("Bookmarks"));
    KrConnectInfo conn;
    conn.m_sUrl = u"ftp://host/office";
    conn.m_sUserID = u"me";
    stream_test::Writer w;
    ASSERT_TRUE(conn.PutTic(*w.stream, w.err, w.errText));
    // The same connection is written under three names. Only "office" becomes a named bookmark;
    // the two account names are left out, as the checks below show.
    for (const char* name : {"KrLocalAcct.krb", "KrOnlineAcct.krb", "office.krb"})
        testutil::WriteAll(ProfilePath(std::string("Bookmarks/") + name), w.Text());
    testutil::WriteAll(ProfilePath("Bookmarks/broken.krb"), "garbage");
    fileopstest::MainLogCatcher log;
    CKorvelanSettings s;
    // The third argument asks for the bookmarks, which Load leaves off by default. The damaged
    // file among them is logged and does not make the load fail.
    ASSERT_TRUE(Load(s, true, true).ok);
    KrFolderCoords office;
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"office", office));
    EXPECT_TRUE(office.m_bStored);
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"KrLocalAcct", office));
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"KrOnlineAcct", office));
    EXPECT_TRUE(KrAccounts().HasAccount("ftp://me@host"));
    EXPECT_NE(log.Text().find("Cannot load bookmark '" + ProfilePath("Bookmarks/broken.krb") + "'"),
              std::string::npos);
    EXPECT_NE(log.Text().find("LoadJobsGroupsOptions: Loaded Legacy Bookmarks into 1 Accounts"),
              std::string::npos);
    // The job bookmark of the account's folder, made at the load and never stored.
    KrFolderCoords folder;
    // A job bookmark is named by the URL of its folder, unlike a stored one, which keeps the name
    // of its file.
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/office", folder));
    EXPECT_FALSE(folder.m_bStored);
    // The next start reads the store file; the older files are not read again.
    std::filesystem::remove_all(ProfilePath("Bookmarks"));
    CKorvelanSettings t;
    ASSERT_TRUE(Load(t).ok);
    EXPECT_TRUE(KrAccounts().GetNamedBmk(u"office", office));
}

TEST_F(JobListFileTest, JobBookmarksOfEncryptedFolders) {
    KrServerAccount a;
    a.m_sAcctKeyA = "ftp://me@host";
    a.m_Conn.m_sUrl = u"ftp://host";
    // The first flag of each pair encrypts file contents, the second one names. The four folders
    // cover each combination.
    const std::pair<const char16_t*, std::pair<bool, bool>> folders[] = {
        {u"ftp://host/plain", {false, false}},
        {u"ftp://host/names", {false, true}},
        {u"ftp://host/files", {true, false}},
        {u"ftp://host/both", {true, true}},
    };
    for (const auto& [url, enc] : folders) {
        KrConnAcctBookmark& f = a.m_mapFolders[CStringW(url)];
        f.m_sFolderUrl = url;
        f.m_Opts.bEncryptFiles = enc.first;
        f.m_Opts.bEncryptPaths = enc.second;
        // Both forms of the password are set so that the checks can tell which of them each kind
        // of bookmark keeps.
        f.m_Opts.sPasswdEncrd = "stored";
        f.m_Opts.sPasswdPlain = "plain";
    }
    KrAccounts().PutAccount(a);
    DWORD e = 0;
    CStringW t;
    // Called directly on the accounts in memory, without a load or a store file.
    ASSERT_TRUE(KrLoadJobBookmarks(e, t));
    KrFolderCoords b;
    EXPECT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/plain", b));
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/names [Decrypted]", b));
    EXPECT_TRUE(b.m_Eff_Opts.bEncryptPaths);
    // The encrypted view shows the folder as it lies on the server: both encryption options are
    // off and the plain password is emptied, while the stored form of it is kept. The suffix tells
    // what is encrypted: N for names, F for files, FN for both.
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/names [Encrypted-N]", b));
    EXPECT_FALSE(b.m_Eff_Opts.bEncryptPaths);
    EXPECT_FALSE(b.m_Eff_Opts.bEncryptFiles);
    EXPECT_TRUE(b.m_Eff_Opts.sPasswdPlain.IsEmpty());
    EXPECT_EQ(testutil::A(b.m_Eff_Opts.sPasswdEncrd), "stored");
    EXPECT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/files [Encrypted-F]", b));
    EXPECT_TRUE(KrAccounts().GetNamedBmk(u"ftp://host/both [Encrypted-FN]", b));
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"ftp://host/names", b));
    // The plain folder has one bookmark under its bare URL; each of the three encrypted folders
    // has a decrypted and an encrypted one, so 1 + 3 * 2 = 7.
    EXPECT_EQ(KrAccounts().GetBookmarkCount(), 7u);
}

// ---- other programs ------------------------------------------------------------------------------

namespace {

// The hidden tests a started copy runs: the profile folder comes from the parent.
void JoinParentProfile() {
    // A started copy runs a plain test without the fixture, so it has no profile of its own. This
    // has to come before the first lock or load, so that parent and child work on the same files.
    const char* profile = std::getenv("KR_JOBLIST_PROFILE");
    ASSERT_NE(profile, nullptr);
    g_sProfileFolder = jobstest::W(profile);
    g_SyncLibOptions.m_sProfileFolder = g_sProfileFolder;
    NerSetSecretsFolder(g_sProfileFolder);
}

} // namespace

// Adds jobs one by one, each a load, a new job and a save under the job-list lock.
TEST(JobListChild, DISABLED_Saver) {
    // Without a role the test was not started by a parent, for instance in a run that includes
    // disabled tests, so there is no shared profile to work on.
    if (jobstest::Role() == nullptr)
        GTEST_SKIP();
    JoinParentProfile();
    // The role starts each job name, as in "first-0", so the two programs never create the same
    // name and each missing job can be traced to its writer.
    const std::string role = jobstest::Role();
    for (int i = 0; i < 25; ++i) {
        // The lock covers the load, the change and the save, and is given up at the end of each
        // round so the other program gets its turn. If it covered the save alone, both could load
        // the same list and the later save would drop the other's job. The load needs the lock
        // too, so it must get through while this program holds it.
        KrJobListLock lock;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(lock.Take(e, t)) << Utf8(t);
        CKorvelanSettings s;
        ASSERT_TRUE(LoadJobsGroupsOptions(s, false, false, e, t)) << Utf8(t);
        const CStringW name = jobstest::W(role + "-" + std::to_string(i));
        ASSERT_TRUE(s.CreateJob(name, 0, CStringW(), CStringW(), CStringW(), t)) << Utf8(t);
        ASSERT_TRUE(SaveJobsGroupsOptionsAccounts(s, CStringW(), u"child", true, false, e, t)) << Utf8(t);
    }
}

// Holds the job-list lock until the parent says so.
TEST(JobListChild, DISABLED_Holder) {
    if (jobstest::Role() == nullptr)
        GTEST_SKIP();
    JoinParentProfile();
    KrJobListLock lock;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(lock.Take(e, t));
    // Sent only after the lock is taken, so the parent knows that it is held when it hears the
    // letter. The next call then blocks, which keeps the lock alive.
    jobstest::TellParent('h');
    jobstest::HearParent();
}

// Under faketime: the load recovers the damaged list and saves at once, then a save with a dated
// backup follows.
TEST(JobListChild, DISABLED_Stamped) {
    if (jobstest::Role() == nullptr)
        GTEST_SKIP();
    JoinParentProfile();
    CKorvelanSettings s;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(LoadJobsGroupsOptions(s, false, true, e, t)) << Utf8(t);
    // The job can only have come from the backup, as the parent has overwritten the list with
    // garbage.
    ASSERT_EQ(s.GetJobCount(), 1);
    // The last of the two flags asks for the dated copy; the load above was given no such flag.
    ASSERT_TRUE(SaveJobsGroupsOptionsAccounts(s, CStringW(), u"dated", true, true, e, t)) << Utf8(t);
}

TEST_F(JobListFileTest, TwoProgramsSavingAtOnceLoseNoJob) {
    {
        // Makes the list before the two programs start, so neither of them has to deal with a
        // first start.
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
    }
    ::setenv("KR_JOBLIST_PROFILE", ProfilePath().c_str(), 1);
    {
        // Both are started before either is waited for; waiting for the first in between would run
        // them one after the other and test nothing.
        jobstest::Child first("JobListChild.DISABLED_Saver", "first");
        jobstest::Child second("JobListChild.DISABLED_Saver", "second");
        EXPECT_EQ(first.Wait(), 0);
        EXPECT_EQ(second.Wait(), 0);
    }
    ::unsetenv("KR_JOBLIST_PROFILE");
    CKorvelanSettings s;
    ASSERT_TRUE(Load(s).ok);
    // Two programs with 25 rounds each. The names are checked as well as the count, since a count
    // alone does not say which jobs are there.
    EXPECT_EQ(s.GetJobCount(), 50);
    for (const char* role : {"first", "second"})
        for (int i = 0; i < 25; ++i)
            EXPECT_GE(s.FindIndexByName(jobstest::W(std::string(role) + "-" + std::to_string(i))), 0)
                << role << i;
}

TEST_F(JobListFileTest, ALockHeldForEverMakesTheLoadFailNotHang) {
    ::setenv("KR_JOBLIST_PROFILE", ProfilePath().c_str(), 1);
    jobstest::Child holder("JobListChild.DISABLED_Holder", "holder");
    // Waits for the holder's letter. A load started earlier could get the lock first and succeed.
    ASSERT_EQ(holder.Hear(), 'h');
    // Shortens the wait so the test need not sit out the usual limit of 60000, which is put back
    // right after the load, before the checks.
    KrSetJobListLockWait(200);
    CKorvelanSettings s;
    const Result r = Load(s);
    KrSetJobListLockWait(60000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, 8u);
    EXPECT_EQ(r.text, "The job list is locked by another program");
    // The holder waits for a letter but does not look at which one. It is waited for before the
    // last load, so its lock is sure to be gone by then.
    holder.Tell('x');
    EXPECT_EQ(holder.Wait(), 0);
    ::unsetenv("KR_JOBLIST_PROFILE");
    CKorvelanSettings after;
    EXPECT_TRUE(Load(after).ok) << "the lock is free again once its holder is gone";
}

TEST_F(JobListFileTest, DatedCopiesAfterARecovery) {
    const std::string faketime = synctest::LibFaketime();
    if (faketime.empty())
        GTEST_SKIP() << "libfaketime is not installed (tools/install-deps installs faketime)";
    {
        CKorvelanSettings s;
        ASSERT_TRUE(Load(s).ok);
        Create(s, u"Kept");
        ASSERT_TRUE(Save(s).ok);
        // The second save puts the list with Kept into the backup; after the first one the backup
        // would still be the empty list.
        ASSERT_TRUE(Save(s).ok);
    }
    const std::string good = testutil::ReadAll(Bak());
    testutil::WriteAll(List(), "[garbage");
    // The changes to the environment are made in the forked child, so the fake time and the
    // preloaded library do not affect this process or later tests. The child has to start the
    // program anew, as a library can only be preloaded at program start.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KR_JOBLIST_PROFILE", ProfilePath().c_str(), 1);
        ::setenv(jobstest::kRoleVariable, "stamped", 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
        ::setenv("FAKETIME", "2024-03-04 08:45:10", 1);
        ::setenv("LD_PRELOAD", faketime.c_str(), 1);
        // libfaketime is preloaded ahead of the sanitizer's runtime.
        std::string asan = "verify_asan_link_order=0:detect_leaks=0";
        // Options that were already set are kept, with the two added ones after them.
        if (const char* old = std::getenv("ASAN_OPTIONS"))
            asan = std::string(old) + ":" + asan;
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        // readlink does not end its result with a zero, so one byte is held back for it and set
        // below. If the path cannot be read, or execv returns, the child leaves at once with 127
        // and never runs on as a second copy of this test.
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            ::_exit(127);
        self[n] = 0;
        char filter[] = "--gtest_filter=JobListChild.DISABLED_Stamped";
        // The filter alone would not run the test, as gtest passes over names with DISABLED_
        // unless this is given too.
        char also[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, also, nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The recovery's save kept the accounts' previous file as a dated copy; the save after it
    // kept the list's. The good backup was never replaced.
    const std::string listCopy = ProfilePath("jobs-groups-options-2024-0304-084510.tic");
    // The stamp is the faked time as year, month with day, and time of day: 2024-03-04 08:45:10
    // becomes 2024-0304-084510. TZ is set to UTC in the child so the hour does not depend on the
    // machine.
    const std::string accountsCopy = ProfilePath("accounts-bookmarks-2024-0304-084510.tic");
    EXPECT_EQ(ModeOf(listCopy), 0600);
    EXPECT_EQ(ModeOf(accountsCopy), 0600);
    EXPECT_EQ(testutil::ReadAll(Bak()), good);
    EXPECT_EQ(ModeOf(ProfilePath("jobs-groups-options-bad.tic")), 0600);
    CKorvelanSettings fromCopy;
    // A dated copy is a complete list, so it can be opened like any list named on the command
    // line, and it holds the recovered job.
    fromCopy.m_sJobListFile = jobstest::W(listCopy);
    ASSERT_TRUE(Load(fromCopy).ok);
    EXPECT_EQ(JobNames(fromCopy), (std::vector<std::string>{"Kept"}));
}
