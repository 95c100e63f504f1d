// Help -> About: the About box, modal over the main window, named for the edition that runs.
#include "krfilesys-gui/main-program/kr-about-dlg.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "portable/system/ner-log.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

LRESULT KrMainFrmCommon::OnHelpAbout(WORD, WORD, HWND, BOOL&) {
    NerMainLog().Printf(u"Command: Help -> About\n");
    const bool portable = NerIsPortableProfile();
    // The site address and the info text are the box's own defaults.
    CNerRefPtr<CKrAboutDlg> dlg(new CKrAboutDlg(portable ? u"KorvelanZov" : u"Korvelan",
                                                portable ? u"KorvelanZov.ico" : u"Korvelan.ico", CStringW(),
                                                CStringW()));
    dlg->DoModal(GetWindowHandle());
    return 0;
}

} // namespace NER
