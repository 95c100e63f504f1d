// The image lists' drag image (api/win-images.h): a copy of one image drawn straight into the
// locked window's pixels, over its children, with the pixels under it kept in a bitmap so that
// a move or a hide puts them back. There is no separate surface: what the window shows is what
// a snapshot of it shows, the drag image included.
#include <mutex>

#include "platform-gui/api/win32.h"

namespace {

struct Drag {
    HIMAGELIST image = nullptr; // the dragged image alone, owned by the drag
    SIZE size{0, 0};
    POINT hotspot{0, 0};
    HWND lock = nullptr;
    POINT at{0, 0}; // the pointer's place in the lock window's coordinates
    bool shown = false;
    // The pixels under the image while it shows, and where they came from.
    HBITMAP under = nullptr;
    RECT underRect{0, 0, 0, 0};
};

std::recursive_mutex& DragLock() {
    static std::recursive_mutex m;
    return m;
}

Drag& TheDrag() {
    static Drag d;
    return d;
}

HDC LockDc(HWND lock) {
    return GetDCEx(lock, nullptr, DCX_WINDOW | DCX_CACHE | DCX_LOCKWINDOWUPDATE);
}

void Hide(Drag& d) {
    if (!d.shown)
        return;
    d.shown = false;
    if (d.lock == nullptr || !IsWindow(d.lock) || d.under == nullptr)
        return;
    HDC dc = LockDc(d.lock);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(d.under));
    BitBlt(dc, d.underRect.left, d.underRect.top, d.size.cx, d.size.cy, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(d.lock, dc);
}

void Show(Drag& d) {
    if (d.shown || d.lock == nullptr || !IsWindow(d.lock) || d.image == nullptr)
        return;
    d.underRect = RECT{d.at.x - d.hotspot.x, d.at.y - d.hotspot.y, d.at.x - d.hotspot.x + d.size.cx,
                       d.at.y - d.hotspot.y + d.size.cy};
    HDC dc = LockDc(d.lock);
    if (d.under == nullptr)
        d.under = CreateCompatibleBitmap(dc, d.size.cx, d.size.cy);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(d.under));
    BitBlt(mem, 0, 0, d.size.cx, d.size.cy, dc, d.underRect.left, d.underRect.top, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    ImageList_Draw(d.image, 0, dc, d.underRect.left, d.underRect.top, ILD_TRANSPARENT);
    ReleaseDC(d.lock, dc);
    d.shown = true;
}

void Reset(Drag& d) {
    Hide(d);
    if (d.image != nullptr)
        ImageList_Destroy(d.image);
    if (d.under != nullptr)
        DeleteObject(reinterpret_cast<HGDIOBJ>(d.under));
    d = Drag{};
}

} // namespace

BOOL ImageList_BeginDrag(HIMAGELIST track, int index, int dxHotspot, int dyHotspot) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    int cx = 0, cy = 0;
    if (!ImageList_GetIconSize(track, &cx, &cy) || index < 0 || index >= ImageList_GetImageCount(track))
        return FALSE;
    Reset(d); // a drag left unended gives way
    HICON icon = ImageList_GetIcon(track, index, ILD_NORMAL);
    if (icon == nullptr)
        return FALSE;
    d.image = ImageList_Create(cx, cy, ILC_COLOR32 | ILC_MASK, 1, 0);
    bool ok = d.image != nullptr && ImageList_ReplaceIcon(d.image, -1, icon) == 0;
    DestroyIcon(icon);
    if (!ok) {
        Reset(d);
        return FALSE;
    }
    d.size = SIZE{cx, cy};
    d.hotspot = POINT{dxHotspot, dyHotspot};
    return TRUE;
}

BOOL ImageList_DragEnter(HWND lock, int x, int y) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    if (d.image == nullptr)
        return FALSE;
    if (lock == nullptr)
        lock = GetDesktopWindow();
    if (!IsWindow(lock))
        return FALSE;
    Hide(d);
    d.lock = lock;
    d.at = POINT{x, y};
    Show(d);
    return TRUE;
}

BOOL ImageList_DragMove(int x, int y) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    if (d.image == nullptr)
        return FALSE;
    if (d.at.x == x && d.at.y == y)
        return TRUE;
    bool shown = d.shown;
    Hide(d);
    d.at = POINT{x, y};
    if (shown)
        Show(d);
    return TRUE;
}

BOOL ImageList_DragShowNolock(BOOL show) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    if (d.image == nullptr || d.lock == nullptr)
        return FALSE;
    if (show)
        Show(d);
    else
        Hide(d);
    return TRUE;
}

BOOL ImageList_DragLeave(HWND lock) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    if (lock == nullptr)
        lock = GetDesktopWindow();
    if (d.image == nullptr || d.lock != lock)
        return FALSE;
    Hide(d);
    d.lock = nullptr;
    return TRUE;
}

void ImageList_EndDrag() {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Reset(TheDrag());
}

HIMAGELIST ImageList_GetDragImage(POINT* point, POINT* hotspot) {
    std::lock_guard<std::recursive_mutex> g(DragLock());
    Drag& d = TheDrag();
    if (d.image == nullptr)
        return nullptr;
    if (point != nullptr)
        *point = d.at;
    if (hotspot != nullptr)
        *hotspot = d.hotspot;
    return d.image;
}
