// KrFsMsgBox and KrFsMsgBoxTimeout: the message boxes of the file-system views (the explorer's
// questions and warnings, the runner setup of the main program). Over the system library's box
// they put the product's caption "Korvelan", the program's icon (resource 128 of its resource
// module) and the main program's marker text, and write the text and the answer to the program
// log. Unlike the main program's KrMsgBox they show themselves in every mode, also unattended:
// they always wait for the user or the time-out.
//
// Types and results are MessageBoxW's: buttons in bits 0-3, icon in bits 4-7, default button in
// bits 8-11, MB_SYSTEMMODAL makes the box topmost; the result is the id of the button that ended
// the box, -1 when the box could not be shown (0 for an owner that is no window).
//
// Threads: the UI thread of the owner; the call runs the box's modal loop and returns when the
// box ends.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// The icon resource of the boxes' window.
constexpr UINT kKrFsMsgBoxIconId = 128;

// pCheck non-null shows the check box "Do not ask me again", ticked exactly when *pCheck is not
// 0, and leaves 1 in it when the box ended ticked, else 0. Null: no check box.
int KrFsMsgBox(HWND hOwner, const CStringW& sText, UINT uType, int* pCheck = nullptr);
// The same box without check box; nSeconds above 0 shows "Closing in %1 seconds" counting down
// and ends the box with its default button's id at the first once-a-second tick after the
// time is up. 0 waits for the user.
int KrFsMsgBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType, int nSeconds);

} // namespace NER

using NER::kKrFsMsgBoxIconId;
using NER::KrFsMsgBox;
using NER::KrFsMsgBoxTimeout;
