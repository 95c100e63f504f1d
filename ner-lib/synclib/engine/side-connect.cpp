// The sides of a job as live file systems: making and connecting each side's file system,
// reconnecting both, the status texts the window programs show per side, the side's identity
// for its local mirror folders, the test whether two folders are nested, and the rescan of
// excluded folders before a deletion is carried into them.

#include <climits>
#include <cstdlib>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "krfilesys/wrap/EncrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "portable/system/ner-secret-text.h"
#include "synclib/engine/scan.h"
#include "synclib/engine/side-device.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/sync-texts.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr const char* kSource = "syncjob";

// The capabilities this part asks of a file system (KrFileSys::GetFSpropBool), and texts.
constexpr int kPropLocalPaths = 20;    // its paths are local paths
constexpr int kPropRealPath = 22;      // it can name a folder's real path
constexpr int kPropCaseSensitive = 28; // its names are case-sensitive
constexpr int kPropDiskSpace = 30;     // it reports disk space
constexpr int kPropSetsModTime = 35;   // it can set a file's modification time by path
constexpr int kPropRootInfoMayFail = 111;
constexpr int kPropNoSizes = 112;     // its file sizes are not meaningful
constexpr int kPropFatTimes = 33;     // it keeps times to two seconds
constexpr int kPropRoundedTimes = 38; // it lists times rounded to the minute or the day
constexpr int kStrRealPath = 23;

constexpr int64_t kMaxTransferBlock = 0x10000000;
constexpr int64_t kMinTransferBlock = 0x100000;

enum ConnectLogKind : int {
    kLogSideConnect = 3301,
    kLogExpanded,
    kLogBrokenService,
    kLogConnected,
    kLogRootInfoFailed,
    kLogWillCreate,
    kLogCreated,
    kLogWebDav,
    kLogReconnectFailed,
    kLogReconnected,
};

const KrFolderCoords& SideCoords(const CSyncJob* job, int side) {
    return side == 0 ? job->m_options.Side1 : job->m_options.Side2;
}

CStringW SideLetter(int side) {
    return KrSideLetter(side);
}

// Whether the root that could not be opened as a folder is a file: asked from the file system's
// top, after which the root is set back.
bool RootIsFile(KrFileSys* fs, const CStringW& rootPath) {
    DWORD e = 0;
    CStringW t;
    if (rootPath.IsEmpty() || !fs->SetRootDir(CStringW(), e, t))
        return false;
    NerFileInfo item;
    const bool file = fs->GetInfo(rootPath, item, e, t) && !item.m_bFolder;
    fs->SetRootDir(rootPath, e, t);
    return file;
}

// The process-wide map from a URL to its resolved real path, filled by the nesting test.
struct ResolvedPath {
    CStringW m_sPath;
    bool m_bCaseSensitive = false;
};
CNerCriticalSection& ResolvedLock() {
    static CNerCriticalSection s_lock;
    return s_lock;
}
CNerMap<CStringW, ResolvedPath>& ResolvedMap() {
    static CNerMap<CStringW, ResolvedPath> s_map;
    return s_map;
}

// "file://" and the kernel's real path of a local folder's URL; the URL as it is when the folder
// cannot be resolved.
CStringW RealLocalUrl(const CStringW& url) {
    const CStringW local = KrUrlToLocalPath(url);
    if (local.IsEmpty() || local[0] != u'/')
        return url;
    char* real = realpath(NerPathToNative(local).GetString(), nullptr);
    if (real == nullptr)
        return url;
    const CStringW resolved = u"file://" + NerPathFromNative(real);
    free(real);
    return resolved;
}

// The resolved path of a side's folder with a trailing "/", and whether its names are
// case-sensitive; false when no file system serves the URL or it cannot be connected.
bool ResolveSideFolder(const CStringW& sKeyUrl, KrFileSys* pGiven, CStringW& sPath, bool& bCaseSensitive) {
    CStringW url = sKeyUrl;
    NerExpandPathVariables(url);
    CNerLockGuard hold(&ResolvedLock());
    ResolvedPath resolved;
    if (ResolvedMap().Lookup(url, resolved)) {
        sPath = resolved.m_sPath;
        bCaseSensitive = resolved.m_bCaseSensitive;
    } else {
        KrFileSysPtr temporary;
        KrFileSys* fs = pGiven;
        if (fs == nullptr) {
            temporary = KrCreateFileSysForUrl(url);
            fs = temporary.Get();
            if (fs == nullptr)
                return false;
        }
        bCaseSensitive = fs->GetFSpropBool(kPropCaseSensitive);
        sPath = url;
        if (fs->GetFSpropBool(kPropRealPath)) {
            if (!fs->IsConnected()) {
                KrConnectInfo conn;
                conn.m_sUrl = url;
                ICopyProgress silent;
                DWORD eErr = 0;
                CStringW sErr;
                if (!fs->Connect(conn, &silent, eErr, sErr))
                    return false;
            }
            CStringW real = fs->GetFsString(kStrRealPath);
            // A folder of this computer is compared by the kernel's real path: a link on the way
            // (or "." and ".." in the text) must not hide that two sides are one folder.
            if (!real.IsEmpty() && fs->GetFSpropBool(kPropLocalPaths))
                real = RealLocalUrl(real);
            if (!real.IsEmpty() && !(real == url))
                sPath = real;
            ResolvedMap()[url] = ResolvedPath{sPath, bCaseSensitive};
        }
        if (temporary)
            temporary->Close();
    }
    if (sPath.IsEmpty())
        NerAssertReport(kSource, 3480, 0, u"!sPath.IsEmpty()", 1);
    sPath.Replace(u"\\", u"/");
    NerAddTrailingSlash(sPath);
    return true;
}

// Makes the folder and every missing folder above it, from the top of the file system.
// (The layer's folder utilities will take this over.)
bool MakeFolderWithParents(KrFileSys* fs, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    int pos = 0;
    while (pos < path.GetLength()) {
        int next = path.FindChar(u'/', pos + 1);
        if (next < 0)
            next = path.GetLength();
        const CStringW prefix = path.Left(next);
        pos = next;
        if (prefix.IsEmpty() || prefix == u"/")
            continue;
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        if (fs->GetInfo(prefix, info, eInfo, sInfo)) {
            if (!info.m_bFolder)
                return NerFail(eErr, sErr, 6, u"Not a folder: " + fs->MakeTargetPath(prefix));
            continue;
        }
        if (eInfo != 17)
            return NerFail(eErr, sErr, eInfo, sInfo);
        fs->Message(3, u"Creating folder: " + fs->MakeTargetPath(prefix));
        if (!fs->MakeFolder(prefix, eErr, sErr))
            return false;
    }
    return true;
}

// Every connection of a run to a side must reach the folder its first connection reached: a
// worker's or a reconnection's own look-up of the folder's path could find another folder there
// by now (one swapped for a link to somewhere else), and nothing of the run may be written there.
bool KeepsTheRunsFolder(CSyncJob* pJob, int side, KrFileSys* fs, const CStringW& url, DWORD& eErr,
                        CStringW& sErr) {
    const CStringW identity = fs->GetFsString(kKrPropRootIdentity);
    if (identity.IsEmpty())
        return true;
    CNerLockGuard hold(&pJob->GetConnectLock());
    CStringW& first = pJob->m_sides[side].m_sRootIdentity;
    if (first.IsEmpty() || first == identity) {
        first = identity;
        return true;
    }
    fs->m_bConnectionLost = true;
    return NerFail(eErr, sErr, 14,
                   SideLetter(side) + u": the folder " + url +
                       u" was replaced during the run: it is no longer the folder the run connected to, so "
                       u"nothing more is done there");
}

void RemoveTrailingSlash(CStringW& s) {
    if (s.GetLength() > 1 && s[s.GetLength() - 1] == u'/')
        s.Truncate(s.GetLength() - 1);
}

} // namespace

CStringW KrGetUrlRootPath(KrFileSys* pFS) {
    const CStringW& url = pFS->m_Conn.m_sUrl;
    // A wrapping file system's record names the folder of its target, whose URLs the wrapper's
    // own splitter does not take: the target splits it.
    KrFileSys* splitter = pFS;
    if (!pFS->MatchesUrl(url) && pFS->GetTargetFileSys() != nullptr)
        splitter = pFS->GetTargetFileSys();
    CStringW server, path, sErr;
    if (!splitter->BreakURL(url, server, path, sErr))
        return CStringW();
    return path;
}

// ---- connecting a side -----------------------------------------------------------------------

bool SideConnect(CSyncJob* pJob, int side, KrConnectInfo& conn, KrFileSysPtr& slot, ICopyProgress* pSink,
                 DWORD& eErr, CStringW& sErr) {
    slot.Release();
    CNerLockGuard hold(&pJob->GetConnectLock());
    KrFolderCoords& fo = side == 0 ? pJob->m_options.Side1 : pJob->m_options.Side2;
    const CJobOptions& opts = pJob->m_options;
    // A side that names an account takes its connection from the process's account store.
    if (!fo.m_sAcctUrl.IsEmpty() && !KrAccounts().LookupFolder(fo, eErr, sErr)) {
        if (eErr == 0)
            eErr = 6;
        return false;
    }

    conn = fo.m_Eff_Conn;
    conn.m_RunOpts.m_bCopyLockedFiles = opts.CopyLockedFiles && !NerIsPortableProfile();
    conn.m_RunOpts.m_bJobOption = opts.CopyCreateTime;
    conn.m_RunOpts.m_nRetryTimeoutSec =
        static_cast<uint32_t>(opts.ReconnectSeconds < 0 ? 0 : opts.ReconnectSeconds);
    conn.m_RunOpts.m_bConnectFlag = false;
    conn.m_RunOpts.m_sJobKeyA = NerWideToUtf8(KrGetMirrorsRoot() + u"\n" + opts.Name);

    if (conn.m_sUrl.IsEmpty())
        return NerFail(eErr, sErr, 6,
                       SideLetter(side) + u": " + CLocalizedString::LookupString(Str_Msg_SetFolder));

    CStringW line = u"SideConnect: URL=" + fo.m_sAcctUrl + u"; AccountKey=" + NerUtf8ToWide(fo.m_sAcctKeyA);
    if (!fo.m_sAcctName.IsEmpty())
        line += u"; AccountName=" + fo.m_sAcctName;
    if (!conn.m_sUserID.IsEmpty())
        line += u"; UserId=" + conn.m_sUserID;
    pJob->AddLogLine(4, kLogSideConnect, line + u"\n");

    CStringW url = conn.m_sUrl;
    if (url.FindChar(u'%') >= 0) {
        CStringW expanded = url;
        NerExpandPathVariables(expanded);
        if (!(expanded == url)) {
            CStringW text;
            text.Format(u"Expanded '%s' to '%s'\n", url, expanded);
            pJob->AddLogLine(2, kLogExpanded, text);
            url = KrPathToUrl(expanded);
        }
    }
    NerRemoveTrailingSlashUrl(url);
    conn.m_sUrl = url;

    KrFileSysPtr fs;
    if (fo.m_Eff_Opts.bEncryptFiles || fo.m_Eff_Opts.bEncryptPaths) {
        // The wrapper takes the folder's clear password: a key made of the stored form would
        // tie the folder to this installation's secrets.
        KrFileSys* wrapper = nullptr;
        if (!KrMakeEncryptingFileSys(url, fo.m_Eff_Opts, wrapper, eErr, sErr))
            return false;
        fs = wrapper;
    } else {
        fs = KrCreateFileSysForUrl(url);
    }
    if (!fs) {
        CStringW text =
            SideLetter(side) + u": " + CLocalizedString::LookupFormat1(Str_Msg_CannotOpenFolder, url);
        for (const char16_t* old : {u"onedrive:", u"spfile:", u"office365:", u"sds:"}) {
            if (url.StartsWithNoCase(old)) {
                text +=
                    u"\r\nFile system at " + url +
                    u" has been replaced by New OneDrive V2 API.\r\nClick Browse button to Re-Browse to your "
                    u"OneDrive sync folder, as New OneDrive requires browser-based authentication (OAuth2)";
                break;
            }
        }
        return NerFail(eErr, sErr, 6, text);
    }
    if (!KrIsInteractiveSession())
        fs->SetSystemUserId(NerGetUserName());
    slot = fs;
    if (!fs->Connect(conn, pSink, eErr, sErr))
        return false;
    const CStringW notice = fs->GetTargetFileSys()->TakeConnectNotice();
    if (!notice.IsEmpty())
        pJob->AddRunNotice(SideLetter(side) + u": " + notice);
    fs->m_Opts = fo.m_Eff_Opts;
    fs->m_Conn.m_sUrl = url;
    // Another connection of the side (a worker's, the scan's read-ahead) finds the facts the
    // first one wrote while the job's thread reads them: they are written only when they change.
    CSyncJobSide& facts = pJob->m_sides[side];
    const bool noSize = fs->GetFSpropBool(kPropNoSizes);
    const bool coarse = fs->GetFSpropBool(kPropFatTimes) || fs->GetFSpropBool(kPropRoundedTimes);
    if (facts.m_bNoSize != noSize)
        facts.m_bNoSize = noSize;
    if (facts.m_bCoarseTimes != coarse)
        facts.m_bCoarseTimes = coarse;
    return true;
}

bool CSyncJob::ConnectSide(int side, bool bQuiet, ICopyProgress* pSink, CNerArray<KrFileSysPtr>& fsList,
                           DWORD& eErr, CStringW& sErr) {
    if (fsList.GetCount() < 2)
        fsList.SetCount(2);
    KrFileSysPtr& slot = fsList.GetAt(side);
    if (slot) {
        slot->Close();
        slot.Release();
    }
    const CStringW sideUrl = GetSideUrl(side);
    if (!bQuiet)
        SetProgressPercent(
            0, u"** " + CLocalizedString::LookupFormat1(Str_Status_ConnectingToFolder, sideUrl), false);

    KrConnectInfo conn;
    m_nConnecting.fetch_add(1);
    const bool connected = SideConnect(this, side, conn, slot, pSink, eErr, sErr);
    m_nConnecting.fetch_sub(1);
    if (!connected)
        return false;
    KrFileSys* fs = slot.Get();
    const CStringW url = fs->m_Conn.m_sUrl;

    const CStringW& brokenHost = g_SyncLibOptions.m_sBrokenServiceHost;
    if (!bQuiet && !brokenHost.IsEmpty() && url.Find(brokenHost.GetString()) >= 0) {
        AddLogLine(
            1, kLogBrokenService,
            u"The servers of " + brokenHost +
                u" do not implement the FTP and DAV protocols correctly, so this program will not work with "
                u"them\n");
    }

    DWORD eRoot = 0;
    CStringW sRoot;
    if (!fs->SetRootDir(KrGetUrlRootPath(fs), eRoot, sRoot))
        return NerFail(eErr, sErr, eRoot != 0 ? eRoot : 6, u"Cannot set root dir: " + url + u": " + sRoot);
    if (bQuiet)
        return KeepsTheRunsFolder(this, side, fs, url, eErr, sErr);

    CSyncJobSide& s = m_sides[side];
    CStringW description = KrUrlGetHost(fs->m_Conn.m_sAcctName);
    if (description.IsEmpty()) {
        description = KrUrlGetHost(NerUtf8ToWide(fs->m_Conn.m_sAcctKeyA));
        const int at = description.FindChar(u'@');
        if (at >= 0)
            description = description.Left(at);
    }
    if (!fs->m_sRootText.IsEmpty()) {
        if (!description.IsEmpty())
            description += u" ";
        description += fs->m_sRootText;
    }
    s.m_sDescription = description;
    UpdateSideStatus(side, fsList);

    const CStringW fullRoot = fs->MakeFullPath(CStringW());

    const KrFolderCoords& fo = SideCoords(this, side);
    if (!fo.m_Eff_Opts.bTrustStateFile) {
        NerFileInfo info;
        DWORD eInfo = 0;
        CStringW sInfo;
        bool exists = true;
        if (!fs->GetInfo(CStringW(), info, eInfo, sInfo)) {
            if (eInfo == 17) {
                exists = false;
            } else if (!fs->GetFSpropBool(kPropRootInfoMayFail)) {
                return NerFail(eErr, sErr, eInfo != 0 ? eInfo : 6, u"Checking root folder: " + sInfo);
            } else {
                AddLogLine(2, kLogRootInfoFailed, u"GetInfo of sync folder returns error: " + sInfo + u"\n");
            }
        }
        if (!exists && fo.m_Eff_Opts.bNoKrData) {
            // Such a side's saved state lives in the profile and outlives an unmount: a root that
            // is gone while that state lists its files is an unmounted or wiped folder, and is not
            // made again (on the disk beneath a mount point), even when the job asks to create a
            // missing root.
            uint32_t saved = 0;
            DWORD eCount = 0;
            CStringW sCount;
            if (KrCountMirrorStateItems(*this, side, fs, saved, eCount, sCount) &&
                saved > kKrEmptiedSideLimit) {
                KrStateScanAddTexts();
                CStringW count;
                count.Format(u"%u", saved);
                return NerFail(eErr, sErr, 6,
                               CLocalizedString::LookupFormat3(Str_Msg_SideLooksUnmounted, fullRoot, count,
                                                               CStringW(u"it is missing")));
            }
        }
        if (!exists) {
            // A root gone with its volume is not made again on the disk beneath the mount point.
            if (!KrCheckSideDevice(*this, side, fs, true, eErr, sErr))
                return false;
            const CStringW rootPath = KrGetUrlRootPath(fs);
            if (RootIsFile(fs, rootPath))
                return NerFail(eErr, sErr, 6, fullRoot + u" is not a folder");
            if (!m_options.CreateFolderIfNotFound) {
                const CStringW create = m_pProgress->NameOfSetting(KrSettingRef::CreateFolderIfNotFound);
                return NerFail(eErr, sErr, 6,
                               u"Sync folder does not exist: " + fullRoot +
                                   (create.IsEmpty() ? CStringW() : u" (" + create + u" makes it)"));
            }
            // The folders of the root keep their plain names: a wrapping file system's are made
            // on its target, from the target's top, which the wrapper itself refuses to stand at.
            KrFileSys* holder = fs->GetTargetFileSys() != nullptr ? fs->GetTargetFileSys() : fs;
            if (!holder->SetRootDir(CStringW(), eRoot, sRoot))
                return NerFail(eErr, sErr, eRoot != 0 ? eRoot : 6,
                               u"Cannot set root dir: " + url + u": " + sRoot);
            const CStringW printable = holder->MakeTargetPath(rootPath);
            AddLogLine(2, kLogWillCreate,
                       CLocalizedString::LookupFormat1(Str_Msg_WillCreateFolder, printable) + u"\n");
            if (!MakeFolderWithParents(holder, rootPath, eRoot, sRoot))
                return NerFail(eErr, sErr, eRoot != 0 ? eRoot : 6,
                               u"Cannot create root folder: " + url + u": " + sRoot);
            AddLogLine(2, kLogCreated,
                       CLocalizedString::LookupFormat1(Str_Msg_Created_Folder, printable) + u"\n");
            if (!fs->SetRootDir(rootPath, eRoot, sRoot))
                return NerFail(eErr, sErr, eRoot != 0 ? eRoot : 6,
                               u"Cannot set root dir after creating folder: " + url + u": " + sRoot);
        }
    }
    if (!KeepsTheRunsFolder(this, side, fs, url, eErr, sErr))
        return false;
    // A folder written with another password is refused before anything is locked or written:
    // its items would not read back, and a sync would write a second tree beside them.
    if (auto* encrypted = dynamic_cast<EncryptedFileSys*>(fs)) {
        if (!encrypted->CheckPassword(eRoot, sRoot))
            return NerFail(eErr, sErr, eRoot != 0 ? eRoot : 6, sRoot);
    }
    // Announced once the side's folder is known to be there: a side that failed was never
    // connected.
    CStringW connected_ = u"Connected to " + fullRoot;
    if (!fs->m_sRootText.IsEmpty())
        connected_ += u": " + fs->m_sRootText;
    if (!fs->m_sConnDetails.IsEmpty())
        connected_ += u": " + fs->m_sConnDetails;
    AddLogLine(3, kLogConnected, connected_ + u"\n");
    if (fs->GetFSpropBool(kPropLocalPaths) && !fs->GetFSpropBool(kPropSetsModTime)) {
        AddLogLine(2, kLogWebDav,
                   u"Detected WebDAV server mounted as Windows file system. This is not real Windows FS, so "
                   u"problems "
                   u"may occur.\n");
    }
    return true;
}

bool CSyncJob::ReconnectSides(CNerArray<KrFileSysPtr>& fs, bool bQuiet, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard hold(&m_csConnect);
    for (int side = 0; side < 2; ++side) {
        if (!ConnectSide(side, bQuiet, m_pProgress, fs, eErr, sErr))
            return false;
    }
    return true;
}

void CSyncJob::UpdateSideStatus(int side, CNerArray<KrFileSysPtr>& fsList) {
    KrFileSys* fs = fsList.GetCount() > static_cast<size_t>(side) ? fsList.GetAt(side).Get() : nullptr;
    CStringW status;
    int64_t block = kMaxTransferBlock;
    if (fs != nullptr && fs->IsConnected()) {
        LONGLONG nFreeToCaller = 0, nTotal = 0, nFree = 0;
        DWORD eErr = 0;
        CStringW sErr;
        if (fs->GetFSpropBool(kPropDiskSpace) &&
            fs->GetFreeDiskSpace(CStringW(), nFreeToCaller, nTotal, nFree, eErr, sErr)) {
            status = CLocalizedString::LookupFormat2(Str_Status_VolumeInfo_Free,
                                                     NerFormatByteSize(static_cast<uint64_t>(nFreeToCaller)),
                                                     NerFormatByteSize(static_cast<uint64_t>(nTotal)));
            block = nTotal / 50;
            if (block > kMaxTransferBlock)
                block = kMaxTransferBlock;
        }
    } else {
        status = u"Disconnected";
    }
    CSyncJobSide& s = m_sides[side];
    if (m_options.EstimateRequiredSpace && m_bSpaceEstimated.load()) {
        status += u", ";
        status += CLocalizedString::LookupFormat1(
            Str_Status_VolumeInfo_Reqd,
            NerFormatByteSize(static_cast<uint64_t>(s.m_nSpaceNeeded < 0 ? 0 : s.m_nSpaceNeeded)));
    }
    s.m_sStatus = status;
    CNerLockGuard hold(&m_csJob);
    m_pProgress->OnSideInfo(side, s.m_sDescription + u" \n" + status);
    m_pProgress->m_nTransferBlock = block < kMinTransferBlock ? kMinTransferBlock : block;
}

void CSyncJob::UpdateSidesStatus(CNerArray<KrFileSysPtr>& fs) {
    UpdateSideStatus(0, fs);
    UpdateSideStatus(1, fs);
}

// ---- mirror folders ------------------------------------------------------------------------

CStringW CSyncJob::GetSideMirrorKeyUrl(int side) const {
    if (side < 0 || side >= 2) {
        NerAssertReport(kSource, 3520, 0, u"false", 0);
        return CStringW();
    }
    const KrFolderCoords& fo = SideCoords(this, side);
    CStringW url = fo.m_Eff_Conn.m_sUrl;
    if (!fo.m_sAcctUrl.IsEmpty() && !fo.m_Eff_Conn.m_sUserID.IsEmpty()) {
        const int at = url.Find(u"://");
        if (at >= 0)
            url.Insert(at + 3, (fo.m_Eff_Conn.m_sUserID + u"@").GetString());
    }
    return url;
}

CStringW KrSideFolderName(const CSyncJob* pJob, int side) {
    CStringW url = pJob->GetSideMirrorKeyUrl(side);
    NerExpandPathVariables(url);
    url = KrPathToUrl(url);
    NerRemoveTrailingSlashUrl(url);
    // The name is written into the state files on the sides: a password given in the URL stays
    // out of it.
    const int scheme = url.Find(u"://");
    if (scheme >= 0) {
        const int hostStart = scheme + 3;
        int slash = url.Find(u"/", hostStart);
        if (slash < 0)
            slash = url.GetLength();
        const CStringW authority = url.Mid(hostStart, slash - hostStart);
        const int at = authority.ReverseFind(u'@');
        const int colon = at > 0 ? authority.Left(at).FindChar(u':') : -1;
        if (colon >= 0)
            url = url.Left(hostStart + colon) + url.Mid(hostStart + at);
    }
    return url;
}

CStringW KrGetMirrorsRoot() {
    if (g_SyncLibOptions.m_sProfileFolder.IsEmpty())
        return CStringW();
    return g_SyncLibOptions.m_sProfileFolder + u"/_mirrors_";
}

bool KrGetMirrorFolder(const CSyncJob* pJob, int side, const CStringW& sStateRoot, CStringW& sFolder,
                       DWORD& eErr, CStringW& sErr) {
    CStringW name = pJob->GetSideMirrorKeyUrl(side);
    NerExpandPathVariables(name);
    // A password still written into the URL never becomes part of a folder's name.
    CStringW dropped;
    NerCutUrlPassword(name, dropped);
    name = KrPathToUrl(name) + sStateRoot;
    if (name.StartsWith(u"file://@/"))
        name = name.Mid(9);
    name.Replace(u"://", u"-");
    for (const char16_t* bad : {u"/", u"\\", u":", u"|", u"?", u"*", u"<", u">", u"\""})
        name.Replace(bad, u"-");
    name.Replace(u"--", u"-");
    if (name.GetLength() >= 200) {
        int sum = 0;
        for (int i = 0; i < name.GetLength(); ++i)
            sum += name[i];
        const CStringW head = name.Left(200);
        name.Format(u"%s-%d", head, sum);
    }
    if (g_SyncLibOptions.m_sProfileFolder.IsEmpty())
        return NerFail(eErr, sErr, 6, u"korvelan mirror folder root not defined");
    // A name of dots alone would name the mirrors folder itself or the profile folder.
    if (name.IsEmpty() || name == u"." || name == u"..")
        name = u"_" + name;
    sFolder = g_SyncLibOptions.m_sProfileFolder + u"/_mirrors_/" + name;
    return true;
}

// ---- nesting ---------------------------------------------------------------------------------

bool CSyncJob::FoldersOverlap(const CSyncJob* pJobA, int sideA, const CSyncJob* pJobB, int sideB,
                              CStringW& sPathA, CStringW& sPathB, CNerArray<KrFileSysPtr>* pFsA) {
    auto given = [](CNerArray<KrFileSysPtr>* list, int side) -> KrFileSys* {
        return list != nullptr && list->GetCount() > static_cast<size_t>(side) ? list->GetAt(side).Get()
                                                                               : nullptr;
    };
    bool caseA = false, caseB = false;
    if (!ResolveSideFolder(pJobA->GetSideMirrorKeyUrl(sideA), given(pFsA, sideA), sPathA, caseA))
        return false;
    if (!ResolveSideFolder(pJobB->GetSideMirrorKeyUrl(sideB), pJobB == pJobA ? given(pFsA, sideB) : nullptr,
                           sPathB, caseB))
        return false;
    const int n = sPathA.GetLength() < sPathB.GetLength() ? sPathA.GetLength() : sPathB.GetLength();
    const CStringW a = sPathA.Left(n);
    const CStringW b = sPathB.Left(n);
    // Names that differ only in letter case are two folders where both sides keep letter case.
    const bool same = caseA && caseB ? a == b : a.CompareNoCase(b) == 0;
    if (!same)
        return false;
    RemoveTrailingSlash(sPathA);
    RemoveTrailingSlash(sPathB);
    auto readOnly = [](const CSyncJob* job, int side) {
        const KrFolderCoords& fo = SideCoords(job, side);
        const int32_t dir = job->m_options.Direction;
        return fo.m_Eff_Opts.bNoKrData && ((side == 0 && dir == 1) || (side == 1 && dir == 2));
    };
    if (readOnly(pJobA, sideA) && readOnly(pJobB, sideB))
        return false;
    return true;
}

// ---- rescan before deletions -----------------------------------------------------------------

void CSyncJob::MarkExcludedForDeletion(KrSyncTreeNode* node, int d, int s) {
    if ((node->m_data.m_marks & KR_MARK_EXCLUDED) != 0 &&
        (node->m_data.m_marks & KR_MARK_INCLUDED_FOR_DELETE) == 0) {
        KrSyncSideItem& rec = node->m_data.m_cur[d];
        rec.Reset(rec.IsPresentItem());
        node->m_data.m_gens[d] = node->m_data.m_gens[s];
        node->m_data.m_SideData[d].SetBit(KrSideMarks::REQUEST_NEW_GEN, true);
        if (node->m_pParent == nullptr) {
            NerAssertReport(kSource, 3610, 0, u"pParent", 1);
        } else {
            for (auto& marks : node->m_data.m_SideData) {
                marks.SetWordBit(KrSideMarks::EMBEDDED_STATE, false);
                marks.SetWordBit(KrSideMarks::STATE_ROOT, false);
            }
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        MarkExcludedForDeletion(child, d, s);
}

namespace {

// Scans the node's folder on side s unless the scan listed it, then goes on with its children.
void RescanOnSide(CSyncJob& job, KrSyncTreeNode* node, CSyncMainWorker& ctx, const CJobFilters& filters,
                  int s) {
    if ((node->m_data.m_marks & KR_MARK_LISTED) == 0 && node->IsFolderOnEitherSide()) {
        if (ctx.GetFS(s) == nullptr) {
            DWORD eErr = 0;
            CStringW sErr;
            if (!job.ReconnectSides(ctx.m_fs, true, eErr, sErr)) {
                NerAssertReport(kSource, 3650, 0, u"ReconnectSides", 1);
                job.AddLogLine(1, kLogReconnectFailed, u"While reconnecting folders: " + sErr + u"\n");
                return;
            }
            job.AddLogLine(0, kLogReconnected,
                           u"Reconnected folders to scan Excluded folders that have become Deleted\n");
        }
        job.m_pHooks->RescanFolder(job, ctx, s, node, filters);
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        RescanOnSide(job, child, ctx, filters, s);
}

} // namespace

void CSyncJob::RescanExcludedForDeletion(KrSyncTreeNode* node, CSyncMainWorker& ctx,
                                         const CJobFilters& filters) {
    if (node == nullptr) {
        NerAssertReport(kSource, 3680, 0, u"false", 0);
        return;
    }
    if (node->IsFolderOnEitherSide()) {
        const BYTE action =
            node->m_data.m_userAction != USESYSTEM ? node->m_data.m_userAction : node->m_data.m_action;
        if (action == COPY_FILE_RTOL && !node->m_data.m_cur[1].IsPresentItem()) {
            RescanOnSide(*this, node, ctx, filters, 0);
            MarkExcludedForDeletion(node, 1, 0);
        } else if (action == COPY_FILE_LTOR && !node->m_data.m_cur[0].IsPresentItem()) {
            RescanOnSide(*this, node, ctx, filters, 1);
            MarkExcludedForDeletion(node, 0, 1);
        }
    }
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        RescanExcludedForDeletion(child, ctx, filters);
}

} // namespace NER
