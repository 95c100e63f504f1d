// The main window's heartbeat and its side browsing (frame-timer.cpp): the frame timer's tick
// (the shared shutdown signal, the views of the jobs that watch their folders, the run states
// other programs publish, the automatic-run decision, the queue of waiting runs) and
// CMainFrameV10::BrowseSide with the browse dialog's remembered size.
//
// On the shutdown signal while a server installation wants the running programs replaced, the
// frame copies the runner program (kr-runner beside the running program) to kr-waiter in the
// temporary folder and starts the copy with "/wait-for-update", so that the installation may
// replace the original; then the frame closes itself, whatever became of the copy.
//
// Threads: the UI thread only; the shutdown signal and ServerInstallNow are set by other
// processes.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

class CBrowseFsDlg10;

// The machine's value that a server installation sets while it wants the programs replaced.
constexpr char16_t kKrServerInstallKey[] = u"Software\\Nerin Systems\\Korvelan";
constexpr char16_t kKrServerInstallNowValue[] = u"ServerInstallNow";
// The user's value of the browse dialog's size: width in the high 16 bits, height in the low.
constexpr char16_t kKrBrowseDlgSizeValue[] = u"BrowseDlg3Size";
// The runner program beside the running program, its copy in the temporary folder, and the
// copy's switch.
constexpr char16_t kKrRunnerProgramName[] = u"kr-runner";
constexpr char16_t kKrWaiterProgramName[] = u"kr-waiter";
constexpr char16_t kKrWaitForUpdateSwitch[] = u"/wait-for-update";
// The close request's wParam that tells the close logic the shutdown signal asked for it.
constexpr WPARAM kKrCloseByShutdownSignal = 16;

// How BrowseSide runs the dialog modally over the frame (DoModal); tests put a stand-in in its
// place that plays the user's part. Returns the old one; null restores the real one.
using KrBrowseDialogRunner = INT_PTR (*)(CBrowseFsDlg10& dlg, HWND hOwner);
KrBrowseDialogRunner KrSetBrowseDialogRunnerForTesting(KrBrowseDialogRunner pfn);

} // namespace NER

using NER::kKrBrowseDlgSizeValue;
using NER::kKrCloseByShutdownSignal;
using NER::kKrRunnerProgramName;
using NER::kKrServerInstallKey;
using NER::kKrServerInstallNowValue;
using NER::kKrWaiterProgramName;
using NER::kKrWaitForUpdateSwitch;
using NER::KrBrowseDialogRunner;
using NER::KrSetBrowseDialogRunnerForTesting;
