// Element clicks and the hover and press state of themed elements.
//
// The click logic turns a left press and a release on the same element, within one gesture,
// into a click event (category 1) that bubbles to the parents, and turns Space (down, then up)
// and Return (down) of a focused element that clicks on them into the same click. A release
// that first reached a deeper element cancels the pending press; a double click, arriving after
// the first release already ended the press, raises nothing. The host ends every pending press
// when the left button is released anywhere in it or the mouse leaves it (NerUIMouse.h), so a
// press left behind by an earlier gesture never turns a later release into a click; a capturing
// element is served the release wherever it happens and clicks on it.
//
// Every element family of the window layer runs the base order of work in its OnEvent: the
// keyboard route, else the element model's handling and then the click logic
// (NerUIElementOnEvent). An element of the core alone, whose window side the host made, gets
// the same order from the host's delivery (NerUISendElementEvent), which every sender of input
// events uses.
//
// Themed elements (NerUIThemed.h) keep pointer-over and mouse-down from the mouse events and
// repaint only when their theme part actually changed (NerUIThemedOnEvent).
//
// Threads: the UI thread of the element's host.
#pragma once

#include "portable/ui/ner-ui-element.h"
#include "windows-gui/ui/NerUINative.h"

namespace NER {

class CNerUIElementNativeThemedBase;

// The base override: what a family's OnEvent calls with the element and its window side.
bool NerUIElementOnEvent(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative, CNerUIEvent& ev);
// Hands an event to any element of a host's tree with the base order of work: a family's own
// OnEvent runs it; an element of the core alone gets it around its OnEvent here.
bool NerUISendElementEvent(INerUIElement* pElement, CNerUIEvent& ev);
// The click logic proper, after the element model's handling of the event.
void NerUIApplyClickLogic(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative,
                          const CNerUIEvent& ev);
// Space and Return of a focused element that clicks on them: true when the key was taken.
// pSend is where the element gets its own mouse events (its OnEvent).
bool NerUIClickKeyRoute(CNerUIElementBase* pElement, INerUIElement* pSend, const CNerUIEvent& ev);
// A click (category 1, bubbling) through the element model's own handling.
void NerUIRaiseClick(CNerUIElementBase* pElement);
// The modifier flags of an input event (Alt, Ctrl, Shift) as the key-state table holds them now.
uint32_t NerUIEventModifiers();
// Whether the element has a press waiting for its release.
bool NerUIHasPendingPress(INerUIElement* pElement);

// The themed override: the hover and press state (pointer-over and mouse-down, each change
// repainting the element only when its part changed), the focus repaint of a focusable element,
// then the base override.
bool NerUIThemedOnEvent(CNerUIElementBase* pElement, CNerUIElementNativeThemedBase* pThemed, CNerUIEvent& ev);
// A left-button event changed the pressed state the accessibility side reports: raised for an
// element that can take the focus while a state-change hook listens.
void NerUINotifyPressStateChange(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative);

} // namespace NER

using NER::NerUIApplyClickLogic;
using NER::NerUIClickKeyRoute;
using NER::NerUIElementOnEvent;
using NER::NerUIEventModifiers;
using NER::NerUIHasPendingPress;
using NER::NerUINotifyPressStateChange;
using NER::NerUIRaiseClick;
using NER::NerUISendElementEvent;
using NER::NerUIThemedOnEvent;
