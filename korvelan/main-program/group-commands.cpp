// Group entries of the Job menu and the local server's set-up commands. Until they are written
// each logs once that it is not in this build.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

LRESULT KrMainFrmCommon::OnGroupEntry(WORD, WORD wID, HWND, BOOL&) {
    OnAddJobToGroup(wID);
    return 0;
}
void KrMainFrmCommon::OnAddJobToGroup(WORD) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnAddJobToGroup");
}
LRESULT KrMainFrmCommon::OnSetupConnect(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSetupConnect");
    return 0;
}
LRESULT KrMainFrmCommon::OnSetupRunnerService(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSetupRunnerService");
    return 0;
}
LRESULT KrMainFrmCommon::OnAdvancedServerConfig(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnAdvancedServerConfig");
    return 0;
}

} // namespace NER
