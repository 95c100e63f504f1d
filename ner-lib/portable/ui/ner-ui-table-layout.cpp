// The track computations of the table layout: counting, distributing the cells' sizes over the
// tracks, offsets, sums, the splitter step and the placing of the cells.
#include "portable/ui/ner-ui-table-layout.h"

namespace NER {

namespace {

// Picks the axis, cx for columns and cy for rows, so that one routine can serve both kinds of
// track.
int32_t Along(const CNerUISize& s, bool bHorizontal) {
    return bHorizontal ? s.cx : s.cy;
}
void SetAlong(CNerUISize& s, bool bHorizontal, int32_t v) {
    (bHorizontal ? s.cx : s.cy) = v;
}
// Fixed (0) and percentage (1) lengths count as one kind when the cells of a track compete for its
// size.
bool FixedOrPercent(int mode) {
    return mode == 0 || mode == 1;
}
int32_t Max(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// A cell covers tracks first .. first + span - 1; one that runs past the array takes no part.
bool InRange(int first, int span, size_t count) {
    // The sum is taken in 64 bits so that it cannot overflow. With 3 tracks, first 1 and span 2
    // fits (3 <= 3), while first 2 and span 2 does not (4 > 3). Passing this test also makes first
    // + span a valid index into the offsets, which have one entry more than there are tracks.
    return first >= 0 && span >= 1 && static_cast<int64_t>(first) + span <= static_cast<int64_t>(count);
}

} // namespace

// Copies one cell property into the record by its numeric id, 84 to 117. For another id it returns
// false and leaves the record as it was. Values are stored unchecked; ranges are tested where they
// are used, as InRange does for spans.
bool CNerUITableLayout::ElementInfo::SetFromProperty(int id, const CNerUIVariant& v) {
    switch (id) {
    case 84:
        // Modes: 0 is a fixed length, 1 a percentage of the available size, 2 and 3 take the size
        // from the element, and 2 gives way to the others when cells share a track.
        m_width.m_nMode = v.GetInt();
        break;
    case 85:
        m_width.m_nValue = v.GetInt();
        break;
    case 86:
        m_height.m_nMode = v.GetInt();
        break;
    case 87:
        m_height.m_nValue = v.GetInt();
        break;
    case 88:
        m_bHorizontalFill = v.GetBool();
        break;
    case 89:
        m_bVerticalFill = v.GetBool();
        break;
    case 90:
        // 0 centres, 1 keeps the left edge and 2 works from the right edge; read only when the
        // horizontal fill is off. The vertical value works the same way from top and bottom.
        m_nHorizontalAlign = v.GetInt();
        break;
    case 91:
        m_nVerticalAlign = v.GetInt();
        break;
    case 92:
        m_nPaddingLeft = v.GetInt();
        break;
    case 93:
        m_nPaddingTop = v.GetInt();
        break;
    case 94:
        m_nPaddingRight = v.GetInt();
        break;
    case 95:
        m_nPaddingBottom = v.GetInt();
        break;
    case 96:
        m_bNextInRow = v.GetBool();
        break;
    case 97:
        m_bNextInColumn = v.GetBool();
        break;
    case 98:
        m_bSameRow = v.GetBool();
        break;
    case 99:
        m_bSameCol = v.GetBool();
        break;
    case 100:
        m_nRelativeColumns = v.GetInt();
        break;
    case 101:
        m_nRelativeRows = v.GetInt();
        break;
    case 102:
        // This is the requested position. The track code in this file reads m_nActualColumn,
        // m_nActualRow and the actual spans instead.
        m_nColumn = v.GetInt();
        break;
    case 103:
        m_nRow = v.GetInt();
        break;
    case 104:
        m_nColSpan = v.GetInt();
        break;
    case 105:
        m_nRowSpan = v.GetInt();
        break;
    case 106:
        m_bLastInRow = v.GetBool();
        break;
    case 107:
        m_bLastInColumn = v.GetBool();
        break;
    case 108:
        m_bResetPosition = v.GetBool();
        break;
    case 109:
        m_bIsColumnSplitter = v.GetBool();
        break;
    case 110:
        m_bIsRowSplitter = v.GetBool();
        break;
    case 111:
        m_bSplitterControlsNext = v.GetBool();
        break;
    case 112:
        m_bSplitterControlsPrev = v.GetBool();
        break;
    case 113:
        m_bLimitByMinOfPrev = v.GetBool();
        break;
    case 114:
        m_bLimitByMinOfNext = v.GetBool();
        break;
    case 115:
        m_bProportionalSplitter = v.GetBool();
        break;
    case 116:
        m_bLimitByParentSize = v.GetBool();
        break;
    case 117:
        m_bHoldPlace = v.GetBool();
        break;
    default:
        return false;
    }
    return true;
}

// A cell's lengths are written for 96 DPI, as the gaps and the elements' own sizes are, and grow
// with the element's scale: a button in a fixed cell kept its 96 DPI width at 192 DPI while its
// text doubled, and a cell's padding (the room before a dialog's Cancel) stayed as thin. A
// percentage is a share and stays.
void CNerUITableLayout::ElementInfo::ScaleLengths(int32_t nScale) {
    // The scale is in 256ths, so 256 leaves lengths unchanged, and a scale of zero or less is
    // taken as that.
    if (nScale <= 0)
        nScale = 256;
    auto scaled = [nScale](int32_t& n) {
        // Multiplied in 64 bits and rounded down: 80 at scale 512 becomes 160, and 75 at 384
        // becomes 112. The result overwrites the length, so a second call on the same record would
        // scale it again.
        n = static_cast<int32_t>((static_cast<int64_t>(n) * nScale) >> 8);
    };
    if (m_width.m_nMode == 0)
        scaled(m_width.m_nValue);
    if (m_height.m_nMode == 0)
        scaled(m_height.m_nValue);
    scaled(m_nPaddingLeft);
    scaled(m_nPaddingTop);
    scaled(m_nPaddingRight);
    scaled(m_nPaddingBottom);
}

bool CNerUITableLayout::IsShown(INerUIElement* pElement, const ElementInfo& info) const {
    // A hidden element with m_bHoldPlace still counts as shown, so its cell keeps its room in the
    // table.
    return info.m_bHoldPlace || pElement->IsVisible();
}

// Gives the container's children with their cell records and measured sizes, in container order.
// The list is kept between calls while the layout is valid, and callers get a reference into it,
// which a later rebuild overwrites.
std::vector<CNerUITableLayout::CCell>& CNerUITableLayout::Cells(INerUIContainer* pContainer) {
    // The count comparison notices a child added or removed without the layout being marked
    // invalid. A change that keeps the count is noticed only through m_bValid.
    if (m_bCellsCurrent && m_bValid && m_pCellsContainer == pContainer &&
        m_cells.size() == static_cast<size_t>(pContainer->GetCount()))
        return m_cells;
    m_cells.clear();
    m_pCellsContainer = pContainer;
    m_nMeasuredGeneration = NerUISizeGeneration();
    // A list built while the layout is invalid is not reused: the next call builds it again, and
    // what was stored in the cells meanwhile, such as a height at a width, is lost.
    m_bCellsCurrent = m_bValid;
    const int n = pContainer->GetCount();
    m_cells.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        CCell cell;
        cell.m_pElement = pContainer->GetItem(i);
        // A child without a record keeps the cell's default values and a null m_pInfo, by which
        // PlaceCells skips it.
        const auto* pPair = cell.m_pElement ? m_elements_info.Lookup(cell.m_pElement) : nullptr;
        if (pPair != nullptr) {
            cell.m_pInfo = &pPair->m_value;
            cell.m_info = pPair->m_value;
            cell.m_bShown = IsShown(cell.m_pElement, pPair->m_value);
        }
        Measure(cell);
        m_cells.push_back(cell);
    }
    return m_cells;
}

void CNerUITableLayout::Measure(CCell& cell) {
    if (!cell.m_bShown)
        return;
    // Both sizes are kept without padding; DistributeCellSizes adds the padding for the axis it
    // works on.
    cell.m_min = cell.m_pElement->CalcMinSize();
    cell.m_bHasPref = cell.m_pElement->CalcPreferredSize(cell.m_pref);
}

// Finds the cells whose content grows taller when the columns give them less than their preferred
// width, as wrapped text does. The column sizes must be settled first, since the widths come from
// their offsets. A null pColumns only clears the earlier results.
void CNerUITableLayout::MeasureHeightsAtWidths(std::vector<CCell>& cells,
                                               const CNerUITrackArray* pColumns) const {
    CNerArray<int32_t> offsets;
    if (pColumns != nullptr)
        TrackStartOffsets(*pColumns, m_nColumnGap, offsets);
    for (CCell& cell : cells) {
        // -1 means no such height, and the row then goes by the preferred size.
        cell.m_nHeightAtWidth = -1;
        const ElementInfo& info = cell.m_info;
        // Fixed and percentage heights do not depend on the content, so only modes 2 and 3 are
        // measured.
        if (pColumns == nullptr || !cell.m_bShown || !cell.m_bHasPref ||
            (info.m_height.m_nMode != 2 && info.m_height.m_nMode != 3) ||
            !InRange(info.m_nActualColumn, info.m_nActualColSpan, pColumns->GetCount()))
            continue;
        const size_t c = static_cast<size_t>(info.m_nActualColumn);
        // The difference of two offsets includes the gap after the last covered track, so one gap
        // is taken off. Columns of 100 and 60 with gap 4 start at 0 and 104 and end at 168; a cell
        // over both is 168 - 0 - 4 = 164 wide, less its padding.
        const int32_t width = offsets[c + static_cast<size_t>(info.m_nActualColSpan)] - offsets[c] -
                              m_nColumnGap - info.m_nPaddingLeft - info.m_nPaddingRight;
        // Given what it prefers, or more, an element's height is its preferred one.
        if (width <= 0 || width >= cell.m_pref.cx)
            continue;
        CNerUISize fit(width, kNerUIUnbounded);
        // The unbounded height asks for what the element needs at this width. An answer that is
        // still unbounded, or no taller than the preferred height, is not kept.
        if (cell.m_pElement->GetCachedSize(fit) && fit.cy > cell.m_pref.cy && !NerUIIsUnbounded(fit.cy))
            cell.m_nHeightAtWidth = fit.cy;
    }
}

// Within ComputeTracks each cell holds its own entry of the computation's size cache (an
// element is measured once per computation); any other cache is the map itself.
const CNerUISize* CNerUITableLayout::CachedSize(CCell& cell, const CNerUISizeCache& cache) const {
    // Null until the cell has stored a size in this computation, which is how DistributeCellSizes
    // knows to measure.
    if (&cache == m_pActiveCache)
        return cell.m_bCached ? &cell.m_cached : nullptr;
    const auto* pPair = cache.Lookup(cell.m_pElement);
    return pPair ? &pPair->m_value : nullptr;
}

void CNerUITableLayout::StoreSize(CCell& cell, CNerUISizeCache& cache, const CNerUISize& size) const {
    if (&cache == m_pActiveCache) {
        cell.m_bCached = true;
        cell.m_cached = size;
        return;
    }
    cache.SetAt(cell.m_pElement, size);
}

// Marks the tracks that shown cells cover and counts the marked ones. The flags are only set and
// m_nCellCount only raised here, so the arrays have to arrive with both cleared.
void CNerUITableLayout::CountVisibleTracks(INerUIContainer* pContainer, CNerUITrackArray& columns,
                                           CNerUITrackArray& rows, int& nVisibleColumns, int& nVisibleRows) {
    for (const CCell& cell : Cells(pContainer)) {
        if (!cell.m_bShown)
            continue;
        const ElementInfo& info = cell.m_info;
        const bool bVisible = cell.m_pElement->IsVisible();
        for (int r = info.m_nActualRow; r < info.m_nActualRow + info.m_nActualRowSpan; ++r) {
            // Here a cell that runs past the array still marks the tracks it does cover, whereas
            // the size and placing steps leave such a cell out entirely.
            if (r < 0 || static_cast<size_t>(r) >= rows.GetCount())
                continue;
            rows[static_cast<size_t>(r)].m_bUsed = true;
            // A hidden element that holds its place makes the track used without making it show an
            // element.
            rows[static_cast<size_t>(r)].m_bShowsElement |= bVisible;
            rows[static_cast<size_t>(r)].m_nCellCount++;
        }
        for (int c = info.m_nActualColumn; c < info.m_nActualColumn + info.m_nActualColSpan; ++c) {
            if (c < 0 || static_cast<size_t>(c) >= columns.GetCount())
                continue;
            columns[static_cast<size_t>(c)].m_bUsed = true;
            columns[static_cast<size_t>(c)].m_bShowsElement |= bVisible;
            columns[static_cast<size_t>(c)].m_nCellCount++;
        }
    }
    nVisibleColumns = 0;
    nVisibleRows = 0;
    for (int c = 0; c < m_nColumnsCount && static_cast<size_t>(c) < columns.GetCount(); ++c)
        nVisibleColumns += columns[static_cast<size_t>(c)].m_bUsed ? 1 : 0;
    for (int r = 0; r < m_nRowsCount && static_cast<size_t>(r) < rows.GetCount(); ++r)
        nVisibleRows += rows[static_cast<size_t>(r)].m_bUsed ? 1 : 0;
}

// Turns the cells' lengths into track sizes along one axis. Pass 0 works from minimum sizes and
// other passes from preferred ones; nAvailable matters only for percentages, which are resolved in
// passes other than 0 and 1. Cells covering one track compete for its size, and spanning cells
// fill what the sized tracks leave over. The walking direction matters, because a track starts
// from the first cell that sizes it and a tie keeps the earlier cell.
void CNerUITableLayout::DistributeCellSizes(INerUIContainer* pContainer, bool bForward, bool bHorizontal,
                                            int nAvailable, int nPass, CNerUITrackArray& tracks,
                                            CNerUISizeCache& cache) {
    const int nGap = bHorizontal ? m_nColumnGap : m_nRowGap;
    std::vector<CCell>& cells = Cells(pContainer);
    const size_t n = cells.size();
    for (size_t k = 0; k < n; ++k) {
        CCell& cell = cells[bForward ? k : n - 1 - k];
        if (!cell.m_bShown)
            continue;
        INerUIElement* pChild = cell.m_pElement;
        const ElementInfo& info = cell.m_info;
        const CNerUILength L = bHorizontal ? info.m_width : info.m_height;
        const int p = bHorizontal ? info.m_nActualColumn : info.m_nActualRow;
        const int s = bHorizontal ? info.m_nActualColSpan : info.m_nActualRowSpan;
        if (!InRange(p, s, tracks.GetCount()))
            continue;

        CNerUISize minSize = cell.m_min;
        minSize.cx += info.m_nPaddingLeft + info.m_nPaddingRight;
        minSize.cy += info.m_nPaddingTop + info.m_nPaddingBottom;
        CNerUISize prefSize = cell.m_pref;
        if (cell.m_bHasPref) {
            prefSize.cx += info.m_nPaddingLeft + info.m_nPaddingRight;
            prefSize.cy += info.m_nPaddingTop + info.m_nPaddingBottom;
        } else {
            prefSize = minSize;
        }
        // A row takes the height its cell needs at the width the columns gave it.
        const int32_t atWidth = !bHorizontal && nPass != 0 && cell.m_nHeightAtWidth >= 0
                                    ? cell.m_nHeightAtWidth + info.m_nPaddingTop + info.m_nPaddingBottom
                                    : -1;
        // atWidth is -1 for columns, in pass 0 and where no height was measured, so the preferred
        // height stays in those cases.
        if (atWidth > prefSize.cy)
            prefSize.cy = atWidth;
        const CNerUISize measured = nPass == 0 ? minSize : prefSize;

        int32_t d = 0;
        // m is the mode the cell competes with, which differs from its own mode while a percentage
        // is not yet resolved.
        int m = L.m_nMode;
        auto store = [&](const CNerUISize& pair) { StoreSize(cell, cache, pair); };
        if (L.m_nMode == 2 || L.m_nMode == 3) {
            if (const CNerUISize* pCached = CachedSize(cell, cache)) {
                // A size stored earlier in this cache is used instead of this pass's measurement,
                // except that a row may grow to the height needed at its width: a stored 20 with
                // 48 needed gives 48.
                d = Max(Along(*pCached, bHorizontal), bHorizontal ? -1 : atWidth);
            } else {
                store(measured);
                d = Along(measured, bHorizontal);
            }
        } else if (L.m_nMode == 1 && (nPass == 0 || nPass == 1)) {
            // In passes 0 and 1 a percentage cell counts as mode 3 with its content's size; the
            // percentage itself is only noted on the track below.
            store(measured);
            d = Along(measured, bHorizontal);
            m = 3;
        } else {
            // 25 percent of 400 gives 100. Padding is not added to a fixed or percentage length
            // but comes out of it: a fixed width of 80 with 10 of padding on both sides leaves the
            // element 60.
            d = L.m_nMode == 0 ? L.m_nValue
                               : static_cast<int32_t>(static_cast<int64_t>(L.m_nValue) * nAvailable / 100);
            // A new entry starts from the measured pair, so that the other axis does not read 0.
            CNerUISize entry = measured;
            // Only this axis is overwritten; the other keeps what an earlier call stored for it.
            if (const CNerUISize* pCached = CachedSize(cell, cache))
                entry = *pCached;
            SetAlong(entry, bHorizontal, d);
            store(entry);
        }

        if (s == 1) {
            CNerUITableTrackInfo& t = tracks[static_cast<size_t>(p)];
            // The largest preferred and minimum sizes are recorded before the user-size test, so
            // they stay known for a track whose size the user set.
            t.m_nLargestPreferred = Max(t.m_nLargestPreferred, Along(prefSize, bHorizontal));
            t.m_nLargestMinimum = Max(t.m_nLargestMinimum, Along(minSize, bHorizontal));
            // The largest percentage wins: 30, 50 and 40 leave 50. Mode 1 set here makes a track
            // without a size take its first one as fixed: a 25 percent cell with content of 60
            // leaves mode 0, value 60 and m_nLargestPercentage 25.
            if ((nPass == 0 || nPass == 1) && L.m_nMode == 1 && L.m_nValue > t.m_nLargestPercentage) {
                t.m_length.m_nMode = 1;
                t.m_nLargestPercentage = L.m_nValue;
            }
            // A size set by the user is not changed by the cells.
            if (t.m_bUserSized)
                continue;
            auto take = [&](int mode) {
                t.m_length.m_nMode = mode;
                t.m_length.m_nValue = d;
                t.m_bHasSize = true;
                t.m_pSizingElement = pChild;
            };
            // The first size follows the order of strength: fixed or percentage, then mode 3, then
            // mode 2.
            if (!t.m_bHasSize) {
                if (FixedOrPercent(t.m_length.m_nMode) || FixedOrPercent(m))
                    take(0);
                else if (t.m_length.m_nMode == 3 || m == 3) {
                    // A mode 2 cell in a mode 3 track takes nothing, and the track stays without a
                    // size until a stronger cell comes.
                    if (m == 3)
                        take(3);
                } else {
                    take(t.m_length.m_nMode);
                }
            } else {
                const bool bAgree =
                    t.m_length.m_nMode == m || (FixedOrPercent(t.m_length.m_nMode) && FixedOrPercent(m));
                if (bAgree) {
                    // Cells of the same kind give the track the larger size: 60 and then 80 makes
                    // 80. The strict comparison leaves m_pSizingElement with the earlier cell on a
                    // tie.
                    if (d > t.m_length.m_nValue) {
                        t.m_length.m_nValue = d;
                        t.m_pSizingElement = pChild;
                    }
                } else if (t.m_length.m_nMode == 2) {
                    // A stronger mode replaces the size even when it is smaller: a mode 2 track at
                    // 200 becomes 80 when a fixed cell of 80 follows.
                    take(m);
                } else if (t.m_length.m_nMode == 3 && FixedOrPercent(m)) {
                    // Mode 3 gives way only to fixed and percentage cells; a mode 2 cell that
                    // follows is ignored, however large it is.
                    take(m);
                }
            }
            continue;
        }

        // A spanning cell first puts its whole size on its first track and 0 on the others,
        // passing over tracks that already have a size. m_bHasSize is not set, so a later
        // single-track cell can still size them.
        for (int j = p; j < p + s; ++j) {
            CNerUITableTrackInfo& t = tracks[static_cast<size_t>(j)];
            const int32_t share = j == p ? d : 0;
            if (t.m_bHasSize)
                continue;
            if (FixedOrPercent(m)) {
                t.m_length.m_nMode = m;
                t.m_length.m_nValue = share;
            } else if (m == 3) {
                if (t.m_length.m_nMode == 3 || t.m_length.m_nMode == 2) {
                    t.m_length.m_nMode = 3;
                    t.m_length.m_nValue = share;
                }
            } else if (m == 2 && t.m_length.m_nMode == 2) {
                t.m_length.m_nValue = share;
            }
        }
        int64_t total = 0;
        int nFree = 0;
        int nFirstFree = -1;
        for (int j = p; j < p + s; ++j) {
            const CNerUITableTrackInfo& t = tracks[static_cast<size_t>(j)];
            total += t.m_length.m_nValue;
            const int32_t share = j == p ? d : 0;
            // A track is free when no single-track cell has sized it and it holds exactly the
            // share written above.
            if (!t.m_bHasSize && t.m_length.m_nValue == share) {
                ++nFree;
                if (nFirstFree < 0)
                    nFirstFree = j;
            }
        }
        // With no free track the sized ones stay as they are, even if the spanning cell needs more
        // room.
        if (nFree != 0) {
            total += static_cast<int64_t>(s - 1) * nGap;
            // The first free track absorbs the difference, gaps included. For a cell of 100 with
            // gap 4 over a track of 60 and a free one, the total is 60 + 0 + 4 = 64 and the excess
            // -36, so the free track gets 36. If the free track comes first and the other is 30,
            // the total is 134 and the free one drops from 100 to 66.
            const int64_t excess = total - d;
            CNerUITableTrackInfo& t = tracks[static_cast<size_t>(nFirstFree)];
            const int64_t share = nFirstFree == p ? d : 0;
            // When the sized tracks already exceed the cell, the free track gets 0 rather than a
            // negative size.
            t.m_length.m_nValue = static_cast<int32_t>(share - excess > 0 ? share - excess : 0);
        }
    }
}

// Writes the start of each track and one closing entry. An unused track adds neither size nor gap,
// so the next one starts at the same place: sizes 100, unused and 60 with gap 4 give 0, 104, 104
// and 168. The closing entry includes a gap after the last used track, which callers subtract.
void CNerUITableLayout::TrackStartOffsets(const CNerUITrackArray& tracks, int nGap,
                                          CNerArray<int32_t>& offsets) {
    offsets.SetCount(tracks.GetCount() + 1);
    int32_t at = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        offsets[i] = at;
        if (tracks[i].m_bUsed)
            at += tracks[i].m_length.m_nValue + nGap;
    }
    offsets[tracks.GetCount()] = at;
}

int32_t CNerUITableLayout::SumVisibleTracks(const CNerUITrackArray& tracks, int nGap) {
    int32_t sum = 0;
    int nUsed = 0;
    for (size_t i = 0; i < tracks.GetCount(); ++i) {
        if (!tracks[i].m_bUsed)
            continue;
        sum += tracks[i].m_length.m_nValue;
        ++nUsed;
    }
    // Gaps count only between used tracks, so 100 and 60 with gap 4 make 164; with no used track
    // the sum is 0, not a negative gap.
    return nUsed > 0 ? sum + (nUsed - 1) * nGap : 0;
}

CNerUISize CNerUITableLayout::TotalSize(const CNerUITrackArray& columns, const CNerUITrackArray& rows) const {
    return CNerUISize(SumVisibleTracks(columns, m_nColumnGap), SumVisibleTracks(rows, m_nRowGap));
}

// Works out how far a splitter may move a track and reports the step and the new size. It changes
// no option entry, so storing the result is up to the caller; false means that the size stays as
// it is.
bool CNerUITableLayout::ResizeTrack(int nDelta, bool bHorizontal, int nIndex, bool bLimitByMin,
                                    CNerArray<CNerUITableTrackOptions>& options, int& nAppliedDelta,
                                    int& nNewSize) {
    nAppliedDelta = 0;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= options.GetCount()) {
        AtlThrow(E_INVALIDARG, "ner-coll", 710);
        nNewSize = 0;
        return false;
    }
    const CNerUITableTrackOptions& o = options[static_cast<size_t>(nIndex)];
    const int32_t current = o.m_nCurrentSize;
    // Only shrinking is limited. The floor is the limiting element's minimum size plus its cell's
    // padding, or 0 without such an element.
    if (nDelta < 0 && bLimitByMin) {
        int32_t floor = 0;
        if (o.m_pLimitingElement != nullptr) {
            floor = Along(o.m_pLimitingElement->CalcMinSize(), bHorizontal);
            if (const auto* pPair = m_elements_info.Lookup(o.m_pLimitingElement)) {
                const ElementInfo& info = pPair->m_value;
                floor += bHorizontal ? info.m_nPaddingLeft + info.m_nPaddingRight
                                     : info.m_nPaddingTop + info.m_nPaddingBottom;
            }
        }
        // At 100 with a floor of 70, a step of -50 becomes -30.
        if (current + nDelta < floor)
            nDelta = floor - current;
    }
    if (nDelta == 0) {
        nNewSize = current;
        return false;
    }
    // Without the limit the size still stops at 0: 100 with a step of -130 gives 0 and an applied
    // step of -100, so the caller learns the real movement.
    nNewSize = Max(0, current + nDelta);
    nAppliedDelta = nNewSize - current;
    return true;
}

// Turns track sizes into rectangles: the covered tracks less the padding, then the alignment for
// an axis that does not fill, then the mirroring. With bApply false no new position is computed.
void CNerUITableLayout::PlaceCells(INerUIContainer* pContainer, const CNerUIRect& table,
                                   const CNerUITrackArray& columns, const CNerUITrackArray& rows, bool bApply,
                                   bool bMirror) {
    CNerArray<int32_t> colOffsets;
    CNerArray<int32_t> rowOffsets;
    TrackStartOffsets(columns, m_nColumnGap, colOffsets);
    TrackStartOffsets(rows, m_nRowGap, rowOffsets);
    const bool bSingleColumn = columns.GetCount() == 1;
    const bool bSingleRow = rows.GetCount() == 1;
    for (CCell& cell : Cells(pContainer)) {
        if (cell.m_pInfo == nullptr)
            continue;
        INerUIElement* pChild = cell.m_pElement;
        const ElementInfo& info = cell.m_info;
        if (!bApply || !cell.m_bShown ||
            !InRange(info.m_nActualColumn, info.m_nActualColSpan, columns.GetCount()) ||
            !InRange(info.m_nActualRow, info.m_nActualRowSpan, rows.GetCount())) {
            // A cell that is not placed is given the rectangle it already has, with the flag
            // false, so it does not move.
            pChild->SetRect(pChild->GetRect(), false);
            continue;
        }
        const size_t c = static_cast<size_t>(info.m_nActualColumn);
        const size_t r = static_cast<size_t>(info.m_nActualRow);
        // The right and bottom edges take off the gap that the end offset includes. With
        // table.left 10, columns of 100 and 60 and gap 4, the second column runs from 10 + 104 =
        // 114 to 10 + 168 - 4 = 174 before padding.
        CNerUIRect rc(colOffsets[c] + table.left + info.m_nPaddingLeft,
                      rowOffsets[r] + table.top + info.m_nPaddingTop,
                      colOffsets[c + static_cast<size_t>(info.m_nActualColSpan)] + table.left - m_nColumnGap -
                          info.m_nPaddingRight,
                      rowOffsets[r + static_cast<size_t>(info.m_nActualRowSpan)] + table.top - m_nRowGap -
                          info.m_nPaddingBottom);
        if (!info.m_bHorizontalFill || !info.m_bVerticalFill) {
            CNerUISize size(rc.Width(), rc.Height());
            // size goes in as the room the cell offers and comes back as the size to align.
            const bool bSized = pChild->GetCachedSize(size);
            const CNerUISize half(size.cx / 2, size.cy / 2);
            // The two parts keep an odd size whole: 25 splits into 12 and 13, so around a centre
            // of 50 the element runs from 38 to 63.
            const CNerUISize rest(size.cx - half.cx, size.cy - half.cy);
            // The reference is a copy: the cell's rectangle changes as the element is placed in
            // it, and a centre taken again after the first side moved would stretch the other.
            if ((bSized || bSingleColumn) && !info.m_bHorizontalFill) {
                // A lone column is centred in the whole table instead of in its own cell, which
                // may be narrower.
                const CNerUIRect ref = bSingleColumn ? table : rc;
                if (info.m_nHorizontalAlign == 0) {
                    rc.left = ref.CenterX() - half.cx;
                    rc.right = ref.CenterX() + rest.cx;
                } else if (info.m_nHorizontalAlign == 1) {
                    // Starts from the cell's left edge, already inside the padding, and does not
                    // use the reference.
                    rc.right = rc.left + size.cx;
                } else if (info.m_nHorizontalAlign == 2) {
                    rc.left = ref.right - size.cx;
                }
            }
            if ((bSized || bSingleRow) && !info.m_bVerticalFill) {
                // Rows are aligned independently of columns, with the table as reference when
                // there is a single row.
                const CNerUIRect ref = bSingleRow ? table : rc;
                if (info.m_nVerticalAlign == 0) {
                    rc.top = ref.CenterY() - half.cy;
                    rc.bottom = ref.CenterY() + rest.cy;
                } else if (info.m_nVerticalAlign == 1) {
                    rc.bottom = rc.top + size.cy;
                } else if (info.m_nVerticalAlign == 2) {
                    rc.top = ref.bottom - size.cy;
                }
            }
        }
        // Mirrored last, so that alignment and left padding change sides with the cell. In a table
        // from 0 to 200, a cell from 20 to 70 moves to 130 to 180 and keeps its width.
        if (bMirror)
            rc = CNerUIRect(table.left + table.right - rc.right, rc.top, table.left + table.right - rc.left,
                            rc.bottom);
        pChild->SetRect(rc, bApply);
    }
}

static void SetOptions(CNerArray<CNerUITableTrackOptions>& options, int nIndex, bool bKeeps,
                       bool bProportional) {
    if (nIndex < 0)
        return;
    // The array grows to reach the index: setting index 3 on an empty one makes four entries. A
    // negative index is ignored.
    if (static_cast<size_t>(nIndex) >= options.GetCount())
        options.SetCount(static_cast<size_t>(nIndex) + 1);
    CNerUITableTrackOptions& o = options[static_cast<size_t>(nIndex)];
    o.m_bKeepsUserSize = bKeeps;
    o.m_bProportional = bProportional;
    // Setting options makes the track forget that the user sized it.
    o.m_bHasUserSize = false;
}

void CNerUITableLayout::SetColumnOptions(int nIndex, bool bKeepsUserSize, bool bProportional) {
    SetOptions(m_columnOptions, nIndex, bKeepsUserSize, bProportional);
}

void CNerUITableLayout::SetRowOptions(int nIndex, bool bKeepsUserSize, bool bProportional) {
    SetOptions(m_rowOptions, nIndex, bKeepsUserSize, bProportional);
}

void CNerUITableLayout::Clear() {
    m_elements_info.RemoveAll();
    m_columnOptions.SetCount(0);
    m_rowOptions.SetCount(0);
    // Makes Cells build its list again, as the old entries still point to records of the emptied
    // map.
    m_bValid = false;
    m_nCachedWidth = -1;
    m_nCachedHeight = -1;
}

void CNerUITableLayout::OnChildRemoved(INerUIElement* pElement) {
    // An element without a record changes nothing, so a repeated removal does not force a new
    // layout.
    if (m_elements_info.RemoveKey(pElement))
        m_bValid = false;
}

} // namespace NER
