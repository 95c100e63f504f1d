// CKrListViewCtrlImpl<T>: a report list view made into the owner-drawn list of the window
// programs. Rows are drawn by the control itself (a rounded selection box, the item's small
// image, each cell's text), their height comes from the font; a click on a header sorts by that
// column (ascending, descending and, in tri-state mode, back to unsorted), a double click on a
// divider fits the column to its widest cell; truncated cells give their whole text to the
// tooltip; rows are reordered by dragging, with an insertion mark and scrolling at the edges
// every m_nScrollInterval milliseconds; a cell is edited in place by CKrListViewEdit.
//
// T is the derived class; it may provide the hooks GetItemDrawState, PrepareItemDC,
// CompareItems, GetToolTipText and OnItemsDropped, found at compile time. A row's draw state
// is the DRAWITEMSTRUCT's with KR_ROW_CUT added for a row marked LVIS_CUT. The parent must
// reflect notifications (OCM_ messages): LVN_BEGINDRAG, LVN_BEGINLABELEDITW and the owner-draw
// messages reach the control only that way. The list is made with LVS_REPORT,
// LVS_OWNERDRAWFIXED and LVS_EDITLABELS.
//
// The layer's list view finds drags and finishes clicks in WM_MOUSEMOVE and WM_LBUTTONUP, so the
// control hands those on while no row drag runs.
//
// Threads: the UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-base.h"
#include "windows-gui/atl/atl-app.h"
#include "windows-gui/atl/atl-custom-draw.h"
#include "windows-gui/atl/atl-listview.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerGui.h"

namespace NER {

inline void KrListReport(const char16_t* text) {
    NerAssertReport(__FILE__, __LINE__, 0, text, 0);
}

// The row state bit of a row marked LVIS_CUT, beside the ODS_ bits of the drawing record.
constexpr UINT KR_ROW_CUT = 0x4;

// The cursors of a row drag: over the list, and outside it.
HCURSOR KrGetRowDragCursor();
HCURSOR KrGetNoDropCursor();

template <class T>
class CKrListViewCtrlImpl : public ATL::CWindowImpl<T, WTL::CListViewCtrl>,
                            public WTL::COwnerDraw<T>,
                            public WTL::CMessageFilter {
public:
    using Base = ATL::CWindowImpl<T, WTL::CListViewCtrl>;
    using Base::StartWindowProc;
    // Both bases name a DeleteItem: the list's removes a row, the owner-draw one answers
    // WM_DELETEITEM.
    using WTL::CListViewCtrl::DeleteItem;
    using WTL::COwnerDraw<T>::DeleteItem;
    // The list's own insert mark is not drawn by this control; its row mark is SetInsertMark (int).
    using WTL::CListViewCtrl::SetInsertMark;
    DECLARE_WND_SUPERCLASS(u"KrListView", WC_LISTVIEWW)

    RECT m_rcDrag{};
    UINT m_nRowPadding = 5;
    int m_nTextMargin = 3;
    UINT m_nScrollInterval = 200;
    bool m_bDragging = false;
    bool m_bDragReorder = true;
    bool m_bSortable = false;
    HCURSOR m_hDragCursor = KrGetRowDragCursor();
    HCURSOR m_hNoDropCursor = KrGetNoDropCursor();
    UINT m_nScrollDir = 0;
    bool m_bScrollTimer = false;
    bool m_bShowImages = true;
    int m_nInsertMark = -2;
    int m_nDragRowHeight = 0;
    CKrListViewEdit m_edit;
    int m_nEditItem = -1;
    UINT m_nCutStyle = 0;
    HWND m_ctrlToolTip = nullptr;
    std::u16string m_strToolTip;
    int m_nTipItem = -1;
    int m_nTipColumn = -1;
    HACCEL m_hAccel = nullptr;
    bool m_bTriStateSort = false;
    bool m_bDpiRowHeight = false;

    ~CKrListViewCtrlImpl() override {
        if (m_hAccel != nullptr)
            DestroyAcceleratorTable(m_hAccel);
        if (m_bFiltered)
            if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop())
                loop->RemoveMessageFilter(this);
    }

    // --- hooks T may replace -------------------------------------------------------------
    UINT GetItemDrawState(const DRAWITEMSTRUCT* dis) {
        UINT state = dis->itemState;
        if (this->GetItemState(static_cast<int>(dis->itemID), LVIS_CUT) & LVIS_CUT)
            state |= KR_ROW_CUT;
        return state;
    }
    void PrepareItemDC(const DRAWITEMSTRUCT*, HDC) {}
    int CompareItems(int column, int item1, int item2, int mode) {
        return CompareCellTexts(column, item1, item2, mode);
    }
    void GetToolTipText(int item, int column, std::u16string& text) { text = GetCellText(item, column); }
    void OnItemsDropped(int) {}

    // The rows' texts in the column, ignoring case: ascending in mode 0, descending in any other
    // mode but 2, where every pair is equal and the rows keep their order.
    int CompareCellTexts(int column, int item1, int item2, int mode) {
        if (mode == 2)
            return 0;
        std::u16string a = GetCellText(item1, column), b = GetCellText(item2, column);
        int order = CStringW(a.c_str()).CompareNoCase(b.c_str());
        order = order < 0 ? -1 : (order > 0 ? 1 : 0);
        return mode == 0 ? order : -order;
    }

    // --- the drawing members T may override ----------------------------------------------
    virtual void DrawItemBackground(const DRAWITEMSTRUCT* dis, const RECT& rc) {
        if (rc.right <= rc.left || rc.bottom <= rc.top)
            return;
        HDC dc = dis->hDC;
        if (dis->itemState & ODS_SELECTED) {
            bool focused = GetFocus() == this->m_hWnd;
            NerDrawRoundedGradientRect(dc, rc, focused ? RGB(170, 200, 245) : RGB(220, 220, 220),
                                       GetSysColor(COLOR_WINDOW),
                                       focused ? RGB(230, 250, 250) : RGB(245, 245, 245),
                                       focused ? RGB(210, 240, 250) : RGB(250, 250, 250),
                                       focused ? RGB(185, 215, 250) : RGB(235, 235, 235));
        } else {
            FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
        }
        if (dis->itemState & ODS_FOCUS) {
            RECT f = rc;
            InflateRect(&f, -1, -1);
            if (f.right > f.left && f.bottom > f.top) {
                COLORREF old = SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
                DrawFocusRect(dc, &f);
                SetTextColor(dc, old);
            }
        }
    }
    virtual void DrawSubItem(const DRAWITEMSTRUCT* dis, int column, const RECT& cell) {
        RECT rc = cell;
        rc.left += m_nTextMargin;
        if (rc.right <= rc.left || rc.bottom <= rc.top)
            return;
        std::u16string text = GetCellText(static_cast<int>(dis->itemID), column);
        SetTextColor(dis->hDC, GetSysColor(COLOR_WINDOWTEXT));
        SetBkMode(dis->hDC, TRANSPARENT);
        DrawTextW(dis->hDC, text.c_str(), static_cast<int>(text.size()), &rc,
                  DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT dis) {
        T* pT = static_cast<T*>(this);
        HDC dc = dis->hDC;
        int saved = SaveDC(dc);
        dis->itemState = pT->GetItemDrawState(dis);
        pT->PrepareItemDC(dis, dc);
        int item = static_cast<int>(dis->itemID);
        int offset = m_bShowImages ? DrawItemImage(dis) : 0;
        RECT row = dis->rcItem;
        row.left += offset;
        DrawItemBackground(dis, row);
        RECT cell = GetCellRect(item, 0);
        cell.left += offset;
        DrawSubItem(dis, 0, cell);
        int columns = ColumnCount();
        for (int c = 1; c < columns; ++c)
            DrawSubItem(dis, c, GetCellRect(item, c));
        RestoreDC(dc, saved);
    }
    virtual int GetEditColumn() { return 0; }

    // --- cells -----------------------------------------------------------------------------
    RECT GetCellRect(int item, int column) {
        RECT r{};
        if (item < 0 || item >= this->GetItemCount())
            KrListReport(u"ListViewCtrl: nItem >= 0 && nItem < GetItemCount()");
        int count = ColumnCount();
        if (column >= count)
            KrListReport(u"ListViewCtrl: nSubItem < nColCount");
        if (column > 0) {
            this->GetSubItemRect(item, column, LVIR_BOUNDS, &r);
            return r;
        }
        this->GetItemRect(item, &r, LVIR_BOUNDS);
        LVCOLUMNW col{};
        col.mask = LVCF_WIDTH;
        if (!this->SendMessage(LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&col)))
            KrListReport(u"ListViewCtrl: bRes");
        // The row starts with column 0 only in the header's own order: a reordered header puts
        // the columns shown before it first.
        r.left += ColumnZeroOffset();
        r.right = r.left + col.cx;
        return r;
    }

    std::u16string GetCellText(int item, int column) const {
        // The whole text, however long: the list answers how much it copied.
        std::vector<char16_t> buf(256);
        for (;;) {
            LVITEMW it{};
            it.iSubItem = column;
            it.pszText = buf.data();
            it.cchTextMax = static_cast<int>(buf.size());
            int n = static_cast<int>(this->SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(item),
                                                       reinterpret_cast<LPARAM>(&it)));
            if (n < static_cast<int>(buf.size()) - 1 || buf.size() >= (1u << 20))
                return std::u16string(buf.data(), static_cast<size_t>(std::max(0, n)));
            buf.resize(buf.size() * 4);
        }
    }

    // The name the code written before this control's names took.
    std::u16string CellText(int item, int column) const { return GetCellText(item, column); }

    int ColumnCount() const { return this->GetHeader().GetItemCount(); }

    // How far right of the row's left edge column 0 is shown: the widths of the columns the
    // display order puts before it.
    int ColumnZeroOffset() const {
        const int count = ColumnCount();
        if (count <= 1)
            return 0;
        std::vector<int> order(static_cast<size_t>(count));
        if (!this->SendMessage(LVM_GETCOLUMNORDERARRAY, static_cast<WPARAM>(count),
                               reinterpret_cast<LPARAM>(order.data())))
            return 0;
        int offset = 0;
        for (int c : order) {
            if (c == 0)
                break;
            offset += static_cast<int>(this->SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        }
        return offset;
    }

    // The width a cell's text needs: its extent in the list's font as the row colour hook leaves
    // the device context, the image's room in column 0 while images show, and 2.
    int GetCellTextWidth(int item, int column) {
        MeasureDC dc(this->m_hWnd);
        return MeasureCell(static_cast<T*>(this), dc.dc, item, column) + 2;
    }

    // The widest measured cell of a column plus 5 (5 for an empty list).
    int GetColumnAutoWidth(int column) {
        MeasureDC dc(this->m_hWnd);
        int best = 0, count = this->GetItemCount();
        for (int i = 0; i < count; ++i)
            best = std::max(best, MeasureCell(static_cast<T*>(this), dc.dc, i, column));
        return best + 5;
    }
    int GetBestColumnWidth(int column) { return GetColumnAutoWidth(column); }

    // The cell under a point of the client area: the row the list finds there, then the first
    // column whose cell holds x strictly inside. False on no row or between cells.
    bool HitTestCell(POINT pt, int& item, int& column) {
        LVHITTESTINFO hit{};
        hit.pt = pt;
        item = this->HitTest(&hit);
        column = -1;
        if (item < 0 || item >= this->GetItemCount())
            return false;
        int count = ColumnCount();
        for (int c = 0; c < count; ++c) {
            RECT r = GetCellRect(item, c);
            if (pt.x > r.left && pt.x < r.right) {
                column = c;
                return true;
            }
        }
        return false;
    }

    void SelectRow(int item) {
        this->SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    void DeselectRow(int item) { this->SetItemState(item, 0, LVIS_SELECTED | LVIS_FOCUSED); }

    LRESULT NotifyParent(UINT code) {
        NMHDR hdr{this->m_hWnd, static_cast<UINT_PTR>(this->GetDlgCtrlID()), code};
        return ::SendMessageW(this->GetParent(), WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
    }

    // --- pre-translation ---------------------------------------------------------------------
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (m_hAccel == nullptr || pMsg->hwnd != this->m_hWnd)
            return FALSE;
        return TranslateAcceleratorW(this->m_hWnd, m_hAccel, pMsg) ? TRUE : FALSE;
    }

    // --- messages ----------------------------------------------------------------------------
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (dwMsgMapID != 0)
            return FALSE;
        switch (uMsg) {
        case WM_CREATE:
            OnCreate();
            return FALSE;
        case WM_DESTROY:
            OnDestroy();
            return FALSE;
        case WM_TIMER:
            if (wParam != TimerId())
                return FALSE;
            lResult = 0;
            // A step already queued when the scrolling stopped is dropped.
            if (!m_bScrollTimer)
                return TRUE;
            this->SendMessage(WM_VSCROLL, m_nScrollDir == 0 ? SB_LINEUP : SB_LINEDOWN, 0);
            {
                POINT pt;
                GetCursorPos(&pt);
                ScreenToClient(this->m_hWnd, &pt);
                TrackDrag(pt);
            }
            return TRUE;
        case WM_MOUSEMOVE: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (m_ctrlToolTip != nullptr) {
                MSG relayed{hWnd, uMsg, wParam, lParam, GetMessageTime(), {}};
                GetCursorPos(&relayed.pt);
                ::SendMessageW(m_ctrlToolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
            }
            if (m_bDragging) {
                TrackDrag(pt);
                lResult = 0;
                return TRUE;
            }
            TrackTipCell(pt);
            return FALSE;
        }
        case WM_LBUTTONUP:
            if (!m_bDragging)
                return FALSE;
            Drop(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            lResult = 0;
            return TRUE;
        case WM_GETDLGCODE: {
            // Return is the list's own key (it edits the focused row): a host that runs the
            // dialog keys would otherwise take it for its default button.
            const auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (msg == nullptr || msg->message != WM_KEYDOWN || msg->wParam != VK_RETURN)
                return FALSE;
            lResult = this->DefWindowProc(uMsg, wParam, lParam) | DLGC_WANTMESSAGE;
            return TRUE;
        }
        case WM_KEYDOWN:
            if (wParam != VK_RETURN)
                return FALSE;
            this->EditLabel(this->GetNextItem(-1, LVNI_FOCUSED));
            lResult = 0;
            return TRUE;
        case WM_VSCROLL:
        case WM_MOUSEWHEEL:
            if (m_nEditItem != -1 && m_edit.m_hWnd != nullptr && m_edit.IsWindowVisible()) {
                m_edit.HideQuietly();
                m_nEditItem = -1;
            }
            return FALSE;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            NotifyParent(uMsg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return FALSE;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED && m_ctrlToolTip != nullptr) {
                TOOLINFOW ti{};
                ti.cbSize = sizeof ti;
                ti.hwnd = this->m_hWnd;
                ti.uId = 1;
                ::GetClientRect(this->m_hWnd, &ti.rect);
                ::SendMessageW(m_ctrlToolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
            }
            return FALSE;
        case OCM_NOTIFY:
        case WM_NOTIFY:
            return OnNotify(uMsg, reinterpret_cast<NMHDR*>(lParam), lResult);
        default:
            break;
        }
        if (WTL::COwnerDraw<T>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 1))
            return TRUE;
        return FALSE;
    }

    void MeasureItem(MEASUREITEMSTRUCT* mis) {
        HDC dc = ::GetDC(this->m_hWnd);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        ::ReleaseDC(this->m_hWnd, dc);
        int height = tm.tmHeight + tm.tmExternalLeading + 2 * static_cast<int>(m_nRowPadding);
        if (m_bDpiRowHeight) {
            NerDpiInfo dpi(this->m_hWnd);
            height = NerDpiScale(dpi, height);
        }
        mis->itemHeight = static_cast<UINT>(height);
    }

    // The row a drop at pt lands before; -1 after the last row.
    int DropTarget(POINT pt) {
        LVHITTESTINFO hit{};
        hit.pt = pt;
        int row = this->HitTest(&hit);
        if (row < 0)
            return -1;
        RECT cell{};
        this->GetSubItemRect(row, 0, LVIR_BOUNDS, &cell);
        if (cell.top + (cell.bottom - cell.top) / 2 < pt.y)
            ++row;
        return row >= this->GetItemCount() ? -1 : row;
    }

    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(this); }

private:
    bool m_bFiltered = false;

    void OnCreate() {
        if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop()) {
            loop->AddMessageFilter(this);
            m_bFiltered = true;
        } else {
            // Reported once; the list then works without its accelerators.
            KrListReport(u"ListViewCtrl: pLoop != NULL");
            m_edit.m_bReportNoLoop = false;
        }
        RECT none{0, 0, 0, 0};
        m_edit.Create(this->m_hWnd, &none, u"KrEdit", WS_CHILD | WS_CLIPSIBLINGS | ES_AUTOHSCROLL,
                      WS_EX_CLIENTEDGE);
        m_ctrlToolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                        this->m_hWnd, nullptr, nullptr, nullptr);
        if (m_ctrlToolTip != nullptr) {
            ::SendMessageW(m_ctrlToolTip, TTM_SETMAXTIPWIDTH, 0, 1024);
            TOOLINFOW ti{};
            ti.cbSize = sizeof ti;
            ti.hwnd = this->m_hWnd;
            ti.uId = 1;
            ::GetClientRect(this->m_hWnd, &ti.rect);
            ti.lpszText = LPSTR_TEXTCALLBACKW;
            ::SendMessageW(m_ctrlToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            ::SendMessageW(m_ctrlToolTip, TTM_ACTIVATE, TRUE, 0);
        }
    }

    void OnDestroy() {
        if (m_bFiltered)
            if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop())
                loop->RemoveMessageFilter(this);
        m_bFiltered = false;
        if (m_edit.m_hWnd != nullptr)
            m_edit.DestroyWindow();
        m_ctrlToolTip = nullptr;
    }

    BOOL OnNotify(UINT uMsg, NMHDR* hdr, LRESULT& lResult) {
        bool reflected = uMsg == OCM_NOTIFY;
        switch (hdr->code) {
        case LVN_BEGINDRAG:
            if (!reflected)
                return FALSE;
            BeginDrag();
            lResult = 0;
            return TRUE;
        case LVN_ENDLABELEDITW:
            EndEdit(reinterpret_cast<NMLVDISPINFOW*>(hdr));
            lResult = 0;
            return TRUE;
        case LVN_BEGINLABELEDITW:
            BeginEdit();
            lResult = 1;
            return TRUE;
        default:
            break;
        }
        if (reflected)
            return FALSE;
        if (hdr->hwndFrom == m_edit.m_hWnd && m_edit.m_hWnd != nullptr) {
            if (hdr->code == LVEN_FOCUSLOST) {
                NotifyParent(NM_KILLFOCUS);
                lResult = 0;
                return TRUE;
            }
            if (hdr->code == LVEN_NEXTROW || hdr->code == LVEN_PREVROW) {
                MoveEdit(hdr->code == LVEN_NEXTROW ? 1 : -1);
                lResult = 0;
                return TRUE;
            }
        }
        switch (hdr->code) {
        case HDN_DIVIDERDBLCLICKW: {
            auto* nm = reinterpret_cast<NMHEADERW*>(hdr);
            HDITEMW item{};
            item.mask = HDI_WIDTH;
            item.cxy = GetColumnAutoWidth(nm->iItem);
            this->GetHeader().SetItem(nm->iItem, &item);
            lResult = 0;
            return TRUE;
        }
        case HDN_ITEMCLICKW:
            if (!m_bSortable)
                return FALSE;
            Sort(reinterpret_cast<NMHEADERW*>(hdr)->iItem);
            lResult = 0;
            return TRUE;
        case TTN_GETDISPINFOW:
            if (hdr->hwndFrom != m_ctrlToolTip)
                return FALSE;
            TipText(reinterpret_cast<NMTTDISPINFOW*>(hdr));
            return FALSE;
        default:
            return FALSE;
        }
    }

public:
    // --- images and measures ---------------------------------------------------------------
    // The item's small image centred in the height of column 0's cell, 3 pixels in, blended
    // for a selected row; answers the room it takes, the text indent of column 0.
    int DrawItemImage(const DRAWITEMSTRUCT* dis) {
        int item = static_cast<int>(dis->itemID);
        RECT cell = GetCellRect(item, 0);
        HIMAGELIST list = this->GetImageList(LVSIL_SMALL);
        int cx = 0, cy = 0;
        if (list != nullptr)
            ImageList_GetIconSize(list, &cx, &cy);
        int pad = ((cell.bottom - cell.top) - cy) / 2;
        RECT img{cell.left + pad + 3, cell.top + pad, 0, cell.top + pad + cy};
        img.right = std::min(cell.right, img.left + cx);
        if (list != nullptr && img.right > img.left && img.bottom > img.top) {
            LVITEMW it{};
            it.mask = LVIF_IMAGE | LVIF_STATE;
            it.iItem = item;
            it.stateMask = LVIS_SELECTED;
            this->GetItem(&it);
            ImageList_DrawEx(list, it.iImage, dis->hDC, img.left, img.top, img.right - img.left, cy, CLR_NONE,
                             CLR_DEFAULT, (dis->itemState & ODS_SELECTED) ? ILD_FOCUS : ILD_NORMAL);
        }
        return cx + 2 * pad;
    }

private:
    // A memory device context with the list's font, for measuring cells.
    struct MeasureDC {
        HDC dc;
        HGDIOBJ oldFont;
        explicit MeasureDC(HWND list) {
            HDC screen = ::GetDC(list);
            dc = CreateCompatibleDC(screen);
            ::ReleaseDC(list, screen);
            oldFont = SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        }
        ~MeasureDC() {
            SelectObject(dc, oldFont);
            DeleteDC(dc);
        }
        MeasureDC(const MeasureDC&) = delete;
        MeasureDC& operator=(const MeasureDC&) = delete;
    };

    int RowZeroHeight() {
        RECT r{};
        this->GetSubItemRect(0, 0, LVIR_BOUNDS, &r);
        return r.bottom - r.top;
    }

    int MeasureCell(T* pT, HDC dc, int item, int column) {
        int saved = SaveDC(dc);
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_LISTVIEW;
        dis.itemID = static_cast<UINT>(item);
        dis.itemState = this->GetItemState(item, LVIS_SELECTED) ? ODS_SELECTED : 0;
        dis.hwndItem = this->m_hWnd;
        dis.hDC = dc;
        dis.itemState = pT->GetItemDrawState(&dis);
        pT->PrepareItemDC(&dis, dc);
        std::u16string text = GetCellText(item, column);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        int width = size.cx + (column == 0 && m_bShowImages ? RowZeroHeight() : 0);
        RestoreDC(dc, saved);
        return width;
    }

    // --- sorting ---------------------------------------------------------------------------
    struct SortRecord {
        CKrListViewCtrlImpl* self;
        int column;
        int mode;
    };
    static int CALLBACK_Compare(LPARAM a, LPARAM b, LPARAM record) {
        auto* r = reinterpret_cast<SortRecord*>(record);
        return static_cast<T*>(r->self)->CompareItems(r->column, static_cast<int>(a), static_cast<int>(b),
                                                      r->mode);
    }

    void Sort(int column) {
        bool hadFocus = this->GetNextItem(-1, LVNI_FOCUSED) >= 0;
        WTL::CHeaderCtrl header = this->GetHeader();
        int count = header.GetItemCount(), mode = 0;
        for (int c = 0; c < count; ++c) {
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            header.GetItem(c, &item);
            if (c == column) {
                if (item.fmt & HDF_SORTUP) {
                    item.fmt = (item.fmt & ~HDF_SORTUP) | HDF_SORTDOWN;
                    mode = 1;
                } else if ((item.fmt & HDF_SORTDOWN) && m_bTriStateSort) {
                    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
                    mode = 2;
                } else {
                    item.fmt = (item.fmt & ~HDF_SORTDOWN) | HDF_SORTUP;
                    mode = 0;
                }
            } else {
                item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
            }
            header.SetItem(c, &item);
        }
        m_bDragReorder = mode == 2;
        SortRecord record{this, column, mode};
        this->SortItemsEx(&CALLBACK_Compare, reinterpret_cast<LPARAM>(&record));
        // The focus moves with its row, so the row is found by it: a search by column 0's text
        // would find the first of equal texts (the job list's column 0 has none at all).
        if (hadFocus) {
            int row = this->GetNextItem(-1, LVNI_FOCUSED);
            if (row >= 0)
                this->EnsureVisible(row, FALSE);
        }
    }

    // --- tooltips ----------------------------------------------------------------------------
    void TrackTipCell(POINT pt) {
        int item, column;
        if (!HitTestCell(pt, item, column)) {
            item = -1;
            column = -1;
        }
        if (item == m_nTipItem && column == m_nTipColumn)
            return;
        m_nTipItem = item;
        m_nTipColumn = column;
        if (m_ctrlToolTip != nullptr)
            ::SendMessageW(m_ctrlToolTip, TTM_POP, 0, 0);
    }

    // A cell's whole text for the tip when the cell shows less than its text needs, or when it
    // starts scrolled out to the left; otherwise the notice is left as it came: no text, no tip.
    void TipText(NMTTDISPINFOW* di) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(this->m_hWnd, &pt);
        int item, column;
        if (!HitTestCell(pt, item, column))
            return;
        T* pT = static_cast<T*>(this);
        RECT cell = GetCellRect(item, column);
        // The visible part: the client area, which leaves out a vertical scroll bar.
        RECT client{};
        ::GetClientRect(this->m_hWnd, &client);
        int visible = std::min(cell.right, client.right) - cell.left;
        int indent = column == 0 && m_bShowImages ? (cell.bottom - cell.top) + 3 : 0;
        if (visible < GetCellTextWidth(item, column) || cell.left < -indent) {
            m_strToolTip.clear();
            pT->GetToolTipText(item, column, m_strToolTip);
            di->lpszText = m_strToolTip.data();
        }
    }

    // --- editing -------------------------------------------------------------------------------
    void BeginEdit() {
        m_nEditItem = this->GetNextItem(-1, LVNI_FOCUSED);
        int column = GetEditColumn();
        RECT r = GetCellRect(m_nEditItem, column);
        InflateRect(&r, 0, 4);
        std::u16string text =
            m_nEditItem == this->GetItemCount() ? std::u16string() : GetCellText(m_nEditItem, column);
        if (m_edit.m_hWnd == nullptr)
            return;
        m_edit.SendMessage(WM_SETFONT, this->SendMessage(WM_GETFONT), TRUE);
        m_edit.SetWindowText(text.c_str());
        m_edit.MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
        m_edit.ShowWindow(SW_SHOW);
        m_edit.SendMessage(EM_SETSEL, 0, -1);
        m_edit.SendMessage(EM_SCROLLCARET);
        m_edit.UpdateWindow();
        m_edit.SetFocus();
    }

    void EndEdit(NMLVDISPINFOW* di) {
        if (m_edit.m_hWnd != nullptr)
            m_edit.ShowWindow(SW_HIDE);
        if (di->item.pszText == nullptr)
            return;
        std::u16string text = di->item.pszText;
        size_t first = text.find_first_not_of(u' ');
        size_t last = text.find_last_not_of(u' ');
        text = first == std::u16string::npos ? std::u16string() : text.substr(first, last - first + 1);
        UINT_PTR id = static_cast<UINT_PTR>(this->GetDlgCtrlID());
        NMLVDISPINFOW out = *di;
        out.hdr.code = text.empty() ? LVEN_COMMITEMPTY : LVEN_COMMIT;
        out.hdr.hwndFrom = text.empty() ? m_edit.m_hWnd : this->m_hWnd;
        out.hdr.idFrom = id;
        out.item.iItem = m_nEditItem;
        out.item.pszText = text.data();
        out.item.cchTextMax = static_cast<int>(text.size());
        ::SendMessageW(this->GetParent(), WM_NOTIFY, id, reinterpret_cast<LPARAM>(&out));
    }

    void MoveEdit(int step) {
        int target = m_nEditItem;
        bool can = step > 0 ? m_nEditItem < this->GetItemCount() - 1 : m_nEditItem > 0;
        if (can) {
            DeselectRow(m_nEditItem);
            target = m_nEditItem + step;
            SelectRow(target);
        }
        this->EditLabel(target);
    }

    // --- row drag ------------------------------------------------------------------------------
    void BeginDrag() {
        if (!m_bDragReorder)
            return;
        SetCursor(m_hDragCursor);
        m_bDragging = true;
        m_nDragRowHeight = RowZeroHeight();
        ::GetClientRect(this->m_hWnd, &m_rcDrag);
        SetCapture(this->m_hWnd);
    }

    void StopScrollTimer() {
        if (m_bScrollTimer) {
            m_bScrollTimer = false;
            KillTimer(this->m_hWnd, TimerId());
        }
    }

    // A pointer that jumps from one edge's zone to the other's in one move turns the scrolling
    // round; the running timer keeps its period.
    void StartScrollTimer(UINT dir) {
        m_nScrollDir = dir;
        if (m_bScrollTimer)
            return;
        SetTimer(this->m_hWnd, TimerId(), m_nScrollInterval, nullptr);
        m_bScrollTimer = true;
    }

    void TrackDrag(POINT pt) {
        if (PtInRect(&m_rcDrag, pt)) {
            SetCursor(m_hDragCursor);
            int target = DropTarget(pt);
            if (target != m_nInsertMark)
                SetInsertMark(target);
            int half = m_nDragRowHeight / 2;
            if (pt.y >= m_rcDrag.bottom - half && pt.y <= m_rcDrag.bottom) {
                StartScrollTimer(1);
                return;
            }
            if (pt.y >= m_rcDrag.top && pt.y <= m_rcDrag.top + m_nDragRowHeight + half) {
                StartScrollTimer(0);
                return;
            }
        } else {
            SetInsertMark(-2);
            SetCursor(m_hNoDropCursor);
        }
        StopScrollTimer();
    }

    void Drop(POINT pt) {
        m_bDragging = false;
        SetCursor(reinterpret_cast<HCURSOR>(GetClassLongPtrW(this->m_hWnd, GCLP_HCURSOR)));
        SetInsertMark(-2);
        if (GetCapture() == this->m_hWnd)
            ReleaseCapture();
        StopScrollTimer();
        RECT client{};
        ::GetClientRect(this->m_hWnd, &client);
        if (!PtInRect(&client, pt))
            return;
        int target = DropTarget(pt);
        if (target != -1 && (this->GetItemState(target, LVIS_SELECTED) & LVIS_SELECTED))
            return;
        static_cast<T*>(this)->OnItemsDropped(target);
    }

    RECT InsertMarkRect(int index) {
        RECT client{};
        ::GetClientRect(this->m_hWnd, &client);
        RECT r{client.left, 0, client.right, 0};
        int count = this->GetItemCount();
        if (index == -1) {
            RECT row{};
            if (count > 0)
                this->GetItemRect(count - 1, &row, LVIR_BOUNDS);
            r.top = row.bottom - 3;
            r.bottom = row.bottom + 4;
        } else {
            RECT row{};
            this->GetItemRect(index, &row, LVIR_BOUNDS);
            r.top = row.top - 4;
            r.bottom = row.top + 3;
            if (index == 0) {
                ++r.top;
                ++r.bottom;
            }
        }
        return r;
    }

public:
    // The row mark of a drag: -2 none, -1 after the last row, n before row n. Drawn straight onto
    // the window, not in WM_PAINT, so the old band is invalidated before the new one is drawn.
    void SetInsertMark(int index) {
        if (m_nInsertMark != -2) {
            RECT old = InsertMarkRect(m_nInsertMark);
            InvalidateRect(this->m_hWnd, &old, TRUE);
        }
        m_nInsertMark = index;
        if (index == -2)
            return;
        RECT r = InsertMarkRect(index);
        HDC dc = ::GetDC(this->m_hWnd);
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
        HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_WINDOWTEXT));
        HGDIOBJ oldPen = SelectObject(dc, NerGdiObj(pen)), oldBrush = SelectObject(dc, NerGdiObj(brush));
        POINT left[3] = {{r.left, r.top}, {r.left + 3, r.top + 3}, {r.left, r.top + 6}};
        Polygon(dc, left, 3);
        MoveToEx(dc, r.left + 3, r.top + 3, nullptr);
        LineTo(dc, r.right - 4, r.top + 3);
        POINT right[3] = {{r.right - 1, r.top}, {r.right - 4, r.top + 3}, {r.right - 1, r.top + 6}};
        Polygon(dc, right, 3);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(NerGdiObj(pen));
        DeleteObject(NerGdiObj(brush));
        ::ReleaseDC(this->m_hWnd, dc);
    }
};

} // namespace NER

using NER::CKrListViewCtrlImpl;
