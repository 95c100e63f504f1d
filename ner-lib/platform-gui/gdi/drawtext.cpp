// DrawTextW and DrawTextExW: prefixes, tabs, line and word breaks, the three ellipses,
// alignment, clipping and DT_CALCRECT. Each drawn line is recorded as a DrawTextLine entry
// under the call, so paint lists show where every line went.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform-gui/fonts/font-face.h"
#include "platform-gui/gdi/raster.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/gdi/text-draw.h"

namespace NER::gui {

namespace {

// Ellipsize counts on these being three separate characters when it subtracts 3 from the length of
// a shortened line.
const char16_t kDots[] = u"...";

// One output line after prefixes are removed. The width is filled in once the text is final and
// must be measured again whenever the text changes, since alignment and DT_CALCRECT rely on it.
struct Line {
    std::u16string text;
    int underline = -1; // index into text
    int width = 0;
};

// DrawTextCore keeps tabPx at 1 or more, because the tab arithmetic divides by it.
struct Options {
    UINT fmt = 0;
    int tabPx = 0;
    bool expandTabs = false;
};

// The text with its prefix characters taken out: "&&" is "&", "&x" underlines x.
std::u16string StripPrefixes(const std::u16string& in, UINT fmt, int& underline) {
    // For example, "A&&B &File" becomes "A&B File" with underline 4, the index of F in the output.
    // When several characters are prefixed, the last one wins. With DT_NOPREFIX each '&' stays in
    // the text.
    underline = -1;
    if (fmt & DT_NOPREFIX)
        return in;
    std::u16string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == u'&' && i + 1 < in.size()) {
            ++i;
            if (in[i] != u'&')
                underline = static_cast<int>(out.size());
        } else if (in[i] == u'&') {
            continue; // a lone trailing '&' shows nothing
        }
        out += in[i];
    }
    // The '&' characters are still removed; only the underline is suppressed.
    if (fmt & DT_HIDEPREFIX)
        underline = -1;
    return out;
}

// The width of a line, tabs going to the next stop.
int LineWidth(TextLine& tl, const FontFace& face, const std::u16string& s, const Options& o) {
    // Without tab expansion a tab is handed to the layout like any other character. In either case
    // tl is left holding the text measured last, so callers must set it again before drawing.
    if (!o.expandTabs || s.find(u'\t') == std::u16string::npos) {
        tl.SetText(s.data(), static_cast<int>(s.size()));
        return tl.Width();
    }
    int x = 0;
    size_t start = 0;
    while (true) {
        size_t tab = s.find(u'\t', start);
        size_t end = tab == std::u16string::npos ? s.size() : tab;
        tl.SetText(s.data() + start, static_cast<int>(end - start));
        x += tl.Width();
        if (tab == std::u16string::npos)
            break;
        // Moves to the next stop strictly beyond x, so a tab is never zero wide: with stops every
        // 40 pixels, 50 goes to 80, and 40 also goes to 80.
        x = (x / o.tabPx + 1) * o.tabPx;
        start = tab + 1;
    }
    return x;
}

// The x after each unit of a line, tabs expanded.
std::vector<int> LineAdvances(TextLine& tl, const std::u16string& s, const Options& o) {
    // Tabs are measured as spaces, one unit for one unit, so that the resulting indexes still
    // match s.
    std::u16string measured = s;
    for (char16_t& c : measured)
        if (c == u'\t')
            c = u' ';
    std::vector<int> after;
    tl.SetText(measured.data(), static_cast<int>(measured.size()));
    tl.Extents(after);
    if (!o.expandTabs || s.find(u'\t') == std::u16string::npos)
        return after;
    // Rebuilds the positions from the single advances, dropping the width of the space that stood
    // in for each tab. With stops every 40 pixels, "a\tb" measured as 7, 11, 18 becomes 7, 40, 47.
    std::vector<int> out(after.size());
    int x = 0, prev = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        int adv = after[i] - prev;
        prev = after[i];
        x = s[i] == u'\t' ? (x / o.tabPx + 1) * o.tabPx : x + adv;
        out[i] = x;
    }
    return out;
}

// Breaks a paragraph into lines of at most width pixels at spaces; a word longer than the
// width is broken between characters.
void WrapParagraph(TextLine& tl, const std::u16string& para, int underline, int width, const Options& o,
                   std::vector<Line>& lines) {
    // An empty paragraph still makes a line, so blank lines keep their height.
    if (para.empty()) {
        lines.push_back(Line{});
        return;
    }
    std::vector<int> after = LineAdvances(tl, para, o);
    // The left edge of unit i. The difference of two such edges is the width of the units between
    // them.
    auto xAt = [&](size_t i) { return i == 0 ? 0 : after[i - 1]; };
    size_t start = 0;
    while (start < para.size()) {
        size_t end = start, lastBreak = std::u16string::npos;
        // Takes units while they fit. The first one is taken whatever the width, even if that is
        // zero or negative.
        while (end < para.size() && (xAt(end + 1) - xAt(start) <= width || end == start)) {
            if (para[end] == u' ' || para[end] == u'\t')
                lastBreak = end;
            ++end;
        }
        size_t next = end;
        if (end < para.size()) {
            // The unit that did not fit may itself be a blank: a word that exactly fills the line
            // then ends there and is not moved to the next line.
            if (para[end] == u' ' || para[end] == u'\t')
                lastBreak = end;
            // Falls back to the last blank, unless that is the line's first unit, which would give
            // an empty line. With 10 pixels per character and a width of 80, "hello world" fits up
            // to "hello wo", goes back to the blank at 5, and gives "hello" and "world".
            if (lastBreak != std::u16string::npos && lastBreak > start) {
                end = lastBreak;
                next = lastBreak;
            }
            // Surrogate pairs stay whole.
            if (end > start && end < para.size() && para[end] >= 0xDC00 && para[end] < 0xE000)
                next = --end;
        }
        Line l;
        l.text = para.substr(start, end - start);
        // Trailing blanks are dropped so they do not shift centred or right-aligned lines. The
        // position of the next line is not affected.
        while (!l.text.empty() && (l.text.back() == u' ' || l.text.back() == u'\t'))
            l.text.pop_back();
        // Turns the paragraph's index into one for this line. Only the line that contains the
        // character gets the underline.
        if (underline >= static_cast<int>(start) && underline < static_cast<int>(start + l.text.size()))
            l.underline = underline - static_cast<int>(start);
        lines.push_back(l);
        start = next;
        // The spaces at a break are swallowed, so a continuation line does not begin with one.
        // Leading spaces of the paragraph itself stay.
        while (start < para.size() && para[start] == u' ')
            ++start;
    }
}

int WidthOf(TextLine& tl, const FontFace& face, const std::u16string& s, const Options& o) {
    return LineWidth(tl, face, s, o);
}

// Shortens a line that is wider than width by the format's ellipsis. True when it changed.
bool Ellipsize(TextLine& tl, const FontFace& face, Line& l, int width, const Options& o, bool force) {
    UINT fmt = o.fmt;
    if (!(fmt & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)))
        return false;
    // With force, the line is shortened even if it fits, because the dots then show that lines
    // below it were cut off.
    if (!force && l.width <= width)
        return false;
    std::u16string dots(kDots);
    // The width of the dots is cached in the face, a negative value meaning not measured yet.
    // Relaxed order is enough: threads that race here only measure and store the same number.
    int dotsW = face.dotsWidth.load(std::memory_order_relaxed);
    if (dotsW < 0) {
        dotsW = WidthOf(tl, face, dots, o);
        face.dotsWidth.store(dotsW, std::memory_order_relaxed);
    }
    std::vector<int> after = LineAdvances(tl, l.text, o);
    auto prefixW = [&](size_t k) { return k == 0 ? 0 : after[k - 1]; };
    // The longest prefix, in units, that is at most room wide, or 0 if none fits. It never cuts a
    // surrogate pair, and with wordsOnly it ends only before a space or at the end of the text.
    auto fitPrefix = [&](int room, bool wordsOnly) -> size_t {
        size_t best = 0;
        for (size_t k = 1; k <= l.text.size(); ++k) {
            if (prefixW(k) > room)
                break;
            if (k < l.text.size() && l.text[k] >= 0xDC00 && l.text[k] < 0xE000)
                continue;
            if (wordsOnly && !(k == l.text.size() || l.text[k] == u' '))
                continue;
            best = k;
        }
        return best;
    };
    std::u16string shown;
    // Keeps the part from the last separator on and fills the remaining room from the front. At 10
    // pixels per character and a width of 150, "C:\docs\file.txt" keeps a tail of 90, leaving 150
    // - 30 - 90 = 30, and becomes "C:\...\file.txt".
    if ((fmt & DT_PATH_ELLIPSIS) && !force) {
        size_t sep = l.text.find_last_of(u"\\/");
        if (sep != std::u16string::npos && sep > 0) {
            std::u16string tail = l.text.substr(sep);
            int tailW = WidthOf(tl, face, tail, o);
            if (tailW + dotsW <= width) {
                size_t k = fitPrefix(width - dotsW - tailW, false);
                shown = l.text.substr(0, k) + dots + tail;
            } else {
                shown = dots + tail;
            }
        }
    }
    // Reached when no path form was made or when it is still too wide.
    if (shown.empty() || WidthOf(tl, face, shown, o) > width) {
        if (!shown.empty()) {
            // Even the last part does not fit: the path ellipsis ends like the end ellipsis.
            l.text = shown;
            after = LineAdvances(tl, l.text, o);
        }
        size_t k = 0;
        // Cuts at the end of a word if at least one whole word fits; otherwise k stays 0 and the
        // next step cuts between characters. If nothing fits, the dots stand alone.
        if (fmt & DT_WORD_ELLIPSIS)
            k = fitPrefix(width - dotsW, true);
        if (k == 0)
            k = fitPrefix(width - dotsW, false);
        shown = l.text.substr(0, k) + dots;
    }
    // An underline at or after the closing dots has lost its character. The text contains the
    // three dots in every case, so the subtraction cannot wrap below zero.
    if (l.underline >= 0 && static_cast<size_t>(l.underline) >= shown.size() - 3)
        l.underline = -1;
    l.text = shown;
    l.width = WidthOf(tl, face, l.text, o);
    return true;
}

void RecordLine(HDC hdc, int x, int y, const Line& l) {
    GdiRecordCall rec("DrawTextLine", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Text(l.text.data(), static_cast<int>(l.text.size()));
        if (l.underline >= 0)
            a.Word(("underline=" + std::to_string(l.underline)).c_str());
    });
}

void DrawLine(DrawScope& s, TextLine& tl, const FontFace& face, const Line& l, int x, int y, const Options& o,
              const RECT* clip) {
    bool prefixOnly = (o.fmt & DT_PREFIXONLY) != 0;
    if (prefixOnly) {
        // Only the underline of the prefixed character.
        if (l.underline < 0)
            return;
        // The underline runs from the right edge of the preceding unit to that of the prefixed
        // one, one pixel high and just below the baseline: with y = 100 and an ascent of 12 it
        // lies on row 113.
        std::vector<int> after = LineAdvances(tl, l.text, o);
        int x0 = x + (l.underline == 0 ? 0 : after[static_cast<size_t>(l.underline) - 1]);
        int x1 = x + after[static_cast<size_t>(l.underline)];
        int uy = y + face.tm.tmAscent + 1;
        RECT r = s.RectToTarget(RECT{x0, uy, x1, uy + 1});
        if (clip != nullptr)
            r = RectIntersect(r, *clip);
        BrushRec b;
        b.color = s.Attrs().textColor;
        FillWithBrush(s, r, BrushPaint(s, b), 0xF0);
        return;
    }
    if (!o.expandTabs || l.text.find(u'\t') == std::u16string::npos) {
        // Through the layout that measured the line: no second shaping.
        tl.SetText(l.text.data(), static_cast<int>(l.text.size()), l.underline);
        ShowTextLine(s, tl, x, y, clip, true);
        return;
    }
    // Draws tab by tab, with the same stop arithmetic as LineWidth, so the drawn line matches its
    // measured width. Stops count from the line's start, not from the edge of the DC.
    int at = 0;
    size_t start = 0;
    while (start <= l.text.size()) {
        size_t tab = l.text.find(u'\t', start);
        size_t end = tab == std::u16string::npos ? l.text.size() : tab;
        // The underline is passed on only with the segment that contains it, rebased to that
        // segment.
        int ul = (l.underline >= static_cast<int>(start) && l.underline < static_cast<int>(end))
                     ? l.underline - static_cast<int>(start)
                     : -1;
        tl.SetText(l.text.data() + start, static_cast<int>(end - start), ul);
        ShowTextLine(s, tl, x + at, y, clip, true);
        if (tab == std::u16string::npos)
            break;
        // Read while tl still holds the segment just drawn; the next SetText replaces it.
        at += tl.Width();
        at = (at / o.tabPx + 1) * o.tabPx;
        start = tab + 1;
    }
}

int DrawTextCore(HDC hdc, const char16_t* text, int count, RECT* rect, UINT fmt, DRAWTEXTPARAMS* params,
                 char16_t* modify) {
    // Holding the shared pointer keeps the face alive for the whole call, as face and the TextLine
    // below refer to it.
    std::shared_ptr<const FontFace> facePtr = FaceOfDc(hdc);
    if (facePtr == nullptr || rect == nullptr)
        return 0;
    const FontFace& face = *facePtr;
    if (text == nullptr)
        count = 0;
    // Any negative count, not just -1, means the text ends at its first zero character.
    if (count < 0) {
        count = 0;
        while (text[count] != 0)
            ++count;
    }
    Options o;
    int tabs = 8;
    if (fmt & DT_TABSTOP) {
        // The tab count sits in bits 8 to 15, where other flags would be.
        tabs = static_cast<int>((fmt >> 8) & 0xFF);
        // The count's bits must be cleared or they would be read as flags: with a format of 0x0480
        // the tab length is 4, but 0x0400 is also DT_CALCRECT.
        fmt &= ~0xFF00u;
        fmt |= DT_TABSTOP | DT_EXPANDTABS;
    }
    // An explicit length in params overrides the one from the format, but does not turn tab
    // expansion on.
    if (params != nullptr && params->iTabLength > 0)
        tabs = params->iTabLength;
    o.fmt = fmt;
    o.expandTabs = (fmt & DT_EXPANDTABS) != 0;
    // Both limits keep the tab distance positive, even for a tab count of 0.
    o.tabPx = std::max(1, tabs * std::max<int>(1, face.tm.tmAveCharWidth));
    // From here on r is the area inside the margins and governs layout, while rect stays the
    // caller's rectangle for clipping, the line count and the DT_CALCRECT result.
    RECT r = *rect;
    if (params != nullptr) {
        r.left += params->iLeftMargin;
        r.right -= params->iRightMargin;
        params->uiLengthDrawn = static_cast<UINT>(count);
    }
    int width = r.right - r.left;
    int lineH = face.tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? face.tm.tmExternalLeading : 0);
    bool single = (fmt & DT_SINGLELINE) != 0;
    bool rtl = (fmt & DT_RTLREADING) != 0;

    std::u16string all(text != nullptr ? text : u"", static_cast<size_t>(count));
    std::vector<std::u16string> paras;
    if (single) {
        // Line ends are removed, not replaced by spaces: "a\r\nb" becomes "ab".
        std::u16string one;
        for (char16_t c : all)
            if (c != u'\r' && c != u'\n')
                one += c;
        paras.push_back(one);
    } else {
        // CR, LF and CR LF each count as one break. The piece after the last break is added as
        // well, so "a\n" makes two lines and empty text makes one.
        std::u16string cur;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == u'\r' || all[i] == u'\n') {
                paras.push_back(cur);
                cur.clear();
                if (all[i] == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n')
                    ++i;
            } else {
                cur += all[i];
            }
        }
        paras.push_back(cur);
    }
    std::vector<Line> lines;
    bool ellipsized = false;
    // The drawing scope first: the pixel lock comes before the text lock the line holds.
    std::unique_ptr<DrawScope> scope;
    // Measuring needs no pixels, so DT_CALCRECT takes no scope and no pixel lock.
    if (!(fmt & DT_CALCRECT)) {
        scope = std::make_unique<DrawScope>(hdc);
        if (!scope->Valid())
            return 0;
    }
    // Declared after scope and therefore destroyed before it, so the text lock is free again by
    // the time the scope's destructor writes back and takes the layer's lock.
    TextLine tl(face, nullptr, 0, rtl);
    {
        for (const std::u16string& p : paras) {
            int ul = -1;
            std::u16string stripped = StripPrefixes(p, fmt, ul);
            if ((fmt & DT_WORDBREAK) && !single) {
                WrapParagraph(tl, stripped, ul, width, o, lines);
            } else {
                Line l;
                l.text = stripped;
                l.underline = ul;
                lines.push_back(l);
            }
        }
        // Measured only after wrapping, so blanks trimmed at the breaks do not count.
        for (Line& l : lines)
            l.width = LineWidth(tl, face, l.text, o);
        // The lines that show: with DT_EDITCONTROL only whole lines.
        size_t visible = lines.size();
        // Lines that do not fit the height are cut, and the last one kept gets forced dots. In a
        // height of 50 with 16-pixel lines, DT_EDITCONTROL keeps 50 / 16 = 3 lines; otherwise a
        // partly visible one counts too, (50 + 15) / 16 = 4. One line is always kept.
        if (!single && !(fmt & DT_CALCRECT) && (fmt & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))) {
            int room = rect->bottom - rect->top;
            size_t fit = (fmt & DT_EDITCONTROL)
                             ? static_cast<size_t>(std::max(1, room / lineH))
                             : static_cast<size_t>(std::max(1, (room + lineH - 1) / lineH));
            if (fit < lines.size()) {
                visible = fit;
                lines.resize(visible);
                ellipsized = Ellipsize(tl, face, lines.back(), width, o, true);
            }
        }
        // Shortens each line that is still too wide on its own; this is also where the path
        // ellipsis is applied.
        for (Line& l : lines)
            if (Ellipsize(tl, face, l, width, o, false))
                ellipsized = true;
    }
    if (ellipsized && modify != nullptr && (fmt & DT_MODIFYSTRING) && lines.size() == 1) {
        // The buffer holds count + 4 characters, as the caller promised.
        size_t n = std::min(lines[0].text.size(), static_cast<size_t>(count) + 3);
        std::copy_n(lines[0].text.data(), n, modify);
        modify[n] = 0;
    }
    int maxW = 0;
    for (const Line& l : lines)
        maxW = std::max(maxW, l.width);
    int height = static_cast<int>(lines.size()) * lineH;
    // Adjusts the caller's rectangle and returns before anything is drawn. The left edge stays and
    // the right one moves, except with DT_RIGHT: for a text 50 wide without margins, left = 10
    // gives right = 60, while DT_RIGHT with right = 100 gives left = 50. Margins are counted into
    // the result.
    if (fmt & DT_CALCRECT) {
        int right = r.left + maxW + (params != nullptr ? params->iRightMargin : 0);
        if ((fmt & DT_CENTER) && !(fmt & DT_WORDBREAK)) {
            rect->right = right;
        } else if (fmt & DT_RIGHT) {
            rect->left =
                rect->right - maxW - (params != nullptr ? params->iLeftMargin + params->iRightMargin : 0);
        } else {
            rect->right = right;
        }
        rect->bottom = rect->top + height;
        return height;
    }
    int y = r.top;
    if (single && (fmt & DT_VCENTER))
        y = r.top + (r.bottom - r.top - lineH) / 2;
    else if (single && (fmt & DT_BOTTOM))
        y = r.bottom - lineH;
    DrawScope& s = *scope;
    RECT clipT{};
    const RECT* clip = nullptr;
    if (!(fmt & DT_NOCLIP)) {
        // The clip is the caller's full rectangle, so text that runs into the margins is still
        // shown.
        clipT = s.RectToTarget(*rect);
        clip = &clipT;
    }
    int yy = y;
    for (const Line& l : lines) {
        int x = r.left;
        // A line wider than the area gives a negative offset and sticks out on both sides, leaving
        // the clip to cut it.
        if (fmt & DT_CENTER)
            x = r.left + (width - l.width) / 2;
        else if (fmt & DT_RIGHT)
            x = r.right - l.width;
        // Recorded before the test for pixels, so empty lines and lines on a DC without a drawable
        // area appear in the record too.
        RecordLine(hdc, x, yy, l);
        if (s.Ok() && !l.text.empty())
            DrawLine(s, tl, face, l, x, yy, o, clip);
        yy += lineH;
    }
    // For these alignments the result is the distance from the rectangle's top to the bottom of
    // the text, not the text height: in the example with y = 12 it is 12 + 16 = 28.
    if (single && (fmt & (DT_VCENTER | DT_BOTTOM)))
        return y - rect->top + lineH;
    return height;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format) {
    GdiRecordCall rec("DrawTextW", hdc, [&](CNerGdiArgs& a) {
        a.Text(text, count).Rect(rect).Hex(format);
        if (!(format & DT_CALCRECT))
            a.UsesFont().UsesText();
    });
    // The const is cast away only when DT_MODIFYSTRING says that the caller's buffer may be
    // written, and DrawTextCore writes to it only when a single line was shortened.
    char16_t* modify = (format & DT_MODIFYSTRING) ? const_cast<char16_t*>(text) : nullptr;
    return DrawTextCore(hdc, text, count, rect, format, nullptr, modify);
}

int DrawTextExW(HDC hdc, LPWSTR text, int count, RECT* rect, UINT format, DRAWTEXTPARAMS* params) {
    GdiRecordCall rec("DrawTextExW", hdc, [&](CNerGdiArgs& a) {
        a.Text(text, count).Rect(rect).Hex(format);
        if (!(format & DT_CALCRECT))
            a.UsesFont().UsesText();
    });
    // A params block of another size is refused before any of its other fields are read.
    if (params != nullptr && params->cbSize != sizeof(DRAWTEXTPARAMS))
        return 0;
    return DrawTextCore(hdc, text, count, rect, format, params, (format & DT_MODIFYSTRING) ? text : nullptr);
}
