/*
 * Carries jobs between the program's list, job-list files and the job server. Both exports end in
 * ExportJobsToFile, which asks for a name and writes the list it is given: the live settings, or a
 * temporary list of copied jobs. Import first fills an empty list and account store through
 * KrReadImportFile, then merges them into the live settings, saves and shows the result. The file
 * dialogs share m_sImportExportFolder, which the registry value overrides whenever it can be read.
 * Uploads use no file and call the server directly.
 */
#include "korvelan/main-program/job-export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "korvelan/main-program/app-info.h"
#include "korvelan/main-program/import-result-dialog.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys/core/AccountManager.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform/xdgfolders.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/startup/policies.h"
#include "windows-gui/gui/NerShellUtil.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kKrProgramKey = u"Software\\Nerin Systems\\Korvelan";
// Passed to Printf as the format itself, so the text must hold no percent sign.
constexpr const char16_t* kExportRefused = u"Job Export disabled by policy NoJobExport\n";

// The length test comes first so that Mid never gets a negative start. "a.tix" has 5 characters,
// and Mid(1) gives ".tix". The case must match too: "a.TIX" is not accepted.
bool EndsWithTix(const CStringW& sPath) {
    const int n = sPath.GetLength();
    return n >= 4 && sPath.Mid(n - 4) == u".tix";
}

// Opens the file to import as a plain stream. Anything but a regular file is refused before it
// is opened: opening a pipe waits for a writer that may never come.
bool OpenImportStream(const CStringW& sPath, CNerStreamPtr& stream, CStringW& sErr) {
    // stat follows symbolic links, so a link to a regular file passes the test below.
    struct stat st {};
    DWORD eErr = 0;
    CStringW sWhy;
    if (::stat(NerPathToNative(sPath).GetString(), &st) != 0) {
        sWhy = NerUtf8ToWide(CStringA(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        sWhy = u"not a regular file: " + sPath;
    } else if (NerOpenReadStream(sPath, false, CStringA(), stream, eErr, sWhy)) {
        return true;
    }
    // Reached by the three failures alike, each of which has left its reason in sWhy.
    sErr = u"Cannot Open import: " + sWhy;
    return false;
}

// Errors of the close are dropped: the stream was only read, so no data can be lost by it.
void CloseStream(CNerStreamPtr& stream) {
    DWORD eErr = 0;
    CStringW sErr;
    stream->Close(eErr, sErr);
}

void ShowError(HWND hOwner, const CStringW& sErr) {
    KrMsgBox(hOwner, sErr, MB_ICONERROR);
}

} // namespace

// ---- the shared pieces --------------------------------------------------------------------------

CStringW KrJobListFilter() {
    // The length 6 is given because the second text begins with a zero: one zero and the five
    // characters of "*.tix". Without it the text would end at once and the pattern would be lost.
    return CStringW(u"Korvelan Job List (*.tix)") + CStringW(u"\0*.tix", 6);
}

CStringW KrImpExpInitialFolder(CStringW& sFolder) {
    CStringW sValue;
    CStringW sErr;
    // A value that can be read replaces the folder passed in, so the folder remembered by the
    // running program counts only when this read fails.
    if (NerRegReadStringEx(sValue, HKEY_CURRENT_USER, kKrProgramKey, kKrImpExpPathValue, 0, sErr))
        sFolder = sValue;
    if (!sFolder.IsEmpty())
        sFolder.Replace(u"\\", u"/");
    if (NerIsFullPath(sFolder))
        return sFolder;
    std::string documents, why;
    // The Documents folder is returned without being stored in sFolder. When it cannot be found
    // either, the result is empty.
    if (!NerXdgSpecialFolder(CSIDL_PERSONAL, documents, why))
        return CStringW();
    return NerPathFromNative(documents.c_str(), static_cast<int>(documents.size()));
}

// "/home/a/x.tix" gives "/home/a". A name without a slash gives an empty text, and so does a file
// directly under the root.
CStringW KrImpExpFolderOf(const CStringW& sPath) {
    const int nSlash = sPath.ReverseFind(u'/');
    return nSlash >= 0 ? sPath.Left(nSlash) : CStringW();
}

void KrSaveImpExpPath(const CStringW& sFolder) {
    NerRegWriteString(sFolder, HKEY_CURRENT_USER, kKrProgramKey, kKrImpExpPathValue);
}

// sFolder may change even when the user cancels, since the start folder is worked out before the
// dialog opens.
bool KrJobListFileDialog(bool bOpen, HWND hOwner, CStringW& sFolder, CStringW& sPath) {
    const CStringW sInitial = KrImpExpInitialFolder(sFolder);
    return NerFileOpenDialog(bOpen, kKrJobListExtension, CStringW(),
                             bOpen ? kKrImportDialogFlags : kKrExportDialogFlags, KrJobListFilter(), sInitial,
                             hOwner, sPath);
}

bool KrReadImportFile(const CStringW& sPath, CKorvelanSettings& settings, AccountManager& accounts,
                      CStringW& sErr) {
    CNerStreamPtr stream;
    if (!OpenImportStream(sPath, stream, sErr))
        return false;
    DWORD eErr = 0;
    CStringW sTixErr;
    const bool bTix = KrSettingsGetTix(settings, accounts, *stream, eErr, sTixErr);
    // Closed before the outcome is looked at, so that success and failure both release the file.
    CloseStream(stream);
    if (bTix)
        return true;
    // A failed read leaves what it read up to the failure: none of it may reach the merge.
    KrSettingsAccess::RemoveAllJobs(settings);
    KrSettingsAccess::RemoveAllGroups(settings);
    accounts.Clear();
    // The first attempt has already consumed the stream, so the second format needs a new one that
    // starts at the first byte.
    if (!OpenImportStream(sPath, stream, sErr))
        return false;
    CStringW sOldErr;
    const bool bOld = KrSettingsGetJobSequenceTix(settings, *stream, eErr, sOldErr);
    CloseStream(stream);
    if (bOld)
        return true;
    // The accounts need no second clearing: the older format's reader is not given them.
    KrSettingsAccess::RemoveAllJobs(settings);
    KrSettingsAccess::RemoveAllGroups(settings);
    // Both reasons are kept, because at this point it is not known which of the two formats the
    // file was meant to have.
    sErr = u"Cannot Parse Import File: " + sTixErr + u"; Old Format Error: " + sOldErr;
    return false;
}

// A row "JOB a" with "OK" counts; a skipped job or a row whose title does not begin with "JOB "
// does not.
int KrCountImportedJobs(const KrImportResults& results) {
    int n = 0;
    for (POSITION pos = results.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = results.GetNext(pos);
        if (pPair->m_key.StartsWith(u"JOB ") && pPair->m_value.StartsWith(u"OK"))
            ++n;
    }
    return n;
}

// ---- the commands -------------------------------------------------------------------------------

bool KrMainFrmCommon::ExportJobsToFile(CKorvelanSettings& settings, bool bFixAccountKeys, CStringW& sErr) {
    CStringW sPath;
    // Cancelling returns true with sErr empty, so the callers show no error box. False is kept for
    // a real failure and comes with a text in sErr.
    if (!KrJobListFileDialog(false, GetWindowHandle(), m_sImportExportFolder, sPath))
        return true;
    // Remembered before the name is checked, so after a refused name the next dialog can start in
    // the same folder.
    m_sImportExportFolder = KrImpExpFolderOf(sPath);
    KrSaveImpExpPath(m_sImportExportFolder);
    // The job-list writer takes the readable form from the name; any other name would get the
    // program's own record, which no import reads.
    if (!EndsWithTix(sPath)) {
        sErr = u"Cannot Export: the file name must end in \".tix\": " + sPath;
        return false;
    }
    DWORD eErr = 0;
    CStringW sWhy;
    if (!SaveJobsGroupsOptionsAccounts(settings, sPath, u"Export", bFixAccountKeys, false, eErr, sWhy)) {
        sErr = u"Cannot Export: " + sWhy;
        return false;
    }
    return true;
}

LRESULT KrMainFrmCommon::OnExportAllJobs(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Export All Jobs\n");
    if (KrPolicyOn(u"NoJobExport")) {
        NerMainLog().Printf(kExportRefused);
        return 0;
    }
    CStringW sErr;
    if (!ExportJobsToFile(KrSettings(), true, sErr))
        ShowError(GetWindowHandle(), sErr);
    return 0;
}

LRESULT KrMainFrmCommon::OnExportJobs(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Export Selected Jobs\n");
    if (KrPolicyOn(u"NoJobExport")) {
        NerMainLog().Printf(kExportRefused);
        return 0;
    }
    // The readable form carries the program's server accounts and bookmarks with the jobs.
    CKorvelanSettings exported;
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, true);
    CJobGroup* pGroup = settings.GetCurrentGroup();
    // A current group with no current job means the group itself is exported, together with its
    // members. Otherwise only the selected jobs go out, without any group.
    if (pGroup != nullptr && settings.GetCurrentJob() == nullptr) {
        exported.PutGroupCopy(*pGroup);
        for (POSITION pos = pGroup->JobsInGroup.GetStartPosition(); pos != nullptr;) {
            const CStringW& sName = pGroup->JobsInGroup.GetNext(pos);
            // Members are held by name, and a name that no longer has a job is skipped. The job is
            // copied so that the temporary list never shares an object with the live one.
            if (CSyncJobFromList* pJob = settings.FindJobByName(sName))
                exported.AppendLoadedJob(new CSyncJobFromList(*pJob));
        }
    } else {
        // GetNext moves pos on as it returns the job, which is why the loop has no step of its
        // own.
        for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;)
            exported.AppendLoadedJob(new CSyncJobFromList(*jobs.GetNext(pos)));
    }
    CStringW sErr;
    if (!ExportJobsToFile(exported, false, sErr))
        ShowError(GetWindowHandle(), sErr);
    return 0;
}

LRESULT KrMainFrmCommon::OnImportJobs(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Import Jobs\n");
    if (KrPolicyOn(u"NoJobImport")) {
        NerMainLog().Printf(u"Job Import disabled by policy NoJobImport\n");
        return 0;
    }
    // Import adds to the job list, so the policy against editing the list forbids it as well as
    // its own policy.
    if (KrPolicyOn(u"NoJobListEdit")) {
        NerMainLog().Printf(u"Job Import disabled by policy NoJobListEdit\n");
        return 0;
    }
    CStringW sPath;
    if (!KrJobListFileDialog(true, GetWindowHandle(), m_sImportExportFolder, sPath))
        return 0;
    // Only this run remembers the folder of an import; the registry keeps the last export's.
    m_sImportExportFolder = KrImpExpFolderOf(sPath);

    // The file is read into separate objects, so one that cannot be parsed leaves the program's
    // own list untouched.
    CKorvelanSettings imported;
    AccountManager accounts;
    CStringW sErr;
    if (!KrReadImportFile(sPath, imported, accounts, sErr)) {
        ShowError(GetWindowHandle(), sErr);
        return 0;
    }
    KrImportResults results;
    DWORD eErr = 0;
    CStringW sWhy;
    // The merge also fills results, from which both the logged count and the result dialog are
    // made. When it fails, the function returns without saving.
    if (!KrImportGroupsJobsAccounts(KrSettings(), imported, accounts, results, eErr, sWhy)) {
        ShowError(GetWindowHandle(), u"Cannot Import: " + sWhy);
        return 0;
    }
    // Saved before the dialog is shown, because DoModal does not return until the user closes it.
    KrSaveJobListOrShowError(u"Imported Jobs");
    NerMainLog().Printf(u"Imported %d jobs from file '%s'.\n", KrCountImportedJobs(results), sPath);
    CNerRefPtr<CImportResultDlg> dialog(new CImportResultDlg(results));
    dialog->DoModal(GetWindowHandle());
    return 0;
}

LRESULT KrMainFrmCommon::OnUploadJobs(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Upload Jobs\n");
    CKorvelanSettings& settings = KrSettings();
    CNerList<CSyncJobFromList*> jobs;
    settings.GetSelectedJobs(jobs, true);
    // Starts false so that an empty selection does not report success. The loop stops at the first
    // failure, so true after it means that every selected job was uploaded.
    bool bLastOk = false;
    for (POSITION pos = jobs.GetHeadPosition(); pos != nullptr;) {
        CSyncJobFromList* pJob = jobs.GetNext(pos);
        CStringA sAnswer;
        DWORD eErr = 0;
        CStringW sErr;
        // One call for each job: when the third of five fails, the first two have already been
        // sent and the last two are not tried.
        bLastOk = KrUploadToJobServer(settings, sAnswer, pJob, eErr, sErr);
        if (!bLastOk) {
            ShowError(GetWindowHandle(), sErr);
            break;
        }
    }
    if (bLastOk)
        KrMsgBox(GetWindowHandle(), u"Jobs Uploaded OK", 0);
    return 0;
}

LRESULT KrMainFrmCommon::OnUploadAccounts(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Tools -> Upload Accounts\n");
    CStringA sAnswer;
    DWORD eErr = 0;
    CStringW sErr;
    // A null job in place of a selected one makes this the upload of the accounts. The server's
    // answer is UTF-8 and is converted before it is shown.
    if (KrUploadToJobServer(KrSettings(), sAnswer, nullptr, eErr, sErr))
        KrMsgBox(GetWindowHandle(), u"Server says: " + NerUtf8ToWide(sAnswer), 0);
    else
        ShowError(GetWindowHandle(), sErr);
    return 0;
}

} // namespace NER
