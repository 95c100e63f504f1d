// The localised texts of the folder locks, the state file, the folder scan and the filters: their
// numeric ids and the compiled-in English table. Every text here that a user sees is looked up
// through CLocalizedString by one of these ids; log-only texts stay plain format strings at their
// call sites.
//
// KrStateScanAddTexts registers the table once per process (later calls do nothing). A program
// calls it at start-up next to KrSyncLibAddTexts, before it loads a language file and before
// other threads look texts up; the entry points of the scan, the locks and the state file call it
// too, so that tests and tools that make a job without a start-up still find the texts.
#pragma once

namespace NER {

// The block 8600 to 8699 belongs to these texts.
enum KrStateScanTextId : int {
    Str_NotPresent = 8600,
    Str_ExclBy_NoMatchName,
    Str_ExclBy_MatchName,
    Str_Msg_Filter_ExcludeHidden,
    Str_Msg_Filter_ExcludeSystem,
    Str_Msg_Filter_ExcludeEmptyFolders,
    Str_Msg_Filter_Included,
    Str_Msg_Filter_Excluded,
    Str_ExclBy_EmptyFolder,
    Str_ExclBy_ChildOfExcl,
    Str_ExclBy_SyncFolder,
    Str_ExclBy_FolderAbove,
    Str_ExclBy_SystemFolder,
    Str_Msg_SkipLink,
    Str_Status_Scanning,
    Str_Status_CompareOneSide,
    Str_Status_OneSideStats,
    Str_Msg_FolderLocked,
    Str_Status_ReadStateFile,
    Str_Status_ReadEmbeddedStateFile,
    Str_Msg_CannotOpenStateFile,
    Str_Msg_CannotParseStateFile,
    Str_Status_SaveStateFile,
    Str_Msg_StateFileDeleted,
    Str_Msg_FileDeleted,
    Str_Msg_FolderDeleted,
    Str_Msg_CannotDelete,
    Str_Msg_NameWithBackslash,
    Str_Msg_SideLooksUnmounted,
    Str_Msg_SideDeviceChanged,
};

void KrStateScanAddTexts();

} // namespace NER

using NER::KrStateScanAddTexts;
