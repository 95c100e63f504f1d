// The job options dialog: the modal form in which the user edits one job's options. A selector
// on the left always lists the seven sheets (General, Filters, Auto, Scripts, Advanced, Left
// Side, Right Side); the group of the chosen sheet shows on the right in a scrolling area; a row
// with the program options link and a row with the manual link, Save and Cancel lie below.
//
// Every field is bound to a member of the job's options; the framework loads them when the
// dialog opens and only Save writes them back. A sheet whose administrator policy is set is not
// built: its item shows an empty area and Save neither reads nor writes its members.
//
// The dialog ends with 1 after a successful Save, with 2 after Cancel or the program options
// link (which then asks the main window for its program options, command 32703).
//
// Threads: the UI thread that runs the dialog.
#pragma once

#include <cstdint>

#include "korvelan/options/edit-storage.h"
#include "korvelan/options/options-dlg-base.h"
#include "portable/base/ner-string.h"
#include "synclib/engine/sync-job.h"

namespace NER {

// One row of the sheet table, in selector order.
struct KrJobOptionsSheet {
    const char16_t* m_pszName;  // the selector's value
    const char16_t* m_pszGroup; // the sheet's group
    const char16_t* m_pszTitleKey;
    const char16_t* m_pszTitle; // the English title
    int m_nIcon;
    const char16_t* m_pszAnchor; // the manual's page
    const char16_t* m_pszPolicy; // set: the sheet is not built
};
constexpr int kKrJobOptionsSheetCount = 7;
const KrJobOptionsSheet& KrJobOptionsSheetAt(int nIndex);

// The main window's Program Options command, which the program options link asks for.
constexpr UINT kKrCmdProgOptions = 32703;

// A text of the language table by its key; the English default when the table has no such key.
CStringW KrJobOptionsText(const char16_t* pszKey, const char16_t* pszEnglish);
// A sheet element's name as the form framework takes it.
inline CNerUIVariant KrJobOptionsId(const char16_t* pszName) {
    return CNerUIVariant(pszName);
}

class CJobOptionsDlg2 : public CBaseOptionsDlg {
public:
    // The initial sheet is an index of the sheet table (0 to 6).
    CJobOptionsDlg2(CSyncJob* pJob, int nFirstSheet);
    ~CJobOptionsDlg2() override;

    // Save: both sides' encryption password pairs are checked first, so a mismatch stores
    // nothing (the dialog stays open and the answer is true); then every field and the filters
    // are stored, the script texts trimmed and the sides' encryption passwords set, and the
    // dialog ends with 1. A refused field keeps the dialog open with the form's error box.
    bool ApplyValues(bool& bChanged, CStringW& sError) override;

    // Builds one side sheet (0 left, 1 right; job-options-side.cpp). Its password fields are
    // bound to the entries below, set to the side's password, which Save stores after the check.
    void BuildSideSheet(int nSide);

    // Enter (command 1) is the Save button's: the form's own confirm would store without the
    // password check and end the dialog even when Save keeps it open.
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override;

    bool OnSaveClicked();
    bool OnCancelClicked();
    bool OnProgramOptionsLink();
    bool OnManualLink();
    // The Auto sheet's Configure button: the schedule the user confirms is kept until Save.
    bool OnConfigureSchedule();
    // Asks before move mode deletes source files; any answer but Yes unchecks "move-mode".
    bool ConfirmMoveMode();
    void OnFieldChanged(const CNerUIVariant& id) override;

    CSyncJob* GetJob() const { return m_pJob; }
    const CStringW& GetSelectedSheet() const { return m_sSelectedSheet; }
    // Whether the sheet of that index was built (its policy is not set and it is in this build).
    bool IsSheetBuilt(int nIndex) const;

    // The password entries the side sheets bind their "encr-pwd1-" and "encr-pwd2-" fields to.
    CStringW m_sFirstPassword[2];
    CStringW m_sSecondPassword[2];

protected:
    using Handler = bool (CJobOptionsDlg2::*)();
    // A button: an integer name becomes its control id, a text name (or none) its form name.
    CNerFormButton* AddButton(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp,
                              Handler pfnHandler);
    CNerFormLink* AddLink(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp,
                          Handler pfnHandler);

    void DeclareStyles();
    void BuildGeneralSheet();
    void BuildFiltersSheet();
    void BuildAutoSheet();     // job-options-auto.cpp
    void BuildScriptsSheet();  // job-options-scripts.cpp
    void BuildAdvancedSheet(); // job-options-advanced.cpp
    // The side's password pair, when its sheet was built and it encrypts, differs: the box is
    // shown and true returned.
    bool PasswordsMismatch(int nSide);

    CSyncJob* m_pJob;
    CStringW m_sSelectedSheet;
    bool m_bSheetBuilt[kKrJobOptionsSheetCount] = {};
    // The job's schedule as the schedule dialog last confirmed it; Save stores it.
    KrTimeSchedule m_schedule;
};

} // namespace NER

using NER::CJobOptionsDlg2;
using NER::KrJobOptionsSheetAt;
using NER::KrJobOptionsId;
using NER::KrJobOptionsText;
