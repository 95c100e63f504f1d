// The progress sink of work that no job owns.
#include "synclib/startup/global-progress.h"

#include "portable/system/ner-log.h"

namespace NER {

bool CbGlobalProgress::OnProgress(LONGLONG, int, DWORD&, CStringW&) {
    return true;
}

bool CbGlobalProgress::CheckStop(DWORD&, CStringW&) {
    return false;
}

void CbGlobalProgress::Message(int, const CStringW& sText) {
    NerMainLog().Printf(u"GP: %s\n", sText.GetString());
}

CbGlobalProgress& KrGlobalProgress() {
    static CbGlobalProgress progress;
    return progress;
}

} // namespace NER
