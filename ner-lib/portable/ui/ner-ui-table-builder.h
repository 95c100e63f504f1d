// Table panes and their builder.
//
// CNerUITablePane is a windowless pane laid out by a CNerUITableLayout; children added through
// its container go into successive cells of one row. Its builder (GetTableBuilder) adds children
// cell by cell: each Add makes the element the builder's pending element, the cell setters that
// follow record cell properties for it, and the next Add (or Done) commits it: the element goes
// into the pane (before the insert point when one is set) and gets its cell properties.
//
// Threads: the UI thread of the pane.
#pragma once

#include "portable/ui/ner-ui-table-layout.h"

namespace NER {

class CNerUITablePane;

class CNerUITableBuilder {
public:
    CNerUITableBuilder() = default;
    explicit CNerUITableBuilder(CNerUITablePane* pOwner) { Attach(pOwner); }
    CNerUITableBuilder(const CNerUITableBuilder&) = delete;
    CNerUITableBuilder& operator=(const CNerUITableBuilder&) = delete;

    CNerUITableBuilder& Attach(CNerUITablePane* pOwner);
    CNerUITableBuilder& Add(INerUIElement* pElement);
    // Adds the element and keeps a pointer to it in *ppRecord.
    template <class T>
    CNerUITableBuilder& Add(T* pElement, T** ppRecord) {
        if (ppRecord != nullptr)
            *ppRecord = pElement;
        return Add(pElement);
    }
    // An element spanning the rest of the row, which ends the row.
    CNerUITableBuilder& AddRow(INerUIElement* pElement);
    CNerUITableBuilder& SpanToRowEnd();
    CNerUITableBuilder& EndRow();
    CNerUITableBuilder& AddSpace();
    // A space that fills its cell both ways.
    CNerUITableBuilder& AddFiller();
    CNerUITableBuilder& FillWidth();
    CNerUITableBuilder& FillHeight();
    CNerUITableBuilder& FillBoth();
    CNerUITableBuilder& NoFill();
    CNerUITableBuilder& NoVerticalFill();
    CNerUITableBuilder& SetCellPadding(int left, int top, int right, int bottom);
    CNerUITableBuilder& SetCellPaddingHV(int h, int v) { return SetCellPadding(h, v, h, v); }
    CNerUITableBuilder& SetCellPaddingAll(int n) { return SetCellPadding(n, n, n, n); }
    CNerUITableBuilder& SetCellPaddingLeft(int n) { return SetProperty(NerUIProp::CellPaddingLeft, n); }
    CNerUITableBuilder& SetCellPaddingTop(int n) { return SetProperty(NerUIProp::CellPaddingTop, n); }
    CNerUITableBuilder& SetCellPaddingRight(int n) { return SetProperty(NerUIProp::CellPaddingRight, n); }
    CNerUITableBuilder& SetCellPaddingBottom(int n) { return SetProperty(NerUIProp::CellPaddingBottom, n); }
    CNerUITableBuilder& SetCellWidth(int n);
    CNerUITableBuilder& SetCellHeight(int n);
    CNerUITableBuilder& SetCellSize(int w, int h) { return SetCellWidth(w).SetCellHeight(h); }
    CNerUITableBuilder& SetColSpan(int n) { return SetProperty(NerUIProp::CellColSpan, n); }
    CNerUITableBuilder& SetRowSpan(int n) { return SetProperty(NerUIProp::CellRowSpan, n); }
    // RowGap and ColumnGap go to the owner pane, cell ids to the current cell; others are
    // reported and ignored.
    CNerUITableBuilder& SetProperty(int id, const CNerUIVariant& value);
    // Following additions go before this element until ResetInsertPoint.
    CNerUITableBuilder& InsertBefore(INerUIElement* pElement);
    CNerUITableBuilder& ResetInsertPoint();
    // Commits the pending cell; the owner pane.
    CNerUITablePane* Done();
    void CommitPending();

    INerUIElement* GetPendingElement() const { return m_pPending; }
    const CNerArray<CNerRefPtr<INerUIElement>>& GetAddedElements() const { return m_added; }

private:
    CNerUITablePane* m_pOwner = nullptr;
    CNerUITableLayout* m_pLayout = nullptr;
    CNerRefPtr<INerUIElement> m_pPending;
    CNerRefPtr<INerUIElement> m_pInsertBefore;
    CNerMap<int, CNerUIVariant> m_pendingCell;
    CNerArray<CNerRefPtr<INerUIElement>> m_added;
};

class CNerUITablePane : public CNerUIPane {
public:
    CNerUITablePane();

    CNerUITableLayout& GetTableLayout() { return *m_pTable; }
    CNerUITableBuilder& GetTableBuilder() { return m_builder; }
    // Drops the element's cell, then removes it.
    bool Remove(INerUIElement* pElement) override;
    void RemoveAll() override;
    // Sizes of columns and rows by index; setting one lays the pane out again.
    int GetColumnSize(int nIndex) const { return m_pTable->GetTrackSize(true, nIndex); }
    int GetRowSize(int nIndex) const { return m_pTable->GetTrackSize(false, nIndex); }
    void SetColumnSize(int nIndex, int nSize) { m_pTable->SetTrackSize(true, nIndex, nSize); }
    void SetRowSize(int nIndex, int nSize) { m_pTable->SetTrackSize(false, nIndex, nSize); }
    // A splitter child was dragged by delta pixels (bEnd at the end of the drag).
    bool DragSplitter(INerUIElement* pSplitter, int nDelta, bool bEnd) {
        return m_pTable->OnSplitterDrag(this, pSplitter, nDelta, bEnd);
    }
    // The group-box title.
    void SetGroupTitle(const CStringW& sTitle) {
        m_bHasGroupTitle = true;
        m_sGroupTitle = sTitle;
    }
    bool HasGroupTitle() const { return m_bHasGroupTitle; }
    const CStringW& GetGroupTitle() const { return m_sGroupTitle; }

private:
    CNerUITableLayout* m_pTable;
    CNerUITableBuilder m_builder;
    bool m_bHasGroupTitle = false;
    CStringW m_sGroupTitle;
};

// RowGap and ColumnGap to one value; PaddingLeft to PaddingBottom to one value.
CNerUIElementBase* NerUISetMarginsTB(CNerUIElementBase* pElement, int n);
CNerUIElementBase* NerUISetPadding4(CNerUIElementBase* pElement, int n);

} // namespace NER

using NER::CNerUITableBuilder;
using NER::CNerUITablePane;
using NER::NerUISetMarginsTB;
using NER::NerUISetPadding4;
