// The runner program's hooks of the shared progress sink (synclib/runner/cl-progress.h): it has
// no console; every job change and progress step is told to the mini progress popup, when the
// main frame exists and the popup is shown (g_bShowProgressMiniWindow). The popup is the
// window layer's: it implements IKrRunnerPopup and registers itself with the frame.
//
// Threads: the hooks are called on the jobs' worker threads and on the UI thread; a popup keeps
// its rows serialised and asks for its redraw by a posted message.
#pragma once

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

class CSyncJobFromList;

// The popup is shown beside the tray icon; the user may close the runner from its icon.
extern bool g_bShowProgressMiniWindow;
extern bool g_bAllowUserToExit;

class IKrRunnerPopup {
public:
    virtual ~IKrRunnerPopup() = default;
    virtual void OnJobChanged(CSyncJobFromList* pJob) = 0;
    virtual void OnJobProgress(CSyncJobFromList* pJob, int percent, const CStringW& sText) = 0;
};

// The popup of the main frame (null: no frame or no popup).
void KrSetRunnerPopup(IKrRunnerPopup* pPopup);
// Unregisters the popup when it is the one registered (a popup that goes).
void KrClearRunnerPopup(IKrRunnerPopup* pPopup);
// Makes the popup over the frame's window, shown without activation and registered as the
// sink's popup; the frame owns it (deleting it destroys its window and unregisters it). Null
// when its window cannot be made.
IKrRunnerPopup* KrCreateRunnerPopup(HWND hFrame);
// Makes the runner's hooks the sink's.
void KrInstallRunnerSinkHooks();

} // namespace NER

using NER::g_bAllowUserToExit;
using NER::g_bShowProgressMiniWindow;
using NER::IKrRunnerPopup;
using NER::KrClearRunnerPopup;
using NER::KrCreateRunnerPopup;
using NER::KrInstallRunnerSinkHooks;
using NER::KrSetRunnerPopup;
