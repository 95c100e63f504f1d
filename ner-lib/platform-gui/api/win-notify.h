// What the header and the list view add to the common controls' talk with the parent
// (win-commctrl.h): owner-drawn item sizes (WM_MEASUREITEM), the key flags of activations,
// InitCommonControlsEx.
// Pure declarations: safe from any thread.
#pragma once

#include <cstddef>

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-commctrl.h"
#include "platform-gui/api/win-records.h"
#include "platform-gui/api/win-tooltips.h"
#include "platform-gui/api/win-treeview.h"

// The NM_ codes and custom draw are in win-commctrl.h; this one the list view adds.
constexpr UINT NM_RELEASEDCAPTURE = NM_FIRST - 16;

// A text or an image the parent gives when asked (the controls' GETDISPINFO notifications);
// the text's mark, LPSTR_TEXTCALLBACKW, is the tooltips' too and is declared with them.
// I_IMAGECALLBACK and I_IMAGENONE are the tree view's too and are declared with it.

// Owner-drawn items: the size asked of the parent once, before the first painting.
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT ODT_HEADER = 100;
constexpr UINT ODT_LISTVIEW = 102;
struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    ULONG_PTR itemData;
};
static_assert(sizeof(MEASUREITEMSTRUCT) == 32);
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

// The sort order of two owner-drawn items a sorted list or combo box asks its owner for, and an
// item's going, told to the owner so that it can free the item's data. The layer's own controls
// send neither; the records are here for the classes that answer them.
constexpr UINT WM_DELETEITEM = 0x002D;
constexpr UINT WM_COMPAREITEM = 0x0039;
struct COMPAREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    HWND hwndItem;
    UINT itemID1;
    ULONG_PTR itemData1;
    UINT itemID2;
    ULONG_PTR itemData2;
    DWORD dwLocaleId;
};
using LPCOMPAREITEMSTRUCT = COMPAREITEMSTRUCT*;
struct DELETEITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    HWND hwndItem;
    ULONG_PTR itemData;
};
using LPDELETEITEMSTRUCT = DELETEITEMSTRUCT*;

// The modifier keys of an activation.
constexpr UINT LVKF_ALT = 0x1;
constexpr UINT LVKF_CONTROL = 0x2;
constexpr UINT LVKF_SHIFT = 0x4;

// The common controls need no set-up: the layer registers their classes when it starts. The call
// is kept for the programs that make it, and succeeds.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;
constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;
constexpr DWORD ICC_BAR_CLASSES = 0x4;
constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
