// CMicroProgressDlg: the runner's small popup beside the tray that lists the jobs this runner is
// running or has just finished, each with its state icon and state text, grows with its rows
// (up to half the screen's height) and stands next to the taskbar, the panel that holds the tray,
// inside the work area (KrPlaceMiniWindowNearTaskbar). While no job is
// listed it shows the single row "(no active jobs)". A finished job keeps its row 10 seconds,
// or 30 seconds when its analysis found differences; with the program option
// AutoHideMiniWindow the popup hides 5 seconds after the last of those went, and any later
// refresh shows it again; without it the rows of finished jobs stay.
//
// The main frame owns the popup (modeless, over the frame's window, made by KrCreateRunnerPopup
// and registered as the sink's popup). Its close button hides it (the runner and its jobs go
// on; the next refresh with rows shows it again); Esc only destroys the popup. The context menu of a job row
// is the tray menu the frame registers (KrSetRunnerTrayMenuBuilder); the placeholder row and empty space get
// an empty menu. Every command goes to the frame, posted.
//
// The popup carries the hidden marker control 13749 with the programs' marker, so the stop
// sequence finds and closes it as it does the other programs' dialogs.
//
// Threads: OnJobChanged and OnJobProgress come from the jobs' worker threads and from the UI
// thread. They only queue what they saw of the job under the popup's lock and post
// "_KR_MSG_UWM_MICRO_PROGRESS"; the rows, the two maps and the list change on the UI thread
// alone, when the message comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kr-runner/runner/progress-popup.h"
#include "krfilesys-gui/main-window/kr-mini-list.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CKorvelanSettings;

// The popup's dialog: its number and its size in dialog units.
constexpr int kKrMicroDialogId = 107;
// What each row adds to the first row's height in the popup's height.
constexpr int kKrMicroRowExtra = 6;

// The runner's tray menu, filled into an empty popup menu; the frame sets it.
using KrRunnerTrayMenuBuilder = std::function<void(HMENU hMenu)>;
void KrSetRunnerTrayMenuBuilder(KrRunnerTrayMenuBuilder build);

// "_KR_MSG_UWM_MICRO_PROGRESS", registered on first use.
UINT KrMicroProgressMessage();

class CMicroProgressDlg final : public ATL::CDialogImpl<CMicroProgressDlg>, public IKrRunnerPopup {
public:
    enum { IDD = kKrMicroDialogId };

    explicit CMicroProgressDlg(CKorvelanSettings& settings);
    // Destroys a window still there.
    ~CMicroProgressDlg() override;
    CMicroProgressDlg(const CMicroProgressDlg&) = delete;
    CMicroProgressDlg& operator=(const CMicroProgressDlg&) = delete;

    // The modeless window over the frame's window; null when it cannot be made.
    HWND Create(HWND hOwner);

    // ---- the sink's notices, any thread ----
    void OnJobChanged(CSyncJobFromList* pJob) override;
    void OnJobProgress(CSyncJobFromList* pJob, int percent, const CStringW& sText) override;

    // Gives the job a row (reported as "pJob" when the job list has no job of that name), takes
    // away its removal time and posts a refresh. UI thread.
    void AddJob(const CStringW& sName);
    // Brings the rows in step with the job list; shows the popup again; places it when a row
    // came or went. UI thread.
    void RefreshList(bool bAllowPlaceholder);

    // ---- state, for the frame and the tests ----
    CMiniListCtrl& GetList() { return m_list; }
    HWND GetListWindow() const { return m_hMiniListWnd; }
    int GetNonClientHeight() const { return m_nNonClientHeight; }
    uint64_t GetHideDeadline() const { return m_uHideDeadline; }
    bool HasJob(const CStringW& sName) const { return m_rows.jobs.Lookup(sName) != nullptr; }
    // 0 when the job has no removal time.
    uint64_t GetRemovalTime(const CStringW& sName) const;
    const CStringW& GetPlaceholderText() const { return m_sPlaceholder; }
    // The popup as the element dump shows it: the dialog's level (styles, text, owner, marker)
    // around the list's.
    CStringW DumpHtml();

    BEGIN_MSG_MAP(CMicroProgressDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
    MESSAGE_HANDLER(WM_NCRBUTTONUP, OnContextMenu)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    MESSAGE_HANDLER(WM_SIZING, OnSizingOrMoving)
    MESSAGE_HANDLER(WM_MOVING, OnSizingOrMoving)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_NCLBUTTONDBLCLK, OnCaptionDoubleClick)
    MESSAGE_HANDLER(KrMicroProgressMessage(), OnRefreshMessage)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

private:
    // What a notice saw of a job on its thread.
    struct Notice {
        CStringW sName;
        bool bBusy;
        bool bChanges;
    };

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnContextMenu(UINT uMsg, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnSizingOrMoving(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnCaptionDoubleClick(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnRefreshMessage(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&) { return 0; }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    // The job's row and no removal time, without a refresh.
    bool TakeJob(const CStringW& sName);
    // The queued notices applied to the two maps.
    void ApplyNotices();
    void PostRefresh();
    void Place();
    HWND Owner() const;
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(m_hWnd); }

    CKorvelanSettings& m_settings;
    KrMiniRows m_rows;
    CMiniListCtrl m_list;
    CStringW m_sPlaceholder;
    HWND m_hMiniListWnd = nullptr;
    int m_nNonClientHeight = 0;
    uint64_t m_uHideDeadline = 0;
    bool m_bTimer = false;
    // The window the notices post to: set while it exists, read by the job threads.
    std::atomic<HWND> m_hTarget{nullptr};
    std::mutex m_lock;
    std::vector<Notice> m_notices;
};

} // namespace NER

using NER::CMicroProgressDlg;
using NER::KrMicroProgressMessage;
using NER::KrSetRunnerTrayMenuBuilder;
