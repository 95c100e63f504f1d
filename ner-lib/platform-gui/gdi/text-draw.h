// Text drawing shared by ExtTextOutW, DrawTextW and the glyphs. Internal to platform-gui.
#pragma once

#include <memory>

#include "platform-gui/gdi/draw-scope.h"

namespace NER::gui {

struct FontFace;

// The face of the font selected into the DC (resolved once per font object).
std::shared_ptr<const FontFace> FaceOfDc(HDC hdc);
int TextWidth(const FontFace& face, const char16_t* text, int count, int charExtra);
// Draws one line with its cell's top-left at logical (x, top) in the DC's text colour; with
// opaqueBox and OPAQUE background mode the cell is filled with the background colour first.
// clip: an extra clip in target coordinates.
void DrawTextRun(DrawScope& s, const FontFace& face, const char16_t* text, int count, int x, int top,
                 int underline, bool rtl, const RECT* clip, bool opaqueBox);

} // namespace NER::gui

namespace NER::gui {

class TextLine;
// Shows a line laid out already, its box's top-left at logical (x, top), as DrawTextRun does.
void ShowTextLine(DrawScope& s, TextLine& line, int x, int top, const RECT* clip, bool opaqueBox);

} // namespace NER::gui
