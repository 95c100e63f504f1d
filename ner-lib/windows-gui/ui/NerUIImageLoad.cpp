// Loading a picture value: resources, files, handles and image-list entries; then its size, its
// alpha, its frame markers and the premultiplied copy.
#include <cstring>
#include <mutex>

#include "platform-gui/api/win-ole.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "windows-gui/gui/NerBitmaps.h"
#include "windows-gui/gui/NerResourceModule.h"
#include "windows-gui/ui/NerUIImage.h"
#include "windows-gui/ui/NerUIImagePixels.h"

#ifndef KR_INSTALL_SHARE_DIR
#define KR_INSTALL_SHARE_DIR "/usr/share/korvelan"
#endif

namespace NER {

namespace {

// As much as the layer's picture reader takes.
constexpr DWORD kMaxImageFileBytes = 64u << 20;

std::mutex g_settingsLock;
CNerUIImage::IdTranslator g_idTranslator = nullptr;
bool g_foldersSet = false;
std::vector<CStringW> g_folders;

int MulDivRound(int n, int num, int den) {
    if (den == 0)
        return 0;
    long long v = static_cast<long long>(n) * num;
    return static_cast<int>((v + den / 2) / den);
}

void Assert(int line, const char16_t* expr) {
    NerAssertReport("NerUIImage", line, 0, expr, 0);
}

bool IsAbsoluteName(const CStringW& s) {
    if (s.IsEmpty())
        return false;
    if (s[0] == u'/')
        return true;
    return s.GetLength() >= 2 && s[1] == u':' &&
           ((s[0] >= u'a' && s[0] <= u'z') || (s[0] >= u'A' && s[0] <= u'Z'));
}

CStringW JoinPath(const CStringW& folder, const CStringW& name) {
    CStringW path = folder;
    if (!path.IsEmpty() && path[path.GetLength() - 1] != u'/')
        path += u"/";
    path += name;
    return path;
}

// The bytes of a file, through the bounded reader; false when it cannot be read or is larger
// than an image may be.
bool ReadImageFile(const CStringW& path, std::vector<uint8_t>& bytes) {
    CStringA text;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerReadFileToStringA(path, kMaxImageFileBytes + 1, text, eErr, sErr))
        return false;
    if (static_cast<DWORD>(text.GetLength()) > kMaxImageFileBytes)
        return false;
    bytes.assign(reinterpret_cast<const uint8_t*>(text.GetString()),
                 reinterpret_cast<const uint8_t*>(text.GetString()) + text.GetLength());
    return true;
}

// A picture from file bytes, decoded by the layer's checked readers.
bool LoadFilePicture(const CStringW& path, IPicture** ppPicture) {
    *ppPicture = nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(path, bytes) || bytes.empty())
        return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == nullptr)
        return false;
    void* p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
    CStringW error;
    return NerLoadPicture(nullptr, block, static_cast<DWORD>(bytes.size()), ppPicture, error);
}

// A 32-bit top-down DIB section holding the bitmap's pixels as they are.
HBITMAP CopyToDibSection(HBITMAP hSource, int w, int h) {
    std::vector<uint32_t> pixels;
    if (!NerUIReadPixels(hSource, w, h, pixels))
        return nullptr;
    HBITMAP hDib = NerUICreateDib(w, h, pixels.data());
    return hDib;
}

} // namespace

// --- where names are found ------------------------------------------------------------------

CStringW NerUIProgramFolder() {
    CStringW folder;
    NerGetModuleFolder(folder);
    return folder;
}

CStringW NerUIInstallShareFolder() {
    return CStringW(KR_INSTALL_SHARE_DIR);
}

void CNerUIImage::SetSearchFolders(const std::vector<CStringW>& folders) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_folders = folders;
    g_foldersSet = true;
}

std::vector<CStringW> CNerUIImage::GetSearchFolders() {
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        if (g_foldersSet)
            return g_folders;
    }
    std::vector<CStringW> folders;
    CStringW program = NerUIProgramFolder();
    if (!program.IsEmpty()) {
        folders.push_back(program);
        int slash = program.ReverseFind(u'/');
        if (slash > 0)
            folders.push_back(program.Left(slash));
        else if (slash == 0 && program.GetLength() > 1)
            folders.push_back(CStringW(u"/"));
    }
    folders.push_back(NerUIInstallShareFolder());
    return folders;
}

CStringW NerUIResolveImageFile(const CStringW& sName) {
    if (sName.IsEmpty())
        return CStringW();
    if (IsAbsoluteName(sName))
        return sName;
    // Relative names never meet the current folder: only the program's own folders hold the
    // images it may show.
    for (const CStringW& folder : CNerUIImage::GetSearchFolders()) {
        if (folder.IsEmpty() || !IsAbsoluteName(folder))
            continue;
        CStringW path = JoinPath(folder, sName);
        if (NerPathExists(path))
            return path;
    }
    return CStringW();
}

void CNerUIImage::SetIdTranslator(IdTranslator pfn) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_idTranslator = pfn;
}

// --- loading --------------------------------------------------------------------------------

bool CNerUIImage::Load() {
    if (m_bLoaded)
        return true;
    m_bOwnsHandles = 0;
    m_bHasFrame = 0;
    m_bGridTried = 0;
    m_bGridOk = 0;
    if (m_hPremultiplied != nullptr) {
        DeleteObject(m_hPremultiplied);
        m_hPremultiplied = nullptr;
    }
    if (m_nKind == enNerUIImageImage) {
        if (!LoadImageHandles())
            return false;
        ReadSizeAlphaFrame();
    }
    m_bLoaded = 1;
    return true;
}

bool CNerUIImage::LoadImageHandles() {
    CStringW sName = m_sFileName;
    bool bUseId = m_nResId != 0;
    if (bUseId) {
        IdTranslator pfn = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_settingsLock);
            pfn = g_idTranslator;
        }
        CStringW sTranslated;
        if (pfn != nullptr && pfn(m_nResId, sTranslated)) {
            sName = sTranslated;
            bUseId = false;
        }
    }
    if (bUseId)
        return LoadFromResource();
    if (sName.IsEmpty()) {
        // Made from handles: they are the value's unless shared.
        if (m_hImageList == nullptr && (m_hIcon != nullptr || m_hBitmap != nullptr))
            m_bOwnsHandles = m_bShared ? 0 : 1;
        return true;
    }
    return LoadFromFile(sName);
}

bool CNerUIImage::LoadFromResource() {
    HINSTANCE module = NerGetResourceModule();
    LPCWSTR id = MAKEINTRESOURCEW(m_nResId);
    if (m_bCursor) {
        m_hCursor = LoadCursorW(module, id);
        if (m_hCursor == nullptr)
            m_hCursor = LoadCursorW(nullptr, id);
        return m_hCursor != nullptr;
    }
    int w = m_nWidth;
    int h = m_nHeight;
    bool bExplicit = m_bExplicitSize != 0;
    if (m_bSystemIconSize) {
        w = GetSystemMetrics(m_bLargeIcon ? SM_CXICON : SM_CXSMICON);
        h = GetSystemMetrics(m_bLargeIcon ? SM_CYICON : SM_CYSMICON);
        bExplicit = true;
    }
    w = (w * m_nScale) >> 8;
    h = (h * m_nScale) >> 8;
    // The system's own icons answer when the module lacks one of their ids; the shield does not.
    bool bSystemId = m_nResId >= 32512 && m_nResId <= 32517;
    if (bExplicit || !m_bShared) {
        UINT flags = (bExplicit ? 0 : LR_DEFAULTSIZE) | (m_bShared ? LR_SHARED : 0);
        m_hIcon = static_cast<HICON>(LoadImageW(module, id, IMAGE_ICON, w, h, flags));
        if (m_hIcon == nullptr && bSystemId)
            m_hIcon = static_cast<HICON>(LoadImageW(nullptr, id, IMAGE_ICON, w, h, flags));
        m_bOwnsHandles = m_bShared ? 0 : 1;
    } else {
        m_hIcon = LoadIconW(module, id);
        if (m_hIcon == nullptr && bSystemId)
            m_hIcon = LoadIconW(nullptr, id);
    }
    if (m_hIcon != nullptr)
        return true;
    m_hBitmap = static_cast<HBITMAP>(
        LoadImageW(module, id, IMAGE_BITMAP, w, h, LR_CREATEDIBSECTION | (bExplicit ? 0 : LR_DEFAULTSIZE)));
    if (m_hBitmap != nullptr) {
        m_bOwnsHandles = 1;
        return true;
    }
    CStringW error;
    return NerLoadResourcePicture(RT_RCDATA, id, &m_pPicture, error);
}

bool CNerUIImage::LoadFromFile(const CStringW& sName) {
    CStringW path = NerUIResolveImageFile(sName);
    if (path.IsEmpty()) {
        Assert(__LINE__, u"FALSE");
        return false;
    }
    ULONGLONG size = 0;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerGetFileSize(path, size, eErr, sErr))
        size = 0;
    if (size == 0) {
        // Nothing to show is no failure: the value loads empty and is not tried again.
        m_bHasAlpha = 1;
        m_bMissing = 1;
        return true;
    }
    CStringW ext = sName.Right(4);
    ext.MakeLower();
    int w = m_nWidth;
    int h = m_nHeight;
    UINT sizeFlag = m_bExplicitSize ? 0 : LR_DEFAULTSIZE;
    if (ext == u".ico") {
        m_hIcon = static_cast<HICON>(LoadImageW(nullptr, path.GetString(), IMAGE_ICON, (w * m_nScale) >> 8,
                                                (h * m_nScale) >> 8,
                                                LR_LOADFROMFILE | sizeFlag | (m_bShared ? LR_SHARED : 0)));
        m_bOwnsHandles = m_bShared ? 0 : 1;
        return m_hIcon != nullptr;
    }
    if (ext == u".bmp") {
        m_hBitmap = static_cast<HBITMAP>(LoadImageW(nullptr, path.GetString(), IMAGE_BITMAP, w, h,
                                                    LR_LOADFROMFILE | LR_CREATEDIBSECTION | sizeFlag));
        m_bOwnsHandles = 1;
        return m_hBitmap != nullptr;
    }
    if (ext == u".ani" || ext == u".cur") {
        m_hCursor =
            static_cast<HCURSOR>(LoadImageW(nullptr, path.GetString(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
        m_bOwnsHandles = 1;
        return m_hCursor != nullptr;
    }
    if (ext == u".jpg")
        return LoadFilePicture(path, &m_pPicture);
    if (ext == u".png") {
        IPicture* pPicture = nullptr;
        if (!LoadFilePicture(path, &pPicture))
            return false;
        OLE_HANDLE handle = 0;
        SHORT type = 0;
        OLE_XSIZE_HIMETRIC hw = 0;
        OLE_YSIZE_HIMETRIC hh = 0;
        HBITMAP hDib = nullptr;
        if (SUCCEEDED(pPicture->get_Type(&type)) && type == PICTYPE_BITMAP &&
            SUCCEEDED(pPicture->get_Handle(&handle))) {
            BITMAP bm{};
            if (GetObjectW(reinterpret_cast<HGDIOBJ>(NerPictureBitmap(handle)), sizeof bm, &bm) != 0)
                hDib = CopyToDibSection(NerPictureBitmap(handle), bm.bmWidth,
                                        bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
        }
        (void)hw;
        (void)hh;
        pPicture->Release();
        if (hDib == nullptr)
            return false;
        m_hBitmap = hDib;
        m_bOwnsHandles = 1;
        m_bNoFrameDetection = 1;
        m_bFromPng = true;
        return true;
    }
    Assert(__LINE__, u"FALSE");
    return false;
}

// --- size, alpha and frame ------------------------------------------------------------------

void CNerUIImage::ReadSizeAlphaFrame() {
    bool bRead = true;
    HICON hIcon = m_hIcon != nullptr ? m_hIcon : m_hCursor;
    if (m_hBitmap != nullptr) {
        ReadBitmapSizeAlphaFrame();
        return;
    }
    if (hIcon != nullptr) {
        ICONINFO info{};
        if (GetIconInfo(hIcon, &info)) {
            BITMAP bm{};
            if (info.hbmColor != nullptr &&
                GetObjectW(reinterpret_cast<HGDIOBJ>(info.hbmColor), sizeof bm, &bm) != 0) {
                m_nActualWidth = bm.bmWidth;
                m_nActualHeight = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
            } else if (info.hbmMask != nullptr &&
                       GetObjectW(reinterpret_cast<HGDIOBJ>(info.hbmMask), sizeof bm, &bm) != 0) {
                m_nActualWidth = bm.bmWidth;
                m_nActualHeight = (bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight) / 2;
            } else {
                bRead = false;
            }
            if (info.hbmColor != nullptr)
                DeleteObject(info.hbmColor);
            if (info.hbmMask != nullptr)
                DeleteObject(info.hbmMask);
        } else {
            bRead = false;
        }
        m_bHasAlpha = 1;
    } else if (m_hImageList != nullptr) {
        int cx = 0;
        int cy = 0;
        if (ImageList_GetIconSize(m_hImageList, &cx, &cy)) {
            m_nActualWidth = cx;
            m_nActualHeight = cy;
        } else {
            bRead = false;
        }
        m_bHasAlpha = 1;
    } else if (m_pPicture != nullptr) {
        OLE_XSIZE_HIMETRIC hw = 0;
        OLE_YSIZE_HIMETRIC hh = 0;
        m_pPicture->get_Width(&hw);
        m_pPicture->get_Height(&hh);
        HDC screen = GetDC(nullptr);
        m_nActualWidth = MulDivRound(hw, GetDeviceCaps(screen, LOGPIXELSX), 2540);
        m_nActualHeight = MulDivRound(hh, GetDeviceCaps(screen, LOGPIXELSY), 2540);
        ReleaseDC(nullptr, screen);
    }
    if (!bRead) {
        Assert(__LINE__, u"FALSE");
        m_nActualWidth = GetSystemMetrics(SM_CXSIZE);
        m_nActualHeight = GetSystemMetrics(SM_CYSIZE);
    }
}

void CNerUIImage::ReadBitmapSizeAlphaFrame() {
    BITMAP bm{};
    if (GetObjectW(reinterpret_cast<HGDIOBJ>(m_hBitmap), sizeof bm, &bm) == 0) {
        Assert(__LINE__, u"FALSE");
        m_nActualWidth = GetSystemMetrics(SM_CXSIZE);
        m_nActualHeight = GetSystemMetrics(SM_CYSIZE);
        return;
    }
    int w = bm.bmWidth;
    int h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    m_nActualWidth = w;
    m_nActualHeight = h;
    m_bMarkerRowRun = false;
    m_bMarkerColumnRun = false;
    bool bAlpha = false;
    bool bTopRowRead = false;
    // Rows of up to 64 pixels stay on the stack.
    uint32_t stackRow[64];
    std::vector<uint32_t> heapRow;
    uint32_t* row = stackRow;
    if (w > 64) {
        heapRow.resize(static_cast<size_t>(w));
        row = heapRow.data();
    }
    if (!m_bNoFrameDetection && w > 5 && h > 0) {
        if (NerUIReadRow(m_hBitmap, w, h, 0, row)) {
            bTopRowRead = true;
            bAlpha = NerUIRowHasAlpha(row, w);
            NerUIMarkers markers = NerUIFindMarkers(row, 1, w, 1, bAlpha ? 0xFF000000u : 0x00FFFFFFu);
            if (markers.found) {
                m_bHasFrame = 1;
                if (markers.run) {
                    m_bMarkerRowRun = true;
                    m_bMarkerColumnRun = true;
                    m_nActualWidth = w - 1;
                    m_nActualHeight = h - 1;
                }
            }
        }
    }
    (void)bTopRowRead;
    if (!bAlpha && h > 0 && NerUIReadRow(m_hBitmap, w, h, h / 2, row))
        bAlpha = NerUIRowHasAlpha(row, w);
    if (bAlpha) {
        std::vector<uint32_t> pixels;
        if (NerUIReadPixels(m_hBitmap, w, h, pixels)) {
            int aw = m_nActualWidth;
            int ah = m_nActualHeight;
            std::vector<uint32_t> copy(static_cast<size_t>(aw) * static_cast<size_t>(ah));
            for (int y = 0; y < ah; ++y)
                for (int x = 0; x < aw; ++x) {
                    uint32_t p =
                        pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
                    if (!m_bFromPng)
                        p = NerUIPremultiply(p);
                    copy[static_cast<size_t>(y) * static_cast<size_t>(aw) + static_cast<size_t>(x)] = p;
                }
            m_hPremultiplied = NerUICreateDib(aw, ah, copy.data());
        }
        m_bHasAlpha = 1;
    }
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
    if (nScale == m_nScale)
        return;
    m_nScale = nScale;
    if (m_bLoaded && ((m_nWidth != 0 && m_nHeight != 0) || m_hImageList != nullptr)) {
        ReleaseHandles();
        m_bLoaded = 0;
    }
}

void CNerUIImage::SetImageList(HIMAGELIST hList, int nIndex) {
    ReleaseHandles();
    m_nKind = enNerUIImageImage;
    m_hImageList = hList;
    m_nImageIndex = nIndex;
    m_bShared = 1;
    m_bExplicitSize = 0;
    m_nWidth = 0;
    m_nHeight = 0;
    m_hBitmap = nullptr;
    m_hIcon = nullptr;
    m_hCursor = nullptr;
    m_nActualWidth = 0;
    m_nActualHeight = 0;
    m_bHasAlpha = 0;
    m_crStart = m_crMiddle = m_crEnd = kNerUINoColor;
}

} // namespace NER
