// The main program's menus, rebuilt from the jobs' state each time one opens. Until the builders
// are written each leaves its popup empty and logs once that it is not in this build.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

void KrMainFrmCommon::BuildJobMenu(HMENU, bool, CJobGroup*) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildJobMenu");
}
void KrMainFrmCommon::BuildGroupMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildGroupMenu");
}
void KrMainFrmCommon::BuildAllJobsMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildAllJobsMenu");
}
void KrMainFrmCommon::BuildViewMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildViewMenu");
}
void KrMainFrmCommon::BuildToolsMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildToolsMenu");
}
void KrMainFrmCommon::BuildHelpMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildHelpMenu");
}
void KrMainFrmCommon::BuildTrayMenu(HMENU) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildTrayMenu");
}
void KrMainFrmCommon::BuildSideMenu(int, HMENU& hMenu) {
    hMenu = nullptr;
    KrLogNotInThisBuild(u"KrMainFrmCommon::BuildSideMenu");
}
bool KrMainFrmCommon::OnFilterEditSetFocus(CNerUIEvent&) {
    m_bFilterTextEditing = true;
    return false;
}
bool KrMainFrmCommon::OnFilterEditKillFocus(CNerUIEvent&) {
    m_bFilterTextEditing = false;
    return false;
}

} // namespace NER
