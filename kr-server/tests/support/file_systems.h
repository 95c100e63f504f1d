// The file systems a test of the server's sessions needs: the local one and the wrappers (the
// home file system among them), made afresh.
#pragma once

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"

namespace krservertest {

inline bool InstallSessionFileSystems(DWORD& eErr, CStringW& sErr) {
    KrFileSysDone();
    KrFsPrototypeMakers makers;
    KrAddLocalFileSysMaker(makers);
    KrAddWrapFileSysMakers(makers);
    return KrFillFileSysList(makers, nullptr, eErr, sErr);
}

} // namespace krservertest
