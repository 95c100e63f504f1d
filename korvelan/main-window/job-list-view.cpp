// The job list view: its layout in the registry, its rows, its messages, the job list's
// notifications, the program-wide selection, the current job and the dragged job.
#include "korvelan/main-window/job-list-view.h"

#include <algorithm>

#include "korvelan/main-program/app-info.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "portable/ui/ner-ui-event.h"
#include "synclib/jobs/jobs-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/KrJobIconList.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUINative.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr char16_t kLayoutKey[] = u"Software\\Nerin Systems\\Korvelan";
constexpr UINT kHdnBeginTrackA = HDN_FIRST - 6;
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | LVS_REPORT |
                             LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_OWNERDRAWFIXED;
constexpr DWORD kExStyleMask = 0x14031;
constexpr DWORD kExStyleValue = 0x14030;
constexpr int kFixedColumnWidth = 25;
constexpr COLORREF kGreyText = RGB(109, 109, 109);

void Report(int nLine, const char16_t* szExpr) {
    NerAssertReport("JobListView", nLine, 0, szExpr, 0);
}

// A column of the table: its header text, its default width, where its width is kept, its
// extra text format and whether it has the grey text.
struct ColumnDef {
    const char16_t* m_szKey;
    const char16_t* m_szEnglish;
    int m_nWidth;
    const char16_t* m_szWidthValue;
    UINT m_nFormat;
    bool m_bGrey;
};
constexpr ColumnDef kColumns[KR_JLC_COUNT] = {
    {nullptr, u" ", kFixedColumnWidth, nullptr, 0, false},
    {u"Title_TaskName", u"Job Name", 100, u"JobListColNameWidth", DT_END_ELLIPSIS, false},
    {u"Str_ColumnStatus", u"Status", 50, u"JobListColStatusWidth", DT_END_ELLIPSIS | DT_CENTER, true},
    {u"Title_Auto", u"Auto", 50, u"JobListColAutoWidth", DT_END_ELLIPSIS, true},
    {u"Str_ColumnLPath", u"Left path", 100, u"JobListColLPathWidth", DT_PATH_ELLIPSIS | DT_END_ELLIPSIS,
     true},
    {nullptr, u" ", kFixedColumnWidth, nullptr, 0, true},
    {u"Str_ColumnRPath", u"Right path", 100, u"JobListColRPathWidth", DT_PATH_ELLIPSIS | DT_END_ELLIPSIS,
     true},
    {u"Title_LastRunTime", u"Last Run", 100, u"JobListColTimeWidth", DT_END_ELLIPSIS, true},
};

// The commands of the Job menu that the main window carries out.
constexpr WORD kForwarded[] = {901,   907,   911,   906,   905,   903,   902,   908,   914,   910,
                               912,   32502, 32503, 32505, 32506, 32507, 32508, 32511, 32513, 32514,
                               32515, 32516, 32517, 32518, 32519, 32522, 1009,  1010,  32409, 32412};

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

CStringW Number(int32_t n) {
    CStringW s;
    s.Format(u"%d", n);
    return s;
}

// The trigger's action by its name in the Auto tooltip; empty for none.
CStringW ActionName(int32_t nAction) {
    switch (nAction) {
    case 1:
        return Text(u"Str_ColumnAnalyze", u"Analyze");
    case 2:
        return Text(u"Str_ColumnAnalyzeAndSync", u"Analyze And Sync");
    case 3:
        return Text(u"Str_ColumnSync", u"Sync");
    default:
        return CStringW();
    }
}

int CompareText(const CStringW& a, const CStringW& b, int nMode) {
    int order = a.CompareNoCase(b.GetString());
    order = order < 0 ? -1 : (order > 0 ? 1 : 0);
    return nMode == 0 ? order : -order;
}

template <class N>
int CompareNumber(N a, N b, int nMode) {
    int order = a < b ? -1 : (a > b ? 1 : 0);
    return nMode == 0 ? order : -order;
}

struct SortContext {
    KrJobListViewCommon* m_pView;
    int m_nColumn;
    int m_nMode;
};

int CompareByContext(LPARAM a, LPARAM b, LPARAM lParam) {
    auto* ctx = reinterpret_cast<SortContext*>(lParam);
    return ctx->m_pView->CompareRows(ctx->m_nColumn, static_cast<int>(a), static_cast<int>(b), ctx->m_nMode);
}

} // namespace

// ---- construction and creation ------------------------------------------------------------------

KrJobListViewCommon::KrJobListViewCommon(CJobGroup* pGroup, CKorvelanSettings& settings)
    : m_pGroup(pGroup), m_settings(settings) {
    for (int c = 0; c < KR_JLC_COUNT; ++c)
        m_aColumnWidths[c] = kColumns[c].m_nWidth;
}

KrJobListViewCommon::~KrJobListViewCommon() {
    // A view destroyed without its window's end still lets go of the list and the icons.
    OnDestroy();
    ReleaseBoldFont();
}

void KrJobListViewCommon::LoadLayout() {
    m_bDragReorder = true;
    m_bSortable = true;
    m_bTriStateSort = true;
    m_bDpiRowHeight = true;
    m_hAccel = nullptr;
    for (int c = 0; c < KR_JLC_COUNT; ++c) {
        if (kColumns[c].m_szWidthValue == nullptr)
            continue;
        DWORD dw = 0;
        CStringW sErr;
        if (NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kLayoutKey, kColumns[c].m_szWidthValue, 0, sErr))
            m_aColumnWidths[c] = static_cast<int32_t>(dw);
    }
    NerDpiInfo dpi(nullptr);
    m_aColumnWidths[KR_JLC_ICON] = NerDpiScale(dpi, kFixedColumnWidth);
    m_aColumnWidths[KR_JLC_DIRECTION] = NerDpiScale(dpi, kFixedColumnWidth);
    if (m_pGroup == nullptr)
        LoadColumnOrder();
    if (!m_bListening) {
        m_settings.AddListener(this);
        m_bListening = true;
    }
    if (m_pIcons == nullptr) {
        m_pIcons = CJobIconList::Get();
        ++m_pIcons->m_nRefs;
    }
}

bool KrJobListViewCommon::ParseColumnOrder(const CStringW& sText, int32_t (&order)[KR_JLC_COUNT]) {
    int32_t parsed[KR_JLC_COUNT] = {};
    bool seen[KR_JLC_COUNT] = {};
    int count = 0;
    int start = 0;
    const int length = sText.GetLength();
    while (start <= length) {
        int end = sText.Find(u",", start);
        if (end < 0)
            end = length;
        CStringW part = sText.Mid(start, end - start);
        part.Trim();
        start = end + 1;
        if (part.IsEmpty() || count >= KR_JLC_COUNT)
            return false;
        int64_t value = 0;
        int i = 0;
        const bool negative = part[0] == u'-' || part[0] == u'+';
        if (negative)
            ++i;
        if (i >= part.GetLength())
            return false;
        for (; i < part.GetLength(); ++i) {
            if (part[i] < u'0' || part[i] > u'9' || value > KR_JLC_COUNT)
                return false;
            value = value * 10 + (part[i] - u'0');
        }
        if (part[0] == u'-')
            value = -value;
        if (value < 0 || value >= KR_JLC_COUNT || seen[value])
            return false;
        seen[value] = true;
        parsed[count++] = static_cast<int32_t>(value);
    }
    if (count != KR_JLC_COUNT)
        return false;
    std::copy(parsed, parsed + KR_JLC_COUNT, order);
    return true;
}

CStringW KrJobListViewCommon::FormatColumnOrder(const int32_t (&order)[KR_JLC_COUNT]) {
    CStringW s;
    for (int32_t column : order) {
        CStringW part;
        part.Format(u"%d, ", column);
        s += part;
    }
    return s.Left(s.GetLength() - 2);
}

void KrJobListViewCommon::LoadColumnOrder() {
    CStringW sText, sErr;
    if (!NerRegReadStringEx(sText, HKEY_CURRENT_USER, kLayoutKey, kKrJobListColumnOrderValue, 0, sErr))
        return;
    int32_t order[KR_JLC_COUNT];
    if (ParseColumnOrder(sText, order))
        std::copy(order, order + KR_JLC_COUNT, m_aColumnOrder);
}

HWND KrJobListViewCommon::Create(HWND hParent) {
    RECT none{0, 0, 0, 0};
    HWND h = Base::Create(hParent, &none, nullptr, kListStyle, 0, kControlId);
    if (h == nullptr)
        return nullptr;
    SetExtendedListViewStyle(kExStyleValue, kExStyleMask);
    for (int c = 0; c < KR_JLC_COUNT; ++c) {
        m_aColumnColors[c] = kColumns[c].m_bGrey ? kGreyText : kKrNoColumnColor;
        m_aColumnFormats[c] = m_nDefaultFormat | kColumns[c].m_nFormat;
    }
    InsertColumns();
    int order[KR_JLC_COUNT];
    std::copy(m_aColumnOrder, m_aColumnOrder + KR_JLC_COUNT, order);
    SetColumnOrderArray(KR_JLC_COUNT, order);
    Fill();
    if (m_settings.m_ProgOptions.m_bSortJobNamesByAlpha)
        SortRows(KR_JLC_NAME, 0);
    else
        SortRows(KR_JLC_NAME, 2);
    return h;
}

void KrJobListViewCommon::ApplyColumnWidths() {
    for (int c : {KR_JLC_NAME, KR_JLC_STATUS, KR_JLC_AUTO, KR_JLC_LPATH, KR_JLC_RPATH, KR_JLC_TIME})
        SetColumnWidth(c, m_aColumnWidths[c] & 0xFFFF);
}

void KrJobListViewCommon::InsertColumns() {
    NerDpiInfo dpi(m_hWnd);
    for (int c = 0; c < KR_JLC_COUNT; ++c) {
        const ColumnDef& def = kColumns[c];
        CStringW sTitle =
            def.m_szKey != nullptr ? Text(def.m_szKey, def.m_szEnglish) : CStringW(def.m_szEnglish);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.cx = c == KR_JLC_ICON ? NerDpiScale(dpi, kFixedColumnWidth) : m_aColumnWidths[c];
        col.pszText = const_cast<LPWSTR>(sTitle.GetString());
        InsertColumn(c, &col);
        if (c == KR_JLC_NAME && m_settings.m_ProgOptions.m_bSortJobNamesByAlpha) {
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            GetHeader().GetItem(c, &item);
            item.fmt |= HDF_SORTUP;
            GetHeader().SetItem(c, &item);
        }
    }
}

// ---- rows -------------------------------------------------------------------------------------------

void KrJobListViewCommon::Fill() {
    DeleteAllItems();
    m_status.clear();
    m_nCurrentRow = -1;
    if (m_pGroup == nullptr) {
        const int32_t count = m_settings.GetJobCount();
        for (int32_t i = 0; i < count; ++i)
            AddJobRow(m_settings.GetJobAt(i), -1);
        return;
    }
    const KrNameSet& names = m_pGroup->JobsInGroup;
    for (POSITION pos = names.GetStartPosition(); pos != nullptr;) {
        const CStringW& sName = names.GetNext(pos);
        const int32_t index = m_settings.FindIndexByName(sName);
        if (index >= 0)
            AddJobRow(m_settings.GetJobAt(index), -1);
    }
}

int KrJobListViewCommon::AddJobRow(CSyncJobFromList* pJob, int nPosition) {
    if (pJob == nullptr)
        return -1;
    const int at = nPosition < 0 ? GetItemCount() : nPosition;
    const int row = InsertItem(at, pJob->m_options.Name.GetString());
    if (row == -1) {
        Report(__LINE__, u"index != -1");
        return -1;
    }
    // The current job's row moves down with a row put above it; the current job's own row is
    // known at once (the list is filled before the job is made current in it).
    if (pJob == m_settings.GetCurrentJob())
        m_nCurrentRow = row;
    else if (m_nCurrentRow >= row)
        ++m_nCurrentRow;
    WriteJobCells(pJob, row);
    if (m_status.find(pJob) == m_status.end()) {
        m_status.emplace(pJob, KrJobStatusRecord{});
        UpdateStatusAt(pJob, -1, row);
    }
    return row;
}

void KrJobListViewCommon::WriteJobCells(CSyncJobFromList* pJob, int nRow) {
    SetCellText(nRow, KR_JLC_NAME, pJob->m_options.Name);
    SetRowImage(nRow, KrGetJobStateIconId(pJob));
    if (pJob->GetRunState() == RUN_state_not_analyzed)
        SetCellText(nRow, KR_JLC_STATUS, Text(u"JobStatus_Idle", u"idle"));
    UpdateAutoCell(pJob, nRow);
    SetCellText(nRow, KR_JLC_LPATH, pJob->GetSideUrl(0));
    SetCellText(nRow, KR_JLC_DIRECTION, Number(pJob->GetOptions().Direction));
    SetCellText(nRow, KR_JLC_RPATH, pJob->GetSideUrl(1));
    WriteLastRunCell(pJob, nRow);
}

void KrJobListViewCommon::WriteLastRunCell(CSyncJobFromList* pJob, int nRow) {
    CStringW sTime;
    const int64_t t = pJob->m_tLastRunTime.load();
    if (t != 0)
        NerFormatDateTime(sTime, t);
    SetCellText(nRow, KR_JLC_TIME, sTime);
}

void KrJobListViewCommon::SetCellText(int nRow, int nColumn, const CStringW& sText) {
    SetItemText(nRow, nColumn, sText.GetString());
}

void KrJobListViewCommon::SetRowImage(int nRow, int nImage) {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = nRow;
    item.iImage = nImage;
    SetItem(&item);
}

void KrJobListViewCommon::RemoveJobRow(CSyncJobFromList* pJob) {
    if (pJob == nullptr) {
        Report(__LINE__, u"false");
        return;
    }
    m_status.erase(pJob);
    const CStringW sName = pJob->m_options.Name;
    const int row = FindJobRow(sName);
    if (row >= 0) {
        DeleteItem(row);
        if (m_nCurrentRow == row)
            m_nCurrentRow = -1;
        else if (m_nCurrentRow > row)
            --m_nCurrentRow;
    }
    if (POSITION pos = m_settings.m_lstSelectedJobs.Find(sName))
        m_settings.m_lstSelectedJobs.RemoveAt(pos);
}

int KrJobListViewCommon::FindJobRow(const CStringW& sName) {
    if (m_hWnd == nullptr)
        return -1;
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = sName.GetString();
    return FindItem(&find, -1);
}

CSyncJobFromList* KrJobListViewCommon::JobFromRow(int nRow) {
    if (nRow < 0 || nRow >= GetItemCount())
        return nullptr;
    return m_settings.FindJobByName(CStringW(CellText(nRow, 0).c_str()));
}

CStringW KrJobListViewCommon::FormatAutoText(const CSyncJobFromList* pJob) const {
    const CJobOptions& o = pJob->GetOptions();
    CStringW sOut;
    auto add = [&sOut](const CStringW& sPart) {
        if (!sOut.IsEmpty())
            sOut += u", ";
        sOut += sPart;
    };
    auto withDelay = [](CStringW s, int32_t nDelay) {
        if (nDelay != 0) {
            CStringW d;
            d.Format(u" +%d", nDelay);
            s += d;
        }
        return s;
    };
    if (o.OnFileChangeAction != 0)
        add(withDelay(Text(u"Name_DoOnFileChange", u"Change"), o.OnFileChangeDelay));
    if (o.OnFolderConnectAction != 0)
        add(Text(u"Name_DoOnFoldersConnect", u"Connect"));
    if (o.OnStartAction != 0)
        add(withDelay(Text(u"Name_DoOnStart", u"Start"), o.AutoStartDelay));
    if (o.OnTimerAction != 0) {
        CStringW sInterval;
        sInterval.Format(u" %d:%d", o.TimerIntervalHours, o.TimerIntervalMinutes);
        add(Text(u"Name_DoPeriodically", u"Timer") + sInterval);
    }
    if (o.OnScheduleAction != 0)
        add(Text(u"Str_DoOnSchedule", u"On Schedule") + u": " + o.Schedule.ToText());
    if (o.OnLogoutAction != 0)
        add(Text(u"Name_DoBeforeLogout", u"Logoff"));
    if (!o.PreAnalyzeScriptOrEmail.IsEmpty())
        add(CStringW(u"PreAnalyze"));
    if (!o.PostAnalyzeScriptOrEmail.IsEmpty())
        add(CStringW(u"PostAnalyze"));
    if (!o.PostSyncScriptOrEmail.IsEmpty())
        add(CStringW(u"PostSync"));
    if (!sOut.IsEmpty() && o.AutoUnattended)
        sOut = CStringW(u"UnAtt: ") + sOut;
    return sOut;
}

void KrJobListViewCommon::UpdateAutoCell(CSyncJobFromList* pJob, int nRow) {
    if (pJob == nullptr) {
        Report(__LINE__, u"pJob");
        return;
    }
    SetCellText(nRow, KR_JLC_AUTO, FormatAutoText(pJob));
}

// ---- hooks of the list template -----------------------------------------------------------------------

int KrJobListViewCommon::CompareRows(int nColumn, int nRowA, int nRowB, int nMode) {
    CSyncJobFromList* a = m_settings.FindJobByName(CStringW(CellText(nRowA, KR_JLC_NAME).c_str()));
    CSyncJobFromList* b = m_settings.FindJobByName(CStringW(CellText(nRowB, KR_JLC_NAME).c_str()));
    if (a == nullptr || b == nullptr)
        return CompareNumber(a == nullptr ? 0 : 1, b == nullptr ? 0 : 1, 0);
    if (nMode == 2)
        return CompareNumber(m_settings.GetJobIndex(a), m_settings.GetJobIndex(b), 0);
    switch (nColumn) {
    case KR_JLC_ICON:
        return CompareNumber(KrGetJobStateIconId(a, true), KrGetJobStateIconId(b, true), nMode);
    case KR_JLC_NAME:
        return CompareText(a->m_options.Name, b->m_options.Name, nMode);
    case KR_JLC_STATUS: {
        const KrJobStatusRecord* ra = FindStatus(a);
        const KrJobStatusRecord* rb = FindStatus(b);
        return CompareNumber(ra != nullptr ? ra->m_nPercent : -1, rb != nullptr ? rb->m_nPercent : -1, nMode);
    }
    case KR_JLC_AUTO:
        return CompareText(FormatAutoText(a), FormatAutoText(b), nMode);
    case KR_JLC_LPATH:
        return CompareText(a->GetSideUrl(0), b->GetSideUrl(0), nMode);
    case KR_JLC_DIRECTION:
        return CompareNumber(a->GetOptions().Direction, b->GetOptions().Direction, nMode);
    case KR_JLC_RPATH:
        return CompareText(a->GetSideUrl(1), b->GetSideUrl(1), nMode);
    case KR_JLC_TIME:
        return CompareNumber(static_cast<int32_t>(a->m_tLastRunTime.load()),
                             static_cast<int32_t>(b->m_tLastRunTime.load()), nMode);
    default:
        return 0;
    }
}

void KrJobListViewCommon::GetCellToolTipText(int nRow, int nColumn, std::u16string& sText) {
    if (nColumn != KR_JLC_AUTO) {
        sText = CellText(nRow, nColumn);
        return;
    }
    CSyncJobFromList* pJob = JobFromRow(nRow);
    if (pJob == nullptr) {
        Report(__LINE__, u"pJob");
        return;
    }
    const CJobOptions& o = pJob->GetOptions();
    const struct {
        int32_t m_nAction;
        const char16_t* m_szKey;
        const char16_t* m_szEnglish;
    } lines[] = {
        {o.OnStartAction, u"Chk_DoOnStart", u"On Korvelan start, delay sec"},
        {o.OnFolderConnectAction, u"Chk_DoOnFoldersConnect", u"On Folders Connect"},
        {o.OnFileChangeAction, u"Chk_DoOnFileChange", u"On File Change"},
        {o.OnLogoutAction, u"Chk_DoBeforeLogout", u"On Logoff"},
        {o.OnTimerAction, u"Chk_DoPeriodically", u"Periodically (On Timer), every"},
    };
    CStringW sOut;
    for (const auto& line : lines) {
        if (line.m_nAction == 0)
            continue;
        if (!sOut.IsEmpty())
            sOut += u"\n";
        sOut += Text(line.m_szKey, line.m_szEnglish) + u": " + ActionName(line.m_nAction);
    }
    sText = sOut.GetString();
}

void KrJobListViewCommon::MoveDraggedJob(int nTargetRow) {
    CSyncJobFromList* pJob = m_settings.FindJobByName(m_sLastSelectedJob);
    if (pJob == nullptr)
        return;
    CSyncJobFromList* pBefore = nTargetRow >= 0 ? JobFromRow(nTargetRow) : nullptr;
    if (pBefore == pJob)
        return;
    CNerList<CSyncJobFromList*> jobs;
    jobs.AddTail(pJob);
    m_settings.MoveJobs(jobs, pBefore);
    KrSaveJobListOrShowError(m_settings, CStringW(u"Jobs Moved"));
}

UINT KrJobListViewCommon::GetItemDrawState(const DRAWITEMSTRUCT* dis) {
    UINT state = dis->itemState;
    if (GetItemState(static_cast<int>(dis->itemID), LVIS_CUT) & LVIS_CUT)
        state |= 4;
    return state;
}

// ---- messages ---------------------------------------------------------------------------------------

BOOL KrJobListViewCommon::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                               LRESULT& lResult, DWORD dwMsgMapID) {
    if (dwMsgMapID == 0) {
        switch (uMsg) {
        case WM_DESTROY:
            OnDestroy();
            break;
        case WM_CONTEXTMENU:
            if (m_nOpenMenus.load() != 0)
                break;
            lResult = OnContextMenu(lParam);
            return TRUE;
        case WM_KILLFOCUS:
            ::InvalidateRect(m_hWnd, nullptr, TRUE);
            break;
        case WM_GETDLGCODE: {
            // Every key press is the view's own, beyond the Return the list template keeps: left
            // to the host's dialog keys, Escape would close the main window. Tab still moves the
            // focus on.
            const auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB)
                break;
            lResult = DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTCHARS;
            return TRUE;
        }
        case WM_KEYDOWN:
            OnKeyDown(static_cast<UINT>(wParam));
            lResult = 0;
            return TRUE;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr->hwndFrom == GetHeader().m_hWnd && OnHeaderNotify(hdr, lResult))
                return TRUE;
            break;
        }
        case OCM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            switch (hdr->code) {
            case NM_CLICK:
                OnClick(reinterpret_cast<const NMITEMACTIVATE*>(hdr));
                lResult = 0;
                return TRUE;
            case NM_DBLCLK:
                OnDoubleClick(reinterpret_cast<const NMITEMACTIVATE*>(hdr));
                lResult = 0;
                return TRUE;
            case NM_RCLICK:
            case NM_RDBLCLK:
                lResult = 0;
                return TRUE;
            case LVN_ITEMCHANGED:
                OnItemChanged(reinterpret_cast<const NMLISTVIEW*>(hdr));
                lResult = 0;
                return TRUE;
            default:
                break;
            }
            break;
        }
        case WM_COMMAND: {
            if (HIWORD(wParam) > 1)
                break;
            const WORD id = LOWORD(wParam);
            if (IsForwardedCommand(id)) {
                ForwardCommand(id);
                lResult = 0;
                return TRUE;
            }
            if (id >= kKrAddToGroupFirstId && id <= kKrAddToGroupLastId) {
                OnAddToGroupCommand(id);
                lResult = 0;
                return TRUE;
            }
            break;
        }
        default:
            break;
        }
    }
    return Base::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
}

void KrJobListViewCommon::OnDestroy() {
    if (m_bListening) {
        m_settings.RemoveListener(this);
        m_bListening = false;
    }
    m_status.clear();
    if (m_pIcons != nullptr) {
        m_pIcons->Release();
        m_pIcons = nullptr;
    }
}

bool KrJobListViewCommon::IsForwardedCommand(WORD wId) {
    return std::find(std::begin(kForwarded), std::end(kForwarded), wId) != std::end(kForwarded);
}

void KrJobListViewCommon::ForwardCommand(WORD wId) {
    KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame();
    HWND hMain = pFrame != nullptr ? pFrame->GetWindowHandle() : nullptr;
    if (hMain != nullptr)
        ::SendMessageW(hMain, WM_COMMAND, MAKEWPARAM(wId, 0), 0);
}

void KrJobListViewCommon::OnAddToGroupCommand(WORD wId) {
    NerMainLog().Printf(u"Command: Add Job to Group\n");
    if (KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame())
        pFrame->OnAddJobToGroup(wId);
}

void KrJobListViewCommon::OnKeyDown(UINT nVirtualKey) {
    const int focused = GetNextItem(-1, LVNI_FOCUSED);
    const bool bShift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (nVirtualKey) {
    case VK_UP:
        if (focused > 0) {
            const int above = focused - 1;
            if (bShift) {
                if (GetItemState(above, LVIS_SELECTED) & LVIS_SELECTED)
                    SetItemState(focused, 0, LVIS_SELECTED);
                else
                    SetItemState(above, LVIS_SELECTED, LVIS_SELECTED);
            }
            SetItemState(above, LVIS_FOCUSED, LVIS_FOCUSED);
            EnsureVisible(above, FALSE);
        }
        break;
    case VK_DOWN:
        if (focused >= 0 && focused < GetItemCount() - 1) {
            const int below = focused + 1;
            SetItemState(below, LVIS_FOCUSED, LVIS_FOCUSED);
            EnsureVisible(below, FALSE);
            if (bShift) {
                if (GetItemState(below, LVIS_SELECTED) & LVIS_SELECTED)
                    SetItemState(focused, 0, LVIS_SELECTED);
                else
                    SetItemState(below, LVIS_SELECTED, LVIS_SELECTED);
            }
        }
        break;
    case VK_RETURN: {
        CStringW sName = focused >= 0 ? CStringW(CellText(focused, 0).c_str()) : CStringW();
        MakeCurrent(sName, OwnGroupName(), true, m_pGroup != nullptr);
        break;
    }
    default:
        break;
    }
}

CStringW KrJobListViewCommon::OwnGroupName() const {
    return m_pGroup != nullptr ? m_pGroup->Name : CStringW();
}

void KrJobListViewCommon::MakeCurrent(const CStringW& sJob, const CStringW& sGroup, bool bSetSuppress,
                                      bool bSuppress) {
    if (bSetSuppress)
        if (KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame())
            pFrame->m_bSuppressNextSelection = bSuppress;
    m_settings.SetCurrentJobAndGroup(sJob, sGroup);
}

void KrJobListViewCommon::OnClick(const NMITEMACTIVATE* nm) {
    if (nm->iItem < 0 || nm->uKeyFlags != 0)
        return;
    CStringW sJob, sGroup;
    m_settings.GetCurrentNames(sJob, sGroup);
    MakeCurrent(CStringW(CellText(nm->iItem, 0).c_str()), sGroup, true, m_pGroup != nullptr);
}

void KrJobListViewCommon::OnDoubleClick(const NMITEMACTIVATE* nm) {
    if (nm->iItem < 0)
        return;
    CSyncJobFromList* pJob = JobFromRow(nm->iItem);
    if (pJob == nullptr) {
        Report(__LINE__, u"pJob");
        return;
    }
    CStringW sJob, sGroup;
    m_settings.GetCurrentNames(sJob, sGroup);
    MakeCurrent(pJob->m_options.Name, sGroup, false, false);
}

void KrJobListViewCommon::OnItemChanged(const NMLISTVIEW* nm) {
    if (nm->iItem < 0 || !(nm->uChanged & LVIF_STATE))
        return;
    const CStringW sName(CellText(nm->iItem, 0).c_str());
    if (nm->uNewState & LVIS_SELECTED)
        m_sLastSelectedJob = sName;
    if (((nm->uNewState ^ nm->uOldState) & LVIS_SELECTED) == 0)
        return;
    if (sName.IsEmpty())
        Report(__LINE__, u"!sJobName.IsEmpty()");
    CNerList<CStringW>& selected = m_settings.m_lstSelectedJobs;
    POSITION pos = selected.Find(sName);
    if (nm->uNewState & LVIS_SELECTED) {
        if (pos != nullptr)
            return;
        if (GetNextItem(-1, LVNI_SELECTED) == nm->iItem)
            selected.AddHead(sName);
        else
            selected.AddTail(sName);
    } else if (pos != nullptr) {
        selected.RemoveAt(pos);
    }
}

LRESULT KrJobListViewCommon::OnContextMenu(LPARAM lParam) {
    ++m_nOpenMenus;
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (lParam == -1) {
        RECT window{};
        ::GetWindowRect(m_hWnd, &window);
        const int focused = GetNextItem(-1, LVNI_FOCUSED);
        RECT cell{};
        if (focused >= 0)
            cell = GetCellRect(focused, KR_JLC_ICON);
        const int h = cell.bottom - cell.top;
        pt.x = window.left + cell.left + h / 2;
        pt.y = window.top + cell.top + h / 2;
    } else {
        RECT header{};
        ::GetWindowRect(GetHeader().m_hWnd, &header);
        if (::PtInRect(&header, pt)) {
            --m_nOpenMenus;
            return 0;
        }
        if (m_settings.m_lstSelectedJobs.GetCount() == 1) {
            POINT client = pt;
            ::ScreenToClient(m_hWnd, &client);
            LVHITTESTINFO hit{};
            hit.pt = client;
            const int row = HitTest(&hit);
            const CStringW sName = row >= 0 ? CStringW(CellText(row, 0).c_str()) : CStringW();
            MakeCurrent(sName, OwnGroupName(), true, true);
        }
        ::GetCursorPos(&pt);
    }
    HMENU hMenu = ::CreatePopupMenu();
    if (hMenu != nullptr) {
        if (KrMainFrmCommon* pFrame = KrMainFrmCommon::GetMainFrame())
            pFrame->BuildJobMenu(hMenu, false, nullptr);
        ::TrackPopupMenu(hMenu, TPM_HORPOSANIMATION, pt.x, pt.y, 0, m_hWnd, nullptr);
        ::DestroyMenu(hMenu);
    }
    --m_nOpenMenus;
    return 0;
}

bool KrJobListViewCommon::OnHeaderNotify(NMHDR* hdr, LRESULT& lResult) {
    switch (hdr->code) {
    case HDN_BEGINTRACKW:
    case kHdnBeginTrackA: {
        const int column = reinterpret_cast<NMHEADERW*>(hdr)->iItem;
        if (column != KR_JLC_ICON && column != KR_JLC_DIRECTION)
            return false;
        lResult = 1;
        return true;
    }
    case HDN_BEGINDRAG:
        if (m_pGroup == nullptr)
            return false;
        lResult = 1;
        return true;
    case NM_RELEASEDCAPTURE:
        SaveLayout();
        lResult = 0;
        return false;
    default:
        return false;
    }
}

void KrJobListViewCommon::SaveLayout() {
    CStringW sErr;
    int order[KR_JLC_COUNT];
    if (GetColumnOrderArray(KR_JLC_COUNT, order)) {
        int32_t stored[KR_JLC_COUNT];
        std::copy(order, order + KR_JLC_COUNT, stored);
        NerRegWriteStringEx(FormatColumnOrder(stored), HKEY_CURRENT_USER, kLayoutKey,
                            kKrJobListColumnOrderValue, 0, sErr);
    }
    for (int c = 0; c < KR_JLC_COUNT; ++c)
        m_aColumnWidths[c] = GetColumnWidth(c);
    for (int c : {KR_JLC_NAME, KR_JLC_STATUS, KR_JLC_AUTO, KR_JLC_LPATH, KR_JLC_RPATH, KR_JLC_TIME})
        NerRegWriteDwordEx(static_cast<DWORD>(m_aColumnWidths[c]), HKEY_CURRENT_USER, kLayoutKey,
                           kColumns[c].m_szWidthValue, 0, sErr);
}

// ---- sorting --------------------------------------------------------------------------------------

int KrJobListViewCommon::SortedColumn(int& nMode) {
    WTL::CHeaderCtrl header = GetHeader();
    const int count = header.GetItemCount();
    for (int c = 0; c < count; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        header.GetItem(c, &item);
        if (item.fmt & HDF_SORTDOWN) {
            nMode = 1;
            return c;
        }
        if (item.fmt & HDF_SORTUP) {
            nMode = 0;
            return c;
        }
    }
    return -1;
}

void KrJobListViewCommon::SortRows(int nColumn, int nMode) {
    SortContext ctx{this, nColumn, nMode};
    SortItemsEx(&CompareByContext, reinterpret_cast<LPARAM>(&ctx));
    // The current job's row moved with the sort.
    m_nCurrentRow = m_nCurrentRow >= 0 ? FindJobRow(m_settings.GetCurrentJobName()) : -1;
}

// ---- the job list's notifications ------------------------------------------------------------------

bool KrJobListViewCommon::MatchesGroup(const CStringW& sGroup) const {
    if (m_pGroup != nullptr)
        return sGroup == m_pGroup->Name;
    return sGroup == CStringW(u"All Jobs") || sGroup == CLocalizedString::LookupString(Str_Group_AllJobs);
}

void KrJobListViewCommon::OnJobCreated(CSyncJobFromList*) {}

void KrJobListViewCommon::OnJobStateChanged(CSyncJobFromList* pJob) {
    if (pJob == nullptr || m_hWnd == nullptr)
        return;
    const int row = FindJobRow(pJob->m_options.Name);
    if (row >= 0) {
        if (pJob->IsBusy())
            SetCellText(row, KR_JLC_TIME, pJob->GetRunStateText(pJob->GetRunState()));
        else
            WriteLastRunCell(pJob, row);
        SetRowImage(row, KrGetJobStateIconId(pJob));
        RECT rc{};
        GetItemRect(row, &rc, LVIR_BOUNDS);
        ::RedrawWindow(m_hWnd, &rc, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    }
    UpdateStatus(pJob, -1);
}

void KrJobListViewCommon::OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW&) {
    UpdateStatus(pJob, percent);
}

void KrJobListViewCommon::OnJobChanged(CSyncJobFromList* pJob, const CSyncJob&) {
    if (pJob == nullptr || m_hWnd == nullptr)
        return;
    if (m_pGroup != nullptr && !m_pGroup->JobsInGroup.Contains(pJob->m_options.Name))
        return;
    const int row = FindJobRow(pJob->m_options.Name);
    if (row < 0)
        return;
    UpdateAutoCell(pJob, row);
    SetRowImage(row, KrGetJobStateIconId(pJob));
    SetCellText(row, KR_JLC_LPATH, pJob->GetSideUrl(0));
    SetCellText(row, KR_JLC_RPATH, pJob->GetSideUrl(1));
    SetCellText(row, KR_JLC_DIRECTION, Number(pJob->GetOptions().Direction));
}

void KrJobListViewCommon::OnJobRemoved(CSyncJobFromList* pJob) {
    if (m_hWnd == nullptr)
        return;
    RemoveJobRow(pJob);
}

void KrJobListViewCommon::OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) {
    if (m_hWnd == nullptr)
        return;
    const int row = FindJobRow(sOldName);
    if (row >= 0) {
        SetCellText(row, KR_JLC_NAME, sNewName);
        SetCellText(row, 0, sNewName);
        int mode = 0;
        const int column = SortedColumn(mode);
        if (column >= 0)
            SortRows(column, mode);
    }
    CNerList<CStringW>& selected = m_settings.m_lstSelectedJobs;
    if (POSITION pos = selected.Find(sOldName)) {
        selected.RemoveAt(pos);
        selected.AddTail(sNewName);
    }
    if (m_sLastSelectedJob == sOldName)
        m_sLastSelectedJob = sNewName;
}

void KrJobListViewCommon::OnJobMoved(int32_t, int32_t) {
    if (m_hWnd == nullptr)
        return;
    int mode = 0;
    if (SortedColumn(mode) < 0)
        SortRows(KR_JLC_NAME, 2);
}

void KrJobListViewCommon::JobSetCurrentWithGroup(CJobGroup*, CSyncJobFromList* pJob) {
    if (m_hWnd == nullptr)
        return;
    if (pJob == nullptr) {
        // No job is current: the row that was loses its bold face.
        if (m_nCurrentRow >= 0 && m_nCurrentRow < GetItemCount())
            RedrawItems(m_nCurrentRow, m_nCurrentRow);
        m_nCurrentRow = -1;
        return;
    }
    if (m_nCurrentRow >= 0 && m_nCurrentRow < GetItemCount()) {
        SetItemState(m_nCurrentRow, 0, LVIS_FOCUSED);
        RedrawItems(m_nCurrentRow, m_nCurrentRow);
    }
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        SetItemState(row, 0, LVIS_SELECTED);
    m_nCurrentRow = FindJobRow(pJob->m_options.Name);
    if (m_nCurrentRow >= 0) {
        SetItemState(m_nCurrentRow, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        EnsureVisible(m_nCurrentRow, FALSE);
    }
}

void KrJobListViewCommon::OnGroupAdded(const CStringW&) {}

void KrJobListViewCommon::OnJobAddedToGroup(const CStringW& sJob, const CStringW& sGroup) {
    if (m_hWnd == nullptr || !MatchesGroup(sGroup))
        return;
    CSyncJobFromList* pJob = m_settings.FindJobByName(sJob);
    if (pJob == nullptr)
        return;
    AddJobRow(pJob, std::min(m_settings.GetJobIndex(pJob), GetItemCount()));
    OnJobMoved(0, 0);
}

void KrJobListViewCommon::OnJobRemovedFromGroup(const CStringW& sJob, const CStringW& sGroup) {
    if (m_hWnd == nullptr || !MatchesGroup(sGroup))
        return;
    if (CSyncJobFromList* pJob = m_settings.FindJobByName(sJob))
        RemoveJobRow(pJob);
}

void KrJobListViewCommon::OnGroupRenamed(const CStringW&, const CStringW&) {}

void KrJobListViewCommon::OnGroupRemoved(const CStringW& sGroup) {
    if (m_hWnd != nullptr && MatchesGroup(sGroup))
        DestroyWindow();
}

const KrJobStatusRecord* KrJobListViewCommon::FindStatus(const CSyncJobFromList* pJob) const {
    auto it = m_status.find(pJob);
    return it != m_status.end() ? &it->second : nullptr;
}

// ---- the pane ---------------------------------------------------------------------------------------

CJobListPane::CJobListPane(CJobGroup* pGroup) : CJobListPane(pGroup, KrSettings()) {}

CJobListPane::CJobListPane(CJobGroup* pGroup, CKorvelanSettings& settings) : m_view(pGroup, settings) {
    m_view.LoadLayout();
    OnEvent(new CNer1ArgEventHandlerT<CJobListPane, CNerUIEvent&>(this, &CJobListPane::OnPaneEvent));
}

CJobListPane::~CJobListPane() {
    if (m_view.m_hWnd != nullptr && ::IsWindow(m_view.m_hWnd))
        m_view.DestroyWindow();
}

bool CJobListPane::OnPaneEvent(CNerUIEvent& event) {
    if (event.m_nType != NerUIEvent::Created || m_view.m_hWnd != nullptr)
        return false;
    INerUINativeInterface* native = NerUINativeOf(this);
    HWND hHost = native != nullptr ? native->GetHostWindow() : nullptr;
    m_view.Create(hHost);
    if (!::IsWindow(m_view.m_hWnd)) {
        Report(__LINE__, u"::IsWindow(m_JobListPane)");
        return false;
    }
    m_view.ApplyColumnWidths();
    GetTableBuilder().AddRow(new CNerUINativeHost(m_view.m_hWnd)).FillBoth().Done();
    return false;
}

} // namespace NER
