// The flow layout of flow panes: children one after another in lines, either as a grid of
// equal-width columns (the largest number of columns that fits, each as wide as its widest
// child) or as freely wrapped lines, optionally centred in the available width.
//
// Threads: the UI thread of the pane.
#pragma once

#include "portable/collections/ner-array.h"
#include "portable/ui/ner-ui-container.h"

namespace NER {

struct CNerUIFlowItem {
    INerUIElement* m_pElement = nullptr;
    CNerUIRect m_rect;
};

class CNerUIFlowLayout : public INerUILayout {
public:
    explicit CNerUIFlowLayout(CNerUIPane* pOwner = nullptr) : m_pOwner(pOwner) {}

    CNerUISize CalcMinSize(INerUIContainer* pContainer) override;
    bool CalcPreferredSize(INerUIContainer* pContainer, CNerUISize& size) override;
    CNerUISize CalcSizeFor(INerUIContainer* pContainer, const CNerUISize& available) override;
    void Arrange(INerUIContainer* pContainer, const CNerUIRect& rect, bool bApply, bool bMirror) override;
    void Invalidate() override {}
    CStringW DumpHtml(INerUIContainer*) override { return CStringW(); }

    void ComputeGrid(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items, int nAvailable,
                     int& nUsedWidth, int& nUsedHeight);
    void ComputeWrap(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items, int nAvailable,
                     int& nUsedWidth, int& nUsedHeight);
    void CentreItems(CNerArray<CNerUIFlowItem>& items, int nAvailable, int& nUsedWidth);
    // A hidden child measures (0, 0); else its preferred size, or its minimum without one.
    static CNerUISize Measure(INerUIElement* pElement);

    bool m_bGridMode = false;
    bool m_bCentre = false;
    int32_t m_nColumnGap = 0;
    int32_t m_nRowGap = 0;
    int32_t m_nMaxPerLine = 0x7FFFFFFF;

private:
    void Compute(INerUIContainer* pContainer, CNerArray<CNerUIFlowItem>& items, int nAvailable, int& w,
                 int& h);

    CNerUIPane* m_pOwner;
};

// A windowless pane with the flow layout; the gaps come from its ColumnGap and RowGap.
class CNerUIFlowPane : public CNerUIPane {
public:
    explicit CNerUIFlowPane(bool bGridMode = false, bool bCentre = false, int nMaxPerLine = 0x7FFFFFFF);
    CNerUIFlowLayout& GetFlowLayout() { return *m_pFlow; }

private:
    CNerUIFlowLayout* m_pFlow;
};

} // namespace NER

using NER::CNerUIFlowItem;
using NER::CNerUIFlowLayout;
using NER::CNerUIFlowPane;
