// The edit control's text: replacing the selection under the limit and the read-only style,
// the one-step undo, the clipboard commands, word boundaries.
#include <algorithm>
#include <cstring>

#include "platform-gui/controls/edit-control.h"

namespace NER::gui {

namespace {

// A rich edit keeps one "\r" per paragraph.
std::u16string ToRichBreaks(const std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The index moves on to the "\n" of a pair, which the next line then turns into the single
        // "\r"; a lone "\n" becomes "\r" too. So "a\r\nb\nc" comes out as "a\rb\rc".
        if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n')
            ++i;
        out += s[i] == u'\n' ? u'\r' : s[i];
    }
    return out;
}

// What the clipboard holds as text, without its terminator; empty when it holds none.
std::u16string ClipboardText(HWND owner) {
    std::u16string out;
    if (!OpenClipboard(owner))
        return out;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data != nullptr) {
        // GlobalSize may report more than was asked for, so it only bounds the search for the
        // terminator; a block without one is taken whole.
        SIZE_T bytes = GlobalSize(data);
        const auto* p = static_cast<const char16_t*>(GlobalLock(data));
        if (p != nullptr) {
            size_t n = bytes / sizeof(char16_t);
            size_t len = 0;
            while (len < n && p[len] != 0)
                ++len;
            out.assign(p, len);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return out;
}

// Goes straight to DefWindowProcW, so the control's own WM_SETTEXT handling is not entered again.
// Call it after each change of the text.
void MirrorWindowText(EditControl* e) {
    // Other threads read a window's text from the layer's record, without a message.
    std::u16string t = e->rich ? e->TextWithCrLf(0, e->Length()) : e->text;
    DefWindowProcW(e->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
}

} // namespace

DWORD EditControl::Style() const {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

// Gives 2 for "\r\n", 1 for a lone "\r" or "\n", and 0 for anything else, the end of the text
// included. EnsureLayout relies on that 0 to end its loop.
int EditControl::LineEndLength(int pos) const {
    if (pos < 0 || pos >= Length())
        return 0;
    if (text[pos] == u'\r')
        return pos + 1 < Length() && text[pos + 1] == u'\n' ? 2 : 1;
    return text[pos] == u'\n' ? 1 : 0;
}

std::u16string EditControl::TextWithCrLf(int from, int to) const {
    from = std::clamp(from, 0, Length());
    to = std::clamp(to, from, Length());
    if (!rich)
        return text.substr(from, to - from);
    std::u16string out;
    out.reserve(to - from);
    for (int i = from; i < to; ++i) {
        out += text[i];
        // A "\r" that already has its "\n" is not given a second one.
        if (text[i] == u'\r' && (i + 1 >= Length() || text[i + 1] != u'\n'))
            out += u'\n';
    }
    return out;
}

// Returns true once the text has changed, even if a notification then ends the method early, and
// false when it is left as it was. Both ends of the selection collapse to the end of what was put
// in.
bool EditControl::ReplaceSelection(std::u16string insert, bool byUser, bool canUndo, bool typing) {
    if (byUser && (Style() & ES_READONLY)) {
        MessageBeep(0);
        return false;
    }
    if (rich)
        insert = ToRichBreaks(insert);
    int lo = SelMin(), hi = SelMax();
    // The length outside the selection, which is what remains beside the insert. With a limit of
    // 10, 9 characters and 2 of them selected, keep is 7 and an insert of 5 is cut to 3.
    int64_t keep = Length() - (hi - lo);
    bool stopped = false;
    // Only what is put in counts against the limit: a text set past it may still shrink.
    if (!insert.empty() && keep + static_cast<int64_t>(insert.size()) > limit) {
        insert.resize(static_cast<size_t>(std::max<int64_t>(0, limit - keep)));
        stopped = true;
    }
    // Unlike the limit, the view's size refuses the insert whole instead of cutting it short.
    if (byUser && !insert.empty() && !rich) {
        std::u16string candidate = text;
        candidate.replace(lo, hi - lo, insert);
        if (!FitsView(std::move(candidate))) {
            insert.clear();
            stopped = true;
        }
    }
    // With a selection the method goes on even if the insert was cut to nothing, and the selected
    // text is removed.
    if (insert.empty() && lo == hi) {
        if (stopped)
            Notify(EN_MAXTEXT);
        return false;
    }
    // Typing within one line of a view that stays put repaints that line alone.
    EnsureLayout();
    bool wrapping = Multiline() && !(Style() & (ES_AUTOHSCROLL | WS_HSCROLL));
    auto breaks = [](const std::u16string& s) { return s.find_first_of(u"\r\n") != std::u16string::npos; };
    bool inLine = !wrapping && !breaks(insert) && !breaks(text.substr(lo, hi - lo));
    // Noted before the text changes and compared after ScrollCaretIntoView has laid it out again;
    // a difference means more than one line has to be repainted.
    size_t linesBefore = lines.size();
    int lineBefore = LineOfChar(lo), firstBefore = firstLine, scrollBefore = scrollX;
    if (!canUndo) {
        // The old record's positions would not fit the text after this change, so it is dropped.
        undo = EditUndo{};
    } else if (typing && undo.valid && undo.typing && lo == hi && undo.pos + undo.insertedLen == lo) {
        // Typing that carries on where the last key ended grows the same record: a key at 5
        // records position 5, length 1, and the next at 6 makes the length 2. One undo then takes
        // back the whole stretch.
        undo.insertedLen += static_cast<int>(insert.size());
    } else {
        undo = EditUndo{true, typing, lo, static_cast<int>(insert.size()), text.substr(lo, hi - lo)};
    }
    text.replace(lo, hi - lo, insert);
    // Runs after the text has changed: Extents and Paint use charFormat only while it has one
    // entry for each character.
    if (rich)
        RichKeepFormats(this, lo, hi - lo, static_cast<int>(insert.size()));
    anchor = caret = lo + static_cast<int>(insert.size());
    modified = true;
    // Must be set before ScrollCaretIntoView, which would otherwise work with the old lines.
    layoutDirty = true;
    goalX = -1;
    ScrollCaretIntoView();
    if (inLine && lines.size() == linesBefore && firstLine == firstBefore && scrollX == scrollBefore)
        InvalidateLine(lineBefore);
    else
        InvalidateAll();
    PlaceCaret();
    // Done before the notifications, so the parent's handlers already find the new text in the
    // record.
    MirrorWindowText(this);
    // After a false answer no member is touched any more.
    if (!Notify(EN_UPDATE) || !Notify(EN_CHANGE))
        return true;
    if (stopped)
        Notify(EN_MAXTEXT);
    return true;
}

// Neither the limit nor the read-only style applies here, and the undo record is dropped.
void EditControl::SetText(const std::u16string& value) {
    text = rich ? ToRichBreaks(value) : value;
    if (rich) {
        charFormat.assign(text.size(), insertFormat);
    }
    anchor = caret = 0;
    modified = false;
    undo = EditUndo{};
    firstLine = 0;
    scrollX = 0;
    goalX = -1;
    layoutDirty = true;
    InvalidateAll();
    PlaceCaret();
    MirrorWindowText(this);
    // A multi-line edit keeps quiet about a text the program set.
    if (!Multiline() && Notify(EN_UPDATE))
        Notify(EN_CHANGE);
}

bool EditControl::Undo() {
    if (!undo.valid)
        return false;
    // The record is clamped to the present text, so the replacement cannot reach past its end.
    int pos = std::clamp(undo.pos, 0, Length());
    int n = std::clamp(undo.insertedLen, 0, Length() - pos);
    // Kept to build the opposite record. If "cat" was typed over "dog", undo restores "dog" and
    // records "cat" as removed, so a second undo brings "cat" back.
    std::u16string inserted = text.substr(pos, n);
    text.replace(pos, n, undo.removed);
    if (rich)
        RichKeepFormats(this, pos, n, static_cast<int>(undo.removed.size()));
    // The restored text ends up selected, with the caret at its end.
    anchor = pos;
    caret = pos + static_cast<int>(undo.removed.size());
    // Undoing again puts back what this took away.
    undo = EditUndo{true, false, pos, static_cast<int>(undo.removed.size()), inserted};
    modified = true;
    layoutDirty = true;
    goalX = -1;
    ScrollCaretIntoView();
    InvalidateAll();
    PlaceCaret();
    MirrorWindowText(this);
    if (Notify(EN_UPDATE))
        Notify(EN_CHANGE);
    return true;
}

void EditControl::Copy() {
    int lo = SelMin(), hi = SelMax();
    if (lo == hi)
        return;
    std::u16string s = TextWithCrLf(lo, hi);
    // The clipboard takes movable memory, and the text needs room for its terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(char16_t));
    if (block == nullptr)
        return;
    auto* p = static_cast<char16_t*>(GlobalLock(block));
    std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    GlobalUnlock(block);
    // The block stays ours to free until SetClipboardData succeeds; from then on the system owns
    // it.
    if (!OpenClipboard(hwnd)) {
        GlobalFree(block);
        return;
    }
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr)
        GlobalFree(block);
    CloseClipboard();
}

void EditControl::Cut() {
    if (Style() & ES_READONLY)
        return;
    Copy();
    Clear();
}

// Without a selection nothing is deleted. The read-only check and the undo record come from
// ReplaceSelection.
void EditControl::Clear() {
    if (SelMin() == SelMax())
        return;
    ReplaceSelection(std::u16string(), true, true, false);
}

void EditControl::Paste() {
    if (Style() & ES_READONLY) {
        MessageBeep(0);
        return;
    }
    std::u16string s = ClipboardText(hwnd);
    if (!Multiline()) {
        // A single-line edit takes the text up to the first break: "one\r\ntwo" pastes "one", and
        // a text starting with a break pastes nothing.
        size_t end = s.find_first_of(u"\r\n");
        if (end != std::u16string::npos)
            s.resize(end);
    }
    // An empty insert passed on would delete the selection.
    if (s.empty())
        return;
    ReplaceSelection(s, true, true, false);
}

// The anchor may lie after the caret; the order is kept, and SelMin and SelMax give the sorted
// ends.
void EditControl::SetSelection(int newAnchor, int newCaret) {
    anchor = std::clamp(newAnchor, 0, Length());
    caret = std::clamp(newCaret, 0, Length());
    goalX = -1;
    ScrollCaretIntoView();
    InvalidateAll();
    PlaceCaret();
}

// Positions outside the text count as delimiters. A word-break procedure, when set, replaces the
// built-in set of space, tab and line breaks.
bool EditControl::IsDelimiter(int pos) {
    if (pos < 0 || pos >= Length())
        return true;
    if (wordBreak != nullptr)
        return wordBreak(text.data(), pos, Length(), WB_ISDELIMITER) != 0;
    char16_t c = text[pos];
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

int EditControl::WordLeft(int pos) {
    if (wordBreak != nullptr)
        return std::clamp(wordBreak(text.data(), pos, Length(), WB_LEFT), 0, Length());
    // First back over delimiters, then over the word before them: in "one two " this goes from 8
    // to 7, then to 4.
    int p = pos;
    while (p > 0 && IsDelimiter(p - 1))
        --p;
    while (p > 0 && !IsDelimiter(p - 1))
        --p;
    return p;
}

int EditControl::WordRight(int pos) {
    if (wordBreak != nullptr)
        return std::clamp(wordBreak(text.data(), pos, Length(), WB_RIGHT), 0, Length());
    int p = pos;
    // From a break the step covers just that break, with both characters of "\r\n". Elsewhere it
    // passes the rest of the word and the blanks after it but halts before a break: "ab  cd" goes
    // from 0 to 4.
    if (int br = LineEndLength(p); br > 0)
        return p + br;
    while (p < Length() && !IsDelimiter(p))
        ++p;
    while (p < Length() && IsDelimiter(p) && LineEndLength(p) == 0)
        ++p;
    return p;
}

} // namespace NER::gui
