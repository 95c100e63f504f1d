// The binding of the volume snapshot library, through which the local file system would read a
// locked file from a snapshot of its volume. The library comes from the platform's snapshot
// facility (platform/snapshot.h), which Linux lacks: the one load of the program fails, as on a
// system without the library, and every snapshot request then fails with "Cannot Init VSS
// DLL". A fake facility stands in for tests.
//
// One CVssDll serves the whole program (KrVssDll). Threads: its first EnsureLoaded must not run
// on two threads at once; the snapshot code serialises it under its own lock.
#pragma once

#include "windows/system/NerTimer.h"

namespace NER {

class CVssDll : public CDLLModule {
public:
    using FreeSnapshotPropertiesFn = void (*)(void* pProperties);
    using CreateBackupComponentsFn = HRESULT (*)(void** ppBackupComponents);

    CVssDll();
    ~CVssDll() override;

    // Frees what was held; takes the library from the snapshot facility (the facility has no
    // "find without loading", so both ways take it); then the two entry points, each under its
    // current name or the older one. Usable only when the library and both entry points are
    // there; a missing one keeps the system's error and leaves the library held.
    bool Load(const char16_t* fileName, bool loadLibrary) override;
    void Release();

    FreeSnapshotPropertiesFn m_pfnVssFreeSnapshotProperties = nullptr;
    CreateBackupComponentsFn m_pfnCreateVssBackupComponents = nullptr;

private:
    void* m_hSnapshotModule = nullptr; // the facility's module, closed through the facility
};

// The program's one binding (or the one a test put in its place).
CVssDll& KrVssDll();
// For tests: the binding KrVssDll answers from now on (null: the program's own again).
void KrSetVssDllForTesting(CVssDll* dll);

} // namespace NER

using NER::CVssDll;
using NER::KrSetVssDllForTesting;
using NER::KrVssDll;
