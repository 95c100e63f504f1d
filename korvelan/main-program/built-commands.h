// Which menu and key commands of the main window reach a handler that this build holds. The
// message map routes every command to its handler by name; the handlers that later parts of the
// program write only log "not in this build" for now, and the menus grey their entries through
// this one predicate, so that a menu never offers what the map cannot do.
//
// Threads: any; the table is constant.
#pragma once

#include <algorithm>
#include <iterator>

#include "platform/types.h"

namespace NER {

// The commands whose handlers are not in this build yet, in ascending order.
inline constexpr UINT kKrCommandsNotBuilt[] = {
    1009,  // JobOptions (the Auto sheet)
    1010,  // JobOptions (the Filters sheet)
    1057,  // BrowseSide, left
    1059,  // BrowseSide, right
    1104,  // OnCheckForUpdates
    1311,  // JobOptions (left folder options)
    1312,  // JobOptions (right folder options)
    32301, // OnHelpAbout
    32304, // OnCrashSim
    32305, // OnSupportTicket
    32306, // OnHelpFaq
    32307, // OnHelpManual
    32308, // OnResumeSim
    32309, // OnShutdownSim
    32310, // OnSleepSim
    32500, // OnUploadAccounts
    32501, // OnUploadJobs
    32503, // OnJobClone
    32505, // OnJobDelete
    32509, // OnExportAllJobs
    32511, // OnExportJobs
    32512, // OnImportJobs
    32514, // OnJobNew
    32517, // JobOptions
    32518, // OnJobRename
    32519, // OnJobSaveAsTemplate
    32703, // OnProgramOptions
    32801, // OnMiniMode, full window
    32807, // OnMiniMode, mini window
    32810, // OnMiniMode, tray icon
    57665, // OnAppExit
};

static_assert(std::is_sorted(std::begin(kKrCommandsNotBuilt), std::end(kKrCommandsNotBuilt)),
              "the search below needs the ids in ascending order");

// True when the command's handler does its work in this build; false for a command whose handler
// only logs "not in this build", whose menu entry is therefore greyed.
inline bool KrIsCommandBuilt(UINT nCommandId) {
    return !std::binary_search(std::begin(kKrCommandsNotBuilt), std::end(kKrCommandsNotBuilt), nCommandId);
}

} // namespace NER

using NER::KrIsCommandBuilt;
