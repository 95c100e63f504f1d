// Image lists: images of one size with their masks, added from bitmaps and icons, drawn
// normally, transparently, scaled or blended, and handed out as icons.
#include <algorithm>
#include <mutex>

#include "platform-gui/gdi/bitmaps.h"
#include "platform-gui/gdi/draw-scope.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/images/icon-data.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// One list as the table holds it. Every image in it is stored at the list's cx by cy, with one
// colour and one mask entry per pixel, and code that indexes pixels by cx relies on that. The two
// strip bitmaps belong to the list, but the struct has no destructor that frees them, so a plain
// copy of it is cheap and ImageList_Destroy must delete them itself.
struct ImageList {
    int cx = 16;
    int cy = 16;
    UINT flags = 0;
    COLORREF bk = CLR_NONE;
    // Entries are const and are replaced whole, never edited in place. That lets duplicates, blank
    // entries and a draw in progress share the same pixels without a lock.
    std::vector<std::shared_ptr<const IconData>> images;
    HBITMAP stripImage = nullptr; // made for ImageList_GetImageInfo
    HBITMAP stripMask = nullptr;
};

// The lock guards both the handle table and the contents of the lists in it. Lists are allocated
// with new in ImageList_Create and ImageList_Duplicate and deleted in ImageList_Destroy.
struct ListTable {
    std::mutex lock;
    HandleTable<ImageList> lists{HandleKind::ImageList};
};

ListTable& Lists() {
    static ListTable t;
    return t;
}

// Runs f on the list under the table's lock; false for a handle that is no list.
template <class F>
bool WithList(HIMAGELIST h, F f) {
    // The mutex is not recursive, so f must not call an ImageList_ function or WithList again, or
    // the thread would block on itself. The reference passed to f is good only during the call:
    // copy out what is needed later.
    ListTable& t = Lists();
    std::lock_guard<std::mutex> g(t.lock);
    ImageList* l = t.lists.Get(HandleValue(h));
    if (l == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    f(*l);
    return true;
}

bool Masked(const ImageList& l) {
    return (l.flags & ILC_MASK) != 0;
}

// The images a bitmap strip holds, cut into the list's size, with the mask bitmap's bits (1 =
// transparent) or the mask colour.
std::vector<std::shared_ptr<const IconData>> CutStrip(const ImageList& l, HBITMAP image, HBITMAP mask,
                                                      const COLORREF* maskColor) {
    std::vector<std::shared_ptr<const IconData>> out;
    std::shared_ptr<BitmapData> b = BitmapDataOf(image);
    std::shared_ptr<BitmapData> m = mask != nullptr ? BitmapDataOf(mask) : nullptr;
    if (b == nullptr)
        return out;
    std::lock_guard<std::recursive_mutex> g(PixelLock());
    // The 0xFE drops the ILC_MASK bit before the colour depth is compared: flags of 0x21
    // (ILC_COLOR32 with ILC_MASK) still count as 32-bit.
    bool colour32 = (l.flags & 0xFE) == ILC_COLOR32 && b->bpp == 32;
    bool anyAlpha = false;
    // Only a partial alpha, 1 to 254, makes the strip an alpha strip. One whose alpha bytes are
    // all 0, as plain GDI drawing often leaves them, would otherwise come out wholly transparent.
    // The answer holds for the whole strip, so all images cut from it share one hasAlpha.
    if (colour32)
        for (int y = 0; y < b->height && !anyAlpha; ++y)
            for (int x = 0; x < b->width; ++x) {
                uint32_t a = ReadBitmapPixel(*b, x, y) >> 24;
                if (a != 0 && a != 255) {
                    anyAlpha = true;
                    break;
                }
            }
    // Whole cells only: a strip 70 wide with cx 16 gives 4 images and its last 6 columns are
    // dropped. A strip narrower than cx gives none, which the callers report as failure.
    int n = b->width / l.cx;
    for (int k = 0; k < n; ++k) {
        auto d = std::make_shared<IconData>();
        d->width = l.cx;
        d->height = l.cy;
        size_t count = static_cast<size_t>(l.cx) * l.cy;
        d->color.resize(count);
        d->mask.assign(count, 0);
        d->xorc.assign(count, 0);
        d->hasAlpha = anyAlpha;
        for (int y = 0; y < l.cy; ++y) {
            for (int x = 0; x < l.cx; ++x) {
                size_t i = static_cast<size_t>(y) * l.cx + x;
                int sx = k * l.cx + x;
                // A bitmap shorter than the list's images is filled up with opaque black rows, so
                // each image still has its full cx by cy pixels.
                uint32_t c = y < b->height ? ReadBitmapPixel(*b, sx, y) : 0xFF000000u;
                bool masked = false;
                // The sources of transparency are ranked: alpha first, then the mask colour, then
                // the mask bitmap. A pixel outside the mask bitmap counts as not masked.
                if (anyAlpha) {
                    masked = (c >> 24) == 0;
                } else if (maskColor != nullptr) {
                    masked = ColorOf(c) == (*maskColor & 0xFFFFFF);
                } else if (m != nullptr && Masked(l) && sx < m->width && y < m->height) {
                    masked = (ReadBitmapPixel(*m, sx, y) & 0xFFFFFFu) != 0;
                }
                // A list without ILC_MASK never gets a mask bit here, whatever the source said.
                // Without alpha its pixels are then all made opaque below.
                d->mask[i] = masked && Masked(l);
                if (anyAlpha)
                    d->color[i] = c;
                else
                    d->color[i] = d->mask[i] ? 0 : (c | 0xFF000000u);
            }
        }
        out.push_back(d);
    }
    return out;
}

// Scales the foreground to the pixel's alpha before mixing, so a premultiplied pixel stays
// premultiplied and its alpha is unchanged. With alpha 128, a channel of 40, a foreground channel
// of 200 and 1/4: 200 * 128 / 255 is 100, and (40 * 3 + 100) / 4 gives 55.
uint32_t Blend(uint32_t c, COLORREF fg, int num, int den) {
    // c premultiplied; the foreground is mixed in by num/den of the pixel's own alpha.
    uint32_t a = c >> 24;
    uint32_t fr = GetRValue(fg) * a / 255, fgc = GetGValue(fg) * a / 255, fb = GetBValue(fg) * a / 255;
    auto mix = [&](uint32_t ch, uint32_t f) { return (ch * (den - num) + f * num) / den; };
    return (a << 24) | (mix((c >> 16) & 0xFF, fr) << 16) | (mix((c >> 8) & 0xFF, fgc) << 8) |
           mix(c & 0xFF, fb);
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (cx <= 0 || cy <= 0 || cx > kMaxImageSide || cy > kMaxImageSide) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ListTable& t = Lists();
    std::lock_guard<std::mutex> g(t.lock);
    auto* l = new ImageList;
    l->cx = cx;
    l->cy = cy;
    l->flags = flags;
    // The initial count only reserves room; the new list has no images. The clamp keeps a negative
    // count from turning into a huge size_t and a large one from reserving much memory up front.
    l->images.reserve(static_cast<size_t>(std::clamp(initial, 0, 1024)));
    return reinterpret_cast<HIMAGELIST>(t.lists.Add(l));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    ListTable& t = Lists();
    HBITMAP a = nullptr, b = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        // Once removed from the table the list can't be found by any other call, and WithList
        // users hold the same lock, so it can be deleted here. Pixels still in use by a draw live
        // on through their shared_ptr.
        ImageList* l = t.lists.Remove(HandleValue(list));
        if (l == nullptr)
            return FALSE;
        a = l->stripImage;
        b = l->stripMask;
        delete l;
    }
    // The strip bitmaps go only after the table's lock is released, so DeleteObject is not called
    // with it held.
    if (a != nullptr)
        DeleteObject(a);
    if (b != nullptr)
        DeleteObject(b);
    return TRUE;
}

// Returns 0 both for an empty list and for a bad handle; only the last error, set by WithList,
// tells them apart.
int ImageList_GetImageCount(HIMAGELIST list) {
    int n = 0;
    WithList(list, [&](ImageList& l) { n = static_cast<int>(l.images.size()); });
    return n;
}

// Shrinking drops images from the end; growing appends fully masked blanks. All the new entries
// point to one blank image, which is fine because a later replace swaps the pointer and leaves the
// pixels alone.
BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
    if (count > 100000)
        return FALSE;
    return WithList(list, [&](ImageList& l) {
        auto blank = std::make_shared<IconData>();
        blank->width = l.cx;
        blank->height = l.cy;
        blank->color.assign(static_cast<size_t>(l.cx) * l.cy, 0);
        blank->mask.assign(blank->color.size(), 1);
        blank->xorc.assign(blank->color.size(), 0);
        l.images.resize(count, blank);
    });
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    return WithList(list, [&](ImageList& l) {
        if (cx != nullptr)
            *cx = l.cx;
        if (cy != nullptr)
            *cy = l.cy;
    });
}

BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy) {
    if (cx <= 0 || cy <= 0 || cx > kMaxImageSide || cy > kMaxImageSide)
        return FALSE;
    return WithList(list, [&](ImageList& l) {
        l.cx = cx;
        l.cy = cy;
        // The stored images have the old size and would be indexed wrongly with the new one, so
        // they are dropped. Callers have to add their images again.
        l.images.clear();
    });
}

// Works in three steps: copy the list's size and flags under the lock, cut the strip without it,
// then append under it again. Returns the index of the first new image: a 64-pixel strip added to
// a list of 3 images 16 wide returns 3 and leaves 7. If the handle has gone by the last step, the
// result stays -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    ImageList copy;
    if (!WithList(list, [&](ImageList& l) { copy.cx = l.cx, copy.cy = l.cy, copy.flags = l.flags; }))
        return -1;
    auto images = CutStrip(copy, image, mask, nullptr);
    if (images.empty())
        return -1;
    int first = -1;
    WithList(list, [&](ImageList& l) {
        first = static_cast<int>(l.images.size());
        l.images.insert(l.images.end(), images.begin(), images.end());
    });
    return first;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor) {
    ImageList copy;
    // ILC_MASK is set on the copy only, so that CutStrip honours the mask colour even for a list
    // created without a mask. The list's own flags don't change.
    if (!WithList(list,
                  [&](ImageList& l) { copy.cx = l.cx, copy.cy = l.cy, copy.flags = l.flags | ILC_MASK; }))
        return -1;
    auto images = CutStrip(copy, image, nullptr, &maskColor);
    if (images.empty())
        return -1;
    int first = -1;
    WithList(list, [&](ImageList& l) {
        first = static_cast<int>(l.images.size());
        l.images.insert(l.images.end(), images.begin(), images.end());
    });
    return first;
}

// Any negative index appends; an index past the end changes nothing and returns -1.
// ImageList_BeginDrag counts on the first append to a new list returning 0.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    std::shared_ptr<const IconData> d = IconDataOf(icon);
    if (d == nullptr)
        return -1;
    int cx = 0, cy = 0;
    bool masked = false;
    if (!WithList(list, [&](ImageList& l) { cx = l.cx, cy = l.cy, masked = Masked(l); }))
        return -1;
    if (d->width != cx && IconDataOf(icon, cx) != nullptr)
        d = IconDataOf(icon, cx); // the system icons are drawn at the list's size
    // Scaling to the list's size keeps the rule that every stored image is cx by cy. The copy
    // after it is needed because the scaled data is shared and const, while the mask may have to
    // be cleared.
    d = ScaleIcon(d, cx, cy);
    auto copy = std::make_shared<IconData>(*d);
    if (!masked && !copy->hasAlpha)
        std::fill(copy->mask.begin(), copy->mask.end(), 0);
    int result = -1;
    WithList(list, [&](ImageList& l) {
        if (index < 0) {
            l.images.push_back(copy);
            result = static_cast<int>(l.images.size()) - 1;
        } else if (index < static_cast<int>(l.images.size())) {
            l.images[static_cast<size_t>(index)] = copy;
            result = index;
        }
    });
    return result;
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
    ImageList copy;
    if (!WithList(list, [&](ImageList& l) { copy.cx = l.cx, copy.cy = l.cy, copy.flags = l.flags; }))
        return FALSE;
    auto images = CutStrip(copy, image, mask, nullptr);
    if (images.empty())
        return FALSE;
    bool ok = false;
    WithList(list, [&](ImageList& l) {
        if (index >= 0 && index < static_cast<int>(l.images.size())) {
            // Only the first cell of the strip is used, even when the bitmap holds several.
            l.images[static_cast<size_t>(index)] = images[0];
            ok = true;
        }
    });
    return ok ? TRUE : FALSE;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    bool ok = false;
    WithList(list, [&](ImageList& l) {
        if (index == -1) {
            l.images.clear();
            ok = true;
        } else if (index >= 0 && index < static_cast<int>(l.images.size())) {
            // The images after the removed one move down: with index 1 removed, the former image 2
            // is image 1.
            l.images.erase(l.images.begin() + index);
            ok = true;
        }
    });
    return ok ? TRUE : FALSE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    COLORREF old = CLR_NONE;
    WithList(list, [&](ImageList& l) {
        old = l.bk;
        l.bk = color;
    });
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
    COLORREF c = CLR_NONE;
    WithList(list, [&](ImageList& l) { c = l.bk; });
    return c;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style) {
    // Zero extents stand for the list's own size, and CLR_DEFAULT for the list's background and
    // the system highlight colour; ImageList_DrawIndirect resolves them.
    return ImageList_DrawEx(list, index, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC hdc, int x, int y, int dx, int dy, COLORREF bk,
                      COLORREF fg, UINT style) {
    IMAGELISTDRAWPARAMS p{};
    p.cbSize = sizeof p;
    p.himl = list;
    p.i = index;
    p.hdcDst = hdc;
    p.x = x;
    p.y = y;
    p.cx = dx;
    p.cy = dy;
    p.rgbBk = bk;
    p.rgbFg = fg;
    p.fStyle = style;
    p.dwRop = SRCCOPY;
    return ImageList_DrawIndirect(&p);
}

BOOL ImageList_DrawIndirect(IMAGELISTDRAWPARAMS* p) {
    // A structure short of its last three DWORDs is accepted, as those fields are not read here.
    if (p == nullptr || p->cbSize < sizeof(IMAGELISTDRAWPARAMS) - 3 * sizeof(DWORD))
        return FALSE;
    GdiRecordCall rec("ImageList_DrawIndirect", p->hdcDst, [&](CNerGdiArgs& a) {
        a.Object(p->himl).Int(p->i).Int(p->x).Int(p->y).Int(p->cx).Int(p->cy).Hex(p->fStyle);
    });
    // The pointer is taken under the lock together with the list's size, so the two match, and it
    // keeps the pixels alive while the drawing goes on unlocked.
    std::shared_ptr<const IconData> img;
    COLORREF listBk = CLR_NONE;
    int cx = 0, cy = 0;
    if (!WithList(p->himl,
                  [&](ImageList& l) {
                      if (p->i >= 0 && p->i < static_cast<int>(l.images.size()))
                          img = l.images[static_cast<size_t>(p->i)];
                      listBk = l.bk;
                      cx = l.cx;
                      cy = l.cy;
                  }) ||
        img == nullptr)
        return FALSE;
    int w = p->cx > 0 ? p->cx : cx, h = p->cy > 0 ? p->cy : cy;
    UINT style = p->fStyle;
    // Scaling takes the whole image to w by h; xBitmap and yBitmap count only in the unscaled
    // branch.
    if (style & ILD_SCALE) {
        img = ScaleIcon(img, w, h);
    } else if (p->xBitmap != 0 || p->yBitmap != 0 || w != cx || h != cy) {
        // A part of the image, not scaled.
        auto part = std::make_shared<IconData>();
        // The part ends at the image's edge: with cx 16, xBitmap 10 and w 16, it is 6 wide. An
        // xBitmap of 20 gives 0, which is a successful draw of nothing.
        part->width = std::max(0, std::min(w, cx - p->xBitmap));
        part->height = std::max(0, std::min(h, cy - p->yBitmap));
        part->hasAlpha = img->hasAlpha;
        for (int y = 0; y < part->height; ++y)
            for (int x = 0; x < part->width; ++x) {
                // The source row length is the list's cx, not the width of the part.
                size_t i = static_cast<size_t>(y + p->yBitmap) * cx + (x + p->xBitmap);
                part->color.push_back(img->color[i]);
                part->mask.push_back(img->mask[i]);
                part->xorc.push_back(img->xorc[i]);
            }
        if (part->width == 0 || part->height == 0)
            return TRUE;
        img = part;
    }
    // The blend and ILD_IMAGE steps below change pixels, and img may be the list's own shared
    // image, so they work on a copy.
    auto d = std::make_shared<IconData>(*img);
    COLORREF fg = p->rgbFg == CLR_DEFAULT || p->rgbFg == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : p->rgbFg;
    if (style & (ILD_BLEND50 | ILD_BLEND25)) {
        // A blend is 1/2 for ILD_BLEND50 and 1/4 for ILD_BLEND25; when both bits are set, 1/2
        // wins. Masked pixels are left out, unless the image has alpha, where each pixel's own
        // alpha already limits the tint.
        int num = (style & ILD_BLEND50) ? 1 : 1, den = (style & ILD_BLEND50) ? 2 : 4;
        for (size_t i = 0; i < d->color.size(); ++i)
            if (!d->mask[i] || d->hasAlpha)
                d->color[i] = Blend(d->color[i], fg, num, den);
    }
    if (style & ILD_MASK)
        return DrawIconData(p->hdcDst, p->x, p->y, *d, DI_MASK) ? TRUE : FALSE;
    if (style & ILD_IMAGE) {
        for (size_t i = 0; i < d->color.size(); ++i)
            d->mask[i] = 0;
    }
    // ILD_NORMAL fills the masked part with the background colour, ILD_TRANSPARENT leaves it.
    COLORREF bk = p->rgbBk == CLR_DEFAULT ? listBk : p->rgbBk;
    // The fill must come before the image, which is drawn over it. A new list's background is
    // CLR_NONE, so a plain ILD_NORMAL draw fills nothing until a colour is set or passed. Blended
    // draws never fill.
    if (!(style & ILD_TRANSPARENT) && bk != CLR_NONE && !(style & (ILD_BLEND50 | ILD_BLEND25))) {
        HBRUSH b = CreateSolidBrush(bk);
        RECT r{p->x, p->y, p->x + d->width, p->y + d->height};
        FillRect(p->hdcDst, &r, b);
        DeleteObject(b);
    }
    return DrawIconData(p->hdcDst, p->x, p->y, *d, DI_NORMAL) ? TRUE : FALSE;
}

// The icon gets its own copy of the pixels, so later changes to the list don't reach it. The
// caller owns the handle and destroys it, as ImageList_BeginDrag does.
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags) {
    std::shared_ptr<const IconData> img;
    WithList(list, [&](ImageList& l) {
        if (index >= 0 && index < static_cast<int>(l.images.size()))
            img = l.images[static_cast<size_t>(index)];
    });
    if (img == nullptr)
        return nullptr;
    auto d = std::make_shared<IconData>(*img);
    d->icon = true;
    return AddIcon(std::move(d));
}

// Builds a colour strip and a 1-bit mask strip of all images and gives out their handles. The list
// keeps ownership: the bitmaps last until the next successful call for this list or its
// destruction, so callers must not delete them or hold on to them.
BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info) {
    if (info == nullptr)
        return FALSE;
    std::vector<std::shared_ptr<const IconData>> images;
    int cx = 0, cy = 0;
    HBITMAP oldImage = nullptr, oldMask = nullptr;
    if (!WithList(list, [&](ImageList& l) {
            images = l.images;
            cx = l.cx;
            cy = l.cy;
            oldImage = l.stripImage;
            oldMask = l.stripMask;
        }))
        return FALSE;
    // An empty list fails here for every index, so the strips below are never zero wide.
    if (index < 0 || index >= static_cast<int>(images.size()))
        return FALSE;
    // The list's images as one strip, made now (the list keeps them apart).
    auto strip = MakeBitmapData(cx * static_cast<int>(images.size()), cy, 32, true);
    auto mask = MakeBitmapData(cx * static_cast<int>(images.size()), cy, 1, true);
    if (strip == nullptr || mask == nullptr)
        return FALSE;
    mask->palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    for (size_t k = 0; k < images.size(); ++k)
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x) {
                size_t i = static_cast<size_t>(y) * cx + x;
                int sx = static_cast<int>(k) * cx + x;
                // Image k starts at column k * cx. In the mask the leftmost pixel is the highest
                // bit: column 10 is byte 1, bit 0x80 >> 2 = 0x20.
                reinterpret_cast<uint32_t*>(strip->Row(y))[sx] = images[k]->color[i];
                if (images[k]->mask[i])
                    mask->Row(y)[sx / 8] = static_cast<uint8_t>(mask->Row(y)[sx / 8] | (0x80 >> (sx & 7)));
            }
    HBITMAP hImage = AddBitmapData(std::move(strip)), hMask = AddBitmapData(std::move(mask));
    // The new strips are put in the list before the old ones are deleted, so the list doesn't
    // point at deleted bitmaps in between.
    WithList(list, [&](ImageList& l) {
        l.stripImage = hImage;
        l.stripMask = hMask;
    });
    if (oldImage != nullptr)
        DeleteObject(oldImage);
    if (oldMask != nullptr)
        DeleteObject(oldMask);
    *info = IMAGEINFO{};
    info->hbmImage = hImage;
    info->hbmMask = hMask;
    // The rectangle picks the image out of the strip: index 3 with cx 16 spans columns 48 to 64,
    // the right edge excluded.
    info->rcImage = RECT{index * cx, 0, (index + 1) * cx, cy};
    return TRUE;
}

// The new list shares the pixel data but has its own vector, so adding, replacing or removing in
// one list doesn't show in the other. The strip handles are deliberately not copied: with both
// lists holding them, each would delete the same bitmaps.
HIMAGELIST ImageList_Duplicate(HIMAGELIST list) {
    ImageList copy;
    if (!WithList(list, [&](ImageList& l) {
            copy.cx = l.cx;
            copy.cy = l.cy;
            copy.flags = l.flags;
            copy.bk = l.bk;
            copy.images = l.images;
        }))
        return nullptr;
    ListTable& t = Lists();
    std::lock_guard<std::mutex> g(t.lock);
    return reinterpret_cast<HIMAGELIST>(t.lists.Add(new ImageList(copy)));
}
