// The "msctls_progress32" class: a bar that shows how far a piece of work has come. Internal to
// platform-gui; the calls are the messages of api/win-controls.h.
//
// Behaviour:
// - Mouse and keys: none; the bar takes no focus (WM_GETDLGCODE answers DLGC_STATIC) and lets the
//   mouse through to nothing (a click on it is its parent's to ignore).
// - Range and position: 0 to 100 and 0 at first. PBM_SETRANGE (16-bit bounds in lParam) and
//   PBM_SETRANGE32 answer the old range as MAKELRESULT(low, high) and clamp the position into the
//   new one; a range whose low is not below its high is refused (0). PBM_SETPOS, PBM_DELTAPOS and
//   PBM_STEPIT answer the old position and clamp the new one to the range; PBM_STEPIT adds the step
//   (10 at first, PBM_SETSTEP answers the old one) and, past the high bound, starts again from the
//   low one with what went over. PBM_GETRANGE answers the low bound for a non-zero wParam, else the
//   high one, and fills the PBRANGE it is given.
// - Marquee: with PBS_MARQUEE, PBM_SETMARQUEE(TRUE, ms) moves a block of five segments along the
//   bar every ms milliseconds (30 for 0) from a timer, PBM_SETMARQUEE(FALSE) stops and empties it;
//   the position then draws nothing.
// - Painting: a thin sunken edge on the button face (or PBM_SETBKCOLOR's colour) and the filled
//   part from the low end (the bottom with PBS_VERTICAL) in the highlight colour (or
//   PBM_SETBARCOLOR's): separate segments, two pixels apart and two thirds of the bar's thickness
//   long, or one smooth block with PBS_SMOOTH. No scrolling, no selection.
#pragma once

namespace NER::gui {

void RegisterProgressClassLocked();

} // namespace NER::gui
