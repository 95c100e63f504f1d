// The event record of the toolkit and the handler lists of an element.
//
// CNerUIEvent (also CNerUIKeyboardEvent) is handed to OnEvent; its category m_nType says what
// happened: 1 click, 2 focus gained, 3 focus lost, 4 mouse, 5 key, 6 context menu, 7 value
// changed, 8 host notification or command (m_nValue the command id), 9 splitter step or end of
// drag (m_nMouseKind 1 step or 4 end, m_ptX the applied delta, m_ptY the new size), 10 the
// element's window exists, 11 the window closes, 12 mouse pre-dispatch, 13 raw key message
// (m_pData), 14 and 15 undone and redone, 16 and 17 drop-down opened and closed. A record is
// zeroed before use; an unhandled record with m_bBubble set goes on to the parent.
//
// Handlers are the counted delegates of ner-signal.h: simple ones (no argument) for clicks,
// focus, blur and change; one-argument ones for the rest. Handlers run on the UI thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-signal.h"

namespace NER {

class INerUIElement;

namespace NerUIEvent {
enum : int32_t {
    Click = 1,
    Focus = 2,
    Blur = 3,
    Mouse = 4,
    Key = 5,
    ContextMenu = 6,
    Change = 7,
    Command = 8,
    Splitter = 9,
    Created = 10,
    Closing = 11,
    MousePreDispatch = 12,
    RawKey = 13,
    Undone = 14,
    Redone = 15,
    DropDownOpened = 16,
    DropDownClosed = 17,
};
// Mouse kinds of category 4.
enum : uint32_t { MouseEnter = 1, MouseMove = 2, MouseLeave = 3, MouseButton = 4 };
// Splitter kinds of category 9.
enum : uint32_t { SplitterStep = 1, SplitterEndOfDrag = 4 };
// Modifier flags.
enum : uint32_t { ModAlt = 1, ModCtrl = 2, ModShift = 4 };
} // namespace NerUIEvent

struct CNerUIEvent {
    int32_t m_nType = 0;
    uint32_t m_nMouseKind = 0;
    uint8_t m_bDown = 0;
    uint8_t m_bDoubleClick = 0;
    uint32_t m_nButton = 0; // 1 left, 2 middle, 3 right
    uint32_t m_nChar = 0;
    uint32_t m_nVirtualKey = 0;
    int32_t m_ptX = 0;
    int32_t m_ptY = 0;
    uint32_t m_nModifiers = 0;
    uint32_t m_nValue = 0;
    uint8_t m_bBubble = 0;
    uint8_t m_bFromDescendant = 0;
    uint8_t m_bCapture = 0;
    uint8_t m_bFromSystem = 0;
    void* m_pData = nullptr;

    CNerUIEvent() = default;
    CNerUIEvent(int32_t type, bool bubble) : m_nType(type), m_bBubble(bubble ? 1 : 0) {}
};

using CNerUIKeyboardEvent = CNerUIEvent;

// What a tooltip handler is asked: the point (parent coordinates) and, to fill, the text or the
// popup element.
struct CNerUITooltipQuery {
    int32_t x = 0;
    int32_t y = 0;
    CStringW sText;
    CNerRefPtr<INerUIElement> pPopup;
};

using INerUISimpleHandler = INerDelegate_Ret0T<INerReference, bool>;
using INerUIEventHandler = INerDelegate_Ret1T<INerReference, bool, CNerUIEvent&>;
using INerUIUndoHandler = INerDelegate_Ret1T<INerReference, bool, bool>;
using INerUITooltipHandler = INerDelegate_Ret1T<INerReference, bool, CNerUITooltipQuery&>;

using CNerUIEventHandlerList = CNer1ArgHandlerList<CNerUIEvent&>;
using CNerUIUndoHandlerList = CNer1ArgHandlerList<bool>;
using CNerUITooltipHandlerList = CNer1ArgHandlerList<CNerUITooltipQuery&>;

// An element's handler lists, in the order the element keeps them and the dump shows them.
struct CNerUIEventList {
    CNerHandlerList m_onClick;
    CNerHandlerList m_onFocus;
    CNerHandlerList m_onBlur;
    CNerUIEventHandlerList m_onMouseEvent;
    CNerUIEventHandlerList m_onKeyboardEvent;
    CNerHandlerList m_onChange;
    CNerUIEventHandlerList m_onContextMenu;
    CNerUIEventHandlerList m_onCommand;
    CNerUITooltipHandlerList m_onTooltip;
    CNerUITooltipHandlerList m_onCustomTooltip;
    CNerUIUndoHandlerList m_onUndoneRedone;
    CNerUIEventHandlerList m_onEvent;
};

} // namespace NER

using NER::CNerUIEvent;
using NER::CNerUIEventHandlerList;
using NER::CNerUIEventList;
using NER::CNerUIKeyboardEvent;
using NER::CNerUITooltipHandlerList;
using NER::CNerUITooltipQuery;
using NER::CNerUIUndoHandlerList;
using NER::INerUIEventHandler;
using NER::INerUISimpleHandler;
using NER::INerUITooltipHandler;
using NER::INerUIUndoHandler;
namespace NerUIEvent = NER::NerUIEvent;
