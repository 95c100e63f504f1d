// The job's folder, log and change-list commands. Until they are written each logs once that it
// is not in this build.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

LRESULT KrMainFrmCommon::OnOpenSideInExplorer(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnOpenSideInExplorer");
    return 0;
}
LRESULT KrMainFrmCommon::OnSwapSides(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnSwapSides");
    return 0;
}
LRESULT KrMainFrmCommon::OnOpenLog(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnOpenLog");
    return 0;
}
LRESULT KrMainFrmCommon::OnListChanges(WORD, WORD, HWND, BOOL&) {
    KrLogNotInThisBuild(u"KrMainFrmCommon::OnListChanges");
    return 0;
}

} // namespace NER
