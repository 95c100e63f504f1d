// The table layout of table panes: the children in a grid of columns and rows.
//
// Each child has a cell (CNerUITableLayout::ElementInfo) read from its cell properties (ids 84
// to 117): its size rule along each axis (CNerUILength: pixels, percent, flexible, by content),
// fills, alignments, paddings, and its placement (next in row or column, same row or column,
// relative and absolute positions counted from the right or bottom when negative, last in row or
// column, reset, spans where 0 runs to the row's or column's end, hold place). The grid is
// computed from the placements in child order; the sizes of the tracks (columns and rows) are
// computed per pass: 0 minimum, 1 preferred, 2 for a given size, 4 the arrangement. A track that
// only holds the place of hidden elements counts in the preferred size, not in the minimum, and
// gives its room first when the room is short. Splitter
// children (IsColumnSplitter, IsRowSplitter) resize the tracks beside them; the sizes a splitter
// or the program sets by index are kept in the per-track options.
//
// A cell whose range runs past the track arrays takes part in nothing: it is skipped, never
// indexed.
//
// Threads: the UI thread of the pane.
#pragma once

#include <cstdint>
#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-map.h"
#include "portable/ui/ner-ui-container.h"

namespace NER {

struct CNerUILength {
    int32_t m_nValue = 0;
    int32_t m_nMode = 2; // 0 pixels, 1 percent, 2 flexible, 3 by content
};

struct CNerUITableTrackInfo {
    bool m_bUsed = false;
    // Some cell of the track shows its element; a used track without one only holds the place
    // of hidden elements.
    bool m_bShowsElement = false;
    int32_t m_nCellCount = 0;
    CNerUILength m_length;
    bool m_bHasSize = false;
    int32_t m_nLargestPreferred = 0;
    int32_t m_nLargestMinimum = 0;
    int32_t m_nLargestPercentage = 0;
    bool m_bUserSized = false;
    INerUIElement* m_pSizingElement = nullptr;
};

struct CNerUITableTrackOptions {
    int32_t m_nCurrentSize = 0;
    INerUIElement* m_pLimitingElement = nullptr;
    bool m_bKeepsUserSize = false;
    bool m_bHasUserSize = false;
    int32_t m_nUserSize = 0;
    bool m_bProportional = false;
    int32_t m_nSizeBase = 0;
};

using CNerUITrackArray = CNerArray<CNerUITableTrackInfo>;
using CNerUISizeCache = CNerMap<INerUIElement*, CNerUISize>;

class CNerUITableLayout : public INerUILayout {
public:
    struct ElementInfo {
        CNerUILength m_width{0, 3};
        CNerUILength m_height{0, 3};
        bool m_bHorizontalFill = true;
        bool m_bVerticalFill = true;
        int32_t m_nPaddingLeft = 0;
        int32_t m_nPaddingTop = 0;
        int32_t m_nPaddingRight = 0;
        int32_t m_nPaddingBottom = 0;
        int32_t m_nHorizontalAlign = 0;
        int32_t m_nVerticalAlign = 0;
        bool m_bNextInRow = true;
        bool m_bNextInColumn = false;
        bool m_bSameRow = true;
        bool m_bSameCol = false;
        int32_t m_nRelativeColumns = 0;
        int32_t m_nRelativeRows = 0;
        int32_t m_nColumn = 0;
        int32_t m_nRow = 0;
        int32_t m_nColSpan = 1;
        int32_t m_nRowSpan = 1;
        bool m_bLastInRow = false;
        bool m_bLastInColumn = false;
        bool m_bResetPosition = false;
        bool m_bIsColumnSplitter = false;
        bool m_bIsRowSplitter = false;
        bool m_bSplitterControlsNext = false;
        bool m_bSplitterControlsPrev = true;
        bool m_bLimitByMinOfPrev = true;
        bool m_bLimitByMinOfNext = true;
        bool m_bProportionalSplitter = false;
        bool m_bLimitByParentSize = true;
        bool m_bHoldPlace = false;
        int32_t m_nActualColumn = 0;
        int32_t m_nActualRow = 0;
        int32_t m_nActualColSpan = 1;
        int32_t m_nActualRowSpan = 1;

        // Takes one cell property (84 to 117); false for another id.
        bool SetFromProperty(int id, const CNerUIVariant& value);
        // The fixed lengths and the paddings, given for 96 DPI, at a scale in 1/256 (256 or
        // less than 1 leaves them).
        void ScaleLengths(int32_t nScale);
    };

    // The pane whose ColumnGap and RowGap the layout reads and whose events it raises.
    explicit CNerUITableLayout(CNerUIPane* pOwner = nullptr) : m_pOwner(pOwner) {}

    // ---- INerUILayout ----
    CNerUISize CalcMinSize(INerUIContainer* pContainer) override;
    bool CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) override;
    CNerUISize CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) override;
    void Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool bMirror) override;
    bool OnSplitterDrag(INerUIContainer* pContainer, INerUIElement* pSplitter, int nDelta,
                        bool bEnd) override;
    void OnChildRemoved(INerUIElement* pElement) override;
    void Invalidate() override {
        m_bValid = false;
        m_bCellsCurrent = false;
    }
    CStringW DumpHtml(INerUIContainer* pContainer) override;

    // ---- the computations ----
    void CountVisibleTracks(INerUIContainer* pContainer, CNerUITrackArray& columns, CNerUITrackArray& rows,
                            int& nVisibleColumns, int& nVisibleRows);
    void DistributeCellSizes(INerUIContainer* pContainer, bool bForward, bool bHorizontal, int nAvailable,
                             int nPass, CNerUITrackArray& tracks, CNerUISizeCache& cache);
    static void TrackStartOffsets(const CNerUITrackArray& tracks, int nGap, CNerArray<int32_t>& offsets);
    static int32_t SumVisibleTracks(const CNerUITrackArray& tracks, int nGap);
    CNerUISize TotalSize(const CNerUITrackArray& columns, const CNerUITrackArray& rows) const;
    bool ResizeTrack(int nDelta, bool bHorizontal, int nIndex, bool bLimitByMin,
                     CNerArray<CNerUITableTrackOptions>& options, int& nAppliedDelta, int& nNewSize);
    void PlaceCells(INerUIContainer* pContainer, const CNerUIRect& table, const CNerUITrackArray& columns,
                    const CNerUITrackArray& rows, bool bApply, bool bMirror);
    void SetColumnOptions(int nIndex, bool bKeepsUserSize, bool bProportional);
    void SetRowOptions(int nIndex, bool bKeepsUserSize, bool bProportional);
    void Clear();

    // A whole pass: grid, tracks of both axes, user sizes and flexible tracks.
    void ComputeTracks(INerUIContainer* pContainer, int nPass, const CNerUISize& available,
                       CNerUITrackArray& columns, CNerUITrackArray& rows);
    // The cells' positions from their placement properties, and the counts.
    void ComputeGrid(INerUIContainer* pContainer);

    // The size of a track after the last arrangement; setting one keeps it as a user size.
    int32_t GetTrackSize(bool bHorizontal, int nIndex) const;
    void SetTrackSize(bool bHorizontal, int nIndex, int nSize);

    bool IsValid() const { return m_bValid; }
    void SetValid(bool b) { m_bValid = b; }
    void SetGaps(int nColumnGap, int nRowGap) {
        m_nColumnGap = nColumnGap;
        m_nRowGap = nRowGap;
    }

    int32_t m_nColumnGap = 0;
    int32_t m_nRowGap = 0;
    CNerMap<INerUIElement*, ElementInfo> m_elements_info;
    bool m_bValid = false;
    int32_t m_nColumnsCount = 0;
    int32_t m_nRowsCount = 0;
    int32_t m_nCachedWidth = -1;
    int32_t m_nCachedHeight = -1;
    CNerArray<CNerUITableTrackOptions> m_columnOptions;
    CNerArray<CNerUITableTrackOptions> m_rowOptions;

private:
    // A computation visits every child several times: the children's cells are gathered in
    // child order once and kept while the grid stays valid (a change of a child's visibility or
    // cell, or of the child list, drops the grid); their measures are taken again at the start
    // of each computation, and each keeps its entry of that computation's size cache.
    struct CCell {
        INerUIElement* m_pElement = nullptr;
        const ElementInfo* m_pInfo = nullptr; // in m_elements_info
        ElementInfo m_info;                   // its copy, beside the measures
        bool m_bShown = false;
        bool m_bHasPref = false;
        CNerUISize m_min;
        CNerUISize m_pref;
        // The cell's entry of the size cache of the computation ComputeTracks runs.
        bool m_bCached = false;
        CNerUISize m_cached;
        // In a computation for a size, the height the element needs at the width its columns
        // give it, when that is narrower than it prefers and it needs more there; else -1.
        int32_t m_nHeightAtWidth = -1;
    };
    std::vector<CCell>& Cells(INerUIContainer* pContainer);
    static void Measure(CCell& cell);
    // Each cell's height at the width the columns give it (a text that wraps there takes the
    // lines it needs); with no columns, none.
    void MeasureHeightsAtWidths(std::vector<CCell>& cells, const CNerUITrackArray* pColumns) const;
    const CNerUISize* CachedSize(CCell& cell, const CNerUISizeCache& cache) const;
    void StoreSize(CCell& cell, CNerUISizeCache& cache, const CNerUISize& size) const;

    bool IsShown(INerUIElement* pElement, const ElementInfo& info) const;
    void ReadGaps();
    void ApplyUserSizes(CNerUITrackArray& tracks, const CNerArray<CNerUITableTrackOptions>& options,
                        int nAvailable);
    static void ResolveFlexible(CNerUITrackArray& tracks, int nAvailable);
    void RememberTracks(const CNerUITrackArray& tracks, CNerArray<CNerUITableTrackOptions>& options);

    CNerUIPane* m_pOwner;
    std::vector<CCell> m_cells;
    INerUIContainer* m_pCellsContainer = nullptr;
    bool m_bCellsCurrent = false;
    uint64_t m_nMeasuredGeneration = 0;
    // While ComputeTracks runs, the token of its size cache, which the cells then hold.
    const CNerUISizeCache* m_pActiveCache = nullptr;
};

using CNerUITableElementInfo = CNerUITableLayout::ElementInfo;

} // namespace NER

using NER::CNerUILength;
using NER::CNerUISizeCache;
using NER::CNerUITableElementInfo;
using NER::CNerUITableLayout;
using NER::CNerUITableTrackInfo;
using NER::CNerUITableTrackOptions;
using NER::CNerUITrackArray;
