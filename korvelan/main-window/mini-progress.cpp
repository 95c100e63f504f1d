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

// The window's own icon and the frame the caption height is measured with.
constexpr int kSmallIconId = 307;
constexpr DWORD kCaptionStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
constexpr DWORD kPaletteWindow = WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE | WS_EX_TOPMOST;

void Report(int nLine, const char16_t* szExpr) {
    NerAssertReport(kSource, nLine, 0, szExpr, 0);
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

bool RunHere(const CSyncJobFromList* pJob) {
    return pJob->m_bUnderRunner.load() == g_bUnattendedRunner.load();
}

} // namespace

// ---- the dialog ----

CMiniProgressDlg::CMiniProgressDlg(KrMainFrmCommon& frame, CKorvelanSettings& settings)
    : m_frame(frame), m_settings(settings), m_list([this](int nRow) { OnListDoubleClick(nRow); }) {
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
    m_rows.expiry.Lookup(sName, until);
    return until;
}

void CMiniProgressDlg::ResetTaskbarEdgeForTesting() {
    KrResetMiniWindowCorner();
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

    m_rows.jobs.RemoveAll();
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
    m_rows.expiry.RemoveAll();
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
    if (m_rows.jobs.Lookup(sName) == nullptr)
        m_rows.jobs.SetAt(sName, 0);
    m_rows.expiry.RemoveKey(sName);
    Refresh(true);
}

void CMiniProgressDlg::Refresh(bool bAllowPlaceholder) {
    if (m_hWnd == nullptr || m_hMiniListWnd == nullptr)
        return;
    if (!::IsWindowVisible(m_hWnd))
        ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);

    const bool bChanged =
        KrRefreshMiniRows(m_hWnd, m_list, m_rows, m_sPlaceholder, bAllowPlaceholder,
                          !m_settings.m_ProgOptions.m_bAutoHideMiniWin,
                          [this](const CStringW& sName) { return m_settings.FindJobByName(sName); });

    if (m_list.GetItemCount() == 0 && g_nStartWindowMode.load() != KR_START_MINI_WINDOW_FORCED) {
        DestroyWindow();
        return;
    }
    if (bChanged)
        PlaceNearTaskbar();
}

void CMiniProgressDlg::PlaceNearTaskbar() {
    KrPlaceMiniWindowNearTaskbar(m_hWnd,
                                 KrMiniWindowHeight(m_list, m_hMiniListWnd != nullptr, m_nCaptionHeight, 0));
}

LRESULT CMiniProgressDlg::OnSize(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam == SIZE_MINIMIZED || m_hMiniListWnd == nullptr)
        return 0;
    KrFitMiniList(m_hWnd, m_hMiniListWnd, m_list);
    return 0;
}

LRESULT CMiniProgressDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != TimerId()) {
        bHandled = FALSE;
        return 0;
    }
    const uint64_t now = ::GetTickCount64();
    // The names are taken first: a refresh may empty the list and destroy the window, whose
    // end empties the maps.
    bool bAny = false;
    for (const CStringW& sName : KrTakeExpiredMiniRows(m_rows, now, bAny)) {
        (void)sName;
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
        if (m_rows.jobs.Lookup(sName) == nullptr)
            AddJob(sName);
        m_rows.expiry.RemoveKey(sName);
    } else if (m_rows.jobs.Lookup(sName) != nullptr) {
        const uint64_t keep = pJob->m_bHasChanges.load() ? kKrMiniChangesKeepMs : kKrMiniFinishedKeepMs;
        m_rows.expiry.SetAt(sName, static_cast<uint64_t>(::GetTickCount64()) + keep);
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
    const int nRow = KrMiniContextRow(m_list, m_hMiniListWnd, lParam, pt);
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
    const CStringW sList = m_hMiniListWnd != nullptr ? KrDumpMiniList(m_list, m_hMiniListWnd) : CStringW();
    char16_t text[128] = {};
    ::GetWindowTextW(m_hWnd, text, 128);
    CStringW sStyle, sExStyle;
    sStyle.Format(u"%x", static_cast<unsigned>(::GetWindowLongW(m_hWnd, GWL_STYLE)));
    sExStyle.Format(u"%x", static_cast<unsigned>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
    CStringW s = NerUIHtmlLevelStart(u"DarkCyan", u"CMiniProgressDlg", sList);
    s += NerUIHtmlRow(u"Style", sStyle);
    s += NerUIHtmlRow(u"ExStyle", sExStyle);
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
