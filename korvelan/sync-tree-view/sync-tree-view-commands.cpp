// The change tree's item commands. Until they are written the ids are taken and logged once as
// not in this build.
#include <algorithm>
#include <iterator>

#include "krfilesys-gui/main-program/kr-not-built.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"

namespace NER {

bool CSyncTreeDlgCommon::OnItemCommand(int nId, LRESULT& lResult) {
    lResult = 0;
    const bool bItem = nId >= kCmdItemCompare && nId <= kCmdItemOpenRight;
    const bool bDirection = std::find(std::begin(kSyncTreeDirectionCmds), std::end(kSyncTreeDirectionCmds),
                                      nId) != std::end(kSyncTreeDirectionCmds);
    if (!bItem && !bDirection && nId != kCmdCloseMessage)
        return false;
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 item commands");
    return true;
}

LRESULT CSyncTreeDlgCommon::OnDirectionCellClick(NMHDR*) {
    KrLogNotInThisBuild(u"CSyncTreeDlgV10 direction cell click");
    return 0;
}

} // namespace NER
