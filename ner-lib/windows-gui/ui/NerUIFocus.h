// Focus of element trees on a window: the window side's focus slots, the default button and
// its look, and the host's part in keeping the Windows focus in step with the element focus.
//
// The element model keeps one focused element per tree (its focus flag and each container's
// focus child); Windows keeps the keyboard focus on one window. A host learns of a new focus
// element (message 4027) and moves the Windows focus after it: into the element's own control,
// or onto the host window for a windowless element. Activation, WM_SETFOCUS, a relayout and the
// host's initialisation restore the element focus; the focus hook turns focus changes Windows
// made alone (a click into a control, another program taking the focus) into messages 4038 and
// 4039.
//
// The default push button of a tree is the first visible, enabled element whose Default is
// true. It shows the default look while a non-button holds the focus; a focused push button
// shows that look itself instead.
//
// Threads: the UI thread of the host window.
#pragma once

#include "platform-gui/api/win32.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

class INerUINativeInterface;

// The last element of the focus-child chain from the element down (the element itself when it
// has no focus child).
INerUIElement* NerUIFocusChainEnd(INerUIElement* pElement);
// The top of the element's tree.
INerUIElement* NerUITopElement(INerUIElement* pElement);
// The tree's enabled default button, else its first visible one even when disabled.
INerUIElement* NerUIFindDefaultButton(INerUIElement* pRoot, bool bEnabledOnly);
// The control id of the default button's own window, 0 when there is none or it has no window.
int NerUIDefaultButtonId(INerUIElement* pRoot);
// The default looks after the element took the focus: a focused push button shows the look and
// the tree's default button keeps it only while it is the one focused or a non-button is.
void NerUIUpdateDefaultLook(INerUIElement* pPrevious, INerUIElement* pFocused);
// The keyboard click of a focused element whose ClickOnSpaceAndReturn is set: Space down gives
// it an enter and a left press at its centre, Space up the release and a leave (its click logic
// makes the click of them); Return down clicks at once. True when the message was such a key.
bool NerUIKeyboardClick(INerUIElement* pElement, const MSG& msg);
// Hands a keyboard message to the element as a raw key event, the keyboard click first; true
// when it was taken.
bool NerUISendRawKey(INerUIElement* pElement, MSG& msg);
// The default look of a push button after its Default or Enabled (the changed id) changed, from
// the look it had: while a push button holds the focus, a change of Enabled drops the look and
// a change of Default keeps it; otherwise the look follows Default, and an enabling gives it
// back to a default button whose parent is enabled.
bool NerUIDefaultLookAfterChange(INerUIElement* pButton, int nChangedId, bool bLook);
// The modifier flags of a key or mouse event now: 1 Alt, 2 Ctrl, 4 Shift.
uint32_t NerUICurrentModifiers();

} // namespace NER

using NER::NerUICurrentModifiers;
using NER::NerUIDefaultButtonId;
using NER::NerUIDefaultLookAfterChange;
using NER::NerUIFindDefaultButton;
using NER::NerUIFocusChainEnd;
using NER::NerUIKeyboardClick;
using NER::NerUISendRawKey;
using NER::NerUITopElement;
using NER::NerUIUpdateDefaultLook;
