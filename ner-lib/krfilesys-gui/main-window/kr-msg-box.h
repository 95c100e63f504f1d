// KrMsgBox and KrMsgBoxTimeout: the only way the window programs put a question, warning or
// error in front of the user. Over the layer's message-box dialog they add the program's policy:
// every text is logged before the box opens and the answer after it closes; a process that runs
// jobs as the unattended runner shows nothing and answers IDCANCEL; a box without an owner is
// owned by the main window while one is registered; every box carries the product name as its
// caption, the program's icon (307, or 308 in the portable edition) and the marker by which a
// second start finds a running instance.
//
// Type flags and results are MessageBoxW's: the button set in bits 0-3, the icon in bits 4-7,
// the default button in bits 8-11; the result is the pressed button's id, -1 when a timed box
// closed itself, IDCANCEL when no box was shown.
//
// Threads: the UI thread only; the calling thread keeps dispatching its messages inside the
// box's modal loop (timers, posted messages and repaints of the main window go on).
#pragma once

#include <cstdint>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

class CNerMsgBoxDlg;

// The icon resources of the boxes' window.
constexpr UINT kKrMsgBoxIconId = 307;
constexpr UINT kKrMsgBoxIconIdPortable = 308;

// The modal box. pDontAskAgain non-null shows the unticked check box "Do not ask me again" and
// receives 1 whenever the user ticks it, 0 whenever the user clears it.
int32_t KrMsgBox(HWND hOwner, const CStringW& sText, UINT uType, int32_t* pDontAskAgain = nullptr);
// The box that closes itself after nSeconds (low 16 bits; 0: never) with the result -1, showing
// "Closing in %1 seconds" meanwhile. Never a check box.
int32_t KrMsgBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType, uint32_t nSeconds);

// The owner of boxes asked for without one: the main frame registers its window once it exists
// and null before it goes. Null: such boxes have no owner.
void KrSetMsgBoxMainWindow(HWND hMainWindow);
HWND KrGetMsgBoxMainWindow();

// The box this thread shows now (inside KrMsgBox or KrMsgBoxTimeout), null when none: for a
// responder that answers boxes, such as the tests'.
CNerMsgBoxDlg* KrGetShownMsgBox();

// The module whose icon resources 307 and 308 the boxes show; null (the default) is the
// program's own module.
void KrSetMsgBoxResourceModule(HINSTANCE hModule);

} // namespace NER

using NER::kKrMsgBoxIconId;
using NER::kKrMsgBoxIconIdPortable;
using NER::KrGetMsgBoxMainWindow;
using NER::KrGetShownMsgBox;
using NER::KrMsgBox;
using NER::KrMsgBoxTimeout;
using NER::KrSetMsgBoxMainWindow;
using NER::KrSetMsgBoxResourceModule;
