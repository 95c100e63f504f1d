// The entry points of the elevated set-ups of this computer's server side: the Connect set-up of
// the local server and the set-up of the runner service. Each runs a second, elevated instance
// of the program and returns when it ends. Until the set-ups are written they refuse: false,
// with an error text saying so, which the callers show as they show any failed set-up.
//
// Threads: the UI thread of the owner window.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// nMode 0 is the set-up; sUser the current user qualified by its domain; sProfileFolder the
// program's profile folder. False with sErr when refused or failed.
bool KrElevateServerSetup(int nMode, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);
bool KrElevateRunnerSetup(int nMode, const CStringW& sUser, const CStringW& sProfileFolder, HWND hOwner,
                          CStringW& sErr);

} // namespace NER

using NER::KrElevateRunnerSetup;
using NER::KrElevateServerSetup;
