// The sync tree view's window: construction as the job's sink, the change tree control with its
// image lists and columns, the message map, the log view, side information, find, the direction
// keys, and the stop at destruction.
#include "korvelan/sync-tree-view/sync-tree-view.h"

#include <algorithm>

#include "krfilesys-gui/browser/fs-file-tree.h"
#include "krfilesys-gui/browser/fs-kinds.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-utf8.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/job-guards.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/ui/NerUIFocus.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr char kSource[] = "sync-tree-view-window.cpp";

void Report(int line, const char16_t* text) {
    NerAssertReport(kSource, line, 0, text, 1);
}

// The texts of the tip pane's two check boxes.
constexpr char16_t kOverrideLocksText[] =
    u"Override Locks when I click Analyze, as I am sure that the other jobs has abnormally terminated";
constexpr char16_t kDeleteBadStateText[] = u"Delete Corrupt State Files when I click Analyze again";
constexpr char16_t kLogTruncatedText[] =
    u"...(log is truncated, select Job -> Open Left/Right Log Files to see complete log)...\n";
// The log view holds at most this many characters before its oldest third goes.
constexpr int kLogViewLimit = 149999;
constexpr COLORREF kLogErrorColour = RGB(128, 0, 0);
// Marks an error line in the pending log text.
constexpr char16_t kErrorLineMark = 2;

// The program-wide image lists of the views.
struct CSyncTreeImages {
    HIMAGELIST m_hStrip = nullptr;
    int m_nStripSize = 0;
    NerResMgr* m_pResMgr = nullptr;
};

CSyncTreeImages& Images() {
    static CSyncTreeImages images;
    return images;
}

NerResMgr* IconResources() {
    CSyncTreeImages& im = Images();
    return im.m_pResMgr != nullptr ? im.m_pResMgr : &NerResMgr::Instance();
}

// The key of a view in the main window's list: its job as a 32-bit value.
uint32_t ViewKey(const CSyncJobFromList* pJob) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pJob));
}

CStringW ColumnTitle(const KrSyncTreeColumnDef& c) {
    return CLocalizedString::LookupByName(CStringW(c.m_szKey), CStringW(c.m_szEnglish));
}

bool ContainsText(const CStringW& sName, const CStringW& sText, bool bMatchCase) {
    if (sName.GetLength() < sText.GetLength())
        return false;
    if (bMatchCase)
        return sName.Find(sText) >= 0;
    CStringW name = sName;
    CStringW text = sText;
    name.MakeLower();
    text.MakeLower();
    return name.Find(text) >= 0;
}

} // namespace

const KrSyncTreeColumnDef g_aSyncTreeColumns[KR_STC_COUNT] = {
    {u"Str_TreeItem", u"Item", 300, HDF_LEFT},     {u"Str_TreeLSize", u"L Size", 80, HDF_RIGHT},
    {u"Str_TreeLDate", u"L Date", 150, HDF_RIGHT}, {u"Str_TreeL", u"\u004C", 60, HDF_RIGHT},
    {u"Str_TreeCenter", u"", 26, HDF_CENTER},      {u"Str_TreeR", u"R", 60, HDF_LEFT},
    {u"Str_TreeRSize", u"R Size", 80, HDF_RIGHT},  {u"Str_TreeRDate", u"R Date", 150, HDF_RIGHT},
    {u"Str_TreeStatus", u"Status", 100, HDF_LEFT},
};

const int g_aSyncTreeDirectionIcons[kSyncTreeDirectionIconCount] = {
    202, 202, 198, 199, 206, 207, 212, 201, 197, 205, 208, 195, 194, 193, 127, 120, 124, 125, 117, 118,
    128, 121, 126, 122, 277, 123, 255, 255, 251, 252, 259, 260, 263, 254, 250, 258, 261, 248, 247, 246,
};

int KrSyncTreeRowHeight96(DWORD dwDensity, bool bHasValue) {
    if (bHasValue && (dwDensity == 16 || dwDensity == 19))
        return static_cast<int>(dwDensity);
    return 22;
}

int KrSyncTreeDirectionIconSize(int nScaled16) {
    return nScaled16 > 16 && nScaled16 < 24 ? 24 : nScaled16;
}

HIMAGELIST KrSyncTreeDirectionImages() {
    CSyncTreeImages& im = Images();
    if (im.m_hStrip != nullptr)
        return im.m_hStrip;
    NerDpiInfo dpi;
    const int size = KrSyncTreeDirectionIconSize(NerDpiScale(dpi, 16));
    im.m_hStrip = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, kSyncTreeDirectionIconCount, 1);
    im.m_nStripSize = size;
    if (im.m_hStrip == nullptr) {
        Report(__LINE__, u"m_ilDirections");
        return nullptr;
    }
    for (int id : g_aSyncTreeDirectionIcons) {
        auto ico = static_cast<HICON>(
            ::LoadImageW(NerGetResourceModule(), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
        if (ico == nullptr) {
            // The strip keeps its positions: an empty image stands in for the missing one.
            Report(__LINE__, u"!ico.IsNull()");
            HBITMAP bmp = ::CreateBitmap(size, size, 1, 32, nullptr);
            ImageList_Add(im.m_hStrip, bmp, nullptr);
            ::DeleteObject(NerGdiObj(bmp));
            continue;
        }
        ImageList_AddIcon(im.m_hStrip, ico);
        ::DestroyIcon(ico);
    }
    return im.m_hStrip;
}

HIMAGELIST KrSyncTreeSmallIcons() {
    return IconResources()->GetImageList(kKrFsIconFolder, 16);
}

void KrSyncTreeFreeImages() {
    CSyncTreeImages& im = Images();
    if (im.m_hStrip != nullptr)
        ImageList_Destroy(im.m_hStrip);
    im.m_hStrip = nullptr;
    im.m_nStripSize = 0;
}

void KrSyncTreeSetIconResources(NerResMgr* pResMgr) {
    Images().m_pResMgr = pResMgr;
}

int KrSyncTreeShellIconIndex(const CStringW& sName, bool bFolder) {
    return IconResources()->GetIconIndex(kKrFsIconFolder, KrFileTreeIconFileOfName(sName, bFolder), 16);
}

// ================================================================================================
// The common part's life
// ================================================================================================

CSyncTreeDlgCommon::CSyncTreeDlgCommon(CSyncJobFromList* pJob)
    : m_pJob(pJob), m_clrWindow(GetSysColor(COLOR_WINDOW)), m_clrWindowText(GetSysColor(COLOR_WINDOWTEXT)),
      m_clrLeftTint(m_clrWindow - 0x001212), m_clrRightTint(m_clrWindow - 0x120012) {
    if (m_pJob == nullptr)
        Report(__LINE__, u"m_pJob");
    else
        m_pJob->SetProgress(this);
    m_evReply.Create(u"ReplyReady", false, false);
}

CSyncTreeDlgCommon::~CSyncTreeDlgCommon() {
    if (m_pJob != nullptr && m_pJob->m_workerThread.GetHandle() != nullptr)
        Report(__LINE__, u"!(m_pJob && m_pJob->m_worker.GetHandle()!=NULL)");
    // A view whose window never existed still hands its job back: no report may reach it once
    // it is gone.
    if (m_pJob != nullptr && m_pJob->GetProgress() == this)
        m_pJob->SetProgress(nullptr);
    m_evReply.Close();
}

// ================================================================================================
// The window part
// ================================================================================================

CSyncTreeDlgV10::CSyncTreeDlgV10(CSyncJobFromList* pJob) : CSyncTreeDlgCommon(pJob) {
    if (m_pJob != nullptr)
        m_pJob->m_pViewToConnect = this;
    OnEvent(new CNer1ArgEventHandlerT<CSyncTreeDlgV10, CNerUIEvent&>(this, &CSyncTreeDlgV10::OnViewEvent));
}

CSyncTreeDlgV10::~CSyncTreeDlgV10() {
    if (m_pJob != nullptr && m_pJob->m_workerThread.GetHandle() != nullptr)
        Report(__LINE__, u"m_pJob->m_worker.m_hThread == NULL");
    DetachFromJob();
}

void CSyncTreeDlgV10::DetachFromJob() {
    if (m_pJob == nullptr)
        return;
    m_pJob->SetProgress(nullptr);
    if (m_pJob->m_pViewToConnect == this)
        m_pJob->m_pViewToConnect = nullptr;
    if (m_pJob->m_pConnectedView == this) {
        if (m_pJob->m_pOwner != nullptr)
            m_pJob->m_pOwner->RemoveListener(this);
        m_pJob->m_pConnectedView = nullptr;
    }
}

bool CSyncTreeDlgV10::OnViewEvent(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Created)
        return false;
    OnCreate();
    return true;
}

bool CSyncTreeDlgV10::OnCreate() {
    if (m_hWndTreeList != nullptr)
        return true;
    RECT r{0, 0, 0, 0};
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_FULLROWSELECT | TVS_SHOWSELALWAYS |
                        TVS_LINESATROOT | TVS_HASBUTTONS | TVS_NONEVENHEIGHT;
    HWND hTree = m_treeList.Create(m_hWnd, &r, u"SyncTree", style, 0, kSyncTreeCtlId);
    if (hTree == nullptr) {
        Report(__LINE__, u"m_ctrlTree.m_hWnd");
        return false;
    }
    m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);

    m_pKeyHost = new CNerUINativeHost(hTree);
    m_pKeyHost->AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CSyncTreeDlgV10, CNerUIEvent&>(
                                                     this, &CSyncTreeDlgV10::OnTreeKey));
    GetTableBuilder().AddRow(m_pKeyHost.p).FillBoth().Done();

    m_treeList.GetTreeCtrl().SetImageList(KrSyncTreeSmallIcons(), TVSIL_NORMAL);
    m_treeList.SetExtendedStyle(TLVS_EX_KEEPCOLORS);
    DWORD dwDensity = 0;
    CStringW sErr;
    const bool bHasDensity =
        NerRegReadDwordEx(dwDensity, HKEY_CURRENT_USER, kSyncTreeRegKey, kSyncTreeDensityValue, 0, sErr);
    NerDpiInfo dpi(m_hWnd);
    m_treeList.GetTreeCtrl().SetItemHeight(
        static_cast<SHORT>(NerDpiScale(dpi, KrSyncTreeRowHeight96(dwDensity, bHasDensity))));
    m_treeList.m_imlCells = KrSyncTreeDirectionImages();

    for (int i = 0; i < KR_STC_COUNT; ++i) {
        const KrSyncTreeColumnDef& c = g_aSyncTreeColumns[i];
        CStringW title = ColumnTitle(c);
        HDITEMW item{};
        item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
        item.cxy = NerDpiScale(dpi, c.m_nWidth96);
        item.pszText = const_cast<LPWSTR>(title.GetString());
        item.fmt = c.m_nHeaderFormat;
        // The three direction columns ask the view for their tips.
        if (i == KR_STC_LDIR || i == KR_STC_CENTER || i == KR_STC_RDIR)
            item.fmt |= TLV_HDF_TIPFROMPARENT;
        ::SendMessageW(m_treeList.m_ctrlHeader.m_hWnd, HDM_INSERTITEMW, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&item));
    }
    m_hWndTreeList = hTree;
    FillTree();
    if (m_pFrame != nullptr && m_pJob != nullptr)
        m_pFrame->SetSyncTreeView(ViewKey(m_pJob), GetViewElement());
    return true;
}

void CSyncTreeDlgV10::OnDestroy() {
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    if (m_pFrame != nullptr && m_pJob != nullptr)
        m_pFrame->RemoveSyncTreeView(ViewKey(m_pJob));
    if (m_pJob != nullptr && m_pJob->m_workerThread.HasValidHandle()) {
        // The stop lives in this sink: the engine's stop checks and a worker waiting in either
        // handshake see it only while the view is still the job's sink, so the view stays it
        // until the worker has ended. It is asked here first, without a lock: a worker in a
        // handshake holds the job lock, which the job's own request takes (and that request,
        // which also ends transfers blocked in a slow call, would leave a soft stop: the hard one
        // is asked again after it).
        const CStringA who("View Closed");
        RequestStop(true, who);
        m_pJob->RequestStop(u"View Closed");
        RequestStop(true, who);
        WaitJobThread();
    }
    if (m_pJob != nullptr)
        m_pJob->m_workerThread.CloseThreadHandle();
    // Nothing posts to this window any more; texts still in its queue would go with it unfreed.
    FreeQueuedTextCopies(m_hWnd);
    DetachFromJob();
    // Destroyed with the main window, the tree control may have gone first: its rows went
    // with it, and only the nodes' links to them are left to clear.
    if (m_hWndTreeList != nullptr && !::IsWindow(m_hWndTreeList))
        m_hWndTreeList = nullptr;
    ClearTree();
    if (m_pJob != nullptr)
        m_pJob->Cleanup();
    m_pJob = nullptr;
}

// ---- message map ---------------------------------------------------------------------------------

BOOL CSyncTreeDlgV10::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID == 0 && hWnd == m_hWnd) {
        switch (uMsg) {
        case WM_CLOSE:
            ClearTree();
            if (m_pJob != nullptr)
                m_pJob->Cleanup();
            lResult = 0;
            return TRUE;
        case WM_DESTROY:
            OnDestroy();
            break;
        case WM_NOTIFY:
            if (OnNotify(reinterpret_cast<NMHDR*>(lParam), lResult))
                return TRUE;
            break;
        case WM_CONTEXTMENU:
            // The position is two signed 16-bit values: a second monitor left of the first gives
            // negative x.
            OnContextMenu(reinterpret_cast<HWND>(wParam), static_cast<int16_t>(LOWORD(lParam)),
                          static_cast<int16_t>(HIWORD(lParam)));
            lResult = 0;
            return TRUE;
        case WM_MOUSEWHEEL:
            OnMouseWheel(wParam, lParam);
            lResult = 0;
            return TRUE;
        case WM_COMMAND:
            if (HIWORD(wParam) <= 1) {
                // The item commands tell an accelerator (code 1) from a menu's choice.
                m_nCommandCode = HIWORD(wParam);
                const bool bHandled = OnCommand(LOWORD(wParam), lResult);
                m_nCommandCode = 0;
                if (bHandled)
                    return TRUE;
            }
            break;
        default:
            if (OnRegisteredMessage(uMsg, wParam, lParam, lResult))
                return TRUE;
            break;
        }
    }
    return CNerUITablePaneWnd::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

bool CSyncTreeDlgV10::OnRegisteredMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    if (uMsg < 0xC000)
        return false;
    using Handler = LRESULT (CSyncTreeDlgCommon::*)(UINT, WPARAM, LPARAM, BOOL&);
    const KrRegisteredMessages& m = KrRegMsgs();
    if (uMsg == m.m_uStartAutoAnalyze) {
        lResult = OnStartAutoAnalyze();
        return true;
    }
    if (uMsg == m.m_uStartAutoSync) {
        lResult = OnStartAutoSync();
        return true;
    }
    const struct {
        UINT m_uMsg;
        Handler m_pfn;
    } handlers[] = {
        {m.m_uAnalyzeDone, &CSyncTreeDlgCommon::OnAnalyzeDone},
        {m.m_uSyncDone, &CSyncTreeDlgCommon::OnSyncDone},
        {m.m_uSpecOpsDone, &CSyncTreeDlgCommon::OnSpecialOpDone},
        {m.m_uLogWindow, &CSyncTreeDlgCommon::OnLogWindowMsg},
        {m.m_uProgress, &CSyncTreeDlgCommon::OnProgressMsg},
        {m.m_uAnnounceStateChange, &CSyncTreeDlgCommon::OnStateChangeMsg},
        {m.m_uSmthPaused, &CSyncTreeDlgCommon::OnPausedMsg},
        {m.m_uSyncAfterAnalyze, &CSyncTreeDlgCommon::OnSyncAfterAnalyzeMsg},
        {m.m_uAnalyzeAfterSync, &CSyncTreeDlgCommon::OnAnalyzeAfterSyncMsg},
        {m.m_uItemChanged, &CSyncTreeDlgCommon::OnItemChangedMsg},
    };
    for (const auto& h : handlers) {
        if (h.m_uMsg == 0 || h.m_uMsg != uMsg)
            continue;
        BOOL bHandled = TRUE;
        lResult = (this->*h.m_pfn)(uMsg, wParam, lParam, bHandled);
        return bHandled != FALSE;
    }
    if (m.m_uUpdateSideInfo != 0 && uMsg == m.m_uUpdateSideInfo) {
        BOOL bHandled = TRUE;
        lResult = OnSideInfoMsg(uMsg, wParam, lParam, bHandled);
        return bHandled != FALSE;
    }
    return false;
}

bool CSyncTreeDlgV10::OnCommand(int nId, LRESULT& lResult) {
    lResult = 0;
    switch (nId) {
    case kCmdAnalyze:
    case kCmdAnalyzeCompareChecksums:
    case kCmdAnalyzeCompareBodies:
        lResult = OnAnalyzeCommand(nId);
        return true;
    case kCmdAnalyzeAndSync:
        lResult = OnAnalyzeAndSyncCommand();
        return true;
    case kCmdPauseResume:
        lResult = OnPauseCommand();
        return true;
    case kCmdSync:
        lResult = OnSyncCommand();
        return true;
    case kCmdStopClear:
        lResult = OnStopCommand();
        return true;
    default:
        break;
    }
    if (OnItemCommand(nId, lResult))
        return true;
    if (nId >= kCmdViewModeFirst && nId <= kCmdViewModeLast) {
        if (m_pSelector != nullptr)
            m_pSelector->SetViewMode(this, nId);
        return true;
    }
    return false;
}

bool CSyncTreeDlgV10::OnNotify(NMHDR* pNm, LRESULT& lResult) {
    if (pNm == nullptr)
        return false;
    if (pNm->code == NM_RELEASEDCAPTURE)
        SaveColumnWidths();
    const bool bFromTree =
        m_hWndTreeList != nullptr &&
        (pNm->hwndFrom == m_hWndTreeList || pNm->idFrom == static_cast<UINT_PTR>(kSyncTreeCtlId));
    if (!bFromTree && pNm->code != TTN_GETDISPINFOW)
        return false;
    switch (pNm->code) {
    case NM_DBLCLK:
        lResult = OnTreeDblClick(pNm);
        return true;
    case NM_CLICK:
    case TLVN_ITEMCLICK:
        lResult = OnDirectionCellClick(pNm);
        return true;
    case TVN_SELCHANGEDW:
        lResult = OnTreeSelChanged(reinterpret_cast<NMTREEVIEWW*>(pNm));
        return true;
    case TVN_ITEMEXPANDINGW:
        lResult = OnTreeItemExpanding(reinterpret_cast<NMTREEVIEWW*>(pNm));
        return true;
    case TVN_KEYDOWN: {
        // The focus is in the tree control inside the tree list, a window the element host does
        // not see as focused: a key pressed there reaches the view as the control's notification.
        CNerUIEvent key(NerUIEvent::Key, true);
        key.m_bDown = 1;
        key.m_nVirtualKey = reinterpret_cast<NMTVKEYDOWN*>(pNm)->wVKey;
        key.m_nModifiers = NerUICurrentModifiers();
        lResult = OnTreeKey(key) ? TRUE : FALSE;
        return true;
    }
    case TTN_GETDISPINFOW:
        lResult = OnGetColumnTip(pNm);
        return true;
    default:
        return false;
    }
}

void CSyncTreeDlgV10::OnMouseWheel(WPARAM wParam, LPARAM lParam) {
    m_bFollowCurrent = false;
    if (HWND hCheck = ::GetDlgItem(m_hWnd, kSyncTreeFollowCheckId))
        ::SendMessageW(hCheck, BM_SETCHECK, BST_UNCHECKED, 0);
    if (LOWORD(wParam) != 0)
        return;
    HWND hParent = ::GetParent(m_hWnd);
    HWND hGrand = hParent != nullptr ? ::GetParent(hParent) : nullptr;
    if (hGrand != nullptr)
        ::SendMessageW(hGrand, WM_MOUSEWHEEL, wParam, lParam);
}

// ---- what the common part reaches through ------------------------------------------------------

HWND CSyncTreeDlgV10::GetViewWindow() {
    return m_hWnd;
}

INerUIElement* CSyncTreeDlgV10::GetViewElement() {
    return static_cast<CNerUIElementBase*>(this);
}

void CSyncTreeDlgV10::SetProgressPercent(int nPercent) {
    m_nPercent = nPercent;
    if (m_pSelector != nullptr)
        m_pSelector->UpdateStatus(this);
}

void CSyncTreeDlgV10::SetProgressText1(const CStringW& sText) {
    m_sProgress1 = sText;
}

void CSyncTreeDlgV10::SetProgressText2(const CStringW& sText) {
    m_sProgress2 = sText;
}

bool CSyncTreeDlgV10::OverrideLocksCheck(bool bRead) {
    if (m_pSelector == nullptr || m_pJob == nullptr)
        return false;
    if (!bRead) {
        m_pSelector->SetTipCheckBox(
            this, CLocalizedString::LookupByName(u"Msg_Override_Locks", kOverrideLocksText));
        return false;
    }
    const bool bChecked = m_pSelector->GetTipCheckBox(this);
    // The job's own choice, and the flag the folder locks read.
    m_pJob->m_bOverrideLocks = bChecked;
    KrGuardsOf(*m_pJob).m_bOverrideLock = bChecked;
    return bChecked;
}

bool CSyncTreeDlgV10::DeleteBadStateCheck(bool bRead) {
    if (m_pSelector == nullptr || m_pJob == nullptr)
        return false;
    if (!bRead) {
        m_pSelector->SetTipCheckBox(
            this, CLocalizedString::LookupByName(u"Msg_Override_BadState", kDeleteBadStateText));
        return false;
    }
    const bool bChecked = m_pSelector->GetTipCheckBox(this);
    KrGuardsOf(*m_pJob).m_bDeleteCorruptState = bChecked;
    return bChecked;
}

void CSyncTreeDlgV10::AppendLogText(const CStringW& sText) {
    if (m_hWndLog == nullptr)
        return;
    int start = 0;
    const int length = sText.GetLength();
    while (start < length) {
        int end = sText.Find(u"\n", start);
        end = end < 0 ? length : end + 1;
        CStringW line = sText.Mid(start, end - start);
        start = end;
        bool bError = false;
        int skip = 0;
        while (skip < line.GetLength() && line[skip] == kErrorLineMark)
            ++skip;
        if (skip > 0) {
            bError = true;
            line = line.Mid(skip);
        }
        if (!line.IsEmpty())
            AppendLogLine(bError, line);
    }
}

namespace {

// The control's own length: a line break counts as one character, as its positions do.
int LogLength(HWND h) {
    GETTEXTLENGTHEX gtl{GTL_NUMCHARS | GTL_PRECISE, 1200};
    return static_cast<int>(::SendMessageW(h, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gtl), 0));
}

void SelectLog(HWND h, int from, int to) {
    CHARRANGE range{from, to};
    ::SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

} // namespace

void CSyncTreeDlgV10::AppendLogLine(bool bError, const CStringW& sText) {
    HWND h = m_hWndLog;
    if (h == nullptr || !::IsWindow(h))
        return;
    const int start = LogLength(h);
    SelectLog(h, start, start);
    ::SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(sText.GetString()));
    int end = LogLength(h);

    const int textLength = static_cast<int>(::SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    int inserted = end - start;
    if (textLength - 1 > kLogViewLimit) {
        SelectLog(h, 0, end / 3);
        ::SendMessageW(h, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(kLogTruncatedText));
        end = LogLength(h);
        inserted = std::min(inserted, end);
        SelectLog(h, end, end);
    }

    // Down a line at a time until the end of the text is in sight, or the view stops moving.
    RECT rc{};
    ::GetClientRect(h, &rc);
    POINTL corner{rc.right - 1, rc.bottom - 1};
    int last = -1;
    for (int guard = 0; guard < 100000; ++guard) {
        const int atCorner =
            static_cast<int>(::SendMessageW(h, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&corner)));
        if (atCorner >= end - 1 || atCorner == last)
            break;
        last = atCorner;
        ::SendMessageW(h, EM_LINESCROLL, 0, 1);
    }

    if (bError && sText.GetLength() >= 2) {
        SelectLog(h, end - inserted, end);
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = CFM_COLOR;
        cf.dwEffects = 0;
        cf.crTextColor = kLogErrorColour;
        ::SendMessageW(h, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
        SelectLog(h, end, end);
    }
}

bool CSyncTreeDlgV10::LoadLogFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CNerBufferedFile file(32 * 1024);
    if (!file.OpenRead(sPath, eErr, sErr))
        return false;
    for (;;) {
        CStringA line;
        bool bEnd = false;
        if (!file.ReadLine(line, 256, bEnd, eErr, sErr)) {
            sErr = u"reading log file: " + sErr;
            return false;
        }
        if (bEnd)
            return true;
        AppendLogLine(false, NerUtf8ToWide(line) + u"\n");
    }
}

void CSyncTreeDlgV10::ShowTip(const CStringW& sText, bool bShown, bool bDirections, COLORREF clr) {
    if (m_pSelector != nullptr)
        m_pSelector->SetTip(this, sText, bShown, bDirections, clr);
}

void CSyncTreeDlgV10::ReloadFiltersPane() {
    if (m_pSelector != nullptr)
        m_pSelector->LoadFiltersPane(this);
}

LRESULT CSyncTreeDlgV10::OnPauseCommand() {
    return CSyncTreeDlgCommon::OnPauseCommand();
}

void CSyncTreeDlgV10::ClearSideInfo() {
    for (int side = 0; side < 2; ++side) {
        m_side[side] = KrSideInfo();
        if (m_pFrame != nullptr)
            m_pFrame->ShowSideInfo(this, side, m_side[side]);
    }
}

void CSyncTreeDlgV10::RefreshControls() {
    if (m_pSelector != nullptr)
        m_pSelector->RefreshIfCurrent(this, IsJobThreadRunning());
}

void CSyncTreeDlgV10::CountProcessedItem(KrSyncTreeNode* pNode) {
    if (m_pSelector != nullptr)
        m_pSelector->OnItemProcessed(this, pNode);
}

void CSyncTreeDlgV10::RefreshToolbarCounts(bool bRecount) {
    if (m_pSelector != nullptr)
        m_pSelector->UpdateToolbarCounts(this, bRecount);
}

void CSyncTreeDlgV10::OnTreeSelection(NMTREEVIEWW* pNm) {
    if (pNm == nullptr || (pNm->itemNew.state & TVIS_SELECTED) == 0)
        return;
    m_bHasSelection = true;
    if (m_pSelector != nullptr)
        m_pSelector->EnableSelectionButtons(this, true);
}

void CSyncTreeDlgV10::OnTreeSelectionCleared() {
    m_bHasSelection = false;
}

// ---- side information ----------------------------------------------------------------------------

LRESULT CSyncTreeDlgV10::OnSideInfoMsg(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    const int nSide = static_cast<int>(static_cast<INT_PTR>(wParam));
    const CStringW sText = KrTakeTextCopy(lParam);
    if (nSide < 0 || nSide > 1) {
        Report(__LINE__, u"nSide >= 0");
        return 0;
    }
    KrSideInfo& info = m_side[nSide];
    info.m_sDescription = sText;
    if (m_pJob != nullptr) {
        const CSyncJobSide& s = m_pJob->m_sides[nSide];
        if (s.m_nDiskSize != KrSideInfo::kNotMeasured && s.m_nDiskFree != KrSideInfo::kNotMeasured) {
            info.m_nTotal = s.m_nDiskSize;
            info.m_nFree = s.m_nDiskFree;
            // The run's context changes under the job lock, its slots under the connect lock (a
            // connection, the run's end), so the reference is read under both, and held, as the
            // run may free its own any moment. Only tries: the worker may hold either while it
            // waits for this thread's answer in a handshake, and the reference is no reason to
            // wait for it.
            CNerTryLockGuard holdJob(&m_pJob->GetJobLock());
            CNerTryLockGuard holdSlots(&m_pJob->GetConnectLock());
            if (holdJob.TryLock() && holdSlots.TryLock())
                info.m_pFS = m_pJob->m_pRunContext != nullptr ? m_pJob->m_pRunContext->GetFS(nSide) : nullptr;
        }
    }
    if (m_pFrame != nullptr)
        m_pFrame->ShowSideInfo(this, nSide, info);
    return 0;
}

const KrSideInfo& CSyncTreeDlgV10::GetSideInfo(int nSide) const {
    if (nSide < 0 || nSide > 1) {
        Report(__LINE__, u"nSide >= 0");
        nSide = 0;
    }
    return m_side[nSide];
}

// ---- find ------------------------------------------------------------------------------------------

void CSyncTreeDlgV10::FindInTree(const CStringW& sText, bool bMatchCase, bool bForward) {
    if (sText != m_sFindText) {
        m_findStack.clear();
        m_sFindText = sText;
        m_hLastFound = nullptr;
        if (m_hWndTreeList != nullptr)
            m_treeList.ClearHighlightText();
    }
    if (sText.IsEmpty() || m_pJob == nullptr || m_hWndTreeList == nullptr)
        return;
    const int32_t state = m_pJob->GetRunState();
    if (state != RUN_state_analyze_done && state != RUN_state_sync_done && state != RUN_state_spop_done)
        return;
    KrSyncTreeNode* root = m_pJob->GetTree();
    if (root == nullptr || root->m_pFirstChild == nullptr)
        return;

    WTL::CTreeViewCtrl tree = m_treeList.GetTreeCtrl();
    if (m_findStack.empty()) {
        HTREEITEM hRoot = tree.GetRootItem();
        if (hRoot == nullptr)
            return;
        m_findStack.push_back(hRoot);
        m_hLastFound = nullptr;
    }
    HTREEITEM hFound = nullptr;
    while (!m_findStack.empty()) {
        HTREEITEM hItem = m_findStack.back();
        KrSyncTreeNode* pNode = NodeFromItem(hItem);
        if (pNode == nullptr) {
            // A row without a node (the placeholder of a folder's further children) ends the
            // search without a result.
            Report(__LINE__, u"pNode");
            m_findStack.clear();
            return;
        }
        if (hItem != m_hLastFound && ContainsText(pNode->GetName(), sText, bMatchCase)) {
            hFound = hItem;
            m_hLastFound = hItem;
            break;
        }
        HTREEITEM hChild = tree.GetChildItem(hItem);
        if (hChild != nullptr && !bForward) {
            for (HTREEITEM h = hChild; h != nullptr; h = tree.GetNextSiblingItem(h))
                hChild = h;
        }
        if (hChild != nullptr) {
            m_findStack.push_back(hChild);
            continue;
        }
        while (!m_findStack.empty()) {
            HTREEITEM hTop = m_findStack.back();
            m_findStack.pop_back();
            HTREEITEM hNext = bForward ? tree.GetNextSiblingItem(hTop) : tree.GetPrevSiblingItem(hTop);
            if (hNext != nullptr) {
                m_findStack.push_back(hNext);
                break;
            }
        }
    }
    if (hFound == nullptr)
        hFound = m_hLastFound;
    if (hFound == nullptr) {
        ::MessageBeep(MB_ICONERROR);
        m_treeList.ClearHighlightText();
        return;
    }
    m_treeList.ClearMarks();
    m_treeList.m_strHighlight.assign(sText.GetString());
    m_treeList.m_bHighlightCase = bMatchCase;
    tree.SelectItem(hFound);
    m_treeList.MarkItem(hFound, true, true);
    tree.EnsureVisible(hFound);
}

// ---- the direction keys ----------------------------------------------------------------------------

bool CSyncTreeDlgV10::OnTreeKey(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Key || !event.m_bDown)
        return false;
    const bool bCtrl = (event.m_nModifiers & NerUIEvent::ModCtrl) != 0;
    const bool bShift = (event.m_nModifiers & NerUIEvent::ModShift) != 0;
    BYTE action = 0;
    if (event.m_nVirtualKey == VK_SPACE && !bCtrl && !bShift)
        action = NO_COPY;
    else if (event.m_nVirtualKey == VK_LEFT && bCtrl && !bShift)
        action = COPY_FILE_RTOL;
    else if (event.m_nVirtualKey == VK_RIGHT && bCtrl && !bShift)
        action = COPY_FILE_LTOR;
    else
        return false;
    KrSyncTreeNode* pNode = GetCaretNode();
    if (pNode == nullptr) {
        Report(__LINE__, u"pNode");
        return false;
    }
    if (m_pJob == nullptr || IsJobThreadRunning())
        return true;
    CWaitCursor wait;
    m_pJob->MakeJobLogName(u".user-action", false, false);
    if (ChangeAction(pNode, *m_pJob, action))
        RedecideAndRefresh(pNode, *m_pJob, KrEffectiveFilters(*m_pJob), *this);
    if (m_pSelector != nullptr)
        m_pSelector->RefreshIfCurrent(this, false);
    AddLogLine(0, 667, u"Done.\n");
    return true;
}

void CSyncTreeDlgV10::SetLogView(HWND hWndLog) {
    m_hWndLog = hWndLog;
    if (hWndLog != nullptr)
        ::SendMessageW(hWndLog, EM_EXLIMITTEXT, 0, kLogViewLimit * 2);
}

void CSyncTreeDlgV10::ReselectStoredPath() {
    if (m_hWndTreeList != nullptr && !m_sSelectedPath.IsEmpty())
        SelectPath(m_sSelectedPath);
}

void CSyncTreeDlgV10::SetSelector(ISyncTreeSelector* pSelector) {
    if (pSelector == nullptr)
        Report(__LINE__, u"pParent");
    m_pSelector = pSelector;
}

CJobFilters KrEffectiveFilters(CSyncJobFromList& job) {
    CJobFilters filters = job.m_options.Filters;
    if (job.m_pOwner != nullptr) {
        filters.Included.AddTailList(&job.m_pOwner->m_ProgOptions.m_GlobFilter.Included);
        filters.Excluded.AddTailList(&job.m_pOwner->m_ProgOptions.m_GlobFilter.Excluded);
    }
    return filters;
}

} // namespace NER
