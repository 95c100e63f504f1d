// CComboBox: CWindow over the layer's "ComboBox" class, its messages as members, in the shape of
// WTL's wrapper. Each member is one message to the control; what the control does with it is
// its behaviour note's (platform-gui/controls/combobox.h).
//
// Threads: as the control, on the thread that owns it.
#pragma once

#include <string>

#include "windows-gui/atl/atl-window.h"

namespace WTL {

template <class TBase = ATL::CWindow>
class CComboBoxT : public TBase {
public:
    CComboBoxT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CComboBoxT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return u"ComboBox"; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    // --- items ---
    int GetCount() const { return static_cast<int>(Send(CB_GETCOUNT)); }
    int AddString(LPCWSTR lpszString) { return static_cast<int>(Send(CB_ADDSTRING, 0, Ptr(lpszString))); }
    int InsertString(int nIndex, LPCWSTR lpszString) {
        return static_cast<int>(Send(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), Ptr(lpszString)));
    }
    int DeleteString(UINT nIndex) { return static_cast<int>(Send(CB_DELETESTRING, nIndex)); }
    void ResetContent() { Send(CB_RESETCONTENT); }
    int GetLBTextLen(int nIndex) const {
        return static_cast<int>(Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex)));
    }
    int GetLBText(int nIndex, LPWSTR lpszText) const {
        return static_cast<int>(
            Send(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszText)));
    }
    // The item's text; empty for an index out of range.
    std::u16string GetLBText(int nIndex) const {
        int n = GetLBTextLen(nIndex);
        if (n < 0)
            return std::u16string();
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        n = GetLBText(nIndex, s.data());
        s.resize(static_cast<size_t>(n < 0 ? 0 : n));
        return s;
    }
    DWORD_PTR GetItemData(int nIndex) const {
        return static_cast<DWORD_PTR>(Send(CB_GETITEMDATA, static_cast<WPARAM>(nIndex)));
    }
    int SetItemData(int nIndex, DWORD_PTR dwItemData) {
        return static_cast<int>(
            Send(CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
    }
    int FindString(int nStartAfter, LPCWSTR lpszString) const {
        return static_cast<int>(Send(CB_FINDSTRING, static_cast<WPARAM>(nStartAfter), Ptr(lpszString)));
    }
    int FindStringExact(int nIndexStart, LPCWSTR lpszFind) const {
        return static_cast<int>(Send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), Ptr(lpszFind)));
    }
    int SelectString(int nStartAfter, LPCWSTR lpszString) {
        return static_cast<int>(Send(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), Ptr(lpszString)));
    }

    // --- selection and the edit ---
    int GetCurSel() const { return static_cast<int>(Send(CB_GETCURSEL)); }
    int SetCurSel(int nSelect) { return static_cast<int>(Send(CB_SETCURSEL, static_cast<WPARAM>(nSelect))); }
    DWORD GetEditSel() const { return static_cast<DWORD>(Send(CB_GETEDITSEL)); }
    BOOL SetEditSel(int nStartChar, int nEndChar) {
        return static_cast<BOOL>(
            Send(CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(nStartChar), static_cast<WORD>(nEndChar))));
    }
    BOOL LimitText(int nMaxChars) {
        return static_cast<BOOL>(Send(CB_LIMITTEXT, static_cast<WPARAM>(nMaxChars)));
    }

    // --- the list ---
    void ShowDropDown(BOOL bShowIt = TRUE) { Send(CB_SHOWDROPDOWN, static_cast<WPARAM>(bShowIt)); }
    BOOL GetDroppedState() const { return static_cast<BOOL>(Send(CB_GETDROPPEDSTATE)); }
    void GetDroppedControlRect(RECT* lprect) const {
        Send(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(lprect));
    }
    int GetDroppedWidth() const { return static_cast<int>(Send(CB_GETDROPPEDWIDTH)); }
    int SetDroppedWidth(UINT nWidth) { return static_cast<int>(Send(CB_SETDROPPEDWIDTH, nWidth)); }
    UINT GetHorizontalExtent() const { return static_cast<UINT>(Send(CB_GETHORIZONTALEXTENT)); }
    void SetHorizontalExtent(UINT nExtent) { Send(CB_SETHORIZONTALEXTENT, nExtent); }
    int GetItemHeight(int nIndex) const {
        return static_cast<int>(Send(CB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex)));
    }
    int SetItemHeight(int nIndex, UINT cyItemHeight) {
        return static_cast<int>(
            Send(CB_SETITEMHEIGHT, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(cyItemHeight)));
    }
    BOOL GetExtendedUI() const { return static_cast<BOOL>(Send(CB_GETEXTENDEDUI)); }
    int SetExtendedUI(BOOL bExtended = TRUE) {
        return static_cast<int>(Send(CB_SETEXTENDEDUI, static_cast<WPARAM>(bExtended)));
    }
    int GetTopIndex() const { return static_cast<int>(Send(CB_GETTOPINDEX)); }
    int SetTopIndex(int nIndex) {
        return static_cast<int>(Send(CB_SETTOPINDEX, static_cast<WPARAM>(nIndex)));
    }
    int GetMinVisible() const { return static_cast<int>(Send(CB_GETMINVISIBLE)); }
    BOOL SetMinVisible(int nMinVisible) {
        return static_cast<BOOL>(Send(CB_SETMINVISIBLE, static_cast<WPARAM>(nMinVisible)));
    }
    BOOL GetComboBoxInfo(COMBOBOXINFO* pComboBoxInfo) const {
        return ::GetComboBoxInfo(this->m_hWnd, pComboBoxInfo);
    }

private:
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(this->m_hWnd, msg, wp, lp);
    }
    static LPARAM Ptr(LPCWSTR s) { return reinterpret_cast<LPARAM>(s); }
};

using CComboBox = CComboBoxT<ATL::CWindow>;

} // namespace WTL
