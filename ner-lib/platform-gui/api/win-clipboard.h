// The clipboard of the layer: in the process only (the desktop's selections come later). One
// thread opens it at a time; data set while it is open belongs to the clipboard, which frees
// it when the clipboard is emptied or the data replaced. The layer serves CF_UNICODETEXT (and
// any other format as an opaque block); CF_TEXT is not converted to or from.
//
// Threads: any thread; OpenClipboard fails (ERROR_ACCESS_DENIED) while another thread has it
// open.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-resources.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

// newOwner may be null.
BOOL OpenClipboard(HWND newOwner);
BOOL CloseClipboard();
// Frees what the clipboard holds and makes the opener its owner.
BOOL EmptyClipboard();
// data: a block of GlobalAlloc, owned by the clipboard once set. Answers data, or null when the
// clipboard is not open by this thread.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's own block: the caller reads it (GlobalLock) and never frees it.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
int CountClipboardFormats();
