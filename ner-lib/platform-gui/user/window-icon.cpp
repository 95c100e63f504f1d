// A window's icons: WM_SETICON and WM_GETICON in the default procedure, the class icons before
// them, and their images handed to the backend for the window's surface.
#include <algorithm>
#include <atomic>

#include "platform-gui/backend/icon-pixels.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Turns icon handles into pixel images and hands them to the backend for a window's surface. The
// pixels come from a replaceable source function held in this atomic pointer, stored with release
// and loaded with acquire, and with no source the image list is empty. Setting an icon stores the
// handle under the user lock, then gathers the window's icons before the class's and sends one
// list sorted by width.
std::atomic<NerIconPixelSource> g_source{nullptr};

// The images for each size, from the first icon that has it: the window's big icon, its small
// one, the class's big and small icons; by size.
std::vector<NerIconImage> ImagesOf(std::initializer_list<HICON> icons) {
    std::vector<NerIconImage> out;
    NerIconPixelSource source = g_source.load(std::memory_order_acquire);
    if (source == nullptr)
        return out;
    for (HICON icon : icons) {
        std::vector<NerIconImage> images;
        // An icon the source cannot read is passed over, and the later icons still get their
        // chance.
        if (icon == nullptr || !source(icon, images))
            continue;
        for (NerIconImage& image : images) {
            // An image needs exactly one argb entry per pixel, 256 for 16 by 16. Widening before
            // the multiplication keeps large sizes from overflowing int.
            bool valid =
                image.width > 0 && image.height > 0 &&
                image.argb.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
            bool known = std::any_of(out.begin(), out.end(), [&](const NerIconImage& o) {
                return o.width == image.width && o.height == image.height;
            });
            // An image is moved out only once it is accepted. Because icons arrive in order of
            // preference, a 32 by 32 image from the window keeps out the class's image of that
            // size.
            if (valid && !known)
                out.push_back(std::move(image));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const NerIconImage& a, const NerIconImage& b) { return a.width < b.width; });
    return out;
}

// The handles are copied under the lock, while the pixel source and the backend run after it is
// released. If no image results, the empty list is sent all the same.
void PushIcons(HWND hwnd) {
    HICON big, small, classBig, classSmall;
    NerSurfaceId surface;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || w->surface == 0)
            return;
        surface = w->surface;
        big = w->iconBig;
        small = w->iconSmall;
        classBig = w->cls->icon;
        classSmall = w->cls->iconSmall;
    }
    std::vector<NerIconImage> images = ImagesOf({big, small, classBig, classSmall});
    BackendCall([surface, images](INerGuiBackend& b) { b.SetSurfaceIcon(surface, images); });
}

} // namespace

void NerGuiSetIconPixelSource(NerIconPixelSource source) {
    g_source.store(source, std::memory_order_release);
}

// Installs the source only while none is set, so a source chosen explicitly stays whichever of the
// two calls comes first.
void NerGuiSetDefaultIconPixelSource(NerIconPixelSource source) {
    NerIconPixelSource none = nullptr;
    g_source.compare_exchange_strong(none, source, std::memory_order_acq_rel);
}

// Skips the backend when the class has no icon or the window has no surface.
void ShowClassIcons(HWND hwnd) {
    bool any;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        any = w != nullptr && w->surface != 0 && (w->cls->icon != nullptr || w->cls->iconSmall != nullptr);
    }
    if (any)
        PushIcons(hwnd);
}

LRESULT SetWindowIcon(HWND hwnd, WPARAM which, HICON icon) {
    HICON old;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        // Anything other than ICON_BIG lands in the small slot. The replaced handle is returned
        // and not destroyed, so it remains the caller's to deal with.
        HICON& slot = which == ICON_BIG ? w->iconBig : w->iconSmall;
        old = slot;
        slot = icon;
    }
    PushIcons(hwnd);
    // The caption shows the icon too.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
    return reinterpret_cast<LRESULT>(old);
}

LRESULT GetWindowIcon(HWND hwnd, WPARAM which) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return 0;
    switch (which) {
    case ICON_BIG:
        return reinterpret_cast<LRESULT>(w->iconBig);
    case ICON_SMALL:
        return reinterpret_cast<LRESULT>(w->iconSmall);
    case ICON_SMALL2:
        // ICON_SMALL2 falls back to the big icon when no small one is set. The class icons are not
        // consulted here.
        return reinterpret_cast<LRESULT>(w->iconSmall != nullptr ? w->iconSmall : w->iconBig);
    default:
        return 0;
    }
}

} // namespace NER::gui
