// The main window's icon-and-caption panes.
#include "windows-gui/gui/KrIconCaptionPane.h"

#include <vector>

namespace NER {

void KrIconCaptionPane::Create(int nIconId, int nCaptionTextId, int nSecondTextId) {
    const std::vector<int> sizes{48, 32, 16};
    auto* caption = new CNerUIText();
    caption->SetTextById(nCaptionTextId);
    auto* icon = new CKrMultiscaleIcon(nIconId, sizes, 32);
    auto* table = new CNerUITablePane();
    NerUISetPadding4(table, 2);
    NerUISetMarginsTB(table, 1);
    table->GetTableBuilder().AddRow(icon).SetCellPadding(8, 0, 8, 0).NoFill().AddRow(caption).NoFill().Done();
    auto* outer = new CNerUITablePaneBase(table);
    m_pPane = outer;
    m_pCaption = caption;
    m_pIcon = icon;
    outer->SetTooltipText(CNerUITextID(nSecondTextId));
}

} // namespace NER
