/*
 * Serves the snapshot code a scripted backup session whose steps succeed or fail on demand.
 * FakeVssScope publishes its FakeVss through g_vss, installs the facility and then the library
 * binding. Code under test reaches FakeCreate through Open and Symbol, and the objects made there
 * read their script from g_vss and count into it. Those objects must therefore be released before
 * the scope ends, because their Release still writes through g_vss.
 */
#include "krfilesys/tests/support/fake_vss.h"

namespace vsstest {

namespace {

FakeVss* g_vss = nullptr;

class FakeAsync : public INerVssAsync {
public:
    HRESULT Wait(DWORD) override { return S_OK; }
    // With m_pending at 2, the polls see 2, 1 and 0, so two answer pending and the third answers
    // finished. Only the pending answers are added to pendingPolls.
    HRESULT QueryStatus(HRESULT* pStatus, int*) override {
        *pStatus = m_pending-- > 0 ? NER_VSS_S_ASYNC_PENDING : NER_VSS_S_ASYNC_FINISHED;
        if (*pStatus == NER_VSS_S_ASYNC_PENDING)
            ++g_vss->pendingPolls;
        return S_OK;
    }
    ULONG Release() override {
        delete this;
        return 0;
    }
    int m_pending = 2; // pending twice before it finishes
};

class FakeComponents : public INerVssBackupComponents {
public:
    // Common path of the steps: the one whose name equals failStep gets E_FAIL and makes no async
    // object, so *ppAsync stays as the caller left it. The names are matched exactly, case
    // included.
    HRESULT Step(const char* name, INerVssAsync** ppAsync = nullptr) {
        if (g_vss->failStep == name)
            return E_FAIL;
        if (ppAsync)
            *ppAsync = new FakeAsync;
        return S_OK;
    }
    HRESULT InitializeForBackup(const char16_t*) override { return Step("InitializeForBackup"); }
    HRESULT GatherWriterMetadata(INerVssAsync** pp) override { return Step("GatherWriterMetadata", pp); }
    HRESULT StartSnapshotSet(GUID*) override { return Step("StartSnapshotSet"); }
    HRESULT IsVolumeSupported(const GUID&, const char16_t* volume, BOOL* pSupported) override {
        // The volume is recorded and *pSupported filled before Step runs, so a refused call still
        // shows up in asked.
        g_vss->asked.push_back(volume);
        *pSupported = g_vss->unsupported.count(volume) ? 0 : 1;
        return Step("IsVolumeSupported");
    }
    HRESULT AddToSnapshotSet(const char16_t*, const GUID&, GUID*) override {
        return Step("AddToSnapshotSet");
    }
    HRESULT SetBackupState(bool, bool, int, bool) override { return Step("SetBackupState"); }
    HRESULT PrepareForBackup(INerVssAsync** pp) override { return Step("PrepareForBackup", pp); }
    HRESULT DoSnapshotSet(INerVssAsync** pp) override { return Step("DoSnapshotSet", pp); }
    HRESULT GetSnapshotProperties(const GUID&, NerVssSnapshotProp* pProp) override {
        // The pointer borrows m_device's buffer and is good only until Release deletes this
        // object.
        pProp->m_pwszSnapshotDeviceObject = m_device.c_str();
        return Step("GetSnapshotProperties");
    }
    HRESULT BackupComplete(INerVssAsync** pp) override {
        ++g_vss->completes;
        return Step("BackupComplete", pp);
    }
    ULONG Release() override {
        ++g_vss->releases;
        delete this;
        return 0;
    }
    // Copied when the object is made, so a test has to set FakeVss::device before the session is
    // created.
    std::u16string m_device = g_vss->device;
};

// The cast fixes the pointer as the interface's before it becomes void*, since the caller will
// read it back as that type.
HRESULT FakeCreate(void** pp) {
    ++g_vss->creates;
    *pp = static_cast<INerVssBackupComponents*>(new FakeComponents);
    return S_OK;
}
// Nothing to free: the device string belongs to the components object.
void FakeFree(void*) {}

} // namespace

void* FakeFacility::Open(const std::string& library, DWORD& err, std::string& why) {
    // Counts attempts, including the ones that fail below.
    ++g_vss->libraryOpens;
    if (library != "VssApi.dll" || m_missing) {
        err = ERROR_MOD_NOT_FOUND;
        why = "no such library";
        return nullptr;
    }
    return this;
}

void* FakeFacility::Symbol(void*, const std::string& name) {
    if (name == "CreateVssBackupComponentsInternal")
        return reinterpret_cast<void*>(&FakeCreate);
    if (name == "VssFreeSnapshotPropertiesInternal")
        return reinterpret_cast<void*>(&FakeFree);
    return nullptr;
}

FakeVssScope::FakeVssScope() {
    g_vss = &vss;
    m_oldFacility = NerSetSnapshotFacilityForTesting(&facility);
    NER::KrSetVssDllForTesting(&dll);
}

// Undoes the constructor in reverse order, with g_vss cleared last.
FakeVssScope::~FakeVssScope() {
    NER::KrSetVssDllForTesting(nullptr);
    dll.Release(); // its module is the fake's, closed while the fake is still installed
    NerSetSnapshotFacilityForTesting(m_oldFacility);
    g_vss = nullptr;
}

} // namespace vsstest
