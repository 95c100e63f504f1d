/*
 * Turns the user's command into one diagnostic zip that is built, uploaded and followed up in a
 * single synchronous pass. OnSupportTicket picks the zip's path and owns the progress window, and
 * KrSendSupportTicket does the work. The log folders must be registered before the zip is made;
 * upload and browser follow in that order, and the first failure ends the run. CProgressText
 * carries the step texts to the window. The bool that comes back decides whether the zip is
 * deleted or kept and shown to the user.
 */
#include "korvelan/main-program/support-ticket.h"

#include "korvelan/main-program/progress-dialog.h"
#include "korvelan/main-program/startup.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "platform/clock.h"
#include "portable/base/ner-localize.h"
#include "portable/collections/ner-array.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/decide.h"
#include "synclib/jobs/program-state.h"
#include "windows/system/NerCrashUpload.h"
#include "windows/system/NerDiagZip.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kProfilesKey = u"Software\\Nerin Systems\\Korvelan\\Profiles";
// The error kind of a ticket that cannot be sent for want of a server.
constexpr DWORD kNoServer = 2;

// The zip's steps shown in the progress window's one line.
class CProgressText : public INerDiagnosticProgress {
public:
    explicit CProgressText(CProgressDlg* pDlg) : m_pDlg(pDlg) {}
    void SetStepText(const CStringW& sText) override {
        // Tested at every step: without a dialog, or with one whose window was not created, the
        // text is dropped and the work goes on.
        if (m_pDlg != nullptr && m_pDlg->m_hWnd != nullptr)
            ::SetDlgItemTextW(m_pDlg->m_hWnd, CProgressDlg::kIdText, sText.GetString());
    }

private:
    // Borrowed, may be null; the dialog must outlive this object.
    CProgressDlg* m_pDlg;
};

// Every profile folder the machine's record names joins the zip's folders (their log files).
void AddProfileFolders(CStringW& sErr) {
    CSafeRegKey key;
    CStringW sKeyErr;
    if (!key.Open(HKEY_LOCAL_MACHINE, kProfilesKey, sKeyErr)) {
        sErr = u"Cannot open registry Profiles: " + sKeyErr;
        return;
    }
    CNerArray<CStringW> names;
    const bool bRead = key.GetValueNames(names, sKeyErr);
    // The folders are the names of the values, not their data. The key's default value has an
    // empty name and is skipped. The loop runs before bRead is tested, so names delivered by a
    // read that failed part-way still join the zip.
    for (size_t i = 0; i < names.GetCount(); ++i)
        if (!names[i].IsEmpty())
            NerAddDiagnosticPath(names[i]);
    if (!bRead)
        sErr = u"Cannot read registry Jobs: " + sKeyErr;
}

} // namespace

// A zip failure leaves eErr as the caller set it, so the caller starts it at 0. Because sErr may
// hold text even on success, the returned bool alone tells the outcome.
bool KrSendSupportTicket(const CStringW& sZipPath, CProgressDlg* pProgress, DWORD& eErr, CStringW& sErr) {
    AddProfileFolders(sErr);
    // Only root writes the machine's record: a user's own profile is named here.
    if (!g_sProfileFolder.IsEmpty())
        NerAddDiagnosticPath(g_sProfileFolder);
    CProgressText progress(pProgress);
    CStringW sZipErr;
    if (!NerCreateDiagnosticZip(&progress, sZipPath, CStringW(), CStringW(), sZipErr)) {
        sErr = u"Cannot create ZIP file with logs: " + sZipErr;
        return false;
    }

    progress.SetStepText(u"Sending Diagnostic file to Korvelan server");
    const CStringW sServer = KrServiceDefault(kKrSupportServer);
    if (sServer.IsEmpty()) {
        eErr = kNoServer;
        sErr = CStringW(u"Cannot send ZIP file with logs: the support server is not set: the machine setting \"") +
               kKrSupportServer + u"\" under Software\\Nerin Systems\\Korvelan names it";
        return false;
    }
    CStringA sPathA;
    // Two letters of the language are sent: "de-DE" gives "?lang=de&log_attached=yes". The
    // temporary UTF-8 string lives until the end of this statement, long enough for the pointer
    // passed to Format.
    sPathA.Format("/php/krss/main/?lang=%s&log_attached=yes", NerWideToUtf8(g_sCurrentLanguage.Left(2)).GetString());
    CStringA sAnswerA;
    CStringW sSendErr;
    if (!KrUploadDiagnosticZip(NerWideToUtf8(sServer), sPathA, sZipPath, sAnswerA, eErr, sSendErr)) {
        sErr = u"Cannot send ZIP file with logs: " + sSendErr;
        return false;
    }

    const CStringW sAnswer = NerUtf8ToWide(sAnswerA);
    // The answer is the server's: only a web address goes to the opener, which would run a
    // file or another scheme.
    if (sAnswer.Left(4) == u"http" && KrIsWebAddress(sAnswer)) {
        progress.SetStepText(u"Creating a ticket in Korvelan Support System");
        CStringW sOpenErr;
        if (KrProgramStarter().Open(sAnswer, u"open", sOpenErr))
            return true;
        sErr = u"Cannot open support URL to send ZIP file with logs: " + sOpenErr;
        return false;
    }
    sErr = u"Korvelan Server did not accept the ZIP file with logs: Server Said:\n" + sAnswer;
    return false;
}

LRESULT KrMainFrmCommon::OnSupportTicket(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"The create support ticket dialog is opening.\n");
    CStringW sFolder;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerGetTempFolder(sFolder, eErr, sErr) || sFolder.IsEmpty())
        return 0;
    CStringW sStamp;
    NerFormatTime(NerPlatformNow(), sStamp, u"-%Y-%m-%d-%H-%M-%S");
    const CStringW sZipPath = sFolder + u"/Korvelan" + sStamp + u".zip";

    CProgressDlg progress;
    progress.Create(::GetParent(GetWindowHandle()));
    // The temporary folder call used the same two variables, so they are reset before the ticket
    // reports through them.
    eErr = 0;
    sErr.Empty();
    if (KrSendSupportTicket(sZipPath, &progress, eErr, sErr)) {
        // True means that the upload and the opening of the page both succeeded, so the local copy
        // is no longer needed. If just the browser fails, the zip is kept although the server
        // already has it.
        NerDeleteFileQuiet(sZipPath);
        NerMainLog().Printf(u"The create support ticket dialog closed.\n");
    } else {
        // The zip stays in the temporary folder for the user to send.
        CStringW sText;
        sText.Format(u"%s:\n%s", sZipPath.GetString(), sErr.GetString());
        sText += CStringW(u"\n\nPlease e-mail this error text and ZIP file to ") + kKrSupportAddress;
        KrMsgBox(GetWindowHandle(), sText, MB_ICONERROR);
    }
    // Reached after both outcomes, so the progress window stays up behind the error box and is
    // gone before its local object ends.
    if (progress.m_hWnd != nullptr && ::IsWindow(progress.m_hWnd))
        progress.DestroyWindow();
    return 0;
}

} // namespace NER
