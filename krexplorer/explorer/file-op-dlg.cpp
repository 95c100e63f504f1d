#include "krexplorer/explorer/file-op-dlg.h"

#include <ctime>

#include "krexplorer/explorer/overwrite-box.h"
#include "krfilesys-gui/browser/fs-msg-box.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-time.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "windows-gui/ui/NerUIPicture.h"

namespace NER {

int g_iPendingTasks = 0;

namespace {

constexpr const char* kSource = "file-op-dlg";
constexpr DWORD kDlgStyle = WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
constexpr int kBoldWeight = 700;

CStringW RootUrlOf(KrFileSys* pFs) {
    return pFs != nullptr ? NerMaskUrlPasswords(pFs->MakeFullUrl(CStringW())) : CStringW();
}

int64_t ItemWeight(const NerFileInfo& item) {
    // The tasks hand every record over with its counted bytes already set; an item without a
    // size counts nothing.
    return static_cast<int64_t>(KrProgressBytes(item));
}

} // namespace

CStringW FormatDuration(int64_t nSeconds) {
    if (nSeconds < 0)
        nSeconds = 0;
    const int64_t days = nSeconds / 86400;
    CStringW s;
    if (days >= 4) {
        s.Format(u"%d days", static_cast<int>(days));
        return s;
    }
    const int hours = static_cast<int>(nSeconds / 3600 - 24 * days);
    const int minutes = static_cast<int>((nSeconds / 60) % 60);
    const int seconds = static_cast<int>(nSeconds % 60);
    // One to three whole days: the days go before the clock, which would otherwise hide them.
    if (days > 0)
        s.Format(u"%dd %02d:%02d:%02d", static_cast<int>(days), hours, minutes, seconds);
    else if (hours != 0)
        s.Format(u"%02d:%02d:%02d", hours, minutes, seconds);
    else if (minutes != 0)
        s.Format(u"%02d:%02d", minutes, seconds);
    else
        s.Format(u"%d sec", seconds);
    return s;
}

// --- the progress record ------------------------------------------------------------------

bool CFileOpProgress::OnProgress(LONGLONG nBytesDone, int, DWORD& eErr, CStringW& sErr) {
    SetItemBytes(nBytesDone);
    return !CheckStop(eErr, sErr);
}

void CFileOpProgress::Message(int, const CStringW& sText) {
    NerMainLog().Printf(u"%s\n", NerMaskUrlPasswords(sText));
}

void CFileOpProgress::BeginOperation(int kind, KrFileSys* pSource, const CNerList<NerFileInfo>& items,
                                     KrFileSys* pDestination, const CStringW&) {
    int64_t total = 0;
    uint64_t count = 0;
    for (auto pos = items.GetHeadPosition(); pos != nullptr;) {
        total += ItemWeight(items.GetNext(pos));
        ++count;
    }
    const CStringW sSource = RootUrlOf(pSource);
    const CStringW sDestination = RootUrlOf(pDestination);
    {
        CNerLockGuard guard(&m_lock);
        m_nKind = kind;
        m_sSourceRoot = sSource;
        m_sDestinationRoot = sDestination;
        m_nTotal = count;
        m_cbTotal = total;
        m_nDone = 0;
        m_cbDone = 0;
        m_dReserved = 0;
        m_sCurName.Empty();
        m_sCurSecond.Empty();
        if (kind != kKrFsOpListing)
            m_bBegun = true;
    }
    if (kind != kKrFsOpListing)
        OnOperationBegun();
}

void CFileOpProgress::BeginItem(int kind, const NerFileInfo& item, const CStringW& sPath,
                                const CStringW& sSecond) {
    CNerLockGuard guard(&m_lock);
    m_nCurKind = kind;
    m_sCurName = sPath;
    m_sCurSecond = sSecond;
    m_curItem = item;
    m_cbCurrent = 0;
}

void CFileOpProgress::SetItemBytes(LONGLONG nBytes) {
    if (nBytes < 0)
        return;
    CNerLockGuard guard(&m_lock);
    const int64_t bound = ItemWeight(m_curItem);
    m_cbCurrent = nBytes > bound ? bound : nBytes;
}

void CFileOpProgress::EndItem(int, bool bSuccess, const CStringW&) {
    if (!bSuccess)
        return;
    CNerLockGuard guard(&m_lock);
    m_cbDone += ItemWeight(m_curItem);
    m_nDone += 1;
    m_cbCurrent = 0;
    m_sCurName.Empty();
    m_sCurSecond.Empty();
    m_curItem = NerFileInfo();
}

int CFileOpProgress::AskOverwrite(const NerFileInfo&, const NerFileInfo&, const NerFileInfo&) {
    return kKrAnswerSkip;
}

int CFileOpProgress::AskOnError(const CStringW&, const CStringW&, int) {
    return kKrAnswerSkip;
}

CFileOpProgress::Snapshot CFileOpProgress::Take() {
    CNerLockGuard guard(&m_lock);
    Snapshot s;
    s.kind = m_nKind;
    s.cbTotal = m_cbTotal;
    s.nTotal = m_nTotal;
    s.sSourceRoot = m_sSourceRoot;
    s.sDestinationRoot = m_sDestinationRoot;
    s.nDone = m_nDone;
    s.cbDone = m_cbDone;
    s.curKind = m_nCurKind;
    s.sCurName = m_sCurName;
    s.cbCurrent = m_cbCurrent;
    s.bBegun = m_bBegun;
    return s;
}

// --- the task's thread ----------------------------------------------------------------------

DWORD COneTaskThread::ThreadBody() {
    m_queued.RunTask();
    return m_queued.PostResult() ? 0 : 1;
}

// --- the dialog -----------------------------------------------------------------------------

std::function<int64_t()>& CFileOpDlg::Clock() {
    static std::function<int64_t()> clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
    return clock;
}

std::function<int(HWND, const NerFileInfo&, const NerFileInfo&, bool&)>& CFileOpDlg::OverwriteQuestion() {
    static std::function<int(HWND, const NerFileInfo&, const NerFileInfo&, bool&)> ask =
        [](HWND hParent, const NerFileInfo& source, const NerFileInfo& destination, bool& bSameForAll) {
            CNerRefPtr<COverwriteMsgBox> box(new COverwriteMsgBox(source, destination));
            box->DoModal(hParent);
            int answer = COverwriteMsgBox::kNoChoice;
            box->GetResult(answer, bSameForAll);
            return answer;
        };
    return ask;
}

CFileOpDlg::CFileOpDlg(CAsyncTask* pTask, HWND hParent, UINT nMessage, uint64_t nCallerValue)
    : CNerUIDialog(u"Korvelan Explorer", kDlgStyle, 0), m_hParent(hParent) {
    m_thread.m_queued.m_pTask = pTask;
    m_thread.m_queued.window = hParent;
    m_thread.m_queued.message = nMessage;
    if (pTask != nullptr)
        pTask->m_item = nCallerValue;
    BuildLayout();
}

CFileOpDlg::~CFileOpDlg() {
    // The thread holds the task and this sink: it ends before either goes.
    m_thread.StopAndWait();
}

void CFileOpDlg::BuildLayout() {
    SetMinSize(kMinWidth, kMinHeight);
    SetMaxSize(kMinWidth, kMinHeight);

    m_pOperation = new CNerUIStatic(CStringW());
    m_pOperation->SetProperty(NerUIProp::FontWeight, kBoldWeight);
    m_pDestination = new CNerUIStatic(CStringW());
    auto* lines = new CNerUITablePane();
    lines->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 2)
        .AddRow(m_pOperation)
        .FillWidth()
        .AddRow(m_pDestination)
        .FillWidth()
        .Done();
    auto* icon = new CKrMultiscaleIcon(237, {16, 32, 48}, 32);
    auto* header = new CNerUITablePane();
    header->SetPadding(10, 5, 10, 5);
    KrPaintAsCaptionBand(header);
    header->GetTableBuilder().Add(icon).Add(lines).SetCellPaddingLeft(10).FillWidth().Done();

    m_pCurrent = new CNerUIStatic(CStringW());
    m_pCounts = new CNerUIStatic(CStringW());
    m_pTime = new CNerUIStatic(CStringW());
    m_pErrors = new CNerUIStatic(CStringW());
    auto* errorPane = new CNerUITablePane();
    errorPane->SetProperty(NerUIProp::VScroll, true);
    errorPane->SetProperty(NerUIProp::HScroll, true);
    errorPane->SetProperty(NerUIProp::MinHeight, 20);
    errorPane->GetTableBuilder().AddRow(m_pErrors).FillBoth().Done();

    m_pBar = new CNerUIProgressBar();
    m_pBar->SetMarquee(true);
    m_pButton = new CNerUIButton(CStringW(u"Cancel"));
    m_pButton->SetID(IDCANCEL);
    m_pButton->SetProperty(NerUIProp::EnlargeWidthBy, 6);
    m_pButton->SetProperty(NerUIProp::EnlargeHeightBy, 4);
    auto* bottom = new CNerUITablePane();
    bottom->GetTableBuilder()
        .Add(m_pBar)
        .SetCellHeight(25)
        .FillWidth()
        .Add(m_pButton)
        .SetCellPaddingLeft(10)
        .Done();

    auto* body = new CNerUITablePane();
    body->SetPadding(10, 5, 10, 5);
    body->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 5)
        .AddRow(m_pCurrent)
        .FillWidth()
        .AddRow(m_pCounts)
        .FillWidth()
        .AddRow(m_pTime)
        .FillWidth()
        .AddRow(errorPane)
        .FillBoth()
        .AddRow(bottom)
        .FillWidth()
        .Done();

    auto* content = new CNerUITablePane();
    content->GetTableBuilder().AddRow(header).FillWidth().AddRow(body).FillBoth().Done();
    GetRootPane()->AddPage(content);
}

BOOL CFileOpDlg::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) {
    switch (uMsg) {
    case WM_INITDIALOG:
        ::SetTimer(hWnd, kRefreshTimer, kRefreshMs, nullptr);
        break;
    case WM_TIMER:
        if (wParam == kRefreshTimer) {
            OnRefreshTimer();
            lResult = 0;
            return TRUE;
        }
        break;
    case WM_COMMAND:
        // The button's other notifications carry its id too: only a click closes.
        if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
            OnCloseRequest();
            lResult = 0;
            return TRUE;
        }
        break;
    case WM_CLOSE:
        OnCloseRequest();
        lResult = 0;
        return TRUE;
    default:
        break;
    }
    return CNerUIDialog::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

bool CFileOpDlg::CheckStop(DWORD& eErr, CStringW& sErr) {
    // The user's cancel is a soft stop request: the no-stop sections of the base defer it.
    return ICopyProgress::CheckStop(eErr, sErr);
}

int CFileOpDlg::AskOverwrite(const NerFileInfo& source, const NerFileInfo&, const NerFileInfo& destination) {
    if (m_bSilent)
        return kKrAnswerOverwrite;
    bool bSameForAll = false;
    const int answer = OverwriteQuestion()(QuestionOwner(), source, destination, bSameForAll);
    return KrOverwriteDecision(answer, bSameForAll);
}

int CFileOpDlg::AskOnError(const CStringW& sPath, const CStringW& sError, int) {
    if (m_bSilent)
        return kKrAnswerSkip;
    CStringW sText;
    sText.Format(u"Error on item '%s':\n%s\nDo you want to continue?", NerMaskUrlPasswords(sPath),
                 NerMaskUrlPasswords(sError));
    switch (KrFsMsgBox(QuestionOwner(), sText, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return kKrAnswerSkip;
    case IDNO:
    case IDCANCEL:
        return kKrAnswerAbort;
    default:
        return kKrAnswerSkip;
    }
}

void CFileOpDlg::SetLine(CNerUIStatic* pLine, const CStringW& sText) {
    if (pLine->GetText() != sText)
        pLine->SetText(sText);
}

void CFileOpDlg::OnRefreshTimer() {
    if (m_bTimerStopped)
        return;
    if (m_thread.IsRunning()) {
        RefreshDisplay();
        return;
    }
    m_bTimerStopped = true;
    HWND h = Window();
    if (h != nullptr)
        ::KillTimer(h, kRefreshTimer);
    CAsyncTask* pTask = Task();
    const bool bErrors = pTask != nullptr && pTask->m_ItemErrors.GetCount() > 0;
    const bool bFailed = pTask != nullptr && !pTask->m_bResult && pTask->m_nErrKind != kNerErrKindStopped;
    // A failure stays on show as well as item errors: the result window keeps such a dialog
    // open, and a self-close here would take it away under the user's eyes.
    if (bErrors || bFailed || m_bResultHandled) {
        m_pBar->SetMarquee(false);
        RefreshDisplay();
        return;
    }
    if (h != nullptr)
        ::DestroyWindow(h);
}

void CFileOpDlg::RefreshDisplay() {
    const Snapshot s = Take();
    CAsyncTask* pTask = Task();
    const int64_t tStart = m_tStart;
    const int64_t elapsed = tStart != 0 ? Clock()() - tStart : 0;
    const int nErrors = pTask != nullptr ? static_cast<int>(pTask->m_ItemErrors.GetCount()) : 0;

    CStringW sLine;
    sLine.Format(u"%s %s", KrFsOpName(s.curKind), NerMaskUrlPasswords(s.sCurName));
    SetLine(m_pCurrent, sLine);

    if (s.nTotal != 0) {
        sLine.Format(u"Items: %d (%s) / %d (%s)", static_cast<int>(s.nDone),
                     NerFormatByteSize(static_cast<uint64_t>(s.cbDone + s.cbCurrent)),
                     static_cast<int>(s.nTotal), NerFormatByteSize(static_cast<uint64_t>(s.cbTotal)));
        if (nErrors > 0) {
            CStringW sErrors;
            sErrors.Format(u", Errors: %d", nErrors);
            sLine += sErrors;
        }
    } else {
        sLine.Format(u"%s  Calculating...", FormatDuration(elapsed));
    }
    SetLine(m_pCounts, sLine);

    if (m_bOpBegun && !m_bHeaderShown) {
        m_pBar->SetMarquee(false);
        m_pBar->SetRange(100);
        sLine.Format(u"%s %s", KrFsOpName(s.kind), s.sSourceRoot);
        SetLine(m_pOperation, sLine);
        if (!s.sDestinationRoot.IsEmpty()) {
            sLine.Format(u"To %s", s.sDestinationRoot);
            SetLine(m_pDestination, sLine);
        }
        m_bHeaderShown = true;
    }

    if (m_bHeaderShown) {
        double fraction = 0;
        if (s.kind != kKrFsOpDeleting && s.cbTotal != 0)
            fraction = static_cast<double>(s.cbDone + s.cbCurrent) / static_cast<double>(s.cbTotal);
        else if (s.nTotal != 0)
            fraction = static_cast<double>(s.nDone) / static_cast<double>(s.nTotal);
        int pos = static_cast<int>(100.0 * fraction);
        if (pos > 100)
            pos = 100;
        if (pos < 0)
            pos = 0;
        m_pBar->SetPos(pos);
    }

    const bool bRunning = pTask != nullptr && pTask->m_bRunning.load();
    if (!bRunning && pTask != nullptr && m_thread.GetHandle() != nullptr && !m_thread.IsRunning()) {
        SetLine(m_pTime, pTask->m_bResult ? CStringW() : NerMaskUrlPasswords(pTask->m_sError));
        if (nErrors > 0) {
            CStringW sList;
            for (auto pos = pTask->m_ItemErrors.GetHeadPosition(); pos != nullptr;) {
                const CTaskItemError& e = pTask->m_ItemErrors.GetNext(pos);
                sList += NerMaskUrlPasswords(e.path) + u": " + NerMaskUrlPasswords(e.text) + u"\n";
            }
            SetLine(m_pErrors, sList);
        }
    } else if (m_bHeaderShown) {
        sLine.Format(u"Time: %s", FormatDuration(elapsed));
        if (elapsed > 0) {
            const double done = static_cast<double>(s.cbDone + s.cbCurrent);
            const double speed = done / static_cast<double>(elapsed);
            CStringW sPart;
            sPart.Format(u", Speed: %3.1f kb/s", speed / 1024.0);
            sLine += sPart;
            if (elapsed > 5 && speed > 0) {
                int64_t remaining = static_cast<int32_t>((static_cast<double>(s.cbTotal) - done) / speed);
                if (remaining < 0)
                    remaining = 0;
                sPart.Format(u", Remaining: %s", FormatDuration(remaining));
                sLine += sPart;
            }
        }
        SetLine(m_pTime, sLine);
    }
}

void CFileOpDlg::OnCloseRequest() {
    if (!m_bCancelled.exchange(true)) {
        RequestStop(false, "user");
        if (m_thread.IsRunning())
            m_pButton->SetEnabled(false);
    }
    if (m_thread.IsRunning())
        return;
    if (CAsyncTask* pTask = Task())
        pTask->m_ItemErrors.RemoveAll();
    m_thread.m_queued.PostResult();
    HWND h = Window();
    if (h != nullptr && ::IsWindow(h))
        ::DestroyWindow(h);
}

void CFileOpDlg::SetCloseMode() {
    m_pButton->SetEnabled(true);
    m_pButton->SetText(CStringW(u"Close"));
}

// --- starting a task ------------------------------------------------------------------------

bool RunTaskModal(CAsyncTask* pTask, HWND hParent, UINT nMessage, uint64_t nCallerValue, DWORD dwWaitMs,
                  bool bSilent, CNerRefPtr<CFileOpDlg>& dlgOut, CStringW& sErr) {
    dlgOut = nullptr;
    if (pTask == nullptr) {
        sErr = u"Bad parameter";
        return false;
    }
    if (hParent != nullptr && !::IsWindow(hParent)) {
        sErr = u"Bad parent window";
        return false;
    }
    HCURSOR hOld = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    CNerRefPtr<CFileOpDlg> dlg(new CFileOpDlg(pTask, hParent, nMessage, nCallerValue));
    dlg->m_bSilent = bSilent;
    pTask->SetProgress(static_cast<CFileOpDlg*>(dlg));
    DWORD eErr = 0;
    CStringW sStartErr;
    if (!dlg->m_thread.Start(eErr, sStartErr)) {
        sErr = sStartErr;
        ::SetCursor(hOld);
        return false;
    }
    NerSleepMs(1);
    const bool bEnded = dlg->m_thread.Wait(dwWaitMs);
    bool bResult = true;
    if (!bEnded || pTask->m_ItemErrors.GetCount() > 0) {
        HWND h = dlg->CreateModeless(hParent);
        if (h != nullptr)
            ::ShowWindow(h, SW_SHOWNA);
    } else {
        sErr = NerMaskUrlPasswords(pTask->m_sError);
        bResult = pTask->m_bResult;
    }
    dlgOut = dlg;
    ::SetCursor(hOld);
    return bResult;
}

void BeginPendingTask() {
    ++g_iPendingTasks;
}

void EndPendingTask() {
    if (g_iPendingTasks <= 0) {
        NerAssertReport(kSource, 1, 0, u"g_iPendingTasks > 0", 1);
        return;
    }
    --g_iPendingTasks;
}

void KrAddPendingOp(KrPendingOps& pending, CFileOpDlg* pDlg) {
    pending.AddTail(CNerRefPtr<CFileOpDlg>(pDlg));
    BeginPendingTask();
}

KrTaskDoneResult KrHandleTaskDone(KrPendingOps& pending, LPARAM lParam) {
    KrTaskDoneResult result;
    auto* pRecord = reinterpret_cast<CQueuedTask*>(lParam);
    auto found = pending.GetHeadPosition();
    while (found != nullptr) {
        CFileOpDlg* pDlg = pending.GetAt(found);
        if (pDlg != nullptr && pDlg->Queued() == pRecord)
            break;
        pending.GetNext(found);
    }
    if (found == nullptr)
        return result;
    result.bFound = true;
    CNerRefPtr<CFileOpDlg> dlg = pending.GetAt(found);
    CAsyncTask* pTask = dlg->Task();
    const int nErrors = pTask != nullptr ? static_cast<int>(pTask->m_ItemErrors.GetCount()) : 0;
    if (nErrors > 0)
        result.sError.Format(u"%s: %d errors", NerMaskUrlPasswords(pTask->Describe()), nErrors);
    if (pTask != nullptr)
        result.nRelistItem = pTask->m_item;
    if (dlg->m_bResultHandled) {
        pending.RemoveAt(found);
        return result;
    }
    const bool bFailed = pTask != nullptr && !pTask->m_bResult && pTask->m_nErrKind != kNerErrKindStopped;
    if (bFailed || nErrors > 0) {
        HWND h = dlg->Window();
        if (h == nullptr || !::IsWindow(h))
            h = dlg->CreateModeless(dlg->m_hParent);
        if (h != nullptr)
            ::ShowWindow(h, SW_SHOW);
        dlg->m_bResultHandled = true;
        dlg->RefreshDisplay();
        dlg->SetCloseMode();
    } else {
        pending.RemoveAt(found);
    }
    EndPendingTask();
    return result;
}

} // namespace NER
