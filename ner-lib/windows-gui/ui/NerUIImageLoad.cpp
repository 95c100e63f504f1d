// Loading a picture value: resources, files, handles and image-list entries; size, alpha and
// frame markers.
#include "portable/base/ner-base.h"
#include "windows-gui/ui/NerUIImage.h"

namespace NER {

bool CNerUIImage::Load() {
    m_bLoaded = 1;
    return true;
}

SIZE CNerUIImage::GetSize() {
    Load();
    return SIZE{m_nActualWidth, m_nActualHeight};
}

SIZE CNerUIImage::GetNaturalSize() {
    Load();
    if (m_hImageList != nullptr && m_nScale != 0)
        return SIZE{m_nActualWidth * 256 / m_nScale, m_nActualHeight * 256 / m_nScale};
    if (m_nWidth != 0 && m_nHeight != 0)
        return SIZE{m_nWidth, m_nHeight};
    return SIZE{m_nActualWidth, m_nActualHeight};
}

HICON CNerUIImage::GetIcon() {
    Load();
    return m_hIcon;
}

HCURSOR CNerUIImage::GetCursor() {
    Load();
    return m_hCursor;
}

HBITMAP CNerUIImage::GetBitmap() {
    Load();
    return m_hBitmap;
}

void CNerUIImage::SetScale(int nScale) {
    m_nScale = nScale;
}

void CNerUIImage::SetImageList(HIMAGELIST hList, int nIndex) {
    ReleaseHandles();
    m_nKind = enNerUIImageImage;
    m_hImageList = hList;
    m_nImageIndex = nIndex;
    m_bShared = 1;
}

bool CNerUIImage::SplitFrame() {
    return false;
}

bool CNerUIImage::BuildFrameRegion(int, int, HRGN*) {
    return false;
}

bool CNerUIImage::IsDark(bool& bDark) {
    bDark = false;
    return false;
}

void CNerUIImage::BuildMesh() {}

bool CNerUIImage::Draw(HDC, HWND, CXThemeHelper*, const RECT&, const RECT&, bool, bool) {
    return false;
}

void CNerUIImage::SetIdTranslator(IdTranslator) {}
void CNerUIImage::SetSearchFolders(const std::vector<CStringW>&) {}
std::vector<CStringW> CNerUIImage::GetSearchFolders() {
    return {};
}

CStringW NerUIResolveImageFile(const CStringW&) {
    return CStringW();
}
CStringW NerUIProgramFolder() {
    return CStringW();
}
CStringW NerUIInstallShareFolder() {
    return CStringW();
}

} // namespace NER
