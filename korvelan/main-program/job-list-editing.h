// The Job menu's commands that change the job list itself (New, Save as Template, Delete, Rename,
// Clone: members of KrMainFrmCommon defined in job-list-editing.cpp) and the pieces they share:
// the name prompt they show, the clone's name proposal, the template folder and its file dialog,
// and the clearing of a job list's selection for the job tree.
//
// A running job is neither renamed nor deleted; every change of the list is saved at once with
// its reason. The new-job flow is the main window's wizard (RunNewJobWizard); tests put their own
// flow in its place.
//
// Threads: the UI thread.
#pragma once

#include "krfilesys-gui/browser/fs-rename-dlg.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/api/win32.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-ref.h"

namespace NER {

class CKorvelanSettings;
class KrMainFrmCommon;

// The name prompts of the commands.
enum class KrNamePrompt {
    RenameJob,
    RenameGroup,
    CloneJob,
};
// The prompt of the kind holding the text, laid out and ready for DoModal: "Rename Job" or
// "Clone Job" with "Enter Job Name", "Rename Group" with "Enter Group Name" (localised). The
// clone's prompt has no previous name.
CNerRefPtr<CItemRenameDlg> KrMakeNamePrompt(KrNamePrompt kind, const CStringW& sText);

// The clone's proposal: the name without its copy number, then "<base> (N)" for the lowest N from
// 1 up that no job of the list bears (without regard to case).
CStringW KrProposeCloneName(const CKorvelanSettings& settings, const CStringW& sName);

// The profile's template folder, "<profile>/Templates".
CStringW KrTemplatesFolder();
// The template dialog: default extension "krt", flags 0x0E, the template filter then all files.
constexpr const char16_t* kKrTemplateExtension = u"krt";
constexpr DWORD kKrTemplateDialogFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
static_assert(kKrTemplateDialogFlags == 0x0E);
// The filter as the dialog takes it: descriptions and patterns separated by zeros.
CStringW KrTemplateFilter();

// Clears the selected and focused state of every item of the list-view control.
void KrJobListClearSelection(HWND hListView);

// The new-job flow the commands run: shows the wizard until a job is made or the user gives up;
// the new job's name, or empty.
using KrNewJobFlow = CStringW (*)(KrMainFrmCommon& frame);
// Puts the flow in place of the wizard and returns the one before; null restores the wizard.
KrNewJobFlow KrSetNewJobFlowForTests(KrNewJobFlow flow);

} // namespace NER

using NER::KrJobListClearSelection;
using NER::KrMakeNamePrompt;
using NER::KrNamePrompt;
using NER::KrNewJobFlow;
using NER::KrProposeCloneName;
using NER::KrSetNewJobFlowForTests;
using NER::KrTemplateFilter;
using NER::KrTemplatesFolder;
