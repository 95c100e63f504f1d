/*
 * Provides what the options dialogs share: help for the current sheet, the exchange of filter
 * rules with their pane, and named buttons and links. The constructor hooks the window events, and
 * one of them loads the filters into the pane. On confirmation the pane's rules are checked first,
 * then the form's fields are applied, and only after both succeed are the filters written back.
 */
#include "korvelan/options/options-dlg-base.h"

#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-log.h"
#include "synclib/startup/language.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

CStringW KrGetManualAddress() {
    CStringW sAddress;
    NerRegReadString(sAddress, HKEY_CURRENT_USER, kKrLanguageKey, kKrManualAddressValue);
    return sAddress;
}

CBaseOptionsDlg::CBaseOptionsDlg(const CStringW& sTitle) {
    SetTitle(sTitle.GetString());
    WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
        new CNer1ArgEventHandlerT<CBaseOptionsDlg, int>(this, &CBaseOptionsDlg::OnWindowEvent)));
}

CBaseOptionsDlg::~CBaseOptionsDlg() {
    m_helpTable.RemoveAll();
}

// Looks up the page by the sheet selector's current value and appends it to the configured
// address. No separator is inserted between the two, so one of them has to bring it. The result is
// true on each path; failures go only to the log.
bool CBaseOptionsDlg::ShowSheetHelp() {
    const CStringW sSheet = GetFieldValue(CNerUIVariant(u"sheet selector")).ToString();
    CStringW sPage;
    m_helpTable.Lookup(sSheet, sPage);
    const CStringW sBase = KrGetManualAddress();
    if (sBase.IsEmpty()) {
        NerMainLog().Printf(u"Detailed Help: the manual's address (%s) is not set\n", kKrManualAddressValue);
        return true;
    }
    CStringW sErr;
    if (!KrProgramStarter().Open(sBase + sPage, u"open", sErr))
        NerMainLog().Printf(u"Detailed Help: cannot open %s: %s\n", (sBase + sPage).GetString(),
                            sErr.GetString());
    return true;
}

void CBaseOptionsDlg::DeclareFormRule(CNerUIStyleSheet& sheet) {
    sheet.BeginRule("the_form")
        .SetMinSize(500, 400)
        .SetFontCodepage(CLocalizedString::GetCodePage())
        .Set(NerUIProp::CellHeightLengthMode, 2)
        .Set(NerUIProp::CellHeightLengthValue, 0);
}

bool CBaseOptionsDlg::ApplyValues(bool& bChanged, CStringW& sError) {
    // A filter line the engine would never read keeps the dialog open, before anything is stored.
    if (m_pFilters != nullptr && m_pFiltersPane != nullptr) {
        // Ends a pending row edit first, so that the check sees what the user typed last.
        m_pFiltersPane->EndEditing();
        if (!m_pFiltersPane->CheckRules(sError))
            return false;
    }
    if (!CNerFormDialog::ApplyValues(bChanged, sError))
        return false;
    // Comes after the form's own fields were accepted; a refusal there leaves the filters unsaved.
    SyncFiltersPane(true);
    return true;
}

// Copies from the filters into the pane, or back when bSave is true. Having just one of the two
// counts as a programming error and is reported, without copying.
void CBaseOptionsDlg::SyncFiltersPane(bool bSave) {
    // A dialog whose filters sheet an administrator removed has neither: nothing is broken.
    if (m_pFilters == nullptr && m_pFiltersPane == nullptr)
        return;
    if (m_pFilters == nullptr) {
        NerAssertReport("BaseOptionsDlg-v10", __LINE__, 0, u"FALSE", 0);
        return;
    }
    if (m_pFiltersPane == nullptr) {
        NerAssertReport("BaseOptionsDlg-v10", __LINE__, 0, u"FALSE", 0);
        return;
    }
    if (!bSave) {
        m_pFiltersPane->Load(*m_pFilters);
        return;
    }
    // A row still being edited is part of what the user confirms.
    m_pFiltersPane->EndEditing();
    m_pFiltersPane->Save(*m_pFilters);
}

// An integer name takes the form builder's ordinary button path, an undefined one gets a fresh
// unique id, and other names serve as the id directly.
CNerFormButton* CBaseOptionsDlg::AddNamedButton(const CNerUIVariant& name, const CStringW& sCaption,
                                                const CStringW& sHelp) {
    if (name.GetType() == CNerUIVariant::enInt)
        return CNerFormBuilder::AddButton(name.GetInt(), sCaption, sHelp);
    const CNerUIVariant id = name.IsUndefined() ? NewUniqueId() : name;
    CNerRefPtr<CNerFormButton> pField(NerFormCreateButton(ClassForId(id)));
    Describe(pField, sCaption, sHelp);
    RegisterField(id, nullptr, pField, pField->GetValueInterface(), nullptr, pField->GetElement(), false);
    return pField;
}

CNerFormLink* CBaseOptionsDlg::AddNamedLink(const CNerUIVariant& name, const CStringW& sCaption,
                                            const CStringW& sHelp) {
    CNerRefPtr<CNerFormLink> pField(NerFormCreateLink(ClassForId(name)));
    Describe(pField, sCaption, sHelp);
    pField->GetPicture()->SetVisible(false);
    RegisterField(name, nullptr, pField, nullptr, nullptr, pField->GetElement(), false);
    return pField;
}

// Code 10 fills the pane from the filters. Returning false for each code is the same answer
// whether or not the event was used here.
bool CBaseOptionsDlg::OnWindowEvent(int nCode) {
    if (nCode == 10)
        SyncFiltersPane(false);
    return false;
}

} // namespace NER
