/*
 * Fetches the snapshot library from the platform's facility, resolves its two functions into
 * pointers and hands out the binding that snapshot code calls through. Load begins with Release,
 * so it may be repeated, and a lookup that fails takes back the loaded mark set just before it.
 * KrVssDll prefers the test's binding while one is set.
 */
#include "krfilesys/local/VssDll.h"

#include <atomic>
#include <string>

#include "portable/system/ner-textconv.h"
#include "platform/snapshot.h"

namespace NER {

CVssDll::CVssDll() {
    m_szFileName = u"VssApi.dll";
    m_bDefaultLoadLibrary = 1;
}

CVssDll::~CVssDll() {
    Release();
}

// Free deals with the base class's module; the facility's handle is closed separately. The
// pointers are cleared because they lead into the closed library.
void CVssDll::Release() {
    Free();
    if (m_hSnapshotModule)
        NerSnapshotCloseLibrary(m_hSnapshotModule);
    m_hSnapshotModule = nullptr;
    m_pfnVssFreeSnapshotProperties = nullptr;
    m_pfnCreateVssBackupComponents = nullptr;
}

bool CVssDll::Load(const char16_t* fileName, bool loadLibrary) {
    Release();
    // The facility's modules are never the dynamic loader's: Free must not close them.
    m_bFreeOnRelease = 0;
    m_szFileName = fileName;
    m_nLastError = 0;
    m_sLastError.Empty();
    (void)loadLibrary;
    DWORD err = 0;
    std::string why;
    const CStringA name = NerWideToUtf8(CStringW(fileName ? fileName : u""));
    m_hSnapshotModule = NerSnapshotOpenLibrary(name.GetString(), err, why);
    m_bLoaded = 0;
    if (!m_hSnapshotModule) {
        m_nLastError = err;
        m_sLastError = NerUtf8ToWide(why.c_str());
        return false;
    }
    m_bLoaded = 1;
    // Tries the second name only when the first is missing. One failed lookup clears m_bLoaded,
    // and a later successful one does not set it again.
    auto find = [this](const char* first, const char* second) -> void* {
        void* fn = NerSnapshotSymbol(m_hSnapshotModule, first);
        if (!fn)
            fn = NerSnapshotSymbol(m_hSnapshotModule, second);
        if (!fn) {
            m_nLastError = ERROR_PROC_NOT_FOUND;
            m_sLastError = NerUtf8ToWide((std::string("entry point not found: ") + first).c_str());
            m_bLoaded = 0;
        }
        return fn;
    };
    m_pfnVssFreeSnapshotProperties = reinterpret_cast<FreeSnapshotPropertiesFn>(
        find("VssFreeSnapshotPropertiesInternal", "VssFreeSnapshotProperties"));
    m_pfnCreateVssBackupComponents = reinterpret_cast<CreateBackupComponentsFn>(find(
        "?CreateVssBackupComponents@@YGJPAPAVIVssBackupComponents@@@Z", "CreateVssBackupComponentsInternal"));
    return IsLoaded();
}

namespace {

std::atomic<CVssDll*> g_testDll{nullptr};

} // namespace

CVssDll& KrVssDll() {
    static CVssDll dll;
    // The acquire load pairs with the setter's release store, so the test's object is seen fully
    // built. It stays the test's property.
    CVssDll* test = g_testDll.load(std::memory_order_acquire);
    return test ? *test : dll;
}

void KrSetVssDllForTesting(CVssDll* dll) {
    g_testDll.store(dll, std::memory_order_release);
}

} // namespace NER
