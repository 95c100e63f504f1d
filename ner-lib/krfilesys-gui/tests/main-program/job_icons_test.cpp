// The job-state and direction icons: a table of run states, last results, analysis facts and
// directions against the icon the first applying rule gives (a paused sync shows the paused
// icon, an error result wins over the idle look, an analysis that waits for the user shows the
// attention icon), and a direction outside the three reported with no icon.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-base.h"
#include "synclib/jobs/job-from-list.h"

namespace {

// Shared by the hook and the second test. The counter is reset for each call checked, while the
// texts pile up over the test so that the first one can be read at the end.
int g_reports = 0;
std::vector<std::u16string> g_reportTexts;
int CountReport(const char*, int, int, const char16_t* expr, int) {
    ++g_reports;
    g_reportTexts.push_back(expr);
    return 0;
}

// The last three members have defaults, so a row may stop after the direction. The rows fill
// members by position: {RUN_state_analyze_done, RUN_result_ok, 0, 5, true} means five changes and
// waiting, so a new member belongs at the end.
struct Job {
    int32_t state;
    int32_t result;
    int32_t direction;
    uint32_t changes = 0;
    bool waiting = false;
    bool refused = false;
};

// Writes the facts straight into the job, so that no analysis or sync has to run to reach a state.
void Apply(CSyncJobFromList& job, const Job& j) {
    job.m_run_state.store(j.state);
    job.m_nRunResult.store(j.result);
    job.GetOptions().Direction = j.direction;
    job.m_nTotalChanges.store(j.changes);
    job.m_bWaitingForResolution.store(j.waiting);
    job.m_bAutoSyncRefused.store(j.refused);
}

TEST(JobIcons, TheFirstRuleThatAppliesGivesTheStateIcon) {
    struct Case {
        const char* name;
        Job job;
        int32_t icon;
    };
    // Several rows set two rules against each other to pin their order. A paused special operation
    // with a failed result must give 165, not the error's 163, and a running analysis with an old
    // failure gives 157. With a null result the states differ: a finished analysis falls back to
    // the direction icon, a finished sync gives 163.
    const Case cases[] = {
        {"analyse paused", {RUN_state_analyze_paused, RUN_result_ok, 0}, 165},
        {"sync paused, not the syncing icon", {RUN_state_sync_paused, RUN_result_null, 0}, 165},
        {"special operation paused", {RUN_state_spop_paused, RUN_result_failed, 1}, 165},
        {"analysing, an old error ignored", {RUN_state_analyze_running, RUN_result_failed, 0}, 157},
        {"synchronising", {RUN_state_sync_running, RUN_result_null, 2}, 277},
        {"special operation running", {RUN_state_spop_running, RUN_result_null, 0}, 229},
        {"waiting", {RUN_state_requested, RUN_result_stopped, 0}, 158},
        {"idle after an error", {RUN_state_not_analyzed, RUN_result_failed, 1}, 163},
        {"stopped", {RUN_state_analyze_done, RUN_result_stopped, 0}, 168},
        {"conflicts or errors", {RUN_state_sync_done, RUN_result_conflicts_or_errors, 0}, 223},
        {"special operation done with errors", {RUN_state_spop_done, RUN_result_conflicts_or_errors, 0}, 223},
        {"analysed, waits for the user", {RUN_state_analyze_done, RUN_result_ok, 0, 5, true}, 126},
        {"analysed, automatic sync refused", {RUN_state_analyze_done, RUN_result_ok, 0, 0, false, true}, 126},
        {"analysed with changes", {RUN_state_analyze_done, RUN_result_ok, 0, 3}, 130},
        {"analysed, nothing to sync", {RUN_state_analyze_done, RUN_result_ok, 0, 0}, 129},
        {"analysed without a result: by direction", {RUN_state_analyze_done, RUN_result_null, 1}, 185},
        {"synchronised", {RUN_state_sync_done, RUN_result_ok, 0}, 169},
        {"sync ended without a result", {RUN_state_sync_done, RUN_result_null, 2}, 163},
        {"special operation done", {RUN_state_spop_done, RUN_result_ok, 0}, 272},
        {"idle two-way", {RUN_state_not_analyzed, RUN_result_null, 0}, 189},
        {"idle left to right", {RUN_state_not_analyzed, RUN_result_ok, 1}, 185},
        {"idle right to left", {RUN_state_not_analyzed, RUN_result_null, 2}, 185},
    };
    std::set<int32_t> seen;
    for (const Case& c : cases) {
        CSyncJobFromList job;
        Apply(job, c.job);
        const int32_t icon = KrGetJobStateIconId(&job);
        EXPECT_EQ(c.icon, icon) << c.name;
        seen.insert(icon);
    }
    EXPECT_EQ(163, KrGetJobStateIconId(nullptr)) << "no job";
    seen.insert(KrGetJobStateIconId(nullptr));
    // The set drops duplicates, so equal sizes prove that the table's icons are distinct.
    // Comparing it with the icons seen works both ways: an icon added to the table without a row
    // here fails, and so does a returned icon that the table lacks.
    const std::set<int32_t> all(std::begin(g_aKrJobStateIcons), std::end(g_aKrJobStateIcons));
    EXPECT_EQ(static_cast<size_t>(kKrJobStateIconCount), all.size());
    EXPECT_EQ(all, seen) << "every one of the fifteen icons is reachable";
}

TEST(JobIcons, TheDirectionIconAndAnUnknownDirectionReported) {
    g_reports = 0;
    g_reportTexts.clear();
    NER::NerSetAssertHook(&CountReport);
    struct Case {
        int32_t direction;
        int32_t icon;
        int reports;
    };
    const Case cases[] = {{0, 273, 0}, {1, 274, 0}, {2, 276, 0}, {3, 0, 1}, {-1, 0, 1}};
    for (const Case& c : cases) {
        // Without this reset the row for -1 would count the report of direction 3 as well and see
        // 2 instead of 1.
        g_reports = 0;
        CSyncJobFromList job;
        job.GetOptions().Direction = c.direction;
        EXPECT_EQ(c.icon, KrGetJobDirectionIconId(&job)) << c.direction;
        EXPECT_EQ(c.reports, g_reports) << c.direction;
    }
    g_reports = 0;
    EXPECT_EQ(0, KrGetJobDirectionIconId(nullptr));
    EXPECT_EQ(0, g_reports) << "no job is no fault";
    // The hook goes before the ASSERT below, which leaves the test at once when it fails and would
    // otherwise keep the hook installed for later tests.
    NER::NerSetAssertHook(nullptr);
    ASSERT_FALSE(g_reportTexts.empty());
    EXPECT_EQ(u"FALSE", g_reportTexts.front());
}

} // namespace
