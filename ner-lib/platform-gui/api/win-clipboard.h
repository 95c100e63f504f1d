// The clipboard of the layer. One thread opens it at a time; data set while it is open belongs
// to the clipboard, which frees it when the clipboard is emptied or the data replaced. Data set
// as null is made when asked: the owner window gets WM_RENDERFORMAT (and sets it then without
// opening); a format whose owner went before anybody asked for it gives no data. CF_TEXT and
// CF_UNICODETEXT stand for each other (the ANSI code page is UTF-8, so no text is lost).
// Formats are opaque blocks otherwise.
//
// On a desktop the clipboard is the desktop's: what the program sets is offered to other
// programs once the clipboard is closed, and what another program offers is read through it
// (checked and size-bounded) when the UI thread asks.
//
// Threads: any thread; OpenClipboard fails (ERROR_ACCESS_DENIED) while another thread has it
// open. Other programs' data is seen from the UI thread only; what another thread puts there
// is offered to them by the UI thread's next message retrieval.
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
// The formats in the order they were set, the stand-ins last; 0 after the last (error 0) or
// when the clipboard is not open by this thread.
UINT EnumClipboardFormats(UINT format);
// The same name (case ignored) gives the same number, 0xC000 and up, for the process's life.
UINT RegisterClipboardFormatW(LPCWSTR name);
// The registered name's length copied (0 for a standard or unknown format).
int GetClipboardFormatNameW(UINT format, LPWSTR name, int size);
// The first of the list the clipboard holds; 0 when it holds nothing, -1 when none of them.
int GetPriorityClipboardFormat(const UINT* formats, int count);

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
UINT GetACP();

constexpr UINT WM_RENDERFORMAT = 0x0305;
constexpr UINT WM_DESTROYCLIPBOARD = 0x0307;
