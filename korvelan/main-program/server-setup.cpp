// The set-ups' entry points while the set-ups themselves are not in this build.
#include "korvelan/main-program/server-setup.h"

#include "krfilesys-gui/main-program/kr-not-built.h"

namespace NER {

namespace {

bool Refuse(const char16_t* szName, CStringW& sErr) {
    KrLogNotInThisBuild(szName);
    sErr = CStringW(szName) + u": not in this build";
    return false;
}

} // namespace

bool KrElevateServerSetup(int, const CStringW&, const CStringW&, HWND, CStringW& sErr) {
    return Refuse(u"KrElevateServerSetup", sErr);
}

bool KrElevateRunnerSetup(int, const CStringW&, const CStringW&, HWND, CStringW& sErr) {
    return Refuse(u"KrElevateRunnerSetup", sErr);
}

} // namespace NER
