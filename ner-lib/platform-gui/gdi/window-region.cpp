// Window regions: the part of a window that shows. A top-level's region shapes its backend
// surface; every window's region clips what its DCs may touch.
#include "platform-gui/api/win-gdi-draw.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

using namespace NER::gui;

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
    NerSurfaceId surface = 0;
    std::vector<RECT> rects;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        UserState& st = State();
        if (rgn != nullptr) {
            Region* r = st.regions.Get(HandleValue(rgn));
            if (r == nullptr) {
                NerSetLastError(ERROR_INVALID_HANDLE);
                return 0;
            }
            // The window owns the region from here on, as the reference has it.
            w->shape = *r;
            w->hasShape = true;
            delete st.regions.Remove(HandleValue(rgn));
        } else {
            w->shape.Clear();
            w->hasShape = false;
        }
        surface = w->parent == nullptr ? w->surface : 0;
        if (w->hasShape) {
            rects = w->shape.Rects();
            // An empty region hides all of it: one empty rectangle says so to the backend.
            if (rects.empty())
                rects.push_back(RECT{0, 0, 0, 0});
        }
    }
    if (surface != 0)
        BackendCall([surface, rects](INerGuiBackend& b) { b.SetSurfaceShape(surface, rects); });
    if (redraw)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 1;
}

int GetWindowRgn(HWND hwnd, HRGN rgn) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    Region* dst = State().regions.Get(HandleValue(rgn));
    if (w == nullptr || dst == nullptr || !w->hasShape)
        return ERROR_REGION;
    *dst = w->shape;
    return dst->Kind();
}
