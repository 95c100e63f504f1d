// The drawing attributes a device context keeps beside its clip and origin: the selected
// objects, colours, modes, the logical origin, the pen position and the layout. Saved and
// restored whole by SaveDC and RestoreDC. Internal to platform-gui; guarded by the layer's lock.
#pragma once

#include "platform-gui/api/win-gdi-draw.h"

namespace NER::gui {

struct DcAttrs {
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr; // memory DCs only
    COLORREF textColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF dcBrushColor = 0xFFFFFF;
    COLORREF dcPenColor = 0x000000;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    int polyFillMode = ALTERNATE;
    UINT textAlign = 0;
    int charExtra = 0;
    int mapMode = MM_TEXT;
    POINT windowOrg{0, 0};
    POINT position{0, 0};
    POINT brushOrg{0, 0};
    DWORD layout = 0;
};

} // namespace NER::gui
