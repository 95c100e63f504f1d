// What the file-operation tasks share beside the steps of CAsyncTask (connecting a location,
// expanding a selection): the checks of the item paths they are handed, the move of the
// selection's common folder into the location's URL, and the sink a task uses when it was given
// none.
//
// The items of a selection may come from another program (the clipboard, a drop, a command
// line), so they are judged like names a store lists: every item is a path beginning with "/"
// whose every component passes KrCheckListedName. A refused item is recorded as an item error
// ("bad name: " and the reason) and the others go on.
//
// Threads: pure functions and per-task objects; each runs on the task's thread.
#pragma once

#include "krfilesys-gui/browser/fs-async.h"
#include "krfilesys-gui/browser/fs-op-progress.h"
#include "krfilesys/core/KrFolderCoords.h"

namespace NER {

// True for "/" followed by components that each pass KrCheckListedName (one trailing "/"
// allowed); otherwise code 9 and the first refusal's text.
bool KrCheckItemPath(const CStringW& sPath, DWORD& eErr, CStringW& sErr);

// The item records of a list of paths: each accepted path becomes a record with that name; each
// refused one an item error record of the task.
void KrSelectionFromPaths(const CNerList<CStringW>& paths, CNerList<NerFileInfo>& items,
                          CNerList<CTaskItemError>& errors);

// The deepest folder that holds every item, whole components only: moved from the items' names
// into the location's URL, so the location points at that folder and the names are relative to
// it. Nothing changes when the items share no folder below the location. Always true.
bool KrMoveCommonFolderToUrl(KrFolderCoords& location, CNerList<NerFileInfo>& items, CStringW& sCommon,
                             DWORD& eErr, CStringW& sErr);

// The clear folder passwords of two option records are the same (both empty counts as the same);
// false also when either cannot be read.
bool KrSameFolderPassword(const KrFolderOptions& a, const KrFolderOptions& b);
// The two records encrypt alike: the same switches and, where either encrypts, the same
// password.
bool KrSameEncryption(const KrFolderOptions& a, const KrFolderOptions& b);

// The sink of a task that was given none: no display, the answers of an unattended run
// (overwrite, go on after an error) and the stop requests of ICopyProgress.
class CKrSilentFileOpProgress : public IFileOpProgress {
public:
    void BeginOperation(int, KrFileSys*, const CNerList<NerFileInfo>&, KrFileSys*, const CStringW&) override {
    }
    void BeginItem(int, const NerFileInfo&, const CStringW&, const CStringW&) override {}
    void SetItemBytes(LONGLONG) override {}
    void EndItem(int, bool, const CStringW&) override {}
    void EndOperation() override {}
    int AskOverwrite(const NerFileInfo&, const NerFileInfo&, const NerFileInfo&) override {
        return kKrAnswerOverwrite;
    }
    int AskOnError(const CStringW&, const CStringW&, int) override { return kKrAnswerSkip; }
    bool CheckAbort(DWORD& eErr, CStringW& sErr) override { return CheckStop(eErr, sErr); }
};

} // namespace NER

using NER::CKrSilentFileOpProgress;
using NER::KrCheckItemPath;
using NER::KrMoveCommonFolderToUrl;
using NER::KrSameEncryption;
using NER::KrSameFolderPassword;
using NER::KrSelectionFromPaths;
