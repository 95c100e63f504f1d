// The file-operation tasks of the explorer: a remote file copied into the temporary folder and
// opened with the desktop's opener (CGetTempFileTask), a selection deleted with everything
// below it (CDeleteTask), and a selection copied or moved into a folder of another or the same
// location (CCopyMoveTask). The explorer gives each a file-operation sink (SetProgress) and runs
// it in its one-task runner; without a sink a task answers as an unattended run does. Cancel is a
// soft stop request on the sink ("Browsing Stop"), which the tasks poll before every item and the
// file systems while they transfer.
//
// Failed items do not fail a task: each becomes an item error record (m_ItemErrors) with the
// item's full URL, and the task goes on. URLs in descriptions, log lines, error texts and item
// error records are shown with their passwords masked.
//
// Threads: ExecTask on the runner's thread; Cancel from the window's thread while it runs.
#pragma once

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys-gui/browser/fs-exec-steps.h"
#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFolderCoords.h"

namespace NER {

// The base of the three: the sink, its soft stop, and the silent sink used without one.
class CFileOpTask : public CAsyncTask {
public:
    CAsyncTask* SetProgress(IFileOpProgress* pProgress) override;
    void Cancel() override;

    IFileOpProgress* Sink() { return m_pProgress != nullptr ? m_pProgress : &m_silent; }

    IFileOpProgress* m_pProgress = nullptr;

private:
    CKrSilentFileOpProgress m_silent;
};

class CGetTempFileTask : public CFileOpTask {
public:
    CGetTempFileTask(const KrFolderCoords& location, const CStringW& sFsPath);

    CStringW Describe() override;
    // Copies the file into a new private copy (see fs-temp-copy.h) with the remote file's
    // modification time and opens it with the verb "open". A copy that would run code when
    // opened is opened only after the sink's AskOnError is answered to go on. The copy is left
    // in place; it goes a day later.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }

    KrFolderCoords m_location;
    CStringW m_sFsPath;
    // The copy made by the last run (for the caller and the tests).
    CStringW m_sLocalPath;

private:
    bool Work(DWORD& eErr, CStringW& sErr);
};

class CDeleteTask : public CFileOpTask {
public:
    // The items are paths inside the location.
    CDeleteTask(const KrFolderCoords& location, const CNerList<CStringW>& items);

    CStringW Describe() override;
    // Deletes the deepest items first and each folder after its content; links are deleted as
    // links, their targets untouched.
    bool ExecTask(DWORD& eErr, CStringW& sErr) override { return MaskedResult(Work(eErr, sErr), sErr); }

    KrFolderCoords m_location;
    CNerList<CStringW> m_items{10};

private:
    bool Work(DWORD& eErr, CStringW& sErr);
};

// The text of the question before a copy that would run code is opened.
constexpr const char16_t* kKrOpenProgramQuestion =
    u"'%s' is a program or script: opening it runs it. Open it anyway?";

} // namespace NER

using NER::CDeleteTask;
using NER::CFileOpTask;
using NER::CGetTempFileTask;
using NER::kKrOpenProgramQuestion;
