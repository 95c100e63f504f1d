// Icon and cursor objects: made from images or bitmaps, the system ones drawn by the layer,
// drawn with DrawIconEx, taken apart by GetIconInfo.
#include <cairo.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform-gui/gdi/bitmaps.h"
#include "platform-gui/gdi/draw-scope.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/images/icon-data.h"
#include "platform-gui/images/system-art.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Keeps icons and cursors behind handles and converts them between bitmaps, decoded images and the
// premultiplied pixels that are drawn. System handles are recognised by their bits and drawn on
// demand into a cache, the others live in a handle table, and IconDataOf resolves both. DrawIconEx
// looks up the data, settles the size, has ScaleIcon fit it and lets DrawIconData blend it.
// Lookups return a shared pointer to constant data, so a picture in use outlives the destruction
// of its handle. One mutex guards the table and the cache.
struct IconSlot {
    std::shared_ptr<const IconData> data;
    bool shared = false;
};

// The table holds raw IconSlot pointers that it owns until DestroyIcon removes and deletes them.
// In the cache, cursors are filed under the negated id so that a cursor and an icon with the same
// id stay apart.
struct IconTable {
    std::mutex lock;
    HandleTable<IconSlot> icons{HandleKind::Icon};
    std::map<std::pair<int, int>, std::shared_ptr<const IconData>> system; // (id, size)
};

// Built on first use, which C++ guarantees to happen once even when several threads arrive
// together.
IconTable& Icons() {
    static IconTable t;
    return t;
}

// The layer's system handles: cursors (reuse 1, slot id - 32511; the drag cursors among them) and
// icons (reuse 2, slot id - 32511 + 200), as the window manager hands them out.
int SystemIdOf(HICON h, bool& icon) {
    // Slot 1 with reuse 1 is cursor 32512, and slot 201 with reuse 2 is icon 32512. The result 0
    // means "not a system handle"; for handles of another kind the caller's icon flag is left as
    // it was.
    uintptr_t v = HandleValue(h);
    if (HandleKindOf(v) != HandleKind::Cursor)
        return 0;
    uint32_t reuse = (v >> 16) & 0xFF, slot = v & 0xFFFF;
    icon = reuse == 2;
    int id = static_cast<int>(slot) + 32511 - (icon ? 200 : 0);
    return id >= 32512 && id <= kNerDragLinkCursor ? id : 0;
}

std::shared_ptr<const IconData> SystemData(int id, bool icon, int size) {
    IconTable& t = Icons();
    // Icons are cached per size, with 0 taken as 32 and the rest held to 8 to 256, so a request
    // for 300 shares the picture of 256. Cursors have one picture, filed under 32.
    int key = icon ? std::clamp(size == 0 ? 32 : size, 8, 256) : 32;
    // Held while drawing, so two threads do not draw the same picture twice. The mutex is not
    // recursive: nothing called below may come back to this table.
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.system.find({icon ? id : -id, key});
    if (it != t.system.end())
        return it->second;
    auto d = std::make_shared<IconData>();
    NerImage img;
    d->icon = icon;
    if (icon) {
        img = DrawSystemIcon(id, key);
    } else {
        img = DrawSystemCursor(id, d->hotspot);
    }
    d->width = img.width;
    d->height = img.height;
    d->color = img.argb;
    d->hasAlpha = true;
    d->mask.resize(d->color.size());
    d->xorc.assign(d->color.size(), 0);
    for (size_t i = 0; i < d->color.size(); ++i)
        d->mask[i] = (d->color[i] >> 24) == 0;
    t.system[{icon ? id : -id, key}] = d;
    return d;
}

// Source over destination for premultiplied pixels, with alpha treated like the colours.
// 0x80800000 over opaque white gives 0xFFFF7F7F: red 128 + 127, green and blue 0 + 127.
uint32_t Over(uint32_t s, uint32_t d) {
    uint32_t sa = s >> 24;
    if (sa == 255)
        return s;
    if (sa == 0)
        return d;
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t sc = (s >> k) & 0xFF, dc = (d >> k) & 0xFF;
        // The cap keeps a channel whose sum exceeds 255 from carrying into its neighbour.
        out |= std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255) << k;
    }
    return out;
}

} // namespace

// Takes over the data and gives it a handle; shared marks one that DestroyIcon must leave in
// place. Refusing empty sizes here lets ScaleIcon divide by the width and height of a stored icon.
HICON AddIcon(std::shared_ptr<IconData> data, bool shared) {
    if (data == nullptr || data->width <= 0 || data->height <= 0)
        return nullptr;
    IconTable& t = Icons();
    std::lock_guard<std::mutex> g(t.lock);
    auto* slot = new IconSlot{std::move(data), shared};
    return reinterpret_cast<HICON>(t.icons.Add(slot));
}

std::shared_ptr<const IconData> IconDataOf(HICON icon, int size) {
    bool isIcon = true;
    // System handles are settled before the lock is taken, because SystemData locks the same
    // mutex. The size matters to system icons alone; others come back at their own size.
    if (int id = SystemIdOf(icon, isIcon))
        return SystemData(id, isIcon, size);
    IconTable& t = Icons();
    std::lock_guard<std::mutex> g(t.lock);
    IconSlot* s = t.icons.Get(HandleValue(icon));
    return s != nullptr ? s->data : nullptr;
}

// System cursors are excluded, as SystemData keeps them at one size.
bool IconDrawsAtAnySize(HICON icon) {
    bool isIcon = true;
    return SystemIdOf(icon, isIcon) != 0 && isIcon;
}

// Offers the icon at its own size and at 16 and 32 pixels; cursors are refused. System icons are
// drawn afresh for each size, which looks sharper than scaling. An icon that is already 32 pixels
// square appears twice.
bool NerIconPixelsOf(HICON icon, std::vector<NerIconImage>& images) {
    std::shared_ptr<const IconData> own = IconDataOf(icon, 0);
    if (own == nullptr || !own->icon)
        return false;
    std::vector<std::shared_ptr<const IconData>> sizes = {own};
    for (int side : {16, 32}) {
        bool isIcon = true;
        sizes.push_back(SystemIdOf(icon, isIcon) != 0 ? IconDataOf(icon, side) : ScaleIcon(own, side, side));
    }
    for (const auto& d : sizes) {
        if (d == nullptr || d->width <= 0 || d->height <= 0 ||
            d->color.size() != static_cast<size_t>(d->width) * static_cast<size_t>(d->height))
            continue;
        NerIconImage image;
        image.width = d->width;
        image.height = d->height;
        image.argb.resize(d->color.size());
        for (size_t i = 0; i < d->color.size(); ++i) {
            uint32_t p = d->color[i];
            // Without alpha the mask decides between 0 and 255. Pixels that would invert the
            // screen become transparent too, since plain ARGB cannot express an XOR.
            uint32_t a = d->hasAlpha ? p >> 24 : (i < d->mask.size() && d->mask[i] ? 0 : 255);
            if (a == 0) {
                image.argb[i] = 0;
                continue;
            }
            // Straight colour: the premultiplied channels divided by the alpha.
            auto channel = [&](int shift) {
                uint32_t c = (p >> shift) & 0xFF;
                // Undoes the premultiplication with rounding: 100 at alpha 128 gives (25500 + 64)
                // / 128 = 199. Masked icons hold opaque colours, which need no division.
                return d->hasAlpha ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : c;
            };
            image.argb[i] = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
        }
        images.push_back(std::move(image));
    }
    return !images.empty();
}

IconData IconFromImage(const IconImage& img, bool icon, POINT hotspot) {
    IconData d;
    d.icon = icon;
    d.hotspot = hotspot;
    d.width = img.color.width;
    d.height = img.color.height;
    d.color = img.color.argb;
    d.mask = img.mask;
    // PNG frames come without XOR colours. Zeros of the full length stand for "leave the screen
    // alone" and let the drawing code index xorc unchecked.
    d.xorc = img.xorc.empty() ? std::vector<uint32_t>(d.color.size(), 0) : img.xorc;
    d.hasAlpha = img.hasAlpha;
    return d;
}

// Returns the same pointer when nothing needs scaling, and also for a size that is not positive or
// is above the limit. The result can therefore differ from the size asked for, and users must go
// by its own width and height.
std::shared_ptr<const IconData> ScaleIcon(const std::shared_ptr<const IconData>& d, int cx, int cy) {
    if (d == nullptr || (d->width == cx && d->height == cy) || cx <= 0 || cy <= 0 || cx > kMaxImageSide ||
        cy > kMaxImageSide)
        return d;
    auto out = std::make_shared<IconData>(*d);
    out->width = cx;
    out->height = cy;
    // The hotspot moves with the picture: (16, 8) in a 32-pixel cursor becomes (24, 12) at 48.
    out->hotspot = POINT{d->hotspot.x * cx / d->width, d->hotspot.y * cy / d->height};
    size_t n = static_cast<size_t>(cx) * cy;
    out->mask.assign(n, 0);
    out->xorc.assign(n, 0);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // Nearest source pixel, because a mask bit and an XOR colour cannot be averaged. Going
            // from 32 to 16 pixels, column 5 reads column 10.
            size_t si =
                static_cast<size_t>(y * d->height / cy) * d->width + static_cast<size_t>(x * d->width / cx);
            out->mask[static_cast<size_t>(y) * cx + x] = d->mask[si];
            out->xorc[static_cast<size_t>(y) * cx + x] = d->xorc[si];
        }
    // The colour through Cairo's filter (a box filter when shrinking), premultiplied throughout.
    std::vector<uint32_t> src = d->color;
    // Cairo wants writable memory and uses it in place, so it gets a private copy that must live
    // until this surface is destroyed; the shared data stays untouched.
    cairo_surface_t* in = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(src.data()), CAIRO_FORMAT_ARGB32, d->width, d->height, d->width * 4);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
    cairo_t* cr = cairo_create(dst);
    // The scale has to be set before the source, since Cairo fixes a source to the coordinates in
    // force when it is set.
    cairo_scale(cr, static_cast<double>(cx) / d->width, static_cast<double>(cy) / d->height);
    cairo_set_source_surface(cr, in, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outwards, so the filter does not fade the borders into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must be finished before the pixels are read directly.
    cairo_surface_flush(dst);
    out->color.resize(n);
    const unsigned char* data = cairo_image_surface_get_data(dst);
    int stride = cairo_image_surface_get_stride(dst);
    // Copied row by row because Cairo chooses the stride of its own surface.
    for (int y = 0; y < cy; ++y)
        std::copy_n(reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride), cx,
                    out->color.data() + static_cast<size_t>(y) * cx);
    cairo_surface_destroy(dst);
    cairo_surface_destroy(in);
    // The filter mixes opaque pixels with the zeros under the mask and leaves partial alpha at the
    // edges. An icon without alpha must be either opaque or masked, so the scaled mask decides
    // again.
    if (!out->hasAlpha)
        for (size_t i = 0; i < n; ++i)
            out->color[i] = out->mask[i] ? 0 : (out->color[i] | 0xFF000000u);
    return out;
}

// Draws pixel by pixel at the data's own size; color, mask and xorc must each hold width times
// height entries. Only an invalid device context makes it fail.
bool DrawIconData(HDC hdc, int x, int y, const IconData& d, UINT flags) {
    DrawScope s(hdc);
    if (!s.Valid())
        return false;
    // A valid context with nothing to draw on counts as success.
    if (!s.Ok())
        return true;
    bool keep = (flags & DI_NOMIRROR) && s.Mirrored();
    const PixelView& v = s.Pixels();
    for (int j = 0; j < d.height; ++j) {
        for (int i = 0; i < d.width; ++i) {
            POINT t = s.ToTarget(POINT{x + i, y + j});
            // On a mirrored context ToTarget flips the positions. Reading the columns from the
            // right as well flips the picture back: in a 32-pixel icon, column 0 takes column 31.
            int si = keep ? d.width - 1 - i : i;
            // The bounds are tested before the pixel is addressed, so an icon may hang over any
            // edge of the target.
            if (t.x < 0 || t.y < 0 || t.x >= v.width || t.y >= v.height || !s.ClipRegion().Contains(t.x, t.y))
                continue;
            size_t k = static_cast<size_t>(j) * d.width + si;
            uint32_t& p = v.Row(t.y)[t.x];
            bool masked = d.mask[k] != 0;
            // DI_NORMAL is the mask and image bits together, so it has to be compared as a whole
            // before either bit is tested alone.
            if ((flags & DI_NORMAL) == DI_NORMAL) {
                if (d.hasAlpha)
                    p = Over(d.color[k], p);
                else if (masked)
                    p ^= d.xorc[k];
                else
                    p = d.color[k] | 0xFF000000u;
            } else if (flags & DI_MASK) {
                // The mask alone turns the pixels the icon covers black and leaves the others as
                // they are; the target's alpha byte is kept.
                if (!masked && (!d.hasAlpha || (d.color[k] >> 24) != 0))
                    p &= 0xFF000000u;
            } else if (flags & DI_IMAGE) {
                // The image alone ignores transparency: masked pixels show their XOR colour as an
                // ordinary opaque one.
                p = (masked ? d.xorc[k] : d.color[k]) | 0xFF000000u;
            }
            s.Touch(RECT{t.x, t.y, t.x + 1, t.y + 1});
        }
    }
    return true;
}

} // namespace NER::gui

using namespace NER::gui;

BOOL NerGetIconSize(HICON icon, SIZE* size) {
    if (size == nullptr)
        return FALSE;
    // No size is asked for, so a system icon reports the picture SystemData draws by default.
    std::shared_ptr<const IconData> d = IconDataOf(icon);
    if (d == nullptr) {
        *size = SIZE{0, 0};
        return FALSE;
    }
    *size = SIZE{d->width, d->height};
    return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH background, UINT flags) {
    GdiRecordCall rec("DrawIconEx", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Object(icon).Int(cx).Int(cy).Int(step).Object(background).Hex(flags);
    });
    // A system icon is drawn at the width asked for, which spares it the scaling. A height that
    // differs is left to ScaleIcon.
    std::shared_ptr<const IconData> d = IconDataOf(icon, cx > 0 ? cx : 0);
    if (d == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A zero side means the system's standard size with DI_DEFAULTSIZE and the picture's own size
    // without it. Each side is settled separately, so one may be given and the other left at 0.
    if (cx == 0)
        cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(d->icon ? SM_CXICON : SM_CXCURSOR) : d->width;
    if (cy == 0)
        cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(d->icon ? SM_CYICON : SM_CYCURSOR) : d->height;
    // With neither bit set DrawIconData would change no pixel, so such a call is treated as a
    // normal one.
    if ((flags & DI_NORMAL) == 0)
        flags |= DI_NORMAL;
    // Filled before the icon, over the whole requested area, so that the transparent parts show
    // the brush.
    if (background != nullptr) {
        RECT r{x, y, x + cx, y + cy};
        FillRect(hdc, &r, background);
    }
    std::shared_ptr<const IconData> scaled = ScaleIcon(d, cx, cy);
    return DrawIconData(hdc, x, y, *scaled, flags) ? TRUE : FALSE;
}

// The zero sides together with DI_DEFAULTSIZE bring the icon to the system's standard size,
// whatever its own is.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

// Copies the pixels out of the bitmaps, which remain the caller's to delete. The mask is required;
// the colour bitmap is optional.
HICON CreateIconIndirect(ICONINFO* info) {
    if (info == nullptr || info->hbmMask == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<BitmapData> mask = BitmapDataOf(info->hbmMask);
    std::shared_ptr<BitmapData> color = info->hbmColor != nullptr ? BitmapDataOf(info->hbmColor) : nullptr;
    if (mask == nullptr || (info->hbmColor != nullptr && color == nullptr)) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto d = std::make_shared<IconData>();
    d->icon = info->fIcon != FALSE;
    // An icon's hotspot is not stored, because GetIconInfo reports the centre for icons.
    d->hotspot =
        d->icon ? POINT{0, 0} : POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
    // Keeps the bitmaps' pixels still until the function returns. AddIcon takes the table's lock
    // inside this one, so code that holds the table's lock must not wait for this one.
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    // Without a colour bitmap the mask is twice as high: the AND half above the XOR half.
    d->width = mask->width;
    // A lone mask of 32 x 64 makes a 32 x 32 icon. With a colour bitmap the smaller width and
    // height of the two count, so neither is read beyond its edge.
    d->height = color != nullptr ? std::min(color->height, mask->height) : mask->height / 2;
    if (color != nullptr)
        d->width = std::min(d->width, color->width);
    if (d->width <= 0 || d->height <= 0)
        return nullptr;
    size_t n = static_cast<size_t>(d->width) * d->height;
    d->color.resize(n);
    d->mask.resize(n);
    d->xorc.assign(n, 0);
    // Alpha counts when the colour bitmap's alpha varies: a uniform alpha (all 0 from code that
    // filled the bits, all 255 from GDI drawing) leaves transparency to the mask.
    bool anyNonZero = false, anyNotOpaque = false;
    if (color != nullptr && color->bpp == 32)
        for (int y = 0; y < d->height; ++y)
            for (int x = 0; x < d->width; ++x) {
                uint32_t a = ReadBitmapPixel(*color, x, y) >> 24;
                anyNonZero |= a != 0;
                anyNotOpaque |= a != 255;
            }
    bool alpha = anyNonZero && anyNotOpaque;
    d->hasAlpha = alpha;
    for (int y = 0; y < d->height; ++y) {
        for (int x = 0; x < d->width; ++x) {
            size_t i = static_cast<size_t>(y) * d->width + x;
            // Any colour but black counts as set, whatever the mask's depth; the alpha byte is
            // left out of the test.
            bool m = (ReadBitmapPixel(*mask, x, y) & 0xFFFFFFu) != 0;
            // Without a colour bitmap the lower half supplies black or white. Under a set mask
            // bit, white inverts the screen and black leaves it alone; under a clear one both are
            // drawn as they are.
            uint32_t c =
                color != nullptr
                    ? ReadBitmapPixel(*color, x, y)
                    : ((ReadBitmapPixel(*mask, x, y + d->height) & 0xFFFFFFu) ? 0xFFFFFFFFu : 0xFF000000u);
            if (alpha) {
                // The colour bitmap's alpha is straight, as GetIconInfo gives it.
                uint32_t a = c >> 24;
                auto pm = [a](uint32_t ch) { return (ch * a + 127) / 255; };
                d->color[i] =
                    (a << 24) | (pm((c >> 16) & 0xFF) << 16) | (pm((c >> 8) & 0xFF) << 8) | pm(c & 0xFF);
                // With alpha in use the mask bitmap's own bits are ignored.
                d->mask[i] = a == 0;
            } else {
                d->mask[i] = m;
                if (m) {
                    d->xorc[i] = c & 0xFFFFFFu;
                    d->color[i] = 0;
                } else {
                    d->color[i] = c | 0xFF000000u;
                }
            }
        }
    }
    return AddIcon(std::move(d));
}

// Builds two new bitmaps on each call, a 32-bit colour one and a 1-bit mask, and hands their
// handles to the caller, who has to delete them.
BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    std::shared_ptr<const IconData> d = IconDataOf(icon);
    if (d == nullptr || info == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto color = MakeBitmapData(d->width, d->height, 32, true);
    auto mask = MakeBitmapData(d->width, d->height, 1, true);
    if (color == nullptr || mask == nullptr)
        return FALSE;
    mask->palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    for (int y = 0; y < d->height; ++y) {
        auto* crow = reinterpret_cast<uint32_t*>(color->Row(y));
        uint8_t* mrow = mask->Row(y);
        for (int x = 0; x < d->width; ++x) {
            size_t i = static_cast<size_t>(y) * d->width + x;
            uint32_t c = d->color[i];
            if (d->hasAlpha) {
                uint32_t a = c >> 24;
                auto un = [a](uint32_t ch) {
                    // The colour bitmap holds straight alpha, so the stored channels are divided
                    // by it; alpha 0 is answered first to avoid a division by zero.
                    return a == 0 ? 0u : std::min<uint32_t>(255, (ch * 255 + a / 2) / a);
                };
                c = (a << 24) | (un((c >> 16) & 0xFF) << 16) | (un((c >> 8) & 0xFF) << 8) | un(c & 0xFF);
            } else if (d->mask[i]) {
                // For a masked pixel color holds 0, and the colour it was made with is in xorc.
                c = d->xorc[i];
            }
            crow[x] = c;
            if (d->mask[i])
                mrow[x / 8] = static_cast<uint8_t>(mrow[x / 8] | (0x80 >> (x & 7)));
        }
    }
    info->fIcon = d->icon ? TRUE : FALSE;
    // Icons report their centre, (16, 16) for one of 32 x 32; cursors report the stored hotspot.
    info->xHotspot = d->icon ? static_cast<DWORD>(d->width / 2) : static_cast<DWORD>(d->hotspot.x);
    info->yHotspot = d->icon ? static_cast<DWORD>(d->height / 2) : static_cast<DWORD>(d->hotspot.y);
    info->hbmColor = AddBitmapData(std::move(color));
    info->hbmMask = AddBitmapData(std::move(mask));
    return TRUE;
}

HICON CopyIcon(HICON icon) {
    std::shared_ptr<const IconData> d = IconDataOf(icon);
    if (d == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The copy is registered as not shared, so a copy of a system or cached icon is an ordinary
    // one that DestroyIcon frees.
    return AddIcon(std::make_shared<IconData>(*d));
}

BOOL DestroyIcon(HICON icon) {
    bool isIcon = true;
    // System pictures stay in the cache, and destroying one counts as success without doing
    // anything.
    if (SystemIdOf(icon, isIcon) != 0)
        return TRUE;
    IconTable& t = Icons();
    // Lookup and removal happen under one lock, so two threads destroying the same handle cannot
    // both delete the slot. The pixels go once the last holder lets go of them.
    std::lock_guard<std::mutex> g(t.lock);
    IconSlot* s = t.icons.Get(HandleValue(icon));
    if (s == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A shared icon belongs to the loader's cache and stays.
    if (!s->shared)
        delete t.icons.Remove(HandleValue(icon));
    return TRUE;
}

// Cursors live in the same table as icons, so either call works on both.
BOOL DestroyCursor(HCURSOR cursor) {
    return DestroyIcon(cursor);
}
