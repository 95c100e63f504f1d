// The demo's scenes: each runs a scripted session on the headless backend and writes its
// message log to out, one line a message.
#pragma once

#include <ostream>
#include <string>

#include "platform-gui/images/image-codecs.h"

namespace KrGuiDemo {

int RunWindowCore(std::ostream& out);
// pngPath: where the scene's snapshot goes (empty: none).
int RunDrawing(std::ostream& out, const std::string& pngPath);
// The drawing scene's window painted headless: its paint list to log, its pixels to image.
bool RenderDrawingScene(NER::gui::NerImage& image, std::ostream& log);

} // namespace KrGuiDemo
