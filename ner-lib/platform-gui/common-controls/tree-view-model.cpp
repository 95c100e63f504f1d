// The tree view's nodes: links, handles, the shown-row counts with their index over long sibling
// lists, and the walks over them.
#include <algorithm>

#include "platform-gui/common-controls/tree-view-internal.h"

namespace NER::gui {

namespace {

// Sibling lists up to this long are walked; longer ones get an index.
constexpr int kWalkedSiblings = 32;

// Keeps just the lowest set bit: 12 (binary 1100) gives 4. The complement plus one is the negation
// in unsigned arithmetic. Zero gives zero, so a loop that steps upward by this value has to start
// at 1 or higher.
size_t LowBit(size_t i) {
    return i & (~i + 1);
}

} // namespace

// Adds up the blocks that end at slot, dropping the lowest bit each time. For slot 6 it reads
// sums[5], which covers slots 4 and 5, then sums[3], which covers slots 0 to 3. Slot 0 gives 0.
int TreeChildIndex::Before(size_t slot) const {
    int rows = 0;
    for (size_t i = slot; i > 0; i -= LowBit(i))
        rows += sums[i - 1];
    return rows;
}

// Climbs through the blocks that contain slot. With 8 kids and slot 2, the counting from 1 visits
// 3, 4 and 8. The list's order and length stay as they are.
void TreeChildIndex::Add(size_t slot, int delta) {
    for (size_t i = slot + 1; i <= sums.size(); i += LowBit(i))
        sums[i - 1] += delta;
}

void TreeChildIndex::Append(uint32_t kid, int rows) {
    size_t i = sums.size() + 1;
    kids.push_back(kid);
    // The new block also covers the earlier kids that end in it, so their rows come from the
    // difference of two prefix sums. As the sixth kid, it covers the fifth and itself: rows +
    // Before(5) - Before(4). Both calls read sums before the push.
    sums.push_back(rows + Before(i - 1) - Before(i - LowBit(i)));
}

// Descends by halving steps, so pos ends as the number of kids that lie wholly before the row.
// With rows 1, 3, 1 the sums are 1, 4, 1; row 2 passes over the first kid and comes back as row 1
// of the second.
uint32_t TreeChildIndex::At(int& row) const {
    size_t pos = 0, step = 1;
    while (step * 2 <= sums.size())
        step *= 2;
    for (; step > 0; step /= 2) {
        // A block whose sum equals row is skipped too, since rows count from 0 and the wanted one
        // then starts right after it.
        if (pos + step <= sums.size() && sums[pos + step - 1] <= row) {
            pos += step;
            row -= sums[pos - 1];
        }
    }
    return pos < kids.size() ? kids[pos] : kNoNode;
}

// The hidden root has to be the first node made, because kRootNode is slot 0. It is expanded for
// good as far as the row counts go, so its rows follow its childRows and give TotalRows.
TreeView::TreeView() {
    nodes.emplace_back();
    TreeNode& root = nodes[kRootNode];
    root.alive = true;
    root.rows = 0;
    // Insert sets a child's level to its parent's plus one, so top items come out at level 0.
    root.level = -1;
    root.state = TVIS_EXPANDED;
}

// A handle is the slot and its generation, so a deleted item's handle never names the item
// that takes its slot.
HTREEITEM TreeView::Handle(uint32_t n) const {
    if (n == kNoNode || n == kRootNode)
        return nullptr;
    // Slot 5 in generation 2 becomes 0x0000000200000005. The value needs 64-bit pointers to hold
    // both halves.
    uintptr_t v = (static_cast<uintptr_t>(nodes[n].gen) << 32) | n;
    return reinterpret_cast<HTREEITEM>(v);
}

uint32_t TreeView::NodeOf(HTREEITEM item) const {
    auto v = reinterpret_cast<uintptr_t>(item);
    auto n = static_cast<uint32_t>(v & 0xFFFFFFFFu);
    auto gen = static_cast<uint32_t>(v >> 32);
    // The bounds test has to come before the slot is read, as the handle may be any value the
    // caller passed. The generation test turns down a handle whose slot has since gone to another
    // item.
    if (n == kRootNode || n >= nodes.size() || !nodes[n].alive || nodes[n].gen != gen)
        return kNoNode;
    return n;
}

// A stale handle gives kNoNode and not the root, so Insert refuses it instead of adding a top
// item.
uint32_t TreeView::ParentArg(HTREEITEM item) const {
    if (item == nullptr || item == TVI_ROOT)
        return kRootNode;
    return NodeOf(item);
}

// Looks at the ancestors and not at the node's own expansion. The node must still be linked, since
// the walk ends at the root.
bool TreeView::Shown(uint32_t n) const {
    if (n == kNoNode || n == kRootNode)
        return false;
    for (uint32_t p = nodes[n].parent; p != kRootNode; p = nodes[p].parent)
        if (!(nodes[p].state & TVIS_EXPANDED))
            return false;
    return true;
}

// A node does not count as its own ancestor, while the hidden root counts as one for the items
// linked under it.
bool TreeView::IsAncestor(uint32_t a, uint32_t n) const {
    for (uint32_t p = nodes[n].parent; p != kNoNode; p = nodes[p].parent)
        if (p == a)
            return true;
    return false;
}

// The count change of one branch reaches its parent's children's count, and each ancestor
// whose rows include it: up to the first collapsed one.
void TreeView::AddRows(uint32_t from, int delta) {
    if (delta == 0)
        return;
    for (uint32_t p = nodes[from].parent; p != kNoNode; p = nodes[p].parent) {
        // A collapsed parent takes the change into childRows before the walk stops there. Its own
        // rows stay at 1, and SetExpandedState adds the kept childRows when it opens.
        nodes[p].childRows += delta;
        if (!Open(p))
            return;
        nodes[p].rows += delta;
        // The parent's rows are an entry in its own parent's index, so that index has to change
        // with them. For the root this does nothing, as it has no parent.
        IndexRows(p, delta);
    }
}

// The index of a parent's children when there is one and it is not stale: the changes that
// keep it go into it.
TreeChildIndex* TreeView::ValidIndex(uint32_t parent) {
    // The flag says whether the map has an entry, so the lookup below does not create one.
    if (parent == kNoNode || !nodes[parent].indexed)
        return nullptr;
    TreeChildIndex& ix = childIndex[parent];
    return ix.valid ? &ix : nullptr;
}

// Has to be called wherever a linked node's rows change; a valid index would otherwise keep the
// old number and RowOf and AtRow would disagree with the nodes.
void TreeView::IndexRows(uint32_t n, int delta) {
    if (TreeChildIndex* ix = ValidIndex(nodes[n].parent))
        ix->Add(nodes[n].slot, delta);
}

const TreeChildIndex& TreeView::IndexOf(uint32_t parent) const {
    TreeChildIndex& ix = childIndex[parent];
    // Stays set when the index goes stale, so RowsBefore and ChildAt then come straight back here
    // for a rebuild instead of walking first.
    nodes[parent].indexed = true;
    if (ix.valid)
        return ix;
    ix.kids.clear();
    ix.sums.clear();
    for (uint32_t c = nodes[parent].first; c != kNoNode; c = nodes[c].next) {
        nodes[c].slot = static_cast<uint32_t>(ix.kids.size());
        ix.kids.push_back(c);
        ix.sums.push_back(nodes[c].rows);
    }
    // Builds the sums in one pass by handing each finished block on to the next one that contains
    // it. Rows 1, 3, 1, 1 become 1, 4, 1, 6.
    for (size_t i = 1; i <= ix.sums.size(); ++i)
        if (size_t up = i + LowBit(i); up <= ix.sums.size())
            ix.sums[up - 1] += ix.sums[i - 1];
    ix.valid = true;
    return ix;
}

uint32_t TreeView::Insert(const TVINSERTSTRUCTW& tvis) {
    uint32_t parent = ParentArg(tvis.hParent);
    if (parent == kNoNode)
        return kNoNode;
    uint32_t after = kNoNode; // insert after this sibling; kNoNode: first
    bool sorted = false;
    if (tvis.hInsertAfter == TVI_FIRST) {
        after = kNoNode;
    } else if (tvis.hInsertAfter == TVI_LAST || tvis.hInsertAfter == nullptr ||
               tvis.hInsertAfter == TVI_ROOT) {
        // An empty parent has kNoNode as its last child, which reads as "first" below and is the
        // right place there too.
        after = nodes[parent].last;
    } else if (tvis.hInsertAfter == TVI_SORT) {
        sorted = true;
    } else {
        after = NodeOf(tvis.hInsertAfter);
        // A sibling of another parent (or a stale one) puts the item last, as the reference does.
        if (after == kNoNode || nodes[after].parent != parent)
            after = nodes[parent].last;
    }
    uint32_t n;
    if (!freeSlots.empty()) {
        // The slot was freed with its generation already raised, so handles to its former item no
        // longer match.
        n = freeSlots.back();
        freeSlots.pop_back();
        // A freed slot keeps its generation; the rest starts afresh (its text went at Free).
        TreeNode& t = nodes[n];
        t.first = t.last = kNoNode;
        t.rows = 1;
        t.childRows = 0;
        t.textWidth = -1;
        t.state = 0;
        t.image = t.selImage = 0;
        t.expImage = I_IMAGENONE;
        t.children = kChildrenFromNodes;
        t.textCallback = false;
        t.param = 0;
    } else {
        n = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back();
    }
    TreeNode& t = nodes[n];
    t.alive = true;
    t.parent = parent;
    t.level = nodes[parent].level + 1;
    const TVITEMEXW& it = tvis.itemex;
    if (it.mask & TVIF_TEXT) {
        if (it.pszText == LPSTR_TEXTCALLBACKW)
            t.textCallback = true;
        else if (it.pszText != nullptr)
            SetStoredText(n, it.pszText);
    }
    if (it.mask & TVIF_IMAGE)
        t.image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE)
        t.selImage = it.iSelectedImage;
    if (it.mask & TVIF_EXPANDEDIMAGE)
        t.expImage = it.iExpandedImage;
    if (it.mask & TVIF_PARAM)
        t.param = it.lParam;
    if (it.mask & TVIF_CHILDREN)
        t.children = it.cChildren;
    // The selected and expanded bits are not taken from the caller, so the new item starts
    // collapsed with one row.
    if (it.mask & TVIF_STATE)
        t.state = it.state & it.stateMask & ~(TVIS_SELECTED | TVIS_EXPANDED | TVIS_EXPANDEDONCE);
    // Stops at the first sibling that sorts after the new text, so equal texts keep their order of
    // insertion: "beta" goes between "Alpha" and "gamma". Siblings with callback text are stepped
    // over, and a new item with callback text goes last.
    if (sorted) {
        after = kNoNode;
        for (uint32_t s = nodes[parent].first; s != kNoNode; s = nodes[s].next) {
            if (!nodes[s].textCallback && !t.textCallback &&
                NerCompareTextFolded(StoredText(s), StoredText(n)) > 0)
                break;
            after = s;
        }
    }
    TreeNode& p = nodes[parent];
    uint32_t before = after == kNoNode ? p.first : nodes[after].next;
    t.prev = after;
    t.next = before;
    if (after == kNoNode)
        p.first = n;
    else
        nodes[after].next = n;
    if (before == kNoNode)
        p.last = n;
    else
        nodes[before].prev = n;
    if (TreeChildIndex* ix = ValidIndex(parent)) {
        // Appending leaves the earlier slots alone. An insert further up would shift the slots
        // after it, so the index is left to be rebuilt.
        if (before == kNoNode) {
            t.slot = static_cast<uint32_t>(ix->kids.size());
            ix->Append(n, t.rows);
        } else {
            ix->valid = false;
        }
    }
    ++count;
    // Runs after the linking and starts at the parent. The item's own row entered the parent's
    // index through Append above, so it is not counted twice.
    AddRows(n, 1);
    return n;
}

// Takes a node's branch out of its parent's list and the counts.
void TreeView::Unlink(uint32_t n) {
    TreeNode& t = nodes[n];
    // The counts go first, while the parent link and the branch's rows still stand. The branch
    // below n stays linked to n, and n keeps its parent.
    AddRows(n, -t.rows);
    if (TreeChildIndex* ix = ValidIndex(t.parent)) {
        if (t.next == kNoNode) {
            // Blocks of earlier kids do not reach the last one, so dropping the last entry leaves
            // the sums right.
            ix->kids.pop_back();
            ix->sums.pop_back();
        } else {
            ix->valid = false;
        }
    }
    TreeNode& p = nodes[t.parent];
    if (t.prev == kNoNode)
        p.first = t.next;
    else
        nodes[t.prev].next = t.next;
    if (t.next == kNoNode)
        p.last = t.prev;
    else
        nodes[t.next].prev = t.prev;
    t.prev = t.next = kNoNode;
}

// Gives back one slot and touches neither links nor children, so the node should be unlinked, or
// its whole branch on the way out, before this.
void TreeView::Free(uint32_t n) {
    TreeNode& t = nodes[n];
    t.alive = false;
    if (t.indexed) {
        childIndex.erase(n);
        t.indexed = false;
    }
    ++t.gen;
    // The generation stays within 31 bits and is not 0. The top bit of a handle is then clear,
    // which keeps handles apart from TVI_ROOT and its like, which are small negative numbers.
    if (t.gen > 0x7FFFFFFFu)
        t.gen = 1;
    DropStoredText(n);
    freeSlots.push_back(n);
    --count;
}

// The text must not point into textPool: closing the gaps or growing the pool can move the
// characters. The offset is taken after the old text is dropped, because the drop may shorten the
// pool.
void TreeView::SetStoredText(uint32_t n, std::u16string_view text) {
    DropStoredText(n);
    TreeNode& t = nodes[n];
    t.textOff = static_cast<uint32_t>(textPool.size());
    t.textLen = static_cast<uint32_t>(text.size());
    textPool.insert(textPool.end(), text.begin(), text.end());
}

void TreeView::DropStoredText(uint32_t n) {
    TreeNode& t = nodes[n];
    // The characters stay in the pool and are just counted as a gap until a close.
    textGaps += t.textLen;
    t.textOff = t.textLen = 0;
    if (!holdTextClose)
        CloseTextGaps();
}

void TreeView::CloseTextGaps() {
    if (count == 0) {
        // No item is left to keep a text: the pool starts again without a walk of the slots.
        textPool.clear();
        textGaps = 0;
        return;
    }
    // Both limits must be met: with a pool of 10000 characters, gaps of 4500 wait and gaps of 5000
    // are closed. Small pools are left alone below 4096.
    if (textGaps < 4096 || textGaps * 2 < textPool.size())
        return;
    std::vector<char16_t> packed;
    packed.reserve(textPool.size() - textGaps);
    for (size_t i = 0; i < nodes.size(); ++i) {
        TreeNode& x = nodes[i];
        if (!x.alive || x.textLen == 0)
            continue;
        uint32_t off = static_cast<uint32_t>(packed.size());
        packed.insert(packed.end(), textPool.begin() + x.textOff, textPool.begin() + x.textOff + x.textLen);
        // Offsets move here, so a view from StoredText must not be kept across a call that can
        // close the gaps.
        x.textOff = off;
    }
    textPool.swap(packed);
    textGaps = 0;
}

uint32_t TreeView::NextShown(uint32_t n) const {
    if (n == kNoNode)
        return kNoNode;
    // An expanded item's first child comes next; otherwise the nearest later sibling of the node
    // or of an ancestor. The climb ends at the hidden root.
    if ((nodes[n].state & TVIS_EXPANDED) && nodes[n].first != kNoNode)
        return nodes[n].first;
    for (uint32_t x = n; x != kRootNode && x != kNoNode; x = nodes[x].parent)
        if (nodes[x].next != kNoNode)
            return nodes[x].next;
    return kNoNode;
}

uint32_t TreeView::PrevShown(uint32_t n) const {
    if (n == kNoNode)
        return kNoNode;
    uint32_t p = nodes[n].prev;
    if (p == kNoNode) {
        uint32_t up = nodes[n].parent;
        return up == kRootNode ? kNoNode : up;
    }
    // The row above a later sibling is the deepest last row of the previous sibling's open branch,
    // not that sibling itself.
    while ((nodes[p].state & TVIS_EXPANDED) && nodes[p].last != kNoNode)
        p = nodes[p].last;
    return p;
}

uint32_t TreeView::LastShown() const {
    uint32_t p = nodes[kRootNode].last;
    if (p == kNoNode)
        return kNoNode;
    while ((nodes[p].state & TVIS_EXPANDED) && nodes[p].last != kNoNode)
        p = nodes[p].last;
    return p;
}

// The rows before a node: those of the earlier siblings along its path, and one per
// ancestor.
int TreeView::RowOf(uint32_t n) const {
    if (!Shown(n))
        return -1;
    int row = 0;
    // With A open over B and C, C has one row before it (B) and one for A, so it is row 2.
    for (uint32_t x = n; x != kRootNode; x = nodes[x].parent) {
        row += RowsBefore(x);
        if (nodes[x].parent != kRootNode)
            ++row;
    }
    return row;
}

int TreeView::RowsBefore(uint32_t n) const {
    uint32_t parent = nodes[n].parent;
    if (!nodes[parent].indexed) {
        int rows = 0, walked = 0;
        uint32_t s = nodes[n].prev;
        // Up to 32 earlier siblings are walked. If the walk reaches the start the sum is complete;
        // otherwise it is dropped and the index answers.
        for (; s != kNoNode && walked < kWalkedSiblings; s = nodes[s].prev, ++walked)
            rows += nodes[s].rows;
        if (s == kNoNode)
            return rows;
    }
    const TreeChildIndex& ix = IndexOf(parent);
    // IndexOf has to run before slot is read, since a rebuild is what renews the slots.
    return ix.Before(nodes[n].slot);
}

uint32_t TreeView::ChildAt(uint32_t parent, int& row) const {
    if (!nodes[parent].indexed) {
        // Counts down a copy, so that the index search can start again from the untouched row if
        // the walk gives up.
        int left = row, walked = 0;
        uint32_t c = nodes[parent].first;
        for (; c != kNoNode && walked < kWalkedSiblings; c = nodes[c].next, ++walked) {
            if (left < nodes[c].rows) {
                row = left;
                return c;
            }
            left -= nodes[c].rows;
        }
        if (c == kNoNode)
            return kNoNode;
    }
    return IndexOf(parent).At(row);
}

// Down from the hidden root: the child holding the row, then, but for its own first row, its
// children's.
uint32_t TreeView::AtRow(int row) const {
    if (row < 0 || row >= TotalRows())
        return kNoNode;
    // With A open over B and C, row 2 finds A with 2 left; its own row takes one, and row 1 among
    // its children is C.
    uint32_t x = ChildAt(kRootNode, row);
    while (x != kNoNode && row > 0) {
        --row;
        x = ChildAt(x, row);
    }
    return x;
}

// Goes into collapsed branches too, unlike NextShown. From the root it gives the first item, and
// it runs on past n's branch to the rest of the tree.
uint32_t TreeView::NextPreorder(uint32_t n) const {
    if (nodes[n].first != kNoNode)
        return nodes[n].first;
    for (uint32_t x = n; x != kRootNode && x != kNoNode; x = nodes[x].parent)
        if (nodes[x].next != kNoNode)
            return nodes[x].next;
    return kNoNode;
}

void TreeView::SetExpandedState(uint32_t n, bool expanded) {
    TreeNode& t = nodes[n];
    if (((t.state & TVIS_EXPANDED) != 0) == expanded)
        return;
    // Opening an item with 3 kept child rows takes its rows from 1 to 4 and passes 3 upward;
    // collapsing takes the same 3 back.
    int delta = expanded ? t.childRows : -t.childRows;
    if (expanded)
        t.state |= TVIS_EXPANDED;
    else
        t.state &= ~TVIS_EXPANDED;
    t.rows += delta;
    // AddRows starts at the parent, so the node's own rows and its entry in the parent's index are
    // updated here first.
    IndexRows(n, delta);
    AddRows(n, delta);
}

void TreeView::SortChildren(uint32_t parent, bool recurse, PFNTVCOMPARE cb, LPARAM lp) {
    std::vector<uint32_t> kids;
    for (uint32_t c = nodes[parent].first; c != kNoNode; c = nodes[c].next)
        kids.push_back(c);
    if (cb != nullptr) {
        std::stable_sort(kids.begin(), kids.end(),
                         [&](uint32_t a, uint32_t b) { return cb(nodes[a].param, nodes[b].param, lp) < 0; });
    } else {
        // Texts are fetched once before sorting, by node number, because TextOf may ask the parent
        // window and the comparison needs answers that do not change midway.
        std::vector<std::u16string> texts(nodes.size());
        for (uint32_t c : kids)
            texts[c] = TextOf(c);
        std::stable_sort(kids.begin(), kids.end(), [&](uint32_t a, uint32_t b) {
            return NerCompareTextFolded(texts[a], texts[b]) < 0;
        });
    }
    // Relinks the list from scratch. The row counts are unaffected by order, so just this parent's
    // index goes stale.
    uint32_t prev = kNoNode;
    for (uint32_t c : kids) {
        nodes[c].prev = prev;
        nodes[c].next = kNoNode;
        if (prev == kNoNode)
            nodes[parent].first = c;
        else
            nodes[prev].next = c;
        prev = c;
    }
    nodes[parent].last = prev;
    if (nodes[parent].indexed)
        childIndex[parent].valid = false;
    if (recurse)
        for (uint32_t c : kids)
            SortChildren(c, true, cb, lp);
}

} // namespace NER::gui
