// The new-job flow: the wizard over the main window until a job is made or the user gives up. An
// empty job list keeps the wizard coming back (the program has nothing to show without a job),
// and giving up there asks whether to end the program.
#include "korvelan/main-program/app-info.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/new-job-wizard-dlg.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-stream-layers.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

// The job list makes a job of a template it cannot open from the bare defaults of the template
// type, which copy right to left: a template removed since the wizard listed it is refused here.
bool TemplateReadable(const CStringW& sTemplate, CStringW& sErr) {
    CNerStreamPtr stream;
    DWORD eErr = 0;
    CStringW sOpenErr;
    if (NerOpenReadStream(g_sProfileFolder + kKrTemplatesFolder + u"/" + sTemplate + u".krt", false,
                          CStringA(), stream, eErr, sOpenErr))
        return true;
    sErr = u"Template tic: " + sOpenErr;
    return false;
}

bool QuitPending() {
    MSG msg;
    return ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

} // namespace

CStringW KrMainFrmCommon::RunNewJobWizard() {
    CKorvelanSettings& settings = KrSettings();
    for (;;) {
        CNerRefPtr<CNewJobWizDlg> dlg(new CNewJobWizDlg(settings.GetJobCount() == 0));
        const INT_PTR nResult = dlg->DoModal(GetWindowHandle());
        if (nResult == IDOK) {
            CStringW sErr;
            if (!KrCheckJobName(settings, true, dlg->sName, CStringW(), sErr)) {
                KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
                return CStringW();
            }
            const bool bTemplateOk =
                dlg->nJobType != KR_NEWJOB_TEMPLATE || TemplateReadable(dlg->sTemplate, sErr);
            if (bTemplateOk &&
                settings.CreateJob(dlg->sName, dlg->nJobType, dlg->sTemplate, CStringW(), CStringW(), sErr)) {
                KrSaveJobListOrShowError(settings, u"Created Job " + dlg->sName);
                // The next idle pass starts the first-job hints when this is the only job.
                m_bFirstIdleDone = false;
                return dlg->sName;
            }
            KrMsgBox(GetWindowHandle(), sErr, MB_ICONERROR);
        } else if (QuitPending()) {
            // The program is ending (the session ends, or a quit reached the wizard's loop, which
            // leaves it for the main loop): asking again would only meet the same quit, forever.
            return CStringW();
        } else if (settings.GetJobCount() == 0) {
            const CStringW sAsk = CLocalizedString::LookupPlain(KrFrameTextId(u"Str_NewJobClose"));
            if (KrMsgBox(GetWindowHandle(), sAsk, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
                ::PostMessageW(GetWindowHandle(), WM_CLOSE, 0, 0);
                return CStringW();
            }
        }
        if (settings.GetJobCount() != 0)
            return CStringW();
    }
}

} // namespace NER
