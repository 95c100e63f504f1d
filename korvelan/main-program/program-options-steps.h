// The set-up steps that the program options reach outside this program: the autostart entry of
// the user's session, the desktop registration, and the notice to the local kr-server that the
// options changed. They sit behind one table so that each can be replaced in one place (tests
// put recorders there).
//
// The autostart entry is $XDG_CONFIG_HOME/autostart/korvelan.desktop (~/.config when the
// variable is not set or not absolute): a desktop entry whose Exec line starts the program file
// with "/min". It counts as set while that path exists (a link is not followed); turning it off
// removes the path itself.
//
// The desktop registration and the server notice are the set-up library's (KrRegisterDesktop,
// KrNotifyServerOptionsChanged in synclib/setup/). A build without that library logs once that
// they are not in it; its registration changes nothing and its notice fails with that text, so
// nobody is told that kr-server was updated.
//
// Threads: the UI thread.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class ProgramOptions;

struct KrProgramOptionsSteps {
    // Whether the autostart entry is set.
    bool (*pIsRunAtStartupSet)();
    // Writes (bOn) or removes the autostart entry; false with the error.
    bool (*pSetRunAtStartup)(bool bOn, DWORD& eErr, CStringW& sErr);
    // Installs (bOn) or removes the desktop integration.
    bool (*pRegisterDesktop)(bool bOn, CStringW& sErr);
    // Tells the local kr-server the options and the user they belong to; false with the error.
    bool (*pNotifyServerOptionsChanged)(const ProgramOptions& options, const CStringW& sUser, DWORD& eErr,
                                        CStringW& sErr);
};

// The table the program options use; entries may be replaced, KrResetProgramOptionsSteps puts
// the built-in ones back.
KrProgramOptionsSteps& KrProgramOptionsStepTable();
void KrResetProgramOptionsSteps();

// The autostart entry's path and the text written there for the program file.
CStringW KrAutostartEntryPath();
CStringA KrAutostartEntryText(const CStringW& sProgram);

} // namespace NER

using NER::KrAutostartEntryPath;
using NER::KrAutostartEntryText;
using NER::KrProgramOptionsSteps;
using NER::KrProgramOptionsStepTable;
using NER::KrResetProgramOptionsSteps;
