#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "windows/system/NerTimer.h"
#include "portable/system/ner-textconv.h"

using namespace NER;

namespace {

// A module of the kind the program declares: its library's name and the entry points it needs.
class CZlibModule : public CDLLModule {
public:
    using VersionFn = const char* (*)();
    using Crc32Fn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
    using MissingFn = void (*)();

    explicit CZlibModule(bool wantMissing = false) : m_bWantMissing(wantMissing) {}

    bool Load(const char16_t* fileName, bool loadLibrary) override {
        if (!OpenModule(fileName, loadLibrary))
            return false;
        GetProc(m_pVersion, "zlibVersion");
        GetProc(m_pCrc32, "crc32");
        if (m_bWantMissing)
            GetProc(m_pMissing, "kr_no_such_entry_point");
        return IsLoaded();
    }

    VersionFn m_pVersion = nullptr;
    Crc32Fn m_pCrc32 = nullptr;
    MissingFn m_pMissing = nullptr;

private:
    bool m_bWantMissing;
};

std::string Text(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

bool InProcess(const char* name) {
    void* h = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (h)
        ::dlclose(h);
    return h != nullptr;
}

TEST(DLLModule, LoadsAndCallsEntryPoints) {
    CZlibModule zlib;
    ASSERT_TRUE(zlib.Load(u"libz.so.1", true)) << Text(zlib.GetLastErrorText());
    EXPECT_TRUE(zlib.IsLoaded());
    EXPECT_EQ(zlib.GetLastError(), 0u);
    EXPECT_EQ(std::string(zlib.m_pVersion()).substr(0, 2), "1.");
    const unsigned char data[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(zlib.m_pCrc32(0, data, sizeof data), 0xCBF43926ul);
    zlib.Free();
    EXPECT_FALSE(zlib.IsLoaded());
}

TEST(DLLModule, MissingLibraryFailsWithAText) {
    CZlibModule none;
    EXPECT_FALSE(none.Load(u"libkorvelan-no-such-library.so.9", true));
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.GetLastError(), kNerErrorModNotFound);
    EXPECT_NE(Text(none.GetLastErrorText()).find("libkorvelan-no-such-library.so.9"), std::string::npos)
        << Text(none.GetLastErrorText());
    EXPECT_FALSE(none.Load(u"", true));
    EXPECT_EQ(none.GetLastError(), kNerErrorModNotFound);
}

TEST(DLLModule, MissingEntryPointKeepsItsError) {
    CZlibModule zlib(true);
    EXPECT_FALSE(zlib.Load(u"libz.so.1", true));
    EXPECT_FALSE(zlib.IsLoaded());
    EXPECT_EQ(zlib.GetLastError(), kNerErrorProcNotFound);
    EXPECT_NE(Text(zlib.GetLastErrorText()).find("kr_no_such_entry_point"), std::string::npos)
        << Text(zlib.GetLastErrorText());
    EXPECT_NE(zlib.m_pVersion, nullptr) << "the entry points that exist are still found";
}

TEST(DLLModule, AModuleFoundInTheProcessIsNotFreed) {
    // The test owns one reference, as the part of the program that loaded the library would.
    void* owner = ::dlopen("libz.so.1", RTLD_NOW);
    ASSERT_NE(owner, nullptr);
    {
        CZlibModule found;
        ASSERT_TRUE(found.Load(u"libz.so.1", false)) << Text(found.GetLastErrorText());
        EXPECT_NE(found.m_pCrc32, nullptr);
        found.Free();
        found.Free(); // twice is harmless
    }
    EXPECT_TRUE(InProcess("libz.so.1"));
    // The owner's one reference is still there to give back: had the module freed the library,
    // this close would drop a reference the owner does not have.
    EXPECT_EQ(::dlclose(owner), 0);

    // Finding only, without loading, fails for a library the process does not have.
    CZlibModule absent;
    if (!InProcess("libresolv.so.2")) {
        EXPECT_FALSE(absent.Load(u"libresolv.so.2", false));
        EXPECT_EQ(absent.GetLastError(), kNerErrorModNotFound);
        EXPECT_FALSE(InProcess("libresolv.so.2")) << "finding must not load it";
    }
}

// A module that names its own library, as the program's single modules do, and counts loads.
class CNamedModule : public CZlibModule {
public:
    CNamedModule(const char16_t* name, bool defaultLoad) {
        m_szFileName = name;
        m_bDefaultLoadLibrary = defaultLoad ? 1 : 0;
    }
    bool Load(const char16_t* fileName, bool loadLibrary) override {
        ++m_nLoads;
        m_bLastLoadLibrary = loadLibrary;
        return CZlibModule::Load(fileName, loadLibrary);
    }
    int m_nLoads = 0;
    bool m_bLastLoadLibrary = false;
};

TEST(DLLModule, EnsureLoadedTriesOnlyOnce) {
    CNamedModule missing(u"libkorvelan-no-such-library.so.9", false);
    EXPECT_FALSE(missing.WasLoadTried());
    EXPECT_FALSE(missing.EnsureLoaded(true));
    EXPECT_TRUE(missing.WasLoadTried());
    EXPECT_FALSE(missing.EnsureLoaded(true));
    EXPECT_EQ(missing.m_nLoads, 1) << "a failed load is not repeated";
    EXPECT_EQ(missing.GetLastError(), kNerErrorModNotFound);

    CNamedModule zlib(u"libz.so.1", true);
    EXPECT_TRUE(zlib.EnsureLoaded(false)) << Text(zlib.GetLastErrorText());
    EXPECT_TRUE(zlib.m_bLastLoadLibrary) << "the module's default asks for a load";
    EXPECT_TRUE(zlib.EnsureLoaded(false));
    EXPECT_EQ(zlib.m_nLoads, 1);
    EXPECT_NE(zlib.m_pCrc32, nullptr);
}

} // namespace
