// The localised texts of the comparison, the decision, the time-shift vote, the conflict rules,
// the safety rules and the change-tree views: their numeric ids and the compiled-in English
// table. Texts that only go to logs stay plain format strings at their call sites.
//
// KrDecideAddTexts registers the table once per process (later calls do nothing). A program
// calls it at start-up next to KrSyncLibAddTexts, before it loads a language file and before
// other threads look texts up; the entry points of the analysis steps call it too, so that tests
// and tools that make a job without a start-up still find the texts.
#pragma once

namespace NER {

// The block 8700 to 8799 belongs to these texts.
enum KrDecideTextId : int {
    Str_Msg_OldNewRounding_TimeShift = 8700,
    Str_Msg_OldNewWholeHour_TimeShift,
    Str_Msg_Conflict_NewFilesDiff,
    Str_Msg_Conflict_BothChanged,
    Str_ExclBy_NoPropDels,
    Str_Msg_LimitChanges2,
    // The command texts of the 25 views, in view order.
    Cmd_ShowAll,
    Cmd_ShowChanges,
    Cmd_ShowConflict,
    Cmd_ShowError,
    Cmd_ShowIncluded,
    Cmd_ShowExcluded,
    Cmd_ShowToCreate,
    Cmd_ShowToOverwrite,
    Cmd_ShowToDelete,
    Cmd_CopyLeftToRight,
    Cmd_CopyRightToLeft,
    Cmd_DeleteLeftToRight,
    Cmd_DeleteRightToLeft,
    Cmd_RenameMove_LtoR,
    Cmd_RenameMove_RtoL,
    Cmd_CopyTimeLeftToRight,
    Cmd_CopyTimeRightToLeft,
    Cmd_NameCaseLeftToRight,
    Cmd_NameCaseRightToLeft,
    Cmd_CopyStateSyncTail,
    Cmd_ShowSameLenDiffTime,
    Cmd_ShowCountableChanges,
    Cmd_ShowChangesToSync,
    Cmd_ShowNotYetSynced,
    Cmd_ShowAllAll,
};

void KrDecideAddTexts();

} // namespace NER

using NER::KrDecideAddTexts;
