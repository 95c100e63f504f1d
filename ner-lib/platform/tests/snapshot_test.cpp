/*
 * Checks that the snapshot library calls fail cleanly on Linux by default and go to a facility
 * once one is installed. The fake knows one library and one symbol and counts successful opens and
 * closes, so the second test can follow a handle from opening through lookup to closing. The
 * installed facility is shared by the whole process, so that test has to take its fake out again.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/snapshot.h"

namespace {

// Only its address matters, as the symbol the fake hands out.
int g_fakeEntry = 0;

class OneLibraryFacility : public INerSnapshotFacility {
public:
    void* Open(const std::string& library, DWORD& err, std::string& why) override {
        if (library != "snap.lib") {
            err = ERROR_MOD_NOT_FOUND;
            why = "no such library";
            return nullptr;
        }
        ++opened;
        // The fake is its own module handle, which lets Symbol and Close recognize it.
        return this;
    }
    void* Symbol(void* module, const std::string& name) override {
        return module == this && name == "Entry" ? &g_fakeEntry : nullptr;
    }
    void Close(void* module) override {
        if (module == this)
            ++closed;
    }
    int opened = 0;
    int closed = 0;
};

} // namespace

TEST(SnapshotFacility, LinuxHasNoSnapshotLibrary) {
    DWORD err = 0;
    std::string why;
    EXPECT_EQ(NerSnapshotOpenLibrary("VssApi.dll", err, why), nullptr);
    EXPECT_EQ(err, ERROR_MOD_NOT_FOUND);
    EXPECT_NE(why.find("VssApi.dll"), std::string::npos) << why;
    EXPECT_NE(why.find("not available on Linux"), std::string::npos) << why;
    // Nothing to look up or close without a facility.
    EXPECT_EQ(NerSnapshotSymbol(reinterpret_cast<void*>(1), "Entry"), nullptr);
    NerSnapshotCloseLibrary(reinterpret_cast<void*>(1));
}

TEST(SnapshotFacility, AFakeAnswersInstead) {
    OneLibraryFacility fake;
    INerSnapshotFacility* before = NerSetSnapshotFacilityForTesting(&fake);
    EXPECT_EQ(before, nullptr);
    DWORD err = 0;
    std::string why;
    void* module = NerSnapshotOpenLibrary("snap.lib", err, why);
    ASSERT_EQ(module, &fake);
    EXPECT_EQ(NerSnapshotSymbol(module, "Entry"), &g_fakeEntry);
    EXPECT_EQ(NerSnapshotSymbol(module, "Other"), nullptr);
    NerSnapshotCloseLibrary(module);
    EXPECT_EQ(fake.closed, 1);
    EXPECT_EQ(NerSnapshotOpenLibrary("other.lib", err, why), nullptr);
    EXPECT_EQ(why, "no such library");
    // The fake lives on this function's stack, so it must not stay installed past the end.
    NerSetSnapshotFacilityForTesting(nullptr);
    EXPECT_EQ(NerSnapshotOpenLibrary("snap.lib", err, why), nullptr);
    // Still 1: the last open did not reach the fake, and the refused "other.lib" was not counted.
    EXPECT_EQ(fake.opened, 1);
}
