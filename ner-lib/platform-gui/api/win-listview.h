// The list view ("SysListView32", report view): its styles, items, columns, messages and
// notifications with their Win32 values and record layouts.
// Pure declarations: safe from any thread.
#pragma once

#include "platform-gui/api/win-base.h"
#include "platform-gui/api/win-images.h"
#include "platform-gui/api/win-notify.h"
#include "platform-gui/api/win-records.h"
#include "platform-gui/api/win-treeview.h"

// Gives a program and the list view one vocabulary for both directions of their talk. A program
// fills a record such as LVITEMW or LVCOLUMNW, sets the mask bits for the fields it means, and
// sends it with an LVM_ message. The control answers through WM_NOTIFY with an LVN_ code and a
// record that begins with the common notification header, so the receiver reads the code first and
// then casts to the matching type. Values and field order are a binary contract, and the size
// assertions stop the build when a guarded layout changes its size; the sizes hold for 8-byte
// pointers.
inline constexpr const char16_t* WC_LISTVIEWW = u"SysListView32";

// The four view styles are values of one two-bit field, not separate flags: LVS_LIST (3) has the
// bits of both LVS_REPORT (1) and LVS_SMALLICON (2). Compare style & LVS_TYPEMASK with the wanted
// value; LVS_ICON is 0 and can't be found with a bit test.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_SORTASCENDING = 0x0010;
constexpr DWORD LVS_SORTDESCENDING = 0x0020;
constexpr DWORD LVS_SHAREIMAGELISTS = 0x0040;
constexpr DWORD LVS_NOLABELWRAP = 0x0080;
constexpr DWORD LVS_AUTOARRANGE = 0x0100;
constexpr DWORD LVS_EDITLABELS = 0x0200;
constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
constexpr DWORD LVS_OWNERDATA = 0x1000;
constexpr DWORD LVS_NOSCROLL = 0x2000;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// Extended styles form a word of their own, exchanged through LVM_SETEXTENDEDLISTVIEWSTYLE and its
// getter. They must not be mixed into the window style, where the same bits mean something else:
// 0x0004 is LVS_EX_CHECKBOXES here and LVS_SINGLESEL there.
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x00000002;
constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
constexpr DWORD LVS_EX_TRACKSELECT = 0x00000008;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x00000010;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
constexpr DWORD LVS_EX_ONECLICKACTIVATE = 0x00000040;
constexpr DWORD LVS_EX_INFOTIP = 0x00000400;
constexpr DWORD LVS_EX_LABELTIP = 0x00004000;
constexpr DWORD LVS_EX_DOUBLEBUFFER = 0x00010000;

constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;
constexpr UINT LVIF_INDENT = 0x0010;
constexpr UINT LVIF_GROUPID = 0x0100;
constexpr UINT LVIF_COLUMNS = 0x0200;
constexpr UINT LVIF_NORECOMPUTE = 0x0800;
// An item's group id: in no group.
constexpr int I_GROUPIDNONE = -2;
// Set by the parent in its answer to LVN_GETDISPINFOW to have the list keep the supplied value and
// not ask for it again.
constexpr UINT LVIF_DI_SETITEM = 0x1000;

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;
// The two masks cover four-bit indexes packed above the plain state bits, overlay in bits 8 to 11
// and state image in bits 12 to 15, so each index runs from 0 to 15. A state of 0x2002 is a
// selected item with state image 2 (0x2000 >> 12).
constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// INDEXTOSTATEIMAGEMASK is the tree view's too and is declared with it.

struct LVITEMW {
    // LVIF_ bits naming the fields that carry data. iItem and iSubItem have no bit, as they
    // address the cell; subitem 0 is the item itself.
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Limits which bits of state count. With state LVIS_SELECTED (2) and stateMask LVIS_SELECTED |
    // LVIS_FOCUSED (3), the item is selected and loses the focus, while its other state bits stay
    // as they were.
    UINT stateMask;
    LPWSTR pszText;
    // Capacity of the pszText buffer in characters, not bytes, when text is being fetched.
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
    int iGroupId;
    UINT cColumns;
    UINT* puColumns;
    int* piColFmt;
    int iGroup;
};
// Five 4-byte fields end at 20, so pszText is padded to offset 24; iGroup at 80 is followed by 4
// bytes of tail padding, which gives 88.
static_assert(sizeof(LVITEMW) == 88);

constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;
constexpr UINT LVCF_IMAGE = 0x0010;
constexpr UINT LVCF_ORDER = 0x0020;
constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;
// Alignment is a two-bit value inside fmt: mask it before comparing, since LVCFMT_LEFT is 0. The
// image bits above it combine freely with it.
constexpr int LVCFMT_JUSTIFYMASK = 0x0003;
constexpr int LVCFMT_IMAGE = 0x0800;
constexpr int LVCFMT_BITMAP_ON_RIGHT = 0x1000;
constexpr int LVCFMT_COL_HAS_IMAGES = 0x8000;
// Negative widths are requests to LVM_SETCOLUMNWIDTH to measure: -1 fits the items' text, -2 fits
// the header text as well.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    // Ties the column to the subitem whose text it shows, whereas iOrder is its place from left to
    // right. Dragging a header changes the order and not the subitem.
    int iSubItem;
    int iImage;
    int iOrder;
    int cxMin;
    int cxDefault;
    int cxIdeal;
};
static_assert(sizeof(LVCOLUMNW) == 56);

constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;
constexpr UINT LVNI_CUT = 0x0004;
constexpr UINT LVNI_DROPHILITED = 0x0008;
constexpr UINT LVNI_ABOVE = 0x0100;
constexpr UINT LVNI_BELOW = 0x0200;
constexpr UINT LVNI_TOLEFT = 0x0400;
constexpr UINT LVNI_TORIGHT = 0x0800;

// The LVIR_ code travels in the left member of the RECT passed to LVM_GETITEMRECT, so it must be
// written there before the call, which then overwrites it with the result.
constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVIR_SELECTBOUNDS = 3;

// Hit-test results. LVHT_ABOVE shares its bit with LVHT_ONITEMSTATEICON, as on Windows: a point
// above the client is told apart by iItem, which is then -1.
constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
// Equals 0x000E and therefore includes the bit of LVHT_ABOVE: a point above the client also passes
// flags & LVHT_ONITEM. Check iItem for -1 before trusting this test.
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
constexpr UINT LVHT_ABOVE = 0x0008;
constexpr UINT LVHT_BELOW = 0x0010;
constexpr UINT LVHT_TORIGHT = 0x0020;
constexpr UINT LVHT_TOLEFT = 0x0040;
struct LVHITTESTINFO {
    // The only input, in client coordinates; the fields after it are results.
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
    int iGroup;
};
static_assert(sizeof(LVHITTESTINFO) == 24);

constexpr UINT LVFI_PARAM = 0x0001;
constexpr UINT LVFI_STRING = 0x0002;
constexpr UINT LVFI_SUBSTRING = 0x0004;
constexpr UINT LVFI_PARTIAL = 0x0008;
constexpr UINT LVFI_WRAP = 0x0020;
constexpr UINT LVFI_NEARESTXY = 0x0040;
struct LVFINDINFOW {
    // Chooses which criterion below is read: psz for the text searches, lParam for LVFI_PARAM, pt
    // with vkDirection for LVFI_NEARESTXY.
    UINT flags;
    LPCWSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};

constexpr DWORD LVIM_AFTER = 0x00000001;
struct LVINSERTMARK {
    // The sender sets this to sizeof(LVINSERTMARK) before passing the record.
    UINT cbSize;
    DWORD dwFlags;
    int iItem;
    DWORD dwReserved;
};

using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// Offsets are decimal while the base is hexadecimal: LVM_GETITEMW is 0x1000 + 75, or 0x104B. The
// list below is not wholly in numeric order, so look through all of it before adding a number.
constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETBKCOLOR = LVM_FIRST + 0;
constexpr UINT LVM_SETBKCOLOR = LVM_FIRST + 1;
constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr UINT LVM_SCROLL = LVM_FIRST + 20;
constexpr UINT LVM_REDRAWITEMS = LVM_FIRST + 21;
constexpr UINT LVM_GETEDITCONTROL = LVM_FIRST + 24;
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
constexpr UINT LVM_GETTEXTCOLOR = LVM_FIRST + 35;
constexpr UINT LVM_SETTEXTCOLOR = LVM_FIRST + 36;
constexpr UINT LVM_GETTEXTBKCOLOR = LVM_FIRST + 37;
constexpr UINT LVM_SETTEXTBKCOLOR = LVM_FIRST + 38;
constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
constexpr UINT LVM_GETORIGIN = LVM_FIRST + 41;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_SETITEMCOUNT = LVM_FIRST + 47;
// LVM_SETITEMCOUNT's flags for an LVS_OWNERDATA list.
constexpr LPARAM LVSICF_NOINVALIDATEALL = 0x00000001;
constexpr LPARAM LVSICF_NOSCROLL = 0x00000002;
constexpr UINT LVM_GETCALLBACKMASK = LVM_FIRST + 10;
constexpr UINT LVM_SETCALLBACKMASK = LVM_FIRST + 11;
// Hands PFNLVCOMPARE the lParam values of two items and, third, the caller's own value.
// LVM_SORTITEMSEX passes the items' current indexes instead, so a comparison function written for
// one does not suit the other.
constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr UINT LVM_GETSUBITEMRECT = LVM_FIRST + 56;
constexpr UINT LVM_SUBITEMHITTEST = LVM_FIRST + 57;
constexpr UINT LVM_SETCOLUMNORDERARRAY = LVM_FIRST + 58;
constexpr UINT LVM_GETCOLUMNORDERARRAY = LVM_FIRST + 59;
constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
constexpr UINT LVM_SORTITEMSEX = LVM_FIRST + 81;
constexpr UINT LVM_FINDITEMW = LVM_FIRST + 83;
constexpr UINT LVM_GETSTRINGWIDTHW = LVM_FIRST + 87;
constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;
constexpr UINT LVM_EDITLABELW = LVM_FIRST + 118;
constexpr UINT LVM_SETINSERTMARK = LVM_FIRST + 166;
constexpr UINT LVM_GETINSERTMARK = LVM_FIRST + 167;
constexpr UINT LVM_INSERTMARKHITTEST = LVM_FIRST + 168;
constexpr UINT LVM_GETINSERTMARKRECT = LVM_FIRST + 169;
constexpr UINT LVM_SETINSERTMARKCOLOR = LVM_FIRST + 170;
constexpr UINT LVM_GETINSERTMARKCOLOR = LVM_FIRST + 171;
constexpr UINT LVM_CANCELEDITLABEL = LVM_FIRST + 179;
constexpr UINT LVM_ISITEMVISIBLE = LVM_FIRST + 182;
constexpr UINT LVM_INSERTGROUP = LVM_FIRST + 145;
constexpr UINT LVM_ENABLEGROUPVIEW = LVM_FIRST + 157;
constexpr UINT LVM_REMOVEALLGROUPS = LVM_FIRST + 160;
constexpr UINT LVM_ISGROUPVIEWENABLED = LVM_FIRST + 175;

// A group of LVM_INSERTGROUP: its id and header are what the list keeps (mask LVGF_GROUPID, LVGF_HEADER).
constexpr UINT LVGF_HEADER = 0x00000001;
constexpr UINT LVGF_GROUPID = 0x00000010;
struct LVGROUP {
    UINT cbSize;
    UINT mask;
    LPWSTR pszHeader;
    int cchHeader;
    LPWSTR pszFooter;
    int cchFooter;
    int iGroupId;
    UINT stateMask;
    UINT state;
    UINT uAlign;
};

// Unsigned wraparound gives 0xFFFFFF9C, the 32-bit pattern of -100, and later codes count
// downwards: LVN_ITEMCHANGED is 0xFFFFFF9B (-101). The type stays UINT so that the values match an
// unsigned notification code.
constexpr UINT LVN_FIRST = 0u - 100u;
constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
constexpr UINT LVN_INSERTITEM = LVN_FIRST - 2;
constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
constexpr UINT LVN_DELETEALLITEMS = LVN_FIRST - 4;
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
constexpr UINT LVN_BEGINDRAG = LVN_FIRST - 9;
constexpr UINT LVN_BEGINRDRAG = LVN_FIRST - 11;
constexpr UINT LVN_ODCACHEHINT = LVN_FIRST - 13;
constexpr UINT LVN_ITEMACTIVATE = LVN_FIRST - 14;
constexpr UINT LVN_ODSTATECHANGED = LVN_FIRST - 15;
constexpr UINT LVN_ODFINDITEMW = LVN_FIRST - 79;
constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
constexpr UINT LVN_BEGINLABELEDITW = LVN_FIRST - 75;
constexpr UINT LVN_ENDLABELEDITW = LVN_FIRST - 76;
constexpr UINT LVN_GETDISPINFOW = LVN_FIRST - 77;
constexpr UINT LVN_SETDISPINFOW = LVN_FIRST - 78;

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    // LVIF_ bits telling what changed. For a selection change, test LVIF_STATE here, then compare
    // the LVIS_SELECTED bit of uOldState and uNewState; old 0 and new 3 means the item gained both
    // focus and selection.
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
static_assert(sizeof(NMLISTVIEW) == 64);

// Repeats the fields of NMLISTVIEW in the same order and adds uKeyFlags at offset 64, a
// combination of LVKF_ bits. Keep the two in step.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
static_assert(sizeof(NMITEMACTIVATE) == 72);

struct NMLVDISPINFOW {
    NMHDR hdr;
    // For LVN_GETDISPINFOW, item.mask says what the list wants and iItem and iSubItem say for
    // which cell; the parent writes its answer into this same record.
    LVITEMW item;
};

// The rows an LVS_OWNERDATA list is about to ask for, iFrom to iTo inclusive.
struct NMLVCACHEHINT {
    NMHDR hdr;
    int iFrom;
    int iTo;
};

// An LVS_OWNERDATA list's search: the parent answers the row found or -1.
struct NMLVFINDITEMW {
    NMHDR hdr;
    int iStart;
    LVFINDINFOW lvfi;
};

// A state change of the rows iFrom to iTo of an LVS_OWNERDATA list, told once for the range.
struct NMLVODSTATECHANGE {
    NMHDR hdr;
    int iFrom;
    int iTo;
    UINT uNewState;
    UINT uOldState;
};

// Packed as on Windows: the key record is 30 bytes.
#pragma pack(push, 1)
struct NMLVKEYDOWN {
    NMHDR hdr;
    WORD wVKey;
    // Lies unaligned at offset 26, right after the 2-byte key. Default packing would move it to 28
    // and grow the record to 32 bytes.
    UINT flags;
};
#pragma pack(pop)
static_assert(sizeof(NMLVKEYDOWN) == 30);

constexpr DWORD LVCDI_ITEM = 0x0;
struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    // The parent may overwrite clrText and clrTextBk while handling a prepaint stage to recolour
    // the item or cell about to be drawn.
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
    DWORD dwItemType;
    COLORREF clrFace;
    int iIconEffect;
    int iIconPhase;
    int iPartId;
    int iStateId;
    RECT rcText;
    UINT uAlign;
};
// The fields after nmcd take 56 bytes, so this also relies on NMCUSTOMDRAW being 80 bytes; a
// change to that record fails here too.
static_assert(sizeof(NMLVCUSTOMDRAW) == 136);
