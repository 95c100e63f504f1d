#include "korvelan/main-program/job-folder-commands.h"

#include "korvelan/main-program/app-info.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/policies.h"

namespace NER {

namespace {

constexpr const char* kSource = "job-folder-commands.cpp";
constexpr int kLogChangeListStart = 2039;
constexpr int kLogChangeListEnd = 2044;

KrFolderCoords& SideOf(CSyncJobFromList* pJob, int nSide) {
    return nSide == 0 ? pJob->m_options.Side1 : pJob->m_options.Side2;
}

bool IsLocalUrl(const CStringW& sUrl) {
    return sUrl.StartsWithNoCase(u"file://") || sUrl.StartsWithNoCase(u"smb://");
}

// The opener shows the folder's own names: an encrypted side must be read through krexplorer.
bool OpensInFileManager(const KrFolderCoords& side) {
    return IsLocalUrl(side.m_Eff_Conn.m_sUrl) && !side.m_Eff_Opts.bEncryptFiles &&
           !side.m_Eff_Opts.bEncryptPaths;
}

// The single selected job that is not busy, or null after the refusal's one log line, each
// "<command>: " and its reason. The job's line (szJobLine with its name, when given) is logged
// before the busy test.
CSyncJobFromList* SingleIdleJob(const char16_t* szCommand, const char16_t* szJobLine) {
    CSyncJobFromList* pJob = nullptr;
    KrSettings().GetSingleSelectedJob(pJob);
    if (pJob == nullptr) {
        NerMainLog().Printf(u"%s: No job or Too many selected\n", szCommand);
        return nullptr;
    }
    if (szJobLine != nullptr)
        NerMainLog().Printf(szJobLine, pJob->m_options.Name);
    if (pJob->IsBusy()) {
        NerMainLog().Printf(u"%s: Job is Busy\n", szCommand);
        return nullptr;
    }
    return pJob;
}

CStringW NameOf(const CStringW& sPath) {
    CStringW sName;
    NerGetFileName(sName, sPath);
    return sName;
}

// The newest job log (by modification time, then name) among the regular files "*.log" of the
// folder; a link is passed over, so that no log names a file elsewhere. Nothing for a folder
// that cannot be read.
void FindNewestLog(const CStringW& sFolder, CStringW& sNewest, uint64_t& nNewestTime) {
    CNerList<NerFileInfo> items;
    DWORD eErr = 0;
    CStringW sErr;
    if (sFolder.IsEmpty() || !NerReadFolder(sFolder, items, eErr, sErr))
        return;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        if (!item.m_bFile || item.m_bLink || item.m_bFolder || !item.m_sName.EndsWithNoCase(u".log"))
            continue;
        const DWORD ns = item.m_nModTimeNs == kNerNoSubsecond ? 0 : item.m_nModTimeNs;
        const uint64_t time = static_cast<uint64_t>(item.m_nModTime) * 1000000000ull + ns;
        const CStringW sPath = sFolder + u"/" + item.m_sName;
        if (sNewest.IsEmpty() || time > nNewestTime ||
            (time == nNewestTime && item.m_sName > NameOf(sNewest))) {
            sNewest = sPath;
            nNewestTime = time;
        }
    }
}

// The side's newest job log: the runs write it into the side's mirror folder of the profile,
// and a sync leaves a copy in the side's own state folder, which only a plain local side lets
// this computer read without connecting to it.
bool FindSideJobLog(CSyncJobFromList* pJob, int nSide, const KrFolderCoords& side, CStringW& sLog,
                    CStringW& sErr) {
    CStringW sMirror;
    DWORD eErr = 0;
    if (!KrGetMirrorFolder(pJob, nSide, CStringW(), sMirror, eErr, sErr))
        return false;
    uint64_t nTime = 0;
    sLog.Empty();
    FindNewestLog(sMirror, sLog, nTime);
    CStringW sUrl = side.m_Eff_Conn.m_sUrl;
    NerExpandPathVariables(sUrl);
    const CStringW sLocal = KrUrlToLocalPath(sUrl);
    if (sUrl.StartsWithNoCase(u"file://") && sLocal.StartsWith(u"/") && OpensInFileManager(side)) {
        CStringW sRoot = sLocal;
        NerRemoveTrailingSlash(sRoot);
        FindNewestLog(sRoot + u"/_krdata_", sLog, nTime);
    }
    if (sLog.IsEmpty()) {
        sErr = u"No job log of this side in " + sMirror;
        return false;
    }
    return true;
}

} // namespace

LRESULT KrMainFrmCommon::OnOpenSideInExplorer(WORD, WORD wID, HWND, BOOL&) {
    int nSide = 0;
    if (wID == kCmdOpenJobLeft) {
        nSide = 0;
    } else if (wID == kCmdOpenJobRight) {
        nSide = 1;
    } else {
        NerAssertReport(kSource, __LINE__, 0, u"wID == ID_OPEN_JOB_LEFT || wID == ID_OPEN_JOB_RIGHT", 0);
        return 0;
    }
    CSyncJobFromList* pJob = KrSettings().GetCurrentJob();
    if (pJob == nullptr) {
        NerAssertReport(kSource, __LINE__, 0, u"pJob != NULL", 0);
        return 0;
    }
    KrFolderCoords side = SideOf(pJob, nSide);
    DWORD eErr = 0;
    CStringW sErr;
    if (!side.m_sAcctKeyA.IsEmpty() && !side.m_sAcctUrl.IsEmpty() &&
        !KrAccounts().LookupFolder(side, eErr, sErr)) {
        KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
        return 0;
    }
    const CStringW sExplorer = KrCompanionProgramPath(kKrExplorerProgramName);
    if (!NerPathExists(sExplorer)) {
        NerAssertReport(kSource, __LINE__, 0, u"NerPathExists(sExplorer)", 0);
        return 0;
    }
    IKrProgramStarter& starter = KrProgramStarter();
    if (OpensInFileManager(side)) {
        KrFileSys* pMade = nullptr;
        const bool bConnected = KrResolveConnectFS(pMade, side, pJob->GetProgress(), eErr, sErr);
        KrFileSysPtr fs(pMade);
        if (!bConnected) {
            KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
            return 0;
        }
        const CStringW sFolder = KrUrlToLocalPath(fs->MakeTargetPath(CStringW()));
        fs->Close();
        if (!starter.Open(sFolder, u"open", sErr))
            KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
        return 0;
    }
    KrConnOptsList record;
    record.m_Conn = side.m_Eff_Conn;
    record.m_Opts = side.m_Eff_Opts;
    if (!KrStartExplorerAt(sExplorer, record, true, sErr))
        KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
    return 0;
}

LRESULT KrMainFrmCommon::OnSwapSides(WORD, WORD, HWND, BOOL&) {
    if (KrPolicyOn(u"NoJobEdit")) {
        NerMainLog().Printf(u"Job Swap Sides prohibited by NoJobEdit policy\n");
        return 0;
    }
    CSyncJobFromList* pJob = SingleIdleJob(u"Swap Sides", u"Job '%s': Swap Sides\n");
    if (pJob == nullptr)
        return 0;
    CKorvelanSettings& settings = KrSettings();
    const CSyncJob before(*pJob);
    KrSwapSides(pJob->m_options);
    // The view drops its rows before the tree they show goes; a job without a view loses its
    // tree here all the same.
    OnJobSettingsChanged(pJob, u"Swap job sides");
    pJob->ResetSyncTree();
    settings.SetJobRunState(pJob, RUN_state_not_analyzed, RUN_result_null);
    settings.ApplyJobChanges(pJob, before);
    KrSaveJobListOrShowError(settings, u"Swap Job Sides");
    return 0;
}

LRESULT KrMainFrmCommon::OnOpenLog(WORD, WORD wID, HWND, BOOL&) {
    CSyncJobFromList* pJob = SingleIdleJob(u"Open Log", nullptr);
    if (pJob == nullptr)
        return 0;
    const int nSide = wID == kCmdJobOpenLogLeft ? 0 : 1;
    NerMainLog().Printf(u"Job '%s': Open Log: nSide=%d\n", pJob->m_options.Name, nSide);
    KrFolderCoords side = SideOf(pJob, nSide);
    DWORD eErr = 0;
    CStringW sErr;
    CStringW sLog;
    if (!side.ResolveAccount(eErr, sErr) || !FindSideJobLog(pJob, nSide, side, sLog, sErr) ||
        !KrProgramStarter().Open(sLog, u"open", sErr))
        KrMsgBox(GetWindowHandle(), u"Cannot execute Log Viewer: " + sErr, MB_ICONERROR);
    return 0;
}

LRESULT KrMainFrmCommon::OnListChanges(WORD, WORD, HWND, BOOL&) {
    CSyncJobFromList* pJob = SingleIdleJob(u"List Changes", u"Job '%s': List of Changes\n");
    if (pJob == nullptr)
        return 0;
    // The job's view is the sink that writes the job's log lines into its files.
    GetJobViewWindow(KrSettings().GetJobIndex(pJob), pJob, true);
    pJob->CloseJobLogs();
    for (int nSide = 0; nSide < 2; ++nSide) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!pJob->PrepareSideLogFolder(nSide, eErr, sErr)) {
            KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
            return 0;
        }
    }
    pJob->MakeJobLogName(u".change-list", false, false);
    pJob->AddLogLine(0, kLogChangeListStart, u"=== Change List Start ===\n");
    if (const KrSyncTreeNode* pRoot = pJob->GetTree())
        DumpSyncTreeActions(pRoot, *pJob, 0);
    pJob->AddLogLine(0, kLogChangeListEnd, u"=== Change List End ===\n");
    pJob->FlushLogs();
    pJob->CloseJobLogs();
    return 0;
}

} // namespace NER
