/*
 * Keeps the job list's English texts in one flat array of strings and registers them with
 * CLocalizedString. An empty string followed by a number starts a block of ids, and the pairs
 * after it count up from that number: after "27" the three group names take 27, 28 and 29. The
 * order of the pairs therefore has to match KrJobsTextId; a pair inserted in the middle of a block
 * would shift the ids of the texts behind it in that block.
 */
#include "synclib/jobs/jobs-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kJobsTexts[] = {
    u"",
    u"27",
    u"Str_Group_AllJobs",
    u"All Jobs",
    u"Str_Group_SyncJobs",
    u"Sync Jobs",
    u"Str_Group_BackupJobs",
    u"Backup Jobs",
    u"",
    u"261",
    u"Str_BadJobName1",
    u"Job name cannot contain the following symbols: / \\ ? < > : * |",
    u"Str_BadJobName2",
    u"Job name cannot be equal to '%1'.",
    u"Str_BadJobName3",
    u"Job name cannot be empty or longer than 100 characters.",
    u"",
    u"265",
    u"Str_BadGroupName1",
    u"Group name cannot contain the following symbols: / \\ ? < > : * |",
    u"Str_BadGroupName2",
    u"Group name cannot be equal to '%1'.",
    u"Str_BadGroupName3",
    u"Group name cannot be empty or longer than 100 characters.",
    u"Str_JobNameExists",
    u"Job with such name already exists.",
    u"Str_GroupNameExists",
    u"Group with such name already exists.",
    u"",
    u"309",
    u"Str_Status_SpecialOpRunning",
    u"Special Operation Running",
    u"Str_Status_SpecialOpDone",
    u"Special Operation Done",
    u"",
    u"9000",
    u"Str_Status_NotYetAnalyzed",
    u"Not Analyzed Yet",
    u"Str_Status_Connecting",
    u"Connecting",
    u"Str_Status_Analyzing",
    u"Analyzing",
    u"Str_Status_Paused",
    u"Paused",
    u"Str_Msg_StoppedByUser",
    u"Stopped by User",
    u"Str_Status_Errors",
    u"Errors",
    u"Str_Status_ConflictsCnt",
    u"Conflicts: %1",
    u"Str_Status_ErrorsCnt",
    u"Errors: %1",
    u"Str_Status_FilesChangedCnt",
    u"Files Changed: %1",
    u"Str_Status_SyncAttention",
    u"Requires Attention",
    u"Str_Status_Syncing",
    u"Synchronizing",
    u"Str_Status_InSync",
    u"In Sync",
    u"Str_Status_JobScheduled",
    u"-- %1: Scheduled to run by %2",
    u"Str_Status_AnalyzeStopped",
    u"Analysis Stopped by User",
    u"Str_Status_SyncStopped",
    u"Synchronization stopped by user, click Sync again to continue",
    u"Str_Msg_DetectedConnect",
    u"Detected Connect, perform Analyze",
    u"Str_Msg_DetectedDisconnect",
    u"Detected Disconnect: %2",
};

} // namespace

void KrJobsAddTexts() {
    // A second thread that calls during the first registration waits in call_once until it is
    // done, so the texts are registered for whichever caller returns.
    static std::once_flag once;
    // The length counts strings, two for each text and two for each block start, not texts.
    std::call_once(once,
                   [] { CLocalizedString::AddStrings(kJobsTexts, static_cast<int>(std::size(kJobsTexts))); });
}

} // namespace NER
