/*
 * Runs the program options dialog from the main window and carries out what the user confirmed.
 * OnProgramOptions copies the current options, runs the dialog and, on IDOK, hands the copy to
 * OnProgramOptionsChanged, which compares it with the live settings to decide which steps are due.
 * Values outside those settings travel in the shared KrProgOptionsDlgData record:
 * ReadDisplaySettings fills its display part before the dialog shows, and the command writes that
 * part back to the registry afterwards.
 */
#include "korvelan/main-program/program-options-command.h"

#include "korvelan/main-program/program-options-data.h"
#include "korvelan/main-program/program-options-steps.h"
#include "korvelan/options/program-options-dlg.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-user.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/global-progress.h"
#include "synclib/startup/policies.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr uint32_t kBoxSeconds = 30;
constexpr const char16_t* kNoAnimationsValue = u"Str_NoAnimations";

// Null selects the real dialog, so RunDialog needs no set-up in normal use.
KrProgramOptionsDialogRunner g_pDialogRunner = nullptr;

// The sync tree's display settings as the dialog shows them: the density 16 or 19 as stored,
// 22 for anything else; the animations off while the value is not 0.
void ReadDisplaySettings() {
    KrProgOptionsData& data = KrProgOptionsDlgData();
    // Zero is neither 16 nor 19, so the density becomes 22 when the read leaves it alone. A stored
    // 19 stays 19, while a stored 20 also becomes 22.
    DWORD dwDensity = 0;
    NerRegReadDword(dwDensity, HKEY_CURRENT_USER, kSyncTreeRegKey, kSyncTreeDensityValue);
    data.nTreeDensity = dwDensity == 16 || dwDensity == 19 ? static_cast<int32_t>(dwDensity) : 22;
    DWORD dwNoAnimations = 0;
    NerRegReadDword(dwNoAnimations, HKEY_CURRENT_USER, kSyncTreeRegKey, kNoAnimationsValue);
    KrSetNoAnimations(dwNoAnimations != 0);
    data.bNoAnimations = dwNoAnimations != 0;
}

INT_PTR RunDialog(HWND hOwner) {
    return g_pDialogRunner != nullptr ? g_pDialogRunner(hOwner, &ReadDisplaySettings)
                                      : KrRunProgramOptionsDialog(hOwner, &ReadDisplaySettings);
}

} // namespace

KrProgramOptionsDialogRunner KrSetProgramOptionsDialogRunnerForTests(KrProgramOptionsDialogRunner pRunner) {
    KrProgramOptionsDialogRunner pOld = g_pDialogRunner;
    g_pDialogRunner = pRunner;
    return pOld;
}

void KrMainFrmCommon::OnProgramOptions() {
    NerMainLog().Printf(u"Open Program Options (tables) dialog\n");
    if (KrPolicyOn(u"NoProgramOptions")) {
        NerMainLog().Printf(u"Program Options dialog prohibited by NoProgramOptions policy\n");
        return;
    }
    // This has to be a copy made before the dialog runs. A reference would compare the settings
    // with themselves later, and no change would be found.
    const ProgramOptions before(KrSettings().m_ProgOptions);
    CStringW sErr;
    if (RunDialog(GetWindowHandle()) == IDOK) {
        // The call reports no result, so the density and the animation switch below are stored
        // even when it stopped early at a failed apply or save.
        OnProgramOptionsChanged(before, sErr);
        const KrProgOptionsData& data = KrProgOptionsDlgData();
        NerRegWriteDword(static_cast<DWORD>(data.nTreeDensity), HKEY_CURRENT_USER, kSyncTreeRegKey,
                         kSyncTreeDensityValue);
        KrSetNoAnimations(data.bNoAnimations);
        NerRegWriteDword(data.bNoAnimations ? 1 : 0, HKEY_CURRENT_USER, kSyncTreeRegKey, kNoAnimationsValue);
    }
    NerMainLog().Printf(u"Close Program Options dialog\n");
}

void KrMainFrmCommon::OnProgramOptionsChanged(const ProgramOptions& before, CStringW& sErr) {
    CKorvelanSettings& settings = KrSettings();
    ProgramOptions& o = settings.m_ProgOptions;
    const HWND hOwner = GetWindowHandle();
    if (!(o.m_GlobFilter == before.m_GlobFilter))
        OnGlobalFiltersChanged();
    // The sync library takes the options before the clean-up, which reads its retention: a
    // shorter retention then removes what it no longer keeps at once.
    KrSetSyncLibOptsFromGlobal(settings);
    // Any difference counts, not only a shorter retention: going from 30 days to 10 and from 10 to
    // 30 both run the clean-up.
    if (o.m_nRetainLogsDays != before.m_nRetainLogsDays)
        KrCleanUpOldLogsAndMirrors(true);

    DWORD eErr = 0;
    // Apply comes before the save, so a log folder that cannot be switched to ends the command
    // here, before the save, the proxy and the server step.
    if (!KrProgOptionsDlgData().Apply(o, eErr, sErr)) {
        KrMsgBoxTimeout(hOwner, u"Cannot SaveLocalData: " + sErr, MB_ICONERROR, kBoxSeconds);
        return;
    }
    if (!SaveProgramOptions(u"User saved Global Options", &sErr)) {
        KrMsgBoxTimeout(hOwner, u"Cannot Save Options: " + sErr, MB_ICONERROR, kBoxSeconds);
        return;
    }
    // There is no return here: the options are already saved, and the server still has to hear of
    // them when the proxy fails.
    if (!NerSetAndTestEffectiveProxy(o.m_proxy, true, true, &KrGlobalProgress(), eErr, sErr))
        NerMainLog().Printf(u"NerSetAndTestEffectiveProxy: err=%s\n", sErr);
    if (KrProgramOptionsStepTable().pNotifyServerOptionsChanged(o, NerGetUserName(), eErr, sErr))
        NerMainLog().Printf(u"=== Server Options changed, kr-server updated\n");
    else
        KrMsgBoxTimeout(hOwner, u"Cannot ReStart kr-server: " + sErr, MB_ICONERROR, kBoxSeconds);
}

} // namespace NER
