// The file-system icons' image lists over the resource manager: what a window program installs
// at its start (KrSetFsImageLists) so that the bookmark rows and the trees show each location's
// icon, and the 16-pixel list of "krfilesys" the list views draw those icons from.
//
// Threads: the UI thread, as the resource manager's.
#pragma once

#include "krfilesys-gui/browser/fs-kinds.h"
#include "windows-gui/gui/NerResMgr.h"

namespace NER {

class CKrResMgrFsImageLists final : public IKrFsImageLists {
public:
    explicit CKrResMgrFsImageLists(NerResMgr& mgr) : m_mgr(mgr) {}

    int GetIconIndex(const CStringW& sFolder, const CStringW& sFile, int nPixels) override;
    int AddIconCopy(const CStringW& sFolder, const CStringW& sKey, const CStringW& sFile,
                    int nPixels) override;

    NerResMgr& Manager() { return m_mgr; }

private:
    NerResMgr& m_mgr;
};

// Installs the lists over the manager for the process (replacing lists installed before);
// null takes them away.
void KrInstallFsImageLists(NerResMgr* pMgr);
// The small list of "krfilesys" of the installed manager; null when none is installed.
HIMAGELIST KrFsSmallImageList();

} // namespace NER

using NER::CKrResMgrFsImageLists;
using NER::KrFsSmallImageList;
using NER::KrInstallFsImageLists;
