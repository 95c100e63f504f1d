// The tree view's input: the mouse, the keys with the type-ahead search, and label editing.
#include <algorithm>
#include <cstdlib>

#include "platform-gui/common-controls/tree-view-internal.h"

namespace NER::gui {

namespace {

// Turns mouse, key and character input into selection, expansion, scrolling, drags and label
// edits, and tells the notify window about them. A press is recorded by MouseDown and then ends
// either as a drag in MouseMove or as a click in MouseUp, whichever comes first. KeyDown leaves
// skipChar and lastVk for the Char call that follows it, and Char hands what remains to TypeAhead.
// EditLabel puts a subclassed edit control over the label, and EndEdit is the way out for Enter,
// Escape and loss of focus. Notification handlers may delete items or end an edit, so nodes and
// the editor are checked again after such calls.
constexpr UINT_PTR kEditTimer = 1;
// The search restarts only when the gap is longer than this; a character exactly 1000 ms after the
// last one still extends it.
constexpr DWORD kSearchPauseMs = 1000;

// The edit class's own procedure, shared by all label editors. It is stored when the first editor
// is subclassed, before that editor needs it.
WNDPROC g_editProc = nullptr;

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

std::u16string WindowTextOf(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    n = GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(0, n)));
    return s;
}

bool StartsWithFolded(const std::u16string& text, const std::u16string& prefix) {
    if (text.size() < prefix.size())
        return false;
    // Compares one UTF-16 unit at a time after folding, so the case rules are those of
    // NerFoldChar.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (NerFoldChar(text[i]) != NerFoldChar(prefix[i]))
            return false;
    return true;
}

// The label editor keeps Enter and Escape for the tree and ends the edit when it loses the
// focus.
LRESULT CALLBACK_LabelEditProc(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
    TreeView* tv = TreeViewOf(GetParent(e));
    // False once EndEdit has cleared the edit field, so messages that arrive while the window is
    // being destroyed go straight to the edit class.
    bool ours = tv != nullptr && tv->edit == e;
    switch (msg) {
    case WM_GETDLGCODE:
        // Without DLGC_WANTALLKEYS a dialog would take Enter and Escape for its default and cancel
        // buttons before the editor saw them.
        return DLGC_WANTALLKEYS | CallWindowProcW(g_editProc, e, msg, wp, lp);
    case WM_KEYDOWN:
        if (ours && (wp == VK_RETURN || wp == VK_ESCAPE)) {
            // EndEdit destroys this window, so the message ends here and the handle is not used
            // again.
            tv->EndEdit(wp == VK_ESCAPE);
            return 0;
        }
        break;
    case WM_CHAR:
        // The key-down messages for Enter and Escape are translated into characters too; these are
        // dropped so that the edit class does not handle them.
        if (wp == u'\r' || wp == 27)
            return 0;
        break;
    case WM_KILLFOCUS: {
        // The edit class handles the loss of focus first, because EndEdit destroys the window.
        LRESULT r = CallWindowProcW(g_editProc, e, msg, wp, lp);
        if (ours)
            tv->EndEdit(false);
        return r;
    }
    default:
        break;
    }
    return CallWindowProcW(g_editProc, e, msg, wp, lp);
}

} // namespace

// --- the mouse ---------------------------------------------------------------------------------

void TreeView::MouseDown(bool left, POINT pt, bool dbl) {
    // Taking the focus also closes an open label editor: it gets WM_KILLFOCUS and ends its edit
    // with the text offered for acceptance.
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    uint32_t n = kNoNode;
    UINT hit = HitTest(pt, &n);
    DWORD style = StyleOf(hwnd);
    // With TVS_FULLROWSELECT the indent and the space right of the label count as the item too.
    // The expand button does not and is handled below.
    bool onItem = n != kNoNode && ((hit & TVHT_ONITEM) || ((style & TVS_FULLROWSELECT) &&
                                                           (hit & (TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT))));
    if (!left) {
        if (dbl) {
            NotifySimple(NM_RDBLCLK);
            return;
        }
        pressRight = true;
        // A right press on empty ground is still recorded, but without a node: it can end as
        // NM_RCLICK, never as a drag.
        pressNode = onItem ? n : kNoNode;
        pressPoint = pt;
        SetCapture(hwnd);
        return;
    }
    if (hit == TVHT_ONITEMBUTTON) {
        // An earlier click may have started the edit timer; opening a branch or double-clicking
        // calls that edit off.
        KillTimer(hwnd, kEditTimer);
        Expand(n, TVE_TOGGLE, true);
        return;
    }
    if (dbl) {
        KillTimer(hwnd, kEditTimer);
        // A nonzero answer to NM_DBLCLK suppresses the toggle. The alive test comes after the call
        // because the handler may have deleted the item.
        if (NotifySimple(NM_DBLCLK) == 0 && onItem && nodes[n].alive)
            Expand(n, TVE_TOGGLE, true);
        return;
    }
    if (!onItem) {
        NotifySimple(NM_CLICK);
        return;
    }
    pressLeft = true;
    pressNode = n;
    pressPoint = pt;
    // Noted at the press, since only a click on the label of the item that was already the caret
    // may lead to editing.
    pressOnSelected = n == caret && (hit & TVHT_ONITEMLABEL);
    SetCapture(hwnd);
}

void TreeView::MouseMove(POINT pt, WPARAM) {
    DWORD style = StyleOf(hwnd);
    if (style & TVS_TRACKSELECT) {
        uint32_t n = kNoNode;
        UINT hit = HitTest(pt, &n);
        uint32_t now = (hit & TVHT_ONITEM) ? n : kNoNode;
        if (now != hot) {
            // Both the old and the new hot item need repainting, so the field changes between the
            // two calls.
            InvalidateNode(hot);
            hot = now;
            InvalidateNode(hot);
        }
        // A leave request is used up when it fires, so one is made only while none is pending.
        if (!tracking) {
            TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, hwnd, 0};
            tracking = TrackMouseEvent(&tme) != FALSE;
        }
    }
    if ((pressLeft || pressRight) && pressNode != kNoNode) {
        int dx = std::abs(pt.x - pressPoint.x), dy = std::abs(pt.y - pressPoint.y);
        // The distance must exceed the system's value on one axis: with a value of 4, moving 4
        // pixels is still a click and 5 starts the drag.
        if (dx > GetSystemMetrics(SM_CXDRAG) || dy > GetSystemMetrics(SM_CYDRAG)) {
            bool leftDrag = pressLeft;
            uint32_t n = pressNode;
            // The press is forgotten before anything else is called, so the later button release
            // finds nothing to do and the drag does not also select. This holds with
            // TVS_DISABLEDRAGDROP too, where no drag is announced.
            pressLeft = pressRight = false;
            pressNode = kNoNode;
            ReleaseCapture();
            if (!(style & TVS_DISABLEDRAGDROP) && nodes[n].alive)
                NotifyTree(leftDrag ? TVN_BEGINDRAGW : TVN_BEGINRDRAGW, 0, kNoNode, n, pressPoint);
        }
    }
}

void TreeView::MouseUp(bool left, POINT pt) {
    if (left) {
        if (!pressLeft)
            return;
        pressLeft = false;
        uint32_t n = pressNode;
        pressNode = kNoNode;
        ReleaseCapture();
        if (n == kNoNode || !nodes[n].alive)
            return;
        // Must be worked out before Select, which makes n the caret and would leave the second
        // test true for a newly picked item.
        bool again = pressOnSelected && n == caret;
        Select(n, TVC_BYMOUSE);
        if (again && (StyleOf(hwnd) & TVS_EDITLABELS)) {
            uint32_t at = kNoNode;
            // The edit waits for the double-click time so that a second click can still cancel it.
            // The pointer must be on the same label at release, tested after Select.
            if (HitTest(pt, &at) == TVHT_ONITEMLABEL && at == n)
                SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
        }
        NotifySimple(NM_CLICK);
        return;
    }
    if (!pressRight)
        return;
    pressRight = false;
    pressNode = kNoNode;
    ReleaseCapture();
    if (NotifySimple(NM_RCLICK) == 0) {
        POINT s = pt;
        ClientToScreen(hwnd, &s);
        // Screen coordinates travel as 16-bit halves, so a negative one keeps its two's complement
        // form: x = -10 goes as 0xFFF6.
        SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd),
                     static_cast<LPARAM>(MAKELONG(static_cast<WORD>(s.x), static_cast<WORD>(s.y))));
    }
}

// --- keys ---------------------------------------------------------------------------------------

void TreeView::KeyDown(UINT vk) {
    NMTVKEYDOWN kd{};
    kd.wVKey = static_cast<WORD>(vk);
    // A nonzero answer does not stop the key itself; it only makes Char drop the character that
    // follows.
    skipChar = Notify(TVN_KEYDOWN, &kd.hdr) != 0;
    lastVk = vk;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    int page = std::max(1, PageRows());
    // Without a caret the keys work from the top row; Up and Down then select that row instead of
    // moving past it.
    uint32_t cur = caret != kNoNode ? caret : top;
    auto go = [&](uint32_t n) {
        if (n != kNoNode)
            Select(n, TVC_BYKEYBOARD);
    };
    // With Ctrl these keys scroll and leave the caret alone. Other keys fall through to the plain
    // handling.
    if (ctrl) {
        switch (vk) {
        case VK_UP:
            ScrollRows(-1);
            return;
        case VK_DOWN:
            ScrollRows(1);
            return;
        case VK_PRIOR:
            ScrollRows(-page);
            return;
        case VK_NEXT:
            ScrollRows(page);
            return;
        case VK_HOME:
            ScrollRows(-TotalRows());
            return;
        case VK_END:
            ScrollRows(TotalRows());
            return;
        default:
            break;
        }
    }
    switch (vk) {
    case VK_UP:
        go(caret == kNoNode ? cur : PrevShown(cur));
        break;
    case VK_DOWN:
        go(caret == kNoNode ? cur : NextShown(cur));
        break;
    case VK_HOME:
        go(nodes[kRootNode].first);
        break;
    case VK_END:
        go(LastShown());
        break;
    case VK_PRIOR:
    case VK_NEXT: {
        if (cur == kNoNode)
            break;
        int row = RowOf(cur);
        // One row of the old page stays in view: with 10 rows per page, Page Down from row 3 goes
        // to row 12, or to the last row if there are fewer.
        int step = std::max(1, page - 1);
        row = vk == VK_PRIOR ? std::max(0, row - step) : std::min(TotalRows() - 1, row + step);
        go(AtRow(row));
        break;
    }
    case VK_LEFT:
        if (cur == kNoNode)
            break;
        // Left closes an open branch first; only on a closed item or a leaf does it move to the
        // parent. Top-level items stay put, as their parent is the hidden root.
        if ((nodes[cur].state & TVIS_EXPANDED) && nodes[cur].first != kNoNode)
            Expand(cur, TVE_COLLAPSE, true);
        else if (nodes[cur].parent != kRootNode)
            go(nodes[cur].parent);
        break;
    case VK_RIGHT:
        if (cur == kNoNode || !HasChildren(cur))
            break;
        if (!(nodes[cur].state & TVIS_EXPANDED))
            Expand(cur, TVE_EXPAND, true);
        else
            go(nodes[cur].first);
        break;
    case VK_BACK:
        if (cur != kNoNode && nodes[cur].parent != kRootNode)
            go(nodes[cur].parent);
        break;
    case VK_ADD:
        if (cur != kNoNode)
            Expand(cur, TVE_EXPAND, true);
        break;
    case VK_SUBTRACT:
        if (cur != kNoNode)
            Expand(cur, TVE_COLLAPSE, true);
        break;
    case VK_MULTIPLY: {
        if (cur == kNoNode)
            break;
        // The whole branch, each item expanded as the user would.
        uint32_t end = kNoNode;
        // Finds the first node after the branch: the next sibling of the item or of its nearest
        // ancestor that has one. If A holds A1 and A2 and is followed by B, starting at A2 gives
        // B. For the last branch it stays kNoNode and the walk runs to the end.
        for (uint32_t x = cur; x != kRootNode; x = nodes[x].parent)
            if (nodes[x].next != kNoNode) {
                end = nodes[x].next;
                break;
            }
        // The next node is looked up after Expand, so children added during the expansion are
        // visited too.
        for (uint32_t x = cur; x != kNoNode && x != end; x = NextPreorder(x))
            if (!(nodes[x].state & TVIS_EXPANDED))
                Expand(x, TVE_EXPAND, true);
        break;
    }
    case VK_RETURN:
        NotifySimple(NM_RETURN);
        break;
    case VK_F1 + 1: // F2
        if ((StyleOf(hwnd) & TVS_EDITLABELS) && caret != kNoNode)
            EditLabel(caret);
        break;
    default:
        break;
    }
}

void TreeView::Char(char16_t c) {
    bool skip = skipChar;
    // The flag applies to one character only. Codes below 32, such as those of Enter, Escape and
    // Backspace, never enter the search.
    skipChar = false;
    if (skip || c < 32)
        return;
    // The keypad keys have already expanded or collapsed something. The same signs typed with
    // other keys are searched for.
    if ((lastVk == VK_ADD && c == u'+') || (lastVk == VK_SUBTRACT && c == u'-') ||
        (lastVk == VK_MULTIPLY && c == u'*'))
        return;
    TypeAhead(c);
}

void TreeView::TypeAhead(char16_t c) {
    DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // is 512 ms.
    if (search.empty() || now - searchTime > kSearchPauseMs)
        search.clear();
    searchTime = now;
    bool fresh = search.empty();
    std::u16string wanted = search + c;
    uint32_t start = caret != kNoNode ? caret : nodes[kRootNode].first;
    if (start == kNoNode)
        return;
    auto find = [&](const std::u16string& prefix, bool includeStart) -> uint32_t {
        // A search goes down the shown rows and wraps to the first. Without includeStart the start
        // is tested last, so a lone matching item is found again; the guard bounds the walk to one
        // round.
        uint32_t x = includeStart ? start : NextShown(start);
        for (int guard = TotalRows() + 1; guard > 0; --guard) {
            if (x == kNoNode)
                x = nodes[kRootNode].first;
            if (StartsWithFolded(TextOf(x), prefix))
                return x;
            if (x == start && !(includeStart && guard == TotalRows() + 1))
                break;
            x = NextShown(x);
        }
        return kNoNode;
    };
    // A first character looks past the caret, while a longer prefix may keep the current item:
    // after "b" has found "bar", typing "a" stays there.
    uint32_t found = find(wanted, !fresh);
    if (found == kNoNode) {
        // One character typed again steps through the items starting with it.
        bool repeated = std::all_of(wanted.begin(), wanted.end(),
                                    [&](char16_t x) { return NerFoldChar(x) == NerFoldChar(c); });
        // Typing "b" twice makes "bb". If no item starts with that, the search falls back to "b"
        // after the caret and so reaches the next such item.
        if (repeated)
            found = find(std::u16string(1, c), false);
    }
    // Kept even when nothing matched, so further characters extend the failed prefix until the
    // pause clears it.
    search = wanted;
    if (found != kNoNode)
        Select(found, TVC_BYKEYBOARD);
}

// --- label editing ------------------------------------------------------------------------------

HWND TreeView::EditLabel(uint32_t n) {
    if (n == kNoNode)
        return nullptr;
    if (edit != nullptr)
        EndEdit(false);
    KillTimer(hwnd, kEditTimer);
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    Select(n, TVC_UNKNOWN);
    // Changing the selection can run handlers that delete the item.
    if (!nodes[n].alive)
        return nullptr;
    EnsureVisible(n);
    Settle();
    RECT r{};
    ItemRect(n, true, &r);
    RECT rc;
    GetClientRect(hwnd, &rc);
    std::u16string s = TextOf(n);
    // The label's width plus 16 for typing, at least 40, then cut at the client's right edge but
    // never below 8. A label 50 wide at x 100 in a client 130 wide gives 66, cut to 31.
    int w = std::max(static_cast<int>(r.right - r.left) + 16, 40);
    w = std::max(8, std::min(w, static_cast<int>(rc.right - r.left) + 1));
    // Created without WS_VISIBLE, so nothing appears if the notify window refuses the edit.
    HWND e = CreateWindowExW(0, u"Edit", s.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | ES_LEFT,
                             r.left - 1, r.top, w, r.bottom - r.top, hwnd, nullptr, nullptr, nullptr);
    if (e == nullptr)
        return nullptr;
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>((nodes[n].state & TVIS_BOLD) ? BoldFont() : Font()),
                 0);
    WNDPROC old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_LabelEditProc)));
    if (g_editProc == nullptr)
        g_editProc = old;
    // Set before the notification, so that a handler can already end this edit through EndEdit.
    edit = e;
    editNode = n;
    std::u16string buffer = s;
    NMTVDISPINFOW di{};
    di.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
    di.item.hItem = Handle(n);
    di.item.state = nodes[n].state;
    di.item.stateMask = 0xFFFF;
    di.item.lParam = nodes[n].param;
    di.item.pszText = buffer.data();
    di.item.cchTextMax = static_cast<int>(buffer.size()) + 1;
    // A nonzero answer refuses the edit. If the handler already ended it, edit no longer equals e
    // and the window must not be destroyed a second time.
    if (Notify(TVN_BEGINLABELEDITW, &di.hdr) != 0 || edit != e) {
        if (edit == e) {
            edit = nullptr;
            editNode = kNoNode;
            DestroyWindow(e);
        }
        return nullptr;
    }
    SendMessageW(e, EM_SETSEL, 0, -1);
    ShowWindow(e, SW_SHOW);
    SetFocus(e);
    InvalidateNode(n);
    return e;
}

void TreeView::EndEdit(bool cancel) {
    if (edit == nullptr || ending)
        return;
    // A handler of TVN_ENDLABELEDITW may take the focus, for instance with a message box. The
    // editor's WM_KILLFOCUS then calls back in here, and this flag makes that call return at once.
    ending = true;
    HWND e = edit;
    uint32_t n = editNode;
    std::u16string s = WindowTextOf(e);
    bool alive = n != kNoNode && nodes[n].alive;
    LRESULT take = 0;
    if (alive) {
        NMTVDISPINFOW di{};
        di.item.mask = TVIF_TEXT | TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
        di.item.hItem = Handle(n);
        di.item.state = nodes[n].state;
        di.item.stateMask = 0xFFFF;
        di.item.lParam = nodes[n].param;
        // A null text tells the handler that the edit was cancelled; its answer is then ignored.
        di.item.pszText = cancel ? nullptr : s.data();
        di.item.cchTextMax = cancel ? 0 : static_cast<int>(s.size()) + 1;
        take = Notify(TVN_ENDLABELEDITW, &di.hdr);
    }
    // The new text is taken only on a nonzero answer, and only if the item survived the handler.
    if (!cancel && take != 0 && n != kNoNode && nodes[n].alive) {
        // For a callback item the application owns the text, so it is asked to store it; otherwise
        // the tree stores it and resets the width kept for the old text.
        if (nodes[n].textCallback) {
            NMTVDISPINFOW set{};
            set.item.mask = TVIF_TEXT;
            set.item.hItem = Handle(n);
            set.item.lParam = nodes[n].param;
            set.item.pszText = s.data();
            set.item.cchTextMax = static_cast<int>(s.size()) + 1;
            Notify(TVN_SETDISPINFOW, &set.hdr);
        } else {
            SetStoredText(n, s);
            nodes[n].textWidth = -1;
        }
    }
    // Cleared before the focus moves and the window goes, so the editor's last messages no longer
    // count as an edit in progress.
    edit = nullptr;
    editNode = kNoNode;
    // The tree takes the focus back only if the editor still has it, as after Enter; when another
    // window took it, it stays there.
    if (GetFocus() == e)
        SetFocus(hwnd);
    DestroyWindow(e);
    ending = false;
    invalidAll = false;
    Changed();
}

} // namespace NER::gui
