// The shape of a skinned host window.
#include "windows-gui/ui/NerUIWindowShape.h"

namespace NER {

CNerUIWindowShape::~CNerUIWindowShape() {
    delete m_pImage;
}

void CNerUIWindowShape::SetImage(CNerUIImage* pImage) {
    if (pImage == m_pImage)
        return;
    delete m_pImage;
    m_pImage = pImage;
    m_bTried = false;
    m_bActive = false;
    m_lastSize = SIZE{-1, -1};
}

bool CNerUIWindowShape::LoadShapeImage() {
    m_bActive = false;
    m_bTried = true;
    if (m_pImage == nullptr)
        return false;
    m_bActive = m_pImage->Load();
    return m_bActive;
}

void CNerUIWindowShape::UpdateShapeRegion(HWND hWnd, int w, int h) {
    if (!m_bActive || (m_lastSize.cx == w && m_lastSize.cy == h))
        return;
    m_lastSize = SIZE{w, h};
    HRGN rgn = nullptr;
    if (!m_pImage->BuildFrameRegion(w, h, &rgn))
        return;
    // The window owns the region once it took it.
    if (SetWindowRgn(hWnd, rgn, TRUE) == 0)
        DeleteObject(rgn);
}

} // namespace NER
