// The toolkit's one picture value: an element's background image or gradient, a picture
// element's image, an element cursor, a window icon and the shape of a skinned window.
//
// A value is described first (a resource id, a file name, a handle, an image-list entry, two or
// three colours, or an explorer-bar part) and turned into handles on first use: the first
// request for its size, its handles or its drawing loads it. Loading decides the pixel size,
// whether the image carries alpha and whether its top row and left column carry the markers
// that cut it into a nine-cell grid; the grid gives the region of a skinned window for any size.
//
// File names that are not absolute are looked up only beside the program (its folder, then
// that folder's parent) and in the installation's share folder, never in the current folder, so
// a program started from a folder someone else controls cannot be made to show that folder's
// files. File bytes are decoded by the window layer's checked image readers.
//
// A value is owned by whoever holds the pointer (an element, the resource cache, a host, the
// resource manager); Clear and the destructor free what it owns.
//
// Threads: the UI thread. The process-wide cache of background images lives in the resource
// cache (NerUIResourceCache.h) under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

class CXThemeHelper;

enum ENerUIImageKind : int {
    enNerUIImageNone = 0,
    enNerUIImageImage = 1, // bitmap, icon, cursor, picture or image-list entry
    enNerUIImageGradient2 = 2,
    enNerUIImageGradient3 = 3,
    enNerUIImageExplorerHeader = 4,
    enNerUIImageExplorerNormalGroupBackground = 5,
    enNerUIImageExplorerNormalGroupHead = 6,
    enNerUIImageExplorerSpecialGroupBackground = 7,
    enNerUIImageExplorerSpecialGroupHead = 8,
};

constexpr COLORREF kNerUINoColor = static_cast<COLORREF>(-1);

class CNerUIImage : public INerUIImageDesc {
public:
    // Empty (kind 0, shared).
    CNerUIImage();
    // An icon or bitmap resource at an explicit size.
    CNerUIImage(int nResId, int nWidth, int nHeight, bool bShared);
    // A resource id (MAKEINTRESOURCEW) or a file name at an explicit size.
    CNerUIImage(LPCWSTR pszIdOrName, int nWidth, int nHeight, bool bShared);
    // A resource id or a file name, loaded as a cursor when bCursor; an id is shared.
    CNerUIImage(LPCWSTR pszIdOrName, bool bCursor);
    CNerUIImage(HBITMAP hBitmap, bool bShared);
    CNerUIImage(HICON hIcon, int nWidth, int nHeight, bool bShared);
    CNerUIImage(COLORREF crStart, COLORREF crMiddle, COLORREF crEnd, bool bVertical);
    CNerUIImage(COLORREF crStart, COLORREF crEnd, bool bVertical);
    virtual ~CNerUIImage();
    CNerUIImage(const CNerUIImage&) = delete;
    CNerUIImage& operator=(const CNerUIImage&) = delete;

    // Loads once; true when loaded (also for kinds without handles). A failed load leaves the
    // value unloaded, so the next use tries again.
    bool Load();
    SIZE GetSize();
    // The unscaled size layout multiplies by the scale.
    SIZE GetNaturalSize();
    HICON GetIcon();
    HCURSOR GetCursor();
    HBITMAP GetBitmap();
    int GetResourceId() const { return m_nResId; }
    bool HasAlpha() const { return m_bHasAlpha != 0; }
    // In 1/256; a change of a scale the size depends on releases the handles.
    void SetScale(int nScale);
    void SetImageList(HIMAGELIST hList, int nIndex);
    void ReleaseHandles();
    void Clear();

    bool SplitFrame();
    // Replaces *phRgn (deleted when set) by the window region of the framed image at the size.
    bool BuildFrameRegion(int nWidth, int nHeight, HRGN* phRgn);
    bool IsDark(bool& bDark);
    void BuildMesh();

    // Paints the image over rcLayout; only rcArea has to be painted (an empty area paints
    // nothing and succeeds). bStretch scales to the layout rectangle, else tiles from its
    // top-left; !bEnabled draws the disabled look. hWnd and pTheme serve the explorer-bar parts.
    bool Draw(HDC hdc, HWND hWnd, CXThemeHelper* pTheme, const RECT& rcLayout, const RECT& rcArea,
              bool bStretch, bool bEnabled);

    // The one-line text of the element dump (windows-gui/ui-dump/NerUIImageDump.cpp): by kind, the
    // source (resource, file, image-list entry), the loaded and requested sizes and the handle.
    // Plain text: the dump escapes it.
    CStringW DumpText() const override;
    CStringW Describe() const { return DumpText(); }

    // Turns a resource id into a file name (true when it did); installed by the program.
    using IdTranslator = bool (*)(int nResId, CStringW& sFileName);
    static void SetIdTranslator(IdTranslator pfn);

    // The folders a relative file name is looked up in, in order. Empty entries are skipped.
    // Set by tests; by default the program's folder, its parent and the installation's share
    // folder.
    static void SetSearchFolders(const std::vector<CStringW>& folders);
    static void UseDefaultSearchFolders();
    static std::vector<CStringW> GetSearchFolders();

    // --- the record --------------------------------------------------------------------------
    int m_nKind = enNerUIImageNone;
    int m_nResId = 0;
    BYTE m_bCursor = 0;
    CStringW m_sFileName;
    HIMAGELIST m_hImageList = nullptr;
    int m_nImageIndex = 0;
    BYTE m_bShared = 0;
    BYTE m_bExplicitSize = 0;
    BYTE m_bSystemIconSize = 0;
    BYTE m_bLargeIcon = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    COLORREF m_crStart = kNerUINoColor;
    COLORREF m_crMiddle = kNerUINoColor;
    COLORREF m_crEnd = kNerUINoColor;
    BYTE m_bVertical = 0;
    int m_nScale = 256;
    BYTE m_bLoaded = 0;
    HBITMAP m_hBitmap = nullptr;
    HICON m_hIcon = nullptr;
    HCURSOR m_hCursor = nullptr;
    BYTE m_bMissing = 0;
    IPicture* m_pPicture = nullptr;
    BYTE m_bOwnsHandles = 0;
    int m_nActualWidth = 0;
    int m_nActualHeight = 0;
    BYTE m_bHasAlpha = 0;
    BYTE m_bNoFrameDetection = 0;
    BYTE m_bHasFrame = 0;
    BYTE m_bGridTried = 0;
    BYTE m_bGridOk = 0;
    BYTE m_bIsDark = 0;
    BYTE m_bDarkTested = 0;
    BYTE m_bDarkValid = 0;
    std::vector<BYTE> m_baCachedBitmapBytes;
    std::vector<std::array<int, 3>> m_aTriangles;
    BYTE m_bMeshBuilt = 0;
    HBITMAP m_hPremultiplied = nullptr;
    std::array<CNerUIImage*, 9> m_apCells{};
    std::array<HRGN, 9> m_ahCellRegions{};
    std::array<int, 4> m_anGridX{};
    std::array<int, 4> m_anGridY{};
    // 0 automatic, 1 always, anything else never.
    int m_nSmoothing = 0;

private:
    bool LoadImageHandles();
    bool LoadFromResource();
    bool LoadFromFile(const CStringW& sName);
    void ReadSizeAlphaFrame();
    void ReadBitmapSizeAlphaFrame();
    bool DrawImage(HDC hdc, const RECT& rcDest, const RECT& rcArea, bool bStretch, bool bEnabled);
    bool DrawBitmap(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled);
    bool DrawSmooth(HDC hdc, int cx, int cy);
    bool DrawIcon(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled);
    bool DrawPicture(HDC hdc, int cx, int cy, bool bStretch);
    bool DrawImageList(HDC hdc, int cx, int cy, bool bStretch, bool bEnabled);
    bool DrawGrid(HDC hdc, int cx, int cy, const RECT& rcArea, bool bEnabled);

    bool m_bMarkerRowRun = false;
    bool m_bMarkerColumnRun = false;
    bool m_bFromPng = false;
};

// Where a relative image or resource name may be found: an absolute name stands; a relative
// one is looked up in each search folder in turn. Empty when nothing exists.
CStringW NerUIResolveImageFile(const CStringW& sName);

// The folder the program file is in ("/proc/self/exe"), and the installation's share folder.
CStringW NerUIProgramFolder();
CStringW NerUIInstallShareFolder();

} // namespace NER

using NER::CNerUIImage;
using NER::kNerUINoColor;
using NER::NerUIInstallShareFolder;
using NER::NerUIProgramFolder;
using NER::NerUIResolveImageFile;
