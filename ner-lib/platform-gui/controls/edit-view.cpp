// The edit control's view: lines (wrapped or not), character positions, scrolling that
// follows the caret, and painting.
#include <algorithm>

#include "platform-gui/controls/edit-control.h"

namespace NER::gui {

namespace {

HFONT FontOf(const EditControl* e) {
    return e->font != nullptr ? e->font : reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

} // namespace

// Has to run before anything is measured, since it creates measureDc and selects the font that the
// measuring methods count on.
void EditControl::FontChanged() {
    if (measureDc == nullptr)
        measureDc = CreateCompatibleDC(nullptr);
    SelectObject(measureDc, FontOf(this));
    TEXTMETRICW tm{};
    // At least 1, because VisibleLines and CharOfPoint divide by it.
    if (GetTextMetricsW(measureDc, &tm))
        lineHeight = std::max<int>(1, tm.tmHeight);
    // Dropped so that a bold font belonging to the former font is not used further.
    if (boldFont != nullptr) {
        DeleteObject(boldFont);
        boldFont = nullptr;
    }
    layoutDirty = true;
}

// A password edit yields one passwordChar for each character, so measured places still match text
// positions.
std::u16string EditControl::Shown(int from, int count) const {
    if (Password())
        return std::u16string(static_cast<size_t>(count), passwordChar);
    return text.substr(from, count);
}

int EditControl::MeasureWidth(const std::u16string& s) {
    SIZE sz{};
    if (s.empty() || !GetTextExtentPoint32W(measureDc, s.c_str(), static_cast<int>(s.size()), &sz))
        return 0;
    return sz.cx;
}

// Entry k is the right edge of character from + k, counted from the start of the range: widths 5,
// 7 and 6 give 5, 12, 18. Callers read a left edge from the entry before, or take 0 for the first
// character.
std::vector<int> EditControl::Extents(int from, int count) {
    std::vector<int> out(static_cast<size_t>(count), 0);
    if (count <= 0)
        return out;
    std::u16string s = Shown(from, count);
    SIZE sz{};
    // While the formats do not match the text one to one, a rich edit is measured as a single run
    // in the control's font.
    if (!rich || charFormat.size() != text.size()) {
        GetTextExtentExPointW(measureDc, s.c_str(), count, 0, nullptr, out.data(), &sz);
        return out;
    }
    // A rich edit measures each run in its own weight.
    int x = 0;
    for (int i = 0; i < count;) {
        uint16_t f = charFormat[from + i];
        int j = i;
        while (j < count && charFormat[from + j] == f)
            ++j;
        HFONT old = SelectObject(measureDc, RichFontFor(this, formats[f]));
        GetTextExtentExPointW(measureDc, s.c_str() + i, j - i, 0, nullptr, out.data() + i, &sz);
        // The control's own font goes back in, since MeasureWidth and the plain path use whatever
        // measureDc holds.
        SelectObject(measureDc, old);
        // Each run is measured from 0 and then shifted by the runs before it: after a run ending
        // at 12, edges 8 and 15 become 20 and 27.
        for (int k = i; k < j; ++k)
            out[k] += x;
        x = out[j - 1];
        i = j;
    }
    return out;
}

// A rectangle that was set is used as it is, without the margins. Otherwise the margins come off
// the client area, and the right edge never falls left of the left one.
RECT EditControl::FormatRect() {
    if (hasFormatRect)
        return formatRect;
    RECT r{};
    GetClientRect(hwnd, &r);
    r.left += marginLeft;
    r.right = std::max(r.left, r.right - marginRight);
    return r;
}

// Splits the text from start to end, which must not be empty and excludes its break; breakLen goes
// to the last line alone. With characters 10 wide and a width of 50, "the cat sat" becomes "the ",
// "cat " and "sat".
void EditControl::WrapParagraph(int start, int end, int breakLen, int width) {
    std::vector<int> ext = Extents(start, end - start);
    int lineStart = start;
    while (lineStart < end) {
        // The right edge of the character before this line, subtracted so that widths count from
        // the line's own start.
        int base = lineStart == start ? 0 : ext[lineStart - start - 1];
        if (ext[end - start - 1] - base <= width)
            break;
        // The most characters that fit, then back to the last delimiter among them; spaces
        // after it stay on the line even past the edge.
        int fit = lineStart;
        while (fit < end && ext[fit - start] - base <= width)
            ++fit;
        int cut = fit;
        while (cut > lineStart && !IsDelimiter(cut - 1))
            --cut;
        // No delimiter fits, so the word itself is split where the room ends. At least one
        // character is taken, or a view narrower than a character would loop forever.
        if (cut == lineStart)
            cut = std::max(fit, lineStart + 1);
        while (cut < end && IsDelimiter(cut))
            ++cut;
        // Only delimiters were left, and they stay on the last line instead of making one of their
        // own.
        if (cut >= end)
            break;
        lines.push_back(EditLine{lineStart, cut - lineStart, 0});
        lineStart = cut;
    }
    lines.push_back(EditLine{lineStart, end - lineStart, breakLen});
}

// Rebuilds the lines if something marked them stale. Afterwards there is at least one line, even
// for an empty text, which the clamps to lines.size() - 1 depend on.
void EditControl::EnsureLayout() {
    if (!layoutDirty)
        return;
    layoutDirty = false;
    // The cached extents belong to the old lines and must go with them.
    extentsLine = -1;
    lines.clear();
    if (!Multiline()) {
        lines.push_back(EditLine{0, Length(), 0});
        return;
    }
    DWORD st = Style();
    bool wrap = !(st & ES_AUTOHSCROLL) && !(st & WS_HSCROLL);
    RECT fr = FormatRect();
    int width = std::max<int>(1, fr.right - fr.left);
    int len = Length();
    int pos = 0;
    // A text ending in a break gets an empty last line, where the caret can stand: "ab\r\n" gives
    // a line at 0 with length 2 and break 2, then one at 4 with length 0.
    for (;;) {
        int e = pos;
        while (e < len && text[e] != u'\r' && text[e] != u'\n')
            ++e;
        int br = LineEndLength(e);
        if (wrap && e > pos)
            WrapParagraph(pos, e, br, width);
        else
            lines.push_back(EditLine{pos, e - pos, br});
        if (br == 0)
            break;
        pos = e + br;
    }
}

int EditControl::LineOfChar(int pos) {
    EnsureLayout();
    auto it = std::upper_bound(lines.begin(), lines.end(), pos,
                               [](int p, const EditLine& l) { return p < l.start; });
    return it == lines.begin() ? 0 : static_cast<int>(it - lines.begin()) - 1;
}

// Holds the extents of one line at a time: the returned reference shows other values once another
// line is asked for or the layout is rebuilt. The line must exist.
const std::vector<int>& EditControl::LineExtents(int line) {
    EnsureLayout();
    if (line != extentsLine) {
        extents = Extents(lines[line].start, lines[line].length);
        extentsLine = line;
    }
    return extents;
}

int EditControl::AlignOffset(int line) {
    DWORD st = Style() & (ES_CENTER | ES_RIGHT);
    if (st == ES_LEFT)
        return 0;
    RECT fr = FormatRect();
    const std::vector<int>& ext = LineExtents(line);
    // In a width of 200, a line of 80 leaves 120: centred it starts at 60, right-aligned at 120. A
    // line with no room to spare starts at 0, so its beginning can still be reached by scrolling.
    int room = (fr.right - fr.left) - (ext.empty() ? 0 : ext.back());
    if (room <= 0)
        return 0;
    return (st & ES_CENTER) ? room / 2 : room;
}

// Counted from the start of the line's text, without alignment or scroll, which PosOfChar adds. A
// position inside the break gives the line's end.
int EditControl::XOfChar(int pos) {
    int line = LineOfChar(pos);
    const std::vector<int>& ext = LineExtents(line);
    int k = std::clamp(pos - lines[line].start, 0, lines[line].length);
    return k == 0 ? 0 : ext[k - 1];
}

// A binary search over the characters' middles. With edges 10, 20 and 30, x = 14 gives 1 and x =
// 15 gives 2; an x beyond either end gives 0 or the line's length.
int EditControl::CharOfX(int line, int x) {
    const std::vector<int>& ext = LineExtents(line);
    int n = lines[line].length;
    // The boundary nearest to x: before a character while x is in its left half.
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int left = mid == 0 ? 0 : ext[mid - 1];
        int right = ext[mid];
        if (x < (left + right + 1) / 2)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// In client coordinates; the point may lie outside the view when the character is scrolled away.
POINT EditControl::PosOfChar(int pos) {
    RECT fr = FormatRect();
    int line = LineOfChar(pos);
    int x = fr.left + AlignOffset(line) + XOfChar(pos) - scrollX;
    int y = fr.top + (line - (Multiline() ? firstLine : 0)) * lineHeight;
    return POINT{x, y};
}

int EditControl::CharOfPoint(POINT pt) {
    EnsureLayout();
    RECT fr = FormatRect();
    int line = 0;
    if (Multiline()) {
        int dy = pt.y - fr.top;
        // Integer division rounds towards zero, so points above the rectangle are counted
        // separately: with a line height of 16, dy of -1 and -16 give row -1, and -17 gives -2.
        int row = dy < 0 ? -1 - (-dy - 1) / lineHeight : dy / lineHeight;
        line = std::clamp(firstLine + row, 0, static_cast<int>(lines.size()) - 1);
    }
    int x = pt.x - fr.left + scrollX - AlignOffset(line);
    return lines[line].start + CharOfX(line, x);
}

// Counts whole lines only, and at least one, so that paging and caret scrolling still move in a
// very low view.
int EditControl::VisibleLines() {
    RECT fr = FormatRect();
    return std::max(1, static_cast<int>(fr.bottom - fr.top) / lineHeight);
}

void EditControl::FitScrollToWidth() {
    EnsureLayout();
    RECT fr = FormatRect();
    const int width = std::max<int>(1, fr.right - fr.left);
    int widest = 0;
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
        const std::vector<int>& ext = LineExtents(l);
        widest = std::max(widest, AlignOffset(l) + (ext.empty() ? 0 : ext.back()));
    }
    // The extra pixel leaves room for the caret after the last character: with a widest line of
    // 300 and a width of 200 the limit is 101, which puts x = 300 on pixel 199.
    // EditOnScrollRequest uses the same bound.
    const int most = std::max(0, widest - width + 1);
    if (scrollX > most) {
        scrollX = most;
        InvalidateAll();
    }
}

void EditControl::ScrollCaretIntoView() {
    EnsureLayout();
    int oldFirst = firstLine, oldX = scrollX;
    int line = LineOfChar(caret);
    if (Multiline()) {
        int vis = VisibleLines();
        if (line < firstLine)
            firstLine = line;
        else if (line >= firstLine + vis)
            firstLine = line - vis + 1;
        firstLine = std::clamp(firstLine, 0, std::max(0, static_cast<int>(lines.size()) - 1));
    }
    RECT fr = FormatRect();
    int width = std::max<int>(1, fr.right - fr.left);
    // Measured from the start of the unscrolled text, as scrollX is. With a width of 200 and no
    // scroll, a caret at 250 sets scrollX to 101; going back to 90 then sets it to 40.
    int x = AlignOffset(line) + XOfChar(caret);
    // Sideways the view jumps a quarter of its width, so typing does not scroll at every key.
    if (x < scrollX)
        scrollX = std::max(0, x - width / 4);
    else if (x > scrollX + width - 1)
        scrollX = x - width + 1 + width / 4;
    if (firstLine != oldFirst || scrollX != oldX)
        InvalidateAll();
}

// A thread has one caret for all its windows, so it is moved only while this edit has the focus.
void EditControl::PlaceCaret() {
    if (!focused)
        return;
    POINT p = PosOfChar(caret);
    SetCaretPos(p.x, p.y);
}

// No erasing is asked for, as Paint fills the background itself. The scroll bars are synced here,
// which may lay out the text, so change the text and set layoutDirty first.
void EditControl::InvalidateAll() {
    InvalidateRect(hwnd, nullptr, FALSE);
    SyncScrollBars();
}

void EditControl::InvalidateLine(int line) {
    RECT fr = FormatRect();
    RECT row{};
    GetClientRect(hwnd, &row);
    row.top = fr.top + (line - (Multiline() ? firstLine : 0)) * lineHeight;
    row.bottom = row.top + lineHeight;
    InvalidateRect(hwnd, &row, FALSE);
    SyncScrollBars();
}

// Tells whether the text would fit without scrolling that the styles do not allow. The candidate
// comes by value because the multi-line trial swaps it with the real text.
bool EditControl::FitsView(std::u16string candidate) {
    DWORD st = Style();
    if (!Multiline()) {
        if (st & ES_AUTOHSCROLL)
            return true;
        RECT fr = FormatRect();
        std::u16string shown = Password() ? std::u16string(candidate.size(), passwordChar) : candidate;
        return MeasureWidth(shown) <= fr.right - fr.left;
    }
    if (st & ES_AUTOVSCROLL)
        return true;
    // The candidate stands in as the text just long enough to count its lines. After the swap back
    // the layout is marked stale again, or the trial's lines would be kept for the real text.
    text.swap(candidate);
    layoutDirty = true;
    EnsureLayout();
    size_t n = lines.size();
    text.swap(candidate);
    layoutDirty = true;
    return n <= static_cast<size_t>(VisibleLines());
}

void EditControl::Paint(HDC hdc, const RECT& dirty) {
    EnsureLayout();
    DWORD st = Style();
    bool grey = (st & ES_READONLY) || !IsWindowEnabled(hwnd);
    SetTextColor(hdc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(hdc, GetSysColor(grey ? COLOR_BTNFACE : COLOR_WINDOW));
    // Only a brush made here is also held in own and deleted at the end; those from the parent or
    // the system are not ours.
    HBRUSH brush = nullptr;
    HBRUSH own = nullptr;
    if (HWND parent = GetParent(hwnd))
        brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                      reinterpret_cast<WPARAM>(hdc),
                                                      reinterpret_cast<LPARAM>(hwnd)));
    // A disabled edit's text is grey whatever colour the parent's answer chose, as on the system
    // the programs were written for; a read-only one keeps the parent's colour.
    if (!IsWindowEnabled(hwnd))
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    if (rich && !autoBackground)
        brush = own = CreateSolidBrush(background);
    if (brush == nullptr)
        brush = GetSysColorBrush(grey ? COLOR_BTNFACE : COLOR_WINDOW);
    // Read back after the parent has answered, since its handler may have set another colour on
    // the DC.
    COLORREF textColor = GetTextColor(hdc);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, brush);
    HFONT oldFont = SelectObject(hdc, FontOf(this));
    SetBkMode(hdc, TRANSPARENT);
    RECT fr = FormatRect();
    // Without the focus the selection is hidden, unless ES_NOHIDESEL keeps it in view.
    bool showSel = anchor != caret && (focused || (st & ES_NOHIDESEL));
    int lo = SelMin(), hi = SelMax();
    if (text.empty() && !cue.empty() && !Multiline() && (!focused || cueWithFocus)) {
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
        ExtTextOutW(hdc, fr.left, fr.top, ETO_CLIPPED, &fr, cue.c_str(), static_cast<UINT>(cue.size()),
                    nullptr);
    }
    int top = Multiline() ? firstLine : 0;
    for (int l = top; l < static_cast<int>(lines.size()); ++l) {
        int y = fr.top + (l - top) * lineHeight;
        if (y >= fr.bottom || y >= dirty.bottom)
            break;
        if (y + lineHeight <= dirty.top)
            continue;
        const EditLine line = lines[l];
        int x0 = fr.left + AlignOffset(l) - scrollX;
        // A selection covering only the line's break does not count, as the break is outside
        // line.length.
        bool lineSelected = showSel && lo < line.start + line.length && hi > line.start;
        if (!rich && !lineSelected) {
            // One run: no need to know where each character stands.
            SetTextColor(hdc, textColor);
            std::u16string s = Shown(line.start, line.length);
            ExtTextOutW(hdc, x0, y, ETO_CLIPPED, &fr, s.c_str(), static_cast<UINT>(s.size()), nullptr);
            continue;
        }
        // A copy, because LineExtents hands out a cache that a call for another line overwrites.
        const std::vector<int> ext = LineExtents(l);
        // Draws runs that are alike in selection and format. On a line from 0 to 10 with 3 to 6
        // selected they are 0 to 3, 3 to 6 and 6 to 10, each split again where the format changes.
        for (int a = line.start; a < line.start + line.length;) {
            bool sel = showSel && a >= lo && a < hi;
            int b = line.start + line.length;
            if (showSel && a < lo)
                b = std::min(b, lo);
            else if (showSel && a < hi)
                b = std::min(b, hi);
            if (rich && charFormat.size() == text.size()) {
                int c = a;
                while (c < b && charFormat[c] == charFormat[a])
                    ++c;
                b = c;
            }
            // Both edges come from the line's measured extents, so the text and its highlight
            // stand where PosOfChar and CharOfPoint place the characters.
            int xa = x0 + (a == line.start ? 0 : ext[a - line.start - 1]);
            int xb = x0 + ext[b - line.start - 1];
            COLORREF color = textColor;
            HFONT runFont = nullptr;
            if (rich && charFormat.size() == text.size()) {
                const EditCharFormat& f = formats[charFormat[a]];
                if (!f.autoColor)
                    color = f.color;
                runFont = SelectObject(hdc, RichFontFor(this, f));
            }
            // Comes after the format's colour, so selected text has the highlight colour whatever
            // its format says.
            if (sel) {
                RECT hl{xa, y, xb, y + lineHeight};
                FillRect(hdc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
                color = GetSysColor(COLOR_HIGHLIGHTTEXT);
            }
            SetTextColor(hdc, color);
            std::u16string s = Shown(a, b - a);
            ExtTextOutW(hdc, xa, y, ETO_CLIPPED, &fr, s.c_str(), static_cast<UINT>(s.size()), nullptr);
            // The former font goes back before the next run, so no run's font is still selected
            // when the loop ends.
            if (runFont != nullptr)
                SelectObject(hdc, runFont);
            a = b;
        }
    }
    if (focused && anchor == caret) {
        POINT p = PosOfChar(caret);
        RECT bar{p.x, p.y, p.x + 1, p.y + lineHeight};
        FillRect(hdc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SelectObject(hdc, oldFont);
    if (own != nullptr)
        DeleteObject(own);
}

} // namespace NER::gui
