// The settings object in memory: a new one, its teardown, jobs created, added, deleted, renamed,
// cloned, moved and edited, the system groups following them, the current job and group, the
// selection, and the job-name rules applied wherever a name enters the list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/sync_test_util.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::AddJob;
using jobstest::JobNames;
using jobstest::RecordingListener;
using jobstest::Utf8;
using jobstest::W;

// gtest builds a new fixture for each test, so no job, group or recorded event passes from one
// test to the next. Tests that need a list without the listener, or with other options, build
// their own local CKorvelanSettings.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { m_settings.AddListener(&m_listener); }
    // Members are destroyed in reverse order, so m_listener goes before m_settings. Taking the
    // listener out here keeps the settings object from holding a pointer to a destroyed listener
    // while its own destructor runs.
    void TearDown() override { m_settings.RemoveListener(&m_listener); }

    // Declared first, so the profile is built before the settings object and destroyed after it.
    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
    RecordingListener m_listener;
};

// Gives the current names as "group/job". With no current group the text starts with the slash, as
// in "/A0"; with a group but no job it ends with it.
std::string CurrentJob(CKorvelanSettings& s) {
    CStringW job, group;
    s.GetCurrentNames(job, group);
    return Utf8(group) + "/" + Utf8(job);
}

TEST_F(Settings, ANewObjectHasNoJobNoGroupAndNoCurrentJob) {
    CKorvelanSettings fresh;
    EXPECT_EQ(fresh.GetJobCount(), 0);
    EXPECT_EQ(fresh.GetCurrentJob(), nullptr);
    EXPECT_EQ(fresh.GetCurrentGroup(), nullptr);
    // The system groups are not part of a new object. Tests that rely on "All Jobs", "Sync Jobs"
    // or "Backup Jobs" call AddSystemGroups first.
    EXPECT_EQ(fresh.FindGroupByType(KR_GROUP_ALL_JOBS), nullptr);
    EXPECT_TRUE(fresh.m_lstSelectedJobs.IsEmpty());
    EXPECT_TRUE(fresh.m_ProgOptions.m_bSortJobNamesByAlpha);
    EXPECT_EQ(fresh.m_ProgOptions.m_nParallelAutoJobs, 1);
    EXPECT_EQ(fresh.m_ProgOptions.m_proxy.m_nPort, 3128);
    CStringW job, group;
    fresh.GetCurrentNames(job, group);
    EXPECT_TRUE(job.IsEmpty() && group.IsEmpty());
}

// A job that notes, as it is destroyed, whether its list still had its groups: the jobs go
// before any member of the list.
class WatchedJob : public CSyncJobFromList {
public:
    // Copies the plain job into the list's own job type; the two pointers lead to variables of the
    // test, which must outlive the list.
    WatchedJob(const CSyncJob& job, int* pDeleted, bool* pGroupsGone)
        : CSyncJobFromList(job), m_pDeleted(pDeleted), m_pGroupsGone(pGroupsGone) {}
    // Runs before the base class destructor, so m_pOwner can still be read. Asking the owner for
    // "Work" works only while the list still holds its groups; a missing owner is recorded in the
    // same way as a missing group.
    ~WatchedJob() override {
        ++*m_pDeleted;
        if (m_pOwner == nullptr || m_pOwner->FindGroup(u"Work") == nullptr)
            *m_pGroupsGone = true;
    }
    int* m_pDeleted;
    bool* m_pGroupsGone;
};

TEST_F(Settings, TeardownDeletesEveryJobBeforeItsMembers) {
    // Both results live outside the inner block, because they are written while the list in that
    // block is being destroyed and read after it.
    int deleted = 0;
    bool groupsGone = false;
    {
        CKorvelanSettings s;
        s.InsertGroup(u"Work");
        for (const char16_t* name : {u"A", u"B", u"C"}) {
            CSyncJob job;
            job.SetName(name);
            // The list takes over this very object, not a copy: the count of 3 below can come only
            // from WatchedJob destructors, and the test itself deletes nothing.
            ASSERT_NE(s.AppendLoadedJob(new WatchedJob(job, &deleted, &groupsGone)), nullptr);
        }
        EXPECT_EQ(s.GetJobCount(), 3);
    }
    // Exactly 3, so each job is deleted once: none is left behind and none is deleted twice.
    EXPECT_EQ(deleted, 3);
    EXPECT_FALSE(groupsGone);
}

TEST_F(Settings, DeleteAllJobsEmptiesJobsAndGroupsAndKeepsTheIndex) {
    // Deleting from a list that has no jobs is allowed and leaves it at zero.
    m_settings.DeleteAllJobs();
    EXPECT_EQ(m_settings.GetJobCount(), 0);
    jobstest::AddSystemGroups(m_settings);
    for (const char16_t* name : {u"A", u"B", u"C"})
        AddJob(m_settings, name);
    ASSERT_TRUE(m_settings.SetCurrentJobByName(u"C"));
    // Take hands over the recorded events and starts a new record. Dropping those of the setup
    // here means that the check at the end sees nothing but what DeleteAllJobs reports.
    m_listener.Take();
    m_settings.DeleteAllJobs();
    EXPECT_EQ(m_settings.GetJobCount(), 0);
    EXPECT_EQ(m_settings.FindGroup(u"All Jobs"), nullptr);
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr);
    EXPECT_EQ(m_settings.GetCurrentGroup(), nullptr);
    // The listener hears nothing of a full delete, neither "removed" for A, B and C nor a change
    // of the current job. Code that follows the list through events has to refresh itself after
    // this call.
    EXPECT_TRUE(m_listener.Take().empty());
}

TEST_F(Settings, CurrentJobOnlyInsideTheList) {
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr);
    CSyncJobFromList* a = AddJob(m_settings, u"A");
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr) << "adding makes no job current";
    ASSERT_TRUE(m_settings.SetCurrentJobByIndex(0));
    EXPECT_EQ(m_settings.GetCurrentJob(), a);
    // With one job, 0 is the last valid index. Index 1 is refused and also clears the current job;
    // A does not stay current after the failed call.
    EXPECT_FALSE(m_settings.SetCurrentJobByIndex(1));
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr);
}

TEST_F(Settings, JobNamesAreUniqueWithoutRegardToCaseGroupNamesExactly) {
    CStringW sErr;
    // The arguments after the name are the direction, the template name, the URLs of the two sides
    // and the error text.
    ASSERT_TRUE(m_settings.CreateJob(u"Backup", 1, CStringW(), CStringW(), CStringW(), sErr)) << Utf8(sErr);
    EXPECT_FALSE(m_settings.CreateJob(u"backup", 1, CStringW(), CStringW(), CStringW(), sErr));
    // The message quotes the name as it was asked for, "backup", not the stored spelling "Backup".
    EXPECT_EQ(Utf8(sErr), "Job 'backup' already exists.");
    EXPECT_EQ(m_settings.FindIndexByName(u"BACKUP"), 0);

    CJobGroup* work = m_settings.InsertGroup(u"Work");
    ASSERT_NE(work, nullptr);
    // Group names differ by letter case, so "work" can stand beside "Work", while a second "Work"
    // gives a null pointer.
    ASSERT_NE(m_settings.InsertGroup(u"work"), nullptr);
    EXPECT_EQ(m_settings.InsertGroup(u"Work"), nullptr);
    EXPECT_TRUE(m_settings.AddJobToGroup(m_settings.FindGroup(u"Work"), m_settings.GetJobAt(0)));
    EXPECT_TRUE(m_settings.FindGroup(u"Work")->JobsInGroup.Contains(u"Backup"));
    // Adding to "Work" must not touch "work": the lookup of groups is exact, unlike that of jobs.
    EXPECT_FALSE(m_settings.FindGroup(u"work")->JobsInGroup.Contains(u"Backup"));
    // A job that is already a member is refused, so false here means that nothing was added.
    EXPECT_FALSE(m_settings.AddJobToGroup(m_settings.FindGroup(u"Work"), m_settings.GetJobAt(0)));
}

TEST_F(Settings, AClonePlacedAfterItsSourceAndSortedInTheMainWindowProgram) {
    for (const char16_t* name : {u"A", u"B", u"C"})
        AddJob(m_settings, name);
    CStringW sErr;
    // The command-line program keeps the order the clone made.
    ASSERT_TRUE(m_settings.CloneJob(m_settings.GetJobAt(1), u"A0", sErr)) << Utf8(sErr);
    // B is at index 1, so its clone goes in at index 2 and pushes C to index 3.
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"A", "B", "A0", "C"}));
    // Cloning makes the new job current, here without a group.
    EXPECT_EQ(CurrentJob(m_settings), "/A0");

    CKorvelanSettings sorted;
    // Sorting needs two things: this program-wide flag and m_bSortJobNamesByAlpha, which a new
    // object has switched on.
    NER::g_bMainWindowProgram = true;
    for (const char16_t* name : {u"A", u"B", u"C"})
        AddJob(sorted, name);
    ASSERT_TRUE(sorted.CloneJob(sorted.GetJobAt(1), u"A0", sErr));
    // The clone of B would stand at index 2, but the sort by name brings A0 forward to index 1,
    // between A and B.
    EXPECT_EQ(JobNames(sorted), (std::vector<std::string>{"A", "A0", "B", "C"}));
    // With the option off, the flag alone does not sort: "0Z" stays at index 1 behind its source
    // A, though by name it would come first.
    sorted.m_ProgOptions.m_bSortJobNamesByAlpha = false;
    ASSERT_TRUE(sorted.CloneJob(sorted.GetJobAt(0), u"0Z", sErr));
    EXPECT_EQ(JobNames(sorted), (std::vector<std::string>{"A", "0Z", "A0", "B", "C"}));
}

// The lookup by name answers each job's place after every kind of change of the list, also for
// names changed behind the list's back, and nothing for a name no job bears any more.
TEST_F(Settings, FindingByNameFollowsEveryChangeOfTheList) {
    for (const char16_t* name : {u"J0", u"J1", u"J2", u"J3", u"J4"})
        AddJob(m_settings, name);
    CStringW sErr;
    // The steps build on each other and must stay in this order. "options set" gives the third
    // renamed job the name J1, which the "renamed" step set free, and "added" brings back J3,
    // which "options set" set free. A lookup that remembered an old place for either name would
    // fail here.
    const struct {
        const char* change;
        std::function<void()> apply;
        const char* gone;
    } steps[] = {
        {"moved", [&] { m_settings.MoveJob(m_settings.GetJobAt(0), m_settings.GetJobAt(3)); }, ""},
        {"renamed", [&] { m_settings.RenameJob(m_settings.FindJobByName(u"J1"), u"Renamed", sErr); }, "J1"},
        {"renamed behind", [&] { m_settings.FindJobByName(u"J2")->SetName(u"Behind"); }, "J2"},
        {"options set", [&] { m_settings.FindJobByName(u"J3")->m_options.Name = u"J1"; }, "J3"},
        {"deleted", [&] { m_settings.DeleteJob(m_settings.FindJobByName(u"Renamed"), sErr); }, "Renamed"},
        {"added", [&] { AddJob(m_settings, u"J3"); }, "J2"},
    };
    // The list after each step: J1 J2 J0 J3 J4, then Renamed J2 J0 J3 J4, then Renamed Behind J0
    // J3 J4, then Renamed Behind J0 J1 J4, then Behind J0 J1 J4, and last the same four with J3
    // added.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        // A lookup first, so that the change meets a list that has answered already.
        m_settings.FindIndexByName(u"J4");
        step.apply();
        const std::vector<std::string> names = JobNames(m_settings);
        for (size_t i = 0; i < names.size(); ++i) {
            // Searching with the name in capitals tests at the same time that the lookup still
            // ignores letter case after the change.
            CStringW upper = W(names[i]);
            upper.MakeUpper();
            EXPECT_EQ(m_settings.FindIndexByName(upper), static_cast<int32_t>(i)) << names[i];
        }
        EXPECT_EQ(m_settings.FindIndexByName(W(step.gone)), -1) << step.gone;
    }
}

TEST_F(Settings, ACloneHasNoAutomaticRuns) {
    CSyncJobFromList* src = AddJob(m_settings, u"Src");
    // Three different triggers are switched on, together with an interval, a delay and a schedule
    // entry, so the copy can show which of them are cleared and which are kept.
    src->m_options.OnScheduleAction = 2;
    src->m_options.OnTimerAction = 1;
    src->m_options.TimerIntervalHours = 5;
    src->m_options.TimerIntervalMinutes = 7;
    src->m_options.OnStartAction = 1;
    src->m_options.AutoStartDelay = 40;
    src->m_options.AutoUnattended = true;
    src->m_options.Schedule.Minute.AddTail(NER::CIntRange{5, 5, 1});
    CStringW sErr;
    ASSERT_TRUE(m_settings.CloneJob(src, u"Copy", sErr));
    CSyncJobFromList* copy = m_settings.FindJobByName(u"Copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(KrHasAutoRun(copy->m_options));
    EXPECT_FALSE(copy->m_options.AutoUnattended);
    // The source's 5 hours 7 minutes are not copied: the interval goes back to 2 hours 0 minutes,
    // the values KrResetAutoRun also sets.
    EXPECT_EQ(copy->m_options.TimerIntervalHours, 2);
    EXPECT_EQ(copy->m_options.TimerIntervalMinutes, 0);
    EXPECT_EQ(copy->m_options.AutoStartDelay, 40) << "the delays and the schedule stay";
    EXPECT_FALSE(copy->m_options.Schedule.IsEmpty());
    // The reset applies to the copy alone; the source goes on running by its triggers.
    EXPECT_TRUE(KrHasAutoRun(src->m_options));
    EXPECT_FALSE(m_settings.CloneJob(src, u"copy", sErr)) << "an existing name";
}

TEST_F(Settings, MovesBeforeAJobOrToTheEnd) {
    for (const char16_t* name : {u"J0", u"J1", u"J2", u"J3", u"J4"})
        AddJob(m_settings, name);
    m_listener.Take();
    // The second argument is the job to stand before, not a target index. J0 leaves index 0, J3
    // slides from 3 to 2, and J0 takes index 2, so the event says "moved 0->2": the place after
    // the move.
    ASSERT_TRUE(m_settings.MoveJob(m_settings.GetJobAt(0), m_settings.GetJobAt(3)));
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"J1", "J2", "J0", "J3", "J4"}));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"moved 0->2"}));
    // A null target means the end of the list.
    ASSERT_TRUE(m_settings.MoveJob(m_settings.GetJobAt(0), nullptr));
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"J2", "J0", "J3", "J4", "J1"}));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"moved 0->4"}));
    // Index 4 is J1 and index 1 is J0, so this moves a job towards the front, where no index
    // shifts before the insertion.
    ASSERT_TRUE(m_settings.MoveJob(m_settings.GetJobAt(4), m_settings.GetJobAt(1)));
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"J2", "J1", "J0", "J3", "J4"}));
    // Moving a job before itself counts as success, not as an error.
    EXPECT_TRUE(m_settings.MoveJob(m_settings.GetJobAt(2), m_settings.GetJobAt(2)));

    CNerList<CSyncJobFromList*> two;
    two.AddTail(m_settings.GetJobAt(0));
    two.AddTail(m_settings.GetJobAt(1));
    m_listener.Take();
    // The jobs are moved one after the other, in the order of the given list. J2 goes from 0 to 4,
    // which brings J1 to index 0, and then J1 goes from 0 to 4 as well. That gives two equal
    // events and keeps J2 ahead of J1.
    ASSERT_TRUE(m_settings.MoveJobs(two, nullptr));
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"J0", "J3", "J4", "J2", "J1"}));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"moved 0->4", "moved 0->4"}));

    // A job that is not in the list and an empty list of jobs are both refused with a report. The
    // recorder collects the two reports so that they can be counted.
    synctest::ReportRecorder reports;
    CSyncJobFromList stray;
    EXPECT_FALSE(m_settings.MoveJob(&stray, nullptr));
    EXPECT_FALSE(m_settings.MoveJobs(CNerList<CSyncJobFromList*>(), nullptr));
    EXPECT_EQ(reports.Take().size(), 2u);
}

TEST_F(Settings, DeletingChoosesTheNextCurrentJob) {
    jobstest::AddSystemGroups(m_settings);
    NER::g_bMainWindowProgram = true;
    for (const char16_t* name : {u"A", u"B", u"C"})
        AddJob(m_settings, name);
    // C is current and last, so its deletion leaves no job at index 2 to take over.
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"C", u"All Jobs"));
    m_listener.Take();
    CStringW sErr;
    ASSERT_TRUE(m_settings.DeleteJob(m_settings.FindJobByName(u"C"), sErr)) << Utf8(sErr);
    // The job before it, B, becomes current within the same group. The listener hears of the
    // removal first and of the new current job afterwards.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"removed C", "current All Jobs/B"}));
    EXPECT_FALSE(m_settings.FindGroup(u"All Jobs")->JobsInGroup.Contains(u"C"));
    // These jobs were added without a direction and so belong to "Sync Jobs" too; a delete has to
    // take the name out of all groups that hold it.
    EXPECT_FALSE(m_settings.FindGroup(u"Sync Jobs")->JobsInGroup.Contains(u"C"));

    // A user group that does not hold the job that moves into the place: no current job.
    CJobGroup* work = m_settings.InsertGroup(u"Work");
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"A"));
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"A", u"Work"));
    m_listener.Take();
    ASSERT_TRUE(m_settings.DeleteJob(m_settings.FindJobByName(u"A"), sErr));
    // B moves into A's index 0 but is no member of Work. The current job is lost without a
    // "current" event, so a listener learns of it only through "removed A".
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"removed A"}));
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr);

    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"B", u"All Jobs"));
    m_listener.Take();
    ASSERT_TRUE(m_settings.DeleteJob(m_settings.FindJobByName(u"B"), sErr));
    // When the last job goes while a system group is current, the event does come, with the group
    // kept and the job part empty.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"removed B", "current All Jobs/"}));
    EXPECT_EQ(m_settings.GetJobCount(), 0);

    // A null job is answered with false and a message.
    EXPECT_FALSE(m_settings.DeleteJob(nullptr, sErr));
    EXPECT_EQ(Utf8(sErr), "Cannot delete, invalid job specified");
}

TEST_F(Settings, ARunningJobIsNotDeleted) {
    CSyncJobFromList* a = AddJob(m_settings, u"A");
    // The state is set by hand, so no real run is needed to test the guard.
    a->m_run_state = RUN_state_sync_running;
    CStringW sErr;
    EXPECT_FALSE(m_settings.DeleteJob(a, sErr));
    EXPECT_EQ(Utf8(sErr), "Job 'A' is running: stop it before deleting it");
    // RemoveJob has the same guard as DeleteJob; a running job cannot leave the list by either
    // way.
    EXPECT_FALSE(m_settings.RemoveJob(a));
    EXPECT_EQ(m_settings.GetJobCount(), 1);
    // A refused delete must leave the job unmarked, since it stays in the list and is still in
    // use.
    EXPECT_FALSE(a->m_bBeingDeleted.load());
    a->m_run_state = RUN_state_sync_done;
    EXPECT_TRUE(m_settings.DeleteJob(a, sErr));
}

TEST_F(Settings, RenameChangesTheNameTheGroupsAndTheRegistryKey) {
    jobstest::AddSystemGroups(m_settings);
    NER::g_bMainWindowProgram = true;
    CSyncJobFromList* work = AddJob(m_settings, u"Work");
    // In small letters on purpose: the rename to "Home" further down must collide with it.
    AddJob(m_settings, u"home");
    // Writes LastRunTime32 under the job's registry key, which gives the rename a key to move and
    // the delete a key to remove.
    work->SaveLastRunTime();
    // Ends with a backslash because the job name is put straight behind it.
    const CStringW key = u"Software\\Nerin Systems\\Korvelan\\Jobs\\";
    DWORD value = 0;
    CStringW sErr;
    ASSERT_TRUE(
        NerRegReadDwordEx(value, HKEY_CURRENT_USER, (key + u"Work").GetString(), u"LastRunTime32", 0, sErr));
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"Work", u"All Jobs"));
    m_listener.Take();

    // Letter case only: a rename; the key (names without case) stays where it is.
    ASSERT_TRUE(m_settings.RenameJob(work, u"WORK", sErr)) << Utf8(sErr);
    EXPECT_EQ(Utf8(work->m_options.Name), "WORK");
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"renamed WORK<-Work"}));
    // Members of a group are held by name and compared exactly. A change of case alone must
    // therefore replace "Work" by "WORK" in the group, or the job would drop out of it.
    EXPECT_TRUE(m_settings.FindGroup(u"All Jobs")->JobsInGroup.Contains(u"WORK"));
    EXPECT_FALSE(m_settings.FindGroup(u"All Jobs")->JobsInGroup.Contains(u"Work"));
    EXPECT_EQ(CurrentJob(m_settings), "All Jobs/WORK");

    // "home" bears this name already, apart from letter case, so another job cannot take it.
    EXPECT_FALSE(m_settings.RenameJob(work, u"Home", sErr));
    EXPECT_EQ(Utf8(sErr), "Job with such name already exists.");

    ASSERT_TRUE(m_settings.RenameJob(work, u"Office", sErr));
    DWORD moved = 0;
    EXPECT_TRUE(NerRegReadDwordEx(moved, HKEY_CURRENT_USER, (key + u"Office").GetString(), u"LastRunTime32",
                                  0, sErr));
    // The same value under the new name shows that the key's content was carried over, not created
    // afresh.
    EXPECT_EQ(moved, value);
    CSafeRegKey old;
    // Registry key names ignore case, so asking for "WORK" also covers a key still spelled "Work".
    EXPECT_FALSE(old.Open(HKEY_CURRENT_USER, (key + u"WORK").GetString(), sErr));

    // The delete takes the key with it.
    ASSERT_TRUE(m_settings.DeleteJob(work, sErr));
    EXPECT_FALSE(old.Open(HKEY_CURRENT_USER, (key + u"Office").GetString(), sErr));
}

// Every name that enters the list passes the job-name rules.
TEST_F(Settings, RefusedJobNames) {
    // Jobs and groups share their names in one direction at least: a job may not be called like
    // this group.
    m_settings.InsertGroup(u"Team");
    AddJob(m_settings, u"Existing");
    const std::string chars = "Job name cannot contain the following symbols: / \\ ? < > : * | \"";
    const struct {
        CStringW name;
        std::string message;
    } cases[] = {
        {u"", "Job name cannot be empty or longer than 100 characters."},
        {CStringW(u'x', 101), "Job name cannot be empty or longer than 100 characters."},
        {u"a/b", chars},
        {u"a\\b", chars},
        {u"what?", chars},
        {u"<x", chars},
        {u"x>", chars},
        {u"c:", chars},
        {u"*", chars},
        {u"a|b", chars},
        {u"say \"hi\"", chars},
        {u".", "Job name cannot be equal to '.'."},
        {u"..", "Job name cannot be equal to '..'."},
        {u"existing", "Job with such name already exists."},
        {u"Team", "Group with such name already exists."},
        {u"kr10groupinfo", "This job name is reserved"},
    };
    CSyncJobFromList* existing = m_settings.FindJobByName(u"Existing");
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        CStringW sErr;
        // CreateJob is not tried with an empty name here; the clone and the rename below do cover
        // that case.
        if (!c.name.IsEmpty()) {
            EXPECT_FALSE(m_settings.CreateJob(c.name, 0, CStringW(), CStringW(), CStringW(), sErr));
            // For a name in use CreateJob has its own wording, "Job '...' already exists.", so for
            // "existing" only the refusal is tested and not the text.
            if (c.message.rfind("Job with", 0) != 0)
                EXPECT_EQ(Utf8(sErr), c.message);
        }
        // Emptied before the next call, so that a message left by the previous one cannot pass for
        // the new one.
        sErr.Empty();
        EXPECT_FALSE(m_settings.CloneJob(existing, c.name, sErr));
        if (!c.name.IsEmpty() && c.message.rfind("Job with", 0) != 0)
            EXPECT_EQ(Utf8(sErr), c.message);
        sErr.Empty();
        // Renaming "Existing" to "existing" changes letter case alone and is a valid rename, so it
        // has no place among the refusals.
        if (c.name.CompareNoCase(u"existing") != 0) {
            EXPECT_FALSE(m_settings.RenameJob(existing, c.name, sErr));
            EXPECT_EQ(Utf8(sErr), c.message);
            CSyncJob job;
            // Written straight into the options, past SetName, so that AddJob itself has to apply
            // the rules to what it is given.
            job.m_options.Name = c.name;
            synctest::ReportRecorder reports;
            EXPECT_EQ(m_settings.AddJob(job, &sErr), nullptr);
        }
    }
    // None of the refused calls may leave a trace: no job was added and the one there kept its
    // name.
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"Existing"}));
    CStringW sErr;
    // 100 characters is the longest name allowed; the table above has 101 refused.
    EXPECT_TRUE(m_settings.CreateJob(CStringW(u'y', 100), 0, CStringW(), CStringW(), CStringW(), sErr));
    EXPECT_TRUE(m_settings.RenameJob(existing, u"Existing (2)", sErr)) << Utf8(sErr);
}

TEST_F(Settings, GroupNamesFollowTheSameRules) {
    AddJob(m_settings, u"Daily");
    // The flag tells KrCheckGroupName whether the name is for a new group or for the rename of an
    // existing one. A job name blocks a group name without regard to case, as "daily" against the
    // job "Daily" shows.
    const struct {
        bool isNew;
        CStringW name;
        std::string message;
    } cases[] = {
        {true, u"", "Group name cannot be empty or longer than 100 characters."},
        {true, u"a:b", "Group name cannot contain the following symbols: / \\ ? < > : * | \""},
        {true, u"..", "Group name cannot be equal to '..'."},
        {true, u"daily", "Job with such name already exists."},
        {true, u"kr10groupinfo", "This job name is reserved"},
    };
    m_settings.InsertGroup(u"Work");
    for (const auto& c : cases) {
        CStringW sErr;
        EXPECT_FALSE(KrCheckGroupName(m_settings, c.isNew, c.name, sErr));
        EXPECT_EQ(Utf8(sErr), c.message);
    }
    CStringW sErr;
    EXPECT_FALSE(KrCheckGroupName(m_settings, true, u"Work", sErr));
    EXPECT_EQ(Utf8(sErr), "Group with such name already exists.");
    EXPECT_TRUE(KrCheckGroupName(m_settings, false, u"Work", sErr))
        << "a rename leaves that test to RenameGroup";
}

TEST_F(Settings, CreateJobReadsATemplateOfTheProfile) {
    CStringW sErr;
    // No such template: the direction's defaults.
    ASSERT_TRUE(m_settings.CreateJob(u"Plain", 1, u"missing", u"file:///l", u"file:///r", sErr))
        << Utf8(sErr);
    CSyncJobFromList* plain = m_settings.FindJobByName(u"Plain");
    EXPECT_EQ(plain->m_options.Direction, 1);
    EXPECT_FALSE(plain->m_options.LimitChanges);
    // The fourth argument of CreateJob becomes the URL of the first side.
    EXPECT_EQ(Utf8(plain->m_options.Side1.m_Eff_Conn.m_sUrl), "file:///l");

    // Templates are looked for in the "Templates" folder of the profile, with ".krt" added to the
    // name given to CreateJob.
    std::filesystem::create_directories(m_profile.ProfilePath("Templates"));
    {
        CJobOptions tmpl;
        // Differs from the name of the job to be created, so the check below can tell which of the
        // two was kept.
        tmpl.Name = u"From the template";
        tmpl.SpeedLimit = 77;
        tmpl.Direction = 2;
        CNerStreamPtr out;
        DWORD eErr = 0;
        ASSERT_TRUE(NerOpenWriteStream(W(m_profile.ProfilePath("Templates/fast.krt")), false, CStringA(), out,
                                       eErr, sErr));
        ASSERT_TRUE(tmpl.PutTic(*out, eErr, sErr));
        ASSERT_TRUE(out->Close(eErr, sErr));
    }
    ASSERT_TRUE(m_settings.CreateJob(u"Fast", 0, u"fast", CStringW(), CStringW(), sErr)) << Utf8(sErr);
    CSyncJobFromList* fast = m_settings.FindJobByName(u"Fast");
    EXPECT_EQ(fast->m_options.SpeedLimit, 77);
    // The direction of the template wins over the 0 given to CreateJob.
    EXPECT_EQ(fast->m_options.Direction, 2);
    EXPECT_EQ(Utf8(fast->m_options.Name), "Fast") << "the template's name is not the job's";

    // The readable "Job" object, as the main window saves a template, is read as well.
    {
        CJobOptions tmpl;
        tmpl.SpeedLimit = 55;
        tmpl.Direction = 1;
        tmpl.Side1.m_Eff_Conn.m_sUrl = u"file:///from-template";
        CNerStreamPtr out;
        DWORD eErr = 0;
        ASSERT_TRUE(NerOpenWriteStream(W(m_profile.ProfilePath("Templates/readable.krt")), false, CStringA(),
                                       out, eErr, sErr));
        // Written by PutTix here and by PutTic above; CreateJob is given nothing but the name, so
        // it has to find out from the file which form it reads.
        ASSERT_TRUE(tmpl.PutTix(*out, true, 0, eErr, sErr));
        ASSERT_TRUE(out->Close(eErr, sErr));
    }
    ASSERT_TRUE(m_settings.CreateJob(u"Readable", 0, u"readable", CStringW(), CStringW(), sErr)) << Utf8(sErr);
    CSyncJobFromList* readable = m_settings.FindJobByName(u"Readable");
    EXPECT_EQ(readable->m_options.SpeedLimit, 55);
    EXPECT_EQ(readable->m_options.Direction, 1);
    // Empty URL arguments leave the template's own URL in place.
    EXPECT_EQ(Utf8(readable->m_options.Side1.m_Eff_Conn.m_sUrl), "file:///from-template");
    EXPECT_EQ(Utf8(readable->m_options.Name), "Readable");

    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before CreateJob reads it.
    std::ofstream(m_profile.ProfilePath("Templates/broken.krt")) << "not a tic record";
    // A template that exists but cannot be read fails the creation, whereas a missing one falls
    // back to the defaults.
    EXPECT_FALSE(m_settings.CreateJob(u"Broken", 0, u"broken", CStringW(), CStringW(), sErr));
    EXPECT_EQ(Utf8(sErr).rfind("Template tic: ", 0), 0u) << Utf8(sErr);

    // The template's name cannot lead out of the template folder.
    std::ofstream(m_profile.ProfilePath("outside.krt")) << "";
    // The file outside.krt was put one level above the template folder, so "../outside" would lead
    // to a file that exists. The refusal therefore comes from the name and not from a missing
    // file.
    EXPECT_FALSE(m_settings.CreateJob(u"Escape", 0, u"../outside", CStringW(), CStringW(), sErr));
    EXPECT_EQ(Utf8(sErr), "Bad template name: ../outside");
    // The failed creations left no half-made job behind.
    EXPECT_EQ(JobNames(m_settings), (std::vector<std::string>{"Plain", "Fast", "Readable"}));

    // Directions 0, 1 and 2 are in use in these tests; 3 lies outside and is refused by number.
    EXPECT_FALSE(m_settings.CreateJob(u"Bad", 3, CStringW(), CStringW(), CStringW(), sErr));
    EXPECT_EQ(Utf8(sErr), "bad job type 3");
}

TEST_F(Settings, EditingTheDirectionMovesTheJobBetweenTheSystemGroups) {
    jobstest::AddSystemGroups(m_settings);
    NER::g_bMainWindowProgram = true;
    // Direction 1 puts the job into "Backup Jobs".
    CSyncJobFromList* job = AddJob(m_settings, u"Copy", 1);
    EXPECT_TRUE(m_settings.FindGroup(u"Backup Jobs")->JobsInGroup.Contains(u"Copy"));
    m_listener.Take();

    // The job is edited in place, so a copy taken beforehand is the one record of the old values.
    // ApplyJobChanges needs it to see what changed; taken after the edit it would show no
    // difference.
    CSyncJob before(*job);
    // Directions 1 and 2 both belong to "Backup Jobs", so going from one to the other gives
    // "changed" and no move between groups.
    job->m_options.Direction = 2;
    job->m_bAutoRunRequested = false;
    m_settings.ApplyJobChanges(job, before);
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"changed Copy"}));
    // An edited job's start trigger does not fire in this program's life.
    EXPECT_TRUE(job->m_bAutoRunRequested.load());

    CSyncJob before2(*job);
    job->m_options.Direction = 0;
    m_settings.ApplyJobChanges(job, before2);
    // Going from 2 to 0 changes the group. The events come in a fixed order: the old group is
    // left, the new one joined, the job made current without a group, and "changed" comes last,
    // when the groups are already right.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"leave Copy/Backup Jobs", "join Copy/Sync Jobs",
                                                           "current /Copy", "changed Copy"}));
    EXPECT_EQ(CurrentJob(m_settings), "/Copy");
    EXPECT_TRUE(m_settings.FindGroup(u"Sync Jobs")->JobsInGroup.Contains(u"Copy"));
    EXPECT_FALSE(m_settings.FindGroup(u"Backup Jobs")->JobsInGroup.Contains(u"Copy"));
}

TEST_F(Settings, ACurrentJobMustBeAMemberOfTheCurrentGroup) {
    AddJob(m_settings, u"X");
    AddJob(m_settings, u"Y");
    CJobGroup* work = m_settings.InsertGroup(u"Work");
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"Y"));
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"Y", u"Work"));
    m_listener.Take();
    // X exists but is not in Work. The call fails, yet not without effect: Y is no longer current,
    // the group stays Work, and the listener is told nothing.
    EXPECT_FALSE(m_settings.SetCurrentJobAndGroup(u"X", u"Work"));
    EXPECT_EQ(m_settings.GetCurrentJob(), nullptr);
    EXPECT_EQ(m_settings.GetCurrentGroup(), m_settings.FindGroup(u"Work"));
    EXPECT_TRUE(m_listener.Take().empty());
    EXPECT_FALSE(m_settings.SetCurrentJobAndGroup(u"nobody", CStringW()));
    // An empty job name is a valid request to choose the group by itself, unlike the unknown name
    // before it.
    EXPECT_TRUE(m_settings.SetCurrentJobAndGroup(CStringW(), u"Work"));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"current Work/"}));
}

TEST_F(Settings, SelectedJobsFallBackToTheGroupAndThenToTheCurrentJob) {
    for (const char16_t* name : {u"A", u"B", u"C"})
        AddJob(m_settings, name);
    CJobGroup* work = m_settings.InsertGroup(u"Work");
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"A"));
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"C"));
    // Groups hold names, not jobs, so a name without a job can stand in one. Collecting the jobs
    // has to skip it.
    work->JobsInGroup.Add(u"gone");
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(CStringW(), u"Work"));
    // The result is sorted because the order in which a group gives its members is not fixed.
    auto names = [this](bool useGroup) {
        CNerList<CSyncJobFromList*> jobs;
        m_settings.GetSelectedJobs(jobs, useGroup);
        std::vector<std::string> out;
        for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
            out.push_back(Utf8(jobs.GetNext(pos)->m_options.Name));
        std::sort(out.begin(), out.end());
        return out;
    };
    // Nothing is selected and no job is current, so the group's jobs are taken; without useGroup
    // the result is empty.
    EXPECT_EQ(names(true), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(names(false).empty());
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"C", u"Work"));
    // A current job takes precedence over the whole group: C alone, not A and C.
    EXPECT_EQ(names(true), (std::vector<std::string>{"C"}));
    m_settings.m_lstSelectedJobs.AddTail(u"B");
    m_settings.m_lstSelectedJobs.AddTail(u"none");
    // The current job C is added to the selected B, and the selected name "none" is passed over
    // because no job bears it.
    EXPECT_EQ(names(false), (std::vector<std::string>{"B", "C"}));
    CSyncJobFromList* single = nullptr;
    m_settings.GetSingleSelectedJob(single);
    // B and C together are two jobs, so there is no single one and the pointer is null.
    EXPECT_EQ(single, nullptr);
    m_settings.m_lstSelectedJobs.RemoveAll();
    m_settings.GetSingleSelectedJob(single);
    // With the selection gone, the current job C is the one left.
    EXPECT_EQ(single, m_settings.FindJobByName(u"C"));
}

TEST_F(Settings, GroupsRenamedAndRemovedWithTheirMembers) {
    for (const char16_t* name : {u"J1", u"J2", u"J3", u"J4", u"J5"})
        AddJob(m_settings, name);
    CJobGroup* work = m_settings.AddGroup(u"Work");
    ASSERT_NE(work, nullptr);
    for (int32_t i = 0; i < 5; ++i)
        m_settings.AddJobToGroup(m_settings.FindGroup(u"Work"), m_settings.GetJobAt(i));
    // A setting other than the default shows that a rename keeps the group's options along with
    // its members.
    m_settings.FindGroup(u"Work")->OnTimerAction = 2;
    m_listener.Take();
    EXPECT_FALSE(m_settings.RenameGroup(u"Work", CStringW()));
    EXPECT_FALSE(m_settings.RenameGroup(u"Nope", u"Other"));
    ASSERT_TRUE(m_settings.RenameGroup(u"Work", u"Office"));
    // One event covers the rename; the five members neither leave nor join. The two refused
    // renames before it reported nothing.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"group-renamed Office<-Work"}));
    ASSERT_NE(m_settings.FindGroup(u"Office"), nullptr);
    EXPECT_EQ(m_settings.FindGroup(u"Office")->OnTimerAction, 2);
    EXPECT_EQ(m_settings.FindGroup(u"Office")->JobsInGroup.GetCount(), 5u);
    EXPECT_EQ(m_settings.FindGroup(u"Work"), nullptr);

    ASSERT_TRUE(m_settings.RemoveGroup(u"Office"));
    std::vector<std::string> events = m_listener.Take();
    // Has to stop the test on failure, because events[5] is read below.
    ASSERT_EQ(events.size(), 6u);
    // The members leave one by one before the group itself is reported gone. Their order is the
    // set's own, so only the start of the text is compared.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(events[i].rfind("leave J", 0), 0u) << events[i];
    EXPECT_EQ(events[5], "group- Office");
    EXPECT_FALSE(m_settings.RemoveGroup(u"Office"));
}

TEST_F(Settings, RemovingAMemberOfTheCurrentGroupMovesTheCurrentJob) {
    AddJob(m_settings, u"A");
    AddJob(m_settings, u"B");
    CJobGroup* work = m_settings.InsertGroup(u"Work");
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"A"));
    m_settings.AddJobToGroup(work, m_settings.FindJobByName(u"B"));
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"A", u"Work"));
    m_listener.Take();
    ASSERT_TRUE(m_settings.RemoveJobFromGroup(work, m_settings.FindJobByName(u"A")));
    // While the group still has a member, the current job moves to it and the group stays current.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"leave A/Work", "current Work/B"}));
    ASSERT_TRUE(m_settings.RemoveJobFromGroup(work, m_settings.FindJobByName(u"B")));
    // With its last member gone the group is given up as well: the current job becomes A, without
    // a group.
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"leave B/Work", "current /A"}));
    EXPECT_FALSE(m_settings.RemoveJobFromGroup(work, m_settings.FindJobByName(u"B")));
}

TEST_F(Settings, AutomaticRunTriggersResetAndTested) {
    CJobOptions o;
    EXPECT_FALSE(KrHasAutoRun(o));
    // Pointers to members let one loop set a single trigger in fresh options each time, so a
    // trigger that KrHasAutoRun overlooked could not hide behind another.
    const struct {
        int32_t CJobOptions::*field;
    } triggers[] = {{&CJobOptions::OnFileChangeAction}, {&CJobOptions::OnFolderConnectAction},
                    {&CJobOptions::OnStartAction},      {&CJobOptions::OnLogoutAction},
                    {&CJobOptions::OnScheduleAction},   {&CJobOptions::OnTimerAction}};
    for (const auto& t : triggers) {
        CJobOptions one;
        one.*(t.field) = 1;
        EXPECT_TRUE(KrHasAutoRun(one));
    }
    o.OnFileChangeAction = 2;
    o.OnFileChangeDelay = 9;
    o.AutoStartDelay = 8;
    o.TimerIntervalHours = 0;
    o.TimerIntervalMinutes = 30;
    o.AutoUnattended = true;
    o.Schedule.Hour.AddTail(NER::CIntRange{3, 3, 1});
    // The reset clears the triggers and the unattended flag and puts the interval of 0 hours 30
    // minutes back to 2 hours 0 minutes. The delays 9 and 8 and the schedule stay, since without a
    // trigger they start nothing.
    KrResetAutoRun(o);
    EXPECT_FALSE(KrHasAutoRun(o));
    EXPECT_FALSE(o.AutoUnattended);
    EXPECT_EQ(o.TimerIntervalHours, 2);
    EXPECT_EQ(o.TimerIntervalMinutes, 0);
    EXPECT_EQ(o.OnFileChangeDelay, 9);
    EXPECT_EQ(o.AutoStartDelay, 8);
    EXPECT_FALSE(o.Schedule.IsEmpty());
}

TEST_F(Settings, SideFlagByteAndFilterEquality) {
    // The result needs bit 0 together with bit 1, 2 or 4. 0x03, 0x05 and 0x11 have such a pair;
    // 0x01 has bit 0 alone, 0x1E has the others without bit 0, and in 0x09 the second bit is bit
    // 3, which does not count.
    const struct {
        uint8_t flags;
        bool expected;
    } cases[] = {{0x01, false}, {0x03, true}, {0x05, true}, {0x11, true}, {0x1E, false}, {0x09, false}};
    for (const auto& c : cases)
        EXPECT_EQ(KrSyncSideFlagsTest(&c.flags), c.expected) << int(c.flags);

    CJobFilters a, b;
    a.Excluded.AddTail(u"*.tmp");
    a.Excluded.AddTail(u"*.bak");
    b.Excluded.AddTail(u"*.bak");
    b.Excluded.AddTail(u"*.tmp");
    EXPECT_FALSE(a == b) << "the order of the patterns counts";
    CJobFilters c;
    c.Excluded.AddTail(u"*.TMP");
    c.Excluded.AddTail(u"*.bak");
    EXPECT_FALSE(a == c) << "so does letter case";
    CJobFilters d;
    d.Excluded.AddTail(u"*.tmp");
    d.Excluded.AddTail(u"*.bak");
    EXPECT_TRUE(a == d);
    // The patterns are the same now, so the flag alone makes the difference.
    d.ExcludeHidden = true;
    EXPECT_FALSE(a == d);
}

TEST_F(Settings, JobsUsingAnAccountOrABookmark) {
    CSyncJobFromList* a = AddJob(m_settings, u"A");
    CSyncJobFromList* b = AddJob(m_settings, u"B");
    AddJob(m_settings, u"C");
    // A uses the account on both sides, once in capitals. The search by account ignores case and
    // gives a name for each matching side, which is why A appears twice in the text.
    a->m_options.Side1.m_sAcctKeyA = "s3:key1";
    a->m_options.Side2.m_sAcctKeyA = "S3:KEY1";
    b->m_options.Side2.m_sAcctKeyA = "s3:key1";
    b->m_options.Side2.m_sAcctUrl = u"s3://bucket/Data";
    a->m_options.Side1.m_sAcctUrl = u"s3://other";
    a->m_options.Side2.m_sAcctUrl = u"s3://BUCKET";
    CNerList<CStringW> names;
    KrFindJobsUsingAccount(m_settings, "s3:Key1", names);
    // The separator stands before each name, so the text begins with one.
    EXPECT_EQ(Utf8(KrJobNamesText(names, u',')), ",'A','A','B'");

    KrFolderCoords bmk;
    bmk.m_sAcctKeyA = "s3:key1";
    bmk.m_Eff_Conn.m_sUrl = u"s3://bucket/data/sub";
    CNerList<CStringW> users;
    KrFindJobsUsingBookmark(m_settings, bmk, users);
    EXPECT_EQ(Utf8(KrJobNamesText(users, u',')), ",'B'");
    bmk.m_sAcctKeyA = "S3:KEY1";
    // Emptied so that B from the first search does not mix with the second result.
    users.RemoveAll();
    KrFindJobsUsingBookmark(m_settings, bmk, users);
    EXPECT_EQ(Utf8(KrJobNamesText(users, u',')), ",'A'") << "the bookmark's key is compared exactly";
}

TEST_F(Settings, JobNamesTextStopsAfterSixNames) {
    CNerList<CStringW> names;
    for (const char16_t* n : {u"1", u"2", u"3", u"4", u"5", u"6"})
        names.AddTail(n);
    // The closing text comes with the sixth name, whether or not more follow: six names and seven
    // give the same result.
    EXPECT_EQ(Utf8(KrJobNamesText(names, u'\n')), "\n'1'\n'2'\n'3'\n'4'\n'5'\n'6'\n...(etc)...");
    names.AddTail(u"7");
    EXPECT_EQ(Utf8(KrJobNamesText(names, u'\n')), "\n'1'\n'2'\n'3'\n'4'\n'5'\n'6'\n...(etc)...");
    names.RemoveAll();
    names.AddTail(u"only");
    EXPECT_EQ(Utf8(KrJobNamesText(names, u'\n')), "\n'only'");
}

TEST_F(Settings, TheCurrentJobsNameIsEmptyWithoutACurrentJob) {
    NER::CKorvelanSettings s;
    AddJob(s, u"First");
    AddJob(s, u"Second");
    s.SetCurrentJobAndGroup(CStringW(), CStringW());
    EXPECT_EQ("", Utf8(s.GetCurrentJobName())) << "never job 0's name in its place";
    s.SetCurrentJobByIndex(1);
    EXPECT_EQ("Second", Utf8(s.GetCurrentJobName()));
    // The stored names may name nothing yet; setting them makes nothing current.
    s.SetStoredCurrentNames(u"Later", u"Group");
    EXPECT_EQ("Later", Utf8(s.GetStoredCurrentJobName()));
    EXPECT_EQ("Group", Utf8(s.GetStoredCurrentGroupName()));
    EXPECT_EQ("Second", Utf8(s.GetCurrentJobName()));
}

TEST_F(Settings, AGroupsFirstJobNameFollowsItsSetsOrder) {
    NER::CJobGroup group;
    EXPECT_EQ("", Utf8(NER::KrGroupFirstJobName(group)));
    for (const char16_t* name : {u"b", u"a", u"c"})
        group.JobsInGroup.Add(name);
    // The set decides its own order, which need not be that of the additions. The expected name is
    // therefore read from the set instead of being assumed to be "b".
    POSITION pos = group.JobsInGroup.GetStartPosition();
    const CStringW first = group.JobsInGroup.GetNext(pos);
    EXPECT_EQ(Utf8(first), Utf8(NER::KrGroupFirstJobName(group)));
    // With the first name removed, the answer has to move on to one of the two that remain.
    group.JobsInGroup.Remove(first);
    EXPECT_NE(Utf8(first), Utf8(NER::KrGroupFirstJobName(group)));
    EXPECT_FALSE(NER::KrGroupFirstJobName(group).IsEmpty());
}

} // namespace
