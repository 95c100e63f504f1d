// The file-system kinds as the browser shows them, and the item operations its views share.
//
// A kind is one registered file-system prototype, named by its display name (GetFsString 0:
// "My Computer", "FTP" ...). Its catalogue entry (KrFsKindInfo) holds the ids of its two help
// texts and the file name of its icon in the resource folder "krfilesys"; a name without an
// entry of its own ("Encrypted FS", the home folders, any later backend) gets the default entry.
// The catalogue is built once, on the first lookup.
//
// Icons are named here by their resource file; the window layer's image lists turn the names
// into images (IKrFsImageLists, installed by the program). This platform has no shell icons for
// "My Computer" and "Windows Shares": both take the project's own "fs_winfilesys.ico" and
// "fs_winnet.ico", in the large icons and in the image lists alike. The files themselves are
// the project's drawings in ner-lib/krfilesys-gui/nerres/krfilesys (nerres/draw-icons).
//
// Threads: UI thread only. Neither map is locked; the catalogue's first fill and the icon cache
// assume a single caller thread.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"

namespace NER {

// The folder of the browser's icons in the program's resources.
constexpr const char16_t* kKrFsIconFolder = u"krfilesys";

struct KrFsKindInfo {
    int m_nTipId = 0;      // the long help text's string id
    CStringW m_sIconFile;  // the icon's file in "krfilesys"; empty for a shell-icon kind
    int m_nCsidl = 0;      // the shell folder whose icon stands for the kind (17, 49), 0 for none
    int m_nShortTipId = 0; // the one-line description's string id
};

// The catalogue: kind name (exact, case-sensitive) to entry, the empty name the default entry.
extern CNerMap<CStringW, KrFsKindInfo> g_mFsKinds;

// Fills the catalogue when it is empty.
void KrInitFsKinds();
// The entry of the name, else the default entry.
KrFsKindInfo& KrGetFsKindInfo(const CStringW& sKindName);
// The localised long and short help texts of the prototype at that registry index; false (and
// a report "pFSinfo") when there is none, the texts untouched.
bool KrGetFsKindTips(int nIndex, CStringW& sTip, CStringW& sShortTip);

// --- icons --------------------------------------------------------------------------------------

// What the icons need from the window layer: the image lists of a resource folder by pixel
// size. Installed by the program once its image services exist.
class IKrFsImageLists {
public:
    virtual ~IKrFsImageLists() = default;
    // The index of the folder's icon file in the list of that size, loaded and added when
    // absent; negative when it cannot be had.
    virtual int GetIconIndex(const CStringW& sFolder, const CStringW& sFile, int nPixels) = 0;
    // One more copy of the icon file added under a key; its index, negative on failure.
    virtual int AddIconCopy(const CStringW& sFolder, const CStringW& sKey, const CStringW& sFile,
                            int nPixels) = 0;
};
// Null takes the lists away (and empties the cache of location icons).
void KrSetFsImageLists(IKrFsImageLists* pLists);

// The index, in the 16-pixel list of "krfilesys", of the small icon of the file system that
// serves the location (a URL or a local path): "error.ico" for a location no prototype accepts;
// for "My Computer" and "Windows Shares" one copy of the kind's icon per location root, the
// root taken exactly as written; otherwise the kind's icon. -1 without image lists.
int KrGetFsIconIndex(const CStringW& sLocation);
// The root a location's small icon is cached under: "file:///" for a local path, "file://=Name"
// for a named volume, "smb://server/share" for a share, the scheme and host otherwise.
CStringW KrFsLocationRoot(const CStringW& sLocation);

// The icon element of a kind, of the folder, or of no kind: its file, the sizes offered and the
// size it is drawn at.
struct KrFsIconElementSpec {
    CStringW sFile;
    int nSizes[5] = {16, 24, 32, 48, 64};
    int nBaseSize = 32;
};
// The registry index may be negative (no kind). The show-folder flag gives "show_folder.ico" at
// the small size; no kind gives "select-folder.ico".
KrFsIconElementSpec KrFsKindIconSpec(int nIndex, bool bSmall, bool bShowFolder);
KrFsIconElementSpec KrFsIconSpec(const CStringW& sFile, bool bSmall);

// --- items ----------------------------------------------------------------------------------------

// The shape of the views' item filters: keep the item when true.
using KrFsItemPredicate = bool (*)(const NerFileInfo& item, const KrFileSysPtr& fs);
bool KrAcceptAnyItem(const NerFileInfo& item, const KrFileSysPtr& fs);
bool KrIsFolderItem(const NerFileInfo& item, const KrFileSysPtr& fs);
// The state folder "_krdata_", in any letter case.
bool KrIsStateFolderName(const NerFileInfo& item, const KrFileSysPtr& fs);

// Folders before files; within each, names beginning with "~" first, then by name ignoring case.
int KrFsItemCompare(const NerFileInfo& a, const NerFileInfo& b);
// Folders before files; within each, by modification time.
int KrFsItemCompareByTime(const NerFileInfo& a, const NerFileInfo& b);

// The file system's full path of each name, appended in list order; false (and a report "pSys")
// without a file system.
bool KrFullPathsOfItems(const KrFileSysPtr& fs, const CNerList<CStringW>& names, CNerArray<CStringW>& paths);

} // namespace NER

using NER::g_mFsKinds;
using NER::IKrFsImageLists;
using NER::kKrFsIconFolder;
using NER::KrAcceptAnyItem;
using NER::KrFsIconElementSpec;
using NER::KrFsIconSpec;
using NER::KrFsItemCompare;
using NER::KrFsItemCompareByTime;
using NER::KrFsItemPredicate;
using NER::KrFsKindIconSpec;
using NER::KrFsKindInfo;
using NER::KrFsLocationRoot;
using NER::KrFullPathsOfItems;
using NER::KrGetFsIconIndex;
using NER::KrGetFsKindInfo;
using NER::KrGetFsKindTips;
using NER::KrInitFsKinds;
using NER::KrIsFolderItem;
using NER::KrIsStateFolderName;
using NER::KrSetFsImageLists;
