// CMiniProgressDlg: the small tool window that stands in for the main window in mini mode. It
// lists the jobs this program is running or has just finished, each with its state icon and
// state text, grows with its rows (up to half the screen's height) and sits at the bottom right
// of the work area; a caption double click or a row double click opens the full window, the
// context menu is a job's Job menu or the tray menu, and its close button follows the window
// mode. While no job is listed it shows the single row "<No active jobs>".
//
// A finished job keeps its row 10 seconds, or 30 seconds when its analysis left changes to
// synchronise; with the AutoHideMiniWindow option the window hides 5 seconds after the last of
// those went, and any later refresh shows it again. It stands next to the taskbar (the panel with
// the tray), kept for the process once known (KrPlaceMiniWindowNearTaskbar).
//
// The main frame owns the dialog (modeless, made from the dialog resource 107 with the frame's
// window as its owner) through CMiniWindowHolder; the window goes with IDCANCEL, with the mode
// commands, with the frame's teardown and when its list empties outside the forced mini mode.
// The object outlives its window: only the holder deletes it.
//
// Every command goes to the main window as WM_COMMAND with the mini window as lParam, posted;
// the row double click's Full Mode is sent, with lParam 0.
//
// Threads: the UI thread only; the job list notifies on it, the timer fires on it.
#pragma once

#include <cstdint>
#include <memory>

#include "korvelan/main-program/command-handoff.h"
#include "krfilesys-gui/main-window/kr-mini-list.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/job-listener.h"
#include "windows-gui/atl/atl-dialog.h"

namespace NER {

class CKorvelanSettings;
class CSyncJobFromList;
class KrMainFrmCommon;

// The dialog resource of the window (korvelan/resources/korvelan.nrc).
constexpr int kKrMiniDialogId = 107;
// Exit, which the close button gives the main window beside the mode commands.
constexpr WORD kKrMiniCmdExit = 57665;

class CMiniProgressDlg : public ATL::CDialogImpl<CMiniProgressDlg>, public IJobStorageListener {
public:
    enum { IDD = kKrMiniDialogId };

    CMiniProgressDlg(KrMainFrmCommon& frame, CKorvelanSettings& settings);
    // Destroys a window still there.
    ~CMiniProgressDlg() override;
    CMiniProgressDlg(const CMiniProgressDlg&) = delete;
    CMiniProgressDlg& operator=(const CMiniProgressDlg&) = delete;

    // The modeless window over the main window; null when it cannot be made. The caller shows it.
    HWND Create(HWND hParent);

    // Gives the job a row (reported as "pJob" when the job list has no job of that name) and
    // takes away its expiry; then refreshes.
    void AddJob(const CStringW& sName);
    void RefreshAll() { Refresh(true); }
    // Brings the rows in step with the job list: the window shown again, every listed job's
    // state, the jobs gone from the list removed, the placeholder put in or taken out, the window
    // destroyed when the list is empty outside the forced mini mode, and placed again when a
    // row came or went.
    void Refresh(bool bAllowPlaceholder);
    // The height for the rows (at most half the screen's), the width kept, next to the taskbar.
    void PlaceNearTaskbar();

    // ---- IJobStorageListener: only the jobs this process runs itself count ----
    void OnJobCreated(CSyncJobFromList*) override {}
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override;
    void OnJobChanged(CSyncJobFromList*, const CSyncJob&) override {}
    void OnJobRemoved(CSyncJobFromList*) override {}
    void OnJobRenamed(const CStringW&, const CStringW&) override {}
    void OnJobMoved(int32_t, int32_t) override {}

    // The list's double click on a row (-1: none hit).
    void OnListDoubleClick(int nRow);

    // ---- state, for the frame and the tests ----
    CMiniListCtrl& GetList() { return m_list; }
    HWND GetListWindow() const { return m_hMiniListWnd; }
    int GetCaptionHeight() const { return m_nCaptionHeight; }
    // 0 while none is set.
    uint64_t GetHideDeadline() const { return m_uHideDeadline; }
    bool HasExpiry(const CStringW& sName) const { return m_rows.expiry.Lookup(sName) != nullptr; }
    uint64_t GetExpiry(const CStringW& sName) const;
    bool HasJob(const CStringW& sName) const { return m_rows.jobs.Lookup(sName) != nullptr; }
    const CStringW& GetPlaceholderText() const { return m_sPlaceholder; }
    // The window as the element dump shows it: the dialog's level (styles, text) around the
    // list's (class, styles, list-view style, columns, rows with their images).
    CStringW DumpHtml();

    // The taskbar the placement keeps to is kept for the process; tests ask again.
    static void ResetTaskbarEdgeForTesting();

    BEGIN_MSG_MAP(CMiniProgressDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
    MESSAGE_HANDLER(WM_SYSCOMMAND, OnSysCommand)
    MESSAGE_HANDLER(WM_SIZING, OnSizingOrMoving)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_MOVING, OnSizingOrMoving)
    MESSAGE_HANDLER(WM_NCLBUTTONDBLCLK, OnCaptionDoubleClick)
    MESSAGE_HANDLER(WM_NCRBUTTONUP, OnContextMenu)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnSysCommand(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnSizingOrMoving(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnCaptionDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&) { return 0; }
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

    void PostToMain(WORD wId);
    HWND MainWindow() const;
    UINT_PTR TimerId() const { return reinterpret_cast<UINT_PTR>(m_hWnd); }

    KrMainFrmCommon& m_frame;
    CKorvelanSettings& m_settings;
    CMiniListCtrl m_list;
    HWND m_hMiniListWnd = nullptr;
    KrMiniRows m_rows;
    CStringW m_sPlaceholder;
    int m_nCaptionHeight = 0;
    uint64_t m_uHideDeadline = 0;
    bool m_bListening = false;
    bool m_bTimer = false;
};

// The frame's hold on its mini window: made when asked for and none exists, shown without
// activation, destroyed on request. A window that went by itself leaves its object here until
// the next Show makes a new one.
class CMiniWindowHolder {
public:
    CMiniWindowHolder() = default;
    ~CMiniWindowHolder();
    CMiniWindowHolder(const CMiniWindowHolder&) = delete;
    CMiniWindowHolder& operator=(const CMiniWindowHolder&) = delete;

    // Its window exists.
    bool Exists() const;
    // Makes the window over the frame's window when none exists and shows it without
    // activating it; false when there is none afterwards.
    bool Show(KrMainFrmCommon& frame, CKorvelanSettings& settings);
    // Hides and destroys the window when it exists.
    void Close();
    HWND GetHandle() const;
    // The dialog object, null before the first Show.
    CMiniProgressDlg* Get() const { return m_pDlg.get(); }

private:
    std::unique_ptr<CMiniProgressDlg> m_pDlg;
};

} // namespace NER

using NER::CMiniProgressDlg;
using NER::CMiniWindowHolder;
