// OLE pictures over BMP, PNG, JPEG and ICO bytes read from a stream.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform-gui/api/win-ole.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/gdi/bitmaps.h"
#include "platform-gui/images/icon-data.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Pictures larger than this are refused before they are read.
constexpr size_t kMaxPictureBytes = 64u << 20;

// Converts pixels at 96 to the inch into hundredths of a millimetre, 2540 to the inch. Adding 48,
// half the divisor, rounds to nearest for sizes of zero and up: 32 pixels give 81328 / 96 = 847.
LONG ToHimetric(int px) {
    return static_cast<LONG>((static_cast<long long>(px) * 2540 + 48) / 96);
}
// The way back, also rounded: 847 gives 82582 / 2540 = 32. Division cuts toward zero, so the half
// is subtracted for negative values; Render needs these, because source heights are often
// negative.
int FromHimetric(LONG hm) {
    return static_cast<int>((static_cast<long long>(hm) * 96 + (hm >= 0 ? 1270 : -1270)) / 2540);
}

// A reference-counted picture that owns either a bitmap or an icon, with the other handle null.
// The methods tell the two apart by which handle is set. PictureOfBytes creates it, and the last
// Release frees it along with its handle.
class CNerPicture final : public IPicture {
public:
    CNerPicture(HBITMAP bitmap, HICON icon, int width, int height, bool transparent)
        : m_bitmap(bitmap), m_icon(icon), m_width(width), m_height(height), m_transparent(transparent) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPicture) {
            *ppv = static_cast<IPicture*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because m_refs no longer exists once the object has been
        // deleted.
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    // The handle still belongs to the picture: it goes away with the last Release, so a caller
    // must not delete it or use it after that.
    HRESULT get_Handle(OLE_HANDLE* handle) override {
        if (handle == nullptr)
            return E_POINTER;
        *handle = static_cast<OLE_HANDLE>(m_bitmap != nullptr ? reinterpret_cast<uintptr_t>(m_bitmap)
                                                              : reinterpret_cast<uintptr_t>(m_icon));
        return S_OK;
    }
    HRESULT get_Type(SHORT* type) override {
        if (type == nullptr)
            return E_POINTER;
        *type = m_bitmap != nullptr ? PICTYPE_BITMAP : PICTYPE_ICON;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
        if (width == nullptr)
            return E_POINTER;
        *width = ToHimetric(m_width);
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
        if (height == nullptr)
            return E_POINTER;
        *height = ToHimetric(m_height);
        return S_OK;
    }
    // An icon counts as transparent whatever its pixels hold; a bitmap does so if its image was
    // read with alpha.
    HRESULT get_Attributes(DWORD* attributes) override {
        if (attributes == nullptr)
            return E_POINTER;
        *attributes = m_transparent || m_icon != nullptr ? PICTURE_TRANSPARENT : 0;
        return S_OK;
    }
    HRESULT Render(HDC hdc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT*) override {
        if (hdc == nullptr)
            return E_INVALIDARG;
        // An icon is drawn whole into the target rectangle; the source rectangle plays no part.
        if (m_icon != nullptr)
            return DrawIconEx(hdc, x, y, m_icon, cx, cy, 0, nullptr, DI_NORMAL) ? S_OK : E_FAIL;
        // HIMETRIC y runs up from the picture's bottom edge.
        LONG h = ToHimetric(m_height);
        int sx = FromHimetric(xSrc), sw = FromHimetric(cxSrc);
        // Turns the upward source rectangle into rows counted from the top. For a picture 96
        // pixels high h is 2540; the usual call with ySrc 2540 and cySrc -2540 gives top 0 and
        // bottom 96. With ySrc 0 and cySrc 2540 it gives top 96 and bottom 0, a negative height
        // that StretchBlt draws mirrored.
        int top = FromHimetric(h - ySrc), bottom = FromHimetric(h - (ySrc + cySrc));
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(m_bitmap));
        BOOL ok;
        // AlphaBlend does not mirror, so rectangles with a zero or negative extent go to
        // StretchBlt, which ignores the alpha.
        if (m_transparent && bottom > top && sw > 0 && cx > 0 && cy > 0) {
            BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            ok = AlphaBlend(hdc, x, y, cx, cy, mem, sx, top, sw, bottom - top, bf);
        } else {
            // hdc is the caller's, so its stretch mode is put back after the drawing.
            int old2 = SetStretchBltMode(hdc, COLORONCOLOR);
            ok = StretchBlt(hdc, x, y, cx, cy, mem, sx, top, sw, bottom - top, SRCCOPY);
            SetStretchBltMode(hdc, old2);
        }
        // The bitmap has to leave this context before the next Render can select it into another,
        // and before the destructor can delete it.
        SelectObject(mem, old);
        DeleteDC(mem);
        return ok ? S_OK : E_FAIL;
    }

private:
    // Private, so that the object can be ended through Release but not by a plain delete or as a
    // local variable.
    ~CNerPicture() {
        if (m_bitmap != nullptr)
            DeleteObject(m_bitmap);
        if (m_icon != nullptr)
            DestroyIcon(m_icon);
    }
    // Starts at one: that reference belongs to the creator, and OleLoadPicture gives it up after
    // its QueryInterface.
    std::atomic<ULONG> m_refs{1};
    HBITMAP m_bitmap;
    HICON m_icon;
    int m_width, m_height;
    bool m_transparent;
};

HBITMAP BitmapOfImage(const NerImage& img) {
    auto b = MakeBitmapData(img.width, img.height, 32, true);
    if (b == nullptr)
        return nullptr;
    std::copy(img.argb.begin(), img.argb.end(), reinterpret_cast<uint32_t*>(b->bits.data()));
    return AddBitmapData(std::move(b));
}

// Tells the format from the leading bytes, not from a name. *out is written only on success, and
// then carries one reference the caller must release.
HRESULT PictureOfBytes(const std::vector<uint8_t>& bytes, CNerPicture** out) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    std::string why;
    // GIF is recognised just to report an unsupported format, as distinct from a damaged picture.
    if (n >= 4 && std::memcmp(p, "GIF8", 4) == 0)
        return CTL_E_INVALIDFILEFORMAT;
    const bool jpeg = IsJpeg(p, n);
    if (jpeg || IsPng(p, n)) {
        NerImage img;
        if (!(jpeg ? ReadJpeg(p, n, img, why) : ReadPng(p, n, img, why)))
            return CTL_E_INVALIDPICTURE;
        HBITMAP bm = BitmapOfImage(img);
        if (bm == nullptr)
            return E_OUTOFMEMORY;
        *out = new CNerPicture(bm, nullptr, img.width, img.height, img.hasAlpha);
        return S_OK;
    }
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
        DibImage dib;
        if (!ReadBmpFile(p, n, dib, why))
            return CTL_E_INVALIDPICTURE;
        // The bitmap is converted to 32 bits whatever its depth, so Render deals with one pixel
        // form.
        NerImage img = DibToImage(dib);
        HBITMAP bm = BitmapOfImage(img);
        if (bm == nullptr)
            return E_OUTOFMEMORY;
        *out = new CNerPicture(bm, nullptr, img.width, img.height, img.hasAlpha);
        return S_OK;
    }
    int type = 0;
    std::vector<IconFrame> frames;
    // Icons come last, since the test for them is parsing the directory itself. Type 1 lets icons
    // in; cursor files fall through to CTL_E_INVALIDPICTURE.
    if (ReadIconDirectory(p, n, false, type, frames, why) && type == 1) {
        // The picture holds a single frame, the one chosen for the system icon size. It is not
        // scaled, so the reported width and height are that frame's own.
        int pick = ChooseIconFrame(frames, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
        IconImage img;
        if (!ReadIconImage(p + frames[static_cast<size_t>(pick)].offset,
                           frames[static_cast<size_t>(pick)].size, img, why))
            return CTL_E_INVALIDPICTURE;
        HICON icon = AddIcon(std::make_shared<IconData>(IconFromImage(img, true, POINT{0, 0})));
        if (icon == nullptr)
            return E_OUTOFMEMORY;
        *out = new CNerPicture(nullptr, icon, img.color.width, img.color.height, true);
        return S_OK;
    }
    return CTL_E_INVALIDPICTURE;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// Reads the stream into memory, lets PictureOfBytes decode it and hands out the interface asked
// for. The BOOL is ignored.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID iid, void** picture) {
    if (picture == nullptr)
        return E_POINTER;
    *picture = nullptr;
    if (stream == nullptr || size < 0)
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    // A size of 0 means to read to the stream's end. Otherwise no byte past size is taken, so the
    // stream is left at what follows: for 70000 the first request is 65536 bytes and the next
    // 4464.
    while (size == 0 || bytes.size() < static_cast<size_t>(size)) {
        ULONG want = sizeof buf;
        if (size != 0)
            want = static_cast<ULONG>(std::min<size_t>(want, static_cast<size_t>(size) - bytes.size()));
        ULONG got = 0;
        HRESULT hr = stream->Read(buf, want, &got);
        if (hr < 0)
            return hr;
        // A stream that ends before size is not an error here; whatever arrived is decoded.
        if (got == 0)
            break;
        // Tested before the append, so the buffer never grows past the limit even when the stream
        // has no end.
        if (bytes.size() + got > kMaxPictureBytes)
            return CTL_E_INVALIDPICTURE;
        bytes.insert(bytes.end(), buf, buf + got);
    }
    CNerPicture* pic = nullptr;
    HRESULT hr = PictureOfBytes(bytes, &pic);
    if (hr < 0)
        return hr;
    hr = pic->QueryInterface(iid, picture);
    // Drops the creation reference. On success the caller's reference from QueryInterface remains;
    // if iid is not supported, this frees the picture and *picture stays null.
    pic->Release();
    return hr;
}
