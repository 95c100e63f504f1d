/*
 * Fills a table pane cell by cell and keeps the pane's cell records in step with its children. The
 * builder holds one element and its cell properties back, because the setters that describe a cell
 * are called after the element is handed over. Whatever starts the next cell, moves the insert
 * point or finishes the chain goes through CommitPending, which puts the element into the pane and
 * then writes its properties. A chain therefore has to end with Done, or its last element never
 * reaches the pane.
 */
#include "portable/ui/ner-ui-table-builder.h"

namespace NER {

// ---- CNerUITablePane ----

CNerUITablePane::CNerUITablePane() {
    m_pTable = new CNerUITableLayout(this);
    m_pLayout.Attach(m_pTable);
    // Has to follow the assignment of m_pTable: Attach takes the layout's address through
    // GetTableLayout, which dereferences that pointer.
    m_builder.Attach(this);
    AddClassQuiet("__TABLE__");
}

bool CNerUITablePane::Remove(INerUIElement* pElement) {
    // Cell records are keyed by the element's pointer, so the record goes before the child does.
    // An element without a record leaves the layout valid.
    if (m_pTable->m_elements_info.RemoveKey(pElement))
        m_pTable->m_bValid = false;
    return CNerUIPane::Remove(pElement);
}

void CNerUITablePane::RemoveAll() {
    // Emptied first, so that no record is left under the pointer of a child that is gone.
    m_pTable->Clear();
    CNerUIPane::RemoveAll();
}

CNerUIElementBase* NerUISetMarginsTB(CNerUIElementBase* pElement, int n) {
    pElement->SetProperty(NerUIProp::RowGap, n);
    pElement->SetProperty(NerUIProp::ColumnGap, n);
    return pElement;
}

CNerUIElementBase* NerUISetPadding4(CNerUIElementBase* pElement, int n) {
    return pElement->SetPadding(n, n, n, n);
}

// ---- CNerUITableBuilder ----

CNerUITableBuilder& CNerUITableBuilder::Attach(CNerUITablePane* pOwner) {
    m_pOwner = pOwner;
    m_pLayout = pOwner ? &pOwner->GetTableLayout() : nullptr;
    return *this;
}

void CNerUITableBuilder::CommitPending() {
    if (m_pPending && m_pOwner != nullptr) {
        INerUIElement* pElement = m_pPending;
        // The index is looked up at each commit, which keeps additions in order: with the insert
        // point at index 2, the first element goes in at 2, the point moves to 3, and the second
        // goes in at 3. A negative index appends.
        const int at = m_pInsertBefore ? m_pOwner->IndexOf(m_pInsertBefore) : -1;
        if (at >= 0)
            m_pOwner->Insert(pElement, at);
        else
            m_pOwner->Add(pElement);
        for (POSITION pos = m_pendingCell.GetStartPosition(); pos != nullptr;) {
            const auto* pPair = m_pendingCell.GetNext(pos);
            pElement->SetProperty(pPair->m_key, pPair->m_value);
        }
        if (m_pLayout != nullptr)
            m_pLayout->Invalidate();
        // m_added keeps its own reference, so the element outlives the reset of m_pPending.
        m_added.Add(m_pPending);
        m_pPending = nullptr;
    }
    // Runs even when nothing was pending: cell properties recorded before the first Add are
    // dropped by that Add.
    m_pendingCell.RemoveAll();
}

CNerUITableBuilder& CNerUITableBuilder::Add(INerUIElement* pElement) {
    CommitPending();
    m_pPending = pElement;
    return *this;
}

CNerUITableBuilder& CNerUITableBuilder::AddRow(INerUIElement* pElement) {
    Add(pElement);
    return SpanToRowEnd();
}

CNerUITableBuilder& CNerUITableBuilder::SpanToRowEnd() {
    // A column span of 0 stands for the rest of the row.
    SetProperty(NerUIProp::CellColSpan, 0);
    return SetProperty(NerUIProp::CellLastInRow, true);
}

CNerUITableBuilder& CNerUITableBuilder::EndRow() {
    return SetProperty(NerUIProp::CellLastInRow, true);
}

CNerUITableBuilder& CNerUITableBuilder::AddSpace() {
    return Add(new CNerUISpace());
}

CNerUITableBuilder& CNerUITableBuilder::AddFiller() {
    return AddSpace().FillBoth();
}

CNerUITableBuilder& CNerUITableBuilder::FillWidth() {
    // This sets how the column gets its size; whether the element stretches over its cell is the
    // separate fill flag that NoFill clears.
    SetProperty(NerUIProp::CellWidthLengthMode, 2);
    return SetProperty(NerUIProp::CellWidthLengthValue, 0);
}

CNerUITableBuilder& CNerUITableBuilder::FillHeight() {
    SetProperty(NerUIProp::CellHeightLengthMode, 2);
    return SetProperty(NerUIProp::CellHeightLengthValue, 0);
}

CNerUITableBuilder& CNerUITableBuilder::FillBoth() {
    return FillWidth().FillHeight();
}

CNerUITableBuilder& CNerUITableBuilder::NoFill() {
    SetProperty(NerUIProp::CellHorizontalFill, false);
    return SetProperty(NerUIProp::CellVerticalFill, false);
}

CNerUITableBuilder& CNerUITableBuilder::NoVerticalFill() {
    return SetProperty(NerUIProp::CellVerticalFill, false);
}

CNerUITableBuilder& CNerUITableBuilder::SetCellPadding(int left, int top, int right, int bottom) {
    SetProperty(NerUIProp::CellPaddingLeft, left);
    SetProperty(NerUIProp::CellPaddingTop, top);
    SetProperty(NerUIProp::CellPaddingRight, right);
    return SetProperty(NerUIProp::CellPaddingBottom, bottom);
}

CNerUITableBuilder& CNerUITableBuilder::SetCellWidth(int n) {
    SetProperty(NerUIProp::CellWidthLengthMode, 0);
    return SetProperty(NerUIProp::CellWidthLengthValue, n);
}

CNerUITableBuilder& CNerUITableBuilder::SetCellHeight(int n) {
    SetProperty(NerUIProp::CellHeightLengthMode, 0);
    return SetProperty(NerUIProp::CellHeightLengthValue, n);
}

CNerUITableBuilder& CNerUITableBuilder::SetProperty(int id, const CNerUIVariant& value) {
    if (id == NerUIProp::RowGap || id == NerUIProp::ColumnGap) {
        if (m_pOwner == nullptr) {
            NerAssertReport("stables2", 6087, 0, u"m_pOwnerElement", 1);
            return *this;
        }
        // Gaps belong to the whole table, so they take effect at once instead of waiting for the
        // commit.
        m_pOwner->SetProperty(id, value);
        return *this;
    }
    if (NerUIIsCellProperty(id)) {
        // A later value replaces an earlier one: FillWidth followed by SetCellWidth(80) leaves
        // mode 0 and value 80.
        m_pendingCell.SetAt(id, value);
        return *this;
    }
    NerAssertReport("stables2", 6096, 0, u"FALSE", 1);
    return *this;
}

CNerUITableBuilder& CNerUITableBuilder::InsertBefore(INerUIElement* pElement) {
    // Committed first, so that the element already pending still goes to the previous insert
    // point.
    CommitPending();
    m_pInsertBefore = pElement;
    return *this;
}

CNerUITableBuilder& CNerUITableBuilder::ResetInsertPoint() {
    CommitPending();
    m_pInsertBefore = nullptr;
    return *this;
}

CNerUITablePane* CNerUITableBuilder::Done() {
    CommitPending();
    return m_pOwner;
}

} // namespace NER
