// The job list view's Status records and its rows' drawing: the text colour and the bold current
// job, the selection box, the cells with their paths shortened to fit, the status bar and the
// state and direction icons.
#include <algorithm>

#include "korvelan/main-window/job-list-view.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/KrJobIconList.h"
#include "windows-gui/gui/NerGui.h"

namespace NER {

namespace {

constexpr int kIndent = 3;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kDefaultText = RGB(102, 102, 102);
constexpr COLORREF kBusyRest = RGB(235, 235, 235);
constexpr COLORREF kProgress = RGB(132, 194, 255);
constexpr COLORREF kAmber = RGB(230, 200, 0);
constexpr COLORREF kGreen = RGB(0, 250, 0);
constexpr COLORREF kRed = RGB(230, 0, 0);

void Report(int nLine, const char16_t* szExpr) {
    NerAssertReport("JobListView", nLine, 0, szExpr, 0);
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

CStringW WithPercent(const char16_t* szKey, const char16_t* szEnglish, int32_t nPercent) {
    CStringW sText = Text(szKey, szEnglish);
    CStringW sNumber;
    sNumber.Format(u"%d", nPercent);
    sText.Replace(u"%1", sNumber.GetString());
    return sText;
}

bool IsEmptyRect(const RECT& rc) {
    return rc.right <= rc.left || rc.bottom <= rc.top;
}

void FillSolid(HDC hdc, const RECT& rc, COLORREF clr) {
    if (IsEmptyRect(rc))
        return;
    HBRUSH brush = CreateSolidBrush(clr);
    FillRect(hdc, &rc, brush);
    DeleteObject(NerGdiObj(brush));
}

int TextWidth(HDC hdc, const CStringW& sText, int nChars) {
    RECT r{0, 0, 0, 0};
    DrawTextW(hdc, sText.GetString(), nChars, &r, DT_CALCRECT | DT_SINGLELINE);
    return r.right - r.left;
}

} // namespace

bool KrComputeJobStatus(const KrJobStatusInput& in, KrJobStatusRecord& out) {
    KrJobStatusRecord r;
    r.m_clrText = kDefaultText;
    r.m_clrDone = kWhite;
    r.m_clrRest = in.m_nState != 0 ? kBusyRest : kWhite;
    auto set = [&r](CStringW sText, COLORREF done, COLORREF rest, COLORREF text, int32_t percent) {
        r.m_sText = sText;
        r.m_clrDone = done;
        r.m_clrRest = rest;
        r.m_clrText = text;
        r.m_nPercent = percent;
    };
    const CStringW sProblems = in.m_bConflicts ? Text(u"JobStatus_Conflicts", u"Conflicts")
                                               : Text(u"JobStatus_ErrorsNonTerm", u"Errors");
    switch (in.m_nState) {
    case RUN_state_not_analyzed:
        set(Text(u"JobStatus_Idle", u"idle"), kWhite, kWhite, kDefaultText, -1);
        break;
    case RUN_state_requested:
        set(Text(u"JobStatus_Waiting", u"Waiting"), RGB(255, 255, 200), kBusyRest, kDefaultText, 100);
        break;
    case RUN_state_analyze_running:
        set(WithPercent(u"JobStatus_Analyzing", u"Analyzing %1%", in.m_nPercent), kProgress, kBusyRest,
            kDefaultText, in.m_nPercent);
        break;
    case RUN_state_analyze_paused:
    case RUN_state_sync_paused:
    case RUN_state_spop_paused:
        set(Text(u"JobStatus_Paused", u"Paused"), kProgress, kBusyRest, kDefaultText, in.m_nPrevious);
        break;
    case RUN_state_sync_running:
        set(WithPercent(u"JobStatus_Syncing", u"Syncing %1%", in.m_nPercent), kProgress, kBusyRest,
            kDefaultText, in.m_nPercent);
        break;
    case RUN_state_spop_running:
        set(Text(u"JobStatus_SpOpRunning", u"SpecOp Running"), kProgress, kBusyRest, kDefaultText,
            in.m_nPercent);
        break;
    case RUN_state_spop_done:
        set(Text(u"JobStatus_SpOpDone", u"SpecOp Done"), kGreen, kBusyRest, kDefaultText, 100);
        break;
    case RUN_state_analyze_done:
        switch (in.m_nResult) {
        case RUN_result_ok:
            if (in.m_bAttention)
                set(Text(u"JobStatus_Attention", u"Attention"), kAmber, kBusyRest, kDefaultText, 100);
            else
                set(Text(u"JobStatus_Analyzed", u"Analyzed"), RGB(171, 214, 121), kBusyRest, kDefaultText,
                    100);
            break;
        case RUN_result_conflicts_or_errors:
            set(sProblems, kAmber, kBusyRest, kDefaultText, 100);
            break;
        case RUN_result_failed:
            set(Text(u"JobStatus_ErrorTerm", u"Error"), kWhite, RGB(255, 200, 200), kDefaultText, 0);
            break;
        case RUN_result_stopped:
            set(Text(u"JobStatus_Stopped", u"Stopped"), kWhite, kAmber, kDefaultText, 0);
            break;
        default:
            set(CStringW(u"Unknown Analyze"), kWhite, kRed, kDefaultText, 0);
            break;
        }
        break;
    case RUN_state_sync_done:
        switch (in.m_nResult) {
        case RUN_result_ok:
            if (in.m_bAttention)
                set(Text(u"JobStatus_Attention", u"Attention"), kAmber, kBusyRest, kBlack, 100);
            else
                set(Text(u"JobStatus_Synced", u"Synced"), kGreen, kBusyRest, kDefaultText, 100);
            break;
        case RUN_result_conflicts_or_errors:
            set(sProblems, kAmber, kBusyRest, kWhite, 100);
            break;
        case RUN_result_failed:
            set(Text(u"JobStatus_ErrorTerm", u"Error"), RGB(230, 70, 70), kBusyRest, kWhite, 100);
            break;
        case RUN_result_stopped:
            set(Text(u"JobStatus_Stopped", u"Stopped"), kWhite, RGB(157, 91, 196), kDefaultText, 0);
            break;
        default:
            set(CStringW(u"Unknown Sync"), kWhite, kRed, kBlack, 0);
            break;
        }
        break;
    default:
        return false;
    }
    out = r;
    return true;
}

CStringW KrShortenPathText(const CStringW& sText, int nFitting) {
    const int length = sText.GetLength();
    if (nFitting >= length)
        return sText;
    const int slash = sText.ReverseFind(u'/');
    const CStringW sTail = slash >= 0 ? sText.Mid(slash) : sText;
    const int head = std::max(0, nFitting - sTail.GetLength() - 3);
    return sText.Left(head) + u"..." + sTail;
}

void KrJobListViewCommon::UpdateStatusAt(CSyncJobFromList* pJob, int32_t nPercent, int nKnownRow) {
    if (pJob == nullptr)
        return;
    auto it = m_status.find(pJob);
    if (it == m_status.end())
        return;
    KrJobStatusInput in;
    in.m_nState = pJob->GetRunState();
    in.m_nResult = pJob->GetRunResult();
    in.m_bAttention = pJob->m_bWaitingForResolution.load() || pJob->m_bAutoSyncRefused.load();
    in.m_bConflicts = pJob->m_nConflicts.load() != 0;
    in.m_nPercent = nPercent;
    in.m_nPrevious = it->second.m_nPercent;
    if (!KrComputeJobStatus(in, it->second)) {
        Report(__LINE__, u"FALSE");
        return;
    }
    const int row = nKnownRow >= 0 ? nKnownRow : FindJobRow(pJob->m_options.Name);
    if (row < 0)
        return;
    if (in.m_nState == RUN_state_not_analyzed)
        SetItemText(row, KR_JLC_STATUS, it->second.m_sText.GetString());
    RedrawItems(row, row);
}

void KrJobListViewCommon::PrepareRowDC(UINT nState, int nRow, HDC hdc) {
    ::SetTextColor(hdc, GetSysColor((nState & 4) ? COLOR_HIGHLIGHT : COLOR_BTNTEXT));
    // The view keeps the current job's row in step with its rows: looking it up by name for each
    // painted row made a paint of the list grow with the square of its rows.
    if (m_pGroup != nullptr || nRow < 0 || nRow != m_nCurrentRow)
        return;
    if (CLocalizedString::GetCodePage() == 932) {
        ::SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHT));
        return;
    }
    if (HFONT bold = BoldFontFor(hdc))
        SelectObject(hdc, NerGdiObj(bold));
}

HFONT KrJobListViewCommon::BoldFontFor(HDC hdc) {
    auto base = reinterpret_cast<HFONT>(GetCurrentObject(hdc, OBJ_FONT));
    if (base == nullptr)
        return nullptr;
    if (m_hBoldFont != nullptr && (base == m_hBoldBase || base == m_hBoldFont))
        return m_hBoldFont;
    // The row is drawn or measured with the DC saved; the restore takes the copy out again, so
    // the one made for an older font can go now.
    ReleaseBoldFont();
    LOGFONTW lf{};
    if (GetObjectW(NerGdiObj(base), sizeof lf, &lf) == 0)
        return nullptr;
    lf.lfWeight = FW_BOLD;
    m_hBoldFont = CreateFontIndirectW(&lf);
    m_hBoldBase = base;
    return m_hBoldFont;
}

void KrJobListViewCommon::ReleaseBoldFont() {
    if (m_hBoldFont != nullptr)
        DeleteObject(NerGdiObj(m_hBoldFont));
    m_hBoldFont = nullptr;
    m_hBoldBase = nullptr;
}

void KrJobListViewCommon::DrawItem(LPDRAWITEMSTRUCT dis) {
    const int row = static_cast<int>(dis->itemID);
    CSyncJobFromList* pJob = JobFromRow(row);
    if (pJob == nullptr) {
        Report(__LINE__, u"false");
        return;
    }
    HDC hdc = dis->hDC;
    const int saved = SaveDC(hdc);
    const UINT state = GetItemDrawState(dis);
    PrepareRowDC(state, row, hdc);
    SetBkMode(hdc, TRANSPARENT);
    DrawBackground(state, hdc, dis->rcItem);

    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    GetItem(&item);
    DrawJobIcon(dis, item.iImage, GetCellRect(row, KR_JLC_ICON));

    const int columns = ColumnCount();
    for (int c = 1; c < columns; ++c) {
        const RECT cell = GetCellRect(row, c);
        if (c == KR_JLC_STATUS) {
            if (!DrawStatusCell(hdc, row, cell))
                DrawCellText(hdc, row, c, cell);
        } else if (c == KR_JLC_DIRECTION) {
            DrawDirectionCell(dis, row, cell);
        } else {
            DrawCellText(hdc, row, c, cell);
        }
    }
    RestoreDC(hdc, saved);
    m_bPainted = true;
}

void KrJobListViewCommon::DrawBackground(UINT nState, HDC hdc, const RECT& rc) {
    if (IsEmptyRect(rc))
        return;
    FillRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOW));
    const bool bFocused = ::GetFocus() == m_hWnd;
    if (nState & ODS_SELECTED) {
        if (bFocused)
            NerDrawRoundedGradientRect(hdc, rc, RGB(170, 200, 245), GetSysColor(COLOR_WINDOW),
                                       RGB(230, 250, 250), RGB(210, 240, 250), RGB(185, 215, 250));
        else
            NerDrawRoundedGradientRect(hdc, rc, RGB(220, 220, 220), GetSysColor(COLOR_WINDOW),
                                       RGB(245, 245, 245), RGB(250, 250, 250), RGB(235, 235, 235));
    }
    if ((nState & ODS_FOCUS) && bFocused) {
        RECT focus = rc;
        InflateRect(&focus, -1, -1);
        if (!IsEmptyRect(focus)) {
            const COLORREF old = ::SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
            DrawFocusRect(hdc, &focus);
            ::SetTextColor(hdc, old);
        }
    }
}

void KrJobListViewCommon::DrawCellText(HDC hdc, int nRow, int nColumn, RECT rc) {
    rc.left += kIndent;
    if (IsEmptyRect(rc))
        return;
    CStringW sText(CellText(nRow, nColumn).c_str());
    if (nColumn >= 0 && nColumn < KR_JLC_COUNT && m_aColumnColors[nColumn] != kKrNoColumnColor)
        ::SetTextColor(hdc, m_aColumnColors[nColumn]);
    const UINT format = nColumn >= 0 && nColumn < KR_JLC_COUNT ? m_aColumnFormats[nColumn] : m_nDefaultFormat;
    if (format & DT_PATH_ELLIPSIS)
        ShortenPath(hdc, sText, rc);
    DrawTextW(hdc, sText.GetString(), sText.GetLength(), &rc, format);
}

void KrJobListViewCommon::ShortenPath(HDC hdc, CStringW& sText, const RECT& rc) {
    const int width = rc.right - rc.left;
    const int length = sText.GetLength();
    if (TextWidth(hdc, sText, length) < width)
        return;
    // The widths of the leading parts grow with their length: the longest narrower one is
    // found by halving.
    int lo = 0, hi = length - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (TextWidth(hdc, sText, mid) < width)
            lo = mid;
        else
            hi = mid - 1;
    }
    sText = KrShortenPathText(sText, lo);
}

bool KrJobListViewCommon::DrawStatusCell(HDC hdc, int nRow, RECT rc) {
    if (IsEmptyRect(rc))
        return false;
    CSyncJobFromList* pJob = JobFromRow(nRow);
    if (pJob == nullptr) {
        Report(__LINE__, u"false");
        return false;
    }
    const KrJobStatusRecord* rec = FindStatus(pJob);
    if (rec == nullptr) {
        Report(__LINE__, u"pPair");
        return false;
    }
    if (rec->m_nPercent < 0)
        return false;
    rc.top += 5;
    rc.bottom -= 5;
    const int width = rc.right - rc.left;
    const int done = rec->m_nPercent < 100 ? static_cast<int>(width / 100.0 * rec->m_nPercent) : width;
    FillSolid(hdc, RECT{rc.left, rc.top, rc.left + done, rc.bottom}, rec->m_clrDone);
    FillSolid(hdc, RECT{rc.left + done, rc.top, rc.right, rc.bottom}, rec->m_clrRest);
    DrawStatusText(hdc, *rec, rc);
    return true;
}

void KrJobListViewCommon::DrawStatusText(HDC hdc, const KrJobStatusRecord& rec, RECT rc) {
    rc.left += kIndent;
    if (IsEmptyRect(rc))
        return;
    ::SetTextColor(hdc, rec.m_clrText);
    const UINT format = m_aColumnFormats[KR_JLC_STATUS];
    CStringW sText = rec.m_sText;
    if (format & DT_PATH_ELLIPSIS)
        ShortenPath(hdc, sText, rc);
    DrawTextW(hdc, sText.GetString(), sText.GetLength(), &rc, format);
}

void KrJobListViewCommon::DrawDirectionCell(const DRAWITEMSTRUCT* dis, int nRow, RECT rc) {
    const std::u16string text = CellText(nRow, KR_JLC_DIRECTION);
    if (text.empty())
        return;
    int direction = 0;
    for (char16_t ch : text) {
        if (ch < u'0' || ch > u'9')
            break;
        direction = direction * 10 + (ch - u'0');
        if (direction > 9)
            break;
    }
    const int id = direction == 1 ? KR_ICON_DIR_LEFT_TO_RIGHT
                                  : (direction == 2 ? KR_ICON_DIR_RIGHT_TO_LEFT : KR_ICON_DIR_TWO_WAY);
    DrawJobIcon(dis, id, rc);
}

void KrJobListViewCommon::DrawJobIcon(const DRAWITEMSTRUCT* dis, int nIconId, const RECT& rc) {
    if (m_pIcons == nullptr) {
        Report(__LINE__, u"FALSE");
        return;
    }
    m_pIcons->DrawIcon(dis, nIconId, rc, kIndent);
}

} // namespace NER
