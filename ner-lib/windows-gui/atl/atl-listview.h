// CHeaderCtrl and CListViewCtrl: CWindow over the layer's "SysHeader32" and "SysListView32"
// classes, their messages as members.
//
// Threads: as CWindow.
#pragma once

#include <string>

#include "windows-gui/atl/atl-window.h"

namespace WTL {

template <class TBase = ATL::CWindow>
class CHeaderCtrlT : public TBase {
public:
    CHeaderCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CHeaderCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return WC_HEADERW; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    int GetItemCount() const { return static_cast<int>(this->SendMessage(HDM_GETITEMCOUNT)); }
    int InsertItem(int nIndex, HDITEMW* phdi) {
        return static_cast<int>(
            this->SendMessage(HDM_INSERTITEMW, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(phdi)));
    }
    // An item of text and width at the end.
    int AddItem(LPCWSTR text, int width, int fmt = HDF_LEFT) {
        HDITEMW it{};
        it.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        it.pszText = const_cast<LPWSTR>(text);
        it.cxy = width;
        it.fmt = fmt | HDF_STRING;
        return InsertItem(GetItemCount(), &it);
    }
    BOOL DeleteItem(int nIndex) {
        return static_cast<BOOL>(this->SendMessage(HDM_DELETEITEM, static_cast<WPARAM>(nIndex)));
    }
    BOOL GetItem(int nIndex, HDITEMW* phdi) const {
        return static_cast<BOOL>(
            this->SendMessage(HDM_GETITEMW, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(phdi)));
    }
    BOOL SetItem(int nIndex, HDITEMW* phdi) {
        return static_cast<BOOL>(
            this->SendMessage(HDM_SETITEMW, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(phdi)));
    }
    BOOL GetItemRect(int nIndex, LPRECT lpItemRect) const {
        return static_cast<BOOL>(this->SendMessage(HDM_GETITEMRECT, static_cast<WPARAM>(nIndex),
                                                   reinterpret_cast<LPARAM>(lpItemRect)));
    }
    BOOL Layout(HDLAYOUT* pHeaderLayout) {
        return static_cast<BOOL>(this->SendMessage(HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(pHeaderLayout)));
    }
    int HitTest(HDHITTESTINFO* pHitTestInfo) const {
        return static_cast<int>(this->SendMessage(HDM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    HIMAGELIST GetImageList() const {
        return reinterpret_cast<HIMAGELIST>(this->SendMessage(HDM_GETIMAGELIST));
    }
    HIMAGELIST SetImageList(HIMAGELIST hImageList) {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(hImageList)));
    }
    int OrderToIndex(int nOrder) const {
        return static_cast<int>(this->SendMessage(HDM_ORDERTOINDEX, static_cast<WPARAM>(nOrder)));
    }
    BOOL GetOrderArray(int nSize, int* lpnArray) const {
        return static_cast<BOOL>(this->SendMessage(HDM_GETORDERARRAY, static_cast<WPARAM>(nSize),
                                                   reinterpret_cast<LPARAM>(lpnArray)));
    }
    BOOL SetOrderArray(int nSize, int* lpnArray) {
        return static_cast<BOOL>(this->SendMessage(HDM_SETORDERARRAY, static_cast<WPARAM>(nSize),
                                                   reinterpret_cast<LPARAM>(lpnArray)));
    }
};

template <class TBase = ATL::CWindow>
class CListViewCtrlT : public TBase {
public:
    CListViewCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CListViewCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return WC_LISTVIEWW; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    // Items.
    int GetItemCount() const { return static_cast<int>(this->SendMessage(LVM_GETITEMCOUNT)); }
    BOOL SetItemCount(int nItems) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(nItems)));
    }
    int InsertItem(const LVITEMW* pItem) {
        return static_cast<int>(this->SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    int InsertItem(int nItem, LPCWSTR lpszItem) {
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        it.iItem = nItem;
        it.pszText = const_cast<LPWSTR>(lpszItem);
        return InsertItem(&it);
    }
    int InsertItem(int nItem, LPCWSTR lpszItem, int nImage) {
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        it.iItem = nItem;
        it.pszText = const_cast<LPWSTR>(lpszItem);
        it.iImage = nImage;
        return InsertItem(&it);
    }
    int InsertItem(UINT nMask, int nItem, LPCWSTR lpszItem, UINT nState, UINT nStateMask, int nImage,
                   LPARAM lParam) {
        LVITEMW it{};
        it.mask = nMask;
        it.iItem = nItem;
        it.pszText = const_cast<LPWSTR>(lpszItem);
        it.state = nState;
        it.stateMask = nStateMask;
        it.iImage = nImage;
        it.lParam = lParam;
        return InsertItem(&it);
    }
    int AddItem(int nItem, int nSubItem, LPCWSTR strItem, int nImageIndex = -3) {
        LVITEMW it{};
        it.mask = LVIF_TEXT | (nImageIndex != -3 ? LVIF_IMAGE : 0);
        it.iItem = nItem;
        it.iSubItem = nSubItem;
        it.pszText = const_cast<LPWSTR>(strItem);
        it.iImage = nImageIndex;
        if (nSubItem == 0)
            return InsertItem(&it);
        return SetItem(&it) ? nItem : -1;
    }
    BOOL DeleteItem(int nItem) {
        return static_cast<BOOL>(this->SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(this->SendMessage(LVM_DELETEALLITEMS)); }
    BOOL GetItem(LVITEMW* pItem) const {
        return static_cast<BOOL>(this->SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    BOOL SetItem(const LVITEMW* pItem) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    int GetItemText(int nItem, int nSubItem, LPWSTR lpszText, int nLen) const {
        LVITEMW it{};
        it.iSubItem = nSubItem;
        it.pszText = lpszText;
        it.cchTextMax = nLen;
        return static_cast<int>(
            this->SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&it)));
    }
    std::u16string GetItemText(int nItem, int nSubItem) const {
        char16_t buf[1024] = {};
        int n = GetItemText(nItem, nSubItem, buf, 1024);
        return std::u16string(buf, static_cast<size_t>(n > 0 ? n : 0));
    }
    BOOL SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
        LVITEMW it{};
        it.iSubItem = nSubItem;
        it.pszText = const_cast<LPWSTR>(lpszText);
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&it)));
    }
    UINT GetItemState(int nItem, UINT nMask) const {
        return static_cast<UINT>(
            this->SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), static_cast<LPARAM>(nMask)));
    }
    BOOL SetItemState(int nItem, UINT nState, UINT nStateMask) {
        LVITEMW it{};
        it.state = nState;
        it.stateMask = nStateMask;
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&it)));
    }
    DWORD_PTR GetItemData(int nItem) const {
        LVITEMW it{};
        it.mask = LVIF_PARAM;
        it.iItem = nItem;
        GetItem(&it);
        return static_cast<DWORD_PTR>(it.lParam);
    }
    BOOL SetItemData(int nItem, DWORD_PTR dwData) {
        LVITEMW it{};
        it.mask = LVIF_PARAM;
        it.iItem = nItem;
        it.lParam = static_cast<LPARAM>(dwData);
        return SetItem(&it);
    }
    int GetNextItem(int nItem, int nFlags) const {
        return static_cast<int>(
            this->SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(this->SendMessage(LVM_GETSELECTEDCOUNT)); }
    int GetSelectedIndex() const { return GetNextItem(-1, LVNI_ALL | LVNI_SELECTED); }
    // The item alone selected, focused and shown.
    BOOL SelectItem(int nIndex) {
        if (GetWindowLongW(this->m_hWnd, GWL_STYLE) & LVS_SINGLESEL)
            return SetItemState(nIndex, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED) &&
                   EnsureVisible(nIndex, FALSE);
        SetItemState(-1, 0, LVIS_SELECTED);
        BOOL ok = SetItemState(nIndex, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        if (ok) {
            SetSelectionMark(nIndex);
            EnsureVisible(nIndex, FALSE);
        }
        return ok;
    }
    int GetSelectionMark() const { return static_cast<int>(this->SendMessage(LVM_GETSELECTIONMARK)); }
    int SetSelectionMark(int nIndex) {
        return static_cast<int>(this->SendMessage(LVM_SETSELECTIONMARK, 0, nIndex));
    }
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) {
        return static_cast<BOOL>(
            this->SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
    }
    BOOL IsItemVisible(int nItem) const {
        return static_cast<BOOL>(this->SendMessage(LVM_ISITEMVISIBLE, static_cast<WPARAM>(nItem)));
    }
    BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
        lpRect->left = static_cast<LONG>(nCode);
        return static_cast<BOOL>(
            this->SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
    }
    BOOL GetSubItemRect(int nItem, int nSubItem, int nFlag, LPRECT lpRect) const {
        lpRect->top = nSubItem;
        lpRect->left = nFlag;
        return static_cast<BOOL>(this->SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(nItem),
                                                   reinterpret_cast<LPARAM>(lpRect)));
    }
    int HitTest(LVHITTESTINFO* pHitTestInfo) const {
        return static_cast<int>(this->SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    int HitTest(POINT pt, UINT* pFlags) const {
        LVHITTESTINFO info{};
        info.pt = pt;
        int item = HitTest(&info);
        if (pFlags != nullptr)
            *pFlags = info.flags;
        return item;
    }
    int SubItemHitTest(LVHITTESTINFO* pInfo) const {
        return static_cast<int>(this->SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(pInfo)));
    }
    int FindItem(LVFINDINFOW* pFindInfo, int nStart = -1) const {
        return static_cast<int>(this->SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(nStart),
                                                  reinterpret_cast<LPARAM>(pFindInfo)));
    }
    BOOL SortItems(PFNLVCOMPARE pfnCompare, LPARAM lParamSort) {
        return static_cast<BOOL>(this->SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(lParamSort),
                                                   reinterpret_cast<LPARAM>(pfnCompare)));
    }
    BOOL SortItemsEx(PFNLVCOMPARE pfnCompare, LPARAM lParamSort) {
        return static_cast<BOOL>(this->SendMessage(LVM_SORTITEMSEX, static_cast<WPARAM>(lParamSort),
                                                   reinterpret_cast<LPARAM>(pfnCompare)));
    }
    BOOL RedrawItems(int nFirst, int nLast) {
        return static_cast<BOOL>(this->SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(nFirst), nLast));
    }

    // Columns.
    int InsertColumn(int nCol, const LVCOLUMNW* pColumn) {
        return static_cast<int>(this->SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol),
                                                  reinterpret_cast<LPARAM>(pColumn)));
    }
    int InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1) {
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_FMT;
        col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
        col.fmt = nFormat;
        if (nWidth != -1) {
            col.mask |= LVCF_WIDTH;
            col.cx = nWidth;
        }
        if (nSubItem != -1) {
            col.mask |= LVCF_SUBITEM;
            col.iSubItem = nSubItem;
        }
        return InsertColumn(nCol, &col);
    }
    BOOL DeleteColumn(int nCol) {
        return static_cast<BOOL>(this->SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(nCol)));
    }
    BOOL GetColumn(int nCol, LVCOLUMNW* pColumn) const {
        return static_cast<BOOL>(
            this->SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    BOOL SetColumn(int nCol, const LVCOLUMNW* pColumn) {
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    int GetColumnWidth(int nCol) const {
        return static_cast<int>(this->SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol)));
    }
    BOOL SetColumnWidth(int nCol, int cx) {
        return static_cast<BOOL>(
            this->SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
    }
    BOOL GetColumnOrderArray(int nCount, int* lpnArray) const {
        return static_cast<BOOL>(this->SendMessage(LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(nCount),
                                                   reinterpret_cast<LPARAM>(lpnArray)));
    }
    BOOL SetColumnOrderArray(int nCount, int* lpnArray) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETCOLUMNORDERARRAY, static_cast<WPARAM>(nCount),
                                                   reinterpret_cast<LPARAM>(lpnArray)));
    }
    CHeaderCtrlT<ATL::CWindow> GetHeader() const {
        return CHeaderCtrlT<ATL::CWindow>(reinterpret_cast<HWND>(this->SendMessage(LVM_GETHEADER)));
    }

    // Looks, scrolling and editing.
    DWORD GetExtendedListViewStyle() const {
        return static_cast<DWORD>(this->SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
    DWORD SetExtendedListViewStyle(DWORD dwExStyle, DWORD dwExMask = 0) {
        return static_cast<DWORD>(
            this->SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, dwExMask, static_cast<LPARAM>(dwExStyle)));
    }
    HIMAGELIST GetImageList(int nImageListType) const {
        return reinterpret_cast<HIMAGELIST>(
            this->SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(nImageListType)));
    }
    HIMAGELIST SetImageList(HIMAGELIST hImageList, int nImageList) {
        return reinterpret_cast<HIMAGELIST>(this->SendMessage(
            LVM_SETIMAGELIST, static_cast<WPARAM>(nImageList), reinterpret_cast<LPARAM>(hImageList)));
    }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(this->SendMessage(LVM_GETBKCOLOR)); }
    BOOL SetBkColor(COLORREF cr) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(cr)));
    }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(this->SendMessage(LVM_GETTEXTCOLOR)); }
    BOOL SetTextColor(COLORREF cr) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(cr)));
    }
    COLORREF GetTextBkColor() const { return static_cast<COLORREF>(this->SendMessage(LVM_GETTEXTBKCOLOR)); }
    BOOL SetTextBkColor(COLORREF cr) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(cr)));
    }
    int GetStringWidth(LPCWSTR lpsz) const {
        return static_cast<int>(this->SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(lpsz)));
    }
    int GetTopIndex() const { return static_cast<int>(this->SendMessage(LVM_GETTOPINDEX)); }
    int GetCountPerPage() const { return static_cast<int>(this->SendMessage(LVM_GETCOUNTPERPAGE)); }
    BOOL GetOrigin(LPPOINT lpPoint) const {
        return static_cast<BOOL>(this->SendMessage(LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(lpPoint)));
    }
    BOOL Scroll(SIZE size) {
        return static_cast<BOOL>(this->SendMessage(LVM_SCROLL, static_cast<WPARAM>(size.cx), size.cy));
    }
    HWND EditLabel(int nItem) {
        return reinterpret_cast<HWND>(this->SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(nItem)));
    }
    HWND GetEditControl() const { return reinterpret_cast<HWND>(this->SendMessage(LVM_GETEDITCONTROL)); }
    void CancelEditLabel() { this->SendMessage(LVM_CANCELEDITLABEL); }
    BOOL SetInsertMark(LVINSERTMARK* pim) {
        return static_cast<BOOL>(this->SendMessage(LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(pim)));
    }
    BOOL GetInsertMark(LVINSERTMARK* pim) const {
        return static_cast<BOOL>(this->SendMessage(LVM_GETINSERTMARK, 0, reinterpret_cast<LPARAM>(pim)));
    }
    int GetInsertMarkRect(LPRECT lpRect) const {
        return static_cast<int>(
            this->SendMessage(LVM_GETINSERTMARKRECT, 0, reinterpret_cast<LPARAM>(lpRect)));
    }
    BOOL InsertMarkHitTest(LPPOINT lpPoint, LVINSERTMARK* pim) const {
        return static_cast<BOOL>(this->SendMessage(LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(lpPoint),
                                                   reinterpret_cast<LPARAM>(pim)));
    }
    COLORREF SetInsertMarkColor(COLORREF clr) {
        return static_cast<COLORREF>(this->SendMessage(LVM_SETINSERTMARKCOLOR, 0, static_cast<LPARAM>(clr)));
    }
    COLORREF GetInsertMarkColor() const {
        return static_cast<COLORREF>(this->SendMessage(LVM_GETINSERTMARKCOLOR));
    }
};

using CHeaderCtrl = CHeaderCtrlT<ATL::CWindow>;
using CListViewCtrl = CListViewCtrlT<ATL::CWindow>;

} // namespace WTL

using WTL::CHeaderCtrl;
using WTL::CListViewCtrl;
