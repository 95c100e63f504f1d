// The picture element and the multi-size icon element.
#include "windows-gui/ui/NerUIPicture.h"

#include <algorithm>

#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/ui/NerUIHost.h"

namespace NER {

CNerUIPicture::CNerUIPicture() : CNerUIElementNativeThemedBase(this, nullptr) {
    SetNativeInterface(this);
    // The type selector of pictures, as "__TEXT__" is of texts.
    AddClassQuiet("__PICTURE__");
}

CNerUIPicture::~CNerUIPicture() {
    SetNativeInterface(nullptr);
    FreeImage();
}

void CNerUIPicture::FreeImage() {
    if (m_bOwnsImage)
        delete m_pImage;
    m_pImage = nullptr;
    m_bOwnsImage = false;
}

void CNerUIPicture::SetImage(CNerUIImage* pImage, bool bOwn) {
    if (pImage == m_pImage) {
        m_bOwnsImage = pImage != nullptr && bOwn;
        return;
    }
    FreeImage();
    m_pImage = pImage;
    m_bOwnsImage = pImage != nullptr && bOwn;
    if (m_pImage != nullptr)
        m_pImage->SetScale(ElementScale());
    Refresh(0);
}

bool CNerUIPicture::CompleteAttach(HWND hWndHost) {
    if (m_pImage != nullptr)
        m_pImage->SetScale(ElementScale());
    return CNerUIElementNativeThemedBase::CompleteAttach(hWndHost);
}

int CNerUIPicture::ElementScale() {
    int scale = GetProperty(NerUIProp::Scale).GetInt();
    return scale > 0 ? scale : 256;
}

CNerUISize CNerUIPicture::ScaledImageSize() {
    if (m_pImage == nullptr)
        return CNerUISize(0, 0);
    SIZE natural = m_pImage->GetNaturalSize();
    int scale = ElementScale();
    return CNerUISize(natural.cx * scale / 256, natural.cy * scale / 256);
}

bool CNerUIPicture::CalcContentPreferredSize(CNerUISize& size) {
    size = ScaledImageSize();
    return true;
}

CNerUISize CNerUIPicture::CalcContentMinSize() {
    return ScaledImageSize();
}

bool CNerUIPicture::PaintImage(HDC hdc, int nPass) {
    if (m_pImage == nullptr || !m_pImage->Load())
        return false;
    bool bAlpha = m_pImage->HasAlpha();
    if ((nPass == 0 && bAlpha) || (nPass == 1 && !bAlpha) || nPass > 1)
        return false;
    CNerUIRect e = GetRect();
    RECT rc{e.left, e.top, e.right, e.bottom};
    // Laid out and clipped to the element's rectangle.
    int saved = SaveDC(hdc);
    IntersectClipRect(hdc, rc.left, rc.top, rc.right, rc.bottom);
    m_pImage->Draw(hdc, GetHostWindow(), nullptr, rc, rc, true, IsEnabled());
    RestoreDC(hdc, saved);
    return true;
}

bool CNerUIPicture::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass == CNerUIPaintContext::PassOpaque) {
        if (m_pImage == nullptr || !m_pImage->Load() || m_pImage->HasAlpha() || !PaintImage(ctx.dc, 0))
            return false;
        ExcludeSelf(ctx.dc);
        return true;
    }
    if (ctx.pass == CNerUIPaintContext::PassOverlay)
        return PaintImage(ctx.dc, 1);
    return false;
}

// --- the multi-size icon ----------------------------------------------------------------------

CKrMultiscaleIcon::CKrMultiscaleIcon(int nIconId, const std::vector<int>& sizes, int nDisplaySize)
    : m_nIconId(nIconId), m_sizes(sizes), m_nBaseDisplaySize(nDisplaySize) {
    std::sort(m_sizes.begin(), m_sizes.end(), [](int a, int b) { return CompareSizes(a, b) < 0; });
    NerDpiInfo dpi;
    m_nDisplaySize = NerDpiScale(dpi, nDisplaySize);
    LoadChosenSize();
}

void CKrMultiscaleIcon::LoadChosenSize() {
    // The smallest size that covers the display size, else the largest there is.
    m_nChosenSize = m_sizes.empty() ? m_nDisplaySize : m_sizes.back();
    for (int s : m_sizes)
        if (s >= m_nDisplaySize) {
            m_nChosenSize = s;
            break;
        }
    SetImage(new CNerUIImage(m_nIconId, m_nChosenSize, m_nChosenSize, false), true);
}

void CKrMultiscaleIcon::SetIconId(int nIconId) {
    if (nIconId == m_nIconId)
        return;
    m_nIconId = nIconId;
    // The size is chosen again for the new icon, then measured and drawn anew.
    m_nChosenSize = -1;
    LoadChosenSize();
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    Invalidate();
}

// Shown at the display size whatever size was loaded.
bool CKrMultiscaleIcon::CalcContentPreferredSize(CNerUISize& size) {
    size = CNerUISize(m_nDisplaySize, m_nDisplaySize);
    return true;
}

CNerUISize CKrMultiscaleIcon::CalcContentMinSize() {
    return CNerUISize(m_nDisplaySize, m_nDisplaySize);
}

void CKrMultiscaleIcon::OnPropertiesChanged(const CNerList<int>& ids) {
    bool bScale = false;
    for (POSITION pos = ids.GetHeadPosition(); pos != nullptr;)
        bScale = ids.GetNext(pos) == NerUIProp::Scale || bScale;
    // The size taken from the screen when the icon was made stood while its window moved to a
    // monitor of another DPI: a column of big buttons made at 96 DPI kept its 32-pixel icons at
    // 192, and was narrower than the same column laid out there from the start.
    const int scale = bScale ? GetProperty(NerUIProp::Scale).GetInt() : 0;
    if (scale > 0) {
        const int display = NerUIMulDiv(m_nBaseDisplaySize, scale, 256);
        if (display != m_nDisplaySize) {
            m_nDisplaySize = display;
            LoadChosenSize();
        }
    }
    CNerUIPicture::OnPropertiesChanged(ids);
}

int CKrMultiscaleIcon::CompareSizes(const int32_t& a, const int32_t& b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

bool CKrMultiscaleIcon::NativeCreate(HWND hWndHost) {
    if (IsNativelyInitialized())
        return true;
    m_bHRedraw = true;
    m_bVRedraw = true;
    return Attach(hWndHost, nullptr, nullptr, 0);
}

} // namespace NER
