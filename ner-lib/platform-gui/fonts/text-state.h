// The one Pango context of the layer and what lives beside it, for the font files. Internal
// to platform-gui; everything here is used under the text lock.
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/fonts/font-face.h"

namespace NER::gui {

std::mutex& TextLock();

struct TextState {
    FcConfig* config = nullptr;
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    std::string source;
    std::map<std::string, std::shared_ptr<const FontFace>> faces;
};

TextState& StateLocked();
// UTF-16 to UTF-8, with the byte offset of every UTF-16 unit (and of the end).
void Utf8Of(const char16_t* text, int count, std::string& out, std::vector<int>& byteOf);
// A one-line layout of the face over the text (underline and strike-out of the font applied).
PangoLayout* MakeLayout(TextState& st, const FontFace& face, const std::string& utf8);

} // namespace NER::gui
