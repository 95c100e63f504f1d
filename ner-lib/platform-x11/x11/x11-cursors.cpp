// The cursors of the layer's shapes: the user's cursor theme through Xcursor, by the names
// themes give them, else the core cursor font's glyph. Made once a shape, kept to the end.
#include "platform-x11/x11/x11-internal.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>

#include <algorithm>

namespace NER::gui {

namespace {

struct CursorNames {
    NerCursorShape shape;
    const char* names[3]; // theme names, the most common first
    unsigned int glyph;   // the core cursor font's
};

constexpr CursorNames kCursors[] = {
    {NerCursorShape::Arrow, {"left_ptr", "default", nullptr}, XC_left_ptr},
    {NerCursorShape::IBeam, {"xterm", "text", nullptr}, XC_xterm},
    {NerCursorShape::Wait, {"watch", "wait", nullptr}, XC_watch},
    {NerCursorShape::Cross, {"crosshair", "cross", nullptr}, XC_crosshair},
    {NerCursorShape::SizeNWSE, {"size_fdiag", "nwse-resize", "bottom_right_corner"}, XC_bottom_right_corner},
    {NerCursorShape::SizeNESW, {"size_bdiag", "nesw-resize", "bottom_left_corner"}, XC_bottom_left_corner},
    {NerCursorShape::SizeWE, {"sb_h_double_arrow", "ew-resize", "size_hor"}, XC_sb_h_double_arrow},
    {NerCursorShape::SizeNS, {"sb_v_double_arrow", "ns-resize", "size_ver"}, XC_sb_v_double_arrow},
    {NerCursorShape::SizeAll, {"fleur", "move", "size_all"}, XC_fleur},
    {NerCursorShape::No, {"crossed_circle", "not-allowed", "forbidden"}, XC_X_cursor},
    {NerCursorShape::Hand, {"hand2", "pointer", "pointing_hand"}, XC_hand2},
    {NerCursorShape::AppStarting, {"left_ptr_watch", "progress", nullptr}, XC_watch},
    {NerCursorShape::Help, {"question_arrow", "help", "whats_this"}, XC_question_arrow},
};

} // namespace

Cursor CNerX11Backend::Impl::CursorFor(NerCursorShape shape) {
    int key = static_cast<int>(shape);
    auto it = cursors.find(key);
    if (it != cursors.end())
        return it->second;
    Cursor c = None;
    for (const CursorNames& e : kCursors) {
        if (e.shape != shape)
            continue;
        for (const char* name : e.names)
            if (name != nullptr && c == None)
                c = XcursorLibraryLoadCursor(display, name);
        if (c == None)
            c = XCreateFontCursor(display, e.glyph);
    }
    cursors[key] = c;
    return c;
}

Cursor CNerX11Backend::Impl::CursorFor(const NerCursorImage& image) {
    auto it = drawnCursors.find(image.key);
    if (it != drawnCursors.end())
        return it->second;
    if (image.width <= 0 || image.height <= 0 ||
        image.argb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        return None;
    // A program that draws ever new cursors keeps no more than a few: the server holds on to a
    // freed cursor as long as a window still shows it.
    if (drawnCursors.size() >= 64) {
        for (auto& [key, c] : drawnCursors)
            if (c != None)
                XFreeCursor(display, c);
        drawnCursors.clear();
    }
    // A still cursor is its one picture; an animated one its steps, which the server shows in
    // turn by itself.
    std::vector<const NerCursorImage*> pictures;
    if (image.steps.empty())
        pictures.push_back(&image);
    for (const NerCursorImage& step : image.steps) {
        if (step.width <= 0 || step.height <= 0 ||
            step.argb.size() != static_cast<size_t>(step.width) * static_cast<size_t>(step.height))
            return None;
        pictures.push_back(&step);
    }
    XcursorImages* all = XcursorImagesCreate(static_cast<int>(pictures.size()));
    if (all == nullptr)
        return None;
    for (const NerCursorImage* p : pictures) {
        XcursorImage* x = XcursorImageCreate(p->width, p->height);
        if (x == nullptr) {
            XcursorImagesDestroy(all);
            return None;
        }
        // Both sides keep premultiplied ARGB; the hot spot must lie on the picture.
        x->xhot = static_cast<XcursorDim>(std::clamp<LONG>(p->hotspot.x, 0, p->width - 1));
        x->yhot = static_cast<XcursorDim>(std::clamp<LONG>(p->hotspot.y, 0, p->height - 1));
        x->delay = p->delayMs;
        std::copy(p->argb.begin(), p->argb.end(), x->pixels);
        all->images[all->nimage++] = x;
    }
    Cursor c = XcursorImagesLoadCursor(display, all);
    XcursorImagesDestroy(all);
    drawnCursors[image.key] = c;
    return c;
}

void CNerX11Backend::Impl::FreeCursors() {
    for (auto& [key, c] : cursors)
        if (c != None)
            XFreeCursor(display, c);
    cursors.clear();
    for (auto& [key, c] : drawnCursors)
        if (c != None)
            XFreeCursor(display, c);
    drawnCursors.clear();
}

} // namespace NER::gui
