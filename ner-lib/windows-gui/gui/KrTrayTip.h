// The tip of the main program's tray icon: the product title and, a line each, the jobs that are
// running. The main frame keeps the running-job texts (a job's name to the text the tip shows for
// it) and calls KrUpdateTrayTip whenever one changes, with NerIsPortableProfile() for the mode
// (the system library's version header and the window layer's cannot share a unit).
//
// Threads: the main program's UI thread.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

namespace NER {

// "KorvelanZov " in portable mode, else "Korvelan ", then "\n" and each text in the map's order.
CStringW KrBuildTrayTip(const CNerMap<CStringW, CStringW>& runningJobs, bool bPortable);

// Builds the tip and gives it to the program's tray icon, which keeps at most 127 characters of
// it. FALSE when there is no tray icon.
BOOL KrUpdateTrayTip(const CNerMap<CStringW, CStringW>& runningJobs, bool bPortable);

} // namespace NER

using NER::KrBuildTrayTip;
using NER::KrUpdateTrayTip;
