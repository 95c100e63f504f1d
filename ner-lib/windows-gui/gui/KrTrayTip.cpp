#include "windows-gui/gui/KrTrayTip.h"

#include "windows-gui/gui/NerTrayIcon.h"

namespace NER {

CStringW KrBuildTrayTip(const CNerMap<CStringW, CStringW>& runningJobs, bool bPortable) {
    CStringW tip = bPortable ? u"KorvelanZov" : u"Korvelan";
    tip += u" ";
    for (POSITION pos = runningJobs.GetStartPosition(); pos != nullptr;) {
        tip += u"\n";
        tip += runningJobs.GetNextValue(pos);
    }
    return tip;
}

BOOL KrUpdateTrayTip(const CNerMap<CStringW, CStringW>& runningJobs, bool bPortable) {
    return NerTrayIconSetTip(KrBuildTrayTip(runningJobs, bPortable).GetString());
}

} // namespace NER
