// Until the new-job wizard is in this build, the new-job flow makes no job.
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

CStringW KrMainFrmCommon::RunNewJobWizard() {
    KrLogNotInThisBuild(u"KrMainFrmCommon::RunNewJobWizard");
    return CStringW();
}

} // namespace NER
