// The "Static" class: text (left, centred, right, simple, left without word wrap), icons and
// bitmaps, rectangles, frames and etched lines, owner-drawn statics. Internal to
// platform-gui; the calls are the messages of api/win-dialogs.h.
//
// Behaviour:
// - Mouse: without SS_NOTIFY a static lets the mouse through to what lies under it
//   (HTTRANSPARENT); with it, a left press sends the parent STN_CLICKED and a double click
//   STN_DBLCLK, and enabling or disabling it sends STN_ENABLE or STN_DISABLE.
// - Keys: none; WM_GETDLGCODE answers DLGC_STATIC, so the dialog manager passes a label's
//   mnemonic on to the control after it.
// - No selection and no scrolling.
// - Text: SS_LEFT, SS_CENTER and SS_RIGHT wrap at words and expand tabs; SS_LEFTNOWORDWRAP
//   expands tabs without wrapping; SS_SIMPLE is one line; SS_CENTERIMAGE centres one line
//   vertically; SS_ENDELLIPSIS, SS_PATHELLIPSIS and SS_WORDELLIPSIS shorten one line with an
//   ellipsis instead of wrapping; SS_NOPREFIX shows & as it is, otherwise the prefix is drawn
//   (hidden with UISF_HIDEACCEL); disabled text is embossed. The ground is the brush the parent
//   answers to WM_CTLCOLORSTATIC.
// - Images: SS_ICON takes an icon from its title (a resource name or 0xFFFF and an id, as
//   templates give it) or STM_SETICON / STM_SETIMAGE, and takes the icon's size unless
//   SS_CENTERIMAGE or SS_REALSIZECONTROL is set; SS_CENTERIMAGE centres the image, then at its
//   own size. SS_BITMAP likewise for bitmaps.
// - SS_BLACKRECT, SS_GRAYRECT, SS_WHITERECT fill with the dark shadow, shadow and highlight
//   colours; the frames outline with them; the etched styles draw EDGE_ETCHED lines;
//   SS_SUNKEN adds a sunken edge. SS_OWNERDRAW gets WM_DRAWITEM.
#pragma once

namespace NER::gui {

void RegisterStaticClassLocked();

} // namespace NER::gui
