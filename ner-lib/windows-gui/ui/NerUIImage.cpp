// The picture value: its forms and release.
#include "windows-gui/ui/NerUIImage.h"

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// MAKEINTRESOURCEW values sit at or below 0xFFFF; anything above is a real name.
bool IsIntResource(LPCWSTR p) {
    return reinterpret_cast<uintptr_t>(p) <= 0xFFFF;
}

} // namespace

CNerUIImage::CNerUIImage() {
    m_bShared = 1;
}

CNerUIImage::CNerUIImage(int nResId, int nWidth, int nHeight, bool bShared) {
    m_nKind = enNerUIImageImage;
    m_nResId = nResId;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_bExplicitSize = 1;
    m_bShared = bShared ? 1 : 0;
}

CNerUIImage::CNerUIImage(LPCWSTR pszIdOrName, int nWidth, int nHeight, bool bShared) {
    m_nKind = enNerUIImageImage;
    if (IsIntResource(pszIdOrName))
        m_nResId = static_cast<int>(reinterpret_cast<uintptr_t>(pszIdOrName));
    else
        m_sFileName = pszIdOrName;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_bExplicitSize = 1;
    m_bShared = bShared ? 1 : 0;
}

CNerUIImage::CNerUIImage(LPCWSTR pszIdOrName, bool bCursor) {
    m_nKind = enNerUIImageImage;
    m_bCursor = bCursor ? 1 : 0;
    if (IsIntResource(pszIdOrName)) {
        m_nResId = static_cast<int>(reinterpret_cast<uintptr_t>(pszIdOrName));
        m_bShared = 1;
    } else {
        m_sFileName = pszIdOrName;
    }
}

CNerUIImage::CNerUIImage(HBITMAP hBitmap, bool bShared) {
    m_nKind = enNerUIImageImage;
    m_hBitmap = hBitmap;
    m_bShared = bShared ? 1 : 0;
}

CNerUIImage::CNerUIImage(HICON hIcon, int nWidth, int nHeight, bool bShared) {
    m_nKind = enNerUIImageImage;
    m_hIcon = hIcon;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_bExplicitSize = 1;
    m_bShared = bShared ? 1 : 0;
}

CNerUIImage::CNerUIImage(COLORREF crStart, COLORREF crMiddle, COLORREF crEnd, bool bVertical) {
    m_nKind = enNerUIImageGradient3;
    m_crStart = crStart;
    m_crMiddle = crMiddle;
    m_crEnd = crEnd;
    m_bVertical = bVertical ? 1 : 0;
}

CNerUIImage::CNerUIImage(COLORREF crStart, COLORREF crEnd, bool bVertical) {
    m_nKind = enNerUIImageGradient2;
    m_crStart = crStart;
    m_crEnd = crEnd;
    m_bVertical = bVertical ? 1 : 0;
}

CNerUIImage::~CNerUIImage() {
    Clear();
}

void CNerUIImage::ReleaseHandles() {
    // Handles handed in at construction belong to the value unless they are shared; loaded ones
    // only when loading said so.
    bool bOwned = m_bOwnsHandles || (!m_bLoaded && !m_bShared);
    if (bOwned) {
        if (m_hBitmap != nullptr)
            DeleteObject(m_hBitmap);
        if (m_hIcon != nullptr)
            DestroyIcon(m_hIcon);
        if (m_hCursor != nullptr && !m_bCursor)
            DestroyCursor(m_hCursor);
        m_bOwnsHandles = 0;
    }
    // Handles loaded from a resource or a file are made again by the next load; handles given
    // at construction stay unless they were just destroyed.
    if (bOwned || m_nResId != 0 || !m_sFileName.IsEmpty()) {
        m_hBitmap = nullptr;
        m_hIcon = nullptr;
        m_hCursor = nullptr;
    }
    if (m_hPremultiplied != nullptr) {
        DeleteObject(m_hPremultiplied);
        m_hPremultiplied = nullptr;
    }
}

void CNerUIImage::Clear() {
    ReleaseHandles();
    for (HRGN& h : m_ahCellRegions) {
        if (h != nullptr)
            DeleteObject(h);
        h = nullptr;
    }
    for (CNerUIImage*& p : m_apCells) {
        delete p;
        p = nullptr;
    }
    m_baCachedBitmapBytes.clear();
    m_aTriangles.clear();
    m_bMeshBuilt = 0;
    if (m_pPicture != nullptr) {
        m_pPicture->Release();
        m_pPicture = nullptr;
    }
    m_sFileName.Empty();
}

} // namespace NER
