// Small stateless helpers over window handles: class names and texts, the selection of edit
// and rich-edit boxes, ancestry, right-to-left layout, the scrollable window under the mouse,
// synthetic keys, a dialog's default button, regions, posting a message that must not be lost,
// and rectangles on the monitor's work area.
//
// Threads: any thread, as the calls they wrap allow; NerPostMessageRetry may block a worker for
// as long as the receiving queue stays full.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"

namespace NER {

CStringW NerGetWindowClassName(HWND hwnd);
bool NerIsWindowClass(HWND hwnd, LPCWSTR className);
CStringW NerGetWindowText(HWND hwnd);
bool NerIsEditControl(HWND hwnd, bool* rich);
void NerGetEditSel(HWND hwnd, int* start, int* end);
void NerSetEditSel(HWND hwnd, int start, int end, bool noScroll);

HWND NerGetParentWindow(HWND hwnd);
HWND NerGetTopLevelWindow(HWND hwnd);
bool NerIsSameOrChildWindow(HWND parent, HWND hwnd);
HWND NerRealChildWindowFromPoint(HWND hwnd, POINT pt);
bool NerFindScrollableWindowAt(int x, int y, HWND hwnd, HWND* out);

bool NerSetWindowRtl(HWND hwnd, bool rtl);
bool NerApplyRtlLayout(HWND hwnd, bool rtl, bool children, bool grandchildren, bool evenIfUnchanged);

void NerMakeKeyInput(INPUT& input, WORD vk, bool keyUp);
UINT NerSendInput(UINT count, INPUT* inputs, int size);
void NerSetDefaultButton(HWND dialog, int id);
bool NerMakeRectDiffRegion(const RECT& a, const RECT& b, HRGN* out);
bool NerPostMessageRetry(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD* errorCode,
                         CStringW* errorText);
void NerMoveRectInside(RECT& r, const RECT& bounds);
bool NerGetWorkAreaForRect(const RECT& r, RECT* out);

// The sleep between retries of NerPostMessageRetry (one second); tests shorten it.
void NerSetPostRetryDelayForTest(DWORD ms);

} // namespace NER

using NER::NerApplyRtlLayout;
using NER::NerFindScrollableWindowAt;
using NER::NerGetEditSel;
using NER::NerGetParentWindow;
using NER::NerGetTopLevelWindow;
using NER::NerGetWindowClassName;
using NER::NerGetWindowText;
using NER::NerGetWorkAreaForRect;
using NER::NerIsEditControl;
using NER::NerIsSameOrChildWindow;
using NER::NerIsWindowClass;
using NER::NerMakeKeyInput;
using NER::NerMakeRectDiffRegion;
using NER::NerMoveRectInside;
using NER::NerPostMessageRetry;
using NER::NerRealChildWindowFromPoint;
using NER::NerSendInput;
using NER::NerSetDefaultButton;
using NER::NerSetEditSel;
using NER::NerSetWindowRtl;
