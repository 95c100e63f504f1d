// Element clicks and the hover and press state of themed elements.
//
// The click logic turns a left press and a release on the same element, within one gesture,
// into a click event (category 1) that bubbles to the parents; Space held on a focused element
// that clicks on it comes as an enter and a press, its release as a release and a leave, and
// clicks the same way (the host's keyboard sends them). A release
// that first reached a deeper element cancels the pending press; a double click, arriving after
// the first release already ended the press, raises nothing. The host ends every pending press
// when the left button is released anywhere in it or the mouse leaves it (NerUIMouse.h), so a
// press left behind by an earlier gesture never turns a later release into a click; a capturing
// element is served the release wherever it happens and clicks on it.
//
// The element families of the window layer run the base order of work in their OnEvent: the
// element model's handling, then the click logic (NerUIElementOnEvent). Every other element (an
// element of the core alone, an application pane that keeps the model's OnEvent) gets the click
// logic from the host's delivery (NerUISendElementEvent), which every sender of input events
// uses and which leaves it out for an element whose OnEvent already ran it.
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
// Hands an event to any element of a host's tree: its OnEvent, then the click logic unless that
// OnEvent ran it.
bool NerUISendElementEvent(INerUIElement* pElement, CNerUIEvent& ev);
// The click logic proper, after the element model's handling of the event.
void NerUIApplyClickLogic(CNerUIElementBase* pElement, CNerUIElementNativeBase* pNative,
                          const CNerUIEvent& ev);
// A click (category 1, bubbling) through the element model's own handling.
void NerUIRaiseClick(CNerUIElementBase* pElement);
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
using NER::NerUIElementOnEvent;
using NER::NerUIHasPendingPress;
using NER::NerUINotifyPressStateChange;
using NER::NerUIRaiseClick;
using NER::NerUISendElementEvent;
using NER::NerUIThemedOnEvent;
