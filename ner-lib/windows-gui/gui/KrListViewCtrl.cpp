#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER {

// The layer's own drag cursors: the arrow carrying a sheet while a row is carried over the list,
// the refusal sign outside it. They are shared, so the list never destroys them.
HCURSOR KrGetRowDragCursor() {
    return NerGetDragCursor(DROPEFFECT_MOVE);
}

HCURSOR KrGetNoDropCursor() {
    return NerGetDragCursor(DROPEFFECT_NONE);
}

} // namespace NER
