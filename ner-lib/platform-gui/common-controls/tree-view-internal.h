// The tree view's state and the parts its source files share (behaviour in tree-view.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui {

constexpr uint32_t kNoNode = 0xFFFFFFFFu;
constexpr uint32_t kRootNode = 0;
// The children an item says it has when TVIF_CHILDREN never set it: its nodes decide.
constexpr int kChildrenFromNodes = -3;

// Case folding for sorting and the type-ahead search: ASCII and Latin-1 letters.
inline char16_t NerFoldChar(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    return c;
}
inline int NerCompareTextFolded(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = NerFoldChar(a[i]), y = NerFoldChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct TreeNode {
    uint32_t parent = kNoNode, first = kNoNode, last = kNoNode, next = kNoNode, prev = kNoNode;
    uint32_t gen = 1;
    // The rows the node's branch shows: itself and, when expanded, its children's rows. The
    // hidden root counts only its children's.
    int rows = 1;
    int childRows = 0; // the children's rows, kept while collapsed too
    int level = 0;
    int textWidth = -1; // measured in the tree's font, -1 until measured
    UINT state = 0;
    int image = 0, selImage = 0, expImage = I_IMAGENONE;
    int children = kChildrenFromNodes;
    bool textCallback = false;
    bool alive = false;
    // It has a child index (TreeChildIndex) in the tree's map.
    mutable bool indexed = false;
    LPARAM param = 0;
    uint32_t textOff = 0, textLen = 0; // in the tree's text pool
    mutable uint32_t slot = 0;         // its place among its siblings while their index is valid
};

// A long sibling list's rows, summed in a Fenwick tree, so that the rows before a child and the
// child at a row take a logarithmic number of steps where a walk along a folder of a million
// would take milliseconds per scroll. Made when such a list is first asked about. Appending a
// child, removing the last one and any change of a child's rows keep it; other changes to the
// list leave it stale until it is asked about again.
struct TreeChildIndex {
    std::vector<uint32_t> kids;
    std::vector<int> sums; // sums[i - 1]: the rows of kids (i - lowbit(i), i], counting from 1
    bool valid = false;

    int Before(size_t slot) const; // the rows of the kids before slot
    void Add(size_t slot, int delta);
    void Append(uint32_t kid, int rows);
    // The kid whose rows hold row, which becomes the row within it; kNoNode past the end.
    uint32_t At(int& row) const;
};

// The nodes in blocks that never move, so that growing the tree copies nothing.
class TreeNodeStore {
public:
    static constexpr size_t kBlock = 512;
    TreeNode& operator[](size_t n) { return m_blocks[n / kBlock][n % kBlock]; }
    const TreeNode& operator[](size_t n) const { return m_blocks[n / kBlock][n % kBlock]; }
    size_t size() const { return m_size; }
    void emplace_back() {
        if (m_size % kBlock == 0)
            m_blocks.push_back(std::make_unique<TreeNode[]>(kBlock));
        ++m_size;
    }

private:
    std::vector<std::unique_ptr<TreeNode[]>> m_blocks;
    size_t m_size = 0;
};

struct TreeView {
    HWND hwnd = nullptr;
    TreeNodeStore nodes;
    std::vector<uint32_t> freeSlots;
    // Every item's text in one pool: an insert copies its text without an allocation of its
    // own. Replaced and deleted texts leave gaps, closed up once they are half the pool.
    std::vector<char16_t> textPool;
    size_t textGaps = 0;
    // While a branch is freed item by item the pool is closed up once, after the last: a close
    // walks every slot, and a branch of a thousand items would otherwise walk them many times.
    bool holdTextClose = false;
    size_t count = 0;
    // By parent, for the parents with more children than a walk along them should take.
    mutable std::unordered_map<uint32_t, TreeChildIndex> childIndex;

    uint32_t caret = kNoNode, drop = kNoNode, hot = kNoNode, top = kNoNode;
    int xOffset = 0, maxWidth = 0;
    bool settled = true; // false while top and the offsets wait to be checked

    HIMAGELIST images = nullptr, stateImages = nullptr;
    HFONT font = nullptr, boldFont = nullptr, measureFont = nullptr;
    int indent = 19;
    int itemHeight = 0; // 0: from the font and the images
    bool customHeight = false;
    COLORREF bk = CLR_NONE_VALUE, text = CLR_NONE_VALUE, line = CLR_DEFAULT;
    bool focused = false;
    bool invalidAll = false;

    // Mouse.
    uint32_t pressNode = kNoNode;
    POINT pressPoint{0, 0};
    bool pressLeft = false, pressRight = false, pressOnSelected = false;
    bool tracking = false;

    // Keys and the type-ahead search.
    UINT lastVk = 0;
    bool skipChar = false;
    std::u16string search;
    DWORD searchTime = 0;

    // Label editing.
    HWND edit = nullptr;
    uint32_t editNode = kNoNode;
    WNDPROC editProc = nullptr;
    bool ending = false;

    static constexpr COLORREF CLR_NONE_VALUE = 0xFFFFFFFFu;

    // --- the model (tree-view-model.cpp) ---
    TreeView();
    HTREEITEM Handle(uint32_t n) const;
    uint32_t NodeOf(HTREEITEM item) const;    // kNoNode when stale or foreign
    uint32_t ParentArg(HTREEITEM item) const; // TVI_ROOT and null name the hidden root
    TreeNode& N(uint32_t n) { return nodes[n]; }
    const TreeNode& N(uint32_t n) const { return nodes[n]; }
    bool Open(uint32_t n) const { return n == kRootNode || (nodes[n].state & TVIS_EXPANDED); }
    bool Shown(uint32_t n) const;       // every ancestor expanded
    bool HasChildren(uint32_t n) const; // what the button shows (callback: asks the parent)
    void AddRows(uint32_t from, int delta);
    uint32_t Insert(const TVINSERTSTRUCTW& tvis);
    void Unlink(uint32_t n);
    void Free(uint32_t n);
    uint32_t NextShown(uint32_t n) const;
    uint32_t PrevShown(uint32_t n) const;
    uint32_t LastShown() const;
    int RowOf(uint32_t n) const; // among the shown rows, -1 when hidden
    uint32_t AtRow(int row) const;
    int RowsBefore(uint32_t n) const; // the rows of its earlier siblings
    uint32_t ChildAt(uint32_t parent, int& row) const;
    const TreeChildIndex& IndexOf(uint32_t parent) const;
    TreeChildIndex* ValidIndex(uint32_t parent);
    void IndexRows(uint32_t n, int delta); // n's rows changed by delta
    int TotalRows() const { return nodes[kRootNode].rows; }
    uint32_t NextPreorder(uint32_t n) const;
    void SetExpandedState(uint32_t n, bool expanded);
    void SortChildren(uint32_t parent, bool recurse, PFNTVCOMPARE cb, LPARAM lp);
    bool IsAncestor(uint32_t a, uint32_t n) const;
    std::u16string_view StoredText(uint32_t n) const {
        return std::u16string_view(textPool.data() + nodes[n].textOff, nodes[n].textLen);
    }
    void SetStoredText(uint32_t n, std::u16string_view text);
    void DropStoredText(uint32_t n);
    void CloseTextGaps();

    // --- messages and notifications (tree-view.cpp) ---
    LRESULT Notify(UINT code, NMHDR* hdr) const;
    LRESULT NotifySimple(UINT code) const;
    LRESULT NotifyTree(UINT code, UINT action, uint32_t oldNode, uint32_t newNode, POINT drag = {0, 0}) const;
    void FillItem(TVITEMW& item, uint32_t n) const;
    std::u16string TextOf(uint32_t n) const; // callback text asked from the parent
    int ImageOf(uint32_t n, bool selected) const;
    bool Select(uint32_t n, UINT action);
    bool SelectTarget(UINT code, uint32_t n, UINT action);
    bool Expand(uint32_t n, UINT code, bool byUser);
    bool Delete(uint32_t n);
    void DeleteAll();
    bool EnsureVisible(uint32_t n);
    void Changed(); // the rows changed: repaint and check the scroll position later
    void InvalidateNode(uint32_t n);
    void Settle();
    void SetTop(uint32_t n);
    void ScrollRows(int delta);
    void ScrollX(int to);
    void UpdateScrollBars();
    int PageRows() const; // whole rows in the client area
    int Height() const;
    HFONT Font() const;
    HFONT BoldFont();
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp);

    // --- geometry (tree-view-paint.cpp) ---
    struct RowLayout {
        int cells = 0;    // indent columns before the icons
        int buttonX = -1; // the button column's left, -1 without one
        int stateX = -1, imageX = -1, labelX = 0, labelW = 0;
    };
    RowLayout Layout(uint32_t n, HDC hdc = nullptr);
    int LabelWidth(uint32_t n, HDC hdc);
    bool ItemRect(uint32_t n, bool textOnly, RECT* r);
    UINT HitTest(POINT pt, uint32_t* node);
    void Paint(HDC hdc, const RECT& clip);
    HIMAGELIST CreateDragImage(uint32_t n);

    // --- input (tree-view-input.cpp) ---
    void MouseDown(bool left, POINT pt, bool dbl);
    void MouseMove(POINT pt, WPARAM keys);
    void MouseUp(bool left, POINT pt);
    void KeyDown(UINT vk);
    void Char(char16_t c);
    void TypeAhead(char16_t c);
    HWND EditLabel(uint32_t n);
    void EndEdit(bool cancel);
};

TreeView* TreeViewOf(HWND h);
HRESULT NerCreateTreeViewAccessible(HWND hwnd, REFIID iid, void** object);

} // namespace NER::gui
