/*
 * Carries one side of a sync job into the browse dialog and the user's choice back into the job.
 * LoadToBrowse refuses or fills the dialog object from the side and the job's filters; after OK,
 * ChangeRootConfirm takes the same object, so what the first stored there (the loaded connection,
 * the filters that are not paths) is what the second relies on. ChangeRootConfirm passes the
 * chosen URL through a row of questions that may each rewrite it, and changes the job only once
 * the side has accepted the result on a copy of the options. The volume sources and the registrar
 * sit behind function-local statics, so tests can replace both.
 */
#include "korvelan/main-program/side-browse.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "korvelan/main-program/app-info.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/core/KrUrl.h"
#include "platform/mounts.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerFile.h"
#include "windows/system/NerSysInfo.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char* kSource = "side-browse.cpp";

// Returns a reference so that the test setter can assign through it; null, the start value, means
// the system's own sources.
const NerVolumeSources*& SourcesOverride() {
    static const NerVolumeSources* p = nullptr;
    return p;
}

// Not null at any time: it starts with the built-in function and the setter turns null back into
// that one, so the call in ChangeRootConfirm needs no check.
KrBrowseSideRegistrar& Registrar() {
    static KrBrowseSideRegistrar pfn = &KrSetSideCoords;
    return pfn;
}

// Side 1 is Side2 and any other number falls to Side1, so a side number from outside has to be
// checked before it comes here, as ChangeRootConfirm does.
KrFolderCoords& SideOf(CSyncJobFromList* pJob, int nSide) {
    return nSide == 1 ? pJob->m_options.Side2 : pJob->m_options.Side1;
}

// Counts sides as SideOf does, so "1 - SourceSide" is the destination. Direction 2 makes side 1
// the source; any other value makes it side 0.
int SourceSide(const CSyncJobFromList* pJob) {
    return pJob->m_options.Direction == 2 ? 1 : 0;
}

CStringW Text(const char16_t* szKey, const char16_t* szEnglish) {
    return CLocalizedString::LookupByName(szKey, szEnglish);
}

// The path's mount point as the volume functions see it; empty when the path is not a path of
// this system or the table cannot be read.
CStringW VolumeOf(const CStringW& sLocal) {
    // A path that begins with "//" names a network share, not a place below a mount point, so it
    // has no volume here; the length test lets "/" itself pass.
    if (sLocal.IsEmpty() || sLocal[0] != u'/' || (sLocal.GetLength() >= 2 && sLocal[1] == u'/'))
        return CStringW();
    return NerGetVolumeRootIn(KrBrowseVolumeSources(), sLocal);
}

// Gives paths one spelling, so that they can be compared with a mount point or cut by its length.
// When nothing is left after the trailing slash goes, the answer is "/", not an empty text.
CStringW Normal(const CStringW& sLocal) {
    CStringW norm;
    NerNormalizePath(norm, sLocal);
    NerRemoveTrailingSlash(norm);
    return norm.IsEmpty() ? CStringW(u"/") : norm;
}

// The part of the path below its mount point, beginning with "/" (empty for the mount point).
CStringW BelowMount(const CStringW& sLocal, const CStringW& sVolume) {
    const CStringW norm = Normal(sLocal);
    // The cut below goes by length alone, so the path must lie on that volume:
    // "/media/usb/photos/" on "/media/usb" gives "/photos". For "/" the same cut would take the
    // path's own first slash ("/home/a" would become "home/a"), so the whole path is returned
    // instead.
    if (sVolume == u"/")
        return norm == u"/" ? CStringW() : norm;
    return norm.Mid(sVolume.GetLength());
}

// The root of a disk: the mount point of a volume other than "/".
bool IsDiskRoot(const CStringW& sLocal) {
    // A URL that is not local arrives here as an empty path, has no volume and so is no disk root.
    const CStringW sVolume = VolumeOf(sLocal);
    return !sVolume.IsEmpty() && sVolume != u"/" && Normal(sLocal) == sVolume;
}

// The share a CIFS mount holding the path comes from ("//server/share", with the folder of the
// share that is mounted when that is not its root), and the mount point; false for any other
// mount.
bool CifsShareOf(const CStringW& sLocal, CStringW& sShare, CStringW& sMountPoint) {
    if (sLocal.IsEmpty() || sLocal[0] != u'/' || (sLocal.GetLength() >= 2 && sLocal[1] == u'/'))
        return false;
    std::vector<NerMountEntry> mounts;
    int err = 0;
    // The table is read from the file the volume sources name, so a test's sources decide this
    // answer as well as the one of VolumeOf.
    if (!NerReadMountInfo(std::string(NerPathToNative(KrBrowseVolumeSources().m_sMountInfo).GetString()),
                          mounts, err))
        return false;
    const NerMountEntry* m =
        NerFindMountOf(mounts, NerNormalAbsolutePath(std::string(NerPathToNative(sLocal).GetString())));
    if (m == nullptr || (m->fsType != "cifs" && m->fsType != "smb3" && m->fsType != "smbfs"))
        return false;
    std::string share = m->source;
    // The source may be written with backslashes; they are turned first because the test for "//"
    // and the later comparison with the mount point expect slashes.
    for (char& c : share)
        if (c == '\\')
            c = '/';
    if (share.rfind("//", 0) != 0 || share.size() <= 2)
        return false;
    // The mount's root begins with a slash of its own, so the share must not end with one:
    // "//nas/data/" mounted from its folder "/photos" gives "//nas/data/photos". The size test
    // keeps the leading "//".
    while (share.size() > 2 && share.back() == '/')
        share.pop_back();
    if (m->root != "/")
        share += m->root;
    sShare = NerPathFromNative(share.data(), static_cast<int>(share.size()));
    sMountPoint = NerPathFromNative(m->mountPoint.data(), static_cast<int>(m->mountPoint.size()));
    return true;
}

// A volume name as one component of a portable path.
CStringW PortableVolumeName(CStringW sName) {
    // The name is later written as "=name:/path", so a colon or slash left in it would blur where
    // the name ends: "A:B/C" becomes "A_B_C".
    for (const char16_t c : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|', u'\r', u'\n', u'\t'})
        sName.ReplaceChar(c, u'_');
    return sName;
}

// The placeholders "%1" to "%9" filled in one pass: a text put in (a label, a path) is never
// searched for placeholders again.
CStringW Fill(const CStringW& sText, std::initializer_list<CStringW> args) {
    const std::vector<CStringW> values(args);
    CStringW out;
    for (int i = 0; i < sText.GetLength(); ++i) {
        const char16_t c = sText[i];
        // A placeholder without a value stays in the text as it is, and so does a "%" before
        // anything else. With the values "%2" and "/x", the text "%1 at %2" becomes "%2 at /x":
        // the first value's own "%2" is not filled.
        if (c == u'%' && i + 1 < sText.GetLength() && sText[i + 1] >= u'1' && sText[i + 1] <= u'9') {
            const size_t n = static_cast<size_t>(sText[i + 1] - u'1');
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Walks a filter list: plain path entries go to the paths, the rest to the other filters.
bool SplitFilters(const CNerList<CStringW>& entries, CNerList<CStringW>& paths, CNerList<CStringW>& others) {
    // Entries are appended in their order and the output lists are not emptied, so the caller
    // clears them first. The result says whether at least one entry was a plain path.
    bool bAnyPath = false;
    for (POSITION pos = entries.GetHeadPosition(); pos != nullptr;) {
        const CStringW& sEntry = entries.GetNext(pos);
        CStringW sPath;
        if (KrPlainPathOfFilter(sEntry, sPath)) {
            paths.AddTail(sPath);
            bAnyPath = true;
        } else {
            others.AddTail(sEntry);
        }
    }
    return bAnyPath;
}

} // namespace

bool KrPlainPathOfFilter(const CStringW& sEntry, CStringW& sPath) {
    sPath = sEntry;
    if (sPath.StartsWithNoCase(u"path "))
        sPath = sPath.Mid(5);
    if (sPath.EndsWith(u"/*"))
        sPath.Truncate(sPath.GetLength() - 2);
    else if (sPath.EndsWith(u"/"))
        sPath.Truncate(sPath.GetLength() - 1);
    if (!sPath.StartsWith(u"/"))
        return false;
    for (const char16_t c : {u'?', u'*', u'['})
        if (sPath.FindChar(c) >= 0)
            return false;
    return true;
}

// The empty text for every other scheme is what switches off the volume and share steps of
// ChangeRootConfirm for remote URLs.
CStringW KrBrowseLocalForm(const CStringW& sUrl) {
    if (sUrl.StartsWithNoCase(u"file://") || sUrl.StartsWithNoCase(u"smb://"))
        return KrUrlToLocalPath(sUrl);
    return CStringW();
}

const NerVolumeSources& KrBrowseVolumeSources() {
    return SourcesOverride() != nullptr ? *SourcesOverride() : NerSystemVolumeSources();
}

// Only the pointer is kept, so the sources must outlive their use here; null goes back to the
// system's.
void KrSetBrowseVolumeSourcesForTesting(const NerVolumeSources* pSources) {
    SourcesOverride() = pSources;
}

// Hands back the former registrar so that a test can restore it; null puts the built-in one in
// place.
KrBrowseSideRegistrar KrSetBrowseSideRegistrarForTesting(KrBrowseSideRegistrar pfn) {
    KrBrowseSideRegistrar old = Registrar();
    Registrar() = pfn != nullptr ? pfn : &KrSetSideCoords;
    return old;
}

// The first two refusals return before anything is written to the dialog. After them the dialog
// opens even if an account cannot be resolved: those errors are only logged.
bool KrMainFrmCommon::LoadToBrowse(CSyncJobFromList* pJob, int nSide, CBrowseFsDlg10& dlg) {
    if (KrPolicyOn(u"NoJobEdit")) {
        NerMainLog().Printf(u"Browse dialog prohibited by NoJobEdit policy\n");
        return false;
    }
    // Besides a run in progress, this covers a job held by a runner and one whose run is only
    // requested: a folder changed now would be changed under that run.
    if (pJob->IsBusy() || pJob->m_bUnderRunner.load() || pJob->GetRunState() == RUN_state_requested) {
        NerMainLog().Printf(u"LoadToBrowse: cannot be shown while running\n");
        if (CbJobProgress* pSink = pJob->GetProgress())
            pSink->Message(1, u"Cannot Browse while job is running, waiting to run, or in Unattanded mode\n");
        return false;
    }
    NerMainLog().Printf(u"Browse Dialog Opening: job=%s side=%d\n", pJob->m_options.Name, nSide);

    DWORD eErr = 0;
    CStringW sErr;
    // A copy of the side, so that what the dialog does with the connection does not touch the job
    // before OK.
    dlg.m_CurConn = SideOf(pJob, nSide);
    if (!dlg.m_CurConn.ResolveAccount(eErr, sErr))
        NerMainLog().Printf(u"LoadToBrowse: GetConn err=%s\n", sErr);
    // Taken after the account is resolved, since ChangeRootConfirm compares the chosen URL with
    // this effective one to see whether the folder changed.
    dlg.m_OrigConn = dlg.m_CurConn.m_Eff_Conn;

    // A working copy for the lookup and the tests below. Variables are expanded only here, so the
    // dialog's own URL keeps them as the user wrote them.
    CStringW sWorking = dlg.m_CurConn.m_Eff_Conn.m_sUrl;
    NerExpandPathVariables(sWorking);
    sWorking = KrPathToUrl(sWorking);
    NerRemoveTrailingSlashUrl(sWorking);
    // A side kept from a file system that a newer one has taken the place of: the user is told
    // to choose the newer one, and may still browse.
    if (KrFileSys* pFs = sWorking.IsEmpty() ? nullptr : KrFindFileSysByUrl(sWorking);
        pFs != nullptr && pFs->GetFSpropBool(kKrPropHidden)) {
        CStringW sText;
        sText.Format(u"File system at %s\nhas been replaced by a newer file system, change it to newer file "
                     u"system.\nOneDrive, Office365, SharePoint, SkyDrive have been replaced by 'OneDrive "
                     u"Office365'.\n'Google Docs V2' has been replaced by 'Google Drive V3' or 'Google Docs'",
                     sWorking);
        KrMsgBox(GetWindowHandle(), sText, MB_ICONERROR);
    }
    // The dialog's connections retry a failed request as long as the job's own would.
    dlg.m_CurConn.m_Eff_Conn.m_RunOpts.m_nRetryTimeoutSec =
        static_cast<uint32_t>(std::max<int32_t>(0, pJob->m_options.ReconnectSeconds));

    const int nSource = SourceSide(pJob);
    KrFolderCoords dst = SideOf(pJob, 1 - nSource);
    // sErr may still hold the text of the first account's failure, which must not appear in the
    // log line for the second.
    sErr.Empty();
    if (!dst.ResolveAccount(eErr, sErr))
        NerMainLog().Printf(u"LoadToBrowse: Dst GetConn err=%s\n", sErr);

    // Path filters select below the source folder, so several folders can be chosen only when the
    // source side is browsed.
    const bool bAllowMultiSel = nSide == nSource;
    CNerList<CStringW>& selected = dlg.m_tree.m_lstIncludedPaths;
    CNerList<CStringW>& excluded = dlg.m_tree.m_lstExcludedPaths;
    selected.RemoveAll();
    excluded.RemoveAll();
    dlg.m_OtherIncludes.RemoveAll();
    dlg.m_OtherExcludes.RemoveAll();
    const CJobFilters& filters = pJob->m_options.Filters;
    bool bHasPathSel = SplitFilters(filters.Included, selected, dlg.m_OtherIncludes);
    // The whole folder is what an empty entry selects.
    if (selected.IsEmpty() && !sWorking.IsEmpty() && sWorking != u"file://")
        selected.AddTail(CStringW());
    // An excluded path is enough: a job with only "/tmp" excluded opens in multi-selection, with
    // the whole folder selected and "/tmp" taken out.
    if (SplitFilters(filters.Excluded, excluded, dlg.m_OtherExcludes))
        bHasPathSel = true;
    NerMainLog().Printf(u"Browse Dialog: bAllowMultiSel=%d bHasPathSel=%d bHasFileSel=%d\n",
                        bAllowMultiSel ? 1 : 0, bHasPathSel ? 1 : 0, 0);

    // True only for the source side, so dst is then the side opposite the browsed one and its URL
    // is the right one for m_sOtherSideUrl.
    const bool bPathSel = !sWorking.IsEmpty() && bAllowMultiSel && bHasPathSel;
    dlg.m_bMultiSelect = bPathSel;
    dlg.m_bShowFiles = false;
    dlg.m_bAllowMultiSel = bAllowMultiSel;
    dlg.m_bMultiSelRequested = bPathSel;
    dlg.m_sOtherSideUrl.Empty();
    if (bPathSel && !dst.m_Eff_Conn.m_sUrl.IsEmpty())
        dlg.m_sOtherSideUrl = dst.m_Eff_Conn.m_sUrl;
    dlg.m_sTitle = KrBrowseDlgText(nSide == 1 ? kKrIdsBrowseRightFolder : kKrIdsBrowseLeftFolder);
    dlg.m_sProfileFolder = g_sProfileFolder;
    return true;
}

// Works on sNew, a copy of the chosen URL; each numbered step sees what the earlier ones made of
// it, so their order matters. "No" or "Cancel" in the first question gives up the whole change,
// while declining a later proposal only keeps the URL as it was. False leaves the job as it was.
bool KrMainFrmCommon::ChangeRootConfirm(CSyncJobFromList* pJob, CBrowseFsDlg10& dlg, const CSyncJob& before) {
    const int nSide = dlg.m_nSide == 1 ? 1 : 0;
    if (dlg.m_nSide != 0 && dlg.m_nSide != 1) {
        NerAssertReport(kSource, __LINE__, 0, u"nSide <= 1", 1);
        return false;
    }
    HWND hOwner = GetWindowHandle();
    CStringW sNew = dlg.m_CurConn.m_Eff_Conn.m_sUrl;
    sNew.Trim();

    // 1. The question, unless the user said not to ask again or no folder was chosen before.
    const CStringW& sLoaded = dlg.m_OrigConn.m_sUrl;
    if (!sLoaded.IsEmpty() && !KrUrlNamesNoServer(sLoaded) && sNew.CompareNoCase(sLoaded) != 0) {
        DWORD dwConfirm = 0;
        NerRegReadDword(dwConfirm, HKEY_CURRENT_USER, kKrBrowseRegKey, kKrChangeRootConfirmValue);
        if (dwConfirm == 0) {
            int32_t nDontAsk = 0;
            const int32_t r =
                KrMsgBox(hOwner,
                         Text(u"Browse_SureAboutChange", u"Are you sure you want to change the sync "
                                                         u"folder?\nChanging sync folder will invalidate job "
                                                         u"path filters,\nit will reset all Auto options "
                                                         u"(you should Analyze and Sync manually first)."),
                         MB_YESNOCANCEL, &nDontAsk);
            // Stored before the answer is looked at, so "don't ask again" is remembered even when
            // the user declines this change.
            NerRegWriteDword(nDontAsk != 0 ? 1 : 0, HKEY_CURRENT_USER, kKrBrowseRegKey,
                             kKrChangeRootConfirmValue);
            if (r != IDYES)
                return false;
        }
    }

    const int nSource = SourceSide(pJob);
    const int nOther = 1 - nSide;

    // 3. A disk root: a folder of its own below it.
    const bool bDiskRoot = IsDiskRoot(KrBrowseLocalForm(sNew)) && !dlg.m_bMultiSelect && nSide != nSource;
    // The browsed side is the destination here, so nOther is the source, whose folder gives the
    // copy its name.
    CStringW sOtherUrl = bDiskRoot ? SideOf(pJob, nOther).GetEffectiveUrl() : CStringW();
    if (bDiskRoot && !sOtherUrl.IsEmpty()) {
        NerRemoveTrailingSlashUrl(sOtherUrl);
        CStringW sOther = KrPathToUrl(sOtherUrl);
        sOther.Remove(u':');
        CStringW sName;
        NerGetFileName(sName, sOther);
        CStringW sRoot = sNew;
        NerRemoveTrailingSlashUrl(sRoot);
        const CStringW sProposal = KrUrlToLocalPath(sRoot + u"/" + sName + u" - Backup");
        const CStringW sAsk =
            Fill(Text(u"Browse_SyncFolderRoot",
                      u"We recommend not to sync to disk root folder, because:\n- there are limitations on "
                      u"how many files "
                      u"and folders you can have in disk root folder,\n- sync folder name would help you "
                      u"identify copy of "
                      u"what folder you keep in there.\nSo we will sync to folder %1 instead. Is this Ok?"),
                 {sProposal});
        if (KrMsgBox(hOwner, sAsk, MB_YESNO | MB_ICONINFORMATION) == IDYES) {
            DWORD eErr = 0;
            CStringW sErr;
            // The folder is made at once, open to its owner only (0700), because the job is to
            // point at something that exists. If that fails, the user sees why and the disk root
            // stays chosen.
            if (NerCreateFolderPath(sProposal, 0700, eErr, sErr))
                sNew = KrPathToUrl(sProposal);
            else
                KrMsgBox(hOwner, u"Cannot create Sync Folder " + sProposal + u":\n" + sErr, MB_ICONERROR);
        }
    }

    // 4. This computer through its own server: the folder directly.
    if (dlg.m_nConnLocality == 3 && sNew.StartsWithNoCase(u"krtp")) {
        CStringW sLower = sNew;
        sLower.MakeLower();
        const int at = sLower.Find(u"file://");
        if (at >= 0) {
            const CStringW sProposal = u"file://" + sNew.Mid(at + 7);
            const CStringW sAsk = Fill(
                Text(
                    u"Browse_Sync_ThisComp",
                    u"You are trying to connect to This Computer via Korvelan Connect. This is inefficient "
                    u"because:\n- it is slower then direct local file system connection using file://,\n- it "
                    u"consumes more resources then direct local file system connection.\nSo we will change "
                    u"this URL to %1. Is this Ok?"),
                {sProposal});
            if (KrMsgBox(hOwner, sAsk, MB_YESNO | MB_ICONINFORMATION) == IDYES)
                sNew = KrPathToUrl(sProposal);
        }
    }

    // 5 and 6. A volume that travels: the profile's written %KRDISK%, a labelled removable one
    // by its label.
    CStringW sLocal = KrBrowseLocalForm(sNew);
    // Taken from the URL as steps 3 and 4 left it. It stays empty for a remote URL, which skips
    // both portable steps.
    const CStringW sVolume = VolumeOf(sLocal);
    bool bPortableDone = false;
    if (NerIsPortableProfile() && !sVolume.IsEmpty()) {
        if (g_sProfileFolder.IsEmpty())
            NerAssertReport(kSource, __LINE__, 0, u"!g_sProfileFolder.IsEmpty()", 1);
        else if (VolumeOf(g_sProfileFolder) == sVolume) {
            sNew = u"file://%KRDISK%" + BelowMount(sLocal, sVolume);
            CStringW sInfo =
                Text(u"Browse_PortableKrDisk",
                     u"Changed portable disk letter to %%KRDISK%% (disk from which Korvelan started), so "
                     u"that it works in another computer");
            // The text carries doubled percent signs as a format string would, but it is not
            // formatted here, so they are halved by hand.
            sInfo.Replace(u"%%", u"%");
            KrMsgBox(hOwner, sInfo, MB_ICONINFORMATION);
            bPortableDone = true;
        }
    }
    if (!bPortableDone && !sVolume.IsEmpty() && NerIsPortableDriveIn(KrBrowseVolumeSources(), sLocal)) {
        CStringW sLabel, sErr;
        NerGetVolumeLabelIn(KrBrowseVolumeSources(), sVolume, sLabel, sErr);
        // A volume without a label cannot be found again by it, so nothing is proposed.
        if (!sLabel.IsEmpty()) {
            const CStringW sName = PortableVolumeName(sLabel);
            // For the label "MY:DISK" and the folder "photos" on it this gives "=MY_DISK:/photos",
            // and for the volume's root "=MY_DISK:".
            const CStringW sPortable = u"=" + sName + u":" + BelowMount(sLocal, sVolume);
            bool bTake = dlg.m_bUsePortablePathSilently != 0;
            if (!bTake) {
                CStringW sAsk =
                    Text(u"Browse_UsePortablePath",
                         u"Removable drive with volume name '%1' has been detected. \nWe propose to use "
                         u"portable folder path\n'%2',\nso that this removable volume will be found even "
                         u"it is mounted on another disk letter");
                sAsk = Fill(sAsk, {sName, sPortable});
                bTake = KrMsgBox(hOwner, sAsk, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
            }
            if (bTake)
                sNew = KrPathToUrl(sPortable);
        }
    }

    // 7. A network share mounted here: its smb:// URL.
    sLocal = KrBrowseLocalForm(sNew);
    CStringW sShare, sMountPoint;
    // sLocal was worked out anew because the portable steps may have rewritten sNew. A mount point
    // that already equals its share has nothing to offer.
    if (CifsShareOf(sLocal, sShare, sMountPoint) && sShare.CompareNoCase(sMountPoint) != 0) {
        // With "//nas/data" mounted at "/mnt/data", the folder "/mnt/data/photos" becomes
        // "//nas/data/photos".
        const CStringW sUncPath = sShare + BelowMount(sLocal, Normal(sMountPoint));
        CStringW sAsk =
            Text(u"Browse_UseUNC_Path", u"Network Share '%1' -> '%2' has been detected.\nWe propose to "
                                        u"use UNC path '%3' instead of letter path '%4'");
        sAsk = Fill(sAsk, {sMountPoint, sShare, sUncPath, sLocal});
        if (KrMsgBox(hOwner, sAsk, MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
            sNew = KrPathToUrl(sUncPath);
    }

    // 8. The prefix the chosen file system asks for.
    if (!dlg.m_sPathSuffix.IsEmpty())
        sNew = KrPathToUrl(dlg.m_sPathSuffix + KrBrowseLocalForm(sNew));

    // The side must take the new connection before anything of the job changes.
    KrFolderCoords coords = dlg.m_CurConn;
    // The rest of the connection stays as the dialog left it; only the URL is replaced by the one
    // the steps above arrived at.
    coords.m_Eff_Conn.m_sUrl = sNew;
    // The registrar writes to this copy, so a refusal leaves the job untouched. At the end only
    // the side is taken from it: assigning the whole copy would bring back the automatic runs and
    // the filters that are changed in between.
    CJobOptions taken = pJob->m_options;
    DWORD eErr = 0;
    CStringW sErr;
    if (!Registrar()(taken, nSide, coords, eErr, sErr)) {
        NerMainLog().Printf(u"Browse Dialog: Cannot Set Account: %s\n", sErr);
        KrMsgBox(hOwner, u"Canot Set Account: " + sErr, MB_ICONERROR);
        return false;
    }

    // 2. The old tree, the automatic runs and the monitors go with the old folder. The view
    // drops its rows before the tree they show goes.
    OnJobSettingsChanged(pJob, u"Changed folder path from Browse dialog");
    pJob->ResetSyncTree();
    NerMainLog().Printf(u"Browse Dialog Commit: job=%s nSide=%d conn_out=[[%s]]\n", pJob->m_options.Name,
                        nSide, coords.Dump());
    KrResetAutoRun(pJob->m_options);
    pJob->StopFileMonitoring(u"Sync Folder Changed", true);

    // 9. The path filters, when the source side was browsed.
    if (dlg.m_bAllowMultiSel) {
        // Rebuilt from the dialog's lists, which replace the old ones. The entries that are not
        // paths survive only because LoadToBrowse put them aside in m_OtherIncludes and
        // m_OtherExcludes. When the destination was browsed, the filters are not touched.
        CJobFilters& filters = pJob->m_options.Filters;
        filters.Included.RemoveAll();
        filters.Excluded.RemoveAll();
        // Without multi-selection the whole folder is meant, so no path filter is written back.
        if (dlg.m_bMultiSelect) {
            const CNerList<CStringW>& selected = dlg.m_tree.m_lstIncludedPaths;
            for (POSITION pos = selected.GetHeadPosition(); pos != nullptr;) {
                const CStringW& sPath = selected.GetNext(pos);
                // An empty path or "/" stands for the whole folder, which needs no include filter,
                // so the list ends there.
                if (sPath.IsEmpty() || sPath == u"/")
                    break;
                // The "path " form is the one KrPlainPathOfFilter takes apart at the next load:
                // "/photos" is stored as "path /photos" and comes back as "/photos".
                filters.Included.AddTail(u"path " + sPath);
            }
            const CNerList<CStringW>& excluded = dlg.m_tree.m_lstExcludedPaths;
            for (POSITION pos = excluded.GetHeadPosition(); pos != nullptr;)
                filters.Excluded.AddTail(u"path " + excluded.GetNext(pos));
        }
        // These go in after the paths, so an entry that stood between two paths moves behind them.
        for (POSITION pos = dlg.m_OtherIncludes.GetHeadPosition(); pos != nullptr;)
            filters.Included.AddTail(dlg.m_OtherIncludes.GetNext(pos));
        for (POSITION pos = dlg.m_OtherExcludes.GetHeadPosition(); pos != nullptr;)
            filters.Excluded.AddTail(dlg.m_OtherExcludes.GetNext(pos));
    }

    // 10 and 11. The side, the list's notifications and the save.
    SideOf(pJob, nSide) = nSide == 1 ? taken.Side2 : taken.Side1;
    CKorvelanSettings& settings = pJob->m_pOwner != nullptr ? *pJob->m_pOwner : KrSettings();
    // The job already holds its new side and filters here, so the old values can come only from
    // "before", which the caller must have copied earlier. The save follows so that it writes the
    // applied state.
    settings.ApplyJobChanges(pJob, before);
    KrSaveJobListOrShowError(settings, u"Browse Dialog: closed by OK");
    NerMainLog().Printf(u"=== Browse Dlg Closed: job=%s side=%d\n", pJob->m_options.Name, nSide);
    return true;
}

} // namespace NER
