// The program options dialog: the modal form in which the user edits the program-wide settings.
// A selector on the left lists six sheets (General, Auto, Security, Filters, Connection, About),
// always opening on General; the chosen sheet's group shows on the right in a scrolling area; a
// row below holds the "Detailed Help" link and the Save and Cancel buttons.
//
// Every field is bound to a member of the live program options record, of the dialog data that
// live outside the settings file (korvelan/main-program/program-options-data.h), or (the
// Filters sheet's pane) of the global filter. The form loads them when the window is created and
// stores them only on Save, which always ends the dialog with 1; Cancel ends it with 2 and leaves
// every record as it was. The dialog itself neither writes files nor tells other windows: the
// program options command applies and saves what changed.
//
// The administrator policy "NoAutoUpdate" leaves the Auto sheet's "Updates" group out; a
// portable profile leaves out its automatic installation. The choosers are the layer's file and
// folder dialogs; the compare program's shows every file. The Connection sheet's Test button
// sends a test mail with the values typed so far (program-options-connection.cpp).
//
// Threads: the UI thread that runs the dialog.
#pragma once

#include <cstdint>

#include "korvelan/main-program/program-options-data.h"
#include "korvelan/options/edit-storage.h"
#include "korvelan/options/options-dlg-base.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/program-options.h"

namespace NER {

// One row of the sheet table, in selector order.
struct KrProgOptionsSheet {
    const char16_t* m_pszName;  // the selector's value
    const char16_t* m_pszGroup; // the sheet's group
    const char16_t* m_pszTitleKey;
    const char16_t* m_pszTitle; // the English title
    int m_nIcon;
    const char16_t* m_pszHelpPage;
};
constexpr int kKrProgOptionsSheetCount = 6;
const KrProgOptionsSheet& KrProgOptionsSheetAt(int nIndex);

// The test mail's subject and body.
constexpr const char* kKrTestMailSubject = "test email from korvelan";
constexpr const char* kKrTestMailBody = "Hi, there!\n\nThis is test email.\n\nRegards, Korvelan";

class CProgOptionsDlgV10 : public CBaseOptionsDlg {
public:
    // Over the process's program options and dialog data, which it prepares first.
    explicit CProgOptionsDlgV10(HWND hOwner);
    // Over the given records; the data are loaded from the system first.
    CProgOptionsDlgV10(HWND hOwner, ProgramOptions& options, KrProgOptionsData& data);
    ~CProgOptionsDlgV10() override;

    // The base's store (fields, then the filters pane); always true, so a Save never stays.
    bool ApplyValues(bool& bChanged, CStringW& sError) override;
    // The rules of the changed field, then the secure-mail switches' port handling.
    void OnFieldChanged(const CNerUIVariant& id) override;

    bool OnSave();
    bool OnCancel();
    bool OnBrowseCompareProgram();
    bool OnBrowseLogFolder();
    bool OnCheckForUpdates();
    bool OnDetailedHelp();
    bool OnSmtpSecureChanged();
    bool OnSmtpStartTlsChanged();
    bool OnSendTestMail();

    HWND GetOwner() const { return m_hOwner; }
    const CStringW& GetSelectedSheet() const { return m_sSelectedSheet; }
    ProgramOptions& GetOptions() const { return m_options; }
    KrProgOptionsData& GetData() const { return m_data; }

private:
    void Build();
    void DeclareStyles();
    void BuildGeneralSheet();
    void BuildAutoSheet();
    void BuildSecuritySheet();
    void BuildFiltersSheet();
    void BuildConnectionSheet();
    void BuildAboutSheet();

    HWND m_hOwner;
    ProgramOptions& m_options;
    KrProgOptionsData& m_data;
    CStringW m_sSelectedSheet;
};

// Runs the dialog modally over the owner: made (which prepares the dialog data), then
// pBeforeShow (may be null) once it exists and before it shows, then shown. The end code.
INT_PTR KrRunProgramOptionsDialog(HWND hOwner, void (*pBeforeShow)());

} // namespace NER

using NER::CProgOptionsDlgV10;
using NER::kKrTestMailBody;
using NER::kKrTestMailSubject;
using NER::KrProgOptionsSheetAt;
using NER::KrRunProgramOptionsDialog;
