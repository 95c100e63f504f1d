// Export, import and upload of jobs: the pieces the Tools and Group menus' commands share (the
// file dialog of job-list files, the import/export folder and its registry value, the reading of
// a file to import in its two forms). The commands themselves are members of the common frame
// part (KrMainFrmCommon::OnExportAllJobs and its neighbours, job-export.cpp).
//
// A file to import comes from outside: only a regular file is opened (a pipe or a device would
// hold the window for ever), and the names in it pass the job-name rules in the merge, which
// refuses the rows that break them.
//
// Threads: the UI thread.
#pragma once

#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/import.h"

namespace NER {

class AccountManager;
class CKorvelanSettings;

// The file dialogs of export and import: one filter, the default extension, no initial name.
constexpr const char16_t* kKrJobListExtension = u"tix";
constexpr DWORD kKrExportDialogFlags =
    OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
constexpr DWORD kKrImportDialogFlags =
    OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(kKrExportDialogFlags == 0x80000E && kKrImportDialogFlags == 0x80100C);
// The filter as the dialog takes it: the description and the pattern, separated by a zero.
CStringW KrJobListFilter();

// The user's value that keeps the folder of the last export.
constexpr const char16_t* kKrImpExpPathValue = u"ImpExpPath";

// The folder a dialog of export or import starts in: the folder is read from ImpExpPath (kept as
// it is when the value cannot be read) and its "\" become "/"; a full path is the start, anything
// else gives the user's Documents folder.
CStringW KrImpExpInitialFolder(CStringW& sFolder);
// The folder of a chosen file: the text before its last "/".
CStringW KrImpExpFolderOf(const CStringW& sPath);
// Writes the folder to ImpExpPath, making the key when it is missing.
void KrSaveImpExpPath(const CStringW& sFolder);

// Runs the save (bOpen false) or open dialog of job-list files over the owner, starting in the
// import/export folder; false when cancelled.
bool KrJobListFileDialog(bool bOpen, HWND hOwner, CStringW& sFolder, CStringW& sPath);

// Reads the file to import into the empty job list and account store: the readable form first,
// then the older sequence of jobs. The error texts are those the import shows ("Cannot Open
// import: ...", "Cannot Parse Import File: ...; Old Format Error: ...").
bool KrReadImportFile(const CStringW& sPath, CKorvelanSettings& settings, AccountManager& accounts,
                      CStringW& sErr);

// The jobs the merge took: rows "JOB <name>" whose result begins with "OK".
int KrCountImportedJobs(const KrImportResults& results);

} // namespace NER

using NER::KrCountImportedJobs;
using NER::KrImpExpFolderOf;
using NER::KrImpExpInitialFolder;
using NER::KrJobListFileDialog;
using NER::KrJobListFilter;
using NER::KrReadImportFile;
using NER::KrSaveImpExpPath;
