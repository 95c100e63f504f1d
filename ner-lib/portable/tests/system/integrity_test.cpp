#include <gtest/gtest.h>

#include <fstream>

#include "portable/system/ner-integrity.h"
#include "portable/system/ner-sysver.h"
#include "portable/tests/support/test_util.h"

namespace {

TEST(SystemVersion, LinuxCountsAsACurrentSystemWithoutEmulation) {
    EXPECT_TRUE(NerIsVistaOrLater());
    EXPECT_FALSE(NerIsWow64());
    EXPECT_FALSE(g_bWow64);
}

TEST(IntegrityLabel, HresultOfWin32Codes) {
    struct Case {
        int32_t code;
        HRESULT hr;
    } cases[] = {
        {0, 0},
        {-5, -5},
        {2, static_cast<HRESULT>(0x80070002u)},
        {5, static_cast<HRESULT>(0x80070005u)},
        {0x12345, static_cast<HRESULT>(0x80072345u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NerHresultFromWin32(c.code), c.hr) << c.code;
}

TEST(IntegrityLabel, ObjectsThatExistSucceedAndMissingOnesFail) {
    testutil::TempFolder tmp;
    std::ofstream(tmp.Path("f.txt")) << "x";
    int dummy = 0;
    EXPECT_EQ(NerSetIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W("f.txt").GetString(), &dummy, true), S_OK);
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W().GetString()), S_OK);
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_FILE_OBJECT, nullptr, tmp.W("missing").GetString()),
              static_cast<HRESULT>(0x80070002u));
    // A kernel object by name, or any object by a real handle, has nothing to check.
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_KERNEL_OBJECT, nullptr, u"Global\\KrRunJobCount"), S_OK);
    EXPECT_EQ(NerSetIntegrityLabel(SE_KERNEL_OBJECT, reinterpret_cast<HANDLE>(8), nullptr, nullptr, false),
              S_OK);
    // Neither a name nor a usable handle.
    EXPECT_EQ(NerSetLowIntegrityLabel(SE_KERNEL_OBJECT, nullptr, nullptr), E_HANDLE);
    EXPECT_EQ(NerSetIntegrityLabel(SE_FILE_OBJECT, INVALID_HANDLE_VALUE, u"", nullptr, true), E_HANDLE);
}

} // namespace
