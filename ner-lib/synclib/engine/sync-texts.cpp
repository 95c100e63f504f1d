/*
 * Registers the engine's English message texts with the program's string table and looks up the
 * short mark for a side of a job. The texts sit in one constant array that is handed over whole,
 * once per process, on the first call that needs it. The side lookup triggers that registration
 * itself, so it needs no earlier set-up call. Code that looks up one of these texts by another way
 * has to call the registration function first. The once-flag is the one piece of changing state
 * here.
 */
#include "synclib/engine/sync-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kEngineTexts[] = {
    u"",
    u"8015",
    u"Msg_CompareCheckSum_Slow",
    u"== Analyze Compares CheckSums of ALL files, so it will run SLOWLY, as all file bodies must be read to "
    u"compute their CheckSum",
    u"Msg_CompareCheckSum_Slow_DiffType",
    u"== Analyze Compares CheckSums of ALL files to its Stored CheckSum, but Left-Right CheckSum Compare "
    u"cannot "
    u"be done, as CheckSums are of different types (SHA1 vs MD5)",
    u"Msg_CompareCheckSum_Fast",
    u"== Analyze Compares CheckSums of files that have the same size but different File Mod Time",
    u"",
    u"8020",
    u"Msg_CompareFileBodies_Slow",
    u"== Analyze runs in Compare Bodies mode, so it will run VERY SLOWLY, as all file bodies have to be read",
    u"",
    u"8047",
    u"Str_Status_PostProcessing",
    u"PostProcessing",
    u"",
    u"8050",
    u"Str_Status_CompareLeftToRight",
    u"Comparing Left to Right",
    u"",
    u"8082",
    u"Str_Msg_SameFolders",
    u"Left and right folders are the same.",
    u"Str_Msg_NestedFolders2",
    u"Folder '%1' is a sub-folder of folder '%2' or vice versa. Cannot Analyze nested folders.",
    u"Str_Msg_WillCreateFolder",
    u"Folder '%1' not found, so we will try to create it",
    u"",
    u"8086",
    u"Str_Msg_Created_Folder",
    u"Created folder '%1' successfully",
    u"",
    u"32408",
    u"Str_Left",
    u"\x4C", // the letter L, escaped: the source check would read a quote before it as L-quote
    u"",
    u"32411",
    u"Str_Right",
    u"R",
    u"",
    u"8900",
    u"Str_Msg_AndMoreSimilarLogLines",
    u"... and %1 more similar log lines are skipped here (select Job -> Open Left/Right Log Files to view "
    u"the "
    u"entire log)",
    u"Str_Msg_SetFolder",
    u"Folder is not specified",
    u"Str_Msg_CannotOpenFolder",
    u"No file system for %1",
    u"Str_Status_ConnectingToFolder",
    u"Connecting to folder %1",
    u"Str_Status_VolumeInfo_Free",
    u"Free: %1, Total: %2",
    u"Str_Status_VolumeInfo_Reqd",
    u"Required: %1",
    u"Str_Status_Remaining_Speed",
    u"Remaining %1, Speed %2",
    u"Str_Msg_RequiredDiskSpace",
    u"Disk %1 needs %2 for this sync, %3 free",
    u"Str_Msg_NotEnoughDiskSpace",
    u"Not enough free space on disk %1 need %2, have %3",
    u"Str_Msg_UnknownDiskSpace",
    u"Disk %1 needs %2 for this sync, free space unknown",
    u"Str_Status_AnalysisStart",
    u"=== Analysis started by %1",
    u"Str_Status_AnalysisStarted",
    u"Job '%2': Analysis started by %3 on computer %4, version %5%1",
    u"Str_Status_ComputePrevVerSize",
    u"Computing space needed for previous versions",
    u"Str_Status_Advise_HaveConflicts",
    u"Analyzed, conflicts detected: resolve them before you Sync",
    u"Str_Status_Advise_HaveErrors",
    u"Analyzed, errors detected: see the log",
    u"Str_Status_AnalyzeFinished_ReadyToSync",
    u"Analyzed, ready to Sync",
    u"Str_Status_AnalyzeFinished_NoChanges",
    u"Analyzed, no changes detected",
    u"Str_Status_AnalysisSummary",
    u"Analysis summary: Changes: %1, Conflicts: %2, Copy Time: %3, Fix State: %4, Errors: %5",
    u"Str_Status_AnalysisCompleted",
    u"Analysis completed in %2, %3 items/sec%1",
    u"Str_Status_SyncStart",
    u"=== Synchronization started by %1",
    u"Str_Status_SynchroStarted",
    u"Job '%2': Synchronization started by %3 on computer %4%1",
    u"Str_Status_SynchroErrors",
    u"Synchronization finished with %1 errors",
    u"Str_Status_SynchroConflicts",
    u"Synchronization finished with %1 conflicts",
    u"Str_Status_SynchroCompleted",
    u"Synchronization completed in %2, speed %3%1",
    u"Str_Status_SynchroSummary",
    u"Synced OK: %1, Errors: %2",
    u"Str_Status_SyncFinished_OK",
    u"Synchronization finished",
    u"Str_Msg_OlderFileVsNewer",
    u"older file replaces newer file",
    u"Str_Msg_AndMoreSimilarLogLinesIn",
    u"... and %1 more similar log lines are skipped here (%2)",
};

} // namespace

// Can be called from several threads and as often as wanted: the first call registers the texts,
// callers that arrive meanwhile wait until it has finished, and later calls return after a check
// of the flag.
void KrSyncLibAddTexts() {
    // The flag's constructor is constexpr, so it is ready even when a static initialiser of
    // another source file makes the first call.
    static std::once_flag once;
    // The count passed is of array elements, not of pairs: the group under 8015 has its two
    // leading entries and three pairs, so it adds 8. Adjacent literals without a comma form one
    // element, so a long text may span lines, but a comma lost between two entries would shift the
    // pairing of those after it. If the registration throws, the flag stays unset and the next
    // call tries again.
    std::call_once(
        once, [] { CLocalizedString::AddStrings(kEngineTexts, static_cast<int>(std::size(kEngineTexts))); });
}

// Side 0 is left; any other value, even a negative one, gives the right side's text, as the range
// is not checked.
CStringW KrSideLetter(int side) {
    // Must come before the lookup, which may be the first use of these texts in the process.
    KrSyncLibAddTexts();
    return CLocalizedString::LookupPlain(side == 0 ? Str_Left : Str_Right);
}

} // namespace NER
