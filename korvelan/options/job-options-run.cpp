// Until the job options dialog is in this build, opening it is a cancel.
#include "korvelan/options/job-options-run.h"

#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

INT_PTR KrRunJobOptionsDialog(CSyncJob&, int, HWND) {
    KrLogNotInThisBuild(u"CJobOptionsDlg2");
    return IDCANCEL;
}

} // namespace NER
