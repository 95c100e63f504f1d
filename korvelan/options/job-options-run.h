// Runs the job options dialog modally over a window, on one of its sheets (0 to 6: General,
// Filters, Auto, Scripts, Advanced, Left Side, Right Side). The dialog edits the job in place; the
// caller keeps a copy to compare and to undo. Returns the dialog's end code (IDOK when the user
// saved, IDCANCEL otherwise).
//
// Threads: the UI thread that owns the owner window.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

class CSyncJob;

INT_PTR KrRunJobOptionsDialog(CSyncJob& job, int nFirstSheet, HWND hWndOwner);

} // namespace NER

using NER::KrRunJobOptionsDialog;
