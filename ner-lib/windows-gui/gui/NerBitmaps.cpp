// Opaque bitmaps, the constant-opacity blend and pictures from resources and memory.
#include "windows-gui/gui/NerBitmaps.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

namespace {

constexpr size_t kScratchPixels = 65536;
thread_local std::array<uint32_t, kScratchPixels> t_scratch;
std::atomic<int> g_heapBuffers{0};

BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return bi;
}

CStringW PictureError(const char16_t* format, const CStringW& text) {
    CStringW s;
    s.Format(format, static_cast<const char16_t*>(text));
    return s;
}

} // namespace

int NerGetOpaqueHeapBuffers() {
    return g_heapBuffers.load();
}

void NerMakeBitmapOpaque(HDC hdc, HBITMAP bitmap) {
    BITMAP bm{};
    if (GetObjectW(reinterpret_cast<HGDIOBJ>(bitmap), sizeof bm, &bm) == 0 || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: GetObjectW(bitmap)", 0);
        return;
    }
    size_t n = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight);
    std::vector<uint32_t> heap;
    uint32_t* buf = t_scratch.data();
    if (n > kScratchPixels) {
        heap.resize(n);
        buf = heap.data();
        ++g_heapBuffers;
    }
    BITMAPINFO bi = TopDown32(bm.bmWidth, bm.bmHeight);
    GetDIBits(hdc, bitmap, 0, static_cast<UINT>(bm.bmHeight), buf, &bi, DIB_RGB_COLORS);
    GdiFlush();
    for (size_t i = 0; i < n; ++i)
        buf[i] |= 0xFF000000u;
    SetDIBits(hdc, bitmap, 0, static_cast<UINT>(bm.bmHeight), buf, &bi, DIB_RGB_COLORS);
}

void NerMakeRectOpaque(HDC hdc, const RECT& r) {
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    HDC mem = CreateCompatibleDC(hdc);
    HBITMAP bm = mem != nullptr ? CreateBitmap(w, h, 1, 32, nullptr) : nullptr;
    if (mem == nullptr || bm == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: opaque scratch", 0);
        if (mem != nullptr)
            DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bm));
    if (!BitBlt(mem, 0, 0, w, h, hdc, r.left, r.top, SRCCOPY)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: BitBlt", 0);
    } else {
        NerMakeBitmapOpaque(mem, bm);
        BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, 0};
        if (!AlphaBlend(hdc, r.left, r.top, w, h, mem, 0, 0, w, h, bf))
            NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: AlphaBlend", 0);
    }
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
}

bool NerBlendWithAlpha(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, BYTE a) {
    if (w <= 0 || h <= 0)
        return false;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = 40;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h; // bottom-up
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* sBits = nullptr;
    void* dBits = nullptr;
    HBITMAP s = CreateDIBSection(src, &bi, DIB_RGB_COLORS, &sBits, nullptr, 0);
    HBITMAP d = CreateDIBSection(dst, &bi, DIB_RGB_COLORS, &dBits, nullptr, 0);
    HDC mem = CreateCompatibleDC(dst);
    bool ok = s != nullptr && d != nullptr && mem != nullptr;
    if (ok) {
        int oldMode = SetStretchBltMode(mem, COLORONCOLOR);
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(s));
        ok = StretchBlt(mem, 0, 0, w, h, src, sx, sy, sw, sh, SRCCOPY) != FALSE;
        SelectObject(mem, reinterpret_cast<HGDIOBJ>(d));
        ok = ok && StretchBlt(mem, 0, 0, w, h, dst, x, y, w, h, SRCCOPY) != FALSE;
        SelectObject(mem, old);
        SetStretchBltMode(mem, oldMode);
    }
    if (mem != nullptr)
        DeleteDC(mem);
    if (ok) {
        GdiFlush();
        auto* sp = static_cast<uint32_t*>(sBits);
        auto* dp = static_cast<const uint32_t*>(dBits);
        size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        uint32_t ua = a;
        for (size_t i = 0; i < n; ++i) {
            uint32_t sv = sp[i], dv = dp[i];
            uint32_t g = (ua * (sv >> 24) + 128) >> 8;
            uint32_t out = sv & 0xFF000000u;
            for (int k = 0; k < 24; k += 8) {
                uint32_t sc = (sv >> k) & 0xFF, dc = (dv >> k) & 0xFF;
                out |= (((dc * (255 - g) + ua * sc) >> 8) & 0xFF) << k;
            }
            sp[i] = out;
        }
        HDC out = CreateCompatibleDC(dst);
        HGDIOBJ old = SelectObject(out, reinterpret_cast<HGDIOBJ>(s));
        ok = BitBlt(dst, x, y, w, h, out, 0, 0, SRCCOPY) != FALSE;
        SelectObject(out, old);
        DeleteDC(out);
    }
    if (s != nullptr)
        DeleteObject(s);
    if (d != nullptr)
        DeleteObject(d);
    return ok;
}

bool NerResourceData::Load(LPCWSTR type, LPCWSTR name) {
    HINSTANCE module = NerGetResourceModule();
    resource = FindResourceW(module, name, type);
    data = resource != nullptr ? LoadResource(module, resource) : nullptr;
    if (data == nullptr) {
        resource = nullptr;
        return false;
    }
    return true;
}

void NerResourceData::Free() {
    if (data != nullptr)
        FreeResource(data);
    data = nullptr;
    resource = nullptr;
}

bool NerCreateStreamOnHGlobal(HGLOBAL block, IStream** stream, CStringW& error) {
    *stream = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(block, TRUE, stream);
    if (hr < 0) {
        error = NerGetWin32ErrorText(static_cast<DWORD>(hr));
        return false;
    }
    if (*stream == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pStream!=NULL", 0);
        error = u"unknown error";
        return false;
    }
    return true;
}

bool NerLoadPicture(IStream* stream, HGLOBAL block, DWORD size, IPicture** picture, CStringW& error) {
    *picture = nullptr;
    IStream* s = stream;
    if (s != nullptr) {
        s->AddRef();
    } else {
        // The size given must lie within the block: a picture is never read past its bytes.
        if (block == nullptr || size > GlobalSize(block)) {
            error =
                PictureError(u"Can not load picture, error: %s", NerGetWin32ErrorText(ERROR_INVALID_DATA));
            if (block != nullptr)
                GlobalFree(block);
            return false;
        }
        CStringW why;
        if (!NerCreateStreamOnHGlobal(block, &s, why)) {
            error.Format(u"Can not allocate %d bytes for picture, error: %s", static_cast<int>(size),
                         static_cast<const char16_t*>(why));
            return false;
        }
    }
    HRESULT hr =
        OleLoadPicture(s, static_cast<LONG>(size), TRUE, IID_IPicture, reinterpret_cast<void**>(picture));
    bool ok = true;
    if (hr < 0) {
        error =
            PictureError(u"Can not load picture, error: %s", NerGetWin32ErrorText(static_cast<DWORD>(hr)));
        ok = false;
    } else if (*picture == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"pPicture!=NULL", 0);
        error = u"Can not load picture, unknown error";
        ok = false;
    }
    s->Release();
    return ok;
}

bool NerLoadResourcePicture(LPCWSTR type, LPCWSTR name, IPicture** picture, CStringW& error) {
    *picture = nullptr;
    NerResourceData res;
    if (!res.Load(type, name)) {
        error = PictureError(u"Can not load picture, error: %s", NerGetWin32ErrorText(NerGetLastError()));
        return false;
    }
    DWORD size = SizeofResource(NerGetResourceModule(), res.resource);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) {
        error = PictureError(u"Can not load picture, error: %s", NerGetWin32ErrorText(NerGetLastError()));
        res.Free();
        return false;
    }
    void* p = GlobalLock(block);
    if (p == nullptr) {
        error = PictureError(u"Can not load picture, error: %s", NerGetWin32ErrorText(NerGetLastError()));
        GlobalFree(block);
        res.Free();
        return false;
    }
    std::memcpy(p, LockResource(res.data), size);
    GlobalUnlock(block);
    bool ok = NerLoadPicture(nullptr, block, size, picture, error);
    res.Free();
    return ok;
}

} // namespace NER
