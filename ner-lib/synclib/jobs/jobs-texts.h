// The localised texts of the job list: their numeric ids and the compiled-in English table.
// Status texts of the job views, the names of the three system groups, the name-check
// messages and the scheduling line are looked up through CLocalizedString by these ids, so a
// language file can translate them; texts that only go to logs are plain format strings at
// their call sites.
//
// KrJobsAddTexts registers the table once per process (later calls do nothing); a program
// calls it at start-up with the engine's table, and the job list's objects call it when they
// are made, so that code without a start-up (tests, tools) still finds the texts.
#pragma once

namespace NER {

enum KrJobsTextId : int {
    Str_Group_AllJobs = 27,
    Str_Group_SyncJobs = 28,
    Str_Group_BackupJobs = 29,
    Str_BadJobName1 = 261,
    Str_BadJobName2 = 262,
    Str_BadJobName3 = 263,
    Str_BadGroupName1 = 265,
    Str_BadGroupName2 = 266,
    Str_BadGroupName3 = 267,
    Str_JobNameExists = 268,
    Str_GroupNameExists = 269,
    Str_Status_SpecialOpRunning = 309,
    Str_Status_SpecialOpDone = 310,

    // The job list's own block; new texts take the next free ids of it (9000 to 9099).
    Str_Status_NotYetAnalyzed = 9000,
    Str_Status_Connecting,
    Str_Status_Analyzing,
    Str_Status_Paused,
    Str_Msg_StoppedByUser,
    Str_Status_Errors,
    Str_Status_ConflictsCnt,
    Str_Status_ErrorsCnt,
    Str_Status_FilesChangedCnt,
    Str_Status_SyncAttention,
    Str_Status_Syncing,
    Str_Status_InSync,
    Str_Status_JobScheduled,
    Str_Status_AnalyzeStopped,
    Str_Status_SyncStopped,
    Str_Msg_DetectedConnect,
    Str_Msg_DetectedDisconnect,
};

void KrJobsAddTexts();

} // namespace NER

using NER::KrJobsAddTexts;
