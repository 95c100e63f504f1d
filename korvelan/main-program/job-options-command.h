// The job options command (KrMainFrmCommon::JobOptions, defined in job-options-command.cpp): the
// job options dialog over the one selected job, opened on the sheet its command id chooses, and
// what a saved dialog leads to. Around the dialog the sides' folder passwords are decrypted for
// editing and encrypted again; after it a moved state folder is confirmed side by side, the Auto
// options are made consistent (no Auto run without both folders, no schedule action without a
// schedule, no unattended mode without an Auto option or without a runner: the runner service or
// the desktop's runner, synclib/runner/unattended-runner.h), the job's view is told, the job list
// is saved, and the special operation the change calls for starts (deleting a side's `_krdata_`
// folder, or the recycled file markers when a retention changed).
//
// The dialog itself is the options' (korvelan/options/job-options-run.h); tests put a stand-in in
// its place here, which edits the job as a user would and returns the end code.
//
// Threads: the UI thread only, like the frame.
#pragma once

#include "platform/types.h"

namespace NER {

class CSyncJob;

// The command ids that reach the command, and the sheets of the dialog they open on.
constexpr WORD kCmdJobOptions = 32517;        // General (0)
constexpr WORD kCmdJobFilters = 1010;         // Filters (1)
constexpr WORD kCmdJobAutoOptions = 1009;     // Auto (2), Filters' place when that sheet is hidden
constexpr WORD kCmdLeftFolderOptions = 1311;  // Left (5)
constexpr WORD kCmdRightFolderOptions = 1312; // Right (6)

// What runs the dialog: the job edited in place, the first sheet, the owner; the dialog's end
// code.
using KrJobOptionsDialogRunner = INT_PTR (*)(CSyncJob&, int, HWND);
// Puts a stand-in in the dialog's place and returns the one it replaces; null restores the real
// dialog (and is what comes back while the real one is in place).
KrJobOptionsDialogRunner KrSetJobOptionsDialogRunnerForTests(KrJobOptionsDialogRunner pRunner);

} // namespace NER

using NER::kCmdJobAutoOptions;
using NER::kCmdJobFilters;
using NER::kCmdJobOptions;
using NER::kCmdLeftFolderOptions;
using NER::kCmdRightFolderOptions;
using NER::KrJobOptionsDialogRunner;
using NER::KrSetJobOptionsDialogRunnerForTests;
