// The Program Options command (KrMainFrmCommon::OnProgramOptions and OnProgramOptionsChanged,
// defined in program-options-command.cpp): the program options dialog over the main window,
// with the sync tree's density and animation switch read from the user's registry before it and
// written back after Save, and after Save the steps that put the options into effect, in this
// order: the views told of changed global filters, the logs cleaned at once when their retention
// changed, the sync library given the options, the values outside the settings file applied
// (program-options-data.h), the settings saved, the proxy set and tested, kr-server told. A
// failing apply or save shows its box and skips the rest; a failing proxy test is only logged.
//
// A log folder is a plain path on this system: no drive letter names a network share, so the
// dialog's folder is never replaced by a share's path.
//
// The dialog itself is the options' (korvelan/options/program-options-dlg.h); tests put a
// stand-in in its place here, which edits the records as a user would and returns the end code.
//
// Threads: the UI thread only, like the frame.
#pragma once

#include "platform/types.h"

namespace NER {

// What runs the dialog: the owner and what runs once the dialog exists, before it shows (the
// registry's display settings are read then); the dialog's end code.
using KrProgramOptionsDialogRunner = INT_PTR (*)(HWND hOwner, void (*pBeforeShow)());
// Puts a stand-in in the dialog's place and returns the one it replaces; null restores the real
// dialog (and is what comes back while the real one is in place).
KrProgramOptionsDialogRunner KrSetProgramOptionsDialogRunnerForTests(KrProgramOptionsDialogRunner pRunner);

} // namespace NER

using NER::KrProgramOptionsDialogRunner;
using NER::KrSetProgramOptionsDialogRunnerForTests;
