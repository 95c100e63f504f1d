// The clickable table pane.
#include "windows-gui/ui/NerUITablePaneBase.h"

namespace NER {

CNerUITablePaneBase::CNerUITablePaneBase(CNerUITablePane* pInner)
    : m_pInner(pInner != nullptr ? pInner : new CNerUITablePane()) {
    SetContent(m_pInner);
}

CNerUITablePaneBase::~CNerUITablePaneBase() = default;

} // namespace NER
