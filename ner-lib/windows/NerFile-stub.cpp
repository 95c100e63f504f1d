// Stand-ins until the shell services land: no Windows folder and no program starts.
#include "NerFile.h"

#include "ner-error.h"

namespace NER {

void NerGetWindowsFolder(CStringW& sPath) {
    sPath = u"C:/WINDOWS";
}

bool NerShellEx(const CStringW& sPath, const char16_t* szVerb, const char16_t* szParameters, bool bWait,
                bool bPump, const volatile LONG* pStop, HWND hOwner, DWORD& nExitCode, CStringW& sErr) {
    (void)sPath, (void)szVerb, (void)szParameters, (void)bWait, (void)bPump, (void)pStop, (void)hOwner;
    nExitCode = static_cast<DWORD>(-1);
    sErr = u"NerShellEx: starting programs is not available in this build";
    return false;
}

} // namespace NER
