// The copy and move task of the explorer (see fs-exec-task.h for what the three file-operation
// tasks share). A selection of one location goes into a folder of another or the same location
// with everything below its folders; existing destination items lead to questions through the
// sink, failed items become item error records, and a move removes the source items once they
// have arrived, the emptied source folders last and deepest first.
//
// Two roads. When both sides are on the same server with the same user and encrypt alike (the
// same switches and pass phrase, and for encrypted names the same folder), one file system is
// connected at the deepest folder the two share and the server copies or moves inside it;
// otherwise both sides are connected and every file is streamed from one to the other, each side
// through its own folder options, so an encrypted side always receives encrypted names and
// bodies and a plain side plain ones.
//
// Refused before anything is written or removed: a destination folder that is a selected folder,
// lies below one, or is the folder a selected item is in (a move would delete what it copied
// onto itself) on the same server and user, names compared as the source compares them
// ("Cannot copy or move '%s' into itself", code 6). During the run no item is written through a
// link that the same run made at the destination.
//
// Threads: as every task.
#pragma once

#include <vector>

#include "krfilesys-gui/browser/fs-exec-task.h"

namespace NER {

class CCopyMoveTask : public CFileOpTask {
public:
    // The source's items are paths inside its connection; the destination folder is a path
    // below the destination location.
    CCopyMoveTask(bool bMove, const KrConnOptsList& source, const KrFolderCoords& destination,
                  const CStringW& sDstDir);

    CStringW Describe() override;
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }

    bool m_bMove = false;
    KrConnOptsList m_fcol_Src;
    KrFolderCoords m_fc_Dst;
    CStringW m_sDstDir;

private:
    bool Work(DWORD& eErr, CStringW& sErr);
    // What one run keeps.
    struct RunState {
        int nStanding = 0; // the answer for every further existing file, 0 for none yet
        CNerList<NerFileInfo> foldersToRemove{10};
        std::vector<CStringW> createdLinks; // destination paths of the links this run made
        std::vector<CStringW> leftOut;      // relative paths of folders left out, with their content
        bool bSetTimes = false;
        bool bDstCaseSensitive = true;
        CStringW sRemovalError;
    };

    // How one step on an item ended.
    enum class ItemStep { Done, Failed, EndsOperation };

    // False ends the whole operation; true goes on with the next item, also after the item
    // failed and the user chose to go on.
    bool CopyMoveItem(const NerFileInfo& item, bool bSameFs, KrFileSys* pSrc, KrFileSys* pDst,
                      const CStringW& sDstFolder, RunState& run, DWORD& eErr, CStringW& sErr);
    ItemStep MakeFolderItem(const NerFileInfo& item, KrFileSys* pDst, const CStringW& sTarget, DWORD& eErr,
                            CStringW& sErr);
    // A link of a side with links to a side with links is made anew as a link; any failure of
    // its steps ends the operation.
    ItemStep CopyLinkItem(const NerFileInfo& item, const NerFileInfo* pExisting, KrFileSys* pSrc,
                          KrFileSys* pDst, const CStringW& sTarget, RunState& run, DWORD& eErr,
                          CStringW& sErr);
    ItemStep CopyFileItem(const NerFileInfo& item, bool bSameFs, KrFileSys* pSrc, KrFileSys* pDst,
                          const CStringW& sTarget, RunState& run, DWORD& eErr, CStringW& sErr);
    void CleanUpMovedItem(const NerFileInfo& item, bool bSameFs, bool bAsLink, KrFileSys* pSrc,
                          const CStringW& sSrcUrl, RunState& run);
    void RemoveMovedFolders(KrFileSys* pSrc, RunState& run);
    bool RefuseIntoItself(const CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr);
    bool RunSameServer(CNerList<NerFileInfo>& items, RunState& run, DWORD& eErr, CStringW& sErr);
    bool RunTwoServers(CNerList<NerFileInfo>& items, RunState& run, DWORD& eErr, CStringW& sErr);
    bool IsSameServer();
};

} // namespace NER

using NER::CCopyMoveTask;
