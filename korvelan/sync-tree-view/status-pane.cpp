// The status pane: the two-half progress line and the bar below it.
#include "korvelan/sync-tree-view/status-pane.h"

#include "portable/base/ner-localize.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/jobs-texts.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// A file name may hold "&": it is a character of the name, never a mnemonic.
constexpr UINT kLeftFormat = DT_END_ELLIPSIS | DT_NOPREFIX;
constexpr UINT kRightFormat = DT_END_ELLIPSIS | DT_NOPREFIX | DT_RIGHT;
// A special operation reports no percentage: the bar stands half full.
constexpr int kSpecialOpPosition = 50;

} // namespace

// ---- the progress line ------------------------------------------------------------------------

CKrProgressMessage::CKrProgressMessage() : CNerUIElementNativeBase(this, nullptr) {
    SetNativeInterface(this);
}

CKrProgressMessage::~CKrProgressMessage() {
    // Takes back the pointer set in the constructor while this object is still whole, since the
    // base destructors run only after this body.
    SetNativeInterface(nullptr);
}

void CKrProgressMessage::SetTexts(const CStringW& sLeft, const CStringW& sRight) {
    m_sLeft = sLeft;
    m_sRight = sRight;
    // The halves are joined without a separator. This text gives the preferred width, so it must
    // be set before the layout refresh below measures the element again.
    m_sCombined = sLeft + sRight;
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
}

// The middle is counted from the right edge, which is what gives the odd pixel to the left. For
// left 10 and right 17 the width is 7, 7 / 2 is 3 and the middle is 14: the left box gets 4 pixels
// and the right one 3.
void CKrProgressMessage::SplitRect(const RECT& rc, RECT& rcLeft, RECT& rcRight) {
    const int width = rc.right - rc.left;
    const int middle = rc.right - width / 2;
    rcLeft = RECT{rc.left, rc.top, middle, rc.bottom};
    rcRight = RECT{middle, rc.top, rc.right, rc.bottom};
}

CNerUISize CKrProgressMessage::MeasureCombined() {
    const SIZE size = CalcTextExtent(GetFont(), m_sCombined, false);
    return CNerUISize(size.cx, size.cy);
}

// A minimum width of 0 lets a narrow window shrink the line below its text, where the ellipsis
// takes over. The height is still that of the measured text.
CNerUISize CKrProgressMessage::CalcContentMinSize() {
    return CNerUISize(0, MeasureCombined().cy);
}

bool CKrProgressMessage::CalcContentPreferredSize(CNerUISize& size) {
    size = MeasureCombined();
    return true;
}

bool CKrProgressMessage::CreateNativeWindow(HWND hWndHost) {
    // Both halves follow the width, and a taller line is drawn anew too.
    m_bHRedraw = true;
    m_bVRedraw = true;
    return CNerUIElementNativeBase::CreateNativeWindow(hWndHost);
}

void CKrProgressMessage::DrawTexts(CNerUIPaintContext& ctx) {
    const CNerUIRect area = GetContentRect();
    const RECT rc{area.left, area.top, area.right, area.bottom};
    // Returning here, before the font and the background mode are changed, leaves the device
    // context as it was.
    if (rc.right - rc.left <= 0)
        return;
    RECT rcLeft;
    RECT rcRight;
    SplitRect(rc, rcLeft, rcRight);
    HGDIOBJ oldFont = ::SelectObject(ctx.dc, reinterpret_cast<HGDIOBJ>(GetFont()));
    const int oldMode = ::SetBkMode(ctx.dc, TRANSPARENT);
    ::DrawTextW(ctx.dc, m_sLeft.GetString(), m_sLeft.GetLength(), &rcLeft, kLeftFormat);
    ::DrawTextW(ctx.dc, m_sRight.GetString(), m_sRight.GetLength(), &rcRight, kRightFormat);
    ::SetBkMode(ctx.dc, oldMode);
    ::SelectObject(ctx.dc, oldFont);
}

// In the opaque pass the element paints itself whole only when it has a solid background and does
// not need its parent. In the overlay pass it adds just the texts, without background or focus
// mark. Other cases return false and draw nothing.
bool CKrProgressMessage::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass == CNerUIPaintContext::PassOpaque && !ctx.needsParent) {
        // A partly transparent background is painted by the parent; the texts follow in the
        // overlay pass.
        if (!ctx.hasBackground || ctx.transparent)
            return false;
        ctx.FillBackground(GetHostWindow(), GetPaintRect());
        DrawTexts(ctx);
        DrawFocus(ctx);
        ExcludeSelf(ctx.dc);
        return true;
    }
    if (ctx.pass == CNerUIPaintContext::PassOverlay) {
        DrawTexts(ctx);
        return true;
    }
    return false;
}

CStringW CKrProgressMessage::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CKrProgressMessage", DumpHtmlNative(sBaseLevel));
    s += NerUIHtmlRow(u"Left", m_sLeft);
    s += NerUIHtmlRow(u"Right", m_sRight);
    return s + u"</table>";
}

// ---- the pane ---------------------------------------------------------------------------------

CStatusPane::CStatusPane()
    : m_sAnalyzing(CLocalizedString::LookupString(Str_Status_Analyzing)),
      m_sSyncing(CLocalizedString::LookupString(Str_Status_Syncing)) {
    SetProperty(NerUIProp::MinHeight, 30);
    SetProperty(NerUIProp::PaddingLeft, 16);
    SetProperty(NerUIProp::PaddingRight, 16);
    SetProperty(NerUIProp::PaddingTop, 9);
    SetProperty(NerUIProp::PaddingBottom, 9);
    m_pMessage = new CKrProgressMessage();
    m_pProgress = new CNerUIProgressBar();
    m_pProgress->SetProperty(NerUIProp::MinHeight, 16);
    m_pProgress->SetProperty(NerUIProp::PreferredHeight, 16);
    // The range is 100 so that a percentage can be given to SetPos without scaling, and
    // kSpecialOpPosition of 50 is half of it.
    m_pProgress->SetRange(100);
    SetProperty(NerUIProp::RowGap, 9);
    SetProperty(NerUIProp::ColumnGap, 9);
    GetTableBuilder().AddRow(m_pMessage).FillWidth().AddRow(m_pProgress).FillWidth().Done();
}

void CStatusPane::SetPosition(int nPos) {
    m_pProgress->SetPos(nPos);
}

void CStatusPane::Update(const std::atomic<int32_t>* pRunState, int nPercent, const CStringW& sDetail,
                         const CStringW& sSyncDetail) {
    if (nPercent < 0 || pRunState == nullptr) {
        SetVisible(false);
        return;
    }
    CStringW sPercent;
    // The leading space separates the number from the phase label it is appended to: 42 gives "
    // 42%".
    sPercent.Format(u" %d%%", nPercent);
    // The state is read once, so the test for a waiting run and the switch below judge the same
    // value even if another thread changes it meanwhile.
    const int32_t nState = pRunState->load();
    // A run waiting for a server says what cannot be reached and when it is tried again; the
    // run's name and percent would hide one of the two, and the bar keeps its place.
    if (KrIsRetryWaitWhen(sSyncDetail) &&
        (nState == RUN_state_analyze_running || nState == RUN_state_sync_running)) {
        SetVisible(true);
        // Here the left half holds sDetail instead of the phase label. Paused runs don't come this
        // way and keep their label and percentage.
        m_pMessage->SetTexts(sDetail, sSyncDetail);
        SetPosition(nPercent);
        return;
    }
    switch (nState) {
    case RUN_state_analyze_running:
    case RUN_state_analyze_paused:
        SetVisible(true);
        m_pMessage->SetTexts(m_sAnalyzing + sPercent, sDetail);
        SetPosition(nPercent);
        break;
    case RUN_state_sync_running:
    case RUN_state_sync_paused:
        SetVisible(true);
        m_pMessage->SetTexts(m_sSyncing + sPercent, sSyncDetail);
        SetPosition(nPercent);
        break;
    case RUN_state_spop_running:
    case RUN_state_spop_paused:
        SetVisible(true);
        // The empty texts clear what an earlier analysis or sync left in the line.
        m_pMessage->SetTexts(CStringW(), CStringW());
        SetPosition(kSpecialOpPosition);
        break;
    // Finished, requested and not analysed states end here, so the pane disappears even when the
    // caller still passes the last percentage.
    default:
        SetVisible(false);
        break;
    }
}

} // namespace NER
