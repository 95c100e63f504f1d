// The runner's hooks: the defaults and the set in use.
#include "kr-runner/runner/runner-hooks.h"

#include <unistd.h>

#include <mutex>

#include "kr-runner/runner/job-runners.h"
#include "kr-runner/runner/main-frame.h"
#include "kr-runner/runner/runner-boxes.h"
#include "platform-gui/backend/layer.h"
#include "portable/system/ner-log.h"
#include "synclib/jobs/program-state.h"
#include "synclib/startup/filesys-init.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// Zero and negative waits return at once; cast to unsigned, -1 would become a wait of 4294967295
// seconds. A signal may end ::sleep early, which the plain frame copes with by reading its clock
// again.
void DefaultSleep(int64_t seconds) {
    if (seconds > 0)
        ::sleep(static_cast<unsigned>(seconds));
}

UINT KrRunnerBoxType(KrRunnerBoxIcon icon) {
    switch (icon) {
    case KR_RUNNER_BOX_ERROR:
        return MB_OK | MB_ICONERROR;
    case KR_RUNNER_BOX_WARNING:
        return MB_OK | MB_ICONWARNING;
    case KR_RUNNER_BOX_INFO:
        // Shares the return below with any value outside the enum, so an unknown icon still gets
        // an information box.
        break;
    }
    return MB_OK | MB_ICONINFORMATION;
}

KrRunnerHooks& InUse() {
    // Built on the first call and kept for the life of the process; KrRunnerHooksInUse and
    // KrSetRunnerHooks both work on this one object.
    static KrRunnerHooks hooks = KrDefaultRunnerHooks();
    return hooks;
}

} // namespace

KrRunnerHooks KrDefaultRunnerHooks() {
    KrRunnerHooks hooks;
    hooks.showBox = [](const CStringW& sText, KrRunnerBoxIcon icon) {
        // Before the window layer is up (a start that fails early) the log is all there is.
        if (gui::NerGuiGetBackend() == nullptr) {
            NerMainLog().Printf(u"=== Kr-Runner message (%d): %s\n", static_cast<int32_t>(icon), sText);
            return;
        }
        // The null owner lets ShowRunnerBox pick the registered main window; the pressed button is
        // not passed on.
        KrRunnerMessageBoxTimeout(nullptr, sText, KrRunnerBoxType(icon));
    };
    hooks.askYesNo = [](const CStringW& sQuestion) {
        if (gui::NerGuiGetBackend() == nullptr) {
            NerMainLog().Printf(u"=== Kr-Runner question without a screen, taken as No: %s\n", sQuestion);
            return false;
        }
        // This box has no timeout, so the caller is held until the box closes; any result but
        // IDYES counts as No.
        return KrRunnerMessageBox(nullptr, sQuestion, MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    hooks.initFileSystems = [](DWORD& eErr, CStringW& sErr) {
        // The profile folder is read when the hook runs, not when the set is made.
        return KrFileSysInit(g_sProfileFolder, true, true, eErr, sErr);
    };
    hooks.startProgram = [](const CStringW& sProgram, const CStringW& sParameters, CStringW& sErr) {
        DWORD code = 0;
        return NerShellEx(sProgram, nullptr, sParameters.GetString(), false, false, nullptr, nullptr, code, sErr);
    };
    hooks.sleep = &DefaultSleep;
    hooks.createFrame = [](CStringW& sErr) { return KrRunnerCreateMainFrame(sErr); };
    hooks.programPath = [](CStringW& sPath, CStringW& sErr) { return NerGetProgramPath(sPath, sErr); };
    return hooks;
}

std::unique_ptr<IKrRunnerFrame> KrRunnerCreatePlainFrame() {
    return std::make_unique<CKrRunnerPlainFrame>(&DefaultSleep, [](const CStringW& sText, KrRunnerBoxIcon icon) {
        // Looked up at each box, so hooks set after the frame was made still apply to its boxes.
        KrRunnerHooksInUse().showBox(sText, icon);
    });
}

const KrRunnerHooks& KrRunnerHooksInUse() {
    return InUse();
}

void KrSetRunnerHooks(const KrRunnerHooks& hooks) {
    KrRunnerHooks defaults = KrDefaultRunnerHooks();
    KrRunnerHooks& use = InUse();
    // Overwrites the shared object in place: references handed out by KrRunnerHooksInUse see the
    // new set, so no hook may be running meanwhile.
    use = hooks;
    // A hook left empty keeps its default.
    if (!use.showBox)
        use.showBox = defaults.showBox;
    if (!use.initFileSystems)
        use.initFileSystems = defaults.initFileSystems;
    if (!use.startProgram)
        use.startProgram = defaults.startProgram;
    if (!use.sleep)
        use.sleep = defaults.sleep;
    if (!use.createFrame)
        use.createFrame = defaults.createFrame;
    if (!use.programPath)
        use.programPath = defaults.programPath;
}

} // namespace NER
