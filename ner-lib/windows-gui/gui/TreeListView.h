// CTreeListViewImpl<T>: a tree with columns. A system tree ("SysTreeView32") shows the hierarchy
// and the first column, a header ("SysHeader32") above it gives the columns, and every tree item
// carries one cell record (TLVITEM) per column: text, image from the tree's list or the
// control's own, colours, font style, alignment, raised edges, a progress bar. The control draws
// the cells itself in the tree's post-paint stage, keeps a set of marked rows for
// multi-selection (clicks, Ctrl, Shift, keys), tracks the cell whose image is under the pointer,
// gives tooltips for cut cells, and scrolls the columns sideways with the header.
//
// Both children are contained windows served by this object's map (the tree by map 1, the
// header by map 2); their notifications reach the control and, for what it leaves, its parent
// as the control's own. Records follow the insertion and deletion of items and columns:
// every item has one record per header column, from its insertion to its deletion.
//
// CTreeListViewCtrl is the plain instance; the file tree of the browse views and the main
// window's job and change trees derive from the same template.
//
// The browse views ask more of it than the job trees did, and where the two asked different
// things the browse views' behaviour is the one built:
// - a row is hot over any cell whose image index is not -1 (a cell without an image has 0);
//   a point right of the last column makes no cell hot;
// - a press that expands a row (TVN_ITEMEXPANDEDW) leaves the pressed row as the only mark
//   unless it was marked; the start of a drag changes no marks;
// - Ctrl+A and Ctrl+D go on to the tree after marking; only Shift+Up and Shift+Down are kept
//   from it;
// - GetItem with TLVIF_FORMAT gives the whole format word, TLVIF_FONT alone only its font byte;
// - the focus rectangle is drawn only while the tree has the focus, also with
//   TVS_SHOWSELALWAYS;
// - an image keeps the row's full height to be centred in: only its sides are narrowed;
// - TVN_DELETEITEMW/A of an item without records is kept from the parent;
// - the header's own custom draw is answered 0 and not passed on;
// - a row that starts above the tree's client area and ends below it is not drawn;
// - WM_VKEYTOITEM and WM_CHARTOITEM are passed to the parent with the other notifications;
//   the A forms of the deletion and header change notifications are handled as the W forms.
// Where the layer meets Linux or keeps sound behaviour:
// - the records of an item are found in constant time (a hash map), the marks likewise: the
//   file views list folders of 100,000 entries;
// - the tree is painted straight into its DC shifted by the columns' offset: the layer shows a
//   window's drawing only when its paint ends, so it needs no memory DC of its own;
// - InvalidateCell of column 0 repaints from the label's left edge to column 0's right edge
//   (1 pixel wider on every side), so the raised frame of a former hot image in column 0 goes;
// - sideways scrolling stops at the last position the bar can take (range less page), so the
//   picture, the header and the bar never part;
// - a cell with nothing to show as a tip stays the tooltip cell until the pointer enters
//   another, so its text is asked once per cell as for every other cell;
// - the layer's tooltips show only where a program places them, so the tip's text is set and
//   no mouse message is relayed to it;
// - the tree of the layer reports a click on the release, so the release reads the keys of
//   the press first and a shift-click ranges from the caret before the press;
// - columns are only appended, HDM_INSERTITEMW at another index appends too, and deleting a
//   column updates the columns at once;
// - without a theme library the classic look is drawn (the framed selection, the tree's lines)
//   and the "explorer" style is not asked for; the layer's tree draws no lines in full-row
//   mode, so a control with TVS_HASLINES gets a tree that selects by the label, as the Windows
//   tree does when both are asked for.
//
// Threads: the UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform-gui/api/win32.h"
#include "portable/base/ner-base.h"
#include "windows-gui/atl/atl-custom-draw.h"
#include "windows-gui/atl/atl-listview.h"
#include "windows-gui/atl/atl-treeview.h"
#include "windows-gui/atl/atl-windowimpl.h"
#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/NerThemeHelper.h"

namespace NER {

// The cell record and the exchange structure of the item interface.
struct TLVITEM {
    UINT mask;
    int iSubItem;
    UINT format; // low 24 bits: DrawTextW alignment; high 8 bits: font-style index
    UINT edge;   // BF_ flags of a raised edge
    LPWSTR pszText;
    int iImage;
    UINT progress; // low byte: 0 to 100 percent, 255 a striped bar
    COLORREF clrText;
    COLORREF clrBk;
    LPARAM lParam;
};

constexpr UINT TLVIF_TEXT = 0x1;
constexpr UINT TLVIF_IMAGE = 0x2;
constexpr UINT TLVIF_PARAM = 0x4;
constexpr UINT TLVIF_FONT = 0x8;
constexpr UINT TLVIF_FORMAT = 0x10;
constexpr UINT TLVIF_COLORS = 0x20;
constexpr UINT TLVIF_EDGE = 0x40;
constexpr UINT TLVIF_MARKED = 0x80;
constexpr UINT TLVIF_OWNIMAGELIST = 0x10000;
constexpr UINT TLVIF_TRUNCATED = 0x20000;
constexpr UINT TLVIF_PROGRESS = 0x40000;

constexpr UINT TLVFS_BOLD = 1;
constexpr UINT TLVFS_ITALIC = 2;
constexpr UINT TLVFS_UNDERLINE = 4;
constexpr UINT TLVFS_STRIKEOUT = 8;

constexpr DWORD TLVS_EX_NOFOCUSRECT = 1;
constexpr DWORD TLVS_EX_ROWTOCOLUMNS = 2;
constexpr DWORD TLVS_EX_KEEPCOLORS = 4;

// The click notification to the parent (an NMITEMACTIVATE with the column in iSubItem).
constexpr UINT TLVN_ITEMCLICK = static_cast<UINT>(-108);

// Header formats: 0x40 asks the parent for every cell's tooltip, 0x80 keeps the width on a
// divider double click.
constexpr int TLV_HDF_TIPFROMPARENT = 0x40;
constexpr int TLV_HDF_FIXEDWIDTH = 0x80;

inline void TlvReport(const char16_t* text) {
    NerAssertReport(__FILE__, __LINE__, 0, text, 0);
}

// A cell as the control keeps it, read out of its row (GetCellRecord gives such a copy): the
// fields of TLVITEM it stores, its text, and the measuring cache.
struct CTreeListCell {
    std::u16string text;
    LPARAM lParam = 0;
    UINT mask = 0;
    UINT format = 0; // low 24 bits: DrawTextW alignment; high 8 bits: font-style index
    int iImage = 0;
    COLORREF clrText = CLR_INVALID;
    COLORREF clrBk = CLR_INVALID;
    // The text's measured width in the fonts of measuring round widthFonts, -1 until measured.
    int width = -1;
    uint32_t widthFonts = 0;
    uint16_t edge = 0;    // BF_ flags of a raised edge
    uint8_t progress = 0; // 0 to 100 percent, 255 a striped bar
    // The owner's own mark of the row (1: the current row, drawn in bold); 0 for none.
    uint8_t customState = 0;
};

// What a cell looks like apart from its text: a change tree of 100,000 rows has nine cells a row
// but only a few dozen different looks, so each look is kept once and the cells name it.
struct CTreeListLook {
    UINT format = 0;
    COLORREF clrText = CLR_INVALID;
    COLORREF clrBk = CLR_INVALID;
    int iImage = 0;
    uint16_t edge = 0;
    uint8_t progress = 0;
    bool operator==(const CTreeListLook&) const = default;
};

// The looks in use, each with the count of cells that name it. Look 0, the look of a cell never
// set, is always there and not counted; any other goes when its last cell leaves it, so cells
// that change colour or progress all day keep the table at the looks shown.
class CTreeListLooks {
public:
    CTreeListLooks() {
        m_looks.emplace_back();
        m_refs.push_back(0);
    }
    const CTreeListLook& operator[](uint32_t index) const { return m_looks[index]; }
    uint32_t Acquire(const CTreeListLook& look) {
        if (look == m_looks[0])
            return 0;
        auto it = m_index.find(look);
        uint32_t index;
        if (it != m_index.end()) {
            index = it->second;
        } else {
            if (!m_free.empty()) {
                index = m_free.back();
                m_free.pop_back();
                m_looks[index] = look;
            } else {
                index = static_cast<uint32_t>(m_looks.size());
                m_looks.push_back(look);
                m_refs.push_back(0);
            }
            m_index.emplace(look, index);
        }
        ++m_refs[index];
        return index;
    }
    void Release(uint32_t index) {
        if (index == 0 || --m_refs[index] != 0)
            return;
        m_index.erase(m_looks[index]);
        m_free.push_back(index);
    }
    // The looks named by at least one cell, look 0 aside.
    size_t InUse() const { return m_index.size(); }

private:
    struct Hash {
        size_t operator()(const CTreeListLook& l) const {
            uint64_t h = (static_cast<uint64_t>(l.format) << 32) ^ l.clrText;
            h = h * 0x9E3779B97F4A7C15ull ^
                ((static_cast<uint64_t>(l.clrBk) << 32) | static_cast<uint32_t>(l.iImage));
            h = h * 0x9E3779B97F4A7C15ull ^ ((static_cast<uint64_t>(l.edge) << 8) | l.progress);
            return static_cast<size_t>(h ^ (h >> 29));
        }
    };
    std::vector<CTreeListLook> m_looks;
    std::vector<uint32_t> m_refs;
    std::vector<uint32_t> m_free;
    std::unordered_map<CTreeListLook, uint32_t, Hash> m_index;
};

// One row's cells and their texts in a single block the row owns: a head, the cells, the cells'
// parameters once any is set, and the texts one after another in column order. The row itself is
// one pointer, so the map node that finds it stays small.
class CTreeListRow {
public:
    // A cell as stored: its look in the control's table, its mask, its text's length, and the
    // measured width of its text with the measuring round it was measured in.
    struct Cell {
        uint32_t look = 0;
        UINT mask = 0;
        uint32_t textLen = 0;
        int width = -1;
        uint32_t widthFonts = 0;
    };

    CTreeListRow() = default;
    explicit CTreeListRow(size_t cells) { Reshape(cells, kNone, false, 0); }
    CTreeListRow(CTreeListRow&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CTreeListRow& operator=(CTreeListRow&& other) noexcept {
        if (this != &other) {
            Free();
            m_block = other.m_block;
            other.m_block = nullptr;
        }
        return *this;
    }
    CTreeListRow(const CTreeListRow&) = delete;
    CTreeListRow& operator=(const CTreeListRow&) = delete;
    ~CTreeListRow() { Free(); }

    size_t size() const { return m_block != nullptr ? Head()->cells : 0; }
    bool empty() const { return size() == 0; }

    Cell& At(size_t i) { return Cells()[i]; }
    const Cell& At(size_t i) const { return Cells()[i]; }

    std::u16string_view Text(size_t i) const {
        return std::u16string_view(Texts() + TextOffset(i), Cells()[i].textLen);
    }
    // The characters of all texts, and the room the block has for them.
    size_t TextUsed() const { return m_block != nullptr ? Head()->textUsed : 0; }
    size_t TextRoom() const { return m_block != nullptr ? Head()->textCap : 0; }

    void SetText(size_t i, std::u16string_view text) {
        const uint32_t old = Cells()[i].textLen;
        const size_t need = TextUsed() - old + text.size();
        // A text of this very row moves with the texts after it or with the block.
        std::u16string kept;
        const auto bytes = reinterpret_cast<uintptr_t>(text.data());
        const auto block = reinterpret_cast<uintptr_t>(m_block);
        if (m_block != nullptr && bytes >= block && bytes < block + BlockBytes()) {
            kept.assign(text);
            text = kept;
        }
        if (need > TextRoom())
            Reshape(size(), kNone, HasParams(), RoundUp(need));
        char16_t* at = Texts() + TextOffset(i);
        const size_t tail = TextUsed() - (static_cast<size_t>(at - Texts()) + old);
        std::memmove(at + text.size(), at + old, tail * sizeof(char16_t));
        if (!text.empty())
            std::memmove(at, text.data(), text.size() * sizeof(char16_t));
        Cells()[i].textLen = static_cast<uint32_t>(text.size());
        Head()->textUsed = static_cast<uint32_t>(need);
    }
    // Room for chars characters of text, so that a row's cells set one by one move it once.
    void Reserve(size_t chars) {
        if (m_block != nullptr && chars > TextRoom())
            Reshape(size(), kNone, HasParams(), RoundUp(chars));
    }
    // The room given back once the texts take less than half of it.
    void Fit() {
        if (m_block != nullptr && TextRoom() > 2 * TextUsed() + 16)
            Reshape(size(), kNone, HasParams(), RoundUp(TextUsed()));
    }

    LPARAM Param(size_t i) const { return HasParams() ? Params()[i] : 0; }
    void SetParam(size_t i, LPARAM value) {
        if (!HasParams()) {
            if (value == 0)
                return;
            Reshape(size(), kNone, true, TextRoom());
        }
        Params()[i] = value;
    }

    uint8_t CustomState() const { return m_block != nullptr ? Head()->customState : 0; }
    void SetCustomState(uint8_t state) { Head()->customState = state; }

    // A cell appended, empty and of look 0.
    void Append() { Reshape(size() + 1, kNone, HasParams(), TextRoom()); }
    // Cell i removed with its text; its look is the caller's to release.
    void Erase(size_t i) { Reshape(size() - 1, i, HasParams(), TextUsed() - At(i).textLen); }

    // The bytes of the row's block.
    size_t BlockBytes() const { return m_block != nullptr ? Bytes(size(), HasParams(), TextRoom()) : 0; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Head_ {
        uint32_t textUsed;
        uint32_t textCap;
        uint16_t cells;
        uint8_t customState;
        uint8_t params;
    };
    static constexpr size_t kCellsAt = sizeof(Head_);
    static size_t ParamsAt(size_t cells) {
        return (kCellsAt + cells * sizeof(Cell) + alignof(LPARAM) - 1) / alignof(LPARAM) * alignof(LPARAM);
    }
    static size_t TextsAt(size_t cells, bool params) {
        return params ? ParamsAt(cells) + cells * sizeof(LPARAM) : kCellsAt + cells * sizeof(Cell);
    }
    static size_t Bytes(size_t cells, bool params, size_t textCap) {
        return TextsAt(cells, params) + textCap * sizeof(char16_t);
    }
    static size_t RoundUp(size_t chars) { return (chars + 3) / 4 * 4; }

    bool HasParams() const { return m_block != nullptr && Head()->params != 0; }
    Head_* Head() const { return static_cast<Head_*>(m_block); }
    Cell* Cells() const { return reinterpret_cast<Cell*>(static_cast<char*>(m_block) + kCellsAt); }
    LPARAM* Params() const {
        return reinterpret_cast<LPARAM*>(static_cast<char*>(m_block) + ParamsAt(size()));
    }
    char16_t* Texts() const {
        return reinterpret_cast<char16_t*>(static_cast<char*>(m_block) + TextsAt(size(), HasParams()));
    }
    size_t TextOffset(size_t i) const {
        size_t at = 0;
        for (size_t c = 0; c < i; ++c)
            at += Cells()[c].textLen;
        return at;
    }

    // The row made again in a block of its own with cells cells and room for textCap characters:
    // the old cells in order but dropped, their texts and parameters with them, and empty cells
    // after them.
    void Reshape(size_t cells, size_t dropped, bool params, size_t textCap) {
        void* block = ::operator new(Bytes(cells, params, textCap));
        auto* head = ::new (block) Head_{0, static_cast<uint32_t>(textCap), static_cast<uint16_t>(cells),
                                         CustomState(), static_cast<uint8_t>(params ? 1 : 0)};
        CTreeListRow fresh;
        fresh.m_block = block;
        Cell* to = fresh.Cells();
        LPARAM* toParams = params ? fresh.Params() : nullptr;
        char16_t* toText = fresh.Texts();
        size_t n = 0;
        for (size_t i = 0; i < size() && n < cells; ++i) {
            if (i == dropped)
                continue;
            ::new (&to[n]) Cell(At(i));
            if (toParams != nullptr)
                toParams[n] = Param(i);
            std::u16string_view t = Text(i);
            if (!t.empty())
                std::memcpy(toText, t.data(), t.size() * sizeof(char16_t));
            toText += t.size();
            head->textUsed += static_cast<uint32_t>(t.size());
            ++n;
        }
        for (; n < cells; ++n) {
            ::new (&to[n]) Cell();
            if (toParams != nullptr)
                toParams[n] = 0;
        }
        *this = std::move(fresh);
    }
    void Free() {
        if (m_block != nullptr)
            ::operator delete(m_block);
        m_block = nullptr;
    }

    void* m_block = nullptr;
};

template <class T>
class CTreeListViewImpl : public ATL::CWindowImpl<T, ATL::CWindow, ATL::CControlWinTraits> {
public:
    using Base = ATL::CWindowImpl<T, ATL::CWindow, ATL::CControlWinTraits>;
    using Base::StartWindowProc;
    DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, COLOR_WINDOW)

    ATL::CContainedWindowT<WTL::CTreeViewCtrl> m_ctrlTree{WC_TREEVIEWW, this, 1};
    ATL::CContainedWindowT<WTL::CHeaderCtrl> m_ctrlHeader{WC_HEADERW, this, 2};
    HWND m_ctrlToolTip = nullptr;
    HTREEITEM m_hTipItem = nullptr;
    int m_nTipColumn = 0;
    HTREEITEM m_hDrawItem = nullptr;
    std::unordered_map<HTREEITEM, CTreeListRow> m_mapItems;
    CTreeListLooks m_looks;
    CTreeListCell m_cellCopy;
    std::vector<RECT> m_rcColumns;
    HFONT m_hFonts[16]{};
    HFONT m_hHeaderFont = nullptr;
    int m_nTotalWidth = 0;
    int m_nScrollOffset = 0;
    UINT m_nDrawState = 0;
    RECT m_rcDrawItem{};
    HTREEITEM m_hHilite = nullptr;
    COLORREF m_clrHiliteBk = 0;
    COLORREF m_clrHiliteText = 0;
    COLORREF m_clrProgress = RGB(79, 182, 51);
    DWORD m_dwExStyle = 0;
    DWORD m_dwHeaderStyle = WS_CHILD | WS_VISIBLE | HDS_FULLDRAG;
    HIMAGELIST m_imlCells = nullptr;
    int m_nCellMargin = 2;
    HTREEITEM m_hHotItem = nullptr;
    int m_nHotColumn = 0;
    bool m_bMultiMark = true;
    bool m_bCtrlDown = false;
    bool m_bShiftDown = false;
    HTREEITEM m_hAnchor = nullptr;
    HTREEITEM m_hPressItem = nullptr;
    CXThemeHelper m_theme;
    std::unordered_set<HTREEITEM> m_setMarked;
    bool m_bNotifySelChange = false;
    bool m_bKeepMarksOnArrows = false;
    std::u16string m_strHighlight;
    bool m_bHighlightCase = false;
    bool m_bInWheel = false;
    bool m_bTrackLeave = true;
    // The row of the last click, and the row an owner's drag started from; none once deleted.
    HTREEITEM m_hClickedItem = nullptr;
    HTREEITEM m_hDragStartItem = nullptr;

    ~CTreeListViewImpl() override {
        DeleteOwnFonts();
        if (m_hHeaderFont != nullptr)
            DeleteObject(NerGdiObj(m_hHeaderFont));
    }

    WTL::CTreeViewCtrl GetTreeCtrl() const {
        if (!::IsWindow(m_ctrlTree.m_hWnd))
            TlvReport(u"TreeListView: ::IsWindow(m_ctrlTree)");
        return WTL::CTreeViewCtrl(m_ctrlTree.m_hWnd);
    }
    WTL::CHeaderCtrl GetHeaderCtrl() const {
        if (!::IsWindow(m_ctrlHeader.m_hWnd))
            TlvReport(u"TreeListView: ::IsWindow(m_ctrlHeader)");
        return WTL::CHeaderCtrl(m_ctrlHeader.m_hWnd);
    }

    DWORD SetExtendedStyle(DWORD style) {
        DWORD old = m_dwExStyle;
        m_dwExStyle = style;
        this->Invalidate();
        return old;
    }

    void ClearHighlightText() {
        if (m_strHighlight.empty())
            return;
        m_strHighlight.clear();
        ::RedrawWindow(m_ctrlTree.m_hWnd, nullptr, nullptr, RDW_INVALIDATE);
    }

    // --- cell records --------------------------------------------------------------------
    CTreeListRow* RecordsOf(HTREEITEM item) {
        auto it = m_mapItems.find(item);
        return it == m_mapItems.end() ? nullptr : &it->second;
    }

    // A copy of the cell as kept, valid until the next call; nullptr for a cell that is not.
    CTreeListCell* GetCellRecord(HTREEITEM item, int column) {
        CTreeListRow* row = RecordsOf(item);
        if (row == nullptr || column < 0 || column > KnownColumns())
            return nullptr;
        if (column >= static_cast<int>(row->size())) {
            TlvReport(u"TreeListView: iSubItem < pVal->GetSize()");
            return nullptr;
        }
        m_cellCopy = Decode(*row, static_cast<size_t>(column));
        m_cellCopy.text.assign(row->Text(static_cast<size_t>(column)));
        return &m_cellCopy;
    }

    // The cell's fields but its text, its look read from the table.
    CTreeListCell Decode(const CTreeListRow& row, size_t column) const {
        const CTreeListRow::Cell& c = row.At(column);
        const CTreeListLook& look = m_looks[c.look];
        CTreeListCell cell;
        cell.lParam = row.Param(column);
        cell.mask = c.mask;
        cell.format = look.format;
        cell.iImage = look.iImage;
        cell.clrText = look.clrText;
        cell.clrBk = look.clrBk;
        cell.width = c.width;
        cell.widthFonts = c.widthFonts;
        cell.edge = look.edge;
        cell.progress = look.progress;
        cell.customState = column == 0 ? row.CustomState() : 0;
        return cell;
    }

    // The cell's look changed to look: the table counts the cells of each.
    void Relook(CTreeListRow::Cell& cell, const CTreeListLook& look) {
        if (look == m_looks[cell.look])
            return;
        const uint32_t next = m_looks.Acquire(look);
        m_looks.Release(cell.look);
        cell.look = next;
    }
    void ReleaseLooks(const CTreeListRow& row) {
        for (size_t i = 0; i < row.size(); ++i)
            m_looks.Release(row.At(i).look);
    }

    BOOL GetItem(HTREEITEM item, TLVITEM* pItem, int cchTextMax = 0) {
        if (!CheckItem(item))
            return FALSE;
        if (pItem == nullptr) {
            TlvReport(u"TreeListView: !::IsBadWritePtr(pItem, sizeof(TLVITEM))");
            return FALSE;
        }
        CTreeListRow* row = Lookup(item, pItem->iSubItem);
        if (row == nullptr)
            return FALSE;
        const CTreeListCell cell = Decode(*row, static_cast<size_t>(pItem->iSubItem));
        if (pItem->mask & TLVIF_TEXT) {
            if (pItem->pszText == nullptr || cchTextMax <= 0) {
                TlvReport(u"TreeListView: !::IsBadWritePtr(pItem->pszText, cchTextMax)");
            } else {
                const std::u16string_view text = row->Text(static_cast<size_t>(pItem->iSubItem));
                size_t n = std::min(text.size(), static_cast<size_t>(cchTextMax - 1));
                if (n != 0)
                    std::memcpy(pItem->pszText, text.data(), n * sizeof(char16_t));
                pItem->pszText[n] = 0;
            }
        }
        if (pItem->mask & TLVIF_IMAGE)
            pItem->iImage = cell.iImage;
        if (pItem->mask & TLVIF_FORMAT)
            pItem->format = cell.format;
        else if (pItem->mask & TLVIF_FONT)
            pItem->format = (pItem->format & 0x00FFFFFFu) | (cell.format & 0xFF000000u);
        if (pItem->mask & TLVIF_PARAM)
            pItem->lParam = cell.lParam;
        if (pItem->mask & TLVIF_COLORS)
            pItem->clrText = cell.clrText;
        return TRUE;
    }

    BOOL SetItem(HTREEITEM item, const TLVITEM* pItem) {
        CTreeListRow* row = SetCellOf(item, pItem);
        if (row != nullptr)
            row->Fit();
        return row != nullptr ? TRUE : FALSE;
    }

    BOOL SetItems(HTREEITEM item, const TLVITEM* items, int count) {
        CTreeListRow* row = RecordsOf(item);
        if (row != nullptr)
            row->Reserve(TextsAfter(*row, items, count));
        for (int i = 0; i < count; ++i) {
            if (row == nullptr || items[i].iSubItem < 0 ||
                items[i].iSubItem >= static_cast<int>(row->size()) || SetCellOf(item, &items[i]) == nullptr) {
                TlvReport(u"TreeListView: FALSE");
                if (row != nullptr)
                    row->Fit();
                return FALSE;
            }
        }
        if (row != nullptr)
            row->Fit();
        return TRUE;
    }

    BOOL SetItemText(HTREEITEM item, int column, LPCWSTR text) {
        if (text == nullptr)
            TlvReport(u"TreeListView: !::IsBadStringPtr(pstrString, (UINT)-1)");
        TLVITEM it{};
        it.mask = TLVIF_TEXT;
        it.iSubItem = column;
        it.pszText = const_cast<LPWSTR>(text);
        return SetItem(item, &it);
    }

    BOOL GetItemText(HTREEITEM item, int column, LPWSTR buffer, int cchMax) {
        if (buffer == nullptr || cchMax <= 0) {
            TlvReport(u"TreeListView: !::IsBadWritePtr(pstrString,cchMax)");
            return FALSE;
        }
        TLVITEM it{};
        it.mask = TLVIF_TEXT;
        it.iSubItem = column;
        it.pszText = buffer;
        return GetItem(item, &it, cchMax);
    }
    std::u16string GetItemText(HTREEITEM item, int column) {
        CTreeListCell* cell = GetCellRecord(item, column);
        return cell != nullptr ? cell->text : std::u16string();
    }

    bool IsSubItemTruncated(HTREEITEM item, int column) {
        if (item == nullptr)
            return false;
        CTreeListCell* cell = GetCellRecord(item, column);
        return cell != nullptr && (cell->mask & TLVIF_TRUNCATED) != 0;
    }

    // The marked items as the tree shows them, top to bottom: marks inside collapsed branches
    // are not among them.
    void GetSelectedItems(std::vector<HTREEITEM>& items) {
        items.clear();
        if (m_setMarked.empty())
            return;
        for (HTREEITEM item = Next(nullptr, TVGN_ROOT); item != nullptr; item = Next(item, TVGN_NEXTVISIBLE))
            if (IsMarked(item))
                items.push_back(item);
    }

    // A cell of a row: the row's top and bottom with the column's sides. Column 0 starts at
    // the label, which the row does not know, so it gives an empty rectangle as does a
    // column that does not exist.
    RECT GetCellRect(const RECT& row, int column) const {
        if (column <= 0 || column >= static_cast<int>(m_rcColumns.size()))
            return RECT{};
        const RECT& c = m_rcColumns[static_cast<size_t>(column)];
        return RECT{c.left, row.top, c.right, row.bottom};
    }

    BOOL SetItemColors(HTREEITEM item, int column, COLORREF text, COLORREF back) {
        TLVITEM it{};
        it.mask = TLVIF_COLORS;
        it.iSubItem = column;
        it.clrText = text;
        it.clrBk = back;
        return SetItem(item, &it);
    }

    // The owner's mark of the row (CTreeListCell::customState); 0 for a row without records.
    uint8_t GetItemCustomState(HTREEITEM item) {
        CTreeListRow* row = RecordsOf(item);
        return row != nullptr && !row->empty() ? row->CustomState() : 0;
    }
    void SetItemCustomState(HTREEITEM item, uint8_t state) {
        CTreeListRow* row = RecordsOf(item);
        if (row != nullptr && !row->empty())
            row->SetCustomState(state);
    }
    // The row painted again.
    void RedrawItem(HTREEITEM item) {
        RECT r{};
        if (ItemRect(item, false, r))
            ::InvalidateRect(m_ctrlTree.m_hWnd, &r, TRUE);
    }

    BOOL SetItemFormat(HTREEITEM item, int column, UINT value, UINT mask) {
        if (!CheckItem(item))
            return FALSE;
        CTreeListRow* row = Lookup(item, column);
        if (row == nullptr)
            return FALSE;
        CTreeListRow::Cell& cell = row->At(static_cast<size_t>(column));
        CTreeListLook look = m_looks[cell.look];
        look.format = (look.format & ~mask) | value;
        if (look.format != m_looks[cell.look].format)
            cell.width = -1;
        Relook(cell, look);
        if (mask & 0x00FFFFFFu)
            cell.mask |= TLVIF_FORMAT;
        else
            cell.mask &= ~TLVIF_FORMAT;
        if (mask >= 0x1000000u)
            cell.mask |= TLVIF_FONT;
        else
            cell.mask &= ~TLVIF_FONT;
        return TRUE;
    }

    HFONT GetCellFont(UINT format) {
        UINT idx = format >> 24;
        if (idx > 15) {
            TlvReport(u"TreeListView: idx >=0 && idx < _countof( m_hFonts )");
            return nullptr;
        }
        HFONT& slot = m_hFonts[idx];
        if (slot != nullptr && GetObjectType(NerGdiObj(slot)) != OBJ_FONT) {
            if (idx != 0)
                DeleteObject(NerGdiObj(slot));
            slot = nullptr;
        }
        if (slot == nullptr) {
            LOGFONTW lf{};
            HFONT treeFont = reinterpret_cast<HFONT>(::SendMessageW(m_ctrlTree.m_hWnd, WM_GETFONT, 0, 0));
            if (treeFont == nullptr)
                treeFont = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
            GetObjectW(NerGdiObj(treeFont), sizeof lf, &lf);
            if (idx & TLVFS_BOLD)
                lf.lfWeight =
                    std::min(1000, static_cast<int>(lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight) + 300);
            if (idx & TLVFS_ITALIC)
                lf.lfItalic = TRUE;
            if (idx & TLVFS_UNDERLINE)
                lf.lfUnderline = TRUE;
            if (idx & TLVFS_STRIKEOUT)
                lf.lfStrikeOut = TRUE;
            slot = CreateFontIndirectW(&lf);
            // Widths measured in the font this slot held before no longer hold.
            ++m_nMeasureFonts;
            if (slot == nullptr)
                TlvReport(u"TreeListView: m_hFonts[idx]");
            else if (idx == 0)
                m_bOwnFont0 = true;
        }
        return slot;
    }

    // The header's own visibility: the control lays out while its parent is still hidden.
    bool HeaderShown() const {
        return m_ctrlHeader.m_hWnd != nullptr &&
               (::GetWindowLongW(m_ctrlHeader.m_hWnd, GWL_STYLE) & WS_VISIBLE);
    }

    // The header's columns as the last update of the columns found them: every insertion and
    // deletion of a column updates them, so the cell operations need not ask the header.
    int KnownColumns() const { return static_cast<int>(m_rcColumns.size()); }

    int ColumnCount() const {
        return m_ctrlHeader.m_hWnd != nullptr
                   ? static_cast<int>(::SendMessageW(m_ctrlHeader.m_hWnd, HDM_GETITEMCOUNT, 0, 0))
                   : 0;
    }

    // --- hit tests, cells, marks ---------------------------------------------------------
    HTREEITEM HitTest(POINT pt, UINT* flags = nullptr) {
        TVHITTESTINFO hit{};
        hit.pt = POINT{pt.x - m_nScrollOffset, pt.y};
        HTREEITEM item = reinterpret_cast<HTREEITEM>(
            ::SendMessageW(m_ctrlTree.m_hWnd, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (flags != nullptr)
            *flags = hit.flags;
        return item;
    }

    int GetColumnFromPoint(HTREEITEM item, POINT pt) {
        if (RecordsOf(item) == nullptr)
            return -1;
        int x = pt.x - m_nScrollOffset;
        for (size_t i = 0; i < m_rcColumns.size(); ++i)
            if (m_rcColumns[i].left <= x && x <= m_rcColumns[i].right)
                return static_cast<int>(i);
        return -1;
    }

    void InvalidateCell(HTREEITEM item, int column) {
        RECT r{};
        if (!ItemRect(item, false, r) || IsRectEmpty(&r))
            return;
        OffsetRect(&r, m_nScrollOffset, 0);
        if (column == -1) {
            ::InvalidateRect(m_ctrlTree.m_hWnd, &r, TRUE);
            return;
        }
        if (column < 0 || column >= static_cast<int>(m_rcColumns.size()))
            return;
        if (column == 0) {
            // Column 0 starts at the label: its image's hot frame must go with it.
            RECT label{};
            if (!ItemRect(item, true, label))
                return;
            r.left = label.left + m_nScrollOffset;
        } else {
            r.left = m_rcColumns[static_cast<size_t>(column)].left + m_nScrollOffset;
        }
        r.right = m_rcColumns[static_cast<size_t>(column)].right + m_nScrollOffset;
        InflateRect(&r, 1, 1);
        ::InvalidateRect(m_ctrlTree.m_hWnd, &r, TRUE);
    }

    bool IsMarked(HTREEITEM item) const { return m_setMarked.count(item) != 0; }

    void MarkItem(HTREEITEM item, bool mark, bool redraw) {
        CTreeListRow::Cell* cell = Cell0(item);
        if (cell == nullptr) {
            TlvReport(u"TreeListView: 0");
            return;
        }
        if (mark && m_setMarked.insert(item).second)
            cell->mask |= TLVIF_MARKED;
        else if (!mark && m_setMarked.erase(item) != 0)
            cell->mask &= ~TLVIF_MARKED;
        if (redraw)
            ::RedrawWindow(m_ctrlTree.m_hWnd, nullptr, nullptr, RDW_INVALIDATE);
    }

    void UnmarkItem(HTREEITEM item) {
        MarkItem(item, false, false);
        InvalidateCell(item, -1);
    }

    void ClearMarks() {
        for (HTREEITEM item : m_setMarked) {
            if (CTreeListRow::Cell* cell = Cell0(item))
                cell->mask &= ~TLVIF_MARKED;
            else
                TlvReport(u"TreeListView: 0");
        }
        m_setMarked.clear();
        this->Invalidate();
        if (m_ctrlTree.m_hWnd != nullptr)
            ::InvalidateRect(m_ctrlTree.m_hWnd, nullptr, TRUE);
    }

    void MarkRange(HTREEITEM a, HTREEITEM b) {
        HTREEITEM root = Next(nullptr, TVGN_ROOT);
        bool inside = false;
        for (HTREEITEM item = root; item != nullptr; item = Next(item, TVGN_NEXTVISIBLE)) {
            bool edge = item == a || item == b;
            if (edge && a != b)
                inside = !inside;
            if ((edge || inside) && item != root)
                MarkItem(item, true, false);
        }
        ::RedrawWindow(m_ctrlTree.m_hWnd, nullptr, nullptr, RDW_INVALIDATE);
    }

    void NotifySelChange(UINT action) {
        if (!m_bNotifySelChange)
            return;
        NMTREEVIEWW nm{};
        nm.hdr.hwndFrom = m_ctrlTree.m_hWnd;
        nm.hdr.code = TVN_SELCHANGEDW;
        nm.action = action;
        ::SendMessageW(this->GetParent(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    }

    // --- messages ------------------------------------------------------------------------
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        switch (dwMsgMapID) {
        case 0:
            return ControlMessage(hWnd, uMsg, wParam, lParam, lResult);
        case 1:
            return TreeMessage(uMsg, wParam, lParam, lResult);
        case 2:
            return HeaderMessage(uMsg, wParam, lParam, lResult);
        default:
            return FALSE;
        }
    }

    // Layout of the children and the columns.
    void Layout() {
        if (!::IsWindow(m_ctrlTree.m_hWnd) || !::IsWindow(m_ctrlHeader.m_hWnd)) {
            TlvReport(u"TreeListView: ::IsWindow(m_ctrlTree)");
            return;
        }
        m_nScrollOffset = (this->GetStyle() & WS_HSCROLL) ? -GetScrollPos(this->m_hWnd, SB_HORZ) : 0;
        RECT client{};
        this->GetClientRect(&client);
        if (HeaderShown()) {
            RECT rc = client;
            WINDOWPOS wpos{};
            HDLAYOUT layout{&rc, &wpos};
            ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
            if (wpos.y != 0)
                TlvReport(u"TreeListView: wpos.y==0");
            ::SetWindowPos(m_ctrlTree.m_hWnd, nullptr, rc.left, rc.top, rc.right - rc.left,
                           rc.bottom - rc.top, SWP_NOACTIVATE | SWP_NOZORDER);
            ::SetWindowPos(m_ctrlHeader.m_hWnd, wpos.hwndInsertAfter, wpos.x, wpos.y, wpos.cx, wpos.cy,
                           SWP_NOACTIVATE | SWP_NOZORDER);
        } else {
            ::SetWindowPos(m_ctrlTree.m_hWnd, nullptr, 0, 0, client.right, client.bottom,
                           SWP_NOACTIVATE | SWP_NOZORDER);
        }
        UpdateColumns();
        ::InvalidateRect(m_ctrlHeader.m_hWnd, nullptr, TRUE);
        ::InvalidateRect(m_ctrlTree.m_hWnd, nullptr, TRUE);
    }

    void UpdateColumns() {
        int count = ColumnCount();
        m_rcColumns.assign(static_cast<size_t>(std::max(0, count)), RECT{});
        m_nTotalWidth = 0;
        for (int i = 0; i < count; ++i) {
            ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_GETITEMRECT, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(&m_rcColumns[static_cast<size_t>(i)]));
            m_nTotalWidth +=
                m_rcColumns[static_cast<size_t>(i)].right - m_rcColumns[static_cast<size_t>(i)].left;
        }
        RECT client{};
        this->GetClientRect(&client);
        int available = client.right + ((this->GetStyle() & WS_VSCROLL) ? GetSystemMetrics(SM_CXHTHUMB) : 0);
        if (m_nTotalWidth < available) {
            SetScrollPos(this->m_hWnd, SB_HORZ, 0, FALSE);
            if (this->GetStyle() & WS_HSCROLL)
                this->ModifyStyle(WS_HSCROLL, 0, SWP_FRAMECHANGED);
            m_nScrollOffset = 0;
            this->Invalidate();
            return;
        }
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
        si.nMin = 0;
        si.nMax = m_nTotalWidth;
        si.nPage = static_cast<UINT>(available);
        SetScrollInfo(this->m_hWnd, SB_HORZ, &si, TRUE);
        if (!(this->GetStyle() & WS_HSCROLL))
            this->ModifyStyle(0, WS_HSCROLL, SWP_FRAMECHANGED);
        int pos = GetScrollPos(this->m_hWnd, SB_HORZ);
        m_nScrollOffset = -pos;
        if (pos != 0)
            PlaceHeader();
    }

    void Scroll(WORD code, int thumb) {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(this->m_hWnd, SB_HORZ, &si);
        int maximum = std::max(0, si.nMax - std::max(0, static_cast<int>(si.nPage) - 1));
        RECT tree{};
        ::GetClientRect(m_ctrlTree.m_hWnd, &tree);
        int pos = si.nPos, old = si.nPos;
        switch (code) {
        case SB_LINELEFT:
            pos = std::max(0, pos - 6);
            break;
        case SB_LINERIGHT:
            pos = std::min(maximum, pos + 6);
            break;
        case SB_PAGELEFT:
            pos = std::max(0, pos - tree.right);
            break;
        case SB_PAGERIGHT:
            pos = std::min(maximum, pos + tree.right);
            break;
        case SB_LEFT:
            pos = 0;
            break;
        case SB_RIGHT:
            pos = maximum;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            pos = thumb <= 0 ? 0 : std::min(maximum, thumb / 6 * 6 + 6);
            break;
        default:
            break;
        }
        SetScrollPos(this->m_hWnd, SB_HORZ, pos, TRUE);
        m_nScrollOffset = -pos;
        ScrollWindowEx(m_ctrlTree.m_hWnd, old - pos, 0, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
        PlaceHeader();
        ::InvalidateRect(m_ctrlTree.m_hWnd, nullptr, TRUE);
    }

    int GetBestColumnWidth(int column) {
        HDC dc = MeasureDc();
        int best = 0;
        for (HTREEITEM item = Next(nullptr, TVGN_ROOT); item != nullptr; item = Next(item, TVGN_NEXTVISIBLE))
            best = std::max(best, MeasureCell(dc, item, column));
        EndMeasure(dc);
        return best + 5;
    }

    // The measuring context of the tree's font, and its end.
    HDC MeasureDc() {
        HDC screen = ::GetDC(m_ctrlTree.m_hWnd);
        HDC dc = CreateCompatibleDC(screen);
        ::ReleaseDC(m_ctrlTree.m_hWnd, screen);
        HFONT treeFont = reinterpret_cast<HFONT>(::SendMessageW(m_ctrlTree.m_hWnd, WM_GETFONT, 0, 0));
        if (treeFont != m_hMeasureFont) {
            m_hMeasureFont = treeFont;
            ++m_nMeasureFonts;
        }
        m_hMeasureOldFont = SelectObject(dc, NerGdiObj(treeFont));
        return dc;
    }
    void EndMeasure(HDC dc) {
        SelectObject(dc, m_hMeasureOldFont);
        DeleteDC(dc);
    }
    // The width one cell's content needs (its text, its image, in column 0 its indentation); 0
    // for an item without that cell.
    int MeasureCell(HDC dc, HTREEITEM item, int column) {
        if (GetCellRecord(item, column) == nullptr)
            return 0;
        CTreeListRow& row = *RecordsOf(item);
        const CTreeListCell cell = Decode(row, static_cast<size_t>(column));
        CTreeListRow::Cell& kept = row.At(static_cast<size_t>(column));
        if (kept.width < 0 || kept.widthFonts != m_nMeasureFonts) {
            HGDIOBJ before = nullptr;
            if (cell.mask & TLVIF_FONT) {
                HFONT f = GetCellFont(cell.format);
                if (f == nullptr)
                    TlvReport(u"TreeListView: hTextFont");
                else
                    before = SelectObject(dc, NerGdiObj(f));
            }
            RECT r{0, 0, 0, 0};
            UINT align = (cell.mask & TLVIF_FORMAT) ? (cell.format & 0x00FFFFFFu) : 0;
            const std::u16string text(row.Text(static_cast<size_t>(column)));
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                      DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | align);
            if (before != nullptr)
                SelectObject(dc, before);
            kept.width = r.right - r.left;
            kept.widthFonts = m_nMeasureFonts;
        }
        int width = kept.width;
        if (cell.mask & TLVIF_IMAGE) {
            HIMAGELIST list = ImagesFor(&cell);
            int cx = 0, cy = 0;
            if (list == nullptr)
                TlvReport(u"TreeListView: !ili.IsNull()");
            else
                ImageList_GetIconSize(list, &cx, &cy);
            width += cx;
        }
        if (column == 0) {
            RECT label{};
            if (ItemRect(item, true, label))
                width += label.left;
        }
        return width;
    }

protected:
    HGDIOBJ m_hMeasureOldFont = nullptr;
    // The tree's font of the last measuring, and the count of font changes that measured
    // widths are checked against.
    HFONT m_hMeasureFont = nullptr;
    uint32_t m_nMeasureFonts = 1;
    bool m_bOwnFont0 = false;
    // The caret before the press: the layer's tree has moved it by the time it reports the
    // click, where a shift-click ranges from the one before.
    HTREEITEM m_hPressCaret = nullptr;
    // The label's left edge by level in the paint under way.
    static constexpr LONG kUnknownLeft = -0x7FFFFFFF;
    std::vector<LONG> m_labelLeft;
    // The tree's client area in the paint under way.
    RECT m_treeClient{};

    // --- helpers -----------------------------------------------------------------------------
    HTREEITEM Next(HTREEITEM item, UINT code) const {
        return reinterpret_cast<HTREEITEM>(
            ::SendMessageW(m_ctrlTree.m_hWnd, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }

    bool ItemRect(HTREEITEM item, bool labelOnly, RECT& r) const {
        std::memcpy(&r, &item, sizeof item);
        return ::SendMessageW(m_ctrlTree.m_hWnd, TVM_GETITEMRECT, labelOnly ? TRUE : FALSE,
                              reinterpret_cast<LPARAM>(&r)) != 0;
    }

    bool CheckItem(HTREEITEM item) {
        if (!::IsWindow(this->m_hWnd))
            TlvReport(u"TreeListView: ::IsWindow(m_hWnd)");
        if (item == nullptr) {
            TlvReport(u"TreeListView: hItem");
            return false;
        }
        return true;
    }

    // The row of item when it has a cell at column.
    CTreeListRow* Lookup(HTREEITEM item, int column) {
        CTreeListRow* row = RecordsOf(item);
        if (row == nullptr) {
            TlvReport(u"TreeListView: pVal");
            return nullptr;
        }
        if (column < 0 || column >= static_cast<int>(row->size()))
            return nullptr;
        return row;
    }

    CTreeListRow::Cell* Cell0(HTREEITEM item) {
        CTreeListRow* row = RecordsOf(item);
        return row != nullptr && !row->empty() ? &row->At(0) : nullptr;
    }

    // The fields pItem names stored in its cell; the row, or nullptr where the cell is not.
    CTreeListRow* SetCellOf(HTREEITEM item, const TLVITEM* pItem) {
        if (!CheckItem(item))
            return nullptr;
        if (pItem == nullptr) {
            TlvReport(u"TreeListView: !::IsBadReadPtr(pItem, sizeof(TLVITEM))");
            return nullptr;
        }
        if (pItem->iSubItem < 0 || pItem->iSubItem >= KnownColumns())
            return nullptr;
        CTreeListRow* row = Lookup(item, pItem->iSubItem);
        if (row == nullptr) {
            TlvReport(u"TreeListView: pItemT");
            return nullptr;
        }
        const auto column = static_cast<size_t>(pItem->iSubItem);
        const UINT mask = pItem->mask;
        // The text and the parameter may move the row's block: the cell is taken after them.
        if (mask & TLVIF_TEXT) {
            row->SetText(column, pItem->pszText != nullptr ? std::u16string_view(pItem->pszText)
                                                           : std::u16string_view());
            row->At(column).width = -1;
        }
        if (mask & TLVIF_PARAM)
            row->SetParam(column, pItem->lParam);
        CTreeListRow::Cell& cell = row->At(column);
        CTreeListLook look = m_looks[cell.look];
        if (mask & TLVIF_IMAGE) {
            look.iImage = pItem->iImage;
            cell.mask = (cell.mask & ~TLVIF_OWNIMAGELIST) | (mask & TLVIF_OWNIMAGELIST);
        }
        if (mask & TLVIF_FORMAT)
            look.format = (look.format & 0xFF000000u) | (pItem->format & 0x00FFFFFFu);
        if (mask & TLVIF_FONT)
            look.format = (look.format & 0x00FFFFFFu) | (pItem->format & 0xFF000000u);
        if (mask & (TLVIF_FORMAT | TLVIF_FONT))
            cell.width = -1;
        if (mask & TLVIF_COLORS) {
            look.clrText = pItem->clrText;
            look.clrBk = pItem->clrBk;
        }
        if (mask & TLVIF_EDGE)
            look.edge = static_cast<uint16_t>(pItem->edge);
        cell.mask &= ~TLVIF_PROGRESS;
        if (mask & TLVIF_PROGRESS)
            look.progress = static_cast<uint8_t>(pItem->progress & 0xFF);
        cell.mask |= mask & (TLVIF_TEXT | TLVIF_IMAGE | TLVIF_PARAM | TLVIF_FONT | TLVIF_FORMAT |
                             TLVIF_COLORS | TLVIF_EDGE | TLVIF_PROGRESS);
        Relook(cell, look);
        return row;
    }

    // The characters of row's texts once items are stored, so that the block grows once.
    static size_t TextsAfter(const CTreeListRow& row, const TLVITEM* items, int count) {
        size_t total = 0;
        for (size_t c = 0; c < row.size(); ++c) {
            size_t len = row.At(c).textLen;
            for (int i = 0; i < count; ++i)
                if (items[i].iSubItem == static_cast<int>(c) && (items[i].mask & TLVIF_TEXT))
                    len = items[i].pszText != nullptr ? std::char_traits<char16_t>::length(items[i].pszText)
                                                      : 0;
            total += len;
        }
        return total;
    }

    HIMAGELIST ImagesFor(const CTreeListCell* cell) const {
        if (cell->mask & TLVIF_OWNIMAGELIST)
            return m_imlCells;
        return reinterpret_cast<HIMAGELIST>(
            ::SendMessageW(m_ctrlTree.m_hWnd, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
    }

    void DeleteOwnFonts() {
        for (int i = 0; i < 16; ++i) {
            if (m_hFonts[i] != nullptr && (i != 0 || m_bOwnFont0))
                DeleteObject(NerGdiObj(m_hFonts[i]));
            m_hFonts[i] = nullptr;
        }
        m_bOwnFont0 = false;
    }

    void PlaceHeader() {
        if (!HeaderShown())
            return;
        RECT header{}, tree{};
        ::GetWindowRect(m_ctrlHeader.m_hWnd, &header);
        ::GetClientRect(m_ctrlTree.m_hWnd, &tree);
        if (tree.right <= 0)
            return;
        int width = GetSystemMetrics(SM_CXVSCROLL) + 1 + std::abs(m_nScrollOffset) + tree.right;
        ::SetWindowPos(m_ctrlHeader.m_hWnd, nullptr, m_nScrollOffset, 0, width, header.bottom - header.top,
                       SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
    }

    LRESULT SendTree(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_ctrlTree.m_hWnd, msg, wParam, lParam);
    }

    // --- the control window (map 0) --------------------------------------------------------
    BOOL ControlMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        switch (uMsg) {
        case WM_CREATE:
            lResult = OnCreate();
            return TRUE;
        case WM_ERASEBKGND:
            lResult = 1;
            return TRUE;
        case WM_MOUSEWHEEL:
            lResult = (LOWORD(wParam) != 0) ? 0 : SendTree(WM_MOUSEWHEEL, wParam, lParam);
            return TRUE;
        case WM_SIZE:
            Layout();
            lResult = 0;
            return TRUE;
        case WM_SETFOCUS:
            ::SetFocus(m_ctrlTree.m_hWnd);
            lResult = 0;
            return TRUE;
        case WM_HSCROLL:
            Scroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
            lResult = 0;
            return TRUE;
        case WM_SETTINGCHANGE:
            lResult = OnSettingChange(uMsg, wParam, lParam);
            return TRUE;
        case WM_NOTIFY:
            if (ControlNotify(reinterpret_cast<NMHDR*>(lParam), lResult))
                return TRUE;
            break;
        default:
            break;
        }
        return Forward(uMsg, wParam, lParam, lResult);
    }

    static constexpr WPARAM kSpiSetNonClientMetrics = 0x002A;
    // Messages the layer itself never sends, which a parent of the control may still get.
    static constexpr UINT kWmVKeyToItem = 0x002E;
    static constexpr UINT kWmCharToItem = 0x002F;
    static constexpr UINT kTvnDeleteItemA = static_cast<UINT>(-409);
    static constexpr UINT kHdnItemChangedA = static_cast<UINT>(-301);

    BOOL Forward(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        bool forward = uMsg == WM_COMMAND || uMsg == WM_NOTIFY || uMsg == WM_PARENTNOTIFY ||
                       uMsg == WM_DRAWITEM || uMsg == WM_MEASUREITEM || uMsg == WM_COMPAREITEM ||
                       uMsg == WM_DELETEITEM || uMsg == kWmVKeyToItem || uMsg == kWmCharToItem ||
                       uMsg == WM_HSCROLL || uMsg == WM_VSCROLL ||
                       (uMsg >= WM_CTLCOLORMSGBOX && uMsg <= WM_CTLCOLORSTATIC);
        if (!forward)
            return FALSE;
        lResult = ::SendMessageW(this->GetParent(), uMsg, wParam, lParam);
        return TRUE;
    }

    LRESULT OnCreate() {
        DWORD style = this->GetStyle();
        DWORD treeStyle = (style & ~(WS_HSCROLL | WS_VSCROLL | WS_BORDER | WS_DLGFRAME)) | WS_CHILD |
                          WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT;
        // The layer's tree draws no lines in full-row mode; a tree with lines selects by the
        // label, as the Windows tree does when both are asked for.
        DWORD fullRow = TVS_FULLROWSELECT;
        if (treeStyle & TVS_HASLINES) {
            treeStyle &= ~static_cast<DWORD>(TVS_FULLROWSELECT);
            fullRow = 0;
        }
        RECT none{0, 0, 0, 0};
        m_ctrlTree.Create(this->m_hWnd, none, nullptr, treeStyle, 0,
                          static_cast<UINT_PTR>(this->GetDlgCtrlID()));
        if (!m_ctrlTree.IsWindow()) {
            TlvReport(u"TreeListView: m_ctrlTree.IsWindow()");
            return 0;
        }
        ::SetWindowLongW(
            m_ctrlTree.m_hWnd, GWL_STYLE,
            static_cast<LONG>(::GetWindowLongW(m_ctrlTree.m_hWnd, GWL_STYLE) | fullRow | TVS_NOHSCROLL));
        if (!(style & TVS_NOTOOLTIPS)) {
            m_ctrlToolTip =
                CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, m_ctrlTree.m_hWnd, nullptr, nullptr, nullptr);
            if (m_ctrlToolTip != nullptr) {
                ::SendMessageW(m_ctrlToolTip, TTM_ACTIVATE, TRUE, 0);
                TOOLINFOW ti{};
                ti.cbSize = sizeof ti;
                ti.hwnd = m_ctrlTree.m_hWnd;
                ti.uId = 0;
                ti.lpszText = const_cast<LPWSTR>(u"");
                ::SendMessageW(m_ctrlToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            }
        }
        m_ctrlHeader.Create(this->m_hWnd, none, nullptr, m_dwHeaderStyle, 0, 1);
        if (!m_ctrlHeader.IsWindow())
            TlvReport(u"TreeListView: m_ctrlHeader.IsWindow()");
        this->SendMessage(WM_SETTINGCHANGE, kSpiSetNonClientMetrics, 0);
        Layout();
        m_ctrlTree.ShowWindow(SW_SHOW);
        m_ctrlHeader.ShowWindow(SW_SHOW);
        // The layer has no visual styles: the classic look is the one drawn.
        if (m_theme.IsAppThemed() && !m_theme.SetWindowTheme(this->m_hWnd, u"explorer", nullptr))
            TlvReport(u"TreeListView: bRes");
        return 0;
    }

    // A change of the menu font in the non-client metrics: the header takes the new font and the
    // styled item fonts are made again on their next use. Any other setting changes no font.
    LRESULT OnSettingChange(UINT, WPARAM wParam, LPARAM) {
        if (wParam == kSpiSetNonClientMetrics)
            OnFontsChanged();
        return 0;
    }

    void OnFontsChanged() {
        if (m_hHeaderFont != nullptr)
            DeleteObject(NerGdiObj(m_hHeaderFont));
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = 500;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0);
        m_hHeaderFont = CreateFontIndirectW(&ncm.lfMenuFont);
        ::SendMessageW(m_ctrlHeader.m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hHeaderFont), TRUE);
        DeleteOwnFonts();
        m_hFonts[0] = reinterpret_cast<HFONT>(SendTree(WM_GETFONT));
        this->Invalidate();
    }

    BOOL ControlNotify(NMHDR* hdr, LRESULT& lResult) {
        HWND from = hdr->hwndFrom;
        bool fromTree = from == m_ctrlTree.m_hWnd, fromHeader = from == m_ctrlHeader.m_hWnd;
        switch (hdr->code) {
        case NM_CUSTOMDRAW: {
            BOOL bHandled = TRUE;
            lResult = OnCustomDraw(static_cast<int>(hdr->idFrom), reinterpret_cast<NMCUSTOMDRAW*>(hdr),
                                   bHandled, fromTree);
            return bHandled;
        }
        case kTvnDeleteItemA:
        case TVN_DELETEITEMW:
            if (fromTree) {
                // The item sits at the same place in the A and the W record.
                auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
                auto gone = m_mapItems.find(nm->itemOld.hItem);
                if (gone == m_mapItems.end()) {
                    TlvReport(u"TreeListView: pVal");
                    lResult = 0;
                    return TRUE;
                }
                ReleaseLooks(gone->second);
                m_mapItems.erase(gone);
                // Deleting items clears the marks; with none there is nothing to repaint.
                if (!m_setMarked.empty()) {
                    m_setMarked.erase(nm->itemOld.hItem);
                    ClearMarks();
                }
                if (m_hHotItem == nm->itemOld.hItem)
                    m_hHotItem = nullptr;
                if (m_hTipItem == nm->itemOld.hItem)
                    m_hTipItem = nullptr;
                if (m_hClickedItem == nm->itemOld.hItem)
                    m_hClickedItem = nullptr;
                if (m_hDragStartItem == nm->itemOld.hItem)
                    m_hDragStartItem = nullptr;
            }
            return FALSE;
        case TVN_ITEMEXPANDEDW:
            // A press on a button expands without a click: the pressed row becomes the only
            // mark unless it is marked already.
            if (fromTree && !IsMarked(m_hPressItem)) {
                ClearMarks();
                m_hAnchor = m_hPressItem;
                if (m_hPressItem != nullptr)
                    MarkItem(m_hPressItem, true, true);
                m_hPressItem = nullptr;
            }
            return FALSE;
        case NM_CLICK:
        case NM_DBLCLK:
            if (fromTree) {
                lResult = OnClick(hdr);
                return TRUE;
            }
            return FALSE;
        case TVN_BEGINDRAGW:
            // The tree marks on the release, which a drag never reaches: a drag that begins on a
            // row not marked takes that row, alone or, with Ctrl, beside the marked ones, and the
            // owner, which drags the marked rows, gets the notice after.
            if (fromTree && m_bMultiMark) {
                auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
                HTREEITEM item = nm->itemNew.hItem;
                if (item != nullptr && !IsMarked(item)) {
                    if (!m_bCtrlDown)
                        ClearMarks();
                    m_hAnchor = item;
                    MarkItem(item, true, true);
                    m_ctrlTree.DefWindowProc(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
                    NotifySelChange(1);
                }
                m_bCtrlDown = m_bShiftDown = false;
            }
            return FALSE;
        default:
            break;
        }
        if (!fromHeader)
            return FALSE;
        auto* nm = reinterpret_cast<NMHEADERW*>(hdr);
        switch (hdr->code) {
        case kHdnItemChangedA:
        case HDN_ITEMCHANGEDW:
        case NM_RELEASEDCAPTURE:
            UpdateColumns();
            Layout();
            return FALSE;
        case HDN_BEGINDRAG:
            if (nm->iItem == 0) {
                lResult = 1;
                return TRUE;
            }
            return FALSE;
        case HDN_ENDDRAG: {
            BOOL bHandled = TRUE;
            lResult = OnHeaderEndDrag(static_cast<int>(hdr->idFrom), nm, bHandled);
            return bHandled;
        }
        case HDN_DIVIDERDBLCLICKW: {
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            GetHeaderCtrl().GetItem(nm->iItem, &item);
            if (!(item.fmt & TLV_HDF_FIXEDWIDTH)) {
                HDITEMW width{};
                width.mask = HDI_WIDTH;
                width.cxy = GetBestColumnWidth(nm->iItem);
                GetHeaderCtrl().SetItem(nm->iItem, &width);
            }
            lResult = 0;
            return TRUE;
        }
        case HDN_ENDTRACKW:
            if (nm->pitem != nullptr && (nm->pitem->mask & HDI_WIDTH) && nm->pitem->cxy < 5)
                nm->pitem->cxy = 5;
            return FALSE;
        default:
            return FALSE;
        }
    }

    LRESULT OnClick(NMHDR* hdr) {
        POINT pt;
        GetCursorPos(&pt);
        ::ScreenToClient(m_ctrlTree.m_hWnd, &pt);
        HTREEITEM item = HitTest(pt);
        if (item == nullptr)
            return 0;
        m_hClickedItem = item;
        bool changed = true;
        if (!m_bMultiMark || (!m_bCtrlDown && !m_bShiftDown)) {
            ClearMarks();
            MarkItem(item, true, true);
            m_hAnchor = item;
        } else if (m_bCtrlDown && !m_bShiftDown) {
            m_hAnchor = item;
            MarkItem(item, !IsMarked(item), true);
        } else if (m_bShiftDown && !m_bCtrlDown) {
            ClearMarks();
            if (m_hAnchor == nullptr)
                m_hAnchor = m_hPressCaret;
            if (m_hAnchor != nullptr) {
                SendTree(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
                MarkRange(m_hAnchor, item);
            }
        } else {
            changed = false;
        }
        if (changed)
            NotifySelChange(1);
        if (hdr->code != NM_CLICK && hdr->code != NM_DBLCLK) {
            TlvReport(u"TreeListView: FALSE");
            return 0;
        }
        NMITEMACTIVATE nm{};
        nm.hdr.hwndFrom = this->m_hWnd;
        nm.hdr.idFrom = hdr->idFrom;
        nm.hdr.code = hdr->code == NM_CLICK ? TLVN_ITEMCLICK : NM_DBLCLK;
        nm.iSubItem = GetColumnFromPoint(item, pt);
        nm.ptAction = pt;
        nm.lParam = reinterpret_cast<LPARAM>(item);
        return ::SendMessageW(this->GetParent(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    }

    // --- the header (map 2) ----------------------------------------------------------------
    BOOL HeaderMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        if (uMsg == HDM_INSERTITEMW) {
            int count = ColumnCount();
            if (static_cast<int>(wParam) != count)
                TlvReport(u"TreeListView: (int)wParam==m_ctrlHeader.GetItemCount()");
            lResult = m_ctrlHeader.DefWindowProc(uMsg, static_cast<WPARAM>(count), lParam);
            if (lResult != -1) {
                for (auto& [item, cells] : m_mapItems)
                    cells.Append();
                UpdateColumns();
            }
            return TRUE;
        }
        if (uMsg == HDM_DELETEITEM) {
            int index = static_cast<int>(wParam);
            if (index >= 0 && index < ColumnCount()) {
                for (auto& [item, cells] : m_mapItems) {
                    if (index < static_cast<int>(cells.size())) {
                        m_looks.Release(cells.At(static_cast<size_t>(index)).look);
                        cells.Erase(static_cast<size_t>(index));
                    } else
                        TlvReport(u"TreeListView: pItem");
                }
            }
            lResult = m_ctrlHeader.DefWindowProc(uMsg, wParam, lParam);
            UpdateColumns();
            return TRUE;
        }
        return FALSE;
    }

    // --- the tree (map 1) ------------------------------------------------------------------
    BOOL TreeMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
        switch (uMsg) {
        case TVM_INSERTITEMW:
            lResult = OnInsertItem(wParam, lParam);
            return TRUE;
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR:
            lResult = OnSetColors(uMsg, wParam, lParam);
            return TRUE;
        case WM_NCDESTROY:
            m_ctrlTree.DefWindowProc(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
            return FALSE;
        case WM_MOUSEMOVE:
            OnTreeMouseMove(lParam);
            // The tree itself still sees the move: a press moved far enough starts its drag.
            lResult = m_ctrlTree.DefWindowProc(uMsg, wParam, lParam);
            return TRUE;
        case WM_MOUSELEAVE:
            if (m_hHotItem != nullptr) {
                HTREEITEM old = m_hHotItem;
                int column = m_nHotColumn;
                m_hHotItem = nullptr;
                m_nHotColumn = 0;
                InvalidateCell(old, column);
            }
            m_hTipItem = nullptr;
            m_nTipColumn = 0;
            m_bTrackLeave = true;
            lResult = 0;
            return TRUE;
        case WM_LBUTTONDOWN: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (m_bMultiMark) {
                m_bCtrlDown = GetKeyState(VK_CONTROL) < 0;
                m_bShiftDown = GetKeyState(VK_SHIFT) < 0;
            }
            m_hPressItem = HitTest(pt);
            m_hPressCaret = Next(nullptr, TVGN_CARET);
            return FALSE;
        }
        case WM_LBUTTONUP:
            // The layer's tree reports the click on the release: the click's marks read the
            // keys of the press first.
            lResult = m_ctrlTree.DefWindowProc(uMsg, wParam, lParam);
            if (m_bMultiMark) {
                if (m_bCtrlDown && m_setMarked.size() == 1)
                    m_ctrlTree.DefWindowProc(TVM_SELECTITEM, TVGN_CARET,
                                             reinterpret_cast<LPARAM>(*m_setMarked.begin()));
                m_bCtrlDown = m_bShiftDown = false;
                this->Invalidate();
            }
            return TRUE;
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            OnSideButton(uMsg, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return FALSE;
        case WM_KEYDOWN:
            if (OnKey(static_cast<UINT>(wParam))) {
                lResult = 0;
                return TRUE;
            }
            return FALSE;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            ::InvalidateRect(m_ctrlTree.m_hWnd, nullptr, TRUE);
            return FALSE;
        case WM_MOUSEWHEEL:
            if (m_bInWheel)
                return FALSE;
            if (LOWORD(wParam) != 0) {
                lResult = 0;
                return TRUE;
            }
            m_bInWheel = true;
            lResult = SendTree(WM_MOUSEWHEEL, wParam, lParam);
            m_bInWheel = false;
            return TRUE;
        case WM_ERASEBKGND:
            lResult = 1;
            return TRUE;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            PaintTree(uMsg == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wParam) : nullptr);
            lResult = 0;
            return TRUE;
        default:
            return FALSE;
        }
    }

    LRESULT OnInsertItem(WPARAM wParam, LPARAM lParam) {
        LRESULT result = m_ctrlTree.DefWindowProc(TVM_INSERTITEMW, wParam, lParam);
        auto item = reinterpret_cast<HTREEITEM>(result);
        if (item == nullptr)
            return result;
        CTreeListRow cells(static_cast<size_t>(std::max(0, KnownColumns())));
        int count = static_cast<int>(cells.size());
        auto* tvis = reinterpret_cast<const TVINSERTSTRUCTW*>(lParam);
        if (tvis == nullptr) {
            TlvReport(u"TreeListView: pTVIS");
        } else if (count > 0 && (tvis->item.mask & TVIF_TEXT)) {
            if (tvis->item.pszText == LPSTR_TEXTCALLBACKW) {
                TlvReport(u"TreeListView: pTVIS->item.pszText != LPSTR_TEXTCALLBACK");
            } else if (tvis->item.pszText != nullptr) {
                cells.SetText(0, tvis->item.pszText);
                cells.At(0).mask |= TLVIF_TEXT;
            }
        }
        CTreeListRow& slot = m_mapItems[item];
        ReleaseLooks(slot);
        slot = std::move(cells);
        if (!m_setMarked.empty())
            ClearMarks();
        return result;
    }

    void OnSideButton(UINT uMsg, POINT pt) {
        RECT client{};
        this->GetClientRect(&client);
        POINT at{pt.x - m_nScrollOffset, pt.y};
        if (at.x > client.right)
            at.x = client.right - 40;
        TVHITTESTINFO hit{};
        hit.pt = at;
        auto item = reinterpret_cast<HTREEITEM>(
            m_ctrlTree.DefWindowProc(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        bool right = uMsg == WM_RBUTTONDOWN;
        if (item != nullptr && (hit.flags == TVHT_ONITEMRIGHT ||
                                (right && (hit.flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL |
                                                        TVHT_ONITEMINDENT | TVHT_ONITEMSTATEICON)))))
            m_ctrlTree.DefWindowProc(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        if (right && m_bMultiMark) {
            HTREEITEM under = HitTest(pt);
            if (under != nullptr && !IsMarked(under)) {
                m_hAnchor = nullptr;
                ClearMarks();
                MarkItem(under, true, true);
                NotifySelChange(2);
            }
        }
    }

    bool OnKey(UINT vk) {
        bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
        HTREEITEM caret = Next(nullptr, TVGN_CARET), root = Next(nullptr, TVGN_ROOT);
        if (!m_bMultiMark) {
            if ((vk == VK_UP || vk == VK_DOWN) && !ctrl && caret != nullptr) {
                HTREEITEM next = Next(caret, vk == VK_UP ? TVGN_PREVIOUSVISIBLE : TVGN_NEXTVISIBLE);
                if (next != nullptr) {
                    ClearMarks();
                    MarkItem(next, true, true);
                    this->Invalidate();
                    NotifySelChange(2);
                }
            }
            return false;
        }
        switch (vk) {
        case VK_PRIOR:
        case VK_NEXT: {
            if (caret == nullptr)
                return false;
            int steps = static_cast<int>(SendTree(TVM_GETVISIBLECOUNT)) - 1;
            HTREEITEM target = caret;
            for (int i = 0; i < steps; ++i) {
                HTREEITEM n = Next(target, vk == VK_PRIOR ? TVGN_PREVIOUSVISIBLE : TVGN_NEXTVISIBLE);
                if (n == nullptr)
                    break;
                target = n;
            }
            m_hAnchor = nullptr;
            if (shift) {
                MarkRange(caret, target);
                this->Invalidate();
            } else {
                ClearMarks();
                MarkItem(target, true, true);
            }
            NotifySelChange(2);
            return false;
        }
        case VK_LEFT:
        case VK_RIGHT: {
            if (caret == nullptr)
                return false;
            bool expanded = (SendTree(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(caret), TVIS_EXPANDED) &
                             TVIS_EXPANDED) != 0;
            HTREEITEM target = caret;
            if (vk == VK_LEFT && !expanded)
                target = Next(caret, TVGN_PARENT);
            else if (vk == VK_RIGHT && expanded)
                target = Next(caret, TVGN_CHILD);
            m_hAnchor = nullptr;
            if (target != nullptr && target != root) {
                if (shift)
                    m_hAnchor = target;
                else
                    ClearMarks();
                MarkItem(target, true, true);
                this->Invalidate();
                NotifySelChange(2);
            }
            return false;
        }
        case VK_UP:
        case VK_DOWN: {
            if (caret == nullptr)
                return false;
            HTREEITEM next = Next(caret, vk == VK_UP ? TVGN_PREVIOUSVISIBLE : TVGN_NEXTVISIBLE);
            if (shift) {
                if (next == nullptr || next == root)
                    return true;
                if (m_hAnchor == nullptr && caret != root)
                    m_hAnchor = caret;
                ClearMarks();
                if (m_hAnchor != nullptr)
                    MarkRange(m_hAnchor, next);
                else
                    MarkItem(next, true, true);
                m_ctrlTree.DefWindowProc(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(next));
                this->Invalidate();
                NotifySelChange(2);
                return true;
            }
            if (ctrl)
                return false;
            m_hAnchor = nullptr;
            if (next != nullptr && !m_bKeepMarksOnArrows) {
                ClearMarks();
                MarkItem(next, true, true);
                this->Invalidate();
            }
            NotifySelChange(2);
            return false;
        }
        case 'A':
            if (!ctrl)
                return false;
            ClearMarks();
            if (root != nullptr) {
                HTREEITEM first = Next(root, TVGN_NEXTVISIBLE);
                HTREEITEM last = Next(nullptr, TVGN_LASTVISIBLE);
                if (first != nullptr && last != nullptr)
                    MarkRange(first, last);
            }
            m_hAnchor = nullptr;
            NotifySelChange(2);
            return false;
        case 'D':
            if (!ctrl)
                return false;
            ClearMarks();
            if (caret != nullptr)
                MarkItem(caret, true, true);
            m_hAnchor = nullptr;
            NotifySelChange(2);
            return false;
        default:
            return false;
        }
    }

    void OnTreeMouseMove(LPARAM lParam) {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (m_bTrackLeave) {
            TRACKMOUSEEVENT tme{};
            tme.cbSize = sizeof tme;
            tme.dwFlags = TME_LEAVE;
            tme.hwndTrack = m_ctrlTree.m_hWnd;
            tme.dwHoverTime = HOVER_DEFAULT;
            TrackMouseEvent(&tme);
            m_bTrackLeave = false;
        }
        HTREEITEM item = HitTest(pt);
        if (m_ctrlToolTip != nullptr)
            TrackTip(item, pt);
        HTREEITEM hot = nullptr;
        int hotColumn = 0;
        if (item != nullptr) {
            int column = GetColumnFromPoint(item, pt);
            // A cell without an image has index 0 and is hot too: only -1 says "no image here".
            CTreeListCell* cell = column >= 0 ? GetCellRecord(item, column) : nullptr;
            if (cell != nullptr && cell->iImage != -1) {
                hot = item;
                hotColumn = column;
            }
        }
        if (hot != m_hHotItem || hotColumn != m_nHotColumn) {
            if (hot != nullptr)
                InvalidateCell(hot, hotColumn);
            if (m_hHotItem != nullptr)
                InvalidateCell(m_hHotItem, m_nHotColumn);
            m_hHotItem = hot;
            m_nHotColumn = hotColumn;
        }
    }

    void ForgetTip() {
        m_hTipItem = nullptr;
        m_nTipColumn = 0;
        ::SendMessageW(m_ctrlToolTip, TTM_POP, 0, 0);
    }

    void TrackTip(HTREEITEM item, POINT pt) {
        if (item == nullptr) {
            ForgetTip();
            return;
        }
        int column = GetColumnFromPoint(item, pt);
        if (item == m_hTipItem && column == m_nTipColumn)
            return;
        m_hTipItem = item;
        m_nTipColumn = column;
        std::u16string text;
        HDITEMW hdi{};
        hdi.mask = HDI_FORMAT;
        if (column >= 0 && column < ColumnCount() && GetHeaderCtrl().GetItem(column, &hdi) &&
            (hdi.fmt & TLV_HDF_TIPFROMPARENT)) {
            NMTTDISPINFOW di{};
            di.hdr.hwndFrom = this->m_hWnd;
            di.hdr.idFrom = static_cast<UINT_PTR>(column);
            di.hdr.code = TTN_GETDISPINFOW;
            ::SendMessageW(this->GetParent(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
            di.szText[79] = 0;
            if (di.szText[0] != 0)
                text = di.szText;
            else if (di.lpszText != nullptr && di.lpszText != LPSTR_TEXTCALLBACKW)
                text = di.lpszText;
        } else if (column >= 0) {
            CTreeListCell* cell = GetCellRecord(item, column);
            if (cell != nullptr && (cell->mask & TLVIF_TRUNCATED))
                text = cell->text.substr(0, 8192);
        }
        if (text.empty()) {
            ForgetTip();
            m_hTipItem = item;
            m_nTipColumn = column;
            return;
        }
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = m_ctrlTree.m_hWnd;
        ti.uId = 0;
        ti.lpszText = text.data();
        ::SendMessageW(m_ctrlToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    }

    // --- painting --------------------------------------------------------------------------
    // The tree's own painting shifted by the columns' offset. The layer shows a window's drawing
    // only once its paint has ended, so the tree draws straight into its DC without flicker and
    // without a second buffer to copy.
    void PaintTree(HDC target) {
        HWND tree = m_ctrlTree.m_hWnd;
        RECT client{};
        ::GetClientRect(tree, &client);
        PAINTSTRUCT ps{};
        HDC dc = target != nullptr ? target : ::BeginPaint(tree, &ps);
        if (dc != nullptr) {
            if (m_nScrollOffset < 0) {
                // What the shifted tree leaves at the right.
                RECT strip{client.right + m_nScrollOffset, 0, client.right, client.bottom};
                HBRUSH brush = CreateSolidBrush(TreeBackground());
                FillRect(dc, &strip, brush);
                DeleteObject(NerGdiObj(brush));
            }
            POINT old{};
            SetViewportOrgEx(dc, m_nScrollOffset, 0, &old);
            m_ctrlTree.DefWindowProc(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
            SetViewportOrgEx(dc, old.x, old.y, nullptr);
        }
        if (target == nullptr)
            ::EndPaint(tree, &ps);
    }

    // The stages the control answers; another window's (the header's) get 0 and nothing is
    // drawn for them, a stage of no known kind goes on to the parent.
    // The custom-draw stages: the row's own steps for the tree's notifications (a stage another
    // window reports draws nothing here), 0 for the stages the control leaves alone, and any other
    // stage is left unhandled.
    LRESULT OnCustomDraw(int, NMCUSTOMDRAW* cd, BOOL& bHandled, bool fromTree) {
        bHandled = TRUE;
        switch (cd->dwDrawStage) {
        case CDDS_PREPAINT:
        case CDDS_ITEMPREPAINT:
        case CDDS_ITEMPOSTPAINT:
            return fromTree ? CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(cd)) : 0;
        case CDDS_POSTPAINT:
        case CDDS_PREERASE:
        case CDDS_POSTERASE:
        case CDDS_ITEMPREERASE:
        case CDDS_ITEMPOSTERASE:
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            return 0;
        default:
            bHandled = FALSE;
            return 0;
        }
    }

    // The first column stays first: dragging it, or dropping another column onto or before it
    // (the pointer at or left of its right edge, scrolled with the header), is refused with TRUE.
    // Otherwise the layout is made again and the header reorders the columns.
    LRESULT OnHeaderEndDrag(int, NMHEADERW* nm, BOOL& bHandled) {
        if (nm->iItem == 0)
            return TRUE;
        RECT first{};
        ::SendMessageW(m_ctrlHeader.m_hWnd, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
        OffsetRect(&first, m_nScrollOffset, 0);
        DWORD pos = GetMessagePos();
        POINT pt{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
        ::ScreenToClient(this->m_hWnd, &pt);
        if (pt.x <= first.right)
            return TRUE;
        Layout();
        bHandled = FALSE;
        return 0;
    }

    // The tree's colours are set by the tree class itself, past the control's own handling.
    LRESULT OnSetColors(UINT uMsg, WPARAM wParam, LPARAM lParam) {
        return m_ctrlTree.DefWindowProc(uMsg, wParam, lParam);
    }

    LRESULT CustomDraw(NMTVCUSTOMDRAW* cd) {
        switch (cd->nmcd.dwDrawStage) {
        case CDDS_PREPAINT: {
            SetViewportOrgEx(cd->nmcd.hdc, m_nScrollOffset, 0, nullptr);
            m_clrHiliteBk = GetSysColor(COLOR_HIGHLIGHT);
            m_clrHiliteText = GetSysColor(COLOR_HIGHLIGHTTEXT);
            m_labelLeft.clear();
            m_treeClient = RECT{};
            ::GetClientRect(m_ctrlTree.m_hWnd, &m_treeClient);
            m_hHilite = Next(nullptr, TVGN_DROPHILITE);
            if (m_hHilite == nullptr) {
                if (::GetFocus() == m_ctrlTree.m_hWnd) {
                    m_hHilite = Next(nullptr, TVGN_CARET);
                } else if (m_ctrlTree.GetStyle() & TVS_SHOWSELALWAYS) {
                    m_hHilite = Next(nullptr, TVGN_CARET);
                    m_clrHiliteBk = GetSysColor(COLOR_BTNFACE);
                    m_clrHiliteText = GetSysColor(COLOR_WINDOWTEXT);
                }
            }
            return CDRF_NOTIFYITEMDRAW;
        }
        case CDDS_ITEMPREPAINT: {
            auto item = reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec);
            m_nDrawState = cd->nmcd.uItemState;
            cd->nmcd.uItemState &= ~(CDIS_SELECTED | CDIS_FOCUS);
            // A row reaching past the client area at both ends is left out.
            if (cd->nmcd.rc.top < m_treeClient.top && cd->nmcd.rc.bottom > m_treeClient.bottom)
                return CDRF_SKIPDEFAULT;
            // Every row of one level starts its label at the same x, and the tree finds an item's
            // rectangle by counting the rows before it: the left edge is asked once per level
            // and paint, the row's own rectangle gives top and bottom.
            RECT label = cd->nmcd.rc;
            size_t level = static_cast<size_t>(std::max(0, cd->iLevel));
            if (level >= m_labelLeft.size())
                m_labelLeft.resize(level + 1, kUnknownLeft);
            if (m_labelLeft[level] == kUnknownLeft) {
                RECT asked{};
                m_labelLeft[level] = ItemRect(item, true, asked) ? asked.left : cd->nmcd.rc.left;
            }
            label.left = m_labelLeft[level];
            label.right = (m_dwExStyle & TLVS_EX_ROWTOCOLUMNS)
                              ? m_nTotalWidth
                              : std::max(cd->nmcd.rc.right, static_cast<LONG>(m_nTotalWidth));
            m_rcDrawItem = label;
            if (item == m_hHilite && !(m_dwExStyle & TLVS_EX_KEEPCOLORS))
                return CDRF_NOTIFYPOSTPAINT;
            CTreeListRow* row = RecordsOf(item);
            if (row != nullptr && !row->empty() && (row->At(0).mask & TLVIF_COLORS)) {
                const CTreeListLook& first = m_looks[row->At(0).look];
                if (first.clrText != CLR_INVALID)
                    cd->clrText = first.clrText;
                if (first.clrBk != CLR_INVALID)
                    cd->clrTextBk = first.clrBk;
            }
            return CDRF_NOTIFYPOSTPAINT;
        }
        case CDDS_ITEMPOSTPAINT:
            DrawRow(cd, reinterpret_cast<HTREEITEM>(cd->nmcd.dwItemSpec), m_nDrawState, m_rcDrawItem);
            return CDRF_SKIPDEFAULT;
        default:
            return 0;
        }
    }

    COLORREF TreeBackground() {
        COLORREF bk = static_cast<COLORREF>(SendTree(TVM_GETBKCOLOR));
        return bk == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : bk;
    }

    void DrawRow(NMTVCUSTOMDRAW* cd, HTREEITEM item, UINT state, RECT rc) {
        HDC dc = cd->nmcd.hdc;
        if (rc.right < rc.left || rc.bottom < rc.top)
            return;
        if (m_rcColumns.empty()) {
            TlvReport(u"TreeListView: m_rcColumns.GetSize()");
            return;
        }
        bool selected = item == m_hHilite;
        m_hDrawItem = item;
        CTreeListRow* cells = RecordsOf(item);
        if (cells == nullptr)
            return;
        bool focused = ::GetFocus() == m_ctrlTree.m_hWnd;
        bool keep = (m_dwExStyle & TLVS_EX_KEEPCOLORS) != 0;
        COLORREF fill = selected && !keep ? m_clrHiliteBk : cd->clrTextBk;
        COLORREF oldBk = SetBkColor(dc, fill);
        ExtTextOutW(dc, rc.left, rc.top, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
        SetBkColor(dc, oldBk);
        SetBkMode(dc, TRANSPARENT);
        bool highContrast = NerIsHighContrast();
        const CTreeListCell first = cells->empty() ? CTreeListCell{} : Decode(*cells, 0);
        size_t columns = std::min(cells->size(), m_rcColumns.size());
        for (size_t i = 0; i < columns; ++i) {
            CTreeListCell decoded = Decode(*cells, i);
            CTreeListCell* cell = &decoded;
            RECT cellRc = rc;
            if (i > 0)
                cellRc.left = m_rcColumns[i].left;
            cellRc.right = m_rcColumns[i].right;
            RECT frame = cellRc;
            DrawCell(dc, cd, item, static_cast<int>(i), cell, cells->Text(i),
                     cells->empty() ? nullptr : &first, cellRc, frame, rc, selected, keep, focused,
                     highContrast);
            // Drawing finds whether the text was cut, which the tooltip asks later.
            cells->At(i).mask = (cells->At(i).mask & ~TLVIF_TRUNCATED) | (cell->mask & TLVIF_TRUNCATED);
        }
        if (!(m_dwExStyle & TLVS_EX_NOFOCUSRECT) && focused &&
            ((state & CDIS_FOCUS) || ((this->GetStyle() & TVS_SHOWSELALWAYS) && (state & CDIS_SELECTED)))) {
            RECT f = rc;
            InflateRect(&f, -1, -1);
            COLORREF old = SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawFocusRect(dc, &f);
            SetTextColor(dc, old);
        }
    }

    void DrawCell(HDC dc, NMTVCUSTOMDRAW* cd, HTREEITEM item, int column, CTreeListCell* cell,
                  std::u16string_view cellText, const CTreeListCell* first, RECT textArea, RECT frame,
                  const RECT& row, bool selected, bool keep, bool focused, bool highContrast) {
        if (cell->mask & TLVIF_EDGE) {
            RECT e = frame;
            e.right += 1;
            DrawEdge(dc, &e, EDGE_RAISED, cell->edge);
        }
        // The image is placed first, as it takes its room from the text, and drawn after the
        // cell's background: a centred image shares the text's room, which the background fills.
        HIMAGELIST imageList = nullptr;
        RECT icon{};
        int iconCx = 0, iconCy = 0;
        if (cell->mask & TLVIF_IMAGE) {
            HIMAGELIST list = ImagesFor(cell);
            if (list == nullptr) {
                TlvReport(u"TreeListView: !ili.IsNull()");
            } else {
                int cx = 0, cy = 0;
                ImageList_GetIconSize(list, &cx, &cy);
                icon = textArea;
                InflateRect(&icon, -1, 0);
                int width = textArea.right - textArea.left;
                UINT align = cell->format & 0x00FFFFFFu;
                if ((cell->mask & TLVIF_FORMAT) && (align & DT_RIGHT)) {
                    icon.left = textArea.right - 1 - std::min(cx, width);
                    textArea.right -= cx;
                } else if ((cell->mask & TLVIF_FORMAT) && (align & DT_CENTER)) {
                    icon.left = textArea.left + std::max(0, width - cx) / 2;
                    icon.right = std::min(icon.right, static_cast<LONG>(icon.left + cx));
                } else if (cell->mask & TLVIF_FORMAT) {
                    textArea.left += cx;
                }
                int down = ((textArea.bottom - textArea.top) - cy) / 2;
                if (down > 0)
                    icon.top = textArea.top + down;
                imageList = list;
                iconCx = cx;
                iconCy = cy;
            }
        }
        RECT text = textArea;
        text.left += m_nCellMargin;
        text.right -= m_nCellMargin;
        text.top += 1;
        text.bottom -= 1;
        COLORREF textColor = cd->clrText;
        if ((cell->mask & TLVIF_COLORS) && (!selected || keep)) {
            if (cell->clrText != CLR_INVALID)
                textColor = cell->clrText;
            if (cell->clrBk != CLR_INVALID) {
                bool marked = first != nullptr && (first->mask & TLVIF_MARKED);
                if (column > 0 && !marked) {
                    HBRUSH b = CreateSolidBrush(cell->clrBk);
                    FillRect(dc, &text, b);
                    DeleteObject(NerGdiObj(b));
                }
                if (column == 0 && IsMarked(item))
                    DrawMarkedLook(dc, row, focused, highContrast);
            }
        } else if (cell->mask & TLVIF_COLORS) {
            textColor = m_clrHiliteText;
        }
        if (imageList != nullptr) {
            if (item == m_hHotItem && column == m_nHotColumn) {
                RECT hot{icon.left - 2, icon.top - 1, icon.left - 2 + iconCx + 2, icon.top - 1 + iconCy + 2};
                DrawEdge(dc, &hot, EDGE_RAISED, BF_RECT | BF_MIDDLE);
            }
            ImageList_DrawEx(imageList, cell->iImage, dc, icon.left, icon.top,
                             std::min(iconCx, static_cast<int>(icon.right - icon.left)), iconCy, CLR_NONE,
                             CLR_NONE, ILD_TRANSPARENT);
        }
        SetTextColor(dc, textColor);
        HGDIOBJ oldFont = nullptr;
        // The current row's name is bold whatever font style the cell asks for.
        const bool current = column == 0 && cell->customState == 1;
        if ((cell->mask & TLVIF_FONT) || current) {
            HFONT f = GetCellFont(current ? (cell->format | (TLVFS_BOLD << 24)) : cell->format);
            if (f == nullptr)
                TlvReport(u"TreeListView: hTextFont");
            else
                oldFont = SelectObject(dc, NerGdiObj(f));
        }
        UINT align = (cell->mask & TLVIF_FORMAT) ? (cell->format & 0x00FFFFFFu) : 0;
        cell->mask &= ~TLVIF_TRUNCATED;
        if (!(cell->mask & TLVIF_PROGRESS)) {
            if (!cellText.empty())
                DrawCellText(dc, text, cell, cellText, column, align);
            else
                DrawTextW(dc, u"", 0, &text,
                          align | DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
        } else {
            DrawProgress(dc, frame, cell, highContrast);
        }
        if (oldFont != nullptr)
            SelectObject(dc, oldFont);
    }

    void DrawMarkedLook(HDC dc, const RECT& row, bool focused, bool highContrast) {
        if (highContrast) {
            COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
            NerDrawRoundedGradientRect(dc, row, hl, GetSysColor(COLOR_WINDOW), hl, hl, hl);
        } else if (m_theme.IsAppThemed()) {
            HTHEME theme = m_theme.OpenThemeData(this->m_hWnd, u"LISTVIEW");
            if (!m_theme.DrawThemeBackground(theme, dc, 1, focused ? 3 : 5, &row, nullptr))
                TlvReport(u"TreeListView: bRes");
            m_theme.CloseThemeData(theme);
        } else {
            NerFillFramedRect(dc, row, RGB(38, 160, 218), RGB(203, 232, 246));
        }
    }

    void DrawProgress(HDC dc, const RECT& frame, CTreeListCell* cell, bool highContrast) {
        COLORREF bar = highContrast ? GetSysColor(COLOR_HIGHLIGHT) : m_clrProgress;
        if (highContrast)
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        RECT r = frame;
        r.left += m_nCellMargin;
        r.right = std::max(r.left, r.right - m_nCellMargin);
        r.top += 2;
        r.bottom -= 2;
        UINT value = cell->progress & 0xFF;
        if (value == 255) {
            COLORREF light = RGB(std::min(255, GetRValue(bar) + 15), std::min(255, GetGValue(bar) + 15),
                                 std::min(255, GetBValue(bar) + 15));
            HBRUSH lb = CreateSolidBrush(light), sb = CreateSolidBrush(bar);
            FillRect(dc, &r, lb);
            for (int x = r.left; x < r.right; x += 8) {
                RECT stripe{x, r.top, std::min(static_cast<int>(r.right), x + 4), r.bottom};
                FillRect(dc, &stripe, sb);
            }
            DeleteObject(NerGdiObj(lb));
            DeleteObject(NerGdiObj(sb));
            return;
        }
        int width = r.right - r.left;
        RECT filled = r;
        filled.right = std::min(static_cast<int>(r.right), r.left + static_cast<int>(0.01 * width * value));
        if (filled.right > filled.left) {
            HBRUSH b = CreateSolidBrush(bar);
            FillRect(dc, &filled, b);
            DeleteObject(NerGdiObj(b));
        }
        std::string digits = std::to_string(value) + "%";
        std::u16string label(digits.begin(), digits.end());
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }

    static std::u16string Lower(std::u16string s) {
        for (char16_t& c : s)
            c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
        return s;
    }

    void DrawCellText(HDC dc, RECT rc, CTreeListCell* cell, std::u16string_view cellText, int column,
                      UINT align) {
        std::u16string buffer(cellText.substr(0, 511));
        UINT flags = align | DT_WORD_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
        size_t at = std::u16string::npos;
        if (column == 0 && !m_strHighlight.empty()) {
            if (m_bHighlightCase)
                at = buffer.find(m_strHighlight);
            else
                at = Lower(buffer).find(Lower(m_strHighlight));
        }
        if (at != std::u16string::npos) {
            std::u16string prefix = buffer.substr(0, at), match = buffer.substr(at, m_strHighlight.size()),
                           suffix = buffer.substr(std::min(buffer.size(), at + m_strHighlight.size()));
            SIZE pw{}, mw{};
            if (!GetTextExtentPoint32W(dc, prefix.c_str(), static_cast<int>(prefix.size()), &pw) ||
                !GetTextExtentPoint32W(dc, match.c_str(), static_cast<int>(match.size()), &mw))
                TlvReport(u"TreeListView: bRes");
            DrawTextW(dc, prefix.c_str(), static_cast<int>(prefix.size()), &rc, flags);
            rc.left += pw.cx;
            RECT box{rc.left, rc.top, rc.left + mw.cx, rc.bottom};
            if (box.left >= rc.left && box.right <= rc.right)
                NerFillFramedRect(dc, box, RGB(255, 255, 0), RGB(255, 255, 0));
            DrawTextW(dc, match.c_str(), static_cast<int>(match.size()), &rc, flags);
            rc.left += mw.cx;
            DrawTextW(dc, suffix.c_str(), static_cast<int>(suffix.size()), &rc, flags);
            return;
        }
        std::vector<char16_t> out(buffer.begin(), buffer.end());
        out.resize(buffer.size() + 5, 0);
        DrawTextW(dc, out.data(), static_cast<int>(buffer.size()), &rc, flags | DT_MODIFYSTRING);
        if (std::u16string(out.data()) != buffer.substr(0, 512) || cellText.size() > 511)
            cell->mask |= TLVIF_TRUNCATED;
    }
};

class CTreeListViewCtrl : public CTreeListViewImpl<CTreeListViewCtrl>,
                          public WTL::CCustomDraw<CTreeListViewCtrl> {
public:
    using CTreeListViewImpl<CTreeListViewCtrl>::ProcessWindowMessage;
};

} // namespace NER

using NER::CTreeListCell;
using NER::CTreeListViewCtrl;
using NER::CTreeListViewImpl;
using NER::TLVITEM;
