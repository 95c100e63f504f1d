// Importing an exported job list: the result table, what is kept and what is added, the job
// with a start trigger, and the names that break the job-name rules refused and never stored.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/fileops_test_util.h"
#include "synclib/jobs/import.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/joblist_test_util.h"

using namespace NER;
using jobstest::JobNames;
using jobstest::Utf8;
using testutil::U;

namespace {

// The fixture adds nothing to its base. Tests build their settings and account managers as locals,
// but the account store behind KrAccounts() is shared, and imported accounts and bookmarks are
// looked up there.
class ImportTest : public joblisttest::JobListTest {};

// A job of the source as a file gives it: its name is not checked on the way in.
void SourceJob(CKorvelanSettings& s, const char16_t* name, int32_t direction = 0) {
    // release() hands the raw pointer to the list at the same moment the unique_ptr lets go of it,
    // so nothing here deletes the job afterwards.
    auto job = std::make_unique<CSyncJobFromList>();
    // The direction goes in through SetJobType rather than by writing Direction. The first test
    // reads it back as 2 for the job New.
    job->GetOptions().SetJobType(direction);
    job->GetOptions().Name = name;
    s.AppendLoadedJob(job.release());
}

// Members go in as plain names, with no check here that the list has a job of that name. Whether a
// member can be kept is settled during the import.
void SourceGroup(CKorvelanSettings& s, const char16_t* name, std::initializer_list<const char16_t*> members) {
    CJobGroup g;
    g.Name = name;
    for (const char16_t* m : members)
        g.JobsInGroup.Add(m);
    s.PutGroupCopy(g);
}

std::string Row(KrImportResults& r, const std::u16string& title) {
    const auto* pair = r.Lookup(testutil::W(title));
    return pair != nullptr ? Utf8(pair->m_value) : std::string("<none>");
}

// The error code and text are dropped, as the tests look only at the return value and the rows.
// True does not mean that each entry was taken: it also comes back when jobs, groups and a
// bookmark are refused.
bool Import(CKorvelanSettings& target, CKorvelanSettings& source, AccountManager& accounts,
            KrImportResults& r) {
    DWORD e = 0;
    CStringW t;
    return KrImportGroupsJobsAccounts(target, source, accounts, r, e, t);
}

} // namespace

// Sets up each kind of name clash between source and target. A source job is skipped when the
// target has a job or a group of that name; a source group is skipped only for a job, while a
// group of the same name is merged.
TEST_F(ImportTest, JobsAndGroupsWithTheirRows) {
    CKorvelanSettings target;
    jobstest::AddJob(target, u"Home");
    target.AddGroup(u"Work");
    jobstest::RecordingListener listener;
    // The target keeps a pointer to this local listener. It is declared after the target and so
    // destroyed first, which is why it is removed as soon as the import is done.
    target.AddListener(&listener);

    CKorvelanSettings source;
    SourceJob(source, u"HOME"); // a job of the target, another letter case
    SourceJob(source, u"Work"); // a group of the target
    // Direction 2 differs from the helper's default of 0, so finding 2 in the target proves that
    // the options were copied and not just the name.
    SourceJob(source, u"New", 2);
    SourceJob(source, u"Other");
    SourceGroup(source, u"home", {});              // a job of the target, another letter case
    SourceGroup(source, u"G1", {u"New", u"Home"}); // Home is the target's job of that name
    SourceGroup(source, u"G2", {u"New", u"Other"});
    // Work is a group on both sides, so this entry is merged and gets OK, although the source's
    // job called Work is skipped because of that same target group.
    SourceGroup(source, u"Work", {u"New"});
    AccountManager accounts;
    KrImportResults r;
    ASSERT_TRUE(Import(target, source, accounts, r));
    target.RemoveListener(&listener);

    // The title has the source's spelling HOME even though the clash is with the target's Home, so
    // rows must be looked up by the source's name.
    EXPECT_EQ(Row(r, u"JOB HOME"), "SKIP: job with such name already exists");
    EXPECT_EQ(Row(r, u"JOB Work"), "SKIP: group with such name already exists");
    EXPECT_EQ(Row(r, u"JOB New"), "OK");
    EXPECT_EQ(Row(r, u"JOB Other"), "OK");
    EXPECT_EQ(Row(r, u"GROUP home"), "SKIP: have a job with the same name");
    EXPECT_EQ(Row(r, u"GROUP G1"), "OK");
    EXPECT_EQ(Row(r, u"GROUP Work"), "OK");
    // The job already there stays first and the new ones follow in source order. HOME and Work are
    // missing because they were skipped.
    EXPECT_EQ(JobNames(target), (std::vector<std::string>{"Home", "New", "Other"}));
    EXPECT_EQ(target.FindJobByName(u"New")->GetOptions().Direction, 2) << "the options come with the job";
    EXPECT_EQ(target.FindGroup(u"home"), nullptr);
    // Members in common go to each group; the existing group gains the members too.
    EXPECT_TRUE(target.FindGroup(u"G1")->JobsInGroup.Contains(u"New"));
    // The source's own job HOME was skipped, yet Home is a member here: members are matched with
    // the jobs the target has, whether they were imported or already there.
    EXPECT_TRUE(target.FindGroup(u"G1")->JobsInGroup.Contains(u"Home"));
    EXPECT_TRUE(target.FindGroup(u"G2")->JobsInGroup.Contains(u"New"));
    EXPECT_TRUE(target.FindGroup(u"G2")->JobsInGroup.Contains(u"Other"));
    EXPECT_TRUE(target.FindGroup(u"Work")->JobsInGroup.Contains(u"New"));
    // Each imported job is announced as changed after it was made.
    int changed = 0;
    // Each comparison adds 0 or 1, so other events, such as those for groups, do not disturb the
    // count.
    for (const std::string& e : listener.Events())
        changed += e == "changed New" || e == "changed Other";
    EXPECT_EQ(changed, 2);
}

// Source and target jobs have the same names but directions 1 and 0, so an import that overwrote
// an existing job would show up as a changed direction.
TEST_F(ImportTest, NothingNewWhenEveryNameExists) {
    CKorvelanSettings target;
    jobstest::AddJob(target, u"A", 0);
    jobstest::AddJob(target, u"B", 0);
    CKorvelanSettings source;
    // A lower-case name against the target's A: it counts as the same job, and its row is titled
    // "JOB a".
    SourceJob(source, u"a", 1);
    SourceJob(source, u"B", 1);
    AccountManager accounts;
    KrImportResults r;
    ASSERT_TRUE(Import(target, source, accounts, r));
    EXPECT_EQ(Row(r, u"JOB a"), "SKIP: job with such name already exists");
    EXPECT_EQ(Row(r, u"JOB B"), "SKIP: job with such name already exists");
    EXPECT_EQ(target.FindJobByName(u"A")->GetOptions().Direction, 0);
    EXPECT_EQ(target.FindJobByName(u"B")->GetOptions().Direction, 0);
    // One row for each source job and nothing more: with no groups, accounts or bookmarks in the
    // source, no other rows appear.
    EXPECT_EQ(r.GetCount(), 2u);
}

// Covers a forbidden character, a name of dots and a reserved name for jobs, groups and a
// bookmark. The import as a whole still succeeds; each refusal is reported in its own row.
TEST_F(ImportTest, NamesThatBreakTheRulesAreRefusedAndNeverStored) {
    CKorvelanSettings target;
    CKorvelanSettings source;
    SourceJob(source, u"a/b");
    SourceJob(source, u"..");
    // The reserved name is given in lower case here and in mixed case for the group below, since
    // both spellings have to be refused.
    SourceJob(source, u"kr10groupinfo");
    SourceGroup(source, u"x:y", {});
    SourceGroup(source, u"KR10GroupInfo", {});
    // This group's own name is allowed; only its member is a refused job. It shows what becomes of
    // a group when a member cannot be found.
    SourceGroup(source, u"Refused", {u"a/b"});
    AccountManager accounts;
    KrFolderCoords bad;
    bad.m_sBmkName = u"bad|name";
    bad.m_sAcctUrl = u"ftp://host/dir";
    bad.m_sAcctKeyA = "ftp://@host";
    // The source's manager takes the bad name without complaint, so it is the import that has to
    // stop it before it reaches the shared store.
    accounts.SetBookmark(bad);
    KrImportResults r;
    // The file is outside input: its refusals are rows and log lines, never an internal check.
    colltest::ReportCatcher reports;
    fileopstest::MainLogCatcher log;
    ASSERT_TRUE(Import(target, source, accounts, r));
    EXPECT_EQ(reports.Count(), 0u);
    EXPECT_NE(log.Text().find("ImportGroupsJobsAccounts: Job refused: a/b: Job name cannot contain"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("ImportGroupsJobsAccounts: Group Refused: no job a/b, not added"),
              std::string::npos)
        << log.Text();
    // The group is created, without its member, and its row still says OK. The lost member is
    // reported only in the log line checked above.
    EXPECT_EQ(Row(r, u"GROUP Refused"), "OK");
    ASSERT_NE(target.FindGroup(u"Refused"), nullptr);
    EXPECT_TRUE(target.FindGroup(u"Refused")->JobsInGroup.IsEmpty());
    // A job's refusal has "CreateJob: " between "FAIL: " and the reason. Groups and bookmarks give
    // the reason directly, in the same wording about job names.
    EXPECT_EQ(Row(r, u"JOB a/b"),
              "FAIL: CreateJob: Job name cannot contain the following symbols: / \\ ? < > : * | \"");
    EXPECT_EQ(Row(r, u"JOB .."), "FAIL: CreateJob: Job name cannot be equal to '..'.");
    EXPECT_EQ(Row(r, u"JOB kr10groupinfo"), "FAIL: CreateJob: This job name is reserved");
    EXPECT_EQ(Row(r, u"GROUP x:y"),
              "FAIL: Group name cannot contain the following symbols: / \\ ? < > : * | \"");
    EXPECT_EQ(Row(r, u"GROUP KR10GroupInfo"), "FAIL: This job name is reserved");
    EXPECT_EQ(Row(r, u"BMK bad|name"),
              "FAIL: Job name cannot contain the following symbols: / \\ ? < > : * | \"");
    // A FAIL row alone would not prove that nothing was stored, so the job count, the groups and
    // the bookmark store are each looked at as well.
    EXPECT_EQ(target.GetJobCount(), 0);
    EXPECT_EQ(target.FindGroup(u"x:y"), nullptr);
    EXPECT_EQ(target.FindGroup(u"KR10GroupInfo"), nullptr);
    KrFolderCoords got;
    EXPECT_FALSE(KrAccounts().GetNamedBmk(u"bad|name", got));
}

// Accounts and bookmarks are merged into the shared store behind KrAccounts(), not into the target
// settings, so the starting state is put there first. Existing accounts win over imported ones,
// while named bookmarks are replaced.
TEST_F(ImportTest, AccountsAndBookmarks) {
    KrServerAccount mine;
    mine.m_sAcctKeyA = "ftp://me@host";
    mine.m_sAcctName = u"Mine";
    mine.m_Conn.m_sUrl = u"ftp://host";
    mine.m_mapFolders[CStringW(u"ftp://host/a")].m_sFolderUrl = u"ftp://host/a";
    mine.m_mapFolders[CStringW(u"ftp://host/a")].m_Opts.bCompareAttrs = true;
    KrAccounts().PutAccount(mine);
    KrFolderCoords old;
    old.m_sBmkName = u"office";
    old.m_sAcctUrl = u"ftp://host/a";
    old.m_sAcctKeyA = "ftp://me@host";
    KrAccounts().SetBookmark(old);

    AccountManager accounts;
    // A copy with the same key, so it counts as the same account. It differs in three ways, one
    // for each rule: another name and a changed option on folder a must be ignored, and the extra
    // folder b must be added.
    KrServerAccount theirs = mine;
    theirs.m_sAcctName = u"Theirs";
    theirs.m_mapFolders[CStringW(u"ftp://host/a")].m_Opts.bCompareAttrs = false;
    theirs.m_mapFolders[CStringW(u"ftp://host/b")].m_sFolderUrl = u"ftp://host/b";
    accounts.PutAccount(theirs);
    // Its key is not in the store yet, so this account is taken over whole, with its one folder.
    KrServerAccount added;
    added.m_sAcctKeyA = "ftp://you@other";
    added.m_Conn.m_sUrl = u"ftp://other";
    added.m_mapFolders[CStringW(u"ftp://other/x")].m_sFolderUrl = u"ftp://other/x";
    accounts.PutAccount(added);
    // Keeps the name office and points it at folder b, so the URL found after the import tells
    // which of the two bookmarks won.
    KrFolderCoords replaced = old;
    replaced.m_sAcctUrl = u"ftp://host/b";
    accounts.SetBookmark(replaced);

    CKorvelanSettings target, source;
    KrImportResults r;
    fileopstest::MainLogCatcher log;
    ASSERT_TRUE(Import(target, source, accounts, r));
    KrServerAccount got;
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://me@host", got));
    EXPECT_EQ(U(got.m_sAcctName), u"Mine") << "an account that is there is not changed";
    ASSERT_EQ(got.m_mapFolders.GetCount(), 2u) << "its missing folders are added";
    // Still true from the existing account; the imported copy had this option off for the same
    // folder.
    EXPECT_TRUE(got.m_mapFolders.Lookup(CStringW(u"ftp://host/a"))->m_value.m_Opts.bCompareAttrs);
    // The same variable is filled a second time. The folder count of 1 below shows that nothing is
    // left from the first account, which had 2.
    ASSERT_TRUE(KrAccounts().GetAccount("ftp://you@other", got));
    EXPECT_EQ(got.m_mapFolders.GetCount(), 1u);
    KrFolderCoords bmk;
    ASSERT_TRUE(KrAccounts().GetNamedBmk(u"office", bmk));
    EXPECT_EQ(U(bmk.m_sAcctUrl), u"ftp://host/b") << "a named bookmark of the same name is replaced";
    EXPECT_EQ(Row(r, u"BMK office"), "OK");
    const std::string lines = log.Text();
    EXPECT_NE(
        lines.find("ImportGroupsJobsAccounts: Account is already present, not changing it: ftp://me@host"),
        std::string::npos);
    EXPECT_NE(lines.find("ImportGroupsJobsAccounts: Account Added: ftp://you@other"), std::string::npos);
    // The URL is that of the folder both accounts have. The named bookmark office was replaced, so
    // it is not what this line speaks of.
    EXPECT_NE(
        lines.find("ImportGroupsJobsAccounts: Bookmark is already present, not changing it: ftp://host/a"),
        std::string::npos);
    EXPECT_NE(lines.find("ImportGroupsJobsAccounts: Bookmark Added: ftp://host/b"), std::string::npos);
}

// An import does not run anything itself. It leaves a request on a job that has a start trigger,
// and none on a job without one.
TEST_F(ImportTest, AJobWithAStartTriggerIsQueuedForItsStartRun) {
    CKorvelanSettings target, source;
    SourceJob(source, u"Starter");
    // Starter is the only job in the source at this point, so index 0 is the one to change.
    source.GetJobAt(0)->GetOptions().OnStartAction = KR_AUTO_SYNC;
    SourceJob(source, u"Quiet");
    AccountManager accounts;
    KrImportResults r;
    ASSERT_TRUE(Import(target, source, accounts, r));
    CSyncJobFromList* starter = target.FindJobByName(u"Starter");
    ASSERT_NE(starter, nullptr);
    // The start action KR_AUTO_SYNC turns into a request for analysis followed by sync, and the
    // job's state shows it as waiting to run.
    EXPECT_EQ(starter->m_nRunRequest.load(), KR_REQUEST_ANALYZE_SYNC);
    EXPECT_EQ(starter->GetRunState(), RUN_state_requested);
    CSyncJobFromList* quiet = target.FindJobByName(u"Quiet");
    EXPECT_EQ(quiet->m_nRunRequest.load(), KR_REQUEST_NONE);
    // Every imported job counts as edited: a start trigger given to it later stays quiet.
    EXPECT_TRUE(starter->m_bAutoRunRequested.load());
    EXPECT_TRUE(quiet->m_bAutoRunRequested.load());
}

// A round trip in three steps: write the list to text, parse the text into fresh settings, then
// import those into an empty target where no name can clash.
TEST_F(ImportTest, FromAnExportedFile) {
    // What an export writes is what an import reads back: a readable list with its accounts.
    CKorvelanSettings exported;
    SourceJob(exported, u"Exported");
    SourceGroup(exported, u"EG", {u"Exported"});
    AccountManager exportedAccounts;
    stream_test::Writer w;
    ASSERT_TRUE(KrSettingsPutTix(exported, exportedAccounts, *w.stream, false, 0, w.err, w.errText));
    CKorvelanSettings read;
    AccountManager readAccounts;
    // The reader gets exactly the text the writer produced, so the two formats are checked against
    // each other and not against a fixed sample.
    stream_test::Reader rd(w.Text());
    ASSERT_TRUE(KrSettingsGetTix(read, readAccounts, *rd.stream, rd.err, rd.errText));
    CKorvelanSettings target;
    KrImportResults r;
    ASSERT_TRUE(Import(target, read, readAccounts, r));
    EXPECT_EQ(JobNames(target), (std::vector<std::string>{"Exported"}));
    // A member is dropped when the target has no such job, so this holds only if the jobs are
    // imported before the groups.
    EXPECT_TRUE(target.FindGroup(u"EG")->JobsInGroup.Contains(u"Exported"));
}
