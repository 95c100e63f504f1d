/*
 * Checks the facts the program gathers about its system and itself, and the small helpers around
 * them. The argument splitter is tried on a table of lines and then through the list that walks
 * its result. Tests that touch the global version record run in a fixture that saves and restores
 * it, since the server check reads that record and start-up overwrites it. Start-up results are
 * compared with what uname, geteuid and /proc/self/exe say directly, so they hold on whatever
 * machine runs them. The buffer holders at the end are checked for sizes, zero fill and repeated
 * release.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows/system/NerSysInfo.h"
#include "windows/tests/support/shell_test_util.h"

using shelltest::ScopedEnv;
using testutil::U;

namespace {

struct SplitCase {
    const char16_t* line;
    std::vector<std::u16string> args;
};

// These rules differ from the usual Windows ones in places: a tab does not separate arguments, and
// spaces just inside quotes are trimmed.
TEST(SysInfoSplit, CommandLineRules) {
    const SplitCase cases[] = {
        {u"a \"b c\" d", {u"a", u"b c", u"d"}},
        // One backslash before a quote: a literal quote, quoted mode unchanged.
        {u"a\\\"b", {u"a\"b"}},
        // Two backslashes and a quote: one backslash, and the quote opens then closes.
        {u"x\\\\\"y z\\\\\" w", {u"x\\y z\\", u"w"}},
        // Three backslashes and a quote: one backslash and a literal quote.
        {u"x\\\\\\\"y", {u"x\\\"y"}},
        // Two quotes inside quotes: one literal quote, still quoted.
        {u"\"a\"\"b c\"", {u"a\"b c"}},
        // Backslashes not before a quote stay, at the end too.
        {u"C:\\dir\\ d\\\\", {u"C:\\dir\\", u"d\\\\"}},
        // Spaces inside quotes at either end are trimmed; an empty quoted argument stays.
        {u"\"  padded  \" \"\" end", {u"padded", u"", u"end"}},
        // A tab does not separate, and is trimmed from the ends of an argument.
        {u"a\tb \tc", {u"a\tb", u"c"}},
        {u"   lead  and   trail   ", {u"lead", u"and", u"trail"}},
        {u"", {}},
        {u"\\\\server\\share", {u"\\\\server\\share"}},
    };
    for (const SplitCase& c : cases) {
        CNerArray<CStringW> args;
        // An old entry is put in first, so a splitter that appended instead of starting afresh
        // would fail every case, the empty line included.
        args.Add(u"stale");
        NerSplitCommandLine(args, c.line);
        std::vector<std::u16string> got;
        for (size_t i = 0; i < args.GetCount(); ++i)
            got.push_back(U(args[i]));
        EXPECT_EQ(got, c.args) << testutil::A(NER::NerPathToNative(CStringW(c.line)));
    }
    CNerArray<CStringW> args;
    args.Add(u"stale");
    // A null line counts as an empty one and must still clear the array.
    NerSplitCommandLine(args, nullptr);
    EXPECT_TRUE(args.IsEmpty());
}

// GetCurrent reads without moving and GetNext moves first and then reads, so the first argument is
// reached only through GetCurrent.
TEST(SysInfo, ArgumentListWalk) {
    NerCmdLineArgs args;
    NerSplitCommandLine(args, u"krcli \"my job\"");
    EXPECT_EQ(U(args.GetCurrent()), u"krcli");
    EXPECT_EQ(U(args.GetNext()), u"my job");
    // Past the end every call gives an empty string, however often it is called.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(U(args.GetNext()), u"");
        EXPECT_EQ(U(args.GetCurrent()), u"");
    }
    // Filling again leaves the index where it is.
    NerSplitCommandLine(args, u"a b c");
    // Three and not five: the second fill replaced the two old arguments.
    EXPECT_EQ(args.m_args.GetCount(), 3u);
    // A list that was never filled answers with empty strings too, so callers need no check before
    // the first read.
    NerCmdLineArgs empty;
    EXPECT_EQ(U(empty.GetCurrent()), u"");
    EXPECT_EQ(U(empty.GetNext()), u"");
}

// Puts the program-wide record back after a test that changes it.
class SysInfoRecord : public ::testing::Test {
protected:
    // Runs before the test body, so the bytes saved are those from before any change; the whole
    // record is copied, whichever fields a test sets.
    void SetUp() override { std::memcpy(&m_saved, &g_osVersionInfo, sizeof m_saved); }
    void TearDown() override { std::memcpy(&g_osVersionInfo, &m_saved, sizeof m_saved); }
    OSVERSIONINFOEXW m_saved{};
};

struct ServerCase {
    DWORD major, minor;
    WORD suite;
    BYTE type;
    bool server;
    const char* what;
};

// The product type alone does not decide. Type 3 normally means a server, but the home server
// suite turns that into false, and the storage suite on 5.2 gives true even with type 1.
TEST_F(SysInfoRecord, ServerEditionsFromTheRecord) {
    const ServerCase cases[] = {
        {6, 0, 0, 3, true, "Windows Server 2008"},
        {6, 0, VER_SUITE_WH_SERVER, 3, false, "Windows Home Server"},
        {5, 2, VER_SUITE_WH_SERVER, 3, false, "Home Server 2003"},
        {5, 2, VER_SUITE_STORAGE_SERVER, 1, true, "Storage Server 2003"},
        {5, 2, 0, 1, false, "XP Pro x64"},
        {5, 2, 0, 3, true, "Windows Server 2003"},
        {10, 0, 0, 1, false, "Windows 10"},
    };
    for (const ServerCase& c : cases) {
        // Cleared for each case, so a suite or type from the case before cannot decide this one.
        std::memset(&g_osVersionInfo, 0, sizeof g_osVersionInfo);
        g_osVersionInfo.dwMajorVersion = c.major;
        g_osVersionInfo.dwMinorVersion = c.minor;
        g_osVersionInfo.wSuiteMask = c.suite;
        g_osVersionInfo.wProductType = c.type;
        EXPECT_EQ(NerIsWindowsServer(), c.server) << c.what;
    }
}

// The environment is set before the start-up call because display and language are read from it
// during that call.
TEST_F(SysInfoRecord, StartUpFactsOfThisProcess) {
    ScopedEnv display("DISPLAY", ":7");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv lcAll("LC_ALL", "pt_BR.UTF-8");
    CStringW err;
    ASSERT_TRUE(NerInitSystemInfo(err)) << testutil::A(NER::NerPathToNative(err));

    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    int major = 0, minor = 0, patch = 0;
    // Reads only the leading numbers: a release such as 6.1.0-13-generic gives 6, 1 and 0. A part
    // that is missing keeps its 0.
    std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
    EXPECT_EQ(g_osVersionInfo.dwMajorVersion, static_cast<DWORD>(major));
    EXPECT_EQ(g_osVersionInfo.dwMinorVersion, static_cast<DWORD>(minor));
    EXPECT_EQ(g_osVersionInfo.dwPlatformId, kNerPlatformLinux);
    CStringW details;
    details.Format(u"OS %d.%d.%d type=1 cd=%s", major, minor, patch, NER::NerPathFromNative(u.release));
    EXPECT_EQ(U(g_sOsDetails), U(details));
    EXPECT_FALSE(g_sOsName.IsEmpty());
    EXPECT_EQ(g_sOsName.Find(u"Wow32on64"), -1);
    EXPECT_FALSE(NerIsWindowsServer());

    // An X display is enough by itself; the Wayland variable is taken away above so that it cannot
    // be the reason.
    EXPECT_TRUE(g_bInteractiveStation);
    EXPECT_EQ(g_bElevated, ::geteuid() == 0);
    EXPECT_EQ(g_bIsProcessElevated, ::geteuid() == 0);
    // The encoding after the dot is cut off, so pt_BR.UTF-8 becomes pt_BR.
    EXPECT_EQ(U(g_sUserLanguage), u"pt_BR");
    EXPECT_TRUE(g_sIeVersion.IsEmpty());
    EXPECT_EQ(g_nIeVersion[0], 0);

    char exe[PATH_MAX] = {};
    // readlink writes no terminating zero. The array starts zeroed and one byte is held back, so
    // the text is terminated at any length.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string self(exe);
    EXPECT_EQ(shelltest::N(g_sProgramPath), self);
    EXPECT_EQ(U(g_sProgramFileName), u"ner_windows_tests");
    // The folder ends before the last slash; only the variant checked next carries one at its end.
    EXPECT_EQ(shelltest::N(g_sProgramFolder), self.substr(0, self.rfind('/')));
    EXPECT_EQ(U(g_sProgramFolderSlash), U(g_sProgramFolder + u"/"));
    EXPECT_EQ(g_sProgramFolderWin.Find(u"/"), -1);
}

TEST_F(SysInfoRecord, NoDisplayMeansNoVisibleStation) {
    ScopedEnv display("DISPLAY", nullptr);
    // Set but empty must count the same as not set, or a session without a screen would be taken
    // for a visible one.
    ScopedEnv wayland("WAYLAND_DISPLAY", "");
    CStringW err;
    ASSERT_TRUE(NerInitSystemInfo(err));
    EXPECT_FALSE(g_bInteractiveStation);
}

// Capacity is the larger of size and minimum: 10 with 64 gives 64, 100 with 64 gives 100. A
// negative minimum is stored as 0, and even a buffer of size 0 has a usable pointer.
TEST(SysInfoHolders, ByteBufferCapacityAndZeroFill) {
    struct Case {
        size_t size;
        int minimum;
        size_t capacity;
        size_t storedMinimum;
    };
    const Case cases[] = {
        {10, 64, 64, 64}, {100, 64, 100, 64}, {10, 0, 10, 0}, {10, -5, 10, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        CNerByteBuffer buf(c.size, c.minimum);
        ASSERT_NE(buf.GetData(), nullptr);
        EXPECT_EQ(buf.GetSize(), c.size);
        EXPECT_EQ(buf.GetCapacity(), c.capacity);
        EXPECT_EQ(buf.GetMinCapacity(), c.storedMinimum);
        // Runs to the capacity and not just the size, so the spare bytes must be zero as well.
        for (size_t i = 0; i < buf.GetCapacity(); ++i)
            ASSERT_EQ(buf.GetData()[i], 0) << i;
    }
}

TEST(SysInfoHolders, RawBufferAndHeapPointer) {
    // The second number is extra room that GetSize leaves out: 32768 is reported while 32784 bytes
    // may be written.
    CNerRawBuffer raw(32768, 16);
    ASSERT_NE(raw.GetData(), nullptr);
    EXPECT_EQ(raw.GetSize(), 32768u);
    std::memset(raw.GetData(), 0xAB, 32768 + 16); // the extra bytes belong to the block too
    raw.Release();
    EXPECT_EQ(raw.GetData(), nullptr);
    EXPECT_EQ(raw.GetSize(), 0u);

    // SIZE_MAX plus 2 would wrap round to 1. The holder must end up empty with size 0, not with a
    // one-byte block that claims to be huge.
    CNerRawBuffer overflow(SIZE_MAX, 2);
    EXPECT_EQ(overflow.GetData(), nullptr);
    EXPECT_EQ(overflow.GetSize(), 0u);

    CNerHeapPtr p(std::malloc(8));
    EXPECT_NE(p.Get(), nullptr);
    p.Release();
    EXPECT_EQ(p.Get(), nullptr);
    // A second release finds a null pointer and must do nothing; freeing the block again would be
    // an error.
    p.Release();
}

} // namespace
