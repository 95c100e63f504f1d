// The table layout's passes: the grid from the placement properties, the tracks of both axes,
// splitter sizes and flexible tracks, and the splitter drag.
#include <algorithm>
#include <vector>

#include "portable/ui/ner-ui-table-layout.h"

namespace NER {

namespace {

uint64_t CellKey(int row, int col) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(col);
}

// A track used only by hidden elements that hold their place, and not sized by the user.
bool HoldsPlaceOnly(const CNerUITableTrackInfo& t) {
    return t.m_bUsed && !t.m_bShowsElement && !t.m_bUserSized && t.m_length.m_nValue > 0;
}

} // namespace

void CNerUITableLayout::ReadGaps() {
    if (m_pOwner == nullptr)
        return;
    m_nColumnGap = m_pOwner->GetPropertyAs(NerUIProp::ColumnGap);
    m_nRowGap = m_pOwner->GetPropertyAs(NerUIProp::RowGap);
}

// Cells are placed in child order. A cell next in its row takes the first free column of the
// current row; "last in row" starts the next row, "last in column" the next column; negative
// columns and rows count from the right and the bottom, and a span of 0 runs to the end, both
// once the counts are known.
void CNerUITableLayout::ComputeGrid(INerUIContainer* pContainer) {
    CNerMap<uint64_t, bool> occupied;
    int curCol = 0;
    int curRow = 0;
    int prevCol = 0;
    int prevRow = 0;
    int prevRowSpan = 1;
    bool bHasPrev = false;
    int maxCol = 0;
    int maxRow = 0;
    const int n = pContainer->GetCount();
    for (int i = 0; i < n; ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        if (pChild == nullptr)
            continue;
        ElementInfo& info = m_elements_info[pChild];
        info = ElementInfo();
        for (int id = NerUIProp::CellWidthLengthMode; id <= NerUIProp::HoldPlace; ++id) {
            CNerUIVariant v = pChild->GetProperty(id);
            if (!v.IsUndefined() && !v.IsInherited())
                info.SetFromProperty(id, v);
        }
        info.ScaleLengths(pChild->GetProperty(NerUIProp::Scale).GetInt());
        if (info.m_bResetPosition) {
            curCol = 0;
            curRow = 0;
        }
        int col;
        if (info.m_bNextInRow)
            col = curCol;
        else if (info.m_bSameCol)
            col = bHasPrev ? prevCol : 0;
        else if (info.m_nRelativeColumns != 0)
            col = (bHasPrev ? prevCol : 0) + info.m_nRelativeColumns;
        else
            col = info.m_nColumn;
        int row;
        if (info.m_bNextInColumn)
            row = bHasPrev ? prevRow + prevRowSpan : 0;
        else if (info.m_bSameRow)
            row = curRow;
        else if (info.m_nRelativeRows != 0)
            row = (bHasPrev ? prevRow : 0) + info.m_nRelativeRows;
        else
            row = info.m_nRow;
        const bool bFromRight =
            !info.m_bNextInRow && !info.m_bSameCol && info.m_nRelativeColumns == 0 && col < 0;
        const bool bFromBottom =
            !info.m_bNextInColumn && !info.m_bSameRow && info.m_nRelativeRows == 0 && row < 0;
        if (!bFromRight && col < 0)
            col = 0;
        if (!bFromBottom && row < 0)
            row = 0;
        const int cs = info.m_nColSpan < 0 ? 1 : info.m_nColSpan;
        const int rs = info.m_nRowSpan < 0 ? 1 : info.m_nRowSpan;
        // A reset puts the cell back at the start even over another cell (stacked cells).
        if (info.m_bNextInRow && !info.m_bResetPosition && !bFromRight && !bFromBottom) {
            while (occupied.Lookup(CellKey(row, col)) != nullptr)
                ++col;
        }
        info.m_nActualColumn = col;
        info.m_nActualRow = row;
        info.m_nActualColSpan = cs;
        info.m_nActualRowSpan = rs;
        const int csCount = cs == 0 ? 1 : cs;
        const int rsCount = rs == 0 ? 1 : rs;
        if (!bFromRight && !bFromBottom) {
            for (int r = row; r < row + rsCount; ++r) {
                for (int c = col; c < col + csCount; ++c)
                    occupied[CellKey(r, c)] = true;
            }
        }
        maxCol = std::max(maxCol, bFromRight ? -col : col + csCount);
        maxRow = std::max(maxRow, bFromBottom ? -row : row + rsCount);
        prevCol = col;
        prevRow = row;
        prevRowSpan = rsCount;
        bHasPrev = true;
        curCol = col + csCount;
        curRow = row;
        if (info.m_bLastInRow) {
            curCol = 0;
            curRow = row + 1;
        }
        if (info.m_bLastInColumn) {
            curCol = col + csCount;
            curRow = 0;
        }
    }
    m_nColumnsCount = maxCol;
    m_nRowsCount = maxRow;
    m_bCellsCurrent = false;
    for (POSITION pos = m_elements_info.GetStartPosition(); pos != nullptr;) {
        ElementInfo& info = m_elements_info.GetNext(pos)->m_value;
        if (info.m_nActualColumn < 0)
            info.m_nActualColumn = std::max(0, m_nColumnsCount + info.m_nActualColumn);
        if (info.m_nActualRow < 0)
            info.m_nActualRow = std::max(0, m_nRowsCount + info.m_nActualRow);
        if (info.m_nActualColSpan == 0)
            info.m_nActualColSpan = std::max(1, m_nColumnsCount - info.m_nActualColumn);
        if (info.m_nActualRowSpan == 0)
            info.m_nActualRowSpan = std::max(1, m_nRowsCount - info.m_nActualRow);
    }
    m_bValid = true;
}

void CNerUITableLayout::ApplyUserSizes(CNerUITrackArray& tracks,
                                       const CNerArray<CNerUITableTrackOptions>& options, int nAvailable) {
    for (size_t i = 0; i < tracks.GetCount() && i < options.GetCount(); ++i) {
        const CNerUITableTrackOptions& o = options[i];
        if (!o.m_bKeepsUserSize || !o.m_bHasUserSize)
            continue;
        int32_t size = o.m_nUserSize;
        if (o.m_bProportional && o.m_nSizeBase > 0 && nAvailable > 0)
            size = static_cast<int32_t>(static_cast<int64_t>(o.m_nUserSize) * nAvailable / o.m_nSizeBase);
        tracks[i].m_length.m_nMode = 0;
        tracks[i].m_length.m_nValue = size;
        tracks[i].m_bHasSize = true;
        tracks[i].m_bUserSized = true;
    }
}

// Flexible tracks share the room left over in equal parts (the last ones take the remainder),
// and give back room down to their largest minimum when the tracks are too wide. When even
// that leaves too little room, they give back the rest too, below their minimum: the tracks
// of a fixed size beside them (a dialog's buttons below its page) stay where they are seen.
void CNerUITableLayout::ResolveFlexible(CNerUITrackArray& tracks, int nAvailable) {
    int64_t sum = 0;
    int nFlex = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        if (!tracks[i].m_bUsed)
            continue;
        sum += tracks[i].m_length.m_nValue;
        if (tracks[i].m_length.m_nMode == 2 && !tracks[i].m_bUserSized)
            ++nFlex;
    }
    int64_t extra = nAvailable - sum;
    if (extra > 0) {
        if (nFlex == 0)
            return;
        const int64_t each = extra / nFlex;
        int64_t rest = extra - each * nFlex;
        int nSeen = 0;
        for (size_t i = 0; i < tracks.GetCount(); ++i) {
            CNerUITableTrackInfo& t = tracks[i];
            if (!t.m_bUsed || t.m_length.m_nMode != 2 || t.m_bUserSized)
                continue;
            ++nSeen;
            t.m_length.m_nValue += static_cast<int32_t>(each + (nSeen > nFlex - rest ? 1 : 0));
        }
        (void)rest;
        return;
    }
    int64_t deficit = -extra;
    if (deficit <= 0)
        return;
    // The place held for hidden elements goes first: it is room nobody sees, and a shown element
    // beside it (a folder's name in the toolbar beside the place of a Stop button) was cut while
    // it stayed.
    int64_t held = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        const CNerUITableTrackInfo& t = tracks[i];
        if (HoldsPlaceOnly(t))
            held += t.m_length.m_nValue;
    }
    if (held > 0) {
        const int64_t give = std::min(deficit, held);
        int64_t given = 0;
        for (size_t i = 0; i < tracks.GetCount(); ++i) {
            CNerUITableTrackInfo& t = tracks[i];
            if (!HoldsPlaceOnly(t))
                continue;
            const int64_t part = static_cast<int64_t>(t.m_length.m_nValue) * give / held;
            t.m_length.m_nValue -= static_cast<int32_t>(part);
            given += part;
        }
        for (size_t i = 0; given < give && i < tracks.GetCount(); ++i) {
            CNerUITableTrackInfo& t = tracks[i];
            if (!HoldsPlaceOnly(t))
                continue;
            const int64_t part = std::min<int64_t>(t.m_length.m_nValue, give - given);
            t.m_length.m_nValue -= static_cast<int32_t>(part);
            given += part;
        }
        deficit -= given;
        if (deficit <= 0)
            return;
    }
    int64_t shrinkable = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        const CNerUITableTrackInfo& t = tracks[i];
        if (t.m_bUsed && t.m_length.m_nMode == 2 && !t.m_bUserSized &&
            t.m_length.m_nValue > t.m_nLargestMinimum)
            shrinkable += t.m_length.m_nValue - t.m_nLargestMinimum;
    }
    const int64_t first = std::min(deficit, shrinkable);
    for (size_t i = 0; first > 0 && i < tracks.GetCount(); ++i) {
        CNerUITableTrackInfo& t = tracks[i];
        if (!t.m_bUsed || t.m_length.m_nMode != 2 || t.m_bUserSized ||
            t.m_length.m_nValue <= t.m_nLargestMinimum)
            continue;
        const int64_t room = t.m_length.m_nValue - t.m_nLargestMinimum;
        t.m_length.m_nValue -= static_cast<int32_t>((room * first + shrinkable - 1) / shrinkable);
        if (t.m_length.m_nValue < t.m_nLargestMinimum)
            t.m_length.m_nValue = t.m_nLargestMinimum;
    }
    // Below their minimum: the flexible tracks first.
    int64_t rest = deficit - first, flexible = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        const CNerUITableTrackInfo& t = tracks[i];
        if (t.m_bUsed && t.m_length.m_nMode == 2 && !t.m_bUserSized && t.m_length.m_nValue > 0)
            flexible += t.m_length.m_nValue;
    }
    if (rest > 0 && flexible > 0) {
        const int64_t take = std::min(rest, flexible);
        for (size_t i = 0; i < tracks.GetCount(); ++i) {
            CNerUITableTrackInfo& t = tracks[i];
            if (!t.m_bUsed || t.m_length.m_nMode != 2 || t.m_bUserSized || t.m_length.m_nValue <= 0)
                continue;
            const int64_t part = (static_cast<int64_t>(t.m_length.m_nValue) * take + flexible - 1) / flexible;
            t.m_length.m_nValue = static_cast<int32_t>(std::max<int64_t>(0, t.m_length.m_nValue - part));
        }
    }
}

namespace {

// Rows still too high for the room after the flexible ones gave theirs: those that are not the
// user's are cut to the one height at which they fit, so the short rows keep theirs.
void CutLongestRows(CNerUITrackArray& tracks, int nAvailable) {
    std::vector<int32_t> lengths;
    int64_t fixed = 0, total = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        const CNerUITableTrackInfo& t = tracks[i];
        if (!t.m_bUsed)
            continue;
        total += t.m_length.m_nValue;
        if (t.m_bUserSized)
            fixed += t.m_length.m_nValue;
        else
            lengths.push_back(t.m_length.m_nValue);
    }
    if (total <= nAvailable || lengths.empty())
        return;
    std::sort(lengths.begin(), lengths.end());
    int64_t room = std::max<int64_t>(0, nAvailable - fixed);
    int64_t cap = 0;
    for (size_t k = 0; k < lengths.size(); ++k) {
        const int64_t left = static_cast<int64_t>(lengths.size() - k);
        if (static_cast<int64_t>(lengths[k]) * left > room) {
            cap = room / left;
            break;
        }
        room -= lengths[k];
        cap = lengths[k];
    }
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        CNerUITableTrackInfo& t = tracks[i];
        if (t.m_bUsed && !t.m_bUserSized && t.m_length.m_nValue > cap)
            t.m_length.m_nValue = static_cast<int32_t>(cap);
    }
}

} // namespace

void CNerUITableLayout::ComputeTracks(INerUIContainer* pContainer, int nPass, const CNerUISize& available,
                                      CNerUITrackArray& columns, CNerUITrackArray& rows) {
    ReadGaps();
    if (!m_bValid)
        ComputeGrid(pContainer);
    // The children's measures may have changed without a change of the grid: they are taken
    // again when some element's sizes were dropped since they were taken.
    const bool bKept = m_bCellsCurrent && m_pCellsContainer == pContainer;
    std::vector<CCell>& cells = Cells(pContainer);
    const bool bRemeasure = bKept && m_nMeasuredGeneration != NerUISizeGeneration();
    for (CCell& cell : cells) {
        if (bRemeasure)
            Measure(cell);
        cell.m_bCached = false;
    }
    m_nMeasuredGeneration = NerUISizeGeneration();
    columns.SetCount(0);
    rows.SetCount(0);
    columns.SetCount(static_cast<size_t>(m_nColumnsCount));
    rows.SetCount(static_cast<size_t>(m_nRowsCount));
    int nVisibleColumns = 0;
    int nVisibleRows = 0;
    CountVisibleTracks(pContainer, columns, rows, nVisibleColumns, nVisibleRows);
    // The computation's size cache: its entries live in the cells (see CachedSize).
    CNerUISizeCache cache(17, 0.75f, 0.25f, 2.25f, 10);
    m_pActiveCache = &cache;
    for (int axis = 0; axis < 2; ++axis) {
        const bool bHorizontal = axis == 0;
        CNerUITrackArray& tracks = bHorizontal ? columns : rows;
        const int nVisible = bHorizontal ? nVisibleColumns : nVisibleRows;
        const int nGap = bHorizontal ? m_nColumnGap : m_nRowGap;
        const int32_t nRoom = bHorizontal ? available.cx : available.cy;
        // Along an unbounded axis the tracks take what their cells prefer, as in the
        // preferred size, and the flexible ones nothing more.
        const bool bUnbounded = nPass == 2 && NerUIIsUnbounded(nRoom);
        const int nAxisPass = bUnbounded ? 1 : nPass;
        int nAvail = bUnbounded ? 0 : nRoom - (nVisible > 1 ? (nVisible - 1) * nGap : 0);
        if (nAvail < 0)
            nAvail = 0;
        // The rows of a computation for a size are measured at the columns' widths, and so are
        // the preferred ones: a cell that spans columns sized by the cells above it (a note
        // across a page of labels and fields) gets less than the width it prefers, and its
        // preferred height, one line of a text that wraps, would leave out the lines it needs there.
        if (!bHorizontal)
            MeasureHeightsAtWidths(cells, nPass != 0 ? &columns : nullptr);
        DistributeCellSizes(pContainer, true, bHorizontal, nAvail, nAxisPass, tracks, cache);
        bool bShared = false;
        for (size_t i = 0; i < tracks.GetCount(); ++i)
            bShared = bShared || tracks[i].m_nCellCount > 1;
        if (tracks.GetCount() >= 2 && bShared)
            DistributeCellSizes(pContainer, false, bHorizontal, nAvail, nAxisPass, tracks, cache);
        ApplyUserSizes(tracks, bHorizontal ? m_columnOptions : m_rowOptions, nAvail);
        // A held place is room kept for an element while there is room, not room it needs.
        if (nAxisPass == 0) {
            for (size_t i = 0; i < tracks.GetCount(); ++i) {
                if (HoldsPlaceOnly(tracks[i]))
                    tracks[i].m_length.m_nValue = 0;
            }
        }
        if (nAxisPass == 2 || nAxisPass == 4) {
            ResolveFlexible(tracks, nAvail);
            // Only the placing cuts: a measure tells the height the rows need, so a pane that
            // scrolls its content learns how far it reaches.
            if (!bHorizontal && nAxisPass == 4)
                CutLongestRows(tracks, nAvail);
        }
    }
    m_pActiveCache = nullptr;
}

CNerUISize CNerUITableLayout::CalcMinSize(INerUIContainer* pContainer) {
    CNerUITrackArray columns, rows;
    ComputeTracks(pContainer, 0, CNerUISize(), columns, rows);
    return TotalSize(columns, rows);
}

bool CNerUITableLayout::CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) {
    CNerUITrackArray columns, rows;
    ComputeTracks(pContainer, 1, CNerUISize(), columns, rows);
    size = TotalSize(columns, rows);
    return true;
}

CNerUISize CNerUITableLayout::CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) {
    CNerUITrackArray columns, rows;
    ComputeTracks(pContainer, 2, available, columns, rows);
    return TotalSize(columns, rows);
}

void CNerUITableLayout::RememberTracks(const CNerUITrackArray& tracks,
                                       CNerArray<CNerUITableTrackOptions>& options) {
    if (options.GetCount() < tracks.GetCount())
        options.SetCount(tracks.GetCount());
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        options[i].m_nCurrentSize = tracks[i].m_length.m_nValue;
        options[i].m_pLimitingElement = tracks[i].m_pSizingElement;
    }
}

void CNerUITableLayout::Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply,
                                bool bMirror) {
    CNerUITrackArray columns, rows;
    ComputeTracks(pContainer, 4, CNerUISize(rect.Width(), rect.Height()), columns, rows);
    RememberTracks(columns, m_columnOptions);
    RememberTracks(rows, m_rowOptions);
    m_nCachedWidth = rect.Width();
    m_nCachedHeight = rect.Height();
    PlaceCells(pContainer, rect, columns, rows, bApply, bMirror);
}

int32_t CNerUITableLayout::GetTrackSize(bool bHorizontal, int nIndex) const {
    const CNerArray<CNerUITableTrackOptions>& options = bHorizontal ? m_columnOptions : m_rowOptions;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= options.GetCount())
        return 0;
    return options[static_cast<size_t>(nIndex)].m_nCurrentSize;
}

void CNerUITableLayout::SetTrackSize(bool bHorizontal, int nIndex, int nSize) {
    if (nIndex < 0)
        return;
    CNerArray<CNerUITableTrackOptions>& options = bHorizontal ? m_columnOptions : m_rowOptions;
    if (static_cast<size_t>(nIndex) >= options.GetCount())
        options.SetCount(static_cast<size_t>(nIndex) + 1);
    CNerUITableTrackOptions& o = options[static_cast<size_t>(nIndex)];
    o.m_bKeepsUserSize = true;
    o.m_bHasUserSize = true;
    o.m_nUserSize = nSize < 0 ? 0 : nSize;
    o.m_nSizeBase = bHorizontal ? m_nCachedWidth : m_nCachedHeight;
    if (m_pOwner != nullptr)
        m_pOwner->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
}

// The splitter sits in a track of its own; it resizes the track before it (unless told not to)
// and the track after it (when told to), each within its limits, by the same amount.
bool CNerUITableLayout::OnSplitterDrag(INerUIContainer*, INerUIElement* pSplitter, int nDelta, bool bEnd) {
    const auto* pPair = m_elements_info.Lookup(pSplitter);
    if (pPair == nullptr)
        return false;
    const ElementInfo& info = pPair->m_value;
    const bool bHorizontal = info.m_bIsColumnSplitter;
    if (!bHorizontal && !info.m_bIsRowSplitter)
        return false;
    CNerArray<CNerUITableTrackOptions>& options = bHorizontal ? m_columnOptions : m_rowOptions;
    const int at = bHorizontal ? info.m_nActualColumn : info.m_nActualRow;
    const int span = bHorizontal ? info.m_nActualColSpan : info.m_nActualRowSpan;
    const int prev = at - 1;
    const int next = at + span;
    const bool bPrev =
        info.m_bSplitterControlsPrev && prev >= 0 && static_cast<size_t>(prev) < options.GetCount();
    const bool bNext =
        info.m_bSplitterControlsNext && next >= 0 && static_cast<size_t>(next) < options.GetCount();
    if (!bPrev && !bNext)
        return false;
    const int32_t tableSize = bHorizontal ? m_nCachedWidth : m_nCachedHeight;
    if (info.m_bLimitByParentSize && !bNext && nDelta > 0 && tableSize > 0) {
        int64_t used = 0;
        for (size_t i = 0; i < options.GetCount(); ++i)
            used += options[i].m_nCurrentSize;
        const int64_t room = tableSize - used;
        if (nDelta > room)
            nDelta = static_cast<int>(room > 0 ? room : 0);
    }
    int applied = nDelta;
    int newPrev = 0;
    int newNext = 0;
    int a = 0;
    if (bPrev) {
        ResizeTrack(applied, bHorizontal, prev, info.m_bLimitByMinOfPrev, options, a, newPrev);
        applied = a;
    }
    if (bNext) {
        ResizeTrack(-applied, bHorizontal, next, info.m_bLimitByMinOfNext, options, a, newNext);
        applied = -a;
        if (bPrev)
            ResizeTrack(applied, bHorizontal, prev, info.m_bLimitByMinOfPrev, options, a, newPrev);
    }
    auto keep = [&](int index, int size) {
        CNerUITableTrackOptions& o = options[static_cast<size_t>(index)];
        o.m_bKeepsUserSize = true;
        o.m_bHasUserSize = true;
        o.m_nUserSize = size;
        o.m_nCurrentSize = size;
        o.m_bProportional = info.m_bProportionalSplitter;
        o.m_nSizeBase = tableSize;
    };
    if (applied != 0) {
        if (bPrev)
            keep(prev, newPrev);
        if (bNext)
            keep(next, newNext);
    }
    if (m_pOwner != nullptr) {
        if (applied != 0)
            m_pOwner->Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes | NerUIRefresh::Force);
        CNerUIEvent event(NerUIEvent::Splitter, false);
        event.m_nMouseKind = bEnd ? NerUIEvent::SplitterEndOfDrag : NerUIEvent::SplitterStep;
        event.m_ptX = applied;
        event.m_ptY = bPrev ? newPrev : newNext;
        m_pOwner->Notify(event);
    }
    return applied != 0;
}

} // namespace NER
