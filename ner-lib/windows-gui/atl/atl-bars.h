// WTL's bar wrappers: CToolBarCtrl, CReBarCtrl and CStatusBarCtrl, CWindow over the layer's
// "ToolbarWindow32", "ReBarWindow32" and "msctls_statusbar32" with their messages as members;
// CMultiPaneStatusBarCtrl, a status bar whose panes are named by command ids.
//
// CMultiPaneStatusBarCtrl: SetPanes takes the panes' ids, ID_DEFAULT_PANE for the one that
// takes what the others leave (the first pane usually). A pane is as wide as its id's string
// resource (the text, 3 pixels in on each side, and the edges), 100 pixels when there is no
// such string, until SetPaneWidth; with bSetText the panes show those strings. The panes are
// laid out again on every WM_SIZE (as frames send it): the default pane takes the client's width
// less the other panes, the gaps between parts and the size grip, and the last part runs to
// the edge.
//
// Threads: as CWindow.
#pragma once

#include <string>
#include <vector>

#include "windows-gui/atl/atl-windowimpl.h"

namespace WTL {

template <class TBase = ATL::CWindow>
class CToolBarCtrlT : public TBase {
public:
    CToolBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CToolBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return TOOLBARCLASSNAMEW; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        HWND h = TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                               reinterpret_cast<HMENU>(nID), lpCreateParam);
        if (h != nullptr)
            SetButtonStructSize();
        return h;
    }

    BOOL IsButtonEnabled(int nID) const { return Send(TB_ISBUTTONENABLED, nID) != 0; }
    BOOL IsButtonChecked(int nID) const { return Send(TB_ISBUTTONCHECKED, nID) != 0; }
    BOOL IsButtonPressed(int nID) const { return Send(TB_ISBUTTONPRESSED, nID) != 0; }
    BOOL IsButtonHidden(int nID) const { return Send(TB_ISBUTTONHIDDEN, nID) != 0; }
    int GetState(int nID) const { return static_cast<int>(Send(TB_GETSTATE, nID)); }
    BOOL SetState(int nID, UINT nState) { return Send(TB_SETSTATE, nID, MAKELONG(nState, 0)) != 0; }
    BOOL EnableButton(int nID, BOOL bEnable = TRUE) {
        return Send(TB_ENABLEBUTTON, nID, MAKELONG(bEnable, 0)) != 0;
    }
    BOOL CheckButton(int nID, BOOL bCheck = TRUE) {
        return Send(TB_CHECKBUTTON, nID, MAKELONG(bCheck, 0)) != 0;
    }
    BOOL PressButton(int nID, BOOL bPress = TRUE) {
        return Send(TB_PRESSBUTTON, nID, MAKELONG(bPress, 0)) != 0;
    }
    BOOL HideButton(int nID, BOOL bHide = TRUE) { return Send(TB_HIDEBUTTON, nID, MAKELONG(bHide, 0)) != 0; }
    BOOL Indeterminate(int nID, BOOL b = TRUE) { return Send(TB_INDETERMINATE, nID, MAKELONG(b, 0)) != 0; }

    BOOL GetButton(int nIndex, TBBUTTON* pButton) const {
        return Send(TB_GETBUTTON, nIndex, Ptr(pButton)) != 0;
    }
    int GetButtonCount() const { return static_cast<int>(Send(TB_BUTTONCOUNT)); }
    BOOL GetItemRect(int nIndex, RECT* pRect) const { return Send(TB_GETITEMRECT, nIndex, Ptr(pRect)) != 0; }
    BOOL GetRect(int nID, RECT* pRect) const { return Send(TB_GETRECT, nID, Ptr(pRect)) != 0; }
    void SetButtonStructSize(int nSize = sizeof(TBBUTTON)) { Send(TB_BUTTONSTRUCTSIZE, nSize); }
    BOOL SetButtonSize(int cx, int cy) { return Send(TB_SETBUTTONSIZE, 0, MAKELONG(cx, cy)) != 0; }
    SIZE GetButtonSize() const {
        auto v = static_cast<DWORD>(Send(TB_GETBUTTONSIZE));
        return SIZE{LOWORD(v), HIWORD(v)};
    }
    BOOL SetBitmapSize(int cx, int cy) { return Send(TB_SETBITMAPSIZE, 0, MAKELONG(cx, cy)) != 0; }
    BOOL SetButtonWidth(int cxMin, int cxMax) {
        return Send(TB_SETBUTTONWIDTH, 0, MAKELONG(cxMin, cxMax)) != 0;
    }
    HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(Send(TB_GETIMAGELIST)); }
    HIMAGELIST SetImageList(HIMAGELIST h) {
        return reinterpret_cast<HIMAGELIST>(Send(TB_SETIMAGELIST, 0, Ptr(h)));
    }
    HIMAGELIST GetHotImageList() const { return reinterpret_cast<HIMAGELIST>(Send(TB_GETHOTIMAGELIST)); }
    HIMAGELIST SetHotImageList(HIMAGELIST h) {
        return reinterpret_cast<HIMAGELIST>(Send(TB_SETHOTIMAGELIST, 0, Ptr(h)));
    }
    HIMAGELIST GetDisabledImageList() const {
        return reinterpret_cast<HIMAGELIST>(Send(TB_GETDISABLEDIMAGELIST));
    }
    HIMAGELIST SetDisabledImageList(HIMAGELIST h) {
        return reinterpret_cast<HIMAGELIST>(Send(TB_SETDISABLEDIMAGELIST, 0, Ptr(h)));
    }
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(Send(TB_GETEXTENDEDSTYLE)); }
    DWORD SetExtendedStyle(DWORD dwStyle, DWORD dwMask = 0) {
        return static_cast<DWORD>(Send(TB_SETEXTENDEDSTYLE, dwMask, static_cast<LPARAM>(dwStyle)));
    }
    // The toolbar's window style, through TB_GETSTYLE and TB_SETSTYLE (which lays it out again).
    DWORD GetStyle() const { return static_cast<DWORD>(Send(TB_GETSTYLE)); }
    void SetStyle(DWORD dwStyle) { Send(TB_SETSTYLE, 0, static_cast<LPARAM>(dwStyle)); }
    int GetButtonInfo(int nID, TBBUTTONINFOW* pInfo) const {
        return static_cast<int>(Send(TB_GETBUTTONINFOW, nID, Ptr(pInfo)));
    }
    BOOL SetButtonInfo(int nID, TBBUTTONINFOW* pInfo) {
        return Send(TB_SETBUTTONINFOW, nID, Ptr(pInfo)) != 0;
    }
    BOOL SetButtonInfo(int nID, DWORD dwMask, BYTE fsStyle, BYTE fsState, LPCWSTR lpszItem, int iImage,
                       WORD cx, int iCommand, DWORD_PTR lParam) {
        TBBUTTONINFOW info{};
        info.cbSize = sizeof info;
        info.dwMask = dwMask;
        info.idCommand = iCommand;
        info.iImage = iImage;
        info.fsState = fsState;
        info.fsStyle = fsStyle;
        info.cx = cx;
        info.lParam = lParam;
        info.pszText = const_cast<LPWSTR>(lpszItem);
        return SetButtonInfo(nID, &info);
    }
    std::u16string GetButtonText(int nID) const {
        LRESULT n = Send(TB_GETBUTTONTEXTW, nID);
        if (n < 0)
            return {};
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        Send(TB_GETBUTTONTEXTW, nID, Ptr(s.data()));
        s.resize(static_cast<size_t>(n));
        return s;
    }
    int GetHotItem() const { return static_cast<int>(Send(TB_GETHOTITEM)); }
    int SetHotItem(int nItem) { return static_cast<int>(Send(TB_SETHOTITEM, nItem)); }
    int GetRows() const { return static_cast<int>(Send(TB_GETROWS)); }
    BOOL GetMaxSize(SIZE* pSize) const { return Send(TB_GETMAXSIZE, 0, Ptr(pSize)) != 0; }
    void GetPadding(SIZE* pPadding) const {
        auto v = static_cast<DWORD>(Send(TB_GETPADDING));
        *pPadding = SIZE{LOWORD(v), HIWORD(v)};
    }
    void SetPadding(int cx, int cy, SIZE* pOld = nullptr) {
        auto v = static_cast<DWORD>(Send(TB_SETPADDING, 0, MAKELONG(cx, cy)));
        if (pOld != nullptr)
            *pOld = SIZE{LOWORD(v), HIWORD(v)};
    }
    BOOL SetIndent(int nIndent) { return Send(TB_SETINDENT, nIndent) != 0; }
    HWND SetNotifyWnd(HWND hWnd) {
        return reinterpret_cast<HWND>(Send(TB_SETPARENT, reinterpret_cast<WPARAM>(hWnd)));
    }
    HWND GetToolTips() const { return reinterpret_cast<HWND>(Send(TB_GETTOOLTIPS)); }

    BOOL AddButtons(int nNumButtons, const TBBUTTON* pButtons) {
        return Send(TB_ADDBUTTONSW, nNumButtons, Ptr(pButtons)) != 0;
    }
    BOOL InsertButton(int nIndex, const TBBUTTON* pButton) {
        return Send(TB_INSERTBUTTONW, nIndex, Ptr(pButton)) != 0;
    }
    BOOL InsertButton(int nIndex, int iCommand, BYTE fsStyle, BYTE fsState, int iBitmap, INT_PTR iString,
                      DWORD_PTR lParam) {
        TBBUTTON b{};
        b.iBitmap = iBitmap;
        b.idCommand = iCommand;
        b.fsState = fsState;
        b.fsStyle = fsStyle;
        b.dwData = lParam;
        b.iString = iString;
        return InsertButton(nIndex, &b);
    }
    BOOL AddButton(int iCommand, BYTE fsStyle, BYTE fsState, int iBitmap, LPCWSTR lpszItem,
                   DWORD_PTR lParam) {
        return InsertButton(-1, iCommand, fsStyle, fsState, iBitmap,
                            lpszItem != nullptr ? reinterpret_cast<INT_PTR>(lpszItem) : -1, lParam);
    }
    BOOL DeleteButton(int nIndex) { return Send(TB_DELETEBUTTON, nIndex) != 0; }
    int CommandToIndex(UINT nID) const { return static_cast<int>(Send(TB_COMMANDTOINDEX, nID)); }
    // strings: one after the other, each ended by a null, the whole ended by a second null.
    int AddStrings(LPCWSTR lpszStrings) { return static_cast<int>(Send(TB_ADDSTRINGW, 0, Ptr(lpszStrings))); }
    void AutoSize() { Send(TB_AUTOSIZE); }
    int HitTest(POINT* pPt) const { return static_cast<int>(Send(TB_HITTEST, 0, Ptr(pPt))); }

private:
    template <class W = WPARAM>
    LRESULT Send(UINT m, W w = 0, LPARAM l = 0) const {
        return ::SendMessageW(this->m_hWnd, m, static_cast<WPARAM>(w), l);
    }
    template <class P>
    static LPARAM Ptr(P* p) {
        return reinterpret_cast<LPARAM>(p);
    }
};
using CToolBarCtrl = CToolBarCtrlT<ATL::CWindow>;

template <class TBase = ATL::CWindow>
class CReBarCtrlT : public TBase {
public:
    CReBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CReBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return REBARCLASSNAMEW; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    UINT GetBandCount() const { return static_cast<UINT>(Send(RB_GETBANDCOUNT)); }
    BOOL GetBandInfo(int nBand, REBARBANDINFOW* p) const { return Send(RB_GETBANDINFOW, nBand, Ptr(p)) != 0; }
    BOOL SetBandInfo(int nBand, REBARBANDINFOW* p) { return Send(RB_SETBANDINFOW, nBand, Ptr(p)) != 0; }
    BOOL GetBarInfo(REBARINFO* p) const { return Send(RB_GETBARINFO, 0, Ptr(p)) != 0; }
    BOOL SetBarInfo(REBARINFO* p) { return Send(RB_SETBARINFO, 0, Ptr(p)) != 0; }
    HIMAGELIST GetImageList() const {
        REBARINFO info{sizeof info, RBIM_IMAGELIST, nullptr};
        GetBarInfo(&info);
        return info.himl;
    }
    BOOL SetImageList(HIMAGELIST h) {
        REBARINFO info{sizeof info, RBIM_IMAGELIST, h};
        return SetBarInfo(&info);
    }
    UINT GetRowCount() const { return static_cast<UINT>(Send(RB_GETROWCOUNT)); }
    UINT GetRowHeight(int nBand) const { return static_cast<UINT>(Send(RB_GETROWHEIGHT, nBand)); }
    UINT GetBarHeight() const { return static_cast<UINT>(Send(RB_GETBARHEIGHT)); }
    BOOL GetRect(int nBand, RECT* pRect) const { return Send(RB_GETRECT, nBand, Ptr(pRect)) != 0; }
    void GetBandBorders(int nBand, RECT* pRect) const { Send(RB_GETBANDBORDERS, nBand, Ptr(pRect)); }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(Send(RB_GETBKCOLOR)); }
    COLORREF SetBkColor(COLORREF c) {
        return static_cast<COLORREF>(Send(RB_SETBKCOLOR, 0, static_cast<LPARAM>(c)));
    }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(Send(RB_GETTEXTCOLOR)); }
    COLORREF SetTextColor(COLORREF c) {
        return static_cast<COLORREF>(Send(RB_SETTEXTCOLOR, 0, static_cast<LPARAM>(c)));
    }
    BOOL InsertBand(int nBand, REBARBANDINFOW* p) { return Send(RB_INSERTBANDW, nBand, Ptr(p)) != 0; }
    BOOL AddBand(REBARBANDINFOW* p) { return InsertBand(-1, p); }
    BOOL DeleteBand(int nBand) { return Send(RB_DELETEBAND, nBand) != 0; }
    int IdToIndex(UINT uBandID) const { return static_cast<int>(Send(RB_IDTOINDEX, uBandID)); }
    int HitTest(RBHITTESTINFO* p) const { return static_cast<int>(Send(RB_HITTEST, 0, Ptr(p))); }
    // bIdeal is accepted for the interface; the band takes all its row can spare either way.
    void MaximizeBand(int nBand, BOOL bIdeal = FALSE) { Send(RB_MAXIMIZEBAND, nBand, bIdeal); }
    void MinimizeBand(int nBand) { Send(RB_MINIMIZEBAND, nBand); }
    BOOL ShowBand(int nBand, BOOL bShow) { return Send(RB_SHOWBAND, nBand, bShow) != 0; }

private:
    template <class W = WPARAM>
    LRESULT Send(UINT m, W w = 0, LPARAM l = 0) const {
        return ::SendMessageW(this->m_hWnd, m, static_cast<WPARAM>(w), l);
    }
    template <class P>
    static LPARAM Ptr(P* p) {
        return reinterpret_cast<LPARAM>(p);
    }
};
using CReBarCtrl = CReBarCtrlT<ATL::CWindow>;

template <class TBase = ATL::CWindow>
class CStatusBarCtrlT : public TBase {
public:
    CStatusBarCtrlT(HWND hWnd = nullptr) : TBase(hWnd) {}
    CStatusBarCtrlT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }
    static LPCWSTR GetWndClassName() { return STATUSCLASSNAMEW; }

    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT_PTR nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(nID), lpCreateParam);
    }

    int GetParts(int nParts, int* pParts) const {
        return static_cast<int>(Send(SB_GETPARTS, nParts, Ptr(pParts)));
    }
    BOOL SetParts(int nParts, const int* pWidths) { return Send(SB_SETPARTS, nParts, Ptr(pWidths)) != 0; }
    int GetTextLength(int nPane, int* pType = nullptr) const {
        auto v = static_cast<DWORD>(Send(SB_GETTEXTLENGTHW, nPane));
        if (pType != nullptr)
            *pType = HIWORD(v);
        return LOWORD(v);
    }
    int GetText(int nPane, LPWSTR lpszText, int* pType = nullptr) const {
        auto v = static_cast<DWORD>(Send(SB_GETTEXTW, nPane, Ptr(lpszText)));
        if (pType != nullptr)
            *pType = HIWORD(v);
        return LOWORD(v);
    }
    std::u16string GetText(int nPane, int* pType = nullptr) const {
        int n = GetTextLength(nPane, pType);
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        GetText(nPane, s.data());
        s.resize(static_cast<size_t>(n));
        return s;
    }
    BOOL SetText(int nPane, LPCWSTR lpszText, int nType = 0) {
        return Send(SB_SETTEXTW, static_cast<WPARAM>((nPane & 0xFF) | nType), Ptr(lpszText)) != 0;
    }
    BOOL GetRect(int nPane, RECT* pRect) const { return Send(SB_GETRECT, nPane, Ptr(pRect)) != 0; }
    BOOL GetBorders(int* pBorders) const { return Send(SB_GETBORDERS, 0, Ptr(pBorders)) != 0; }
    void SetMinHeight(int nMin) { Send(SB_SETMINHEIGHT, nMin); }
    BOOL SetSimple(BOOL bSimple = TRUE) { return Send(SB_SIMPLE, bSimple) != 0; }
    BOOL IsSimple() const { return Send(SB_ISSIMPLE) != 0; }
    HICON GetIcon(int nPane) const { return reinterpret_cast<HICON>(Send(SB_GETICON, nPane)); }
    BOOL SetIcon(int nPane, HICON hIcon) { return Send(SB_SETICON, nPane, Ptr(hIcon)) != 0; }
    void SetTipText(int nPane, LPCWSTR lpstrText) { Send(SB_SETTIPTEXTW, nPane, Ptr(lpstrText)); }
    void GetTipText(int nPane, LPWSTR lpstrText, int nSize) const {
        Send(SB_GETTIPTEXTW, static_cast<WPARAM>(MAKEWPARAM(nPane, nSize)), Ptr(lpstrText));
    }
    COLORREF SetBkColor(COLORREF c) {
        return static_cast<COLORREF>(Send(SB_SETBKCOLOR, 0, static_cast<LPARAM>(c)));
    }

private:
    template <class W = WPARAM>
    LRESULT Send(UINT m, W w = 0, LPARAM l = 0) const {
        return ::SendMessageW(this->m_hWnd, m, static_cast<WPARAM>(w), l);
    }
    template <class P>
    static LPARAM Ptr(P* p) {
        return reinterpret_cast<LPARAM>(p);
    }
};
using CStatusBarCtrl = CStatusBarCtrlT<ATL::CWindow>;

constexpr int ID_DEFAULT_PANE = 0;
constexpr UINT ATL_IDW_STATUS_BAR = 0xE801;

template <class T, class TBase = CStatusBarCtrl>
class CMultiPaneStatusBarCtrlImpl : public ATL::CWindowImpl<T, TBase> {
public:
    using ATL::CWindowImpl<T, TBase>::StartWindowProc;
    DECLARE_WND_SUPERCLASS(nullptr, TBase::GetWndClassName())

    static constexpr int kUnloadedWidth = 100;
    static constexpr int kTextMargin = 8; // 3 pixels in on each side and the edges

    HWND Create(HWND hWndParent, LPCWSTR lpstrText,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                UINT nID = ATL_IDW_STATUS_BAR) {
        RECT r{0, 0, 0, 0};
        return ATL::CWindowImpl<T, TBase>::Create(hWndParent, &r, lpstrText, dwStyle, 0, nID);
    }

    // The first pane's text from the string resource nTextID (none when it does not load).
    HWND Create(HWND hWndParent, UINT nTextID,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                UINT nID = ATL_IDW_STATUS_BAR) {
        char16_t text[256]{};
        ::LoadStringW(::GetModuleHandleW(nullptr), nTextID, text, 256);
        return Create(hWndParent, text, dwStyle, nID);
    }

    BOOL SetPanes(const int* pPanes, int nPanes, bool bSetText = true) {
        if (this->m_hWnd == nullptr || pPanes == nullptr || nPanes <= 0 || nPanes > 256)
            return FALSE;
        m_ids.assign(pPanes, pPanes + nPanes);
        m_widths.assign(static_cast<size_t>(nPanes), 0);
        for (size_t i = 0; i < m_ids.size(); ++i) {
            if (m_ids[i] == ID_DEFAULT_PANE)
                continue;
            char16_t buf[256]{};
            int n = ::LoadStringW(::GetModuleHandleW(nullptr), static_cast<UINT>(m_ids[i]), buf, 256);
            m_widths[i] =
                n > 0 ? TextWidth(std::u16string(buf, static_cast<size_t>(n))) + kTextMargin : kUnloadedWidth;
            if (bSetText && n > 0)
                this->SetText(static_cast<int>(i), buf);
        }
        UpdatePanesLayout();
        return TRUE;
    }
    int GetPaneCount() const { return static_cast<int>(m_ids.size()); }
    int GetPaneIndexFromID(int nPaneID) const {
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_ids[i] == nPaneID)
                return static_cast<int>(i);
        return -1;
    }
    BOOL SetPaneWidth(int nPaneID, int cxWidth) {
        int i = GetPaneIndexFromID(nPaneID);
        if (i < 0 || nPaneID == ID_DEFAULT_PANE)
            return FALSE;
        m_widths[static_cast<size_t>(i)] = cxWidth;
        UpdatePanesLayout();
        return TRUE;
    }
    BOOL GetPaneText(int nPaneID, std::u16string& text, int* pType = nullptr) const {
        int i = GetPaneIndexFromID(nPaneID);
        if (i < 0)
            return FALSE;
        text = this->GetText(i, pType);
        return TRUE;
    }
    // Copies the text into lpstrText (room for it and its null: GetPaneText's length + 1).
    BOOL GetPaneText(int nPaneID, LPWSTR lpstrText, int* pcchLength = nullptr, int* pnType = nullptr) const {
        int i = GetPaneIndexFromID(nPaneID);
        if (i < 0)
            return FALSE;
        int n = lpstrText != nullptr ? this->GetText(i, lpstrText, pnType) : this->GetTextLength(i, pnType);
        if (pcchLength != nullptr)
            *pcchLength = n;
        return TRUE;
    }
    BOOL SetPaneText(int nPaneID, LPCWSTR lpstrText, int nType = 0) {
        int i = GetPaneIndexFromID(nPaneID);
        return i >= 0 && this->SetText(i, lpstrText, nType);
    }
    BOOL GetPaneRect(int nPaneID, RECT* pRect) const {
        int i = GetPaneIndexFromID(nPaneID);
        return i >= 0 && this->GetRect(i, pRect);
    }
    BOOL SetPaneIcon(int nPaneID, HICON hIcon) {
        int i = GetPaneIndexFromID(nPaneID);
        return i >= 0 && this->SetIcon(i, hIcon);
    }
    HICON GetPaneIcon(int nPaneID) const {
        int i = GetPaneIndexFromID(nPaneID);
        return i >= 0 ? this->GetIcon(i) : nullptr;
    }
    BOOL SetPaneTipText(int nPaneID, LPCWSTR lpstrText) {
        int i = GetPaneIndexFromID(nPaneID);
        if (i < 0)
            return FALSE;
        this->SetTipText(i, lpstrText);
        return TRUE;
    }

    // The parts' right edges from the panes' widths: the default pane takes what is left.
    BOOL UpdatePanesLayout() {
        if (m_ids.empty())
            return FALSE;
        RECT client{};
        ::GetClientRect(this->m_hWnd, &client);
        int borders[3]{0, 0, 0};
        this->GetBorders(borders);
        int gaps = borders[2] * static_cast<int>(m_ids.size() - 1);
        int grip = (this->GetStyle() & SBARS_SIZEGRIP) ? ::GetSystemMetrics(SM_CXVSCROLL) : 0;
        int fixed = 0;
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_ids[i] != ID_DEFAULT_PANE)
                fixed += m_widths[i];
        int rest = client.right - borders[0] - fixed - gaps - grip;
        std::vector<int> rights(m_ids.size());
        int x = borders[0];
        for (size_t i = 0; i < m_ids.size(); ++i) {
            x += m_ids[i] == ID_DEFAULT_PANE ? std::max(rest, 0) : m_widths[i];
            rights[i] = x;
            x += borders[2];
        }
        rights.back() = -1;
        return this->SetParts(static_cast<int>(rights.size()), rights.data());
    }

    BEGIN_MSG_MAP(CMultiPaneStatusBarCtrlImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    END_MSG_MAP()

    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        LRESULT r = this->DefWindowProc(uMsg, wParam, lParam);
        UpdatePanesLayout();
        return r;
    }

protected:
    int TextWidth(const std::u16string& text) const {
        HDC dc = ::GetDC(this->m_hWnd);
        auto font = reinterpret_cast<HFONT>(::SendMessageW(this->m_hWnd, WM_GETFONT, 0, 0));
        HGDIOBJ old = ::SelectObject(dc, font != nullptr ? reinterpret_cast<HGDIOBJ>(font)
                                                         : ::GetStockObject(DEFAULT_GUI_FONT));
        SIZE size{0, 0};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(this->m_hWnd, dc);
        return size.cx;
    }

    std::vector<int> m_ids;
    std::vector<int> m_widths;
};

class CMultiPaneStatusBarCtrl : public CMultiPaneStatusBarCtrlImpl<CMultiPaneStatusBarCtrl> {
public:
    DECLARE_WND_SUPERCLASS(u"WTL_MultiPaneStatusBar", STATUSCLASSNAMEW)
};

} // namespace WTL
