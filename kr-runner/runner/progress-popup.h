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

// Makes the popup over the main frame (its owner), shown without activation; null when it
// cannot be made. The frame owns it and deletes it at its close.
IKrRunnerPopup* KrCreateRunnerPopup(HWND hFrame);
// The popup of the main frame (null: no frame or no popup).
void KrSetRunnerPopup(IKrRunnerPopup* pPopup);
// Makes the runner's hooks the sink's.
void KrInstallRunnerSinkHooks();

} // namespace NER

using NER::g_bAllowUserToExit;
using NER::g_bShowProgressMiniWindow;
using NER::IKrRunnerPopup;
using NER::KrCreateRunnerPopup;
using NER::KrInstallRunnerSinkHooks;
using NER::KrSetRunnerPopup;
