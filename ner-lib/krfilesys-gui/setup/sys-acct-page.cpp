#include "krfilesys-gui/setup/sys-acct-page.h"

namespace NER {

CSysAcctSetupPage::CSysAcctSetupPage(CNerWizard* pWiz) : CNerWizPage(pWiz) {}

bool CSysAcctSetupPage::BuildContent() {
    return true;
}

void CSysAcctSetupPage::OnActivate(bool) {}

bool CSysAcctSetupPage::Validate(CStringW&) {
    return true;
}

bool CSysAcctSetupPage::Exchange(bool) {
    return true;
}

} // namespace NER
