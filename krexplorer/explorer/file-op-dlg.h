// The explorer's file operations and their progress: RunTaskModal starts a file-operation task
// (delete, copy or move, a temporary copy to open) on a thread of its own and waits a moment;
// an operation that is still running then, or that counted failed items, gets a progress
// dialog, shown without activation, while the caller goes on. The task's end always reaches the
// caller's window as a posted message (wParam the task's success, lParam the dialog's queued
// task record), once, and once more when the user closes a dialog kept open for its errors.
//
// CFileOpProgress is the sink the task reports to (the browser's IFileOpProgress): it keeps the
// counts and the item in progress under a lock. CFileOpDlg is that sink and the dialog at once:
// every 250 ms it shows what the sink holds, answers the task's questions (an existing file,
// a failed item) with boxes of its own on the task's thread, and lets the user cancel.
//
// Secrets: every URL the dialog shows (roots, items, errors) and every log line goes through the
// URL masking.
//
// Threads: RunTaskModal, the dialog's window, its timer and close on the UI thread; the sink's
// operations, the overwrite box and the error question on the task's thread (COneTaskThread).
#pragma once

#include <cstdint>
#include <functional>

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys-gui/browser/fs-op-progress.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-ref.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-thread.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"

namespace NER {

// "%d days" from 4 days on, else "hh:mm:ss" with the hours beyond whole days, "mm:ss", "%d sec".
CStringW FormatDuration(int64_t nSeconds);

// The progress record of one file operation.
class CFileOpProgress : public IFileOpProgress {
public:
    CFileOpProgress() = default;
    ~CFileOpProgress() override = default;

    // ICopyProgress
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override;
    void Message(int level, const CStringW& sText) override;

    // IFileOpProgress
    void BeginOperation(int kind, KrFileSys* pSource, const CNerList<NerFileInfo>& items,
                        KrFileSys* pDestination, const CStringW& sDestination) override;
    void BeginItem(int kind, const NerFileInfo& item, const CStringW& sPath,
                   const CStringW& sSecond) override;
    void SetItemBytes(LONGLONG nBytes) override;
    void EndItem(int kind, bool bSuccess, const CStringW& sError) override;
    void EndOperation() override {}
    int AskOverwrite(const NerFileInfo& source, const NerFileInfo& source2,
                     const NerFileInfo& destination) override;
    int AskOnError(const CStringW& sPath, const CStringW& sError, int nFlags) override;
    bool CheckAbort(DWORD& eErr, CStringW& sErr) override { return CheckStop(eErr, sErr); }

    // A copy of the record, taken under the lock.
    struct Snapshot {
        int kind = 0;
        int64_t cbTotal = 0;
        uint64_t nTotal = 0;
        CStringW sSourceRoot;
        CStringW sDestinationRoot;
        uint64_t nDone = 0;
        int64_t cbDone = 0;
        int curKind = 0;
        CStringW sCurName;
        int64_t cbCurrent = 0;
        bool bBegun = false;
    };
    Snapshot Take();

protected:
    // Set once an operation other than a listing began.
    virtual void OnOperationBegun() {}

    CNerCriticalSection m_lock;
    int m_nKind = 0;
    int64_t m_cbTotal = 0;
    uint64_t m_nTotal = 0;
    double m_dReserved = 0;
    CStringW m_sSourceRoot;
    CStringW m_sDestinationRoot;
    uint64_t m_nDone = 0;
    int64_t m_cbDone = 0;
    int m_nCurKind = 0;
    CStringW m_sCurName;
    CStringW m_sCurSecond;
    NerFileInfo m_curItem;
    int64_t m_cbCurrent = 0;
    bool m_bBegun = false;
};

class CFileOpDlg;

// The thread of one task: runs it, then posts its result.
class COneTaskThread : public NerThreadImpl<COneTaskThread> {
public:
    DWORD ThreadBody();

    CQueuedTask m_queued;
};

class CFileOpDlg : public CNerUIDialog, public CFileOpProgress {
public:
    static constexpr UINT_PTR kRefreshTimer = 1;
    static constexpr UINT kRefreshMs = 250;
    static constexpr int kMinWidth = 550;
    static constexpr int kMinHeight = 200;

    // The task becomes the dialog's (its queued record destroys it).
    CFileOpDlg(CAsyncTask* pTask, HWND hParent, UINT nMessage, uint64_t nCallerValue);
    ~CFileOpDlg() override;

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    int AskOverwrite(const NerFileInfo& source, const NerFileInfo& source2,
                     const NerFileInfo& destination) override;
    int AskOnError(const CStringW& sPath, const CStringW& sError, int nFlags) override;
    bool CheckStop(DWORD& eErr, CStringW& sErr) override;

    void OnRefreshTimer();
    void RefreshDisplay();
    void OnCloseRequest();
    // The button reads "Close" and is enabled again.
    void SetCloseMode();

    CAsyncTask* Task() const { return m_thread.m_queued.m_pTask; }
    CQueuedTask* Queued() { return &m_thread.m_queued; }
    HWND Window() const { return GetHostWindowHandle(); }
    // The window a question of the task stands over: the dialog once it shows, before that the
    // window that started the task, so that the box comes up in front of it and not behind.
    HWND QuestionOwner() const {
        HWND h = Window();
        return h != nullptr && ::IsWindow(h) ? h : m_hParent;
    }
    bool IsThreadRunning() const { return m_thread.IsRunning(); }

    // The clock of the elapsed time (seconds since 1970); a test gives its own.
    static std::function<int64_t()>& Clock();
    // Asks the overwrite question on the task's thread; a test may answer it instead of the box.
    static std::function<int(HWND, const NerFileInfo&, const NerFileInfo&, bool&)>& OverwriteQuestion();

    HWND m_hParent = nullptr;
    CNerUIProgressBar* m_pBar = nullptr;
    CNerUIButton* m_pButton = nullptr;
    CNerUIStatic* m_pOperation = nullptr;
    CNerUIStatic* m_pDestination = nullptr;
    CNerUIStatic* m_pCurrent = nullptr;
    CNerUIStatic* m_pCounts = nullptr;
    CNerUIStatic* m_pTime = nullptr;
    CNerUIStatic* m_pErrors = nullptr;
    bool m_bOpBegun = false;
    bool m_bHeaderShown = false;
    bool m_bSilent = false;
    std::atomic<bool> m_bCancelled{false};
    bool m_bResultHandled = false;
    COneTaskThread m_thread;

protected:
    void OnOperationBegun() override { m_bOpBegun = true; }

private:
    void BuildLayout();
    void SetLine(CNerUIStatic* pLine, const CStringW& sText);
    bool m_bTimerStopped = false;
};

// Starts the task (null: "Bad parameter"; a parent that is not a window: "Bad parent window").
// True with the dialog in dlgOut when the task runs on or counted
// item errors after the wait, the dialog then shown without activation; false with the task's
// error when it failed within the wait. A task ending within the wait without item errors
// returns its own success and leaves the dialog, never shown, in dlgOut. The task is the dialog's
// once the dialog is made; only the two refusals leave it the caller's. Every started task posts
// its end, so the caller counts every dialog it gets (BeginPendingTask). Silent: no questions,
// files overwritten and failed items skipped.
bool RunTaskModal(CAsyncTask* pTask, HWND hParent, UINT nMessage, uint64_t nCallerValue, DWORD dwWaitMs,
                  bool bSilent, CNerRefPtr<CFileOpDlg>& dlgOut, CStringW& sErr);

// The operations a result window started and has not finished handling: each dialog that
// RunTaskModal handed back, counted in g_iPendingTasks until its first end message is handled.
using KrPendingOps = CNerList<CNerRefPtr<CFileOpDlg>>;

// Adds the dialog (not null) and counts it.
void KrAddPendingOp(KrPendingOps& pending, CFileOpDlg* pDlg);

// What the result window does after an operation's end message.
struct KrTaskDoneResult {
    bool bFound = false;      // the message named an operation of the list
    CStringW sError;          // "%s: %d errors" when the task counted failed items
    uint64_t nRelistItem = 0; // the caller value given to RunTaskModal (0: none)
};

// Handles an end message (lParam: the dialog's queued task record). The first message of an
// operation lowers the count; an operation that failed (other than by the user's stop) or
// counted errors keeps its dialog on show, in Close mode, in the list until its next message.
KrTaskDoneResult KrHandleTaskDone(KrPendingOps& pending, LPARAM lParam);

extern int g_iPendingTasks;
// The count of started operations whose completion was not handled yet (UI thread only).
void BeginPendingTask();
void EndPendingTask();

} // namespace NER

using NER::BeginPendingTask;
using NER::CFileOpDlg;
using NER::CFileOpProgress;
using NER::COneTaskThread;
using NER::EndPendingTask;
using NER::FormatDuration;
using NER::RunTaskModal;
