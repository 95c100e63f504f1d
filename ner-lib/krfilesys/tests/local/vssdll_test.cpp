/*
 * Tests how CVssDll finds and binds the snapshot library, with a fake facility in place of the
 * process-wide one. The fake opens a single library name, serves symbols from a map and counts
 * opens and closes, so that a test can tell which calls reached it. Building a fake swaps it in
 * and destroying it puts the former one back, so its lifetime relative to the binding's load
 * decides who answers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "krfilesys/local/VssDll.h"
#include "portable/system/ner-textconv.h"
#include "platform/snapshot.h"

namespace {

void FakeFree(void*) {}
// Only the addresses of this function and FakeFree matter: the tests compare them with the
// pointers the binding found and call neither.
HRESULT FakeCreate(void** pp) {
    *pp = nullptr;
    return E_NOTIMPL;
}

// A snapshot library that exports the entry points it is given, under the names given.
class FakeSnapshotLibrary : public INerSnapshotFacility {
public:
    explicit FakeSnapshotLibrary(std::map<std::string, void*> exports) : m_exports(std::move(exports)) {
        m_before = NerSetSnapshotFacilityForTesting(this);
    }
    ~FakeSnapshotLibrary() override { NerSetSnapshotFacilityForTesting(m_before); }
    void* Open(const std::string& library, DWORD& err, std::string& why) override {
        ++m_opens;
        if (library != "VssApi.dll") {
            err = ERROR_MOD_NOT_FOUND;
            why = "not this one";
            return nullptr;
        }
        // The fake is its own non-null handle; Symbol and Close ignore the handle they get.
        return this;
    }
    void* Symbol(void*, const std::string& name) override {
        auto it = m_exports.find(name);
        return it == m_exports.end() ? nullptr : it->second;
    }
    void Close(void*) override { ++m_closes; }
    int m_opens = 0;
    int m_closes = 0;

private:
    std::map<std::string, void*> m_exports;
    INerSnapshotFacility* m_before;
};

std::string Text(const CStringW& s) {
    return NerWideToUtf8(s).GetString();
}

} // namespace

TEST(VssDll, LinuxHasNoSnapshotLibraryAndItIsLookedForOnce) {
    CVssDll dll;
    EXPECT_FALSE(dll.EnsureLoaded(false));
    EXPECT_EQ(dll.GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(Text(dll.GetLastErrorText()).find("not available on Linux"), std::string::npos);
    // A fake facility that would answer now is not asked: the one attempt was made.
    FakeSnapshotLibrary fake({});
    EXPECT_FALSE(dll.EnsureLoaded(false));
    EXPECT_EQ(fake.m_opens, 0);
}

TEST(VssDll, TheInternalEntryPointsAreEnough) {
    // Only the names ending in Internal are exported, so a successful load proves that the plain
    // names are not required.
    FakeSnapshotLibrary fake({{"CreateVssBackupComponentsInternal", reinterpret_cast<void*>(&FakeCreate)},
                              {"VssFreeSnapshotPropertiesInternal", reinterpret_cast<void*>(&FakeFree)}});
    {
        // The inner scope destroys the binding while the fake is still installed, so that its
        // close is counted before the check below.
        CVssDll dll;
        ASSERT_TRUE(dll.EnsureLoaded(false)) << Text(dll.GetLastErrorText());
        EXPECT_EQ(dll.m_pfnCreateVssBackupComponents, &FakeCreate);
        EXPECT_EQ(dll.m_pfnVssFreeSnapshotProperties, &FakeFree);
        EXPECT_EQ(fake.m_opens, 1);
    }
    EXPECT_EQ(fake.m_closes, 1) << "the library goes with its binding";
}

TEST(VssDll, AMissingEntryPointLeavesItUnusable) {
    FakeSnapshotLibrary fake({{"VssFreeSnapshotProperties", reinterpret_cast<void*>(&FakeFree)}});
    CVssDll dll;
    EXPECT_FALSE(dll.Load(u"VssApi.dll", true));
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(dll.m_pfnVssFreeSnapshotProperties, &FakeFree) << "the entry point that is there is found";
    EXPECT_EQ(fake.m_closes, 0) << "the library stays held";
}
