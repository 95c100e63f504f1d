// LoadImageW and its short forms: icons, cursors and bitmaps from files and from a module's
// resources, the system images, the shared copies of LR_SHARED.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform-gui/api/win-dragdrop.h"
#include "platform-gui/api/win-resources.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/gdi/bitmaps.h"
#include "platform-gui/images/icon-data.h"
#include "platform-gui/images/system-art.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Image files larger than this are refused before they are read.
constexpr size_t kMaxImageFile = 64u << 20;

// Encodes a UTF-16 path as UTF-8 for ReadWholeFile, one code point at a time. Reading path[i + 1]
// stays inside the string: path[i] is not zero there, so the next unit is at worst the terminator.
std::string PathUtf8(LPCWSTR path) {
    std::string out;
    for (size_t i = 0; path[i] != 0; ++i) {
        uint32_t c = path[i];
        // A high and a low surrogate join into one code point above U+FFFF. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. The extra ++i
        // skips the low half. A surrogate without its partner stays as it is and takes the
        // three-byte form.
        if (c >= 0xD800 && c < 0xDC00 && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The name part of a SharedKey. A resource number arrives in the pointer itself, so it has to be
// tested before anything reads it as text. The number is stored as a single UTF-16 unit after the
// '#', not as digits: 101 becomes '#' followed by the unit 101.
std::u16string NameKey(LPCWSTR name) {
    if (IS_INTRESOURCE(name))
        return u"#" + std::u16string(1, static_cast<char16_t>(reinterpret_cast<uintptr_t>(name)));
    return name;
}

// Identifies one shared image in SharedImages. cx and cy are the sizes as the caller asked for
// them, before defaults are filled in, so a request for 0 x 0 and one for 32 x 32 are separate
// entries even when both end up at 32 x 32.
struct SharedKey {
    HINSTANCE instance;
    std::u16string name;
    UINT type;
    int cx, cy;
    // The map needs a strict order over all five fields; a field left out here would make two
    // different images count as the same key.
    bool operator<(const SharedKey& o) const {
        return std::tie(instance, name, type, cx, cy) < std::tie(o.instance, o.name, o.type, o.cx, o.cy);
    }
};

// Guards SharedImages. Being a local static, it is built on first use, and the language makes that
// first use safe between threads.
std::mutex& SharedLock() {
    static std::mutex m;
    return m;
}
// The handles given out for LR_SHARED. Use it only while holding SharedLock. LoadImageW adds
// entries and nothing takes them out, so repeated requests keep getting the same handle.
std::map<SharedKey, HANDLE>& SharedImages() {
    static std::map<SharedKey, HANDLE> m;
    return m;
}

// Sets the last error and returns null, so that a failing path can do both in one return
// statement. Callers with a typed handle cast the result.
HANDLE Refuse(DWORD error) {
    NerSetLastError(error);
    return nullptr;
}

// The picture of the size from an icon or cursor file's bytes; null when they are damaged.
std::shared_ptr<const IconData> IconDataFromFile(const uint8_t* bytes, size_t size, bool wantIcon, int cx,
                                                 int cy, bool keepSize) {
    int type = 0;
    std::vector<IconFrame> frames;
    std::string error;
    // The false marks the bytes as a whole file, whose entries give a frame's offset; the group
    // resource form, read with true elsewhere, gives frame ids instead.
    if (!ReadIconDirectory(bytes, size, false, type, frames, error))
        return nullptr;
    int pick = ChooseIconFrame(frames, cx, cy);
    const IconFrame& f = frames[static_cast<size_t>(pick)];
    IconImage img;
    if (!ReadIconImage(bytes + f.offset, f.size, img, error))
        return nullptr;
    // The result is an icon only if the file is of type 1 and the caller wants an icon. An icon
    // file loaded as a cursor therefore becomes a cursor, and a cursor file loaded as an icon
    // stays one too.
    std::shared_ptr<const IconData> out =
        std::make_shared<IconData>(IconFromImage(img, type == 1 && wantIcon, f.hotspot));
    // With keepSize, cx and cy have still steered the choice of frame above, but the chosen frame
    // keeps its own pixel size.
    if (!keepSize)
        out = ScaleIcon(out, cx, cy);
    return out;
}

// A step shows for at most ten minutes: a longer one is a damaged file's, not a cursor's.
constexpr uint64_t kMaxAniStepMs = 600'000;

// An animated cursor: every frame read once at the size, each step naming its frame's picture.
std::shared_ptr<const IconData> AniCursorFromFile(const std::vector<uint8_t>& bytes, int cx, int cy,
                                                  bool keepSize) {
    // Builds the cursor in two passes: first each stored frame is decoded once, then the steps
    // point into that list. Steps that repeat a frame share one picture instead of decoding it
    // again. One unreadable frame fails the whole cursor.
    AniCursor ani;
    std::string error;
    if (!ReadAniCursor(bytes.data(), bytes.size(), ani, error))
        return nullptr;
    std::vector<std::shared_ptr<const IconData>> frames;
    for (const AniCursor::Frame& f : ani.frames) {
        // Each frame is a complete icon or cursor file embedded in bytes, so the still-picture
        // reader can take it from its offset.
        std::shared_ptr<const IconData> d =
            IconDataFromFile(bytes.data() + f.offset, f.size, false, cx, cy, keepSize);
        if (d == nullptr)
            return nullptr;
        if (d->icon) {
            // A frame kept as an icon file is still a cursor's picture.
            auto c = std::make_shared<IconData>(*d);
            c->icon = false;
            d = c;
        }
        frames.push_back(std::move(d));
    }
    // The cursor starts as a copy of the first step's picture, which need not be the first stored
    // frame. This relies on ReadAniCursor leaving at least one step and on every step's frame
    // number being inside the list.
    auto out = std::make_shared<IconData>(*frames[ani.steps.front().frame]);
    for (const AniCursor::Step& s : ani.steps) {
        out->steps.push_back(frames[s.frame]);
        // Step times come in sixtieths of a second and are rounded to milliseconds: 10 gives
        // (10000 + 30) / 60 = 167. The product is formed in 64 bits so a huge count cannot wrap
        // round before the cap applies.
        out->stepMs.push_back(
            static_cast<uint32_t>(std::min<uint64_t>(kMaxAniStepMs, (uint64_t{s.jiffies} * 1000 + 30) / 60)));
    }
    return out;
}

// Turns file bytes into a registered handle. The animated format is tested first because it goes
// to a different reader; it can only become a cursor, so a request for an icon ends in
// ERROR_INVALID_DATA.
HICON IconFromFile(const std::vector<uint8_t>& bytes, bool wantIcon, int cx, int cy, bool keepSize,
                   bool shared) {
    std::shared_ptr<const IconData> d;
    if (IsAniCursor(bytes.data(), bytes.size()))
        d = wantIcon ? nullptr : AniCursorFromFile(bytes, cx, cy, keepSize);
    else
        d = IconDataFromFile(bytes.data(), bytes.size(), wantIcon, cx, cy, keepSize);
    if (d == nullptr)
        return static_cast<HICON>(Refuse(ERROR_INVALID_DATA));
    // AddIcon gets its own fresh copy, since d points to const data that may be shared with
    // others.
    return AddIcon(std::make_shared<IconData>(*d), shared);
}

// The same from a module's group resource and its frames.
HICON IconFromResource(HINSTANCE instance, LPCWSTR name, bool icon, int cx, int cy, bool keepSize,
                       bool shared) {
    // Works in two stages: the group resource lists the available sizes, and the id picked from it
    // names a second resource holding the frame's pixels. When either lookup fails, null is
    // returned without Refuse, leaving the last error to FindResourceW.
    HRSRC group = FindResourceW(instance, name, icon ? RT_GROUP_ICON : RT_GROUP_CURSOR);
    if (group == nullptr)
        return nullptr;
    const auto* dir = static_cast<const uint8_t*>(LockResource(LoadResource(instance, group)));
    int type = 0;
    std::vector<IconFrame> frames;
    std::string why;
    // The group is checked against its size before the lookup walks it.
    if (!ReadIconDirectory(dir, SizeofResource(instance, group), true, type, frames, why))
        return static_cast<HICON>(Refuse(ERROR_INVALID_DATA));
    // Besides choosing the best frame, this returns 0 when the group's type does not match icon,
    // so a cursor group cannot be loaded as an icon.
    int id = LookupIconIdFromDirectoryEx(dir, icon ? TRUE : FALSE, cx, cy, 0);
    if (id <= 0)
        return static_cast<HICON>(Refuse(ERROR_INVALID_DATA));
    HRSRC frame =
        FindResourceW(instance, MAKEINTRESOURCEW(static_cast<WORD>(id)), icon ? RT_ICON : RT_CURSOR);
    if (frame == nullptr)
        return nullptr;
    const auto* bits = static_cast<const BYTE*>(LockResource(LoadResource(instance, frame)));
    DWORD size = SizeofResource(instance, frame);
    // Zero sizes make CreateIconFromResourceEx skip its scaling, which is how keepSize is passed
    // on. That function ignores the version and flags arguments.
    HICON h = CreateIconFromResourceEx(bits, size, icon ? TRUE : FALSE, 0x00030000, keepSize ? 0 : cx,
                                       keepSize ? 0 : cy, 0);
    if (h == nullptr || !shared)
        return h;
    // Marked shared: the cache keeps it.
    std::shared_ptr<const IconData> d = IconDataOf(h);
    // The order matters: d already holds a share of the picture, so the data outlives this
    // temporary handle and can be registered again as shared.
    DestroyIcon(h);
    return AddIcon(std::make_shared<IconData>(*d), true);
}

// Makes a bitmap in one of two forms. A DIB section keeps the source's depth, row order and
// palette; otherwise the pixels are converted to 32-bit, top row first. Scaling to cx by cy is a
// separate last step.
HBITMAP BitmapFromDib(const DibImage& dib, int cx, int cy, bool dibSection) {
    std::shared_ptr<BitmapData> data;
    if (dibSection) {
        data = MakeBitmapData(dib.width, dib.height, dib.bpp, dib.topDown);
        if (data == nullptr)
            return nullptr;
        data->dib = true;
        // The new bitmap was made with the same width, height, depth and row order, so the rows
        // have the same layout and can be copied as one block.
        std::copy(dib.bits.begin(), dib.bits.end(), data->bits.begin());
        if (dib.bpp <= 8)
            data->palette = dib.palette;
    } else {
        NerImage img = DibToImage(dib);
        data = MakeBitmapData(img.width, img.height, 32, true);
        if (data == nullptr)
            return nullptr;
        // At 32 bits a row needs no padding, so the image's pixels can go over in one run.
        std::copy(img.argb.begin(), img.argb.end(), reinterpret_cast<uint32_t*>(data->bits.data()));
    }
    HBITMAP h = AddBitmapData(std::move(data));
    // If either size is zero or negative, or both already match, the bitmap goes out at its own
    // size.
    if (h == nullptr || cx <= 0 || cy <= 0 || (cx == dib.width && cy == dib.height))
        return h;
    // CopyImage makes a second bitmap, so the unscaled one has to be deleted here whether or not
    // the copy succeeded.
    HANDLE scaled = CopyImage(h, IMAGE_BITMAP, cx, cy, dibSection ? LR_CREATEDIBSECTION : 0);
    DeleteObject(h);
    return static_cast<HBITMAP>(scaled);
}

// Does the loading without looking at the shared cache; LoadImageW wraps it with the cache.
// LR_SHARED is passed on for icons and cursors so that the handle itself is marked shared.
HANDLE LoadUncached(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    // Must be worked out before the defaults below replace the zeros in cx and cy. Those defaults
    // are still needed with keepSize, to choose among the frames.
    bool keepSize = cx == 0 && cy == 0 && !(flags & LR_DEFAULTSIZE);
    // Bitmaps are left out on purpose of the result: their zero sizes pass through to
    // BitmapFromDib, where zero means the bitmap's own size.
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        if (cx == 0)
            cx = GetSystemMetrics(type == IMAGE_ICON ? SM_CXICON : SM_CXCURSOR);
        if (cy == 0)
            cy = GetSystemMetrics(type == IMAGE_ICON ? SM_CYICON : SM_CYCURSOR);
    }
    if (flags & LR_LOADFROMFILE) {
        // A number in place of a file name must stop here, because PathUtf8 would follow it as a
        // pointer.
        if (IS_INTRESOURCE(name))
            return Refuse(ERROR_INVALID_PARAMETER);
        std::vector<uint8_t> bytes;
        DWORD error = 0;
        if (!ReadWholeFile(PathUtf8(name), kMaxImageFile, bytes, error))
            return Refuse(error);
        // An empty vector may have a null data pointer, so it is turned away before a reader sees
        // it.
        if (bytes.empty())
            return Refuse(ERROR_INVALID_DATA);
        if (type == IMAGE_BITMAP) {
            DibImage dib;
            std::string why;
            if (!ReadBmpFile(bytes.data(), bytes.size(), dib, why))
                return Refuse(ERROR_INVALID_DATA);
            return BitmapFromDib(dib, cx, cy, (flags & LR_CREATEDIBSECTION) != 0);
        }
        return IconFromFile(bytes, type == IMAGE_ICON, cx, cy, keepSize, (flags & LR_SHARED) != 0);
    }
    if (type == IMAGE_BITMAP) {
        HRSRC res = FindResourceW(instance, name, RT_BITMAP);
        if (res == nullptr)
            return nullptr;
        const auto* bits = static_cast<const uint8_t*>(LockResource(LoadResource(instance, res)));
        DibImage dib;
        std::string why;
        // A bitmap resource has no file header in front of the DIB, hence ReadDib here and
        // ReadBmpFile for files.
        if (!ReadDib(bits, SizeofResource(instance, res), 0, 1, dib, why))
            return Refuse(ERROR_INVALID_DATA);
        return BitmapFromDib(dib, cx, cy, (flags & LR_CREATEDIBSECTION) != 0);
    }
    return IconFromResource(instance, name, type == IMAGE_ICON, cx, cy, keepSize, (flags & LR_SHARED) != 0);
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// Checks the arguments, sends system images to LoadIconW and LoadCursorW, and keeps LR_SHARED
// images in the cache. Those two functions call back here only with a non-null instance, so the
// calls cannot go round in a circle.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (name == nullptr || type > IMAGE_CURSOR)
        return Refuse(ERROR_INVALID_PARAMETER);
    if (instance == nullptr && IS_INTRESOURCE(name) && !(flags & LR_LOADFROMFILE)) {
        // The system's own: icons and cursors by their numbers.
        if (type == IMAGE_ICON)
            return LoadIconW(nullptr, name);
        if (type == IMAGE_CURSOR)
            return LoadCursorW(nullptr, name);
        return Refuse(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    if (!(flags & LR_SHARED))
        return LoadUncached(instance, name, type, cx, cy, flags);
    SharedKey key{instance, (flags & LR_LOADFROMFILE) ? std::u16string(name) : NameKey(name), type, cx, cy};
    {
        // The lock covers the lookup but not the load that follows, so slow file or resource work
        // does not hold up other threads. The price is that two threads may load the same image at
        // once.
        std::lock_guard<std::mutex> g(SharedLock());
        auto it = SharedImages().find(key);
        if (it != SharedImages().end())
            return it->second;
    }
    HANDLE h = LoadUncached(instance, name, type, cx, cy, flags);
    // A failure is not cached, so the next request tries again.
    if (h == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(SharedLock());
    // emplace leaves an existing entry alone. If another thread stored its image first, it points
    // to that one, and both callers return the same handle.
    auto [it, added] = SharedImages().emplace(key, h);
    if (!added && type != IMAGE_BITMAP)
        DestroyIcon(static_cast<HICON>(h)); // another thread was first; a shared icon stays anyway
    return it->second;
}

// System icons need no loading: their handle is computed from the number, so it is the same on
// every call. Icons from a module go through LoadImageW and its cache at the system size.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (instance == nullptr) {
        if (!IS_INTRESOURCE(name))
            return static_cast<HICON>(Refuse(ERROR_RESOURCE_NAME_NOT_FOUND));
        auto id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
        if (id < 32512 || id > 32518)
            return static_cast<HICON>(Refuse(ERROR_RESOURCE_NAME_NOT_FOUND));
        // 32512 gives 201 and 32518 gives 207, which keeps the icons above the numbers 1 to 140
        // that LoadCursorW produces.
        return reinterpret_cast<HICON>(MakeHandleValue(HandleKind::Cursor, 2, id - 32511 + 200));
    }
    return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance == nullptr) {
        // The system cursors by their numbers (IDC_ARROW 32512 ... IDC_HELP 32651).
        if (!IS_INTRESOURCE(name))
            return static_cast<HCURSOR>(Refuse(ERROR_RESOURCE_NAME_NOT_FOUND));
        auto id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
        // The system cursor numbers have gaps, so they are checked against a list and not a range.
        static const uint32_t kIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                        32644, 32645, 32646, 32648, 32649, 32650, 32651};
        if (std::find(std::begin(kIds), std::end(kIds), id) == std::end(kIds))
            return static_cast<HCURSOR>(Refuse(ERROR_RESOURCE_NAME_NOT_FOUND));
        // 32512 gives 1 and 32651 gives 140; as with the system icons, nothing is loaded.
        return reinterpret_cast<HCURSOR>(MakeHandleValue(HandleKind::Cursor, 1, id - 32511));
    }
    return static_cast<HCURSOR>(LoadImageW(instance, name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// effect may have several bits set, and the order of the tests decides: move wins over copy, copy
// over link. With none of them set the no-drop cursor is returned.
HCURSOR NerGetDragCursor(DWORD effect) {
    int id = kNerDragNoDropCursor;
    if (effect & DROPEFFECT_MOVE)
        id = kNerDragMoveCursor;
    else if (effect & DROPEFFECT_COPY)
        id = kNerDragCopyCursor;
    else if (effect & DROPEFFECT_LINK)
        id = kNerDragLinkCursor;
    return reinterpret_cast<HCURSOR>(
        MakeHandleValue(HandleKind::Cursor, 1, static_cast<uint32_t>(id - 32511)));
}

// Accepts still and animated files. LR_SHARED is not set, so each call reads the file again and
// returns a new cursor.
HCURSOR LoadCursorFromFileW(LPCWSTR fileName) {
    return static_cast<HCURSOR>(
        LoadImageW(nullptr, fileName, IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

// Without LR_CREATEDIBSECTION the result is converted to 32 bits, and the zero sizes keep the
// bitmap's own dimensions. Each call makes a new bitmap.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, 0));
}

int LookupIconIdFromDirectoryEx(const BYTE* dir, BOOL icon, int cx, int cy, UINT) {
    if (dir == nullptr)
        return 0;
    // The group's size comes from its count; the resource table vouches for the bytes.
    size_t count = static_cast<size_t>(dir[4] | (dir[5] << 8));
    int type = 0;
    std::vector<IconFrame> frames;
    std::string error;
    // A group has a 6-byte header and 14 bytes per entry, so three entries take 48 bytes. Type 1
    // means icons, and the group has to agree with the icon argument.
    if (!ReadIconDirectory(dir, 6 + count * 14, true, type, frames, error) || (type == 1) != (icon != FALSE))
        return 0;
    if (cx == 0)
        cx = GetSystemMetrics(icon ? SM_CXICON : SM_CXCURSOR);
    if (cy == 0)
        cy = GetSystemMetrics(icon ? SM_CYICON : SM_CYCURSOR);
    int pick = ChooseIconFrame(frames, cx, cy);
    // Zero stands for "no frame"; callers must not look it up as a resource.
    return pick < 0 ? 0 : frames[static_cast<size_t>(pick)].id;
}

HICON CreateIconFromResourceEx(const BYTE* bits, DWORD size, BOOL icon, DWORD, int cx, int cy, UINT) {
    // Eight bytes is enough that a cursor frame still has four left after its hot spot is cut off
    // below.
    if (bits == nullptr || size < 8)
        return static_cast<HICON>(Refuse(ERROR_INVALID_DATA));
    POINT hotspot{0, 0};
    // Both coordinates are 16-bit little-endian: the bytes 05 00 03 00 give the point (5, 3).
    if (!icon) {
        // A cursor frame starts with its hot spot.
        hotspot = POINT{bits[0] | (bits[1] << 8), bits[2] | (bits[3] << 8)};
        bits += 4;
        size -= 4;
    }
    IconImage img;
    std::string error;
    if (!ReadIconImage(bits, size, img, error))
        return static_cast<HICON>(Refuse(ERROR_INVALID_DATA));
    std::shared_ptr<const IconData> d =
        std::make_shared<IconData>(IconFromImage(img, icon != FALSE, hotspot));
    // Scaling needs both sizes; if either is zero the frame keeps its own size.
    if (cx > 0 && cy > 0)
        d = ScaleIcon(d, cx, cy);
    return AddIcon(std::make_shared<IconData>(*d));
}

// Makes a new image, and leaves the source alone. Bitmaps are copied by drawing one into the
// other, icons and cursors by copying and scaling their data.
HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags) {
    if (type == IMAGE_BITMAP) {
        std::shared_ptr<BitmapData> src = BitmapDataOf(static_cast<HBITMAP>(image));
        if (src == nullptr)
            return Refuse(ERROR_INVALID_HANDLE);
        // A size of zero or less means the source's own, taken for each side separately.
        int w = cx > 0 ? cx : src->width, h = cy > 0 ? cy : src->height;
        // A DIB source stays a DIB even without the flag, keeping its depth and row order. Any
        // other copy becomes 32-bit, top row first.
        bool dib = (flags & LR_CREATEDIBSECTION) != 0 || src->dib;
        auto out = MakeBitmapData(w, h, dib ? src->bpp : 32, dib ? src->topDown : true);
        if (out == nullptr)
            return Refuse(ERROR_NOT_ENOUGH_MEMORY);
        out->dib = dib;
        // The palette has to be in place before the stretch below, as an indexed copy has no
        // colours without it.
        out->palette = src->palette;
        HBITMAP dst = AddBitmapData(out);
        HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
        HGDIOBJ a = SelectObject(from, static_cast<HGDIOBJ>(image)),
                b = SelectObject(to, reinterpret_cast<HGDIOBJ>(dst));
        SetStretchBltMode(to, COLORONCOLOR);
        StretchBlt(to, 0, 0, w, h, from, 0, 0, src->width, src->height, SRCCOPY);
        // The earlier objects go back in before the contexts are deleted, so neither bitmap stays
        // selected and both can be used or deleted afterwards.
        SelectObject(from, a);
        SelectObject(to, b);
        DeleteDC(from);
        DeleteDC(to);
        return dst;
    }
    std::shared_ptr<const IconData> d = IconDataOf(static_cast<HICON>(image), cx);
    if (d == nullptr)
        return Refuse(ERROR_INVALID_HANDLE);
    if (cx > 0 && cy > 0)
        d = ScaleIcon(d, cx, cy);
    return AddIcon(std::make_shared<IconData>(*d));
}
