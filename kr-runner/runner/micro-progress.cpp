// The runner's mini progress popup: notices from the job threads, the rows' refresh, expiry and
// auto-hide, the placement at the work area's corner, the menus and the close button.
#include "kr-runner/runner/micro-progress.h"

#include <memory>

#include "platform-gui/dialogs/dialog-template.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-log.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace NER {

namespace {

// Turns job events from several threads into rows of one window that only the UI thread changes. A
// notice is copied into a locked queue and a registered message is posted; its handler drains the
// queue into the job and expiry maps, then refreshes the list and places the window again if rows
// changed. A timer removes rows whose time has passed and later hides the window. The atomic
// target handle gates all posting: it is set once the dialog exists and cleared at the start of
// its destruction.
constexpr char kSource[] = "MicroProgress";

// The popup's dialog: 170 by 71 dialog units, font 8 "MS Shell Dlg", a popup with caption,
// system menu and sizing frame, a palette window as the non-client height is measured with.
constexpr short kDialogWidth = 170;
constexpr short kDialogHeight = 71;
constexpr DWORD kDialogStyle =
    WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT;
constexpr DWORD kCaptionStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
constexpr DWORD kPaletteWindow = WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE | WS_EX_TOPMOST;
constexpr int kSmallIconId = 101;

void Report(int nLine, const char16_t* szExpr) {
    NerAssertReport(kSource, nLine, 0, szExpr, 0);
}

// Compares two flags rather than testing one, so a job also counts when both are false: an
// unattended runner takes only the jobs marked as under a runner, any other process only the
// unmarked ones.
bool RunHere(const CSyncJobFromList* pJob) {
    return pJob->m_bUnderRunner.load() == g_bUnattendedRunner.load();
}

// Built on first use, so it can be set from any start-up code whatever the order of static
// initialisation. It stays an empty function until a builder is set, which is why the context menu
// tests it before the call.
KrRunnerTrayMenuBuilder& TrayMenuBuilder() {
    static KrRunnerTrayMenuBuilder build;
    return build;
}

} // namespace

void KrSetRunnerTrayMenuBuilder(KrRunnerTrayMenuBuilder build) {
    TrayMenuBuilder() = std::move(build);
}

// The static is initialised once even when job threads and the UI thread come here together, so
// the posting side and the message map compare the same number.
UINT KrMicroProgressMessage() {
    static const UINT message = ::RegisterWindowMessageW(u"_KR_MSG_UWM_MICRO_PROGRESS");
    return message;
}

CMicroProgressDlg::CMicroProgressDlg(CKorvelanSettings& settings)
    : m_settings(settings), m_sPlaceholder(u"(no active jobs)") {}

CMicroProgressDlg::~CMicroProgressDlg() {
    // Unregistering comes first, then the target is cleared, so that notices stop before the
    // window goes. The window must be destroyed in this body: WM_DESTROY runs OnDestroy, which
    // still uses the list and the maps.
    KrClearRunnerPopup(this);
    m_hTarget = nullptr;
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

HWND CMicroProgressDlg::Create(HWND hOwner) {
    gui::NerDialogTemplateInfo info;
    info.style = kDialogStyle;
    info.exStyle = kPaletteWindow;
    info.cx = kDialogWidth;
    info.cy = kDialogHeight;
    info.title = u"Korvelan";
    info.pointSize = 8;
    info.face = u"MS Shell Dlg";
    gui::CNerDialogTemplate t(info);
    // The marker by which the stop sequence finds the popup: hidden, as on the programs' boxes.
    t.Add(WS_GROUP, 0, 0, 0, 0, static_cast<DWORD>(kNerDialogMarkerId), u"Static",
          std::u16string(CNerMsgBoxDlg::kProgramMarker));
    // WM_INITDIALOG is handled inside this call, while the target is still null. Jobs already
    // running then get their rows from the scan in OnInitDialog, not from notices.
    HWND h = CreateIndirect(t.Get(), hOwner);
    if (h != nullptr)
        m_hTarget = h;
    return h;
}

HWND CMicroProgressDlg::Owner() const {
    return ::GetWindow(m_hWnd, GW_OWNER);
}

uint64_t CMicroProgressDlg::GetRemovalTime(const CStringW& sName) const {
    uint64_t until = 0;
    m_rows.expiry.Lookup(sName, until);
    return until;
}

// ---- notices ----

void CMicroProgressDlg::OnJobChanged(CSyncJobFromList* pJob) {
    if (pJob == nullptr || !RunHere(pJob) || m_hTarget.load() == nullptr)
        return;
    {
        // The job's name and flags are copied here, on the notifying thread, so the UI thread
        // needs no job pointer later. The entry is queued before the post, so the message that
        // follows finds it.
        std::lock_guard<std::mutex> hold(m_lock);
        m_notices.push_back(Notice{pJob->m_options.Name, pJob->IsBusy(), pJob->m_bHasChanges.load()});
    }
    PostRefresh();
}

// Nothing is queued and the percent and text are dropped: the message alone makes the UI thread
// refresh the rows.
void CMicroProgressDlg::OnJobProgress(CSyncJobFromList* pJob, int, const CStringW&) {
    if (pJob == nullptr || !RunHere(pJob))
        return;
    PostRefresh();
}

void CMicroProgressDlg::PostRefresh() {
    if (HWND h = m_hTarget.load())
        ::PostMessageW(h, KrMicroProgressMessage(), 0, 0);
}

// The swap empties the queue in one step, so the job lookups below run without the lock and job
// threads are not held up. Notices are applied in arrival order, so for one job the last one
// decides. When several messages were posted, the first takes all entries and the later ones just
// refresh.
void CMicroProgressDlg::ApplyNotices() {
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        notices.swap(m_notices);
    }
    for (const Notice& n : notices) {
        if (n.bBusy) {
            TakeJob(n.sName);
        } else if (m_rows.jobs.Lookup(n.sName) != nullptr) {
            // With the 10 and 30 seconds the header gives, a job ending at tick 500000 is due at
            // 510000 without changes and at 530000 with them. A repeated finish notice starts the
            // time anew.
            const uint64_t keep = n.bChanges ? kKrMiniChangesKeepMs : kKrMiniFinishedKeepMs;
            m_rows.expiry.SetAt(n.sName, static_cast<uint64_t>(::GetTickCount64()) + keep);
        }
    }
}

bool CMicroProgressDlg::TakeJob(const CStringW& sName) {
    if (m_settings.FindJobByName(sName) == nullptr) {
        Report(__LINE__, u"pJob");
        return false;
    }
    // An existing entry keeps its value; only a new one starts at 0. Removing the expiry lets a
    // job that is started again keep its row.
    if (m_rows.jobs.Lookup(sName) == nullptr)
        m_rows.jobs.SetAt(sName, 0);
    m_rows.expiry.RemoveKey(sName);
    return true;
}

void CMicroProgressDlg::AddJob(const CStringW& sName) {
    if (TakeJob(sName))
        PostRefresh();
}

LRESULT CMicroProgressDlg::OnRefreshMessage(UINT, WPARAM, LPARAM, BOOL&) {
    ApplyNotices();
    RefreshList(true);
    return 0;
}

// ---- the window ----

LRESULT CMicroProgressDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    m_uHideDeadline = 0;
    NerMainLog().Printf(u"CMiniProgressDlg::OnInitDialog\n");
    HINSTANCE hModule = NerGetResourceModule();
    if (hModule == nullptr)
        hModule = ::GetModuleHandleW(nullptr);
    // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
    if (HICON hIcon = static_cast<HICON>(::LoadImageW(hModule, MAKEINTRESOURCEW(kSmallIconId), IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXSMICON),
                                                      ::GetSystemMetrics(SM_CYSMICON), LR_SHARED)))
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
    ::SetWindowTextW(m_hWnd, u"Korvelan Runner");

    if (m_hMiniListWnd != nullptr)
        Report(__LINE__, u"!m_hMiniListWnd");
    m_hMiniListWnd = m_list.Create(m_hWnd);
    m_rows.jobs.RemoveAll();

    // With a client height of 0, what the call adds is the caption and borders alone: a top of -31
    // and a bottom of 8 would give 39.
    RECT rc{0, 0, 40, 0};
    ::AdjustWindowRectEx(&rc, kCaptionStyle, FALSE, kPaletteWindow);
    m_nNonClientHeight = rc.bottom - rc.top;

    for (int32_t i = 0; i < m_settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = m_settings.GetJobAt(i);
        if (pJob != nullptr && pJob->IsBusy())
            TakeJob(pJob->m_options.Name);
    }
    RefreshList(true);
    m_bTimer = ::SetTimer(m_hWnd, TimerId(), kKrMiniTimerMs, nullptr) != 0;
    return 0;
}

LRESULT CMicroProgressDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Cleared before anything is torn down, so job threads stop queuing and posting to this
    // window.
    m_hTarget = nullptr;
    m_rows.expiry.RemoveAll();
    if (m_bTimer) {
        ::KillTimer(m_hWnd, TimerId());
        m_bTimer = false;
    }
    if (m_hMiniListWnd == nullptr) {
        Report(__LINE__, u"m_hMiniListWnd");
    } else {
        if (::IsWindow(m_hMiniListWnd))
            m_list.DestroyWindow();
        m_hMiniListWnd = nullptr;
    }
    bHandled = FALSE;
    return 0;
}

void CMicroProgressDlg::RefreshList(bool bAllowPlaceholder) {
    if (m_hWnd == nullptr || !::IsWindow(m_hWnd) || m_hMiniListWnd == nullptr)
        return;
    // Shown without activation, so a job's progress does not take the focus from the window the
    // user works in.
    if (!::IsWindowVisible(m_hWnd))
        ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    const bool bChanged =
        KrRefreshMiniRows(m_hWnd, m_list, m_rows, m_sPlaceholder, bAllowPlaceholder,
                          !m_settings.m_ProgOptions.m_bAutoHideMiniWin,
                          [this](const CStringW& sName) { return m_settings.FindJobByName(sName); });
    if (bChanged)
        Place();
}

void CMicroProgressDlg::Place() {
    KrPlaceMiniWindowNearTaskbar(
        m_hWnd, KrMiniWindowHeight(m_list, m_hMiniListWnd != nullptr, m_nNonClientHeight, kKrMicroRowExtra));
}

LRESULT CMicroProgressDlg::OnSize(UINT, WPARAM wParam, LPARAM, BOOL&) {
    if (wParam == SIZE_MINIMIZED || m_hMiniListWnd == nullptr)
        return 0;
    KrFitMiniList(m_hWnd, m_hMiniListWnd, m_list);
    return 0;
}

LRESULT CMicroProgressDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    if (wParam != TimerId()) {
        bHandled = FALSE;
        return 0;
    }
    const uint64_t now = ::GetTickCount64();
    bool bAny = false;
    // Each refresh may show a hidden popup again, so the hide check stands after this loop.
    for (const CStringW& sName : KrTakeExpiredMiniRows(m_rows, now, bAny)) {
        (void)sName;
        RefreshList(true);
    }
    // The new deadline lies after now, so the check below cannot hide the popup in the same tick.
    // With 5 seconds, rows gone at tick 50000 give 55000, and the first timer tick past that hides
    // it. A deadline of 0 means none is pending.
    if (bAny)
        m_uHideDeadline = now + kKrMiniAutoHideMs;
    if (m_settings.m_ProgOptions.m_bAutoHideMiniWin && m_uHideDeadline != 0 && m_uHideDeadline < now &&
        ::IsWindowVisible(m_hWnd)) {
        m_uHideDeadline = 0;
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
    return 0;
}

LRESULT CMicroProgressDlg::OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // The system uses the low four bits of the command itself, so they are masked off: 0xF063
    // becomes 0xF060, which is SC_CLOSE.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        // The close box closes the popup, not the runner: quitting it (and stopping its jobs) is
        // the tray menu's Exit, which asks first. The next job that starts shows it again.
        ::ShowWindow(m_hWnd, SW_HIDE);
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

// Only the window goes; the object stays with its owner. Later notices find a null target and are
// dropped.
LRESULT CMicroProgressDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
    DestroyWindow();
    return 0;
}

LRESULT CMicroProgressDlg::OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&) {
    if (m_hMiniListWnd == nullptr)
        return 0;
    POINT pt{};
    const int nRow = KrMiniContextRow(m_list, m_hMiniListWnd, lParam, pt);
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu == nullptr)
        return 0;
    // A row index outside the list gives an empty name, which leaves the menu empty like the
    // placeholder does.
    const CStringW sRow = nRow >= 0 && nRow < m_list.GetItemCount() ? m_list.RowName(nRow) : CStringW();
    if (!sRow.IsEmpty() && sRow != m_sPlaceholder && TrayMenuBuilder())
        TrayMenuBuilder()(hMenu);
    const HWND hOwner = Owner();
    // TPM_RETURNCMD hands back the chosen id instead of sending WM_COMMAND; 0 means nothing was
    // picked.
    const UINT nCmd =
        static_cast<UINT>(::TrackPopupMenu(hMenu, TPM_HORPOSANIMATION | TPM_RETURNCMD | TPM_BOTTOMALIGN, pt.x,
                                           pt.y, 0, hOwner != nullptr ? hOwner : m_hWnd, nullptr));
    ::DestroyMenu(hMenu);
    // Posted, so this handler has returned before the frame acts; Exit may let the popup go. The
    // high word of 0 marks a menu command, which the frame's message map accepts.
    if (nCmd != 0)
        ::PostMessageW(hOwner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nCmd & 0xFFFF), 0), 0);
    return 0;
}

// ---- the dump ----

CStringW CMicroProgressDlg::DumpHtml() {
    if (m_hWnd == nullptr)
        return CStringW();
    const CStringW sList = m_hMiniListWnd != nullptr ? KrDumpMiniList(m_list, m_hMiniListWnd) : CStringW();
    // Longer captions are cut to 127 characters and the terminator.
    char16_t text[128] = {};
    ::GetWindowTextW(m_hWnd, text, 128);
    CStringW sStyle, sExStyle;
    sStyle.Format(u"%x", static_cast<unsigned>(::GetWindowLongW(m_hWnd, GWL_STYLE)));
    sExStyle.Format(u"%x", static_cast<unsigned>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)));
    char16_t marker[64] = {};
    if (HWND hMarker = ::GetDlgItem(m_hWnd, kNerDialogMarkerId))
        ::GetWindowTextW(hMarker, marker, 64);
    CStringW s = NerUIHtmlLevelStart(u"DarkCyan", u"CMicroProgressDlg", sList);
    s += NerUIHtmlRow(u"Style", sStyle);
    s += NerUIHtmlRow(u"ExStyle", sExStyle);
    s += NerUIHtmlRow(u"Text", CStringW(text));
    s += NerUIHtmlRow(u"Marker", CStringW(marker));
    return s + u"</table>";
}

// ---- the frame's factory ----

IKrRunnerPopup* KrCreateRunnerPopup(HWND hFrame) {
    // The pointer holds the dialog until its window exists and it is registered, so a failed
    // creation frees it. The caller owns what is returned and must delete it, which also
    // unregisters it.
    auto dlg = std::make_unique<CMicroProgressDlg>(KrSettings());
    if (dlg->Create(hFrame) == nullptr) {
        NerMainLog().Printf(u"CMicroProgressDlg: the window could not be made\n");
        return nullptr;
    }
    ::ShowWindow(dlg->m_hWnd, SW_SHOWNOACTIVATE);
    KrSetRunnerPopup(dlg.get());
    return dlg.release();
}

} // namespace NER
