// The Job menu's group entries, which move the selected jobs into a user group or out of it, and
// the Tools commands that set up this computer's own server side.
#include "korvelan/main-program/app-info.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/setup/elevated-setup.h"
#include "synclib/startup/policies.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// The set-ups' shared course: the wizard or the elevated copy, not waited for, and one error box
// when it fails.
using SetupEntry = bool (*)(bool, const CStringW&, const CStringW&, HWND, CStringW&);

void RunSetup(KrMainFrmCommon& frame, SetupEntry setup) {
    CStringW sErr;
    if (!setup(false, NerGetDomainUserName(), g_sProfileFolder, frame.GetWindowHandle(), sErr))
        KrMsgBox(frame.GetWindowHandle(), sErr, MB_ICONERROR);
}

} // namespace

LRESULT KrMainFrmCommon::OnGroupEntry(WORD, WORD wID, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Add Job to Group\n");
    OnAddJobToGroup(wID);
    return 0;
}

void KrMainFrmCommon::OnAddJobToGroup(WORD wID) {
    if (KrPolicyOn(u"NoJobListEdit")) {
        NerMainLog().Printf(u"Add/Remove Job to Group prohibited by NoJobListEdit policy\n");
        return;
    }
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, false);
    const auto it = m_groupCommands.find(wID);
    // The menu was built before the group went away: nothing to do, nothing to save.
    CJobGroup* pGroup = it != m_groupCommands.end() ? settings.FindGroup(it->second) : nullptr;
    if (pGroup == nullptr)
        return;
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;) {
        CSyncJobFromList* pJob = jobs.GetNext(pos);
        if (pGroup->JobsInGroup.Contains(pJob->m_options.Name))
            settings.RemoveJobFromGroup(pGroup, pJob);
        else
            settings.AddJobToGroup(pGroup, pJob);
    }
    CStringW sReason;
    sReason.Format(u"Added/Removed Jobs to Groups %s", pGroup->Name);
    KrSaveJobListOrShowError(settings, sReason);
}

LRESULT KrMainFrmCommon::OnSetupConnect(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Setup KR Connect\n");
    RunSetup(*this, &KrElevateServerSetup);
    return 0;
}

LRESULT KrMainFrmCommon::OnSetupRunnerService(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Setup Runner Service\n");
    RunSetup(*this, &KrElevateRunnerSetup);
    return 0;
}

LRESULT KrMainFrmCommon::OnAdvancedServerConfig(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Advanced Server Config\n");
    int32_t nPort = 0;
    {
        NerFileServer& server = KrFileServer();
        CNerLockGuard hold(&server.GetLock());
        nPort = server.m_Settings.m_nWebUiPort;
    }
    CStringW sUrl;
    sUrl.Format(u"http://localhost:%d", nPort);
    CStringW sErr;
    if (!NerShellOpenWithDialog(sUrl, u"open", sErr))
        KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
    return 0;
}

} // namespace NER
