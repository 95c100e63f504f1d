// The localised texts of the sync engine: their numeric ids and the compiled-in English table.
// Every user-visible text of the engine is looked up through CLocalizedString by one of these
// ids, so that a language file can translate it; texts that only go to logs are plain format
// strings at their call sites.
//
// KrSyncLibAddTexts registers the table once per process (later calls do nothing). A program
// calls it at start-up, before it loads a language file and before other threads look texts
// up; the job and the job sinks also call it when they are made, so that code that makes a job
// without a start-up (tests, tools) still finds the texts.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

enum KrSyncTextId : int {
    Msg_CompareCheckSum_Slow = 8015,
    Msg_CompareCheckSum_Slow_DiffType = 8016,
    Msg_CompareCheckSum_Fast = 8017,
    Msg_CompareFileBodies_Slow = 8020,
    Str_Status_PostProcessing = 8047,
    Str_Status_CompareLeftToRight = 8050,
    Str_Msg_SameFolders = 8082,
    Str_Msg_NestedFolders2 = 8083,
    Str_Msg_WillCreateFolder = 8084,
    Str_Msg_Created_Folder = 8086,
    Str_Left = 32408,
    Str_Right = 32411,

    // The engine's own block; new engine texts take the next free ids of it (8900 to 8999).
    Str_Msg_AndMoreSimilarLogLines = 8900,
    Str_Msg_SetFolder,
    Str_Msg_CannotOpenFolder,
    Str_Status_ConnectingToFolder,
    Str_Status_VolumeInfo_Free,
    Str_Status_VolumeInfo_Reqd,
    Str_Status_Remaining_Speed,
    Str_Msg_RequiredDiskSpace,
    Str_Msg_NotEnoughDiskSpace,
    Str_Msg_UnknownDiskSpace,
    Str_Status_AnalysisStart,
    Str_Status_AnalysisStarted,
    Str_Status_ComputePrevVerSize,
    Str_Status_Advise_HaveConflicts,
    Str_Status_Advise_HaveErrors,
    Str_Status_AnalyzeFinished_ReadyToSync,
    Str_Status_AnalyzeFinished_NoChanges,
    Str_Status_AnalysisSummary,
    Str_Status_AnalysisCompleted,
    Str_Status_SyncStart,
    Str_Status_SynchroStarted,
    Str_Status_SynchroErrors,
    Str_Status_SynchroConflicts,
    Str_Status_SynchroCompleted,
    Str_Status_SynchroSummary,
    Str_Status_SyncFinished_OK,
    Str_Msg_OlderFileVsNewer,
    Str_Msg_AndMoreSimilarLogLinesIn,
};

void KrSyncLibAddTexts();
// The letter a side's log lines begin with (L for the left side, R for the right), so that two
// lines of the same kind, one a side, tell which side each is about.
CStringW KrSideLetter(int side);

} // namespace NER

using NER::KrSyncLibAddTexts;
