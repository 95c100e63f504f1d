// The Connect set-up's own pages: the welcome page (Korvelan Connect or local only, and the
// no-discovery choice), the account page (this computer's id and an existing online account,
// with the one-time password loop, or a new one) and the finish page (what Apply will set).
// They read and write the wizard's m_bUseConnect, m_bNoDiscoMode and m_ConnectAcct and the
// wizard base's account members.
//
// Threads: the wizard's UI thread; the account page's online requests block it.
#pragma once

#include "portable/ui/ner-ui-groups.h"
#include "portable/ui/ner-ui-selector.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"
#include "windows-gui/ui/NerUIWizard.h"

namespace NER {

class KrConnectSetup;

// Texts of the pages that other code names too.
constexpr const char16_t* kKrNoDiscoHeader = u"Set Admin User account for this Server";
constexpr const char16_t* kKrNoDiscoUseExisting = u"Enter this Server credentials";
// The invisible marker at the account page's end, by which other programs know the dialog.
constexpr int kKrAccountPageMarkerId = 13749;
constexpr const char16_t* kKrAccountPageMarker = u"_Korvelan_Dialog_220373_";

class CAcctWelcomePage : public CNerWizPage {
public:
    explicit CAcctWelcomePage(KrConnectSetup* pWiz);

    bool BuildContent() override;
    void OnActivate(bool bShown) override;
    bool Validate(CStringW& sErr) override;
    bool Exchange(bool bToWizard) override;

    void ShowNoDiscoOption(bool bShow, bool bCheck);
    bool OnYesClicked();
    bool OnNoClicked();

    KrConnectSetup* Wiz() const;

    CNerUIRadioGroup m_radio;
    CNerRefPtr<CNerUIRadioButton> m_pYes;
    CNerRefPtr<CNerUIRadioButton> m_pNo;
    CNerRefPtr<CNerUICheckBox> m_pNoDisco;
    CNerRefPtr<CNerUIText> m_pNoDiscoHelp;
};

class CAcctSetupPage : public CNerWizPage {
public:
    explicit CAcctSetupPage(KrConnectSetup* pWiz);

    bool BuildContent() override;
    void OnActivate(bool bShown) override;
    bool Validate(CStringW& sErr) override;
    bool Exchange(bool bToWizard) override;

    // 0 both buttons disabled, 1 none chosen, 2 create new, 3 use existing.
    int GetChoice();
    bool OnNewClicked();
    bool OnExistingClicked();

    KrConnectSetup* Wiz() const;

    int m_nInitialChoice = 1;
    CNerRefPtr<CNerUIText> m_pHeader;
    CNerUIRadioGroup m_radio;
    CNerUIPaneSelector m_groups;
    CNerRefPtr<CNerUIRadioButton> m_pUseExisting;
    CNerRefPtr<CNerUITablePane> m_pExistingGroup;
    CNerRefPtr<CNerUIRadioButton> m_pCreateNew;
    CNerRefPtr<CNerUITablePane> m_pNewGroup;
    CNerRefPtr<CNerUIEdit> m_pExComputerId;
    CNerRefPtr<CNerUIEdit> m_pExUser;
    CNerRefPtr<CNerUIEdit> m_pExPassword;
    CNerRefPtr<CNerUIEdit> m_pNewComputerId;
    CNerRefPtr<CNerUIEdit> m_pNewEmail;
    CNerRefPtr<CNerUIEdit> m_pNewPassword;
    CNerRefPtr<CNerUIEdit> m_pNewRetype;
    CNerRefPtr<CNerUIEdit> m_pNewName;

private:
    // Puts the text into sErr, moves the focus to the box when one is named; false.
    bool Refuse(CStringW& sErr, const CStringW& sText, CNerUIEdit* pFocus);
};

class CAcctFinishPage : public CNerWizPage {
public:
    explicit CAcctFinishPage(KrConnectSetup* pWiz);

    bool BuildContent() override;
    void OnActivate(bool bShown) override;
    bool Validate(CStringW& sErr) override;
    bool Exchange(bool bToWizard) override;

    // What Apply will set, a line feed after each line.
    CStringW BuildStatusText();

    KrConnectSetup* Wiz() const;

    CNerRefPtr<CNerUIText> m_pTitle;
    CNerRefPtr<CNerUIText> m_pStatus;
};

} // namespace NER

using NER::CAcctFinishPage;
using NER::CAcctSetupPage;
using NER::CAcctWelcomePage;
