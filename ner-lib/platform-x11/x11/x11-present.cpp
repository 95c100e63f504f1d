// Presents: the damaged rectangles of a surface's pixel buffer copied to its window. The layer's
// buffer is the server's own format on the usual 24-bit displays (B, G, R, A bytes), so the
// rows go as they are: through a shared-memory image when the server offers MIT-SHM (copied
// into it, then one request a rectangle), else with XPutImage from the buffer itself. Other
// formats are converted pixel by pixel. A shared-memory image the server may still be reading
// is waited for before it is written again.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform-gui/backend/surface-pixels.h"
#include "platform-x11/x11/x11-internal.h"

namespace NER::gui {

namespace {

// The part of r inside a width x height buffer.
RECT Clip(RECT r, int width, int height) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, width);
    r.bottom = std::min<LONG>(r.bottom, height);
    return r;
}

bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// A shared-memory image of the buffer's size; false (shared memory then off for good) when the
// server cannot attach one.
bool EnsureShm(CNerX11Backend::Impl& m, X11Surface& s, int width, int height) {
    if (s.shmImage != nullptr && s.shmImage->width == width && s.shmImage->height == height)
        return true;
    m.FreeShm(s);
    XImage* image = XShmCreateImage(m.display, m.visual, static_cast<unsigned>(m.depth), ZPixmap, nullptr,
                                    &s.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr)
        return false;
    size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
    s.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s.shm.shmid < 0) {
        XDestroyImage(image);
        s.shm = XShmSegmentInfo{};
        return false;
    }
    s.shm.shmaddr = image->data = static_cast<char*>(shmat(s.shm.shmid, nullptr, 0));
    s.shm.readOnly = False;
    bool attached = s.shm.shmaddr != reinterpret_cast<char*>(-1) &&
                    X11Trap(m.display, [&]() { XShmAttach(m.display, &s.shm); });
    // Marked for removal at once: it goes when the server and this process have let it go.
    shmctl(s.shm.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (s.shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(s.shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        s.shm = XShmSegmentInfo{};
        return false;
    }
    s.shmImage = image;
    return true;
}

void PresentShm(CNerX11Backend::Impl& m, X11Surface& s, const NerSurfacePixels& px,
                const std::vector<RECT>& rects) {
    if (s.shmBusy) {
        XSync(m.display, False);
        s.shmBusy = false;
    }
    XImage* image = s.shmImage;
    for (const RECT& r : rects) {
        size_t bytes = static_cast<size_t>(r.right - r.left) * 4;
        for (LONG y = r.top; y < r.bottom; ++y)
            std::memcpy(image->data + static_cast<size_t>(y) * image->bytes_per_line + r.left * 4,
                        px.data + static_cast<size_t>(y) * px.stride + r.left * 4, bytes);
        XShmPutImage(m.display, s.window, m.gc, image, r.left, r.top, r.left, r.top,
                     static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top), False);
    }
    s.shmBusy = true;
}

void PresentDirect(CNerX11Backend::Impl& m, X11Surface& s, const NerSurfacePixels& px,
                   const std::vector<RECT>& rects) {
    XImage* image = XCreateImage(m.display, m.visual, static_cast<unsigned>(m.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(px.data), static_cast<unsigned>(px.width),
                                 static_cast<unsigned>(px.height), 32, px.stride);
    if (image == nullptr)
        return;
    // The buffer's bytes are B, G, R, A in memory whatever the host: little-endian words.
    image->byte_order = LSBFirst;
    for (const RECT& r : rects)
        XPutImage(m.display, s.window, m.gc, image, r.left, r.top, r.left, r.top,
                  static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top));
    image->data = nullptr; // the layer's buffer
    XDestroyImage(image);
}

int Shift(unsigned long mask) {
    int n = 0;
    while (mask != 0 && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

int Bits(unsigned long mask) {
    int n = 0;
    for (; mask != 0; mask >>= 1)
        n += static_cast<int>(mask & 1);
    return n;
}

// Any other true-colour format: each pixel put by the visual's masks.
void PresentConverted(CNerX11Backend::Impl& m, X11Surface& s, const NerSurfacePixels& px,
                      const std::vector<RECT>& rects) {
    const Visual* v = m.visual;
    int rs = Shift(v->red_mask), gs = Shift(v->green_mask), bs = Shift(v->blue_mask);
    int rb = Bits(v->red_mask), gb = Bits(v->green_mask), bb = Bits(v->blue_mask);
    for (const RECT& r : rects) {
        int w = r.right - r.left, h = r.bottom - r.top;
        XImage* image = XCreateImage(m.display, m.visual, static_cast<unsigned>(m.depth), ZPixmap, 0, nullptr,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        if (image == nullptr)
            return;
        std::vector<char> bytes(static_cast<size_t>(image->bytes_per_line) * h);
        image->data = bytes.data();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = px.data + static_cast<size_t>(r.top + y) * px.stride + r.left * 4;
            for (int x = 0; x < w; ++x) {
                unsigned long p = (static_cast<unsigned long>(row[x * 4 + 2] >> (8 - rb)) << rs) |
                                  (static_cast<unsigned long>(row[x * 4 + 1] >> (8 - gb)) << gs) |
                                  (static_cast<unsigned long>(row[x * 4] >> (8 - bb)) << bs);
                XPutPixel(image, x, y, p);
            }
        }
        XPutImage(m.display, s.window, m.gc, image, 0, 0, r.left, r.top, static_cast<unsigned>(w),
                  static_cast<unsigned>(h));
        image->data = nullptr;
        XDestroyImage(image);
    }
}

} // namespace

void CNerX11Backend::Impl::Present(X11Surface& s, const std::vector<RECT>& damaged) {
    NerSurfacePixels px;
    if (!NerGuiGetSurfacePixels(s.id, px))
        return;
    std::vector<RECT> rects;
    for (const RECT& r : damaged) {
        RECT c = Clip(r, px.width, px.height);
        if (!Empty(c))
            rects.push_back(c);
    }
    if (rects.empty())
        return;
    ++presents;
    if (!directFormat)
        PresentConverted(*this, s, px, rects);
    else if (shmAvailable && EnsureShm(*this, s, px.width, px.height))
        PresentShm(*this, s, px, rects);
    else {
        // A server that refused a segment refuses the next: XPutImage from now on.
        shmAvailable = false;
        PresentDirect(*this, s, px, rects);
    }
    XFlush(display);
}

void CNerX11Backend::PresentSurface(NerSurfaceId id, const std::vector<RECT>& damaged) {
    if (!m->OnThread("PresentSurface"))
        return;
    if (X11Surface* s = m->Find(id))
        m->Present(*s, damaged);
}

} // namespace NER::gui
