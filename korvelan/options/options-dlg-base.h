// The base of the two form-based options dialogs (the job options and the program options): a
// form dialog with a help table from sheet names to pages of the online manual, and the tie to
// one filters pane that edits one filter record.
//
// The derived dialog's constructor fills the help table, sets the filter record, creates the
// filters pane while it builds the sheet that shows it, and builds the rest of its form. The pane
// is loaded from the record once the dialog window and its elements exist, and stored back only
// by Save, that is when the user confirms: cancelling leaves the record as it was.
//
// The manual's address is a setting without a built-in value: the string value "ManualAddress"
// under the user's program key (its support section, an address ending in "/support/"). While it
// is not set the help link logs that and opens nothing.
//
// Threads: the UI thread that runs the dialog.
#pragma once

#include "korvelan/options/filters-pane.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "synclib/engine/job-options.h"
#include "windows-gui/gui/NerFormDialog.h"

namespace NER {

// The registry value (under HKEY_CURRENT_USER's program key) that holds the manual's address.
constexpr const char16_t* kKrManualAddressValue = u"ManualAddress";
// The manual's base address, empty while it is not set.
CStringW KrGetManualAddress();

class CBaseOptionsDlg : public CNerFormDialog {
public:
    explicit CBaseOptionsDlg(const CStringW& sTitle);
    ~CBaseOptionsDlg() override;

    // Opens the manual at the page of the sheet the field "sheet selector" shows (the base
    // address alone for a sheet without page); true.
    bool ShowSheetHelp();
    // The framework's validate-and-store pass; only when it succeeds is the filters pane stored
    // into the filter record.
    bool ApplyValues(bool& bChanged, CStringW& sError) override;
    // Moves the filter data from the record into the pane (false) or back (true). With only one
    // of record and pane it reports the broken invariant and does nothing; with neither (no
    // filters sheet) there is nothing to move.
    void SyncFiltersPane(bool bSave);

    CJobFilters* GetFilterRecord() const { return m_pFilters; }
    CKrFiltersPane* GetFiltersPane() const { return m_pFiltersPane; }
    CNerMap<CStringW, CStringW>& GetHelpTable() { return m_helpTable; }

protected:
    // The rule of the form beside the sheet list: its least size, the language's code page, and
    // the dialog's whole height (the sheets scroll inside it, and the button row below it stays
    // within the dialog whatever a sheet holds). The caller goes on with the rules after it.
    void DeclareFormRule(CNerUIStyleSheet& sheet);
    // A button of the dialog whose click runs the handler: an integer name becomes its control
    // id, a text name its form name, none a generated unique name.
    template <class T>
    CNerFormButton* AddHandledButton(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp,
                                     T* pDialog, bool (T::*pfnHandler)()) {
        CNerFormButton* pButton = AddNamedButton(name, sCaption, sHelp);
        pButton->GetButton()->AddEventHandler(NerUIEvent::Click,
                                              new CNerSimpleEventHandlerT<T>(pDialog, pfnHandler));
        return pButton;
    }
    // A link (its picture hidden) whose click runs the handler.
    template <class T>
    CNerFormLink* AddHandledLink(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp,
                                 T* pDialog, bool (T::*pfnHandler)()) {
        CNerFormLink* pLink = AddNamedLink(name, sCaption, sHelp);
        pLink->GetPane()->AddEventHandler(NerUIEvent::Click, new CNerSimpleEventHandlerT<T>(pDialog, pfnHandler));
        return pLink;
    }
    CNerFormButton* AddNamedButton(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp);
    CNerFormLink* AddNamedLink(const CNerUIVariant& name, const CStringW& sCaption, const CStringW& sHelp);

    // Loads the pane when the window has been created (code 10); never consumes the event.
    bool OnWindowEvent(int nCode);

    // Set by the derived dialog before the window is created; not owned.
    CJobFilters* m_pFilters = nullptr;
    // Made by the derived dialog on one of its sheets; the form holds its element.
    CKrFiltersPane* m_pFiltersPane = nullptr;
    // Sheet name to the page ("manual#general_tab") below the manual's base address.
    CNerMap<CStringW, CStringW> m_helpTable{17};
};

} // namespace NER

using NER::CBaseOptionsDlg;
using NER::KrGetManualAddress;
