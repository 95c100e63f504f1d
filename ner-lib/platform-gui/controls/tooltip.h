// The tooltip control, "tooltips_class32": a topmost popup without activation, shown by the
// backend as a tooltip surface (override-redirect under X11), in the info colours with a frame
// line and the status font.
//
// Tools are added with TTM_ADDTOOLW (a window and an id, or the window itself with
// TTF_IDISHWND) and found again by that pair. A tool's text is its own, a string resource
// (hinst and MAKEINTRESOURCE) or LPSTR_TEXTCALLBACKW, asked each time the tip shows through
// TTN_GETDISPINFOW sent to the tool's window (kept when the answer sets TTF_DI_SETITEM);
// TTM_UPDATETIPTEXTW changes it and a tip showing for the tool takes the new size at once.
//
// Tracking tools (TTF_TRACK) show on TTM_TRACKACTIVATE TRUE with their top left at the point
// TTM_TRACKPOSITION gave (screen coordinates), moved back onto the monitor unless TTF_ABSOLUTE
// asks for the point exactly, move with each TTM_TRACKPOSITION while shown, and hide on
// TTM_TRACKACTIVATE FALSE, TTM_POP or TTM_ACTIVATE FALSE; an inactive control shows nothing.
// TTN_SHOW and TTN_POP go to the tool's window as it shows and hides.
//
// Text is one line unless TTM_SETMAXTIPWIDTH gave a width: then it breaks at words to that
// width and at "\r\n". TTS_NOPREFIX leaves "&" as it is. TTM_GETDELAYTIME answers the delays
// TTM_SETDELAYTIME set, by default the double-click time for the initial delay, ten times it
// for the auto-pop and a fifth for the reshow. TTM_GETBUBBLESIZE answers the size (MAKELONG of
// width and height) a tool's tip takes with its text now, so that its owner can place it
// before it shows.
//
// A tool shows by itself only from mouse messages its window relays with TTM_RELAYEVENT: a move
// onto a tool (its rectangle in the window's client area, or the window for TTF_IDISHWND) starts
// the initial delay, after which the tip shows below the pointer, unless its text is empty, and
// hides after the auto-pop delay. A move onto another tool or off every tool hides it and drops
// a pending showing; after the auto-pop or a relayed button message the tool shows again only
// once the pointer has left it. TTM_POP hides the tip and starts afresh: the next relayed move
// over the tool starts the delay again. A pointer gone to another window, where no move is
// relayed, shows no tip and takes a shown one down within a tenth of a second.
//
// Any tip, tracking ones too, goes within a tenth of a second, and none shows, while its tool's
// window or top-level is disabled (a modal dialog runs over it) or another shown window (a tip
// aside) lies above the tool's top-level under the pointer; a shown one also goes when a window
// comes over the tip itself, and when its tool's top-level, the active window as it showed,
// loses the activation.
#pragma once

#include "platform-gui/api/win32.h"

namespace NER::gui {

// Registers the class (once per process, with the layer's system classes).
void NerRegisterTooltipClass();

} // namespace NER::gui
