// The change tree's context menus. Until they are written the menus stay empty and the calls are
// logged once as not in this build.
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

void CSyncTreeDlgCommon::OnContextMenu(HWND, int, int) {
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 item menu");
}
void CSyncTreeDlgCommon::BuildItemMenu(HMENU) {
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 item menu");
}
void CSyncTreeDlgCommon::AppendFilterItems(HMENU) {
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 filter items");
}
void CSyncTreeDlgCommon::AppendDirectionItems(HMENU) {
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 direction items");
}

} // namespace NER
