// The runner's two message boxes, through which every part of the runner talks to the user:
// KrRunnerMessageBox waits for the user, KrRunnerMessageBoxTimeout closes itself after 30
// seconds with its default button. Both are the layer's own message box with the caption
// "Korvelan Runner", the program's icon 101 and the hidden marker control 13749 holding the
// programs' marker, so the stop sequence finds and closes a box left open. The text is logged
// before the box opens and the answer after it closed.
//
// Type flags and results are MessageBoxW's (MB_ICONERROR, MB_ICONWARNING, the button sets); the
// result is the pressed button's id. A box without an owner is owned by the main frame's window
// while one is registered (KrSetMsgBoxMainWindow).
//
// Threads: the UI thread only; the thread keeps dispatching its messages inside the box's modal
// loop (the frame's timer goes on).
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

// How long the timed box stays open.
constexpr int kKrRunnerBoxTimeoutSeconds = 30;
// The icon of the boxes' window.
constexpr UINT kKrRunnerBoxIconId = 101;

int KrRunnerMessageBox(HWND hOwner, const CStringW& sText, UINT uType);
int KrRunnerMessageBoxTimeout(HWND hOwner, const CStringW& sText, UINT uType);

} // namespace NER

using NER::kKrRunnerBoxTimeoutSeconds;
using NER::KrRunnerMessageBox;
using NER::KrRunnerMessageBoxTimeout;
