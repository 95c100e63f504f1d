#include "windows-gui/gui/KrListViewCtrl.h"

namespace NER {

// The layer's pointer shapes: the arrow while a row is carried over the list, the refusal sign
// outside it.
HCURSOR KrGetRowDragCursor() {
    return LoadCursorW(nullptr, IDC_ARROW);
}

HCURSOR KrGetNoDropCursor() {
    return LoadCursorW(nullptr, IDC_NO);
}

} // namespace NER
