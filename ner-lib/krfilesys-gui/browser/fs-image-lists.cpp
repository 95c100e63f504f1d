// The file-system icons' image lists over the resource manager (behaviour in fs-image-lists.h).
#include "krfilesys-gui/browser/fs-image-lists.h"

#include <memory>

namespace NER {

namespace {

std::unique_ptr<CKrResMgrFsImageLists>& Installed() {
    static std::unique_ptr<CKrResMgrFsImageLists> lists;
    return lists;
}

} // namespace

int CKrResMgrFsImageLists::GetIconIndex(const CStringW& sFolder, const CStringW& sFile, int nPixels) {
    return m_mgr.GetIconIndex(sFolder, sFile, nPixels);
}

int CKrResMgrFsImageLists::AddIconCopy(const CStringW& sFolder, const CStringW& sKey, const CStringW& sFile,
                                       int nPixels) {
    HICON icon = m_mgr.GetIcon(sFolder, sFile, nPixels);
    if (icon == nullptr)
        return -1;
    const int index = m_mgr.AddIcon(sFolder, sKey, icon, nPixels);
    DestroyIcon(icon);
    return index;
}

void KrInstallFsImageLists(NerResMgr* pMgr) {
    // The lists go from the icons first: nothing may reach the old manager once it is replaced.
    KrSetFsImageLists(nullptr);
    Installed().reset(pMgr != nullptr ? new CKrResMgrFsImageLists(*pMgr) : nullptr);
    KrSetFsImageLists(Installed().get());
}

HIMAGELIST KrFsSmallImageList() {
    return Installed() ? Installed()->Manager().GetImageList(kKrFsIconFolder, 16) : nullptr;
}

} // namespace NER
