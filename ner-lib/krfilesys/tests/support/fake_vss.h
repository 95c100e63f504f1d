// A fake of the platform's volume snapshot facility for the snapshot tests: a library with the
// two entry points, backup-components objects whose steps can be refused one by one, and
// counters of what was made, completed and let go. FakeVssScope installs it (and a fresh
// binding of the library) for its own life and puts the previous ones back.
//
// Threads: one fake at a time; the counters are plain integers, read by the test after the
// calls (the thread test only checks that what was made was let go).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "krfilesys/local/VssDll.h"
#include "platform/snapshot.h"
#include "platform/vss.h"

namespace vsstest {

struct FakeVss {
    int creates = 0, completes = 0, releases = 0, libraryOpens = 0, pendingPolls = 0;
    std::u16string device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3";
    std::map<std::u16string, bool> unsupported; // VSS volume names that are refused
    std::string failStep;                       // a step that answers E_FAIL
    std::vector<std::u16string> asked;          // the volume names of IsVolumeSupported
};

// The snapshot library of the fake: it opens "VssApi.dll" unless told it is missing.
class FakeFacility : public INerSnapshotFacility {
public:
    void* Open(const std::string& library, DWORD& err, std::string& why) override;
    void* Symbol(void* module, const std::string& name) override;
    void Close(void*) override {}
    bool m_missing = false;
};

// The fake facility, its counters and a binding of its library, installed while it lives.
class FakeVssScope {
public:
    FakeVssScope();
    ~FakeVssScope();
    FakeVssScope(const FakeVssScope&) = delete;
    FakeVssScope& operator=(const FakeVssScope&) = delete;

    FakeVss vss;
    FakeFacility facility;
    NER::CVssDll dll;

private:
    INerSnapshotFacility* m_oldFacility = nullptr;
};

} // namespace vsstest
