// The job-state and job-direction icon choices.
#include "krfilesys-gui/main-program/kr-job-icons.h"

#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "portable/base/ner-base.h"
#include "synclib/jobs/job-from-list.h"

namespace NER {

// Chooses the icons that stand for a job. One private function runs ordered tests over the run
// state, the last result and the direction, and the public state function hands back its resource
// id or turns it into an image-list index. The direction icon is a separate lookup that reads only
// the job's options.
const int32_t g_aKrJobStateIcons[kKrJobStateIconCount] = {
    KR_ICON_PAUSED,
    KR_ICON_ANALYZING,
    KR_ICON_SYNCING,
    KR_ICON_SPOP_RUNNING,
    KR_ICON_WAITING,
    KR_ICON_STOPPED,
    KR_ICON_CONFLICTS_OR_ERRORS,
    KR_ICON_ANALYZED_ATTENTION,
    KR_ICON_ANALYZED_CHANGES,
    KR_ICON_ANALYZED_NOTHING,
    KR_ICON_SYNCED,
    KR_ICON_SPOP_DONE,
    KR_ICON_IDLE_ONE_WAY,
    KR_ICON_IDLE_TWO_WAY,
    KR_ICON_ERROR,
};

namespace {

int32_t StateIconId(const CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return KR_ICON_ERROR;
    const int32_t state = pJob->GetRunState();
    const int32_t result = pJob->GetRunResult();
    // The present activity is tested before the last result: a job whose last run failed shows the
    // syncing icon, not the error icon, while it syncs again.
    switch (state) {
    case RUN_state_analyze_paused:
    case RUN_state_sync_paused:
    case RUN_state_spop_paused:
        return KR_ICON_PAUSED;
    case RUN_state_analyze_running:
        return KR_ICON_ANALYZING;
    case RUN_state_sync_running:
        return KR_ICON_SYNCING;
    case RUN_state_spop_running:
        return KR_ICON_SPOP_RUNNING;
    case RUN_state_requested:
        return KR_ICON_WAITING;
    default:
        break;
    }
    // Tested before the done states, so a finished sync with conflicts gets the conflicts icon and
    // not the error icon of the sync-done test below.
    switch (result) {
    case RUN_result_failed:
        return KR_ICON_ERROR;
    case RUN_result_stopped:
        return KR_ICON_STOPPED;
    case RUN_result_conflicts_or_errors:
        return KR_ICON_CONFLICTS_OR_ERRORS;
    default:
        break;
    }
    // An analysis that is done with a result not handled so far falls through to the direction
    // icons at the end.
    if (state == RUN_state_analyze_done && result == RUN_result_ok) {
        // A sync that waits for the user's decision, or one the automatic run refused.
        if (pJob->m_bWaitingForResolution.load() || pJob->m_bAutoSyncRefused.load())
            return KR_ICON_ANALYZED_ATTENTION;
        return pJob->m_nTotalChanges.load() != 0 ? KR_ICON_ANALYZED_CHANGES : KR_ICON_ANALYZED_NOTHING;
    }
    if (state == RUN_state_sync_done)
        return result == RUN_result_ok ? KR_ICON_SYNCED : KR_ICON_ERROR;
    if (state == RUN_state_spop_done)
        return KR_ICON_SPOP_DONE;
    const int32_t direction = pJob->GetOptions().Direction;
    // A direction outside 0 to 2, such as 5, gives the two-way icon here without a report, unlike
    // in KrGetJobDirectionIconId.
    return direction == 1 || direction == 2 ? KR_ICON_IDLE_ONE_WAY : KR_ICON_IDLE_TWO_WAY;
}

} // namespace

int32_t KrGetJobStateIconId(const CSyncJobFromList* pJob, bool bIndex) {
    const int32_t id = StateIconId(pJob);
    return bIndex ? CAppIconList::IndexOf(id) : id;
}

int32_t KrGetJobDirectionIconId(const CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return 0;
    switch (pJob->GetOptions().Direction) {
    case 0:
        return KR_ICON_DIR_TWO_WAY;
    case 1:
        return KR_ICON_DIR_LEFT_TO_RIGHT;
    case 2:
        return KR_ICON_DIR_RIGHT_TO_LEFT;
    default:
        NerAssertReport("MainFrm-common", __LINE__, 0, u"FALSE", 1);
        return 0;
    }
}

} // namespace NER
