// The mini progress window: its list, its rows' refresh, expiry and auto-hide, its placement at
// the work area's bottom right, its menus and commands, and the frame's hold on it.
#include "korvelan/main-window/mini-progress.h"

#include <algorithm>
#include <vector>

#include "korvelan/main-window/main-frame.h"
#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

constexpr char kSource[] = "MiniProgress";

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
// The window's own icon and the frame the caption height is measured with.
constexpr int kSmallIconId = 307;
constexpr DWORD kCaptionStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
constexpr DWORD kPaletteWindow = WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE | WS_EX_TOPMOST;

// The corner the window keeps to: asked for once per process and kept, as a taskbar's edge
// would be. The bottom right of the primary monitor's work area stands for the taskbar's top
// right; the taskbar is taken to lie at the bottom.
struct TaskbarEdge {
    bool bKnown = false;
    RECT rc{0, 0, 0, 0};
};
TaskbarEdge& KeptEdge() {
    static TaskbarEdge edge;
    return edge;
}

const RECT& TaskbarRect() {
    TaskbarEdge& edge = KeptEdge();
    if (!edge.bKnown) {
        RECT work{0, 0, 0, 0};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        edge.rc = RECT{work.left, work.bottom, work.right, work.bottom};
        edge.bKnown = true;
    }
    return edge.rc;
}

void Report(int nLine, const char16_t* szExpr) {
    NerAssertReport(kSource, nLine, 0, szExpr, 0);
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

bool RunHere(const CSyncJobFromList* pJob) {
    return pJob->m_bUnderRunner.load() == g_bUnattendedRunner.load();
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

} // namespace

// ---- the list ----

CMiniListCtrl::CMiniListCtrl(CMiniProgressDlg& owner) : m_owner(owner) {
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
        m_owner.OnListDoubleClick(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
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

// ---- the dialog ----

CMiniProgressDlg::CMiniProgressDlg(KrMainFrmCommon& frame, CKorvelanSettings& settings)
    : m_frame(frame), m_settings(settings), m_list(*this) {
    m_sPlaceholder = Text(u"Str_MiniDlgNoActiveJob", u"<No active jobs>");
}

CMiniProgressDlg::~CMiniProgressDlg() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    if (m_bListening)
        m_settings.RemoveListener(this);
}

HWND CMiniProgressDlg::Create(HWND hParent) {
    return CDialogImpl<CMiniProgressDlg>::Create(hParent);
}

HWND CMiniProgressDlg::MainWindow() const {
    return m_frame.GetWindowHandle();
}

void CMiniProgressDlg::PostToMain(WORD wId) {
    ::PostMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(wId, 0), reinterpret_cast<LPARAM>(m_hWnd));
}

uint64_t CMiniProgressDlg::GetExpiry(const CStringW& sName) const {
    uint64_t until = 0;
    m_expiry.Lookup(sName, until);
    return until;
}

void CMiniProgressDlg::ResetTaskbarEdgeForTesting() {
    KeptEdge() = TaskbarEdge{};
}

LRESULT CMiniProgressDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    m_uHideDeadline = 0;
    NerMainLog().Printf(u"CMiniProgressDlg::OnInitDialog\n");
    const int cx = ::GetSystemMetrics(SM_CXSMICON);
    const int cy = ::GetSystemMetrics(SM_CYSMICON);
    if (HICON hIcon = static_cast<HICON>(::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(kSmallIconId),
                                                      IMAGE_ICON, cx, cy, LR_SHARED)))
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
    SetWindowTextW(m_hWnd, KrGetProductName().GetString());

    if (m_hMiniListWnd != nullptr)
        Report(77, u"!m_hMiniListWnd");
    m_hMiniListWnd = m_list.Create(m_hWnd);

    m_jobs.RemoveAll();
    RECT rc{0, 0, 40, 0};
    ::AdjustWindowRectEx(&rc, kCaptionStyle, FALSE, kPaletteWindow);
    m_nCaptionHeight = rc.bottom - rc.top;

    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        if (pJob != nullptr && pJob->IsBusy())
            AddJob(pJob->m_options.Name);
    }

    Refresh(true);
    m_bTimer = ::SetTimer(m_hWnd, TimerId(), kKrMiniTimerMs, nullptr) != 0;
    if (!m_bListening) {
        m_settings.AddListener(this);
        m_bListening = true;
    }
    return 0;
}

LRESULT CMiniProgressDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    m_expiry.RemoveAll();
    if (m_bListening) {
        m_settings.RemoveListener(this);
        m_bListening = false;
    }
    if (m_bTimer) {
        ::KillTimer(m_hWnd, TimerId());
        m_bTimer = false;
    }
    if (m_hMiniListWnd == nullptr) {
        Report(116, u"m_hMiniListWnd");
    } else {
        if (::IsWindow(m_hMiniListWnd))
            m_list.DestroyWindow();
        m_hMiniListWnd = nullptr;
    }
    bHandled = FALSE;
    return 0;
}

void CMiniProgressDlg::AddJob(const CStringW& sName) {
    if (m_settings.FindJobByName(sName) == nullptr) {
        Report(341, u"pJob");
        return;
    }
    if (m_jobs.Lookup(sName) == nullptr)
        m_jobs.SetAt(sName, 0);
    m_expiry.RemoveKey(sName);
    Refresh(true);
}

void CMiniProgressDlg::ShowJobInRow(int nRow, CSyncJobFromList* pJob) {
    m_list.SetItemText(nRow, 1, pJob->GetRunStateText(pJob->GetRunState()).GetString());
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = nRow;
    item.iImage = KrGetJobStateIconId(pJob, true);
    m_list.SetItem(&item);
}

void CMiniProgressDlg::Refresh(bool bAllowPlaceholder) {
    if (m_hWnd == nullptr || m_hMiniListWnd == nullptr)
        return;
    if (!::IsWindowVisible(m_hWnd))
        ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);

    for (POSITION pos = m_jobs.GetStartPosition(); pos != nullptr;)
        m_jobs.GetNext(pos)->m_value = 0;

    bool bChanged = false;
    int nPlaceholderRow = -1;
    for (int i = 0; i < m_list.GetItemCount();) {
        const CStringW sText(m_list.GetCellText(i, 0).c_str());
        const bool bPlaceholder = sText == m_sPlaceholder;
        if (bPlaceholder)
            nPlaceholderRow = i;
        if (auto* pSeen = m_jobs.Lookup(sText)) {
            pSeen->m_value = 1;
            if (CSyncJobFromList* pJob = m_settings.FindJobByName(sText)) {
                ShowJobInRow(i, pJob);
                ++i;
            } else {
                m_list.DeleteRow(i);
                bChanged = true;
            }
            continue;
        }
        if (bPlaceholder || !m_settings.m_ProgOptions.m_bAutoHideMiniWin || !m_expiry.IsEmpty()) {
            ++i;
            continue;
        }
        m_list.DeleteRow(i);
        bChanged = true;
    }

    std::vector<CStringW> gone;
    for (POSITION pos = m_jobs.GetStartPosition(); pos != nullptr;) {
        CStringW sName;
        BYTE seen = 0;
        m_jobs.GetNextAssoc(pos, sName, seen);
        if (seen != 0)
            continue;
        CSyncJobFromList* pJob = m_settings.FindJobByName(sName);
        if (pJob == nullptr) {
            gone.push_back(sName);
            continue;
        }
        const int nRow =
            m_list.InsertItem(m_list.GetItemCount(), sName.GetString(), KrGetJobStateIconId(pJob, true));
        if (nRow >= 0) {
            m_list.SetItemText(nRow, 1, pJob->GetRunStateText(pJob->GetRunState()).GetString());
            bChanged = true;
        }
    }
    for (const CStringW& sName : gone)
        m_jobs.RemoveKey(sName);

    if (bAllowPlaceholder && nPlaceholderRow < 0 && m_list.GetItemCount() == 0) {
        m_list.InsertItem(0, m_sPlaceholder.GetString(), -1);
        SizeColumns();
        bChanged = true;
    } else if (nPlaceholderRow >= 0 && m_list.GetItemCount() > 1) {
        // The rows above it may have gone: find it again.
        for (int i = 0; i < m_list.GetItemCount(); ++i)
            if (CStringW(m_list.GetCellText(i, 0).c_str()) == m_sPlaceholder) {
                m_list.DeleteRow(i);
                break;
            }
        bChanged = true;
    }

    if (m_list.GetItemCount() == 0 && g_nStartWindowMode.load() != KR_START_MINI_WINDOW_FORCED) {
        DestroyWindow();
        return;
    }
    if (bChanged)
        PlaceNearTaskbar();
}

void CMiniProgressDlg::PlaceNearTaskbar() {
    int nRowHeight = 0;
    const int nRows = m_hMiniListWnd != nullptr ? m_list.GetItemCount() : 0;
    if (nRows > 0) {
        RECT row{};
        m_list.GetItemRect(0, &row, LVIR_BOUNDS);
        nRowHeight = row.bottom - row.top;
    }
    if (nRowHeight < kKrMiniMinRowHeight)
        nRowHeight = kKrMiniMinRowHeight;
    const int nHeight = std::min(m_nCaptionHeight + nRows * nRowHeight, ::GetSystemMetrics(SM_CYSCREEN) / 2);
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    const int nWidth = window.right - window.left;
    const RECT& taskbar = TaskbarRect();
    ::SetWindowPos(m_hWnd, nullptr, taskbar.right - nWidth, taskbar.top - nHeight, nWidth, nHeight,
                   SWP_NOACTIVATE | SWP_NOZORDER);
}

LRESULT CMiniProgressDlg::OnSize(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam == SIZE_MINIMIZED || m_hMiniListWnd == nullptr)
        return 0;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    ::SetWindowPos(m_hMiniListWnd, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOACTIVATE | SWP_NOZORDER);
    SizeColumns();
    return 0;
}

void CMiniProgressDlg::SizeColumns() {
    if (m_hMiniListWnd == nullptr)
        return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    int nWidth = client.right - client.left;
    if ((::GetWindowLongW(m_hMiniListWnd, GWL_STYLE) & WS_VSCROLL) != 0)
        nWidth -= ::GetSystemMetrics(SM_CXVSCROLL);
    else
        nWidth -= 2;
    const int nAuto = m_list.GetColumnAutoWidth(0);
    const int nName = nWidth < nAuto + 50 ? nWidth - 40 : nAuto + 10;
    // The widths go to the list as 16-bit values, as the list keeps them.
    m_list.SetColumnWidth(0, static_cast<int16_t>(nName));
    m_list.SetColumnWidth(1, static_cast<int16_t>(nWidth - nName));
}

LRESULT CMiniProgressDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != TimerId()) {
        bHandled = FALSE;
        return 0;
    }
    const uint64_t now = ::GetTickCount64();
    // The names are taken first: a refresh may empty the list and destroy the window, whose
    // end empties the map being walked.
    std::vector<CStringW> expired;
    bool bAny = false;
    for (POSITION pos = m_expiry.GetStartPosition(); pos != nullptr;) {
        CStringW sName;
        uint64_t until = 0;
        m_expiry.GetNextAssoc(pos, sName, until);
        bAny = true;
        if (until < now)
            expired.push_back(sName);
    }
    for (const CStringW& sName : expired) {
        m_jobs.RemoveKey(sName);
        m_expiry.RemoveKey(sName);
        Refresh(true);
        if (m_hWnd == nullptr || !::IsWindow(m_hWnd))
            return 0;
    }
    if (bAny)
        m_uHideDeadline = now + kKrMiniAutoHideMs;

    if (m_settings.m_ProgOptions.m_bAutoHideMiniWin && m_uHideDeadline != 0 && m_uHideDeadline < now &&
        ::IsWindowVisible(m_hWnd)) {
        m_uHideDeadline = 0;
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
    return 0;
}

void CMiniProgressDlg::OnJobStateChanged(CSyncJobFromList* pJob) {
    if (pJob == nullptr || !RunHere(pJob) || m_hWnd == nullptr)
        return;
    const CStringW sName = pJob->m_options.Name;
    if (pJob->IsBusy()) {
        if (m_jobs.Lookup(sName) == nullptr)
            AddJob(sName);
        m_expiry.RemoveKey(sName);
    } else if (m_jobs.Lookup(sName) != nullptr) {
        const uint64_t keep = pJob->m_bHasChanges.load() ? kKrMiniChangesKeepMs : kKrMiniFinishedKeepMs;
        m_expiry.SetAt(sName, static_cast<uint64_t>(::GetTickCount64()) + keep);
    }
    if (m_hWnd != nullptr)
        Refresh(true);
}

void CMiniProgressDlg::OnJobProgressChanged(CSyncJobFromList* pJob, int32_t, const CStringW&) {
    if (pJob == nullptr || !RunHere(pJob) || m_hWnd == nullptr)
        return;
    Refresh(true);
}

LRESULT CMiniProgressDlg::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    m_frame.m_nExitCode = 0;
    const int32_t mode = g_nStartWindowMode.load();
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (mode == KR_START_MINI_WINDOW_FORCED) {
            PostToMain(kKrMiniCmdExit);
            return 0;
        }
        if (mode == KR_START_MINI_WINDOW) {
            PostToMain(m_settings.m_ProgOptions.m_bTrayOnClose ? kKrCmdTrayMode : kKrMiniCmdExit);
            return 0;
        }
    }
    bHandled = FALSE;
    return 0;
}

LRESULT CMiniProgressDlg::OnCaptionDoubleClick(UINT, WPARAM, LPARAM, BOOL&) {
    if (g_nStartWindowMode.load() < KR_START_MINI_WINDOW_FORCED)
        PostToMain(kKrCmdFullMode);
    return 0;
}

LRESULT CMiniProgressDlg::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_hMiniListWnd == nullptr)
        return 0;
    POINT pt{};
    int nRow = -1;
    if (lParam == -1) {
        nRow = m_list.GetNextItem(-1, LVNI_SELECTED);
        if (nRow >= 0) {
            RECT rc{};
            m_list.GetItemRect(nRow, &rc, LVIR_BOUNDS);
            pt = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
            ::ClientToScreen(m_hMiniListWnd, &pt);
        } else {
            ::GetCursorPos(&pt);
        }
    } else {
        pt = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        LVHITTESTINFO hit{};
        hit.pt = pt;
        ::ScreenToClient(m_hMiniListWnd, &hit.pt);
        nRow =
            static_cast<int>(::SendMessageW(m_hMiniListWnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    }

    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return 0;
    const CStringW sRow = nRow >= 0 && nRow < m_list.GetItemCount()
                              ? CStringW(m_list.GetCellText(nRow, 0).c_str())
                              : CStringW();
    if (!sRow.IsEmpty() && sRow != m_sPlaceholder) {
        m_settings.SetCurrentJobByName(sRow);
        m_frame.BuildJobMenu(hMenu, false, nullptr);
    } else {
        m_frame.BuildTrayMenu(hMenu);
    }
    const HWND hMain = MainWindow();
    const UINT nCmd = static_cast<UINT>(::TrackPopupMenu(
        hMenu, TPM_HORPOSANIMATION | TPM_RETURNCMD | TPM_BOTTOMALIGN, pt.x, pt.y, 0, hMain, nullptr));
    ::DestroyMenu(hMenu);
    if (nCmd != 0 && m_hWnd != nullptr)
        PostToMain(static_cast<WORD>(nCmd & 0xFFFF));
    return 0;
}

void CMiniProgressDlg::OnListDoubleClick(int nRow) {
    if (g_nStartWindowMode.load() >= KR_START_MINI_WINDOW_FORCED || nRow < 0)
        return;
    const CStringW sRow(m_list.GetCellText(nRow, 0).c_str());
    if (m_settings.FindJobByName(sRow) != nullptr)
        m_settings.SetCurrentJobByName(sRow);
    ::SendMessageW(MainWindow(), WM_COMMAND, MAKEWPARAM(kKrCmdFullMode, 0), 0);
}

LRESULT CMiniProgressDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
    DestroyWindow();
    return 0;
}

// ---- the dump ----

CStringW CMiniProgressDlg::DumpHtml() {
    if (m_hWnd == nullptr)
        return CStringW();
    CStringW sList;
    if (m_hMiniListWnd != nullptr) {
        char16_t cls[64] = {};
        ::GetClassNameW(m_hMiniListWnd, cls, 64);
        sList = NerUIHtmlLevelStart(u"LightCyan", u"CMiniListCtrl", CStringW());
        sList += NerUIHtmlRow(u"WindowClass", CStringW(cls));
        sList +=
            NerUIHtmlRow(u"Style", Hex(static_cast<uint32_t>(::GetWindowLongW(m_hMiniListWnd, GWL_STYLE))));
        sList += NerUIHtmlRow(u"ExStyle",
                              Hex(static_cast<uint32_t>(::GetWindowLongW(m_hMiniListWnd, GWL_EXSTYLE))));
        sList += NerUIHtmlRow(u"ControlID", Hex(static_cast<uint32_t>(::GetDlgCtrlID(m_hMiniListWnd))));
        sList += NerUIHtmlRow(u"ListViewStyle", Hex(m_list.GetExtendedListViewStyle()));
        sList += NerUIHtmlRow(u"RowPadding", Number(static_cast<int>(m_list.m_nRowPadding)));
        const bool bShared =
            m_list.GetImageList(LVSIL_SMALL) == g_hKrAppImageList && g_hKrAppImageList != nullptr;
        sList += NerUIHtmlRow(u"SmallImages", bShared ? u"shared" : u"other");
        for (int c = 0; c < m_list.ColumnCount(); ++c) {
            char16_t title[128] = {};
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT;
            col.pszText = title;
            col.cchTextMax = 128;
            m_list.GetColumn(c, &col);
            sList += NerUIHtmlRow(u"Column" + Number(c), CStringW(title));
        }
        for (int i = 0; i < m_list.GetItemCount(); ++i) {
            LVITEMW item{};
            item.mask = LVIF_IMAGE;
            item.iItem = i;
            m_list.GetItem(&item);
            const CStringW sRow = CStringW(m_list.GetCellText(i, 0).c_str()) + u" | " +
                                  CStringW(m_list.GetCellText(i, 1).c_str()) + u" | " + Number(item.iImage);
            sList += NerUIHtmlRow(u"Row" + Number(i), sRow);
        }
        sList += u"</table>";
    }
    char16_t text[128] = {};
    ::GetWindowTextW(m_hWnd, text, 128);
    CStringW s = NerUIHtmlLevelStart(u"DarkCyan", u"CMiniProgressDlg", sList);
    s += NerUIHtmlRow(u"Style", Hex(static_cast<uint32_t>(::GetWindowLongW(m_hWnd, GWL_STYLE))));
    s += NerUIHtmlRow(u"ExStyle", Hex(static_cast<uint32_t>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE))));
    s += NerUIHtmlRow(u"Text", CStringW(text));
    s += NerUIHtmlRow(u"Owner", ::GetWindow(m_hWnd, GW_OWNER) == MainWindow() ? u"main window" : u"other");
    return s + u"</table>";
}

// ---- the frame's hold ----

CMiniWindowHolder::~CMiniWindowHolder() {
    Close();
}

bool CMiniWindowHolder::Exists() const {
    return m_pDlg != nullptr && m_pDlg->m_hWnd != nullptr && ::IsWindow(m_pDlg->m_hWnd);
}

HWND CMiniWindowHolder::GetHandle() const {
    return Exists() ? m_pDlg->m_hWnd : nullptr;
}

bool CMiniWindowHolder::Show(KrMainFrmCommon& frame, CKorvelanSettings& settings) {
    if (!Exists()) {
        m_pDlg = std::make_unique<CMiniProgressDlg>(frame, settings);
        if (m_pDlg->Create(frame.GetWindowHandle()) == nullptr) {
            NerMainLog().Printf(u"CMiniProgressDlg: the window could not be made\n");
            m_pDlg.reset();
            return false;
        }
    }
    // The first refresh may have ended the window already (an empty list outside the forced
    // mode cannot arise there, as the placeholder fills it; the check costs nothing).
    if (!Exists())
        return false;
    ::ShowWindow(m_pDlg->m_hWnd, SW_SHOWNOACTIVATE);
    return true;
}

void CMiniWindowHolder::Close() {
    if (!Exists())
        return;
    ::ShowWindow(m_pDlg->m_hWnd, SW_HIDE);
    ::DestroyWindow(m_pDlg->m_hWnd);
}

// ---- the program's frame ----

bool CMainFrameV10::MiniWindowExists() {
    return m_miniWindow.Exists();
}

bool CMainFrameV10::ShowMiniWindow() {
    return m_miniWindow.Show(*this, m_settings);
}

void CMainFrameV10::CloseMiniWindow() {
    m_miniWindow.Close();
}

HWND CMainFrameV10::GetMiniWindowHandle() {
    return m_miniWindow.GetHandle();
}

} // namespace NER
