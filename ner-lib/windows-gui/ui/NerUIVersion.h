// What the toolkit adapts to the system: the Windows version, the common controls' version and
// the extended styles that may be used, computed once and cached; and the work area that
// popups stay inside.
//
// Over the window layer these are its facts: Windows 10.0, common controls 6.0, and no theme
// library (IsAppThemed answers false), so every themed path takes the classic drawing.
//
// Threads: the cached values are written on first use by the UI thread.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER {

bool IsCommonControls6();
bool IsVistaOrLater();
bool IsWin7OrLater();
bool IsWin8OrLater();
// The extended style without the bits the system cannot take (WS_EX_COMPOSITED before 5.1 and
// on 6.0).
DWORD FilterExStyleForOS(DWORD dwExStyle);
// The work area of the monitor nearest the window, the primary work area without a window, or
// the empty rectangle when neither can be had.
void GetWindowWorkArea(HWND hwnd, RECT& rc);

// Tests: answer as a system of this version would (major 0: the layer's own facts again).
void NerUISetVersionForTest(DWORD dwMajor, DWORD dwMinor);

} // namespace NER

using NER::FilterExStyleForOS;
using NER::GetWindowWorkArea;
using NER::IsCommonControls6;
using NER::IsVistaOrLater;
using NER::IsWin7OrLater;
using NER::IsWin8OrLater;
using NER::NerUISetVersionForTest;
