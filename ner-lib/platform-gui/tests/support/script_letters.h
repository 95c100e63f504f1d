// Texts in every script the programs show (Latin, accented, Greek, Cyrillic, Arabic, Hebrew,
// Japanese and an emoji), and the count of letters a font's layout of a text has no glyph for
// (Pango draws those as boxes): a row of them shows each letter from a font that has it.
#pragma once

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/fonts/text-state.h"

namespace NER::gui::test {

inline const std::u16string kScripts[] = {
    u"Latin",
    u"accent\u00e9 \u00f1 \u00fc",
    u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac",
    u"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430",
    u"\u0627\u0644\u0639\u0631\u0628\u064a\u0629",
    u"\u05e2\u05d1\u05e8\u05d9\u05ea",
    u"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt",
    u"\U0001F600",
};

// The scripts one after another, a space apart.
inline std::u16string ScriptsRow() {
    std::u16string row;
    for (const std::u16string& s : kScripts)
        row += (row.empty() ? u"" : u" ") + s;
    return row;
}

// The letters of the text the face's layout has no glyph for.
inline int MissingLetters(HFONT font, const std::u16string& text) {
    LOGFONTW lf{};
    EXPECT_NE(0, GetObjectW(reinterpret_cast<HGDIOBJ>(font), sizeof lf, &lf));
    std::shared_ptr<const FontFace> face = FaceFor(lf);
    std::lock_guard<std::mutex> guard(TextLock());
    std::string utf8;
    std::vector<int> byteOf;
    Utf8Of(text.data(), static_cast<int>(text.size()), utf8, byteOf);
    PangoLayout* layout = MakeLayout(StateLocked(), *face, utf8);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int missing = 0;
    do {
        if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it))
            for (int i = 0; i < run->glyphs->num_glyphs; ++i)
                if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                    ++missing;
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
    return missing;
}

} // namespace NER::gui::test
