/*
 * Holds the English texts of the scan, filter, lock and state-file messages in one constant array
 * and hands it to CLocalizedString on the first call. The array gives a number only at its head,
 * so an entry's id follows from its position and the order must match the enum in the header:
 * Str_NotPresent is 8600, the next pair 8601, and the thirtieth, Str_Msg_SideDeviceChanged, 8629.
 * A pair added, dropped or moved in one place needs the same change in the other, or lookups by id
 * yield the wrong text.
 */
#include "synclib/engine/state-scan-texts.h"

#include <iterator>
#include <mutex>

#include "portable/base/ner-localize.h"

namespace NER {

namespace {

// Pairs of identifier and English text; an empty identifier sets the id of the next entry.
const char16_t* const kStateScanTexts[] = {
    u"",
    u"8600",
    u"Str_NotPresent",
    u"not present",
    u"Str_ExclBy_NoMatchName",
    u"not included: no match ",
    u"Str_ExclBy_MatchName",
    u"excluded: match ",
    u"Str_Msg_Filter_ExcludeHidden",
    u"Exclude Hidden",
    u"Str_Msg_Filter_ExcludeSystem",
    u"Exclude System",
    u"Str_Msg_Filter_ExcludeEmptyFolders",
    u"Exclude Empty Folders",
    u"Str_Msg_Filter_Included",
    u"Include",
    u"Str_Msg_Filter_Excluded",
    u"Exclude",
    u"Str_ExclBy_EmptyFolder",
    u"excluded: empty folder",
    u"Str_ExclBy_ChildOfExcl",
    u"excluded: child of excluded",
    u"Str_ExclBy_SyncFolder",
    u"excluded: Korvelan data folder",
    u"Str_ExclBy_FolderAbove",
    u"excluded by folder above",
    u"Str_ExclBy_SystemFolder",
    u"excluded: System folder",
    u"Str_Msg_SkipLink",
    u"Skip Link %1",
    u"Str_Status_Scanning",
    u"Scanning %1",
    u"Str_Status_CompareOneSide",
    u"Comparing %1",
    u"Str_Status_OneSideStats",
    u"%1: Files: %2 (excluded %3). Folders: %4 (excluded %5).",
    u"Str_Msg_FolderLocked",
    u"Another job is Syncing in folder %1,\nit was started by: %2.",
    u"Str_Status_ReadStateFile",
    u"Reading State File %1",
    u"Str_Status_ReadEmbeddedStateFile",
    u"Reading State File %1 and merge it with the root state",
    u"Str_Msg_CannotOpenStateFile",
    u"Cannot open state file, delete it if it became corrupted",
    u"Str_Msg_CannotParseStateFile",
    u"Cannot parse state file, delete it if it became corrupted",
    u"Str_Status_SaveStateFile",
    u"Save State File %1",
    u"Str_Msg_StateFileDeleted",
    u"Deleted state file %1",
    u"Str_Msg_FileDeleted",
    u"User Deleted file %1",
    u"Str_Msg_FolderDeleted",
    u"User Deleted folder %1",
    u"Str_Msg_CannotDelete",
    u"Cannot delete %1: %2",
    u"Str_Msg_NameWithBackslash",
    u"Not synchronised: the name holds a backslash, which no remote store may list",
    u"Str_Msg_SideLooksUnmounted",
    u"Folder %1 looks unmounted or emptied: its saved state lists %2 items, but %3. Restore the folder, "
    u"or delete the job's state files to start afresh. Nothing was copied or deleted.",
    u"Str_Msg_SideDeviceChanged",
    u"Folder %1 is on another device than at the last sync (device %2, then %3): it looks unmounted or "
    u"replaced. Mount it again, or delete the job's state files to start afresh; a side whose volume "
    u"moves between devices says so with its UnmountOnDisconnect option. Nothing was copied or deleted.",
};

} // namespace

void KrStateScanAddTexts() {
    // Shared by all callers, so the entry points may call this repeatedly and from several
    // threads.
    static std::once_flag once;
    // A thread that arrives during the first registration waits here until it ends, so no caller
    // returns before the texts are in. If the registration throws, the flag stays unset and the
    // next call tries again.
    std::call_once(once, [] {
        // The count is of single strings, not pairs: 31 pairs, the leading id pair included, pass
        // 62.
        CLocalizedString::AddStrings(kStateScanTexts, static_cast<int>(std::size(kStateScanTexts)));
    });
}

} // namespace NER
