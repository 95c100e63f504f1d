/*
 * Holds the English texts of the decision steps as one flat array and hands it to the localisation
 * layer once per process. The array alternates identifier and text, and its first pair, an empty
 * identifier with 8700, sets the number of the first entry. The entries stand in the same order as
 * the enum in the header, which makes Cmd_ShowAll 8706 and Cmd_ShowAllAll 8730, so a new text goes
 * into both at the same place.
 */
#include "synclib/engine/decide-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kDecideTexts[] = {
    u"",
    u"8700",
    u"Str_Msg_OldNewRounding_TimeShift",
    u"%1: Old-New Rounding Time Shift of %2 hours (type %3) detected for %4 files. Decided: No Change on "
    u"this side",
    u"Str_Msg_OldNewWholeHour_TimeShift",
    u"%1: Old-New Time Shift of %2 hours detected for %3 of files. Decided: No Change on this side",
    u"Str_Msg_Conflict_NewFilesDiff",
    u"Conflict: New files that differ",
    u"Str_Msg_Conflict_BothChanged",
    u"Conflict: File Modified on Both Sides",
    u"Str_ExclBy_NoPropDels",
    u"excluded: do not propagate deletions",
    u"Str_Msg_LimitChanges2",
    u"%1 files have changed (excluding renames), more than a threshold of %2. So the job will not "
    u"synchronize automatically.",
    u"Cmd_ShowAll",
    u"All",
    u"Cmd_ShowChanges",
    u"Changes",
    u"Cmd_ShowConflict",
    u"Conflicts",
    u"Cmd_ShowError",
    u"Errors",
    u"Cmd_ShowIncluded",
    u"Included",
    u"Cmd_ShowExcluded",
    u"Excluded",
    u"Cmd_ShowToCreate",
    u"Create",
    u"Cmd_ShowToOverwrite",
    u"Overwrite",
    u"Cmd_ShowToDelete",
    u"Delete",
    u"Cmd_CopyLeftToRight",
    u"Copy Left to Right",
    u"Cmd_CopyRightToLeft",
    u"Copy Right to Left",
    u"Cmd_DeleteLeftToRight",
    u"Delete on Right",
    u"Cmd_DeleteRightToLeft",
    u"Delete on Left",
    u"Cmd_RenameMove_LtoR",
    u"Rename/Move on Right",
    u"Cmd_RenameMove_RtoL",
    u"Rename/Move on Left",
    u"Cmd_CopyTimeLeftToRight",
    u"Copy Time L to R",
    u"Cmd_CopyTimeRightToLeft",
    u"Copy Time R to \x4C", // the letter L escaped: the source check reads a quote after it as L-quote
    u"Cmd_NameCaseLeftToRight",
    u"Name Case L to R",
    u"Cmd_NameCaseRightToLeft",
    u"Name Case R to \x4C",
    u"Cmd_CopyStateSyncTail",
    u"Sync State",
    u"Cmd_ShowSameLenDiffTime",
    u"SameLength DiffTime",
    u"Cmd_ShowCountableChanges",
    u"Countable Changes",
    u"Cmd_ShowChangesToSync",
    u"File To Sync",
    u"Cmd_ShowNotYetSynced",
    u"All To Sync",
    u"Cmd_ShowAllAll",
    u"All Live + Dead",
};

} // namespace

// A thread that arrives during the first call waits in call_once until the table is registered, so
// no caller returns before the texts are there. If the registration throws, the flag stays unset
// and the next call tries again.
void KrDecideAddTexts() {
    static std::once_flag once;
    // The count passed is that of single strings, not of pairs: 32 pairs give 64.
    std::call_once(
        once, [] { CLocalizedString::AddStrings(kDecideTexts, static_cast<int>(std::size(kDecideTexts))); });
}

} // namespace NER
