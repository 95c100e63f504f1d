// The small job windows' list, row refresh, expiry, column widths, height and place near the taskbar.
#include "krfilesys-gui/main-window/kr-mini-list.h"

#include <algorithm>

#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-localize.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "synclib/jobs/job-from-list.h"

namespace NER {

namespace {

// The list: a visible tab stop, a report of single selection without header whose rows the
// control draws, over the shared image list; gridlines, whole-row selection, one-click
// activation, label tips, border selection and double buffering.
constexpr DWORD kListAlignLeft = 0x0800;
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL |
                             LVS_SHAREIMAGELISTS | LVS_OWNERDRAWFIXED | kListAlignLeft | LVS_NOCOLUMNHEADER;
constexpr DWORD kListExStyle = 0x1C061;
constexpr int kNameColumnWidth = 100;
constexpr int kStatusColumnWidth = 50;
constexpr UINT kRowPadding = 3;

// The taskbar's place (the panel that holds the tray): asked until the layer knows it, then kept
// for the process, as a taskbar's edge is. Until then the bottom right of the primary monitor's
// work area, asked once and kept, stands for the top right of a taskbar at the bottom.
struct Corner {
    bool bKnown = false;
    POINT pt{0, 0};
    bool bTaskbar = false;
    UINT edge = ABE_BOTTOM;
    RECT bar{0, 0, 0, 0};
};
Corner& KeptCorner() {
    static Corner corner;
    return corner;
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

CStringW Hex(uint32_t value) {
    CStringW s;
    s.Format(u"%x", static_cast<unsigned>(value));
    return s;
}

CStringW Number(int value) {
    CStringW s;
    s.Format(u"%d", value);
    return s;
}

void ShowJobInRow(CMiniListCtrl& list, int nRow, CSyncJobFromList* pJob) {
    list.SetItemText(nRow, 1, pJob->GetRunStateText(pJob->GetRunState()).GetString());
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = nRow;
    item.iImage = KrGetJobStateIconId(pJob, true);
    list.SetItem(&item);
}

} // namespace

// ---- the list ----

CMiniListCtrl::CMiniListCtrl(DoubleClickFn onDoubleClick) : m_onDoubleClick(std::move(onDoubleClick)) {
    m_nRowPadding = kRowPadding;
    m_bDragReorder = false;
}

HWND CMiniListCtrl::Create(HWND hParent) {
    RECT rc{10, 10, 10, 10};
    HWND h = Base::Create(hParent, &rc, nullptr, kListStyle, 0, kKrMiniListId);
    if (h == nullptr)
        return nullptr;
    SetExtendedListViewStyle(kListExStyle);
    InsertColumn(0, Text(u"Title_TaskName", u"Job Name").GetString(), LVCFMT_LEFT, kNameColumnWidth);
    InsertColumn(1, Text(u"Str_TreeStatus", u"Status").GetString(), LVCFMT_LEFT, kStatusColumnWidth);
    SetImageList(KrGetAppImageList(), LVSIL_SMALL);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return h;
}

BOOL CMiniListCtrl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    // The right click's menu is the dialog's, wherever in the list it came.
    if (dwMsgMapID == 0 && uMsg == WM_CONTEXTMENU) {
        lResult = ::SendMessageW(::GetParent(hWnd), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), lParam);
        return TRUE;
    }
    // A right click tells the list's parent with NM_RCLICK; the answer 1 keeps the list from
    // doing more with it.
    if (dwMsgMapID == 0 && uMsg == OCM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == NM_RCLICK) {
        POINT pt{};
        ::GetCursorPos(&pt);
        ::SendMessageW(::GetParent(hWnd), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd),
                       MAKELPARAM(pt.x, pt.y));
        m_bMenuShown = true;
        lResult = 1;
        return TRUE;
    }
    // A release the list tells nobody of (no row under it) still opens the menu.
    if (dwMsgMapID == 0 && uMsg == WM_RBUTTONUP) {
        m_bMenuShown = false;
        if (!Base::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))
            lResult = DefWindowProc(uMsg, wParam, lParam);
        if (!m_bMenuShown && ::IsWindow(hWnd)) {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ::ClientToScreen(hWnd, &pt);
            ::SendMessageW(::GetParent(hWnd), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd),
                           MAKELPARAM(pt.x, pt.y));
        }
        m_bMenuShown = false;
        return TRUE;
    }
    if (dwMsgMapID == 0 && uMsg == OCM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == NM_DBLCLK) {
        if (m_onDoubleClick)
            m_onDoubleClick(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
        lResult = 0;
        return TRUE;
    }
    return Base::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

void CMiniListCtrl::DeleteRow(int nRow) {
    if (m_nEditItem == nRow && m_edit.m_hWnd != nullptr && m_edit.IsWindowVisible()) {
        m_edit.HideQuietly();
        m_nEditItem = -1;
    }
    DeleteItem(nRow);
}

// ---- the rows ----

bool KrRefreshMiniRows(HWND hDialog, CMiniListCtrl& list, KrMiniRows& rows, const CStringW& sPlaceholder,
                       bool bAllowPlaceholder, bool bKeepFinished, const KrMiniFindJob& find) {
    for (POSITION pos = rows.jobs.GetStartPosition(); pos != nullptr;)
        rows.jobs.GetNext(pos)->m_value = 0;

    bool bChanged = false;
    int nPlaceholderRow = -1;
    for (int i = 0; i < list.GetItemCount();) {
        const CStringW sText = list.RowName(i);
        const bool bPlaceholder = sText == sPlaceholder;
        if (bPlaceholder)
            nPlaceholderRow = i;
        if (auto* pSeen = rows.jobs.Lookup(sText)) {
            pSeen->m_value = 1;
            if (CSyncJobFromList* pJob = find(sText)) {
                ShowJobInRow(list, i, pJob);
                ++i;
            } else {
                list.DeleteRow(i);
                bChanged = true;
            }
            continue;
        }
        if (bPlaceholder || bKeepFinished || !rows.expiry.IsEmpty()) {
            ++i;
            continue;
        }
        list.DeleteRow(i);
        bChanged = true;
    }

    std::vector<CStringW> gone;
    for (POSITION pos = rows.jobs.GetStartPosition(); pos != nullptr;) {
        CStringW sName;
        BYTE seen = 0;
        rows.jobs.GetNextAssoc(pos, sName, seen);
        if (seen != 0)
            continue;
        CSyncJobFromList* pJob = find(sName);
        if (pJob == nullptr) {
            gone.push_back(sName);
            continue;
        }
        const int nRow =
            list.InsertItem(list.GetItemCount(), sName.GetString(), KrGetJobStateIconId(pJob, true));
        if (nRow >= 0) {
            list.SetItemText(nRow, 1, pJob->GetRunStateText(pJob->GetRunState()).GetString());
            bChanged = true;
        }
    }
    for (const CStringW& sName : gone)
        rows.jobs.RemoveKey(sName);

    if (bAllowPlaceholder && nPlaceholderRow < 0 && list.GetItemCount() == 0) {
        list.InsertItem(0, sPlaceholder.GetString(), -1);
        KrSizeMiniColumns(hDialog, list);
        bChanged = true;
    } else if (nPlaceholderRow >= 0 && list.GetItemCount() > 1) {
        // The rows above it may have gone: find it again.
        for (int i = 0; i < list.GetItemCount(); ++i)
            if (list.RowName(i) == sPlaceholder) {
                list.DeleteRow(i);
                break;
            }
        bChanged = true;
    }
    return bChanged;
}

std::vector<CStringW> KrTakeExpiredMiniRows(KrMiniRows& rows, uint64_t now, bool& bAnyPending) {
    std::vector<CStringW> expired;
    bAnyPending = false;
    for (POSITION pos = rows.expiry.GetStartPosition(); pos != nullptr;) {
        CStringW sName;
        uint64_t until = 0;
        rows.expiry.GetNextAssoc(pos, sName, until);
        bAnyPending = true;
        if (until < now)
            expired.push_back(sName);
    }
    for (const CStringW& sName : expired) {
        rows.jobs.RemoveKey(sName);
        rows.expiry.RemoveKey(sName);
    }
    return expired;
}

// ---- size and place ----

void KrSizeMiniColumns(HWND hDialog, CMiniListCtrl& list) {
    if (list.m_hWnd == nullptr)
        return;
    RECT client{};
    ::GetClientRect(hDialog, &client);
    int nWidth = client.right - client.left;
    if ((::GetWindowLongW(list.m_hWnd, GWL_STYLE) & WS_VSCROLL) != 0)
        nWidth -= ::GetSystemMetrics(SM_CXVSCROLL);
    else
        nWidth -= 2;
    const int nAuto = list.GetColumnAutoWidth(0);
    const int nName = nWidth < nAuto + 50 ? nWidth - 40 : nAuto + 10;
    // The widths go to the list as 16-bit values, as the list keeps them.
    list.SetColumnWidth(0, static_cast<int16_t>(nName));
    list.SetColumnWidth(1, static_cast<int16_t>(nWidth - nName));
}

void KrFitMiniList(HWND hDialog, HWND hList, CMiniListCtrl& list) {
    RECT client{};
    ::GetClientRect(hDialog, &client);
    ::SetWindowPos(hList, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOACTIVATE | SWP_NOZORDER);
    KrSizeMiniColumns(hDialog, list);
}

int KrMiniContextRow(CMiniListCtrl& list, HWND hList, LPARAM lParam, POINT& pt) {
    if (lParam == -1) {
        const int nRow = list.GetNextItem(-1, LVNI_SELECTED);
        if (nRow < 0) {
            ::GetCursorPos(&pt);
            return -1;
        }
        RECT rc{};
        list.GetItemRect(nRow, &rc, LVIR_BOUNDS);
        pt = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        ::ClientToScreen(hList, &pt);
        return nRow;
    }
    pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    LVHITTESTINFO hit{};
    hit.pt = pt;
    ::ScreenToClient(hList, &hit.pt);
    return static_cast<int>(::SendMessageW(hList, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

int KrMiniWindowHeight(CMiniListCtrl& list, bool bHasList, int nNonClientHeight, int nRowExtra) {
    int nRowHeight = 0;
    const int nRows = bHasList ? list.GetItemCount() : 0;
    if (nRows > 0) {
        RECT row{};
        list.GetItemRect(0, &row, LVIR_BOUNDS);
        nRowHeight = row.bottom - row.top;
    }
    nRowHeight = std::max(nRowHeight, kKrMiniMinRowHeight) + nRowExtra;
    return std::min(nNonClientHeight + nRows * nRowHeight, ::GetSystemMetrics(SM_CYSCREEN) / 2);
}

void KrPlaceMiniWindowNearTaskbar(HWND hWnd, int nHeight) {
    Corner& corner = KeptCorner();
    if (!corner.bTaskbar) {
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        if (::SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != FALSE) {
            corner.bTaskbar = true;
            corner.edge = bar.uEdge;
            corner.bar = bar.rc;
        }
    }
    RECT window{};
    ::GetWindowRect(hWnd, &window);
    const int nWidth = window.right - window.left;
    POINT at{0, 0};
    if (corner.bTaskbar) {
        const RECT& b = corner.bar;
        switch (corner.edge) {
        case ABE_LEFT:
            at = POINT{b.right, b.bottom - nHeight};
            break;
        case ABE_TOP:
            at = POINT{b.right - nWidth, b.bottom};
            break;
        case ABE_RIGHT:
            at = POINT{b.left - nWidth, b.bottom - nHeight};
            break;
        default:
            at = POINT{b.right - nWidth, b.top - nHeight};
            break;
        }
        // Inside the work area of the taskbar's monitor, whatever the taskbar covers of it.
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        ::GetMonitorInfoW(::MonitorFromRect(&b, MONITOR_DEFAULTTONEAREST), &mi);
        at.x = std::max(static_cast<int>(mi.rcWork.left),
                        std::min(static_cast<int>(at.x), mi.rcWork.right - nWidth));
        at.y = std::max(static_cast<int>(mi.rcWork.top),
                        std::min(static_cast<int>(at.y), mi.rcWork.bottom - nHeight));
    } else {
        if (!corner.bKnown) {
            RECT work{0, 0, 0, 0};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            corner.pt = POINT{work.right, work.bottom};
            corner.bKnown = true;
        }
        at = POINT{corner.pt.x - nWidth, corner.pt.y - nHeight};
    }
    ::SetWindowPos(hWnd, nullptr, at.x, at.y, nWidth, nHeight, SWP_NOACTIVATE | SWP_NOZORDER);
}

void KrResetMiniWindowCorner() {
    KeptCorner() = Corner{};
}

// ---- the dump ----

CStringW KrDumpMiniList(CMiniListCtrl& list, HWND hList) {
    char16_t cls[64] = {};
    ::GetClassNameW(hList, cls, 64);
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CMiniListCtrl", CStringW());
    s += NerUIHtmlRow(u"WindowClass", CStringW(cls));
    s += NerUIHtmlRow(u"Style", Hex(static_cast<uint32_t>(::GetWindowLongW(hList, GWL_STYLE))));
    s += NerUIHtmlRow(u"ExStyle", Hex(static_cast<uint32_t>(::GetWindowLongW(hList, GWL_EXSTYLE))));
    s += NerUIHtmlRow(u"ControlID", Hex(static_cast<uint32_t>(::GetDlgCtrlID(hList))));
    s += NerUIHtmlRow(u"ListViewStyle", Hex(list.GetExtendedListViewStyle()));
    s += NerUIHtmlRow(u"RowPadding", Number(static_cast<int>(list.m_nRowPadding)));
    const bool bShared = list.GetImageList(LVSIL_SMALL) == g_hKrAppImageList && g_hKrAppImageList != nullptr;
    s += NerUIHtmlRow(u"SmallImages", bShared ? u"shared" : u"other");
    for (int c = 0; c < list.ColumnCount(); ++c) {
        char16_t title[128] = {};
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT;
        col.pszText = title;
        col.cchTextMax = 128;
        list.GetColumn(c, &col);
        s += NerUIHtmlRow(u"Column" + Number(c), CStringW(title));
    }
    for (int i = 0; i < list.GetItemCount(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_IMAGE;
        item.iItem = i;
        list.GetItem(&item);
        const CStringW sRow = list.RowName(i) + u" | " + CStringW(list.GetCellText(i, 1).c_str()) + u" | " +
                              Number(item.iImage);
        s += NerUIHtmlRow(u"Row" + Number(i), sRow);
    }
    return s + u"</table>";
}

} // namespace NER
