// The program's balloon window: its outline, its content, its placement at an anchor and its
// border.
#include "krfilesys-gui/main-program/kr-balloon-tip.h"

#include "portable/ui/ner-ui-selector.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// A height no text reaches, so that only the width limits the measure.
constexpr int32_t kTallestProposal = 1 << 20;

// All the layout flags: size and place the window anew.
constexpr int kLayoutAll = 63;

} // namespace

CKrBalloonTip::CKrBalloonTip() {
    SetStyle(WS_DLGFRAME);
}

CKrBalloonTip::~CKrBalloonTip() = default;

HRGN CKrBalloonTip::MakeRegion(int w, int h, int nTailSide, int o, int t, int nCorner) {
    RECT body{0, 0, w - 1, h - 1};
    POINT tail[3] = {};
    switch (nTailSide) {
    case KR_TAIL_RIGHT:
        body = RECT{0, 0, w - t, h - 1};
        tail[0] = POINT{w - 1, h / 2};
        tail[1] = POINT{w - t - 1, h / 2 - o};
        tail[2] = POINT{w - t - 1, h / 2 + o};
        break;
    case KR_TAIL_LEFT:
        body = RECT{t, 0, w - 1, h - 1};
        tail[0] = POINT{0, h / 2};
        tail[1] = POINT{t, h / 2 - o};
        tail[2] = POINT{t, h / 2 + o};
        break;
    case KR_TAIL_BOTTOM:
        body = RECT{0, 0, w - 1, h - t};
        tail[0] = POINT{o, h - 1};
        tail[1] = POINT{o, h - t - 1};
        tail[2] = POINT{2 * o, h - t - 1};
        break;
    default:
        body = RECT{0, t, w - 1, h - 1};
        tail[0] = POINT{o, 0};
        tail[1] = POINT{o, t};
        tail[2] = POINT{2 * o, t};
        break;
    }
    HRGN rgn = ::CreateRoundRectRgn(body.left, body.top, body.right, body.bottom, nCorner, nCorner);
    HRGN tri = ::CreatePolygonRgn(tail, 3, ALTERNATE);
    if (rgn != nullptr && tri != nullptr)
        ::CombineRgn(rgn, rgn, tri, RGN_OR);
    if (tri != nullptr)
        ::DeleteObject(tri);
    return rgn;
}

CKrBalloonTip::Placement CKrBalloonTip::PlacementFor(int nTailSide, int w2, int h2, int o, int t) {
    switch (nTailSide) {
    case KR_TAIL_RIGHT:
        return Placement{NerUIProp::InsetRight, w2 - t, 0, 0x12};
    case KR_TAIL_LEFT:
        return Placement{NerUIProp::InsetLeft, t - w2, 0, 0x21};
    case KR_TAIL_BOTTOM:
        return Placement{NerUIProp::InsetBottom, w2 - o, h2, 0x59};
    default:
        return Placement{NerUIProp::InsetTop, w2 - o, -h2, 0x95};
    }
}

void CKrBalloonTip::SetContent(const CStringW& sTitle, const CStringW& sText) {
    CNerUISelectorPane* pRoot = GetRootPane();
    if (pRoot == nullptr)
        return;
    if (m_pContent == nullptr) {
        // The page stays; its rows are what each balloon replaces.
        m_pContent = new CNerUITablePane();
        pRoot->AddPage(m_pContent);
    }
    if (!m_bHandlersBound) {
        m_bHandlersBound = true;
        // The tips' own colour, set apart from the white and grey of the window beneath.
        pRoot->SetProperty(NerUIProp::BackgroundColor, static_cast<int32_t>(::GetSysColor(COLOR_INFOBK)));
        pRoot->AddEventHandler(NerUIEvent::Click,
                               new CNerSimpleEventHandlerT<CKrBalloonTip>(this, &CKrBalloonTip::OnDismiss));
        pRoot->AddEventHandler(NerUIEvent::Blur,
                               new CNerSimpleEventHandlerT<CKrBalloonTip>(this, &CKrBalloonTip::OnDismiss));
    }
    m_pContent->RemoveAll();
    NerUISetPadding4(pRoot, kPadding);
    auto* pTitle = new CNerUIText(sTitle);
    auto* pText = new CNerUIText(sText);
    pText->SetMultiline();
    pText->SetWrapWords();
    m_pText = pText;
    m_pContent->GetTableBuilder().AddRow(pTitle).AddRow(pText).SetCellWidth(kTextWidth).Done();
}

void CKrBalloonTip::FitTextHeight() {
    if (m_pText == nullptr)
        return;
    // A table row takes the height its element asks for without a width, one line of a wrapped
    // text: the text asks for the lines it takes at its cell's width. It is measured in the
    // window, with the font and width of the window's DPI: out of it, it had the font of the
    // system's DPI, and the window scaled its height in those pixels once more.
    m_pText->SetProperty(NerUIProp::MinHeight, 0);
    CNerUISize size(Scaled(kTextWidth), kTallestProposal);
    if (!m_pText->GetCachedSize(size))
        return;
    const int64_t scale = Scaled(256);
    // Rounded up, so that the scaled length holds every line.
    m_pText->SetProperty(NerUIProp::MinHeight,
                         static_cast<int32_t>((static_cast<int64_t>(size.cy) * 256 + scale - 1) / scale));
}

void CKrBalloonTip::ShowAt(const RECT& rcAnchor) {
    if (m_hWnd == nullptr)
        return;
    const int w2 = (rcAnchor.right - rcAnchor.left) / 2;
    const int h2 = (rcAnchor.bottom - rcAnchor.top) / 2;
    // The tail grows with the DPI as the inset that makes its room does.
    const Placement p = PlacementFor(m_nTailSide, w2, h2, Scaled(m_nTailOffset), Scaled(m_nTailHeight));
    if (CNerUISelectorPane* pRoot = GetRootPane()) {
        for (int prop :
             {NerUIProp::InsetLeft, NerUIProp::InsetTop, NerUIProp::InsetRight, NerUIProp::InsetBottom})
            pRoot->SetProperty(prop, prop == p.m_nInsetProp ? m_nTailHeight : 0);
    }
    FitTextHeight();
    RECT moved = rcAnchor;
    ::OffsetRect(&moved, p.m_dx, p.m_dy);
    SetAnchor(moved, p.m_nFlags);
    ::SetWindowLongW(m_hWnd, GWL_STYLE, 0);
    UpdateLayout(kLayoutAll);
    // A layout that kept the size lays nothing out, and the tail may have moved.
    UpdateRegion();
    ::ShowWindow(m_hWnd, SW_SHOW);
}

void CKrBalloonTip::Hide() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::ShowWindow(m_hWnd, SW_HIDE);
}

bool CKrBalloonTip::OnDismiss() {
    Hide();
    return true;
}

void CKrBalloonTip::LayoutClient(const RECT& rc) {
    CNerUIWindowT<CKrBalloonTip>::LayoutClient(rc);
    UpdateRegion();
}

int CKrBalloonTip::Scaled(int n) {
    CNerUISelectorPane* pRoot = GetRootPane();
    int64_t scale = pRoot != nullptr ? pRoot->GetProperty(NerUIProp::Scale).GetInt() : 0;
    if (scale <= 0)
        scale = 256;
    return static_cast<int>((static_cast<int64_t>(n) * scale) >> 8);
}

HRGN CKrBalloonTip::MakeWindowRegion() {
    RECT wr{};
    ::GetWindowRect(m_hWnd, &wr);
    return MakeRegion(wr.right - wr.left, wr.bottom - wr.top, m_nTailSide, Scaled(m_nTailOffset),
                      Scaled(m_nTailHeight), Scaled(kCornerEllipse));
}

void CKrBalloonTip::UpdateRegion() {
    if (m_hWnd == nullptr)
        return;
    HRGN rgn = MakeWindowRegion();
    if (rgn != nullptr && ::SetWindowRgn(m_hWnd, rgn, TRUE) == 0)
        ::DeleteObject(rgn);
}

void CKrBalloonTip::DrawOutline(HDC dc) {
    HRGN rgn = MakeWindowRegion();
    HBRUSH brush = ::CreateSolidBrush(kBorderColour);
    if (rgn != nullptr && brush != nullptr)
        ::FrameRgn(dc, rgn, brush, 1, 1);
    if (brush != nullptr)
        ::DeleteObject(brush);
    if (rgn != nullptr)
        ::DeleteObject(rgn);
}

BOOL CKrBalloonTip::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                         DWORD dwMsgMapID) {
    const BOOL bHandled =
        CNerUIWindowT<CKrBalloonTip>::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    if (uMsg != WM_PAINT || dwMsgMapID != 0)
        return bHandled;
    if (bHandled) {
        // The toolkit has drawn the content; the outline goes over its edge.
        if (HDC dc = ::GetDC(hWnd)) {
            DrawOutline(dc);
            ::ReleaseDC(hWnd, dc);
        }
        return TRUE;
    }
    // The toolkit draws the content as BeginPaint erases the background, over the whole window:
    // the outline drawn before it, ahead of the default paint, was painted over at once.
    PAINTSTRUCT ps{};
    if (HDC dc = ::BeginPaint(hWnd, &ps)) {
        DrawOutline(dc);
        ::EndPaint(hWnd, &ps);
    }
    lResult = 0;
    return TRUE;
}

} // namespace NER
