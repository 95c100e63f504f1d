// CTreeViewCtrl: the tree view's messages as members, over CWindow (or any base with m_hWnd),
// in the shape of WTL's wrapper. Each member is one message to the control (or a few, for the
// conveniences that read and write one field); what the control does with it is its behaviour
// note's (platform-gui/common-controls/tree-view.h).
//
// Threads: as the control, on the thread that owns it.
#pragma once

#include <string>

#include "windows-gui/atl/atl-window.h"

namespace WTL {

// Turns typed calls into window messages through the private Send, which reads the window from the
// base's m_hWnd, so the wrapper keeps no copy of the tree's state. Helpers for one field, such as
// SetItemText and GetItemData, fill a zeroed TVITEMW whose mask names the fields in play and pass
// it to SetItem or GetItem. The InsertItem overloads narrow down in the same way to the one taking
// a TVINSERTSTRUCTW. The walking members share GetNextItem and the selecting ones share Select,
// differing in the TVGN code. A handle must be set by constructor, assignment or Create before a
// message can reach a control.
template <class TBase>
class CTreeViewCtrlT : public TBase {
public:
    // The handle is assigned in the body, so the base needs an m_hWnd member but no constructor
    // that takes a handle. The conversion is implicit: an HWND can stand where a wrapper is
    // expected.
    CTreeViewCtrlT(HWND hWnd = nullptr) { this->m_hWnd = hWnd; }
    // Only the stored handle is replaced; the window it named before is neither destroyed nor
    // told.
    CTreeViewCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }

    static LPCWSTR GetWndClassName() { return WC_TREEVIEWW; }

    // Hides the base's Create, which also takes a class name. Styles go through unchanged and
    // default to 0, so a caller placing the tree in a parent has to pass WS_CHILD, and WS_VISIBLE
    // to show it, along with the TVS_ styles.
    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT nID = 0, LPVOID lpCreateParam = nullptr) {
        // CreateWindowExW takes a child's control id in the menu parameter. The id is widened to
        // UINT_PTR first so that the cast to a pointer-sized handle starts from an integer of the
        // same size.
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpCreateParam);
    }

    // --- the control ---
    UINT GetCount() const { return static_cast<UINT>(Send(TVM_GETCOUNT)); }
    UINT GetIndent() const { return static_cast<UINT>(Send(TVM_GETINDENT)); }
    void SetIndent(UINT nIndent) { Send(TVM_SETINDENT, nIndent); }
    HIMAGELIST GetImageList(int nImageListType = TVSIL_NORMAL) const {
        return reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, static_cast<WPARAM>(nImageListType)));
    }
    // Returns the list that was set before, or null. The tree does not own its image lists, so the
    // caller still has to destroy both the old one and, after the tree is gone, the new one.
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageListType = TVSIL_NORMAL) {
        return reinterpret_cast<HIMAGELIST>(Send(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                                                 reinterpret_cast<LPARAM>(hImageList)));
    }
    HWND GetEditControl() const { return reinterpret_cast<HWND>(Send(TVM_GETEDITCONTROL)); }
    UINT GetVisibleCount() const { return static_cast<UINT>(Send(TVM_GETVISIBLECOUNT)); }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(Send(TVM_GETBKCOLOR)); }
    // The result is the colour in use before the call, which lets a caller put it back later.
    COLORREF SetBkColor(COLORREF clr) {
        return static_cast<COLORREF>(Send(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(clr)));
    }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(Send(TVM_GETTEXTCOLOR)); }
    COLORREF SetTextColor(COLORREF clr) {
        return static_cast<COLORREF>(Send(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(clr)));
    }
    COLORREF GetLineColor() const { return static_cast<COLORREF>(Send(TVM_GETLINECOLOR)); }
    COLORREF SetLineColor(COLORREF clr) {
        return static_cast<COLORREF>(Send(TVM_SETLINECOLOR, 0, static_cast<LPARAM>(clr)));
    }
    int GetItemHeight() const { return static_cast<int>(Send(TVM_GETITEMHEIGHT)); }
    // -1 returns to the height of the font and images.
    int SetItemHeight(int cyHeight) {
        return static_cast<int>(Send(TVM_SETITEMHEIGHT, static_cast<WPARAM>(cyHeight)));
    }
    // The typed prefix of the type-ahead search.
    std::u16string GetISearchString() const {
        // The first call passes no buffer and gets just the length. The second fills a buffer one
        // unit longer, for the terminator, which resize then cuts off. For a typed "ab", n is 2,
        // the buffer 3 and the result 2 long; with no search under way the result is empty.
        int n = static_cast<int>(Send(TVM_GETISEARCHSTRINGW));
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        Send(TVM_GETISEARCHSTRINGW, 0, reinterpret_cast<LPARAM>(s.data()));
        s.resize(static_cast<size_t>(n));
        return s;
    }

    // --- items ---
    BOOL GetItem(LPTVITEMW pItem) const {
        return static_cast<BOOL>(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    // TVITEMEXW begins with the fields of TVITEMW, so the same message serves both. The control
    // touches the additional fields only when the mask asks for them, which is why mask must be
    // set before the call.
    BOOL GetItem(TVITEMEXW* pItem) const {
        return static_cast<BOOL>(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    BOOL SetItem(LPTVITEMW pItem) {
        return static_cast<BOOL>(Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    BOOL SetItem(TVITEMEXW* pItem) {
        return static_cast<BOOL>(Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    // Arguments whose TVIF_ bit is missing from nMask are ignored, so callers pass 0 or nullptr
    // for them. For state, nStateMask further limits which bits change: bits outside it keep their
    // value.
    BOOL SetItem(HTREEITEM hItem, UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                 UINT nStateMask, LPARAM lParam) {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = nMask;
        // TVITEMW has one non-const text pointer for both reading and writing. The cast is sound
        // because setting an item only reads the text.
        item.pszText = const_cast<LPWSTR>(lpszItem);
        item.iImage = nImage;
        item.iSelectedImage = nSelectedImage;
        item.state = nState;
        item.stateMask = nStateMask;
        item.lParam = lParam;
        return SetItem(&item);
    }
    // nLen counts the terminator too, so a buffer of 128 holds at most 127 characters; longer text
    // is cut without an error.
    BOOL GetItemText(HTREEITEM hItem, LPWSTR lpstrText, int nLen) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_TEXT;
        item.pszText = lpstrText;
        item.cchTextMax = nLen;
        return GetItem(&item);
    }
    // The whole text, however long (the buffer grows until the text fits).
    std::u16string GetItemText(HTREEITEM hItem) const {
        // A cut text cannot be told from one that fits exactly, so a result that fills the buffer
        // is read again with twice the room. A text of 127 characters fills the first buffer of
        // 128 (127 is not below 127) and is accepted at 256; one of 300 passes through 128 and 256
        // and is accepted at 512. The second condition bounds the doubling at 1 << 20.
        for (int room = 128;; room *= 2) {
            std::u16string s(static_cast<size_t>(room), u'\0');
            // A failed read gives an empty string, which the caller cannot tell from an item whose
            // text is empty.
            if (!GetItemText(hItem, s.data(), room))
                return std::u16string();
            size_t len = std::char_traits<char16_t>::length(s.c_str());
            if (static_cast<int>(len) < room - 1 || room >= (1 << 20)) {
                s.resize(len);
                return s;
            }
        }
    }
    BOOL SetItemText(HTREEITEM hItem, LPCWSTR lpszItem) {
        return SetItem(hItem, TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0);
    }
    // Both outputs are written only on success; after FALSE they keep what the caller had in them.
    BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        BOOL ok = GetItem(&item);
        if (ok) {
            nImage = item.iImage;
            nSelectedImage = item.iSelectedImage;
        }
        return ok;
    }
    BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
        return SetItem(hItem, TVIF_IMAGE | TVIF_SELECTEDIMAGE, nullptr, nImage, nSelectedImage, 0, 0, 0);
    }
    // The result is the state word itself and not a success flag, so 0 can simply mean that none
    // of the asked bits is set.
    UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const {
        return static_cast<UINT>(
            Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(hItem), static_cast<LPARAM>(nStateMask)));
    }
    BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
        return SetItem(hItem, TVIF_STATE, nullptr, 0, 0, nState, nStateMask, 0);
    }
    // Returns 0 both when the read fails and when the stored value is 0. Callers that keep
    // pointers here can treat 0 as no data.
    DWORD_PTR GetItemData(HTREEITEM hItem) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_PARAM;
        return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
    }
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
        return SetItem(hItem, TVIF_PARAM, nullptr, 0, 0, 0, 0, static_cast<LPARAM>(dwData));
    }
    // cChildren is a flag for showing the expand button, not a count of children. It can be
    // nonzero on an item whose children have yet to be inserted, so GetChildItem may still return
    // null.
    BOOL ItemHasChildren(HTREEITEM hItem) const {
        TVITEMW item{};
        item.hItem = hItem;
        item.mask = TVIF_CHILDREN;
        return GetItem(&item) && item.cChildren != 0;
    }
    // The message has a single pointer for input and output: the item handle is first written over
    // the start of the rectangle, and the control replaces it with the coordinates. lpRect must
    // therefore be a valid, writable RECT even before the call. On FALSE its contents are not a
    // usable rectangle.
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
        *reinterpret_cast<HTREEITEM*>(lpRect) = hItem;
        return static_cast<BOOL>(
            Send(TVM_GETITEMRECT, static_cast<WPARAM>(bTextOnly), reinterpret_cast<LPARAM>(lpRect)));
    }
    // The state image checks: image 1 unchecked, 2 checked.
    BOOL GetCheckState(HTREEITEM hItem) const {
        // The state image index sits in bits 12 to 15. Checked is 0x2000: shifted it gives 2, less
        // 1 is 1, so TRUE. Unchecked is 0x1000 and gives 0. With no state image the unsigned
        // subtraction wraps to the largest UINT, which is not 1, so an item without a check box
        // reads as unchecked.
        return (GetItemState(hItem, TVIS_STATEIMAGEMASK) >> 12) - 1 == 1;
    }
    BOOL SetCheckState(HTREEITEM hItem, BOOL bCheck) {
        // The mask covers the whole image index, so the old index is cleared as the new one is
        // set. With a narrower mask, going from 1 to 2 could leave both bits on and select image
        // 3.
        return SetItemState(hItem, INDEXTOSTATEIMAGEMASK(bCheck ? 2 : 1), TVIS_STATEIMAGEMASK);
    }

    HTREEITEM InsertItem(LPTVINSERTSTRUCTW lpInsertStruct) {
        return reinterpret_cast<HTREEITEM>(
            Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    // As with SetItem, nMask decides which values count. hParent may be TVI_ROOT or null for a
    // top-level item, and hInsertAfter a sibling or one of TVI_FIRST, TVI_LAST and TVI_SORT. Null
    // comes back on failure.
    HTREEITEM InsertItem(UINT nMask, LPCWSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                         UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter) {
        TVINSERTSTRUCTW tvis{};
        tvis.hParent = hParent;
        tvis.hInsertAfter = hInsertAfter;
        tvis.item.mask = nMask;
        tvis.item.pszText = const_cast<LPWSTR>(lpszItem);
        tvis.item.iImage = nImage;
        tvis.item.iSelectedImage = nSelectedImage;
        tvis.item.state = nState;
        tvis.item.stateMask = nStateMask;
        tvis.item.lParam = lParam;
        return InsertItem(&tvis);
    }
    HTREEITEM InsertItem(LPCWSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent,
                         HTREEITEM hInsertAfter) {
        return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0,
                          0, hParent, hInsertAfter);
    }
    HTREEITEM InsertItem(LPCWSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
        return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
    }
    BOOL DeleteItem(HTREEITEM hItem) {
        return static_cast<BOOL>(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL DeleteAllItems() {
        // TVI_ROOT stands for the whole tree, so one message removes all items. Item handles held
        // by the caller are invalid afterwards.
        return static_cast<BOOL>(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    }
    BOOL Expand(HTREEITEM hItem, UINT nCode = TVE_EXPAND) {
        return static_cast<BOOL>(Send(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }

    // --- walking ---
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
        // Null marks the end of a walk. A full pass starts at GetRootItem, goes down with
        // GetChildItem and across with GetNextSiblingItem. When deleting on the way, fetch the
        // next handle first, because a deleted item can no longer be asked for its sibling.
        return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
    HTREEITEM GetNextVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTVISIBLE); }
    HTREEITEM GetPrevVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUSVISIBLE); }
    // This code gives the last expanded item of the tree, which may lie below the window's lower
    // edge; it is not the bottom row on screen.
    HTREEITEM GetLastVisibleItem() const { return GetNextItem(nullptr, TVGN_LASTVISIBLE); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetNextSelectedItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTSELECTED); }

    // --- selection, view, editing ---
    BOOL Select(HTREEITEM hItem, UINT nCode) {
        // The code picks the meaning: TVGN_CARET moves the selection, TVGN_DROPHILITE only draws
        // the drop highlight, and TVGN_FIRSTVISIBLE scrolls the item towards the top. A null item
        // with the first two clears the selection or the highlight.
        return static_cast<BOOL>(Send(TVM_SELECTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }
    BOOL SelectDropTarget(HTREEITEM hItem) { return Select(hItem, TVGN_DROPHILITE); }
    BOOL SelectSetFirstVisible(HTREEITEM hItem) { return Select(hItem, TVGN_FIRSTVISIBLE); }
    BOOL EnsureVisible(HTREEITEM hItem) {
        return static_cast<BOOL>(Send(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    HWND EditLabel(HTREEITEM hItem) {
        return reinterpret_cast<HWND>(Send(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    // TRUE drops what was typed, FALSE keeps it as the new label.
    BOOL EndEditLabelNow(BOOL bCancel) {
        return static_cast<BOOL>(Send(TVM_ENDEDITLABELNOW, static_cast<WPARAM>(bCancel)));
    }
    HTREEITEM HitTest(TVHITTESTINFO* pHitTestInfo) const {
        return reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    // The point is in the tree's client coordinates, so a screen position needs ScreenToClient
    // first. The flags are handed out even when no item is hit, since they then tell where the
    // point fell; pass nullptr when they are not wanted.
    HTREEITEM HitTest(POINT pt, UINT* pFlags) const {
        TVHITTESTINFO ht{};
        ht.pt = pt;
        HTREEITEM item = HitTest(&ht);
        if (pFlags != nullptr)
            *pFlags = ht.flags;
        return item;
    }
    BOOL SortChildren(HTREEITEM hItem, BOOL bRecurse = FALSE) {
        return static_cast<BOOL>(
            Send(TVM_SORTCHILDREN, static_cast<WPARAM>(bRecurse), reinterpret_cast<LPARAM>(hItem)));
    }
    // The parent whose children are sorted travels inside pSort, together with the compare
    // function and its argument, so there is no item parameter here.
    BOOL SortChildrenCB(TVSORTCB* pSort, BOOL bRecurse = FALSE) {
        return static_cast<BOOL>(
            Send(TVM_SORTCHILDRENCB, static_cast<WPARAM>(bRecurse), reinterpret_cast<LPARAM>(pSort)));
    }
    // The image list is made for the caller, who must destroy it when the drag ends.
    HIMAGELIST CreateDragImage(HTREEITEM hItem) {
        return reinterpret_cast<HIMAGELIST>(Send(TVM_CREATEDRAGIMAGE, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    HTREEITEM MapAccIDToHTREEITEM(UINT uID) const {
        return reinterpret_cast<HTREEITEM>(Send(TVM_MAPACCIDTOHTREEITEM, uID));
    }
    UINT MapHTREEITEMToAccID(HTREEITEM hTreeItem) const {
        return static_cast<UINT>(Send(TVM_MAPHTREEITEMTOACCID, reinterpret_cast<WPARAM>(hTreeItem)));
    }

private:
    // m_hWnd is reached through this-> because the base depends on the template parameter, and a
    // plain name would not be looked up there. SendMessageW returns after the control has
    // answered, so the members may pass pointers to their own locals.
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(this->m_hWnd, msg, wp, lp);
    }
};

using CTreeViewCtrl = CTreeViewCtrlT<ATL::CWindow>;

} // namespace WTL

namespace NER {

// The tree's data word and a whole item write by window handle, for callers that hold the
// handle rather than a wrapper (the file views and the sync tree): one message each.
inline DWORD_PTR NerTreeGetItemData(HWND hTree, HTREEITEM hItem) {
    // The temporary wrapper can go away at once because CWindow has no destructor that would touch
    // the window.
    return WTL::CTreeViewCtrl(hTree).GetItemData(hItem);
}
inline bool NerTreeSetItem(HWND hTree, HTREEITEM hItem, UINT nMask, LPCWSTR lpszItem, int nImage,
                           int nSelectedImage, UINT nState, UINT nStateMask, LPARAM lParam) {
    // The comparison turns the BOOL into a real bool.
    return WTL::CTreeViewCtrl(hTree).SetItem(hItem, nMask, lpszItem, nImage, nSelectedImage, nState, nStateMask,
                                             lParam) != FALSE;
}

} // namespace NER

using NER::NerTreeGetItemData;
using NER::NerTreeSetItem;
