// The one Pango context of the layer and what lives beside it, for the font files. Internal
// to platform-gui; everything here is used under the text lock.
#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform-gui/fonts/font-face.h"

namespace NER::gui {

std::mutex& TextLock();

// Lines laid out before, kept for their next showing: a list of rows drawn again, a label
// repainted, a cell whose ellipsis was found once cost no second shaping. Keyed by face,
// text and underline; the least recently used go first past the bound. A layout taken out is
// its taker's until it is put back.
class LineCache {
public:
    static constexpr size_t kMaxLines = 2048;
    // The layout of the line, taken out of the cache (the caller holds its reference), or null.
    PangoLayout* Take(const FontFace& face, const std::u16string& text, int underline);
    // Puts a layout back (the cache takes the caller's reference).
    void Put(const FontFace& face, const std::u16string& text, int underline, PangoLayout* layout);

private:
    struct Entry {
        std::string key;
        PangoLayout* layout;
    };
    static std::string KeyOf(const FontFace& face, const std::u16string& text, int underline);
    std::list<Entry> m_lines; // the most recently put first
    std::unordered_map<std::string, std::list<Entry>::iterator> m_index;
};

struct TextState {
    FcConfig* config = nullptr;
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    std::string source;
    std::map<std::string, std::shared_ptr<const FontFace>> faces;
    LineCache lines;
};

TextState& StateLocked();
// UTF-16 to UTF-8, with the byte offset of every UTF-16 unit (and of the end).
void Utf8Of(const char16_t* text, int count, std::string& out, std::vector<int>& byteOf);
// A one-line layout of the face over the text (underline and strike-out of the font applied).
PangoLayout* MakeLayout(TextState& st, const FontFace& face, const std::string& utf8);

} // namespace NER::gui
