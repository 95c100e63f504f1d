// The edit control's window procedure: the EM_ messages, keys, mouse, focus and painting, the
// notifications to the parent, and the registration of the edit classes.
#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <optional>

#include "platform-gui/backend/layer.h"
#include "platform-gui/controls/edit-control.h"
#include "platform-gui/user/user-state.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// The key of the control's object in its window's object slot.
const char kEditKey = 0;

// GetKeyState answers a signed SHORT whose top bit is set while the key is down, so a held key
// reads as a negative number.
bool KeyDown(int vk) {
    return GetKeyState(vk) < 0;
}

// Steps back over "\r\n" as one unit, so the caret does not stop between the two: in "a\r\nb",
// position 3 goes to 1. At position 0 it stays at 0.
int PrevChar(const EditControl* e, int pos) {
    if (pos >= 2 && e->text[pos - 2] == u'\r' && e->text[pos - 1] == u'\n')
        return pos - 2;
    return std::max(0, pos - 1);
}

// LineEndLength is 0 for an ordinary character, which max turns into a step of 1; "\r\n" gives a
// step of 2. The step stops at the end of the text.
int NextChar(const EditControl* e, int pos) {
    return std::min(e->Length(), pos + std::max(1, e->LineEndLength(pos)));
}

// The one path by which keys and the mouse move the caret. With extend the anchor stays put and
// the selection grows or shrinks; without it both ends meet at the new place. Since keepGoalX
// defaults to -1, a move that does not come from MoveLines forgets the x kept for Up and Down.
void MoveCaret(EditControl* e, int to, bool extend, int keepGoalX = -1) {
    to = std::clamp(to, 0, e->Length());
    e->caret = to;
    if (!extend)
        e->anchor = to;
    e->ScrollCaretIntoView();
    e->goalX = keepGoalX;
    e->InvalidateAll();
    e->PlaceCaret();
}

// Up and Down (and the page keys) keep the x the caret had before the first of them.
void MoveLines(EditControl* e, int delta, bool extend) {
    int line = e->LineOfChar(e->caret);
    // The line's alignment offset is part of x, so the same x can be looked up on a line aligned
    // differently. With an offset of 10 and the caret at 30, x is 40; on a target line whose
    // offset is 25, CharOfX is asked for 15.
    int x = e->goalX >= 0 ? e->goalX : e->AlignOffset(line) + e->XOfChar(e->caret);
    int target = std::clamp(line + delta, 0, static_cast<int>(e->lines.size()) - 1);
    int pos = e->lines[target].start + e->CharOfX(target, x - e->AlignOffset(target));
    // A page at least as long as the whole text goes to the very end and not just to the last line
    // at the same x: with 5 lines and a page of 8, the caret lands at Length().
    if (delta > 0 && delta >= static_cast<int>(e->lines.size()))
        pos = e->Length();
    // x is handed on as the new goal, so passing through a short line does not pull the caret to
    // the left for the lines after it.
    MoveCaret(e, pos, extend, x);
}

void OnKeyDown(EditControl* e, UINT vk) {
    bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
    bool multi = e->Multiline();
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
        bool back = vk == VK_LEFT || vk == VK_UP;
        // Only a multi-line edit moves by lines; in a single-line one Up and Down go on below as
        // Left and Right.
        if (multi && (vk == VK_UP || vk == VK_DOWN)) {
            MoveLines(e, back ? -1 : 1, shift);
            return;
        }
        // Without Shift an existing selection only collapses, to its lower or higher end, and the
        // caret goes no further on this key press.
        if (!shift && e->anchor != e->caret) {
            MoveCaret(e, back ? e->SelMin() : e->SelMax(), false);
            return;
        }
        int to = back ? (ctrl ? e->WordLeft(e->caret) : PrevChar(e, e->caret))
                      : (ctrl ? e->WordRight(e->caret) : NextChar(e, e->caret));
        MoveCaret(e, to, shift);
        return;
    }
    case VK_HOME:
    case VK_END: {
        int to;
        if (ctrl || !multi) {
            to = vk == VK_HOME ? 0 : e->Length();
        } else {
            const EditLine& l = e->lines[e->LineOfChar(e->caret)];
            // The length leaves out the line end, so End puts the caret before the "\r\n" and not
            // on the next line.
            to = vk == VK_HOME ? l.start : l.start + l.length;
        }
        MoveCaret(e, to, shift);
        return;
    }
    case VK_PRIOR:
    case VK_NEXT:
        if (multi)
            MoveLines(e, (vk == VK_PRIOR ? -1 : 1) * e->VisibleLines(), shift);
        return;
    case VK_DELETE:
        // Shift+Delete returns here even in a password edit, where it neither cuts nor deletes.
        if (shift) {
            if (!e->Password())
                e->Cut();
            return;
        }
        // The read-only test has to come before the caret is moved below, or a refused key would
        // still change the selection.
        if (e->Style() & ES_READONLY) {
            MessageBeep(0);
            return;
        }
        if (e->anchor == e->caret) {
            if (e->caret >= e->Length())
                return;
            // With nothing selected, the caret moves over the next character while the anchor
            // stays, which makes that character the selection that ReplaceSelection then removes.
            // A "\r\n" is taken whole.
            e->caret = NextChar(e, e->caret);
        }
        e->ReplaceSelection(std::u16string(), true, true, false);
        return;
    case VK_INSERT:
        if (ctrl && !e->Password())
            e->Copy();
        else if (shift)
            e->Paste();
        return;
    default:
        return;
    }
}

// Handles what arrives as characters; the navigation keys come through OnKeyDown. Ctrl with a
// letter arrives as the letter's number in the alphabet, so Ctrl+A is 1 and Ctrl+V is 0x16.
void OnChar(EditControl* e, char16_t ch) {
    DWORD st = e->Style();
    switch (ch) {
    case 0x01: // Ctrl+A
        e->SetSelection(0, e->Length());
        return;
    case 0x03: // Ctrl+C
        if (!e->Password())
            e->Copy();
        return;
    case 0x16: // Ctrl+V
        e->Paste();
        return;
    case 0x18: // Ctrl+X
        if (!e->Password())
            e->Cut();
        return;
    case 0x1A: // Ctrl+Z
        // The read-only style stops the user's Ctrl+Z here; EM_UNDO and WM_UNDO call Undo without
        // this test.
        if (!(st & ES_READONLY))
            e->Undo();
        return;
    case 0x08: // Backspace
        if (st & ES_READONLY) {
            MessageBeep(0);
            return;
        }
        if (e->anchor == e->caret) {
            if (e->caret == 0)
                return;
            // The mirror of Delete: the anchor steps back and the caret stays, so the character
            // before the caret becomes the selection to remove.
            e->anchor = PrevChar(e, e->caret);
        }
        e->ReplaceSelection(std::u16string(), true, true, false);
        return;
    case u'\r':
    case u'\n':
        // Both characters take the same path, so a lone "\n" from the keyboard also inserts the
        // edit's own kind of line end.
        if (!e->Multiline()) {
            MessageBeep(0);
            return;
        }
        e->ReplaceSelection(e->rich ? u"\r" : u"\r\n", true, true, false);
        return;
    case u'\t':
        if (e->Multiline())
            e->ReplaceSelection(u"\t", true, true, false);
        return;
    default:
        break;
    }
    // Drops the control characters not handled above, such as Escape (0x1B), so that they never
    // become text.
    if (ch < 0x20 || ch == 0x7F)
        return;
    // This test comes after the switch, so Backspace and the Ctrl shortcuts still work in a
    // digits-only edit.
    if ((st & ES_NUMBER) && !(ch >= u'0' && ch <= u'9')) {
        MessageBeep(0);
        return;
    }
    // Only the ASCII letters change case, by the fixed distance of 32 between the two alphabets
    // ('a' is 0x61, 'A' is 0x41); other letters go in as typed.
    if ((st & ES_UPPERCASE) && ch >= u'a' && ch <= u'z')
        ch = static_cast<char16_t>(ch - 32);
    else if ((st & ES_LOWERCASE) && ch >= u'A' && ch <= u'Z')
        ch = static_cast<char16_t>(ch + 32);
    // The last argument marks this as typing, which lets characters typed in a row join one undo
    // step. The other replacements in this function pass false.
    e->ReplaceSelection(std::u16string(1, ch), true, true, true);
}

// The coordinates are taken as signed, because a drag under capture can go left of or above the
// control and give negative values.
POINT PointOf(LPARAM lp) {
    return POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
}

LRESULT OnMouse(EditControl* e, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_LBUTTONDOWN: {
        // The handle is copied because e may already be freed when SetFocus returns; the test
        // after it may then compare the pointer but not follow it.
        HWND self = e->hwnd;
        if (!e->focused)
            SetFocus(self);
        // The parent may have destroyed the control on EN_SETFOCUS.
        if (EditOf(self) != e)
            return 0;
        int pos = e->CharOfPoint(PointOf(lp));
        MoveCaret(e, pos, (wp & MK_SHIFT) != 0);
        e->tracking = true;
        // The capture keeps the mouse messages coming when the drag leaves the control, including
        // the button's release that ends it.
        SetCapture(e->hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (e->tracking)
            MoveCaret(e, e->CharOfPoint(PointOf(lp)), true);
        return 0;
    case WM_LBUTTONUP:
        if (e->tracking) {
            // Cleared before the capture is released, since ReleaseCapture brings
            // WM_CAPTURECHANGED back to this control.
            e->tracking = false;
            ReleaseCapture();
        }
        return 0;
    case WM_LBUTTONDBLCLK: {
        int pos = e->CharOfPoint(PointOf(lp));
        // Both ends start at the character clicked and move apart until a delimiter or an end of
        // the text. In "one two" with the space as the delimiter, a click at 5 gives 4 to 7.
        int from = pos, to = pos;
        while (from > 0 && !e->IsDelimiter(from - 1))
            --from;
        while (to < e->Length() && !e->IsDelimiter(to))
            ++to;
        e->SetSelection(from, to);
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT GetLine(EditControl* e, WPARAM line, LPARAM lp) {
    auto* buffer = reinterpret_cast<char16_t*>(lp);
    if (buffer == nullptr)
        return 0;
    // On entry the first WORD of the buffer holds its size in characters. It has to be read before
    // the text is copied, which overwrites it; it is copied as bytes since the buffer is typed as
    // characters.
    WORD room = 0;
    std::copy_n(reinterpret_cast<const BYTE*>(buffer), sizeof room, reinterpret_cast<BYTE*>(&room));
    e->EnsureLayout();
    // A single-line edit ignores the line number and answers its only line.
    size_t index = e->Multiline() ? line : 0;
    if (index >= e->lines.size())
        return 0;
    const EditLine& l = e->lines[index];
    int n = std::min<int>(l.length, room);
    // No terminating zero is written: the caller has to go by the count returned. The line end is
    // not copied either.
    std::copy_n(e->text.data() + l.start, n, buffer);
    return n;
}

// wp is a character's index and not a line's number; the answer is the length of the line holding
// that character, without its line end.
LRESULT LineLength(EditControl* e, WPARAM wp) {
    e->EnsureLayout();
    if (static_cast<int>(wp) == -1) {
        // The characters on the selection's lines that it leaves out.
        const EditLine& first = e->lines[e->LineOfChar(e->SelMin())];
        const EditLine& last = e->lines[e->LineOfChar(e->SelMax())];
        // For "hello world" on one line with 2 to 8 selected, this is 2 before the selection and
        // 11 - 8 = 3 after it, so 5. The max keeps the second part from going below zero when the
        // selection ends inside the line end.
        return (e->SelMin() - first.start) + std::max(0, last.start + last.length - e->SelMax());
    }
    if (static_cast<int64_t>(wp) > e->Length())
        return 0;
    return e->lines[e->LineOfChar(static_cast<int>(wp))].length;
}

// Zero asks for the largest limit. Larger values are cut to the same INT_MAX - 1, so that the
// limit fits the int it is kept in.
LRESULT SetLimit(EditControl* e, WPARAM wp) {
    if (wp == 0)
        e->limit = INT_MAX - 1;
    else
        e->limit = static_cast<int>(std::min<WPARAM>(wp, INT_MAX - 1));
    return 0;
}

LRESULT Scroll(EditControl* e, int lines) {
    e->EnsureLayout();
    int before = e->firstLine;
    e->firstLine = std::clamp(e->firstLine + lines, 0, std::max(0, static_cast<int>(e->lines.size()) - 1));
    if (e->firstLine != before) {
        e->InvalidateAll();
        e->PlaceCaret();
    }
    return e->firstLine - before;
}

// The EM_ messages; nothing for any other message.
std::optional<LRESULT> EditMessage(EditControl* e, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case EM_GETSEL: {
        if (wp != 0)
            *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(e->SelMin());
        if (lp != 0)
            *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(e->SelMax());
        // The two pointers above receive the full positions, but the packed answer has only 16
        // bits for each, so a selection ending past 65,535 answers -1.
        if (e->SelMax() > 0xFFFF)
            return -1;
        return MAKELRESULT(static_cast<WORD>(e->SelMin()), static_cast<WORD>(e->SelMax()));
    }
    case EM_SETSEL: {
        int a = static_cast<int>(wp), c = static_cast<int>(lp);
        // A start of -1 drops the selection and leaves the caret where it is, whatever the end
        // says.
        if (a == -1) {
            e->SetSelection(e->caret, e->caret);
            return 0;
        }
        // A negative end stands for the end of the text, so the usual pair 0 and -1 selects
        // everything.
        if (c < 0)
            c = e->Length();
        if (a < 0)
            a = e->Length();
        e->SetSelection(a, c);
        return 0;
    }
    case EM_REPLACESEL:
        // This counts as the program's change, not the user's, so the limit and the read-only
        // style do not stop it. wParam says whether it can be undone.
        e->ReplaceSelection(lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp))
                                    : std::u16string(),
                            false, wp != 0, false);
        return 0;
    case EM_LIMITTEXT:
        return SetLimit(e, wp);
    case EM_GETLIMITTEXT:
        return e->limit;
    case EM_GETMODIFY:
        return e->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        e->modified = wp != 0;
        return 0;
    case EM_CANUNDO:
        return e->undo.valid ? TRUE : FALSE;
    case EM_UNDO:
    case WM_UNDO:
        return e->Undo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
        e->undo = EditUndo{};
        return 0;
    case EM_SCROLLCARET:
        e->ScrollCaretIntoView();
        e->PlaceCaret();
        return TRUE;
    case EM_LINESCROLL:
        if (!e->Multiline())
            return FALSE;
        // Only the vertical count in lParam is used; the sideways one in wParam has no effect.
        Scroll(e, static_cast<int>(lp));
        return TRUE;
    case EM_SCROLL: {
        if (!e->Multiline())
            return FALSE;
        static const int kUnits[] = {-1, 1, 0, 0};
        if (wp > 3)
            return FALSE;
        // The two page requests depend on the height of the view, so they are worked out here;
        // their entries in the table are only placeholders.
        int n = wp == 2 ? -e->VisibleLines() : wp == 3 ? e->VisibleLines() : kUnits[wp];
        // The count goes through SHORT so that a move up keeps its sign in the low word: -3
        // becomes 0xFFFD.
        return MAKELRESULT(static_cast<WORD>(static_cast<SHORT>(Scroll(e, n))), TRUE);
    }
    case EM_CHARFROMPOS: {
        int pos = e->CharOfPoint(PointOf(lp));
        return MAKELRESULT(static_cast<WORD>(pos), static_cast<WORD>(e->LineOfChar(pos)));
    }
    case EM_POSFROMCHAR: {
        // Only positions of real characters are answered; the end of the text, one past the last
        // character, gives -1.
        if (static_cast<int64_t>(wp) >= e->Length())
            return -1;
        POINT p = e->PosOfChar(static_cast<int>(wp));
        return MAKELRESULT(static_cast<WORD>(static_cast<SHORT>(p.x)),
                           static_cast<WORD>(static_cast<SHORT>(p.y)));
    }
    case EM_LINEINDEX: {
        e->EnsureLayout();
        int line = static_cast<int>(wp) == -1 ? e->LineOfChar(e->caret) : static_cast<int>(wp);
        if (line < 0 || line >= static_cast<int>(e->lines.size()))
            return -1;
        return e->lines[line].start;
    }
    case EM_LINELENGTH:
        return LineLength(e, wp);
    case EM_LINEFROMCHAR:
        // Here -1 means the line where the selection starts, while for EM_LINEINDEX it means the
        // caret's line.
        if (static_cast<int>(wp) == -1)
            return e->LineOfChar(e->SelMin());
        return e->LineOfChar(static_cast<int>(std::min<WPARAM>(wp, e->Length())));
    case EM_GETLINE:
        return GetLine(e, wp, lp);
    case EM_GETLINECOUNT:
        e->EnsureLayout();
        return static_cast<LRESULT>(e->lines.size());
    case EM_GETFIRSTVISIBLELINE:
        if (e->Multiline())
            return e->firstLine;
        // In a single-line edit the answer is the first character in view, found from the sideways
        // scroll, and not a line.
        return e->CharOfX(0, e->scrollX);
    case EM_GETRECT:
        if (lp != 0)
            *reinterpret_cast<RECT*>(lp) = e->FormatRect();
        return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
        // A null rectangle drops the one set before. Both messages mark the layout for remaking,
        // but EM_SETRECTNP leaves the repainting to the caller.
        e->hasFormatRect = lp != 0;
        if (lp != 0)
            e->formatRect = *reinterpret_cast<const RECT*>(lp);
        e->layoutDirty = true;
        if (msg == EM_SETRECT)
            e->InvalidateAll();
        return 0;
    case EM_SETMARGINS:
        if (wp & EC_LEFTMARGIN)
            e->marginLeft = LOWORD(lp) == EC_USEFONTINFO ? 1 : LOWORD(lp);
        if (wp & EC_RIGHTMARGIN)
            e->marginRight = HIWORD(lp) == EC_USEFONTINFO ? 1 : HIWORD(lp);
        e->layoutDirty = true;
        e->InvalidateAll();
        return 0;
    case EM_GETMARGINS:
        return MAKELRESULT(static_cast<WORD>(e->marginLeft), static_cast<WORD>(e->marginRight));
    case EM_SETREADONLY: {
        DWORD st = e->Style();
        SetWindowLongW(e->hwnd, GWL_STYLE, static_cast<LONG>(wp ? (st | ES_READONLY) : (st & ~ES_READONLY)));
        e->InvalidateAll();
        return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
        DWORD st = e->Style();
        // Zero takes the password style off but keeps the old character, which is used again if
        // the style comes back by other means.
        if (wp != 0)
            e->passwordChar = static_cast<char16_t>(wp);
        SetWindowLongW(e->hwnd, GWL_STYLE, static_cast<LONG>(wp ? (st | ES_PASSWORD) : (st & ~ES_PASSWORD)));
        e->layoutDirty = true;
        e->InvalidateAll();
        return 0;
    }
    case EM_GETPASSWORDCHAR:
        return e->Password() ? e->passwordChar : 0;
    case EM_SETWORDBREAKPROC:
        e->wordBreak = reinterpret_cast<EDITWORDBREAKPROCW>(lp);
        e->layoutDirty = true;
        e->InvalidateAll();
        return 0;
    case EM_GETWORDBREAKPROC:
        return reinterpret_cast<LRESULT>(e->wordBreak);
    case EM_SETCUEBANNER:
        if (e->Multiline())
            return FALSE;
        e->cue = lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp)) : std::u16string();
        e->cueWithFocus = wp != 0;
        e->InvalidateAll();
        return TRUE;
    case EM_GETCUEBANNER: {
        auto* buffer = reinterpret_cast<char16_t*>(wp);
        if (buffer == nullptr || lp <= 0)
            return FALSE;
        // lp counts the terminating zero, so a buffer of 5 gets at most 4 characters; lp is above
        // zero here, so the subtraction cannot wrap round.
        size_t n = std::min<size_t>(e->cue.size(), static_cast<size_t>(lp) - 1);
        std::copy_n(e->cue.data(), n, buffer);
        buffer[n] = 0;
        return TRUE;
    }
    default:
        // An empty optional means the message is not handled here, which differs from a handled
        // message whose answer is 0.
        return std::nullopt;
    }
}

LRESULT OnGetDlgCode(EditControl* e, LPARAM lp) {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    if (!e->Multiline())
        return code;
    code |= DLGC_WANTALLKEYS;
    // lp is null when the dialog manager asks in general and not about one key; a multi-line edit
    // then claims every key.
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    if (m != nullptr && (m->message == WM_KEYDOWN || m->message == WM_CHAR)) {
        WPARAM k = m->wParam;
        // wParam is a virtual key in WM_KEYDOWN but a character in WM_CHAR, so each key is
        // compared in the form its message uses.
        bool enter = m->message == WM_KEYDOWN ? k == VK_RETURN : k == u'\r';
        bool escape = m->message == WM_KEYDOWN ? k == VK_ESCAPE : k == 27;
        bool tab = m->message == WM_KEYDOWN ? k == VK_TAB : k == u'\t';
        if (tab || escape || (enter && !(e->Style() & ES_WANTRETURN)))
            code &= ~DLGC_WANTALLKEYS;
    }
    return code;
}

LRESULT OnGetText(EditControl* e, WPARAM cch, LPARAM lp) {
    auto* buffer = reinterpret_cast<char16_t*>(lp);
    if (buffer == nullptr || cch == 0)
        return 0;
    std::u16string t = e->TextWithCrLf(0, e->Length());
    // cch includes the terminating zero. A rich edit's "a\rb" is handed out as the four characters
    // "a\r\nb"; with cch 3, two are copied and 2 is the answer.
    size_t n = std::min<size_t>(t.size(), cch - 1);
    std::copy_n(t.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

// The controls of each thread: a thread's windows that go without messages (its end, the
// layer's shut-down) never see WM_NCDESTROY, so their objects go when its queue does.
struct LiveEdits {
    // Guards byThread, which is shared by all the threads that make edits.
    std::mutex lock;
    std::map<DWORD, std::set<EditControl*>> byThread;
};

LiveEdits& Live() {
    // Never deleted, so that a thread ending late in the process's shut-down still finds it.
    static auto* live = new LiveEdits;
    return *live;
}

// Frees what the control owns. The font from WM_SETFONT is not among it and stays its sender's.
// The DC goes first, since a font should not be deleted while a DC has it selected. Callers take
// the control out of Live() themselves.
void DeleteEdit(EditControl* e) {
    if (e->measureDc != nullptr)
        DeleteDC(e->measureDc);
    if (e->boldFont != nullptr)
        DeleteObject(e->boldFont);
    delete e;
}

void ForgetThreadEdits(DWORD threadId) {
    std::set<EditControl*> gone;
    {
        std::lock_guard<std::mutex> g(Live().lock);
        auto it = Live().byThread.find(threadId);
        if (it == Live().byThread.end())
            return;
        // The set is moved out under the lock and its controls are deleted after the lock is
        // released. Erasing the entry lets a later thread with the same id start with none.
        gone.swap(it->second);
        Live().byThread.erase(it);
    }
    for (EditControl* e : gone)
        DeleteEdit(e);
}

EditControl* MakeEdit(HWND hwnd, LPARAM lp, bool rich) {
    static std::once_flag listening;
    // The listener is registered once for the process, before the first control is recorded, so no
    // recorded control can miss its thread's end.
    std::call_once(listening, [] { NerGuiAddQueueGoneListener(&ForgetThreadEdits); });
    auto* e = new EditControl;
    {
        std::lock_guard<std::mutex> g(Live().lock);
        // Filed under the thread that makes the window. The same thread later receives
        // WM_NCDESTROY, so FreeEdit looks in the right set.
        Live().byThread[NerPlatformThreadId()].insert(e);
    }
    e->hwnd = hwnd;
    e->rich = rich;
    if (rich) {
        // Entry 0 has to exist from the start, because insertFormat begins at 0 and indexes this
        // table.
        e->formats.push_back(EditCharFormat{});
        e->limit = 0x7FFF;
    }
    e->FontChanged();
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    // The window name can be a resource number in place of a pointer; such a value must not be
    // read as a string.
    if (cs != nullptr && cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName)) {
        std::u16string initial(cs->lpszName);
        e->text = initial;
        if (rich) {
            // eventMask is still 0 here, so Notify holds back any EN_UPDATE or EN_CHANGE for the
            // initial text.
            e->SetText(initial);
        }
    }
    // Until this call EditOf answers null for the window.
    NerGuiSetWindowObject(hwnd, &kEditKey, e);
    return e;
}

// The window's slot is cleared first, so EditOf no longer finds the control. Taking it out of the
// thread's set keeps ForgetThreadEdits from deleting it a second time.
void FreeEdit(EditControl* e) {
    NerGuiSetWindowObject(e->hwnd, &kEditKey, nullptr);
    {
        std::lock_guard<std::mutex> g(Live().lock);
        Live().byThread[NerPlatformThreadId()].erase(e);
    }
    DeleteEdit(e);
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool rich) {
    EditControl* e = EditOf(hwnd);
    if (msg == WM_NCCREATE) {
        // A window that already has its object keeps it if WM_NCCREATE comes again.
        if (e == nullptr)
            MakeEdit(hwnd, lp, rich);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no object and get the
    // default handling.
    if (e == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        FreeEdit(e);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    LRESULT r = 0;
    // A rich edit's own messages are tried first, so they can replace the plain edit's answer to
    // the same message.
    if (e->rich && RichEditMessage(e, msg, wp, lp, r))
        return r;
    return EditHandleMessage(e, msg, wp, lp);
}

LRESULT EditWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return EditProc(hwnd, msg, wp, lp, false);
}

LRESULT RichEditWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return EditProc(hwnd, msg, wp, lp, true);
}

} // namespace

EditControl* EditOf(HWND hwnd) {
    return static_cast<EditControl*>(NerGuiGetWindowObject(hwnd, &kEditKey));
}

bool EditControl::Notify(WORD code) {
    // A rich edit reports changes only when its event mask asks for them; other codes, such as
    // EN_SETFOCUS, pass. True here means only that the control still exists.
    if (rich && ((code == EN_CHANGE && !(eventMask & ENM_CHANGE)) ||
                 (code == EN_UPDATE && !(eventMask & ENM_UPDATE))))
        return true;
    HWND self = hwnd;
    HWND parent = GetParent(self);
    if (parent == nullptr)
        return true;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(self)), code),
                 reinterpret_cast<LPARAM>(self));
    // The parent may have destroyed the control during SendMessageW, so this is only compared and
    // no member is touched. A caller that gets false must not use the control again.
    return EditOf(self) == this;
}

LRESULT EditHandleMessage(EditControl* e, UINT msg, WPARAM wp, LPARAM lp) {
    HWND hwnd = e->hwnd;
    if (std::optional<LRESULT> em = EditMessage(e, msg, wp, lp))
        return *em;
    switch (msg) {
    case WM_GETTEXT:
        return OnGetText(e, wp, lp);
    case WM_GETTEXTLENGTH:
        // Counts the text as WM_GETTEXT hands it out, so each "\r" of a rich edit counts as two
        // characters.
        return static_cast<LRESULT>(e->TextWithCrLf(0, e->Length()).size());
    case WM_SETTEXT:
        e->SetText(lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp)) : std::u16string());
        return TRUE;
    case WM_SETFONT:
        e->font = reinterpret_cast<HFONT>(wp);
        e->FontChanged();
        e->ScrollCaretIntoView();
        e->SyncScrollBars(); // the lines a page holds changed with the font
        if (e->focused) {
            // The system caret has a fixed height, so it is made anew for the new line height; a
            // new caret starts hidden and needs ShowCaret.
            CreateCaret(hwnd, nullptr, 1, e->lineHeight);
            e->PlaceCaret();
            ShowCaret(hwnd);
        }
        if (lp != 0)
            e->InvalidateAll();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(e->font);
    case WM_CHAR:
        OnChar(e, static_cast<char16_t>(wp));
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(e, static_cast<UINT>(wp));
        return 0;
    case WM_COPY:
        if (!e->Password())
            e->Copy();
        return 0;
    case WM_CUT:
        if (!e->Password())
            e->Cut();
        return 0;
    case WM_PASTE:
        e->Paste();
        return 0;
    case WM_CLEAR:
        if (!(e->Style() & ES_READONLY))
            e->Clear();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
        return OnMouse(e, msg, wp, lp);
    case WM_CAPTURECHANGED:
        // The capture can be taken by another window without a button release reaching this one;
        // the drag has to end then too.
        e->tracking = false;
        return 0;
    case WM_MOUSEWHEEL:
        if (!e->Multiline())
            return DefWindowProcW(hwnd, msg, wp, lp);
        // False means the parent destroyed the control during EN_VSCROLL, so e must not be used
        // below.
        if (!EditNotifyWheel(e))
            return 0;
        // A turn away from the user is positive and scrolls up: 120 gives -3 lines. Multiplying
        // before dividing lets a partial turn count, so 40 gives -1.
        Scroll(e, -3 * GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
        return EditOnScrollRequest(e, msg, wp);
    case WM_SETFOCUS:
        e->focused = true;
        CreateCaret(hwnd, nullptr, 1, e->lineHeight);
        e->PlaceCaret();
        ShowCaret(hwnd);
        e->InvalidateAll();
        // Comes last because the parent may destroy the control while handling it; nothing after
        // it touches e. The same holds for EN_KILLFOCUS.
        e->Notify(EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        e->focused = false;
        DestroyCaret();
        e->InvalidateAll();
        e->Notify(EN_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        return OnGetDlgCode(e, lp);
    case WM_SIZE:
    case WM_STYLECHANGED:
        // Marked first, so that the scrolling and caret calls below work from a layout made for
        // the new size or style.
        e->layoutDirty = true;
        e->FitScrollToWidth();
        e->ScrollCaretIntoView();
        e->PlaceCaret();
        e->InvalidateAll();
        return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_ENABLE:
        e->InvalidateAll();
        return 0;
    case WM_ERASEBKGND:
        // Answers that the background is dealt with, so no separate erasing happens before
        // WM_PAINT.
        return 1;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(hwnd, wp, lp);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (hdc != nullptr) {
            e->Paint(hdc, ps.rcPaint);
            EndPaint(hwnd, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT: {
        // The caller's DC comes in wParam and has no update region to go by, so the whole client
        // area is drawn.
        RECT all{};
        GetClientRect(hwnd, &all);
        e->Paint(reinterpret_cast<HDC>(wp), all);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void RegisterEditClassesLocked() {
    struct ClassDef {
        const char16_t* name;
        WNDPROC proc;
    };
    static const ClassDef kClasses[] = {
        {u"Edit", &EditWndProc},
        {u"RichEdit20W", &RichEditWndProc},
        {u"RICHEDIT", &RichEditWndProc},
    };
    for (const ClassDef& c : kClasses) {
        // A name already registered is left alone, so calling this again does no harm.
        if (FindClassLocked(c.name) != nullptr)
            continue;
        // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive, on which selecting a word depends.
        WNDCLASSEXW wc{
            sizeof wc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, c.proc,  0,       0,      nullptr,
            nullptr,   LoadCursorW(nullptr, IDC_IBEAM),           nullptr, nullptr, c.name, nullptr};
        RegisterClassLocked(wc, true);
    }
}

} // namespace NER::gui
