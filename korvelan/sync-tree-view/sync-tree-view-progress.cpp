// The view as its job's progress sink: the worker's reports become registered messages posted
// to the view's window (texts as heap copies that the handler frees, or the sender when the post
// fails) or entries of the two locked buffers; the two handshakes wait for the UI thread's
// answer on the reply event. The UI thread's handlers of those messages, and the job list's
// notifications of a job the runner runs, are here too.
#include <atomic>

#include "korvelan/main-program/app-info.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/api/win-tray.h"
#include "platform-gui/backend/layer.h"
#include "platform/thread.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/NerWinUtil.h"

namespace NER {

namespace {

// Put in front of each line of error text in the pending log, so the mark travels inside the text
// itself and the buffer can stay one plain string.
constexpr char16_t kErrorMark = u'\x02';
// The code the reply event's wait reports when a slice runs out. WaitForReply treats it as "not
// yet" and any other code as a real failure.
constexpr DWORD kEventTimeout = 15;
// The slice of the handshake's wait between two looks at the stop request.
constexpr DWORD kReplySliceMs = 100;
constexpr int kLogCodePaused = 3954;
constexpr int kLogCodeResumed = 3971;
constexpr DWORD kStoppedCode = 13;

// In seconds, as CheckStopEx sleeps one second per pass: 1200 passes make 20 minutes. Atomic,
// since the worker reads it while another thread may set it.
std::atomic<int> g_nPauseWaitLimit{1200};

// The recorded main thread id wins over the window layer's. When both are 0 the answer is false,
// so QueueLogText posts instead of touching the window from a thread it cannot identify.
bool OnUiThread() {
    const DWORD ui = g_dwKrMainThreadId != 0 ? g_dwKrMainThreadId : gui::NerGuiGetUiThreadId();
    return ui != 0 && ui == NerPlatformThreadId();
}

CStringW NowText(const char16_t* pattern) {
    CStringW s;
    NerTimeToString(s, static_cast<int64_t>(::time(nullptr)), pattern, true);
    return s;
}

// The user's choice when there is one, else the engine's; unlike GetEffectiveAction a node
// already carried out keeps its action.
BYTE ChosenAction(const KrSyncTreeNode* pNode) {
    return pNode->m_data.m_userAction != USESYSTEM ? pNode->m_data.m_userAction : pNode->m_data.m_action;
}

// Two ranges of three codes each. OnItemChanged splits them at 0x40: 0x22 lowers the right-to-left
// count, 0x42 the left-to-right one.
bool IsCopyAction(BYTE action) {
    return (action >= 0x21 && action <= 0x23) || (action >= 0x41 && action <= 0x43);
}

// A non-zero id is looked up alone, so the key and the English text may then be null; with id 0
// both are needed.
CStringW StatusText(int nId, const char16_t* szKey, const char16_t* szEnglish) {
    if (nId != 0)
        return CLocalizedString::LookupString(nId);
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

CStringW PausedText() {
    return StatusText(Str_Status_Paused, nullptr, nullptr);
}
CStringW ResumedText() {
    return StatusText(0, u"Str_Status_Resumed", u"Resumed");
}

// Only a cast: the handler that calls it owns the copy from then on and must delete it.
CStringW* TakeText(LPARAM lParam) {
    return reinterpret_cast<CStringW*>(lParam);
}

} // namespace

// ---- the worker's side ----------------------------------------------------------------------

void CSyncTreeDlgCommon::SetPauseWaitLimitForTesting(int nSeconds) {
    g_nPauseWaitLimit = nSeconds;
}

int CSyncTreeDlgCommon::GetPauseWaitLimit() {
    return g_nPauseWaitLimit.load();
}

// False means that nothing was queued, so a heap copy passed in lParam still belongs to the
// caller, who must free it.
bool CSyncTreeDlgCommon::PostToView(UINT uMsg, WPARAM wParam, LPARAM lParam, CStringW& sErr) {
    // Without its window a post would land in the calling thread's own queue, where nobody
    // handles it or frees its copy.
    const HWND hWnd = GetViewWindow();
    if (hWnd == nullptr) {
        sErr = u"the view has no window";
        return false;
    }
    DWORD eErr = 0;
    return NerPostMessageRetry(hWnd, uMsg, wParam, lParam, &eErr, &sErr);
}

// Removes the two kinds of message whose lParam carries a heap copy, which would leak if the
// window went before handling them. PeekMessageW sees only the calling thread's queue, so this
// must run on the thread that owns hWnd.
void CSyncTreeDlgCommon::FreeQueuedTextCopies(HWND hWnd) {
    if (hWnd == nullptr)
        return;
    const KrRegisteredMessages& msgs = KrRegMsgs();
    for (const UINT uMsg : {msgs.m_uProgress, msgs.m_uUpdateSideInfo}) {
        // An id of 0 must be skipped: PeekMessageW with both filter bounds 0 returns messages of
        // every kind, and the loop would remove them all and take their lParam for text copies.
        if (uMsg == 0)
            continue;
        MSG msg{};
        while (::PeekMessageW(&msg, hWnd, uMsg, uMsg, PM_REMOVE))
            KrTakeTextCopy(msg.lParam);
    }
}

// A line has three targets with different conditions. The main log takes all but summaries,
// whatever the level; the two side logs also need the level to be shown; the window takes shown
// lines that are not folded, summaries included. With the log level at 1, a normal line of level 2
// reaches the main log only.
void CSyncTreeDlgCommon::OnLogLine(int level, const CStringW& sText, int kind) {
    const bool bShown = g_nLogLevel.load() >= level;
    const CStringW sName = m_pJob != nullptr ? m_pJob->m_options.Name : CStringW();
    if (kind != KR_LOGLINE_SUMMARY)
        NerMainLog().Printf(u"[%s] %s", sName, sText);
    if (bShown && kind != KR_LOGLINE_SUMMARY && m_pJob != nullptr) {
        const CStringA line = NerPrepareLogText(NowText(u"%Y-%m-%d %H:%M:%S") + u": " + sText);
        m_pJob->m_sides[0].m_log.WritePrepared(line, false);
        m_pJob->m_sides[1].m_log.WritePrepared(line, false);
    }
    // A lone line break goes in without a time, so it stays an empty line in the window. Level 1
    // is what marks a line as an error.
    if (bShown && kind != KR_LOGLINE_FOLDED)
        QueueLogText(level == 1, sText == u"\n" ? sText : NowText(u"%H%M%S") + u" " + sText);
}

// The text goes into the buffer first, and the message that follows only says there is something
// to fetch. If the post fails the text is not lost: the next drain of the buffer shows it.
void CSyncTreeDlgCommon::QueueLogText(bool bError, const CStringW& sLine) {
    CStringW sAdd;
    if (bError) {
        // Every line gets its own mark, not just the first. "a\nb\n" becomes mark, "a\n", mark,
        // "b\n"; the test on i + 1 keeps a mark from being left after the final line break, where
        // it would stick to the next text queued.
        sAdd += kErrorMark;
        for (int i = 0; i < sLine.GetLength(); ++i) {
            sAdd += sLine[i];
            if (sLine[i] == u'\n' && i + 1 < sLine.GetLength())
                sAdd += kErrorMark;
        }
    } else {
        sAdd = sLine;
    }
    {
        // The inner block releases the lock before OnLogWindowMsg is called below, which takes the
        // same lock to empty the buffer.
        CNerLockGuard hold(&m_csLog);
        m_sPendingLog += sAdd;
    }
    if (OnUiThread()) {
        BOOL bHandled = TRUE;
        OnLogWindowMsg(KrRegMsgs().m_uLogWindow, 0, 0, bHandled);
        return;
    }
    CStringW sErr;
    PostToView(KrRegMsgs().m_uLogWindow, 0, 0, sErr);
}

// Once the post succeeds the copy belongs to the message. The UI thread may already have freed it
// when PostToView returns, so pCopy may be touched again only on failure. OnSideInfo follows the
// same rule.
void CSyncTreeDlgCommon::OnJobProgress(int percent, const CStringW& sText) {
    auto* pCopy = new CStringW(sText);
    CStringW sErr;
    if (!PostToView(KrRegMsgs().m_uProgress, static_cast<WPARAM>(percent), reinterpret_cast<LPARAM>(pCopy),
                    sErr))
        delete pCopy;
}

void CSyncTreeDlgCommon::OnSideInfo(int side, const CStringW& sText) {
    auto* pCopy = new CStringW(sText);
    CStringW sErr;
    if (!PostToView(KrRegMsgs().m_uUpdateSideInfo, static_cast<WPARAM>(side), reinterpret_cast<LPARAM>(pCopy),
                    sErr))
        delete pCopy;
}

void CSyncTreeDlgCommon::AnnounceStateChange(int32_t nState, int32_t nResult) {
    CStringW sErr;
    PostToView(KrRegMsgs().m_uAnnounceStateChange, static_cast<WPARAM>(nState), static_cast<LPARAM>(nResult),
               sErr);
}

// Called when the worker is through; exactly one "done" message is chosen. Special operations are
// tested first, so they win even if an earlier run left m_bLastRunSynced set. A run that neither
// synced nor stands in the running sync state ends as an analysis.
void CSyncTreeDlgCommon::OnJobThreadFinished() {
    if (m_pJob == nullptr)
        return;
    const KrRegisteredMessages& msgs = KrRegMsgs();
    UINT uMsg = msgs.m_uAnalyzeDone;
    if (m_pJob->m_nJobRunMode.load() == KR_RUNMODE_SPECIAL_OPS)
        uMsg = msgs.m_uSpecOpsDone;
    else if (m_pJob->m_bLastRunSynced.load() || m_pJob->GetRunState() == RUN_state_sync_running)
        uMsg = msgs.m_uSyncDone;
    CStringW sErr;
    if (!PostToView(uMsg, 0, 0, sErr))
        NerMainLog().Printf(u"JobThreadFinished NerPostMessage error '%s': %s\n", m_pJob->m_options.Name,
                            sErr);
}

// True tells the worker to go on, false to end with the error filled in. With nMayPause 0 only a
// stop is looked for; otherwise a pause request holds the worker inside this call until it is
// resumed, stopped or the limit is reached.
bool CSyncTreeDlgCommon::CheckStopEx(int nMayPause, DWORD& eErr, CStringW& sErr) {
    if (CheckStop(eErr, sErr))
        return false;
    if (nMayPause == 0 || m_pJob == nullptr || !m_pJob->m_bPauseRequested.load())
        return true;
    CStringW sDate;
    NerFormatDateTime(sDate, static_cast<int64_t>(::time(nullptr)));
    AddLogLine(0, kLogCodePaused, sDate + u": " + PausedText() + u"\n");
    CStringW sPostErr;
    PostToView(KrRegMsgs().m_uSmthPaused, 1, 0, sPostErr);
    const int nLimit = GetPauseWaitLimit();
    // One pass lasts about a second, which is also how late a resume or a stop may be noticed. The
    // stop is tested before the pause flag, so a stop given during a pause ends the run even if
    // the pause was lifted in the same second.
    for (int i = 0; i < nLimit; ++i) {
        if (CheckStop(eErr, sErr))
            return false;
        if (!m_pJob->m_bPauseRequested.load()) {
            NerFormatDateTime(sDate, static_cast<int64_t>(::time(nullptr)));
            AddLogLine(0, kLogCodeResumed, sDate + u": " + ResumedText() + u"\n");
            PostToView(KrRegMsgs().m_uSmthPaused, 0, 0, sPostErr);
            return true;
        }
        NerSleepMs(1000);
    }
    // The limit has run out: the pause is withdrawn and turned into a stop, and the paused message
    // with 0 takes the job out of its paused state in the UI.
    m_pJob->m_bPauseRequested = false;
    RequestStop(false, CStringA("Auto-Stop on Pause"));
    PostToView(KrRegMsgs().m_uSmthPaused, 0, 0, sPostErr);
    eErr = kStoppedCode;
    sErr = u"Auto-Stopped after 20 min on Pause";
    return false;
}

bool CSyncTreeDlgCommon::WaitForReply(DWORD& eErr, CStringW& sErr) {
    // Only the UI thread sets the reply event; a view being closed requests the stop first, so
    // the worker never waits for an answer that cannot come.
    for (;;) {
        DWORD eWait = 0;
        CStringW sWait;
        if (m_evReply.Wait(kReplySliceMs, eWait, sWait))
            return true;
        // A slice that ran out is no error: the loop looks at the stop request and waits again, so
        // a stop is noticed after about 100 ms.
        if (eWait != kEventTimeout) {
            eErr = eWait;
            sErr = sWait;
            return false;
        }
        if (CheckStop(eErr, sErr))
            return false;
    }
}

// Holds the worker until OnSyncAfterAnalyzeMsg has filled the tree from the finished analysis. It
// must not run on the UI thread, which would then wait for an answer only it can give. bAnalyzed
// travels as wParam and decides whether the job moves on to the running sync state.
bool CSyncTreeDlgCommon::cbSyncAfterAnalyze(bool bAnalyzed, DWORD& eErr, CStringW& sErr) {
    CStringW sPostErr;
    if (!PostToView(KrRegMsgs().m_uSyncAfterAnalyze, bAnalyzed ? 1 : 0, 0, sPostErr)) {
        NerMainLog().Printf(u"cbSyncAfterAnalyze NerPostMessage error '%s': %s\n",
                            m_pJob != nullptr ? m_pJob->m_options.Name : CStringW(), sPostErr);
        eErr = 1;
        sErr = sPostErr;
        return false;
    }
    return WaitForReply(eErr, sErr);
}

bool CSyncTreeDlgCommon::AskListener(DWORD& eErr, CStringW& sErr) {
    return OnAnalyzeAfterSync(eErr, sErr);
}

// The handshake before a new analysis that follows a sync. The worker continues only after
// OnAnalyzeAfterSyncMsg has cleared the tree, so no row still names a node that the new analysis
// changes.
bool CSyncTreeDlgCommon::OnAnalyzeAfterSync(DWORD& eErr, CStringW& sErr) {
    const HWND hWnd = GetViewWindow();
    if (hWnd == nullptr) {
        eErr = ERROR_INVALID_WINDOW_HANDLE;
        sErr = u"the view has no window";
        return false;
    }
    if (!PostMessageW(hWnd, KrRegMsgs().m_uAnalyzeAfterSync, 0, 0)) {
        DWORD kind = 0;
        sErr = NerGetErrorTextAndCode(NerGetLastError(), kind);
        eErr = kind;
        return false;
    }
    return WaitForReply(eErr, sErr);
}

// Waits on the UI thread without blocking it. The worker may itself be waiting for a reply that
// only a dispatched message can give, so a plain wait here could leave both waiting for each
// other.
void CSyncTreeDlgCommon::WaitJobThread() {
    if (m_pJob == nullptr)
        return;
    NerThread& worker = m_pJob->m_workerThread;
    for (;;) {
        // The result is kept and acted on only after the queue has been emptied once more, so
        // messages the worker posted just before it ended are still handled.
        const bool bEnded = worker.Wait(20);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The loop that waits for it ends after this wait (and after the window that
                // waits, when it waits while it goes).
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                // Leaves the inner loop at once: the quit request just posted again would
                // otherwise be the next message peeked, and the loop would spin without getting
                // back to the worker.
                break;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (bEnded)
            break;
    }
    // Reached only when the worker has ended, so the handle is never closed under a running
    // thread.
    worker.CloseThreadHandle();
}

// Runs on the worker. A null node queues nothing and only wakes the handler. A real node queues
// itself and, when it is a finished copy, its parent folders whose pending counts drop.
void CSyncTreeDlgCommon::OnItemChanged(KrSyncTreeNode* node, bool) {
    if (node == nullptr) {
        CStringW sErr;
        PostToView(KrRegMsgs().m_uItemChanged, 0, 0, sErr);
        return;
    }
    bool bWasEmpty = false;
    bool bNowEmpty = false;
    {
        CNerLockGuard hold(&m_csQueue);
        // A message is posted only when the queue goes from empty to filled, because the handler
        // drains it to the end. A thousand changes made before the handler runs cost one message,
        // not a thousand.
        bWasEmpty = m_lChangedItems.IsEmpty();
        m_lChangedItems.AddTail(KrChangedItem{node, true});
        const BYTE action = ChosenAction(node);
        // Only a copy that is done and shown in the job's view mode lowers the folder counts; a
        // failed or hidden one leaves them as they are.
        if (IsCopyAction(action) && node->m_data.m_status == KR_STATUS_DONE && IsShownInJobView(node)) {
            const bool bToLeft = action < 0x40;
            for (KrSyncTreeNode* p = node->m_pParent; p != nullptr; p = p->m_pParent) {
                // Folders without statistics are passed over, but the walk goes on to the parents
                // above them.
                KrFolderStats* st = p->m_data.m_fstat;
                if (st == nullptr)
                    continue;
                // The count is unsigned: taking 1 from 0 would wrap to 4294967295, hence the
                // report instead of the subtraction. The folder is queued in both cases.
                uint32_t& n = bToLeft ? st->m_nRtoLCount : st->m_nLtoRCount;
                if (n == 0)
                    NerAssertReport(__FILE__, __LINE__, 0, u"pending count >= 0", 1);
                else
                    --n;
                m_lChangedItems.AddTail(KrChangedItem{p, false});
            }
        }
        bNowEmpty = m_lChangedItems.IsEmpty();
    }
    if (bWasEmpty && !bNowEmpty) {
        CStringW sErr;
        PostToView(KrRegMsgs().m_uItemChanged, 0, 0, sErr);
    }
}

bool CSyncTreeDlgCommon::IsShownInJobView(const KrSyncTreeNode* pNode) const {
    return IsItemShownInView(pNode, GetJobViewMode());
}

// Called from both threads: by the worker in OnItemChanged and by the UI thread in
// OnItemChangedMsg. Without a job the mode is 0.
int CSyncTreeDlgCommon::GetJobViewMode() const {
    return m_pJob != nullptr ? m_pJob->nViewMode.load() : 0;
}

// ---- the UI thread's handlers -----------------------------------------------------------------

LRESULT CSyncTreeDlgCommon::OnLogWindowMsg(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    CStringW sText;
    {
        // The text is moved out under the lock and shown after it is released, so a worker that
        // logs does not wait for the window. When several messages are queued the first takes all
        // the text and the others find nothing.
        CNerLockGuard hold(&m_csLog);
        sText = m_sPendingLog;
        m_sPendingLog.Empty();
    }
    if (!sText.IsEmpty())
        AppendLogText(sText);
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnProgressMsg(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    CStringW* pText = TakeText(lParam);
    // The cast through a signed pointer-sized type brings a negative percent back intact: -1
    // arrives as -1 and leaves the shown percent alone.
    const int percent = static_cast<int>(static_cast<intptr_t>(wParam));
    // The text is copied so that the heap copy can be freed before any other work. A null pointer
    // counts as an empty text, which leaves both progress lines unchanged.
    const CStringW sText = pText != nullptr ? *pText : CStringW();
    delete pText;
    if (!sText.IsEmpty()) {
        // The character 1 parts the two progress lines: "Copying\x01a.txt" shows "Copying" and
        // "a.txt". Without it only the first line changes and the second keeps its old text.
        const int nSplit = sText.Find(u"\x01");
        if (nSplit >= 0) {
            SetProgressText1(sText.Left(nSplit));
            SetProgressText2(sText.Mid(nSplit + 1));
        } else {
            SetProgressText1(sText);
        }
    }
    // After the texts: the percent shows the status, which showed each message's texts only
    // when the next came (a wait's first second showed the text before it).
    if (percent >= 0)
        SetProgressPercent(percent);
    if (m_pJob != nullptr && m_pJob->m_pOwner != nullptr)
        m_pJob->m_pOwner->GetSignal().Notify(&IJobStorageListener::OnJobProgressChanged, m_pJob, percent,
                                             sText);
    return 0;
}

void CSyncTreeDlgCommon::SetJobState(int32_t nState, int32_t nResult) {
    if (m_pJob == nullptr)
        return;
    // A job that has an owner changes its state through the owner; the two fields are written
    // directly only for a job that has none.
    if (m_pJob->m_pOwner != nullptr) {
        m_pJob->m_pOwner->SetJobRunState(m_pJob, nState, nResult);
        return;
    }
    m_pJob->m_run_state = nState;
    m_pJob->m_nRunResult = nResult;
}

LRESULT CSyncTreeDlgCommon::OnStateChangeMsg(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    SetJobState(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
    RefreshControls();
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnPausedMsg(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    if (m_pJob == nullptr)
        return 0;
    if (!m_pJob->m_workerThread.IsRunning())
        NerAssertReport(__FILE__, __LINE__, 0, u"m_pJob->IsRunningThread()", 1);
    const bool bPaused = wParam != 0;
    // Only the running and paused pairs are swapped. Any other state is kept, so a pause message
    // handled after the job has reached sync_done does not turn it back into a running one.
    int32_t state = m_pJob->GetRunState();
    if (bPaused) {
        if (state == RUN_state_analyze_running)
            state = RUN_state_analyze_paused;
        else if (state == RUN_state_sync_running)
            state = RUN_state_sync_paused;
    } else {
        if (state == RUN_state_analyze_paused)
            state = RUN_state_analyze_running;
        else if (state == RUN_state_sync_paused)
            state = RUN_state_sync_running;
    }
    SetJobState(state, RUN_result_null);
    if (ISyncTreeFrame* pFrame = GetFrame())
        pFrame->SetTaskbarProgressState(bPaused ? 8 : 2);
    if (bPaused)
        ShowInfo(2, PausedText(), false);
    else
        ShowInfo(1, ResumedText(), false);
    RefreshControls();
    return 0;
}

LRESULT CSyncTreeDlgCommon::OnSyncAfterAnalyzeMsg(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    if (m_pJob != nullptr)
        ShowRunSummary(m_pJob->m_nTotalChanges.load(), m_pJob->m_nConflicts.load(), m_pJob->m_nErrors.load());
    FillTree();
    RefreshToolbarCounts(true);
    m_bFollowCurrent = true;
    // The finished analysis is recorded with its result first, even when the sync follows at once.
    SetJobState(RUN_state_analyze_done, RUN_result_ok);
    if (wParam != 0)
        SetJobState(RUN_state_sync_running, RUN_result_null);
    RefreshControls();
    DWORD eErr = 0;
    CStringW sErr;
    // The reply must come last: it releases the worker, which may then change the nodes that
    // FillTree and the counts have just read.
    return m_evReply.Set(eErr, sErr) ? 1 : 0;
}

LRESULT CSyncTreeDlgCommon::OnAnalyzeAfterSyncMsg(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    // The rows go before the reply is set at the end, as the worker starts on the nodes once it is
    // released.
    ClearTree();
    ShowInfo(0, CStringW(), false);
    ResetStop();
    SetProgressPercent(0);
    SetJobState(RUN_state_sync_done, RUN_result_ok);
    SetJobState(RUN_state_analyze_running, RUN_result_null);
    RefreshControls();
    DWORD eErr = 0;
    CStringW sErr;
    return m_evReply.Set(eErr, sErr) ? 1 : 0;
}

LRESULT CSyncTreeDlgCommon::OnItemChangedMsg(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    if (m_hWndTreeList == nullptr)
        return 0;
    KrSyncTreeNode* pLatest = nullptr;
    bool bAny = false;
    for (;;) {
        KrChangedItem entry;
        {
            // The lock covers only the removal of one entry, so the worker can go on queuing while
            // the row is redrawn. Entries added meanwhile are picked up by this same loop.
            CNerLockGuard hold(&m_csQueue);
            if (m_lChangedItems.IsEmpty())
                break;
            entry = m_lChangedItems.RemoveHead();
        }
        bAny = true;
        if (m_treeList.GetTreeCtrl().GetRootItem() == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"the change tree has items", 1);
            continue;
        }
        // Each changed node has its own entry, and each folder one per change below it: a
        // folder's entry rebuilding its whole branch would cost a sync of n files n times the
        // folder's rows.
        if (HTREEITEM hItem = ItemOfNode(entry.m_pNode))
            UpdateChangedItem(hItem, entry.m_pNode);
        // Only a node's own entry is counted as processed or followed. A copied file with three
        // parent folders that have statistics makes four entries, yet counts once.
        if (entry.m_bSelf) {
            if (IsShownInJobView(entry.m_pNode))
                pLatest = entry.m_pNode;
            CountProcessedItem(entry.m_pNode);
        }
    }
    if (bAny)
        RefreshToolbarCounts(false);
    // The selection moves once per drain, to the last shown node, not at every entry. If that node
    // has no row, the row of a shown ancestor is selected.
    if (m_bFollowCurrent.load() && pLatest != nullptr) {
        HTREEITEM hItem = ItemOfNode(pLatest);
        if (hItem == nullptr)
            hItem = FindShownAncestorItem(pLatest);
        if (hItem != nullptr) {
            m_treeList.GetTreeCtrl().SelectItem(hItem);
            ScrollItemIntoView(m_treeList, hItem);
        }
    }
    return 0;
}

// ---- the job list's notifications ---------------------------------------------------------------

void CSyncTreeDlgCommon::OnJobCreated(CSyncJobFromList*) {}
void CSyncTreeDlgCommon::OnJobChanged(CSyncJobFromList*, const CSyncJob&) {}
void CSyncTreeDlgCommon::OnJobRemoved(CSyncJobFromList*) {}
void CSyncTreeDlgCommon::OnJobMoved(int32_t, int32_t) {}

// Lets the view react to the list's notifications only for its own job while the runner runs it. A
// job run by the worker here reports through the posted messages instead. The equality with a
// non-null pJob also proves m_pJob non-null before it is used.
bool CSyncTreeDlgCommon::IsRunnerJob(const CSyncJobFromList* pJob) const {
    return pJob != nullptr && pJob == m_pJob && m_pJob->m_bUnderRunner.load();
}

void CSyncTreeDlgCommon::OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW&) {
    if (IsRunnerJob(pJob))
        SetProgressPercent(percent);
}

// For a job under the runner this takes the place of the worker's messages: the state and result
// are read from the job, and the texts, taskbar and controls follow from them.
void CSyncTreeDlgCommon::OnJobStateChanged(CSyncJobFromList* pJob) {
    if (!IsRunnerJob(pJob))
        return;
    ISyncTreeFrame* pFrame = GetFrame();
    const int32_t state = m_pJob->GetRunState();
    const int32_t result = m_pJob->GetRunResult();
    switch (state) {
    case RUN_state_requested:
        QueueLogText(false, u"=== Job Is Waiting To Run\n");
        break;
    case RUN_state_analyze_running:
        ShowInfo(0, CStringW(), false);
        RefreshControls();
        QueueLogText(false, u"=== Analyze Started in Runner Service\n");
        break;
    case RUN_state_analyze_done:
    case RUN_state_sync_done: {
        const bool bAnalyze = state == RUN_state_analyze_done;
        if (bAnalyze)
            m_pJob->m_bPauseRequested = false;
        if (pFrame != nullptr)
            pFrame->SetTaskbarProgressState(0);
        if (!bAnalyze) {
            SetProgressPercent(0);
            m_bFollowCurrent = true;
        }
        const CStringW sErrors = NerFormatUInt32(m_pJob->m_nErrors.load());
        const CStringW sConflicts = NerFormatUInt32(m_pJob->m_nConflicts.load());
        // Failed and stopped runs share one text; conflicts or errors give the counts. Any other
        // result changes no info line here.
        if (result == RUN_result_failed || result == RUN_result_stopped) {
            ShowInfo(3,
                     bAnalyze ? CStringW(u"Terminal Analyze Error, see log for details")
                              : CStringW(u"Terminal Sync Error, see log for details"),
                     false);
            // The balloon is raised only for a failed or stopped analysis, and only with the
            // option at 1 or 2; a sync that ends this way shows just the info line.
            const int32_t balloon = m_pJob->m_options.ShowBalloon;
            if (bAnalyze && pFrame != nullptr && (balloon == 1 || balloon == 2))
                pFrame->ShowTrayBalloon(m_pJob->m_options.Name, u"Terminal Error, see log for details",
                                        NIIF_ERROR, 15);
        } else if (result == RUN_result_conflicts_or_errors) {
            if (bAnalyze) {
                ShowInfo(2, u"Analyze Errors: " + sErrors + u" Conflicts: " + sConflicts, false);
                ShowRunSummary(m_pJob->m_nTotalChanges.load(), m_pJob->m_nConflicts.load(),
                               m_pJob->m_nErrors.load());
            } else {
                ShowInfo(2, u"SYNC ERRORS: " + sErrors + u" CONFLICTS: " + sConflicts, false);
            }
        }
        RefreshControls();
        RunEndOfRunStep();
        break;
    }
    case RUN_state_sync_running:
        ShowInfo(0, CStringW(), false);
        ResetStop();
        RefreshControls();
        QueueLogText(false, u"=== Sync Started in Runner Service\n");
        break;
    case RUN_state_not_analyzed:
        m_pJob->m_bPauseRequested = false;
        if (pFrame != nullptr)
            pFrame->SetTaskbarProgressState(0);
        QueueLogText(false, u"=== Job Is Not Analyzed Yet or Sync Has Finished Already (Under Runner)\n");
        ShowInfo(0, CStringW(), false);
        RefreshControls();
        break;
    default:
        NerMainLog().Printf(u"CSyncTreeDlg::JobStateChanged: new_state=%d\n", state);
        break;
    }
    // Done after every state, unknown ones too, because a log name may be waiting at any of them.
    // Without a name the call returns at once.
    ShowRunnerLog();
}

void CSyncTreeDlgCommon::OnJobEvent(int, int) {
    // The shared run state tells of a finished log while it holds its table and the job lock;
    // the log is read and shown by the state change the same poll announces next, without them.
}

// Accepts a bare name such as "run1.log". An empty name, "logs/run1.log" and anything with two
// dots in a row, even "a..b", are refused.
bool KrIsPlainLogName(const CStringW& sName) {
    return !sName.IsEmpty() && sName.Find(u"/") < 0 && sName.Find(u"..") < 0;
}

void CSyncTreeDlgCommon::ShowRunnerLog() {
    if (m_pJob == nullptr)
        return;
    CStringW sName;
    {
        // The name is taken and emptied in one step under the job lock, so each announced log is
        // shown once, and the file is read after the lock is released.
        CNerLockGuard hold(&m_pJob->GetJobLock());
        sName = m_pJob->m_sLastJobLogName;
        m_pJob->m_sLastJobLogName.Empty();
    }
    if (sName.IsEmpty())
        return;
    // The name comes from a table another program writes: only a file of the mirror folder
    // itself is read.
    if (!KrIsPlainLogName(sName)) {
        NerMainLog().Printf(u"Job '%s': runner log name '%s' is not a plain file name, not shown\n",
                            m_pJob->m_options.Name, sName);
        return;
    }
    CStringW sFolder;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrSideMirrorFolder(*m_pJob, 0, sFolder, eErr, sErr) || sFolder.IsEmpty())
        return;
    // The test above has ruled out an empty folder, which this index to the last character relies
    // on.
    if (sFolder[sFolder.GetLength() - 1] != u'/')
        sFolder += u'/';
    // The heading and the end line are written even if the file cannot be loaded; the reason then
    // goes to the main log only.
    AppendLogText(u"=== Job has finished, this is its log " + sName + u" ===\n");
    if (!LoadLogFile(sFolder + sName, eErr, sErr))
        NerMainLog().Printf(u"Job '%s': %s\n", m_pJob->m_options.Name, sErr);
    AppendLogText(u"=== (end of log) ===\n");
}

// The job is recognised by its new name, so its options must already hold that name when this is
// called; otherwise the root row keeps the old text.
void CSyncTreeDlgCommon::OnJobRenamed(const CStringW& sNewName, const CStringW&) {
    if (m_pJob == nullptr || sNewName != m_pJob->m_options.Name || m_hWndTreeList == nullptr)
        return;
    HTREEITEM hRoot = m_treeList.GetTreeCtrl().GetRootItem();
    if (hRoot == nullptr)
        return;
    CStringW sShown = sNewName;
    // A single & can be taken for a shortcut mark when text is drawn, so "R&D" is set as "R&&D".
    sShown.Replace(u"&", u"&&");
    m_treeList.SetItemText(hRoot, KR_STC_ITEM, sShown);
    ::UpdateWindow(m_hWndTreeList);
}

} // namespace NER
