// The small-icon index of a change-tree item, for builds in which the view's window part does not
// give its own: the shell's answer for the name and kind alone. The window part's definition,
// when linked, takes the place of this one.
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "platform-gui/api/win-shell-files.h"

namespace NER {

__attribute__((weak)) int KrSyncTreeShellIconIndex(const CStringW& sName, bool bFolder) {
    SHFILEINFOW info{};
    const DWORD attrs = bFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (SHGetFileInfoW(sName.GetString(), attrs, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) == 0)
        return -1;
    return info.iIcon;
}

} // namespace NER
