// Fonts as the GDI uses them: a LOGFONTW resolved to a Pango font description and its text
// metrics, text measured and rendered into coverage masks through the layer's one Pango
// context (the layer's fontconfig configuration, fixed Cairo font options). Internal to
// platform-gui.
//
// Threads: every function takes the text lock itself; Pango and fontconfig are only used under
// it. Faces are shared, immutable and cached for the process's life.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win-gdi-text.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace NER::gui {

struct FontFace {
    LOGFONTW lf{};
    PangoFontDescription* desc = nullptr;
    double emPx = 0;
    TEXTMETRICW tm{};
    std::string family; // the face that renders, "Liberation Sans"
    bool fixedPitch = false;
    mutable std::atomic<int> dotsWidth{-1}; // the width of "...", measured once
    ~FontFace();
};

std::shared_ptr<const FontFace> FaceFor(const LOGFONTW& lf);

// The width of a line of text (no tabs, no line breaks) in pixels.
int MeasureText(const FontFace& face, const char16_t* text, int count);
// The x after each UTF-16 unit (the second unit of a surrogate pair repeats the first's).
void MeasureExtents(const FontFace& face, const char16_t* text, int count, std::vector<int>& after);

// How far glyphs may reach beyond their line's box (italics, accents, fallback faces).
constexpr int kRenderMargin = 4;

// One line of text laid out once and asked several things: its width, the x after each unit,
// its glyphs on a Cairo context; the text can be replaced (an ellipsis), and the same text
// again costs nothing. Left-to-right lines come from and go back to the layer's cache of
// laid-out lines, so a line shown before is not shaped again. Holds the text lock for its
// life: keep it short and take no layer lock inside.
class TextLine {
public:
    TextLine(const FontFace& face, const char16_t* text, int count, bool rtl = false, int underline = -1);
    ~TextLine();
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;
    void SetText(const char16_t* text, int count, int underline = -1);
    int Width();
    int Height() const { return m_face.tm.tmHeight; }
    void Extents(std::vector<int>& after);
    // Shows the line on a Cairo context in its current source, the line's box's top-left at
    // (x, top) of the context.
    void Show(void* cairo, double x, double top);

private:
    std::unique_lock<std::mutex> m_lock;
    const FontFace& m_face;
    void* m_layout = nullptr;
    std::u16string m_text;
    int m_underline = -2;
    std::string m_utf8;
    std::vector<int> m_byteOf;
    int m_count = 0;
    bool m_cached = false; // the layout comes from and goes back to the line cache
};

// Where the layer's configuration came from: the file beside the program or the built-in copy.
std::string FontConfigSource();

// The character sets a face covers (each tested with characters of its script).
std::vector<BYTE> FaceCharsets(const std::string& family);

} // namespace NER::gui
