/*
 * Connects the registered file systems with what the browser shows for them. A prototype, found by
 * registry index or by location, gives its display name, and that name selects an entry in a
 * catalogue filled from a fixed table on first use. The entry leads to the help texts and the
 * icon; kinds with a shell folder number choose their icon by URL prefix instead, and their small
 * icons are cached per location root. Those cached indexes belong to the installed image lists, so
 * the two are replaced together. The item filters, orderings and path builder at the end keep no
 * state.
 */
#include "krfilesys-gui/browser/fs-kinds.h"

#include <mutex>

#include "krfilesys-gui/browser/fs-kinds-texts.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"

namespace NER {

CNerMap<CStringW, KrFsKindInfo> g_mFsKinds(17, 0.75f, 0.25f, 2.25f, 10);

namespace {

// Here these numbers are only tested for being nonzero, which sends a kind to ShellKindIcon
// instead of to its own icon file.
constexpr int kCsidlDrives = 17;
constexpr int kCsidlConnections = 49;

// One catalogue row before it is copied into the map. The name must equal the prototype's display
// name exactly, or the kind falls back to the default entry.
struct KindRow {
    const char16_t* name;
    const char16_t* icon;
    int csidl;
    int tip;
    int shortTip;
};

// The first row, with the empty name, is the default entry that KrGetFsKindInfo returns for names
// not listed here.
const KindRow kKinds[] = {
    {u"", u"fs_remote.ico", 0, Browse_Tip_Unknown, Browse_Short_Tip_Unknown},
    {u"My Computer", u"", kCsidlDrives, Browse_Tip_MyComputer, Browse_Short_Tip_MyComputer},
    {u"Windows Shares", u"", kCsidlConnections, Browse_Tip_MyNetwork, Browse_Short_Tip_MyNetwork},
    {u"Media Devices MTP", u"fs_mtp.ico", 0, Browse_Tip_MTP, Browse_Short_Tip_MTP},
    {u"Korvelan Connect", u"fs_krtp.ico", 0, Browse_Tip_KRConnect, Browse_Short_Tip_KRConnect},
    {u"FTP", u"fs_ftp.ico", 0, Browse_Tip_FTP, Browse_Short_Tip_FTP},
    {u"SFTP", u"fs_sftp.ico", 0, Browse_Tip_SecureFTP, Browse_Short_Tip_SecureFTP},
    {u"WebDAV", u"fs_dav.ico", 0, Browse_Tip_WebDav, Browse_Short_Tip_WebDav},
    {u"Amazon Cloud Drive", u"fs_cloud.ico", 0, Browse_Tip_AmazonCldDrive, Browse_Short_Tip_AmazonCD},
    {u"Amazon S3", u"fs_s3.ico", 0, Browse_Tip_AmazonS3, Browse_Short_Tip_AmazonS3},
    {u"Windows Azure", u"fs_azure.ico", 0, Browse_Tip_WindowsAzure, Browse_Short_Tip_WindowsAzure},
    {u"Azure Files API", u"fs_azure.ico", 0, Browse_Tip_AzureFiles, Browse_Short_Tip_AzureFiles},
    {u"Google Docs V2", u"fs_gdocs.ico", 0, Browse_Tip_GDocs, Browse_Short_Tip_GDocs},
    {u"Google Drive", u"fs_gdrive3.ico", 0, Browse_Tip_GDrive, Browse_Short_Tip_GDrive},
    {u"Google Team Drive", u"fs_gteamdrive.ico", 0, Browse_Tip_GTeamDrive, Browse_Short_Tip_GTeamDrive},
    {u"Google Docs", u"fs_gdrive3.ico", 0, Browse_Tip_GNativeDocs, Browse_Short_Tip_GNativeDocs},
    {u"Dropbox", u"fs_dropbox.ico", 0, Browse_Tip_Dropbox, Browse_Short_Tip_Dropbox},
    {u"OneDrive Office365", u"fs_onedrive_v2.ico", 0, Browse_Tip_OneDriveV2, Browse_Short_Tip_OneDriveV2},
    {u"SharePoint 2013", u"fs_onedrivepro.ico", 0, Browse_Tip_SharePoint13, Browse_Short_Tip_SharePoint13},
    // The Box backend's display name.
    {u"Box.Com", u"fs_boxcom.ico", 0, Browse_Tip_BoxCom, Browse_Short_Tip_BoxCom},
    {u"Backblaze B2", u"fs_backblaze.ico", 0, Browse_Tip_Backblaze, Browse_Short_Tip_Backblaze},
    {u"One File", u"KorvelanZov.ico", 0, Browse_Tip_OneFile, Browse_Short_Tip_OneFile},
    {u"WinMobile", u"fs_wm.ico", 0, Browse_Tip_WinMobile, Browse_Short_Tip_WinMobile},
};

IKrFsImageLists* g_pImageLists = nullptr;

// Location root -> index of its copy of the shell-kind icon; made on first use.
CNerMap<CStringW, int>& IconCache() {
    static CNerMap<CStringW, int> cache;
    return cache;
}

// The project's icon for a shell-icon kind, chosen by its URL prefix.
CStringW ShellKindIcon(KrFileSys* proto, const char* source) {
    const CStringW prefix = proto->GetFsString(kKrPropUrlPrefix);
    if (prefix == u"file://")
        return u"fs_winfilesys.ico";
    if (prefix == u"smb://")
        return u"fs_winnet.ico";
    // Only kinds with a shell folder number get here, and the table has two of them, so any other
    // prefix is reported before the general remote icon is used.
    NerAssertReport(source, 960, 0, u"FALSE", 1);
    return u"fs_remote.ico";
}

} // namespace

void KrInitFsKinds() {
    // A map that is not empty counts as filled, so an entry put in before the first call would
    // keep the whole table out.
    if (g_mFsKinds.GetCount() != 0)
        return;
    KrBrowseAddKindTexts();
    for (const KindRow& row : kKinds)
        g_mFsKinds.SetAt(row.name, KrFsKindInfo{row.tip, row.icon, row.csidl, row.shortTip});
}

// The reference points into the shared catalogue: a change made through it is seen by later
// lookups, and for the default entry by every kind without a row of its own.
KrFsKindInfo& KrGetFsKindInfo(const CStringW& sKindName) {
    KrInitFsKinds();
    if (auto* pair = g_mFsKinds.Lookup(sKindName))
        return pair->m_value;
    return g_mFsKinds[CStringW()];
}

bool KrGetFsKindTips(int nIndex, CStringW& sTip, CStringW& sShortTip) {
    KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(nIndex));
    if (proto == nullptr) {
        NerAssertReport("ListViews", 860, 0, u"pFSinfo", 1);
        return false;
    }
    const KrFsKindInfo& info = KrGetFsKindInfo(proto->GetFsString(kKrPropDisplayName));
    sTip = CLocalizedString::LookupPlain(info.m_nTipId);
    sShortTip = CLocalizedString::LookupPlain(info.m_nShortTipId);
    return true;
}

// --- icons ------------------------------------------------------------------------------------------

void KrSetFsImageLists(IKrFsImageLists* pLists) {
    // The cached numbers are positions in the old lists, so they are dropped with them; kept, they
    // would point at wrong images in the new ones.
    g_pImageLists = pLists;
    IconCache().RemoveAll();
}

// Cuts the location after its host, or after its share for SMB. The scheme is matched in any
// letter case, but the result is not changed to one case, so roots that differ in case stay
// different cache keys.
CStringW KrFsLocationRoot(const CStringW& sLocation) {
    const CStringW url = KrPathToUrl(sLocation);
    const int schemeEnd = url.Find(u"://");
    if (schemeEnd < 0)
        return url;
    const int hostStart = schemeEnd + 3;
    int hostEnd = url.FindChar(u'/', hostStart);
    if (hostEnd < 0)
        return url;
    if (url.StartsWithNoCase(u"file://"))
        return hostEnd == hostStart ? url.Left(hostEnd + 1) : url.Left(hostEnd);
    if (url.StartsWithNoCase(u"smb://")) {
        const int shareEnd = url.FindChar(u'/', hostEnd + 1);
        return shareEnd < 0 ? url : url.Left(shareEnd);
    }
    return url.Left(hostEnd);
}

int KrGetFsIconIndex(const CStringW& sLocation) {
    if (g_pImageLists == nullptr) {
        static std::once_flag once;
        std::call_once(once,
                       [] { NerMainLog().Printf(u"KrGetFsIconIndex: image lists not in this build\n"); });
        return -1;
    }
    // Fetched before anything else because it is the answer both when no prototype accepts the
    // location and when an icon copy cannot be added.
    const int errorIndex = g_pImageLists->GetIconIndex(kKrFsIconFolder, u"error.ico", 16);
    if (errorIndex < 0)
        NerAssertReport("fs-tools", 1020, 0, u"icoErrIdx >= 0", 1);
    // The location is tried as written first; a local path that is not accepted that way gets a
    // second try as a URL.
    KrFileSys* proto = KrFindFileSysByUrl(sLocation);
    if (proto == nullptr)
        proto = KrFindFileSysByUrl(KrPathToUrl(sLocation));
    if (proto == nullptr)
        return errorIndex;
    const KrFsKindInfo& info = KrGetFsKindInfo(proto->GetFsString(kKrPropDisplayName));
    if (info.m_nCsidl != 0) {
        // No shell icons here: each location root gets its copy of the project's icon, the root
        // taken exactly as written (names are case-sensitive on this platform).
        const CStringW key = KrFsLocationRoot(sLocation);
        if (auto* hit = IconCache().Lookup(key))
            return hit->m_value;
        const int index =
            g_pImageLists->AddIconCopy(kKrFsIconFolder, key, ShellKindIcon(proto, "fs-tools"), 16);
        // A failed copy is not cached, so the next call for the same root tries again.
        if (index < 0) {
            NerAssertReport("fs-tools", 1060, 0, u"idx >=0", 1);
            return errorIndex;
        }
        IconCache().SetAt(key, index);
        return index;
    }
    const CStringW file = info.m_sIconFile.IsEmpty() ? CStringW(u"fs_remote.ico") : info.m_sIconFile;
    return g_pImageLists->GetIconIndex(kKrFsIconFolder, file, 16);
}

KrFsIconElementSpec KrFsIconSpec(const CStringW& sFile, bool bSmall) {
    KrFsIconElementSpec spec;
    spec.sFile = sFile;
    spec.nBaseSize = bSmall ? 16 : 32;
    return spec;
}

// The show-folder flag wins over the index and forces the small size. Shell-icon kinds name the
// icon file directly here, without the copies and the cache that KrGetFsIconIndex uses.
KrFsIconElementSpec KrFsKindIconSpec(int nIndex, bool bSmall, bool bShowFolder) {
    CStringW file;
    if (bShowFolder) {
        file = u"show_folder.ico";
        bSmall = true;
    } else if (nIndex >= 0) {
        KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(nIndex));
        if (proto == nullptr) {
            NerAssertReport("ListViews", 900, 0, u"pFSinfo", 1);
            file = u"fs_remote.ico";
        } else {
            const KrFsKindInfo& info = KrGetFsKindInfo(proto->GetFsString(kKrPropDisplayName));
            if (info.m_nCsidl != 0)
                file = ShellKindIcon(proto, "ListViews");
            else
                file = info.m_sIconFile.IsEmpty() ? CStringW(u"fs_remote.ico") : info.m_sIconFile;
        }
    }
    // Still empty only for a negative index, since the other branches have set a file by now.
    if (file.IsEmpty())
        file = u"select-folder.ico";
    return KrFsIconSpec(file, bSmall);
}

// --- items -----------------------------------------------------------------------------------------------

bool KrAcceptAnyItem(const NerFileInfo&, const KrFileSysPtr&) {
    return true;
}

bool KrIsFolderItem(const NerFileInfo& item, const KrFileSysPtr&) {
    return item.m_bFolder;
}

bool KrIsStateFolderName(const NerFileInfo& item, const KrFileSysPtr&) {
    return ChTraitsSingle<char16_t>::StringCompareIgnore(item.m_sName.GetString(), u"_krdata_") == 0;
}

// Names that differ only in letter case compare as 0, so a stable sort keeps them in the order
// they were listed.
int KrFsItemCompare(const NerFileInfo& a, const NerFileInfo& b) {
    if (a.m_bFolder != b.m_bFolder)
        return a.m_bFolder ? -1 : 1;
    const bool tildeA = a.m_sName.StartsWith(u"~");
    const bool tildeB = b.m_sName.StartsWith(u"~");
    if (tildeA && !tildeB)
        return -1;
    if (tildeB && !tildeA)
        return 1;
    return ChTraitsSingle<char16_t>::StringCompareIgnore(a.m_sName.GetString(), b.m_sName.GetString());
}

int KrFsItemCompareByTime(const NerFileInfo& a, const NerFileInfo& b) {
    if (a.m_bFolder != b.m_bFolder)
        return a.m_bFolder ? -1 : 1;
    // The difference is taken in 32 bits and read as signed: times 100 and 160 give -60, so the
    // older item comes first. The sign is right while the two times are less than 2^31 apart.
    return static_cast<int32_t>(static_cast<uint32_t>(a.m_nModTime) - static_cast<uint32_t>(b.m_nModTime));
}

// Paths already in the array stay, and the new ones follow them.
bool KrFullPathsOfItems(const KrFileSysPtr& fs, const CNerList<CStringW>& names, CNerArray<CStringW>& paths) {
    if (!fs) {
        NerAssertReport("fs-tools", 1210, 0, u"pSys", 1);
        return false;
    }
    for (POSITION pos = names.GetHeadPosition(); pos != nullptr;)
        paths.Add(fs->MakeFullPath(names.GetNext(pos)));
    return true;
}

} // namespace NER
