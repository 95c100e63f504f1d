// The job-list signal: the notifications of every change of the list in their order, delivered
// synchronously, to listeners that connect twice, disconnect themselves during a call, or are
// views that a notification made.
#include <gtest/gtest.h>

#include "portable/tests/support/sync_test_util.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::AddJob;
using jobstest::RecordingListener;
using jobstest::Utf8;

class Listeners : public ::testing::Test {
protected:
    void SetUp() override {
        NER::g_bMainWindowProgram = true;
        jobstest::AddSystemGroups(m_settings);
        m_settings.AddListener(&m_listener);
    }
    void TearDown() override { m_settings.RemoveListener(&m_listener); }

    jobstest::Profile m_profile;
    CKorvelanSettings m_settings;
    RecordingListener m_listener;
};

TEST_F(Listeners, EveryChangeOfTheListInOrder) {
    CStringW sErr;
    ASSERT_TRUE(m_settings.CreateJob(u"Docs", 0, CStringW(), CStringW(), CStringW(), sErr));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"created Docs", "join Docs/All Jobs",
                                                           "join Docs/Sync Jobs", "current /Docs"}));
    ASSERT_TRUE(m_settings.CreateJob(u"Photos", 1, CStringW(), CStringW(), CStringW(), sErr));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"created Photos", "join Photos/All Jobs",
                                                           "join Photos/Backup Jobs", "current /Photos"}));
    ASSERT_TRUE(m_settings.CloneJob(m_settings.FindJobByName(u"Photos"), u"Photos2", sErr));
    EXPECT_EQ(m_listener.Take(),
              (std::vector<std::string>{"join Photos2/All Jobs", "join Photos2/Backup Jobs",
                                        "created Photos2", "current /Photos2"}));
    ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"Photos2"), u"Pics", sErr));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"renamed Pics<-Photos2"}));
    ASSERT_TRUE(m_settings.MoveJob(m_settings.FindJobByName(u"Photos"), nullptr));
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"moved 1->2"}));

    CSyncJobFromList* docs = m_settings.FindJobByName(u"Docs");
    m_settings.SetJobRunState(docs, RUN_state_analyze_running, RUN_result_null);
    m_settings.SetJobRunState(docs, RUN_state_analyze_running, RUN_result_null);
    m_settings.SetJobRunState(docs, RUN_state_analyze_done, RUN_result_ok);
    EXPECT_EQ(m_listener.Take(), (std::vector<std::string>{"state Docs", "state Docs"}));
    EXPECT_EQ(docs->m_nPrevRunState.load(), RUN_state_analyze_running);

    CJobGroup* work = m_settings.AddGroup(u"Work");
    ASSERT_NE(work, nullptr);
    m_settings.AddJobToGroup(work, docs);
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"Docs", u"Work"));
    m_settings.RenameGroup(u"Work", u"Office");
    m_settings.RemoveJobFromGroup(m_settings.FindGroup(u"Office"), docs);
    EXPECT_EQ(m_listener.Take(),
              (std::vector<std::string>{"group+ Work", "join Docs/Work", "current Work/Docs",
                                        "group-renamed Office<-Work", "leave Docs/Office", "current /Docs"}));

    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(CStringW(), u"All Jobs"));
    m_listener.Take();
    ASSERT_TRUE(m_settings.RemoveGroup(u"Office"));
    ASSERT_TRUE(m_settings.DeleteJob(docs, sErr));
    EXPECT_EQ(m_listener.Take(),
              (std::vector<std::string>{"group- Office", "removed Docs", "current All Jobs/Photos"}));
}

// A listener that reads the job it is told about, and disconnects itself when told to.
class CheckingListener : public RecordingListener {
public:
    explicit CheckingListener(CKorvelanSettings& s) : m_settings(s) {}
    void OnJobRemoved(CSyncJobFromList* pJob) override {
        RecordingListener::OnJobRemoved(pJob);
        m_sRemovedName = Utf8(pJob->m_options.Name);
        if (m_bLeaveOnRemove)
            m_settings.RemoveListener(this);
    }
    void OnJobRenamed(const CStringW& sNew, const CStringW& sOld) override {
        RecordingListener::OnJobRenamed(sNew, sOld);
        CSyncJobFromList* pJob = m_settings.FindJobByName(sNew);
        m_bRenamedFound = pJob != nullptr && pJob->m_options.Name == sNew;
    }
    CKorvelanSettings& m_settings;
    bool m_bLeaveOnRemove = false;
    std::string m_sRemovedName;
    bool m_bRenamedFound = false;
};

TEST_F(Listeners, ARemovedJobIsReadableAndAListenerMayLeaveDuringItsCall) {
    CheckingListener first(m_settings);
    RecordingListener after;
    first.m_bLeaveOnRemove = true;
    m_settings.AddListener(&first);
    m_settings.AddListener(&after);
    AddJob(m_settings, u"A");
    AddJob(m_settings, u"B");
    CStringW sErr;
    ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"B"), u"Bee", sErr));
    EXPECT_TRUE(first.m_bRenamedFound) << "the job bears its new name during the call";
    after.Take();
    first.Take();
    ASSERT_TRUE(m_settings.DeleteJob(m_settings.FindJobByName(u"A"), sErr));
    EXPECT_EQ(first.m_sRemovedName, "A");
    EXPECT_EQ(first.Take(), (std::vector<std::string>{"removed A"}));
    EXPECT_EQ(after.Take(), (std::vector<std::string>{"removed A", "current /Bee"}))
        << "the listener after the one that left still hears everything";
    AddJob(m_settings, u"C");
    EXPECT_TRUE(first.Take().empty());
    m_settings.RemoveListener(&after);
}

TEST_F(Listeners, AListenerConnectedTwiceHearsTwice) {
    RecordingListener twice;
    twice.m_sPrefix = "2:";
    m_settings.AddListener(&twice);
    m_settings.AddListener(&twice);
    AddJob(m_settings, u"A");
    EXPECT_EQ(twice.Take(),
              (std::vector<std::string>{"2:created A", "2:created A", "2:join A/All Jobs",
                                        "2:join A/All Jobs", "2:join A/Sync Jobs", "2:join A/Sync Jobs"}));
    m_settings.RemoveListener(&twice);
    m_settings.AddJobToGroup(m_settings.InsertGroup(u"G"), m_settings.FindJobByName(u"A"));
    EXPECT_EQ(twice.Take(), (std::vector<std::string>{"2:group+ G", "2:join A/G"}));
    m_settings.RemoveListener(&twice);
}

TEST_F(Listeners, NullAndUnknownListenersAreReported) {
    synctest::ReportRecorder reports;
    RecordingListener stranger;
    m_settings.AddListener(nullptr);
    m_settings.RemoveListener(nullptr);
    m_settings.RemoveListener(&stranger);
    const auto got = reports.Take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].expr, u"listener_ptr");
    EXPECT_EQ(got[1].expr, u"listener_ptr");
    EXPECT_EQ(got[2].expr, u"pos");
    AddJob(m_settings, u"A");
    EXPECT_EQ(m_listener.Take().front(), "created A");
}

// A view is made by the main frame when its job becomes current for the first time; it is
// connected only after that notification and leaves with its job without hearing its removal.
class FrameListener : public RecordingListener {
public:
    void JobSetCurrentWithGroup(CJobGroup* pGroup, CSyncJobFromList* pJob) override {
        RecordingListener::JobSetCurrentWithGroup(pGroup, pJob);
        if (pJob != nullptr && pJob->m_options.Name == u"A" && pJob->m_pConnectedView == nullptr &&
            pJob->m_pViewToConnect == nullptr)
            pJob->m_pViewToConnect = m_pView;
    }
    RecordingListener* m_pView = nullptr;
};

TEST_F(Listeners, AJobsViewConnectsAfterTheNotificationThatMadeIt) {
    RecordingListener view;
    view.m_sPrefix = "view:";
    FrameListener frame;
    frame.m_pView = &view;
    m_settings.AddListener(&frame);
    CSyncJobFromList* a = AddJob(m_settings, u"A");
    AddJob(m_settings, u"B");
    ASSERT_TRUE(m_settings.SetCurrentJobByName(u"A"));
    EXPECT_TRUE(view.Take().empty());
    EXPECT_EQ(a->m_pConnectedView, &view);
    EXPECT_EQ(a->m_pViewToConnect, nullptr);
    m_settings.SetJobRunState(a, RUN_state_requested, RUN_result_null);
    EXPECT_EQ(view.Take(), (std::vector<std::string>{"view:state A"}));
    CStringW sErr;
    ASSERT_TRUE(m_settings.DeleteJob(a, sErr));
    EXPECT_TRUE(view.Take().empty()) << "the job's own view is not told of its removal";
    EXPECT_EQ(m_listener.Take().back(), "current /B");
    AddJob(m_settings, u"C");
    EXPECT_TRUE(view.Take().empty()) << "the view left with its job";
    m_settings.RemoveListener(&frame);
}

} // namespace
