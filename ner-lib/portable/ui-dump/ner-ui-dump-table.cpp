// The table layout's level of the dump: the grid the layout computed, one cell per child with
// its position, its cell settings and the child's own dump.
#include <vector>

#include "portable/ui-dump/ner-ui-dump.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "portable/ui/ner-ui-table-layout.h"

namespace NER {

namespace {

CStringW CellText(const CNerUITableLayout::ElementInfo& info, INerUIElement* pChild) {
    CStringW s(u"<td VALIGN=top ");
    if (info.m_nActualRowSpan > 1)
        s.AppendFormat(u" ROWSPAN=%d", info.m_nActualRowSpan);
    if (info.m_nActualColSpan > 1)
        s.AppendFormat(u" COLSPAN=%d", info.m_nActualColSpan);
    s += u">";
    s += NerUIHtmlTableStart(CStringW(), 0, CStringW());
    s += NerUIHtmlRowInt(u"column", info.m_nActualColumn);
    s += NerUIHtmlRowInt(u"row", info.m_nActualRow);
    if (info.m_nActualColSpan > 1)
        s += NerUIHtmlRowInt(u"column span", info.m_nActualColSpan);
    if (info.m_nActualRowSpan > 1)
        s += NerUIHtmlRowInt(u"row span", info.m_nActualRowSpan);
    s += u"</table>";
    s += NerUIHtmlTableStart(u"Cyan", 0, CStringW());
    s += NerUIHtmlRow(u"width", NerUICellLengthText(info.m_width.m_nValue, info.m_width.m_nMode));
    s += NerUIHtmlRow(u"height", NerUICellLengthText(info.m_height.m_nValue, info.m_height.m_nMode));
    if (!info.m_bNextInRow) {
        if (info.m_bSameCol)
            s += NerUIHtmlFlagRow(u"same column");
        else if (info.m_nRelativeColumns != 0)
            s += NerUIHtmlRowInt(u"relative column", info.m_nRelativeColumns);
        else if (info.m_nColumn < 0)
            s += NerUIHtmlRowInt(u"relative columns from the right", info.m_nColumn);
        else
            s += NerUIHtmlRowInt(u"abs column", info.m_nColumn);
    }
    if (info.m_bNextInColumn)
        s += NerUIHtmlFlagRow(u"next row");
    else if (info.m_bSameRow)
        s += NerUIHtmlFlagRow(u"same row");
    else if (info.m_nRelativeRows != 0)
        s += NerUIHtmlRowInt(u"relative row", info.m_nRelativeRows);
    else if (info.m_nRow < 0)
        s += NerUIHtmlRowInt(u"relative rows from the bottom", info.m_nRow);
    else
        s += NerUIHtmlRowInt(u"abs row", info.m_nRow);
    if (info.m_bLastInRow)
        s += NerUIHtmlFlagRow(u"last in row");
    if (info.m_bLastInColumn)
        s += NerUIHtmlFlagRow(u"last in column");
    if (info.m_bHoldPlace)
        s += NerUIHtmlFlagRow(u"hold place");
    s += NerUIHtmlNestedRow(pChild->DumpHtml());
    s += u"</table>";
    s += u"</td>";
    return s;
}

} // namespace

CStringW CNerUITableLayout::DumpHtml(INerUIContainer* pContainer) {
    if (!m_bValid)
        return CStringW();
    const int nRows = m_nRowsCount > 0 ? m_nRowsCount : 0;
    const int nColumns = m_nColumnsCount > 0 ? m_nColumnsCount : 0;
    std::vector<std::vector<CStringW>> grid(static_cast<size_t>(nRows),
                                            std::vector<CStringW>(static_cast<size_t>(nColumns)));
    for (int i = 0; i < pContainer->GetCount(); ++i) {
        INerUIElement* pChild = pContainer->GetItem(i);
        ElementInfo info;
        info.m_nActualColumn = -1;
        info.m_nActualRow = -1;
        info.m_nActualColSpan = 1;
        info.m_nActualRowSpan = 1;
        const auto* pPair = pChild ? m_elements_info.Lookup(pChild) : nullptr;
        if (pPair == nullptr) {
            NerAssertReport("stables2", 7120, 0, u"m_elements_info.Lookup(pContainer->GetItem(i), info)", 1);
            continue;
        }
        info = pPair->m_value;
        bool bInside = true;
        if (!(info.m_nActualColumn < m_nColumnsCount)) {
            NerAssertReport("stables2", 7121, 0, u"info.m_nActualColumn < m_nColumnsCount", 1);
            bInside = false;
        }
        if (!(info.m_nActualRow < m_nRowsCount)) {
            NerAssertReport("stables2", 7122, 0, u"info.m_nActualRow < m_nRowsCount", 1);
            bInside = false;
        }
        if (!bInside || info.m_nActualColumn < 0 || info.m_nActualRow < 0)
            continue;
        grid[static_cast<size_t>(info.m_nActualRow)][static_cast<size_t>(info.m_nActualColumn)] =
            CellText(info, pChild);
    }
    CStringW s = NerUIHtmlTableStart(u"DarkTurquoise", 1, u"Black");
    for (const auto& row : grid) {
        s += u"<tr>";
        for (const CStringW& cell : row)
            s += cell;
        s += u"</tr>";
    }
    s += u"</table>";
    return s;
}

} // namespace NER
