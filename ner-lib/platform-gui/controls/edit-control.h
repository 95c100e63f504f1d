// The "Edit" control and the rich edit classes over it. Internal to platform-gui.
//
// What the control does (the tests hold it to this):
// - Text is UTF-16. A line ends at "\r\n", a lone "\r" or a lone "\n"; Enter in a multi-line
//   edit inserts "\r\n" ("\r" in a rich edit, which keeps one "\r" per paragraph and hands out
//   "\r\n" through WM_GETTEXT and GT_USECRLF). A single-line edit refuses Enter and Tab, and a
//   paste there stops at the first line end.
// - Multi-line edits without ES_AUTOHSCROLL wrap at spaces (or where the word-break procedure
//   of EM_SETWORDBREAKPROC says); with it, lines run on and the view scrolls sideways.
//   Without ES_AUTOHSCROLL a single-line edit refuses text that would not fit its width, and
//   without ES_AUTOVSCROLL a multi-line one refuses text that would not fit its height; both
//   send EN_MAXTEXT then, as they do when text passes EM_LIMITTEXT's limit (32,767 at first).
//   WM_SETTEXT is not limited.
// - Selection: an anchor and a caret (EM_SETSEL(a, c) sets them; EM_GETSEL answers the lower
//   and the higher). The mouse sets the caret, Shift+click and a drag with the button held
//   extend it, a double click selects a word. Left/Right (Ctrl: by words), Up/Down (by lines;
//   in a single-line edit as Left/Right), Home/End (Ctrl: the whole text), Page Up/Down move
//   the caret; with Shift they extend the selection, without it a selection collapses to the
//   end the key points to. Ctrl+A selects everything.
// - Changes by the user: typing, Backspace and Delete ("\r\n" goes as one), Ctrl+X or
//   Shift+Delete cut, Ctrl+C or Ctrl+Insert copy, Ctrl+V or Shift+Insert paste, Ctrl+Z undo.
//   Each change sends EN_UPDATE and then EN_CHANGE to the parent (WM_COMMAND, the control's id
//   and code in wParam, the control in lParam); a change through WM_SETTEXT sends them only
//   for a single-line edit. ES_READONLY refuses the user's changes (copying still works), not
//   the program's (EM_REPLACESEL, WM_SETTEXT). ES_NUMBER lets only digits be typed. ES_PASSWORD
//   shows every character as the password character ('*' unless EM_SETPASSWORDCHAR) and never
//   hands its text out through the clipboard: WM_COPY and WM_CUT do nothing, nor do Ctrl+C,
//   Ctrl+X, Ctrl+Insert and Shift+Delete; nor through its accessible object, which gives no
//   value (E_ACCESSDENIED) and says it is protected.
// - Undo keeps one step: the last change, typing in a row being one change; undoing twice
//   redoes.
// - Focus: WM_SETFOCUS makes the caret and sends EN_SETFOCUS, WM_KILLFOCUS destroys it and
//   sends EN_KILLFOCUS. The selection shows only with the focus unless ES_NOHIDESEL. The
//   cue banner (EM_SETCUEBANNER, single-line only) shows in grey while the text is empty and
//   the control lacks the focus (also with it, when asked).
// - Scrolling follows the caret; the wheel scrolls a multi-line edit three lines a notch. A
//   multi-line edit's WS_VSCROLL and WS_HSCROLL bars follow the view and scroll it
//   (edit-scroll.cpp), with EN_VSCROLL and EN_HSCROLL.
// - WM_GETDLGCODE: characters, arrows and the selection on focus; a multi-line edit also wants
//   every key but Tab, Escape and (without ES_WANTRETURN) Enter.
// - Painting: the parent's WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC when read-only or disabled)
//   gives the brush and colours; the caret is drawn as a one-pixel bar without blinking.
#pragma once

#include <string>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui {

// One change that undo can take back: the text now at [pos, pos + insertedLen) replaced what
// `removed` holds.
struct EditUndo {
    bool valid = false;
    bool typing = false; // typed in a row: the next typed character joins it
    int pos = 0;
    int insertedLen = 0;
    std::u16string removed;
};

struct EditLine {
    int start = 0;
    int length = 0;   // without the line end
    int breakLen = 0; // the line end's characters (0 for a wrapped line)
};

// The colour and weight a rich edit keeps per character, for drawing.
struct EditCharFormat {
    COLORREF color = 0;
    bool autoColor = true;
    WORD weight = FW_NORMAL;
    bool operator==(const EditCharFormat&) const = default;
};

struct EditControl {
    HWND hwnd = nullptr;
    bool rich = false;
    std::u16string text;
    int anchor = 0;
    int caret = 0;
    int limit = 0x7FFF;
    bool modified = false;
    bool focused = false;
    bool tracking = false; // the left button is down and selecting
    HFONT font = nullptr;
    char16_t passwordChar = u'*';
    int marginLeft = 1;
    int marginRight = 1;
    bool hasFormatRect = false;
    RECT formatRect{};
    int firstLine = 0; // multi-line: the top line shown
    int scrollX = 0;   // pixels scrolled sideways
    int goalX = -1;    // the x Up and Down keep, -1 for the caret's own
    std::u16string cue;
    bool cueWithFocus = false;
    EDITWORDBREAKPROCW wordBreak = nullptr;
    EditUndo undo;
    // Layout, remade when dirty.
    std::vector<EditLine> lines;
    bool layoutDirty = true;
    int lineHeight = 16;
    HDC measureDc = nullptr;
    int extentsLine = -1; // the line whose extents are cached
    std::vector<int> extents;
    // Rich edit.
    DWORD eventMask = 0;
    DWORD editStyle = 0;
    bool autoBackground = true;
    COLORREF background = 0;
    std::vector<EditCharFormat> formats; // the table the per-character indexes name
    std::vector<uint16_t> charFormat;    // one index a character
    uint16_t insertFormat = 0;           // what typed text gets
    HFONT boldFont = nullptr;
    bool syncingBars = false; // SyncScrollBars runs (a bar's change may come back to it)

    DWORD Style() const;
    bool Multiline() const { return (Style() & ES_MULTILINE) != 0; }
    bool Password() const { return (Style() & ES_PASSWORD) != 0 && !Multiline(); }
    int SelMin() const { return anchor < caret ? anchor : caret; }
    int SelMax() const { return anchor < caret ? caret : anchor; }
    int Length() const { return static_cast<int>(text.size()); }

    // --- text (edit-text.cpp) ---
    // Replaces the selection; user changes honour the limit, the read-only style and the
    // size of the view. False (and EN_MAXTEXT when the limit or the view stopped it) when
    // nothing was put in.
    bool ReplaceSelection(std::u16string insert, bool byUser, bool canUndo, bool typing);
    void SetText(const std::u16string& value);
    bool Undo();
    void Copy();
    void Cut();
    void Paste();
    void Clear();
    void SetSelection(int newAnchor, int newCaret);
    int LineEndLength(int pos) const; // the line end starting at pos (0, 1 or 2)
    int WordLeft(int pos);
    int WordRight(int pos);
    bool IsDelimiter(int pos);
    std::u16string TextWithCrLf(int from, int to) const;

    // --- layout and view (edit-view.cpp) ---
    void EnsureLayout();
    RECT FormatRect();
    int LineOfChar(int pos);
    // The x of a character on its line, formatting-rect coordinates without scrolling.
    int XOfChar(int pos);
    int CharOfX(int line, int x);
    POINT PosOfChar(int pos);  // client coordinates, scrolling included
    int CharOfPoint(POINT pt); // the nearest character to a client point
    int VisibleLines();
    void ScrollCaretIntoView();
    // A view that grew shows what it can: scrolled no further than its widest line needs.
    void FitScrollToWidth();
    void PlaceCaret();
    void InvalidateAll();
    void InvalidateLine(int line);
    void Paint(HDC hdc, const RECT& dirty);
    void FontChanged();
    std::u16string Shown(int from, int count) const; // the password character in a password edit
    int MeasureWidth(const std::u16string& s);
    const std::vector<int>& LineExtents(int line);
    std::vector<int> Extents(int from, int count);
    int AlignOffset(int line);
    void WrapParagraph(int start, int end, int breakLen, int width);
    bool FitsView(std::u16string candidate);

    // --- scroll bars (edit-scroll.cpp) ---
    // Sets the WS_VSCROLL and WS_HSCROLL bars to the view.
    void SyncScrollBars();

    // --- notifications (edit-proc.cpp) ---
    // False when the control went away meanwhile (the parent destroyed it).
    bool Notify(WORD code);
};

EditControl* EditOf(HWND hwnd);
// WM_VSCROLL and WM_HSCROLL from the edit's own bars.
LRESULT EditOnScrollRequest(EditControl* e, UINT msg, WPARAM wp);
// EN_VSCROLL for a turn of the wheel; false when the control went away meanwhile.
bool EditNotifyWheel(EditControl* e);
LRESULT EditHandleMessage(EditControl* e, UINT msg, WPARAM wp, LPARAM lp);
// The rich edit messages; true when msg is one of them (rich edit.cpp).
bool RichEditMessage(EditControl* e, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
void RichKeepFormats(EditControl* e, int pos, int removed, int inserted);
HFONT RichFontFor(EditControl* e, const EditCharFormat& f);
// Registers "Edit", "RichEdit20W" and "RICHEDIT" as the layer's own classes, under the layer's
// lock (the layer's set-up calls it).
void RegisterEditClassesLocked();

} // namespace NER::gui
