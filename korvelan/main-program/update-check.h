// The main program's background duties on a thread of their own: the daily clean-up of old
// logs and, while the machine, the user, the policy NoAutoUpdate and the option CheckNewVersion
// allow it, the update check: an installer the machine's administration left
// (ServerAutoUpdate 1 with ServerAutoUpdateInstall), else at most once in 8 hours
// (LastUpdateCheck of the user hive, written before the request) the update site's answer. A
// newer version found is kept as the new-version location and announced to the main window by
// _KR_MSG_UWM_AUTOUPDATE with wParam 1; the update bar shows it. Without the update-site setting
// nothing is sent.
//
// The loop rests 121 times one second between its rounds and ends once g_bKrMainFrameClosing
// is set; KrWakeUpdateCheck ends a rest at once, so the frame's wait for the thread is short.
//
// Threads: KrUpdateCheckThreadProc runs on the frame's update thread and reaches the UI only by
// posting; KrWakeUpdateCheck may be called from any thread. The test seam is set before the
// loop runs.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

// The thread procedure; its argument is the main window's handle.
unsigned KrUpdateCheckThreadProc(void* pMainWindow);
// The rounds until the frame closes.
void KrUpdateCheckLoop(HWND hMainWindow);
// Ends the loop's current rest (the closing flag is set first).
void KrWakeUpdateCheck();

// One second of the rest between rounds; tests put a step of their own in its place (advancing
// a test clock, ending the loop). Null restores the real one. Returns the step it replaces.
using KrUpdateCheckRestStep = void (*)();
KrUpdateCheckRestStep KrSetUpdateCheckRestStepForTesting(KrUpdateCheckRestStep pStep);

} // namespace NER

using NER::KrSetUpdateCheckRestStepForTesting;
using NER::KrUpdateCheckLoop;
using NER::KrUpdateCheckRestStep;
using NER::KrUpdateCheckThreadProc;
using NER::KrWakeUpdateCheck;
