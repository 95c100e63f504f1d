// The "SysTreeView32" class (behaviour in tree-view.h): the window procedure, the messages,
// the notifications, selection, expanding, deleting and the scroll position.
#include "platform-gui/common-controls/tree-view.h"

#include <algorithm>
#include <cstring>

#include "platform-gui/common-controls/tree-view-internal.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// The window state is filed under the address of this byte, so TreeViewOf finds what the window
// procedure stored at WM_NCCREATE; nothing here reads the value.
const char kStateKey = 0;
constexpr UINT_PTR kEditTimer = 1;
// Counts the terminating zero, so an answer written into the local buffer of TextOf holds at most
// 259 characters.
constexpr int kDispTextMax = 260;

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

} // namespace

// Can yield null, for instance for a message that arrives before WM_NCCREATE, so the window
// procedure tests the result before using it.
TreeView* TreeViewOf(HWND h) {
    return NerWindowState<TreeView>(h, &kStateKey);
}

// --- notifications ---------------------------------------------------------------------------

LRESULT TreeView::Notify(UINT code, NMHDR* hdr) const {
    // SendMessageW returns only after the parent's handler has run, and that handler may send
    // messages back that select, insert or delete items. Code that goes on using a node after a
    // notification therefore has to check that it is still alive.
    HWND parent = GetParent(hwnd);
    hdr->hwndFrom = hwnd;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    hdr->code = code;
    // Without a parent the answer is 0, which the "changing" and "expanding" notifications take as
    // consent.
    if (parent == nullptr)
        return 0;
    return SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

LRESULT TreeView::NotifySimple(UINT code) const {
    NMHDR hdr{};
    return Notify(code, &hdr);
}

// Text is left out of the mask: reading it could need another callback to the parent, and a
// receiver can fetch it through the handle.
void TreeView::FillItem(TVITEMW& item, uint32_t n) const {
    item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    item.hItem = Handle(n);
    item.state = nodes[n].state;
    item.stateMask = 0xFFFF;
    item.lParam = nodes[n].param;
}

// A side given as kNoNode stays zeroed, so its hItem is null. Deleting fills only itemOld,
// expanding only itemNew, and a selection change fills both when there is an item on each side.
LRESULT TreeView::NotifyTree(UINT code, UINT action, uint32_t oldNode, uint32_t newNode, POINT drag) const {
    NMTREEVIEWW nm{};
    nm.action = action;
    if (oldNode != kNoNode)
        FillItem(nm.itemOld, oldNode);
    if (newNode != kNoNode)
        FillItem(nm.itemNew, newNode);
    nm.ptDrag = drag;
    return Notify(code, &nm.hdr);
}

// Gives the stored text, or asks the parent through TVN_GETDISPINFOW when the item was set up with
// LPSTR_TEXTCALLBACKW. A caller should expect that notification to run in the middle of the call.
std::u16string TreeView::TextOf(uint32_t n) const {
    const TreeNode& t = nodes[n];
    if (!t.textCallback)
        return std::u16string(StoredText(n));
    char16_t buffer[kDispTextMax] = {};
    NMTVDISPINFOW di{};
    di.item.mask = TVIF_TEXT;
    di.item.hItem = Handle(n);
    di.item.state = t.state;
    di.item.lParam = t.param;
    di.item.pszText = buffer;
    di.item.cchTextMax = kDispTextMax;
    Notify(TVN_GETDISPINFOW, &di.hdr);
    std::u16string text;
    // The parent may write into the buffer it was given or point pszText at a string of its own;
    // both are read here, and a null or callback pointer leaves the text empty.
    if (di.item.pszText != nullptr && di.item.pszText != LPSTR_TEXTCALLBACKW) {
        const char16_t* p = di.item.pszText;
        size_t len = 0;
        // The local buffer is searched for 259 characters at most, so an answer that fills all 260
        // without a zero still ends inside it. A string of the parent's own is read up to its
        // zero.
        size_t cap = di.item.pszText == buffer ? kDispTextMax - 1 : SIZE_MAX;
        while (len < cap && p[len] != 0)
            ++len;
        text.assign(p, len);
    }
    // With TVIF_DI_SETITEM the parent asks for its answer to be kept: the text is stored and the
    // callback mark cleared, so the next call returns early without a notification. The cached
    // width belongs to the former text and is reset to -1.
    if (di.item.mask & TVIF_DI_SETITEM) {
        auto& mut = const_cast<TreeNode&>(t);
        const_cast<TreeView*>(this)->SetStoredText(n, text);
        mut.textCallback = false;
        mut.textWidth = -1;
    }
    return text;
}

// An expanded item with a real expanded image shows that one, selected or not: with image 1,
// selected image 2 and expanded image 5, the result is 5 while expanded and otherwise 2 or 1. The
// parent is asked only if the choice ends on I_IMAGECALLBACK.
int TreeView::ImageOf(uint32_t n, bool selected) const {
    const TreeNode& t = nodes[n];
    int image = selected ? t.selImage : t.image;
    if ((t.state & TVIS_EXPANDED) && t.expImage != I_IMAGENONE && t.expImage != I_IMAGECALLBACK)
        image = t.expImage;
    if (image != I_IMAGECALLBACK)
        return image;
    NMTVDISPINFOW di{};
    di.item.mask = selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE;
    di.item.hItem = Handle(n);
    di.item.state = t.state;
    di.item.lParam = t.param;
    Notify(TVN_GETDISPINFOW, &di.hdr);
    int got = selected ? di.item.iSelectedImage : di.item.iImage;
    // Only the image that was asked for is stored; the other one may still be a callback.
    if (di.item.mask & TVIF_DI_SETITEM) {
        auto& mut = const_cast<TreeNode&>(t);
        (selected ? mut.selImage : mut.image) = got;
    }
    return got;
}

// Decides whether an item counts as a parent, from one of three sources: the child list, the
// parent window's answer, or the number set by the application. With that number at 1 and no child
// yet, the result is true, which lets Expand go on to TVN_ITEMEXPANDINGW, where the children can
// be inserted.
bool TreeView::HasChildren(uint32_t n) const {
    const TreeNode& t = nodes[n];
    if (t.children == kChildrenFromNodes)
        return t.first != kNoNode;
    // A real child outweighs a stored 0, so an item that has children can be expanded whatever
    // number was set.
    if (t.children != I_CHILDRENCALLBACK)
        return t.children > 0 || t.first != kNoNode;
    NMTVDISPINFOW di{};
    di.item.mask = TVIF_CHILDREN;
    di.item.hItem = Handle(n);
    di.item.state = t.state;
    di.item.lParam = t.param;
    Notify(TVN_GETDISPINFOW, &di.hdr);
    if (di.item.mask & TVIF_DI_SETITEM)
        const_cast<TreeNode&>(t).children = di.item.cChildren;
    return di.item.cChildren > 0;
}

// --- selection, expanding, deleting --------------------------------------------------------------

bool TreeView::Select(uint32_t n, UINT action) {
    if (n == caret)
        return true;
    if (NotifyTree(TVN_SELCHANGINGW, action, caret, n) != 0)
        return false;
    // The parent may have deleted either item meanwhile.
    if (n != kNoNode && !nodes[n].alive)
        return false;
    // The caret is read again after the notification, because the handler may have moved it or
    // deleted its item. A dead one is reported as no old item.
    uint32_t old = caret != kNoNode && nodes[caret].alive ? caret : kNoNode;
    if (old != kNoNode) {
        nodes[old].state &= ~TVIS_SELECTED;
        InvalidateNode(old);
    }
    // The caret and its state bit are set before EnsureVisible, which can expand ancestors and so
    // notify the parent; its handler then already finds the new selection.
    caret = n;
    if (n != kNoNode) {
        nodes[n].state |= TVIS_SELECTED;
        EnsureVisible(n);
        InvalidateNode(n);
    }
    NotifyTree(TVN_SELCHANGEDW, action, old, n);
    return true;
}

// The low byte of the code names the target and higher flag bits are ignored. kNoNode clears the
// caret or the drop highlight, but is refused as first visible row.
bool TreeView::SelectTarget(UINT code, uint32_t n, UINT action) {
    switch (code & 0xFF) {
    case TVGN_CARET:
        return Select(n, action);
    case TVGN_DROPHILITE:
        // The drop highlight is independent of the caret: moving it sends no notification, and
        // only the two rows concerned are invalidated.
        if (drop != kNoNode && nodes[drop].alive) {
            nodes[drop].state &= ~TVIS_DROPHILITED;
            InvalidateNode(drop);
        }
        drop = n;
        if (n != kNoNode) {
            nodes[n].state |= TVIS_DROPHILITED;
            InvalidateNode(n);
        }
        return true;
    case TVGN_FIRSTVISIBLE:
        if (n == kNoNode)
            return false;
        // Collapsed ancestors must be opened first, since a hidden item has no row that could
        // become the top. SetTop may still settle on an earlier row when fewer rows than a page
        // follow n.
        EnsureVisible(n);
        SetTop(n);
        return true;
    default:
        return false;
    }
}

// Expands or collapses one item and returns whether anything was done. The checks come before the
// notification, so the parent hears only of a change that is really about to happen, and can still
// refuse it.
bool TreeView::Expand(uint32_t n, UINT code, bool byUser) {
    if (n == kNoNode || n == kRootNode)
        return false;
    TreeNode& t = nodes[n];
    bool isExpanded = (t.state & TVIS_EXPANDED) != 0;
    // TVE_TOGGLE is TVE_COLLAPSE and TVE_EXPAND together (1 | 2 = 3), so the mask keeps the action
    // and drops flags such as TVE_COLLAPSERESET. A toggle is then turned into one of the two by
    // the present state.
    UINT op = code & TVE_TOGGLE;
    if (op == TVE_TOGGLE)
        op = isExpanded ? TVE_COLLAPSE : TVE_EXPAND;
    if (op == 0)
        return false;
    bool expand = op == TVE_EXPAND;
    bool reset = !expand && (code & TVE_COLLAPSERESET);
    // An item already in the wanted state needs nothing, except on a reset: a collapsed item can
    // still have children to discard.
    if (expand == isExpanded && !reset)
        return false;
    if (expand && !HasChildren(n))
        return false;
    // An action by the user is notified each time, one by message only until the item has been
    // expanded once. The first TVM_EXPAND thus gives the parent its chance to insert children, and
    // later ones are silent until a reset clears TVIS_EXPANDEDONCE.
    bool notify = byUser || !(t.state & TVIS_EXPANDEDONCE);
    if (notify && NotifyTree(TVN_ITEMEXPANDINGW, op, kNoNode, n) != 0)
        return false;
    // The handler may have deleted the item while it was being told, so the node is looked up
    // afresh.
    if (!nodes[n].alive)
        return false;
    SetExpandedState(n, expand);
    if (expand)
        nodes[n].state |= TVIS_EXPANDEDONCE;
    // A caret inside the collapsing branch would end up on a hidden row, so the selection is asked
    // to move to the collapsed item.
    if (!expand && caret != kNoNode && IsAncestor(n, caret))
        Select(n, TVC_UNKNOWN);
    // Each Delete unlinks the first child, so the loop always looks at a new one. Clearing
    // TVIS_EXPANDEDONCE makes the next expansion notify again, so that the parent can refill the
    // branch.
    if (reset) {
        while (nodes[n].first != kNoNode)
            Delete(nodes[n].first);
        nodes[n].state &= ~TVIS_EXPANDEDONCE;
    }
    Changed();
    if (notify)
        NotifyTree(TVN_ITEMEXPANDEDW, op, kNoNode, n);
    return true;
}

// Removes n with its whole branch. The order matters: the label edit, the caret and the top row
// leave the branch while its links are intact, then the parent is told of each item, and only then
// are nodes unlinked and freed.
bool TreeView::Delete(uint32_t n) {
    if (n == kRootNode) {
        DeleteAll();
        return true;
    }
    if (n == kNoNode)
        return false;
    if (editNode != kNoNode && (editNode == n || IsAncestor(n, editNode)))
        EndEdit(true);
    if (caret != kNoNode && (caret == n || IsAncestor(n, caret))) {
        const TreeNode& t = nodes[n];
        // The selection goes to the next sibling, else the previous one, else the parent. With A,
        // B and C under P, deleting B selects C, deleting C selects B, and deleting an only child
        // selects P. The root is not an item, so the last top-level item leaves no selection.
        uint32_t next = t.next != kNoNode ? t.next : t.prev != kNoNode ? t.prev : t.parent;
        if (next == kRootNode)
            next = kNoNode;
        if (!Select(next, TVC_UNKNOWN)) {
            // The selection leaves the branch whatever the parent answers.
            nodes[caret].state &= ~TVIS_SELECTED;
            caret = kNoNode;
        }
    }
    // The handlers called by Select may already have deleted this branch; the wanted result is
    // then reached and there is nothing left to unlink.
    if (!nodes[n].alive)
        return true;
    // The first row shown moves to what takes the branch's place.
    if (top != kNoNode && (top == n || IsAncestor(n, top))) {
        const TreeNode& t = nodes[n];
        // The next sibling takes over the same row; without one, the row shown before the branch
        // becomes the top.
        top = t.next != kNoNode ? t.next : PrevShown(n);
    }
    // Children before their parent, each told before it goes.
    std::vector<uint32_t> order;
    // An explicit stack replaces recursion, so a deep tree does not use up the call stack. Each
    // node is popped twice: first it pushes itself as done with its children above it, then it
    // joins the order. Children are pushed last to first, so A with children B and C gives B, C,
    // A.
    std::vector<std::pair<uint32_t, bool>> stack{{n, false}};
    while (!stack.empty()) {
        auto [x, done] = stack.back();
        stack.pop_back();
        if (done) {
            order.push_back(x);
            continue;
        }
        stack.push_back({x, true});
        for (uint32_t c = nodes[x].last; c != kNoNode; c = nodes[c].prev)
            stack.push_back({c, false});
    }
    // The whole branch is still linked and alive during this loop, so a handler can query an item,
    // its parent or its siblings while being told.
    for (uint32_t x : order)
        NotifyTree(TVN_DELETEITEMW, 0, x, kNoNode);
    // One of those handlers may have deleted the branch itself; going on would free its nodes a
    // second time.
    if (!nodes[n].alive)
        return true;
    // Only the head of the branch is taken out of the lists around it. The nodes below go with it,
    // and the loop clears their child links before freeing each.
    Unlink(n);
    // Raised while the loop frees the nodes; CloseTextGaps then runs once for the whole branch
    // after the flag is lowered.
    holdTextClose = true;
    for (uint32_t x : order) {
        // Each remembered index that names a freed node is cleared here, or later painting and
        // mouse handling would use a dead item.
        if (x == drop)
            drop = kNoNode;
        if (x == hot)
            hot = kNoNode;
        if (x == pressNode)
            pressNode = kNoNode;
        if (x == caret)
            caret = kNoNode;
        nodes[x].first = nodes[x].last = kNoNode;
        Free(x);
    }
    holdTextClose = false;
    CloseTextGaps();
    Changed();
    return true;
}

void TreeView::DeleteAll() {
    EndEdit(true);
    // The caret is dropped directly, not through Select. Otherwise Delete would move the selection
    // to the next sibling for one item after another, with a pair of notifications each time.
    // TVN_DELETEITEMW is still sent for the items.
    if (caret != kNoNode)
        nodes[caret].state &= ~TVIS_SELECTED;
    caret = drop = hot = top = pressNode = kNoNode;
    while (nodes[kRootNode].first != kNoNode)
        Delete(nodes[kRootNode].first);
    // The widest row is forgotten too, so the horizontal range starts again from the rows drawn
    // next.
    xOffset = maxWidth = 0;
    Changed();
}

// Opens the ancestors of n and scrolls as little as needed to bring its row into the page. The
// result is true only if it scrolled without expanding anything, which is what TVM_ENSUREVISIBLE
// reports.
bool TreeView::EnsureVisible(uint32_t n) {
    if (n == kNoNode)
        return false;
    bool expanded = false;
    std::vector<uint32_t> path;
    // The path is gathered from the innermost ancestor outwards and walked in reverse, so the
    // outermost is opened first.
    for (uint32_t p = nodes[n].parent; p != kRootNode; p = nodes[p].parent)
        path.push_back(p);
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        if (!(nodes[*it].state & TVIS_EXPANDED)) {
            Expand(*it, TVE_EXPAND, false);
            expanded = true;
        }
    // The parent can refuse an expansion, in which case n still has no row to scroll to.
    if (!Shown(n))
        return false;
    // After an expansion the top row and the scroll limits are out of date; RowOf(top) needs them
    // settled first.
    Settle();
    int row = RowOf(n), topRow = RowOf(top), page = std::max(1, PageRows());
    bool scrolled = false;
    if (row < topRow) {
        SetTop(n);
        scrolled = true;
    } else if (row >= topRow + page) {
        // Puts n on the last whole row of the page: row 12 with 5 rows to a page makes row 8 the
        // top, showing rows 8 to 12.
        SetTop(AtRow(row - page + 1));
        scrolled = true;
    }
    return scrolled && !expanded;
}

// --- the scroll position ------------------------------------------------------------------------

void TreeView::Changed() {
    // Only marks the layout as stale; Settle does the work when a caller next needs rows. A run of
    // insertions thus costs one recalculation.
    settled = false;
    // One InvalidateRect serves all changes until WM_PAINT lowers invalidAll. Callers that must be
    // sure of a full repaint set the flag to false before calling, so that this test cannot skip
    // it.
    if (!invalidAll && IsWindowVisible(hwnd)) {
        invalidAll = true;
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

// Does nothing when the whole window is already due for painting, or when ItemRect finds no
// rectangle for the item.
void TreeView::InvalidateNode(uint32_t n) {
    if (invalidAll || n == kNoNode)
        return;
    RECT r;
    if (ItemRect(n, false, &r))
        InvalidateRect(hwnd, &r, TRUE);
}

// Counts whole rows only: a client area 100 pixels high with rows of 18 gives 5. It is 0 when not
// even one row fits, which is why callers that scroll or divide into pages use at least 1.
int TreeView::PageRows() const {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return std::max(0, static_cast<int>(rc.bottom - rc.top) / std::max(1, Height()));
}

// Brings the top row, the horizontal offset and the scroll bars in line with the tree after
// Changed. Whatever turns a point or a row number into an item should call it first.
void TreeView::Settle() {
    if (settled)
        return;
    // Set before the work, not after it: updating the scroll bars can resize the client area, and
    // the WM_SIZE this causes clears the flag again through Changed. Setting it at the end would
    // lose that request.
    settled = true;
    if (top != kNoNode && (!nodes[top].alive || !Shown(top))) {
        uint32_t x = top;
        // A top row hidden by a collapse gives way to its nearest ancestor that is shown. Reaching
        // the root or a dead node means there is none, and the first item is taken below.
        while (x != kRootNode && nodes[x].alive && !Shown(x))
            x = nodes[x].parent;
        top = x == kRootNode || !nodes[x].alive ? kNoNode : x;
    }
    int total = TotalRows();
    if (total == 0) {
        top = kNoNode;
        xOffset = 0;
        UpdateScrollBars();
        return;
    }
    if (top == kNoNode)
        top = nodes[kRootNode].first;
    // The last page stays full where there are enough rows: with 20 rows and 6 to a page the limit
    // is 14, so a top at row 17 moves back to 14.
    int maxTop = std::max(0, total - std::max(1, PageRows()));
    if (RowOf(top) > maxTop)
        top = AtRow(maxTop);
    RECT rc;
    GetClientRect(hwnd, &rc);
    int maxX = (StyleOf(hwnd) & TVS_NOHSCROLL) ? 0 : std::max(0, maxWidth - static_cast<int>(rc.right));
    xOffset = std::clamp(xOffset, 0, maxX);
    UpdateScrollBars();
}

// The bars show the rows and the widest row drawn; the layer hides a bar that has nothing to
// scroll. A bar appearing or going resizes the client area, which settles the tree again.
void TreeView::UpdateScrollBars() {
    DWORD style = StyleOf(hwnd);
    if (style & TVS_NOSCROLL)
        return;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    // The range of a scroll bar includes both ends, hence the count less one. 20 rows give 0 to
    // 19, and with a page of 6 the furthest position is 19 - 6 + 1 = 14, the same limit Settle
    // uses.
    si.nMax = std::max(0, TotalRows() - 1);
    si.nPage = static_cast<UINT>(PageRows());
    si.nPos = top == kNoNode ? 0 : RowOf(top);
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    if (style & TVS_NOHSCROLL)
        return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    // The same reckoning in pixels, with the client width as the page.
    si.nMax = std::max(0, maxWidth - 1);
    si.nPage = static_cast<UINT>(std::max(0, static_cast<int>(rc.right)));
    si.nPos = xOffset;
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
}

void TreeView::SetTop(uint32_t n) {
    if (n == top)
        return;
    // The old row has to be taken before the top changes; -1 says there is none to scroll from.
    int oldRow = top != kNoNode && nodes[top].alive ? RowOf(top) : -1;
    top = n;
    settled = false;
    Settle();
    // Read from top and not from n, because Settle may have moved the top back to keep the last
    // page full.
    int newRow = top == kNoNode ? -1 : RowOf(top);
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Negative when moving down the tree: from row 10 to row 12 with rows of 18 pixels gives -36,
    // and the picture moves up.
    int dy = (oldRow - newRow) * Height();
    // What stays on screen moves; only the rows coming in are painted.
    if (oldRow >= 0 && newRow >= 0 && !invalidAll && std::abs(dy) < rc.bottom && IsWindowVisible(hwnd)) {
        ScrollWindowEx(hwnd, 0, dy, nullptr, nullptr, nullptr, nullptr,
                       SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN);
    } else {
        // The move is too far, or there is no valid picture to shift, so everything is painted
        // again; lowering the flag makes Changed invalidate even if it did so before.
        invalidAll = false;
        Changed();
    }
}

// Moves by a number of rows, negative for up. Callers may pass more than is left, since the target
// is held between the first row and the last full page.
void TreeView::ScrollRows(int delta) {
    Settle();
    int total = TotalRows();
    if (total == 0)
        return;
    int maxTop = std::max(0, total - std::max(1, PageRows()));
    int row = std::clamp(RowOf(top) + delta, 0, maxTop);
    SetTop(AtRow(row));
}

// Takes a position in pixels, not a distance as ScrollRows does, and limits it to what the widest
// row leaves outside the client area.
void TreeView::ScrollX(int to) {
    if (StyleOf(hwnd) & TVS_NOHSCROLL)
        return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    int x = std::clamp(to, 0, std::max(0, maxWidth - static_cast<int>(rc.right)));
    if (x == xOffset)
        return;
    // Going from offset 0 to 30 gives -30: the picture moves left as the offset grows.
    int dx = xOffset - x;
    xOffset = x;
    if (!invalidAll && std::abs(dx) < rc.right && IsWindowVisible(hwnd))
        ScrollWindowEx(hwnd, dx, 0, nullptr, nullptr, nullptr, nullptr,
                       SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN);
    else
        InvalidateRect(hwnd, nullptr, TRUE);
    UpdateScrollBars();
}

// --- fonts and heights ----------------------------------------------------------------------------

HFONT TreeView::Font() const {
    // The application's font is only borrowed and may be null; the stock font then stands in,
    // while WM_GETFONT still reports null.
    return font != nullptr ? font : reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Made from the current font on first use and then kept. The tree owns this one: WM_SETFONT
// deletes it so that it is made again from the new font, and WM_NCDESTROY deletes the last.
HFONT TreeView::BoldFont() {
    if (boldFont == nullptr) {
        LOGFONTW lf{};
        GetObjectW(reinterpret_cast<HGDIOBJ>(Font()), sizeof lf, &lf);
        lf.lfWeight = FW_BOLD;
        boldFont = CreateFontIndirectW(&lf);
    }
    return boldFont;
}

int TreeView::Height() const {
    // 0 means not yet measured. WM_SETFONT and TVM_SETIMAGELIST go back to 0 unless the
    // application set a height of its own.
    if (itemHeight > 0)
        return itemHeight;
    HDC hdc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(Font()));
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    SelectObject(hdc, old);
    ReleaseDC(hwnd, hdc);
    // The tallest of text and images decides, then an odd result is rounded up unless the style
    // allows it: text of 14 pixels gives 17 and so 18, while a 32 pixel image gives 32.
    int h = tm.tmHeight + 3;
    int cx = 0, cy = 0;
    if (images != nullptr && ImageList_GetIconSize(images, &cx, &cy))
        h = std::max(h, cy);
    if (stateImages != nullptr && ImageList_GetIconSize(stateImages, &cx, &cy))
        h = std::max(h, cy);
    if (!(StyleOf(hwnd) & TVS_NONEVENHEIGHT) && (h & 1))
        ++h;
    const_cast<TreeView*>(this)->itemHeight = h;
    return h;
}

// --- messages ---------------------------------------------------------------------------------------

namespace {

// Fills only the fields named in the mask. With callbacks in use this can notify the parent, so
// reading an item may run its code.
LRESULT GetItem(TreeView& tv, TVITEMEXW* item) {
    if (item == nullptr)
        return FALSE;
    uint32_t n = tv.NodeOf(item->hItem);
    if (n == kNoNode)
        return FALSE;
    const TreeNode& t = tv.N(n);
    UINT mask = item->mask;
    if (mask & TVIF_STATE)
        item->state = t.state & item->stateMask;
    if (mask & TVIF_PARAM)
        item->lParam = t.param;
    // A stored index is given back as it is, without the switch to the expanded image that ImageOf
    // makes for drawing.
    if (mask & TVIF_IMAGE)
        item->iImage = t.image == I_IMAGECALLBACK ? tv.ImageOf(n, false) : t.image;
    if (mask & TVIF_SELECTEDIMAGE)
        item->iSelectedImage = t.selImage == I_IMAGECALLBACK ? tv.ImageOf(n, true) : t.selImage;
    if (mask & TVIF_EXPANDEDIMAGE)
        item->iExpandedImage = t.expImage;
    // The internal mark for "count the nodes" never reaches the caller: it becomes 1 or 0. A
    // callback is answered by asking the parent, and any other number is returned as set.
    if (mask & TVIF_CHILDREN)
        item->cChildren = t.children == kChildrenFromNodes   ? (t.first != kNoNode ? 1 : 0)
                          : t.children == I_CHILDRENCALLBACK ? (tv.HasChildren(n) ? 1 : 0)
                                                             : t.children;
    if ((mask & TVIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
        std::u16string text = tv.TextOf(n);
        // Room is kept for the zero: with cchTextMax 10, at most 9 characters are copied and the
        // rest is cut off.
        size_t len = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, text.data(), len * sizeof(char16_t));
        item->pszText[len] = 0;
    }
    return TRUE;
}

// Changes the fields named in the mask and sends no selection notification, even when the state
// bits change what is selected.
LRESULT SetItem(TreeView& tv, const TVITEMEXW* item) {
    if (item == nullptr)
        return FALSE;
    uint32_t n = tv.NodeOf(item->hItem);
    if (n == kNoNode)
        return FALSE;
    TreeNode& t = tv.N(n);
    UINT mask = item->mask;
    if (mask & TVIF_TEXT) {
        // The callback pointer is a marker and not a string, so it must be recognised before the
        // text is read. Both it and a null pointer drop what was stored.
        t.textCallback = item->pszText == LPSTR_TEXTCALLBACKW;
        if (t.textCallback || item->pszText == nullptr)
            tv.DropStoredText(n);
        else
            tv.SetStoredText(n, item->pszText);
        t.textWidth = -1;
    }
    if (mask & TVIF_IMAGE)
        t.image = item->iImage;
    if (mask & TVIF_SELECTEDIMAGE)
        t.selImage = item->iSelectedImage;
    if (mask & TVIF_EXPANDEDIMAGE)
        t.expImage = item->iExpandedImage;
    if (mask & TVIF_PARAM)
        t.param = item->lParam;
    if (mask & TVIF_CHILDREN)
        t.children = item->cChildren;
    if (mask & TVIF_STATE) {
        UINT m = item->stateMask;
        // Expansion goes through SetExpandedState, and the bit is then taken out of the mask so
        // that the plain merge below does not write it a second time.
        if (m & TVIS_EXPANDED)
            tv.SetExpandedState(n, (item->state & TVIS_EXPANDED) != 0);
        if (m & TVIS_DROPHILITED) {
            if (item->state & TVIS_DROPHILITED)
                tv.drop = n;
            else if (tv.drop == n)
                tv.drop = kNoNode;
        }
        // Bold text has another width, so the cached one is no longer valid.
        if (m & TVIS_BOLD)
            t.textWidth = -1;
        UINT keep = TVIS_EXPANDED;
        m &= ~keep;
        // Bits outside the mask survive: state 0x02 with mask 0x10 and new state 0x10 becomes
        // 0x12.
        t.state = (t.state & ~m) | (item->state & m);
        // Clearing the selected bit of the caret item leaves the tree without a caret. Setting the
        // bit on another item does not move the caret there.
        if ((m & TVIS_SELECTED) && (item->state & TVIS_SELECTED) == 0 && tv.caret == n)
            tv.caret = kNoNode;
    }
    tv.Changed();
    return TRUE;
}

LRESULT GetNextItem(TreeView& tv, UINT code, HTREEITEM item) {
    // kNoNode covers null, TVI_ROOT and an unknown handle alike; the cases that must tell them
    // apart look at item again.
    uint32_t n = item == nullptr || item == TVI_ROOT ? kNoNode : tv.NodeOf(item);
    auto handle = [&](uint32_t x) { return reinterpret_cast<LRESULT>(tv.Handle(x)); };
    switch (code & 0xFF) {
    case TVGN_ROOT:
        return handle(tv.N(kRootNode).first);
    case TVGN_NEXT:
        return n == kNoNode ? 0 : handle(tv.N(n).next);
    case TVGN_PREVIOUS:
        return n == kNoNode ? 0 : handle(tv.N(n).prev);
    case TVGN_PARENT:
        return n == kNoNode ? 0 : handle(tv.N(n).parent);
    case TVGN_CHILD:
        // Null and TVI_ROOT mean the top level here, but an unknown handle gets 0 instead of the
        // first item.
        if (n == kNoNode)
            return item == nullptr || item == TVI_ROOT ? handle(tv.N(kRootNode).first) : 0;
        return handle(tv.N(n).first);
    case TVGN_FIRSTVISIBLE:
        // The top row may be stale or not yet chosen after a change.
        tv.Settle();
        return handle(tv.top);
    case TVGN_NEXTVISIBLE:
        return n == kNoNode || !tv.Shown(n) ? 0 : handle(tv.NextShown(n));
    case TVGN_PREVIOUSVISIBLE:
        return n == kNoNode || !tv.Shown(n) ? 0 : handle(tv.PrevShown(n));
    case TVGN_DROPHILITE:
        return handle(tv.drop);
    case TVGN_CARET:
        return handle(tv.caret);
    case TVGN_LASTVISIBLE:
        return handle(tv.LastShown());
    // Searches by state bit in tree order, starting after the given item or at the first one, so
    // it also finds items selected through TVM_SETITEMW that are not the caret. Collapsed branches
    // are searched too.
    case TVGN_NEXTSELECTED: {
        uint32_t x = n == kNoNode ? tv.N(kRootNode).first : tv.NextPreorder(n);
        for (; x != kNoNode; x = tv.NextPreorder(x))
            if (tv.N(x).state & TVIS_SELECTED)
                return handle(x);
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT TreeMessage(TreeView& tv, UINT msg, WPARAM wp, LPARAM lp);

LRESULT CALLBACK_TreeViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The state is created before the default handling, so that the messages that follow during
    // creation already find it.
    if (msg == WM_NCCREATE) {
        TreeView* tv = NerMakeWindowState<TreeView>(h, &kStateKey);
        tv->hwnd = h;
        return DefWindowProcW(h, msg, wp, lp);
    }
    TreeView* tv = TreeViewOf(h);
    if (tv == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    // The last message a window gets. After the state is removed only h may be used, no longer tv.
    if (msg == WM_NCDESTROY) {
        if (tv->boldFont != nullptr)
            DeleteObject(reinterpret_cast<HGDIOBJ>(tv->boldFont));
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    }
    return tv->Message(msg, wp, lp);
}

// The halves are signed: with the mouse captured, a point left of or above the window is negative,
// and 0xFFFB must read as -5.
POINT PointOf(LPARAM lp) {
    return POINT{static_cast<short>(LOWORD(static_cast<DWORD>(lp))),
                 static_cast<short>(HIWORD(static_cast<DWORD>(lp)))};
}

} // namespace

LRESULT TreeView::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Items are deleted while the window still exists, so the parent receives TVN_DELETEITEMW and
    // can release what it keeps in lParam.
    case WM_DESTROY:
        EndEdit(true);
        DeleteAll();
        return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_PAINT: {
        // Settling can move rows and resize the client area, so it comes before BeginPaint fixes
        // the region to be painted.
        Settle();
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        // Lowered before Paint, so a change made by a callback during painting asks for another
        // paint.
        invalidAll = false;
        int widest = maxWidth;
        if (hdc != nullptr) {
            Paint(hdc, ps.rcPaint);
            EndPaint(hwnd, &ps);
        }
        // A wider row than any before widens the horizontal range.
        if (maxWidth != widest)
            UpdateScrollBars();
        return 0;
    }
    case WM_PRINTCLIENT: {
        Settle();
        RECT rc;
        GetClientRect(hwnd, &rc);
        Paint(reinterpret_cast<HDC>(wp), rc);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased, which avoids a flash before each paint and leaves the
        // whole area to Paint.
        return 1;
    case WM_SIZE:
    case WM_STYLECHANGED:
        invalidAll = false;
        Changed();
        return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_SETFONT:
        font = reinterpret_cast<HFONT>(wp);
        if (boldFont != nullptr) {
            DeleteObject(reinterpret_cast<HGDIOBJ>(boldFont));
            boldFont = nullptr;
        }
        if (!customHeight)
            itemHeight = 0;
        // The cached widths were measured in the old font.
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].textWidth = -1;
        invalidAll = false;
        Changed();
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font);
    case WM_GETDLGCODE:
        // In a dialog the arrow keys and characters come to the tree; Tab and Enter stay with the
        // dialog.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        focused = true;
        InvalidateNode(caret);
        NotifySimple(NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        focused = false;
        InvalidateNode(caret);
        NotifySimple(NM_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        invalidAll = false;
        Changed();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        Settle();
        MouseDown(true, PointOf(lp), msg == WM_LBUTTONDBLCLK);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        Settle();
        MouseDown(false, PointOf(lp), msg == WM_RBUTTONDBLCLK);
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        Settle();
        MouseUp(msg == WM_LBUTTONUP, PointOf(lp));
        return 0;
    case WM_MOUSEMOVE:
        Settle();
        MouseMove(PointOf(lp), wp);
        return 0;
    case WM_MOUSELEAVE:
        tracking = false;
        if (hot != kNoNode) {
            InvalidateNode(hot);
            hot = kNoNode;
        }
        return 0;
    case WM_CAPTURECHANGED:
        // lParam is the window gaining the capture. If it is another one, the button release may
        // never arrive here, so the presses are forgotten.
        if (reinterpret_cast<HWND>(lp) != hwnd)
            pressLeft = pressRight = false;
        return 0;
    case WM_MOUSEWHEEL:
        // Turning the wheel one notch away from the user gives +120 and so -3 rows, towards the
        // top.
        ScrollRows(-3 * GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA);
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
        Settle();
        WORD code = LOWORD(wp);
        int pos = static_cast<short>(HIWORD(wp));
        bool vertical = msg == WM_VSCROLL;
        RECT rc;
        GetClientRect(hwnd, &rc);
        // A horizontal page leaves 10 pixels of the former view in sight.
        int page = vertical ? std::max(1, PageRows()) : std::max(1, static_cast<int>(rc.right) - 10);
        int line = vertical ? 1 : 5;
        int now = vertical ? RowOf(top) : xOffset;
        int to = now;
        switch (code) {
        case SB_LINEUP:
            to = now - line;
            break;
        case SB_LINEDOWN:
            to = now + line;
            break;
        case SB_PAGEUP:
            to = now - page;
            break;
        case SB_PAGEDOWN:
            to = now + page;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            // The 16 bits of wParam are too few for a long tree: while the thumb moves, and
            // past 16 bits, the bar has the whole value.
            SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            bool wide = (vertical ? TotalRows() : maxWidth) > 0xFFFF;
            if ((code == SB_THUMBTRACK || wide) && GetScrollInfo(hwnd, vertical ? SB_VERT : SB_HORZ, &si))
                to = si.nTrackPos;
            else
                to = pos;
            break;
        }
        case SB_TOP:
            to = 0;
            break;
        case SB_BOTTOM:
            // Beyond the last valid position on purpose; ScrollRows and ScrollX bring it back to
            // their limit.
            to = vertical ? TotalRows() : maxWidth;
            break;
        default:
            return 0;
        }
        // The two take different arguments: a distance in rows, but a position in pixels.
        if (vertical)
            ScrollRows(to - now);
        else
            ScrollX(to);
        return 0;
    }
    case WM_KEYDOWN:
        Settle();
        KeyDown(static_cast<UINT>(wp));
        return 0;
    case WM_CHAR:
        Settle();
        Char(static_cast<char16_t>(wp));
        return 0;
    case WM_TIMER:
        if (wp == kEditTimer) {
            // A window timer repeats until killed, and this one should start editing only once.
            KillTimer(hwnd, kEditTimer);
            // The selection may have gone, or an edit been opened, between starting the timer and
            // now.
            if (caret != kNoNode && editNode == kNoNode)
                EditLabel(caret);
        }
        return 0;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(hwnd, wp, lp);
    default:
        if (msg >= TV_FIRST && msg < TV_FIRST + 0x100)
            return TreeMessage(*this, msg, wp, lp);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

namespace {

LRESULT TreeMessage(TreeView& tv, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case TVM_INSERTITEMW: {
        auto* tvis = reinterpret_cast<const TVINSERTSTRUCTW*>(lp);
        if (tvis == nullptr)
            return 0;
        uint32_t n = tv.Insert(*tvis);
        if (n == kNoNode)
            return 0;
        // Only a row the tree shows changes the picture.
        if (tv.Shown(n))
            tv.Changed();
        else
            tv.InvalidateNode(tv.N(n).parent);
        return reinterpret_cast<LRESULT>(tv.Handle(n));
    }
    case TVM_DELETEITEM: {
        auto item = reinterpret_cast<HTREEITEM>(lp);
        return tv.Delete(tv.ParentArg(item)) ? TRUE : FALSE;
    }
    case TVM_EXPAND:
        return tv.Expand(tv.NodeOf(reinterpret_cast<HTREEITEM>(lp)), static_cast<UINT>(wp), false) ? TRUE
                                                                                                   : FALSE;
    case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr)
            return FALSE;
        HTREEITEM item;
        // The caller passes the item handle in the first bytes of the same RECT that receives the
        // answer, so it is copied out before anything is written there.
        std::memcpy(&item, r, sizeof item);
        tv.Settle();
        return tv.ItemRect(tv.NodeOf(item), wp != 0, r) ? TRUE : FALSE;
    }
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(tv.count);
    case TVM_GETINDENT:
        return tv.indent;
    case TVM_SETINDENT:
        tv.indent = std::max(0, static_cast<int>(wp));
        tv.invalidAll = false;
        tv.Changed();
        return 0;
    case TVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wp == TVSIL_STATE    ? tv.stateImages
                                         : wp == TVSIL_NORMAL ? tv.images
                                                              : nullptr);
    case TVM_SETIMAGELIST: {
        // The previous list goes back to the caller and is not destroyed here. Image size counts
        // towards the row height, hence the reset below unless a height was set.
        HIMAGELIST list = reinterpret_cast<HIMAGELIST>(lp), old;
        if (wp == TVSIL_NORMAL) {
            old = tv.images;
            tv.images = list;
        } else if (wp == TVSIL_STATE) {
            old = tv.stateImages;
            tv.stateImages = list;
        } else {
            return 0;
        }
        if (!tv.customHeight)
            tv.itemHeight = 0;
        tv.invalidAll = false;
        tv.Changed();
        return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
        return GetNextItem(tv, static_cast<UINT>(wp), reinterpret_cast<HTREEITEM>(lp));
    case TVM_SELECTITEM: {
        auto item = reinterpret_cast<HTREEITEM>(lp);
        uint32_t n = item == nullptr ? kNoNode : tv.NodeOf(item);
        // A null item is a request to clear the selection; a handle that names no item is refused
        // instead, so that it cannot clear the selection by mistake.
        if (item != nullptr && n == kNoNode)
            return FALSE;
        tv.Settle();
        return tv.SelectTarget(static_cast<UINT>(wp), n, TVC_UNKNOWN) ? TRUE : FALSE;
    }
    case TVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(tv.edit);
    case TVM_GETVISIBLECOUNT:
        return tv.PageRows();
    case TVM_HITTEST: {
        auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
        if (ht == nullptr)
            return 0;
        tv.Settle();
        uint32_t n = kNoNode;
        ht->flags = tv.HitTest(ht->pt, &n);
        ht->hItem = tv.Handle(n);
        return reinterpret_cast<LRESULT>(ht->hItem);
    }
    case TVM_CREATEDRAGIMAGE:
        tv.Settle();
        return reinterpret_cast<LRESULT>(tv.CreateDragImage(tv.NodeOf(reinterpret_cast<HTREEITEM>(lp))));
    case TVM_SORTCHILDREN: {
        uint32_t n = tv.ParentArg(reinterpret_cast<HTREEITEM>(lp));
        if (n == kNoNode)
            return FALSE;
        tv.SortChildren(n, wp != 0, nullptr, 0);
        tv.invalidAll = false;
        tv.Changed();
        return TRUE;
    }
    case TVM_SORTCHILDRENCB: {
        auto* sort = reinterpret_cast<const TVSORTCB*>(lp);
        if (sort == nullptr || sort->lpfnCompare == nullptr)
            return FALSE;
        uint32_t n = tv.ParentArg(sort->hParent);
        if (n == kNoNode)
            return FALSE;
        tv.SortChildren(n, wp != 0, sort->lpfnCompare, sort->lParam);
        tv.invalidAll = false;
        tv.Changed();
        return TRUE;
    }
    case TVM_ENSUREVISIBLE:
        return tv.EnsureVisible(tv.NodeOf(reinterpret_cast<HTREEITEM>(lp))) ? TRUE : FALSE;
    case TVM_ENDEDITLABELNOW:
        if (tv.edit == nullptr)
            return FALSE;
        tv.EndEdit(wp != 0);
        return TRUE;
    case TVM_SETITEMHEIGHT: {
        int old = tv.Height();
        // Read as a signed 16-bit number, so 0xFFFF is -1 and brings back the measured height. An
        // odd height is rounded down unless the style allows it, 19 to 18, and never falls below
        // 1. The old height is returned in each case.
        int h = static_cast<short>(LOWORD(wp));
        if (h == -1) {
            tv.customHeight = false;
            tv.itemHeight = 0;
        } else if (h > 0) {
            if (!(GetWindowLongW(tv.hwnd, GWL_STYLE) & TVS_NONEVENHEIGHT))
                h &= ~1;
            tv.customHeight = true;
            tv.itemHeight = std::max(1, h);
        }
        tv.invalidAll = false;
        tv.Changed();
        return old;
    }
    case TVM_GETITEMHEIGHT:
        return tv.Height();
    case TVM_SETBKCOLOR: {
        COLORREF old = tv.bk;
        tv.bk = static_cast<COLORREF>(lp);
        tv.invalidAll = false;
        tv.Changed();
        // The cast through LONG extends the sign, so a colour of 0xFFFFFFFF comes back as -1 in a
        // 64-bit result as well. The other colour messages do the same.
        return static_cast<LRESULT>(static_cast<LONG>(old));
    }
    case TVM_GETBKCOLOR:
        return static_cast<LRESULT>(static_cast<LONG>(tv.bk));
    case TVM_SETTEXTCOLOR: {
        COLORREF old = tv.text;
        tv.text = static_cast<COLORREF>(lp);
        tv.invalidAll = false;
        tv.Changed();
        return static_cast<LRESULT>(static_cast<LONG>(old));
    }
    case TVM_GETTEXTCOLOR:
        return static_cast<LRESULT>(static_cast<LONG>(tv.text));
    case TVM_SETLINECOLOR: {
        COLORREF old = tv.line;
        tv.line = static_cast<COLORREF>(lp);
        tv.invalidAll = false;
        tv.Changed();
        return static_cast<LRESULT>(static_cast<LONG>(old));
    }
    case TVM_GETLINECOLOR:
        return static_cast<LRESULT>(static_cast<LONG>(tv.line));
    case TVM_GETITEMSTATE: {
        uint32_t n = tv.NodeOf(reinterpret_cast<HTREEITEM>(wp));
        return n == kNoNode ? 0 : static_cast<LRESULT>(tv.N(n).state & static_cast<UINT>(lp));
    }
    // The accessibility id of an item is its index in nodes. The root, an index past the end and a
    // deleted node have no item and give 0; TVM_MAPHTREEITEMTOACCID goes the other way.
    case TVM_MAPACCIDTOHTREEITEM: {
        auto slot = static_cast<uint32_t>(wp);
        if (slot == kRootNode || slot >= tv.nodes.size() || !tv.N(slot).alive)
            return 0;
        return reinterpret_cast<LRESULT>(tv.Handle(slot));
    }
    case TVM_MAPHTREEITEMTOACCID: {
        uint32_t n = tv.NodeOf(reinterpret_cast<HTREEITEM>(wp));
        return n == kNoNode ? 0 : static_cast<LRESULT>(n);
    }
    case TVM_GETITEMW:
        return GetItem(tv, reinterpret_cast<TVITEMEXW*>(lp));
    case TVM_SETITEMW:
        return SetItem(tv, reinterpret_cast<const TVITEMEXW*>(lp));
    // The result is the length without the zero. A caller can pass null to learn it first, and
    // must then offer room for one character more.
    case TVM_GETISEARCHSTRINGW: {
        auto* out = reinterpret_cast<LPWSTR>(lp);
        if (out != nullptr) {
            std::memcpy(out, tv.search.data(), tv.search.size() * sizeof(char16_t));
            out[tv.search.size()] = 0;
        }
        return static_cast<LRESULT>(tv.search.size());
    }
    case TVM_EDITLABELW: {
        tv.Settle();
        return reinterpret_cast<LRESULT>(tv.EditLabel(tv.NodeOf(reinterpret_cast<HTREEITEM>(lp))));
    }
    default:
        return DefWindowProcW(tv.hwnd, msg, wp, lp);
    }
}

} // namespace

// Can be called repeatedly: a class that is already registered is left as it is.
void RegisterTreeViewClassLocked() {
    if (FindClassLocked(WC_TREEVIEWW) != nullptr)
        return;
    // CS_DBLCLKS is needed for the double-click messages that Message handles. No extra window
    // bytes are reserved, because the TreeView is filed under kStateKey.
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                   CALLBACK_TreeViewProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   WC_TREEVIEWW,
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
