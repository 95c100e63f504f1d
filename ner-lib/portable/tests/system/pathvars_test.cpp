/*
 * Expands %NAME% variables in paths from a table, the environment and a given moment, and checks
 * the strings that come out. Most tests go through Expand with a small table built by the fixture,
 * which also pins the time zone and a few environment variables so that the machine's own settings
 * cannot change the result. Later tests use the table of the process, compare it with the mount
 * point and special folders found directly, and fill it from several threads at once. The last
 * test covers the computer name and the user name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mounts.h"
#include "platform/xdgfolders.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-time.h"
#include "portable/tests/support/test_util.h"

using testutil::U;

namespace {

using EnvVar = envtest::ScopedEnv;

// The expansion works in place, so the path is copied first and the changed copy is returned.
// Callers that care about success pass a pointer for it.
std::u16string Expand(const CNerPathVarTable& table, int64_t t, const char16_t* path,
                      bool* result = nullptr) {
    CStringW s(path);
    bool ok = NerExpandPathVariablesWith(table, t, s);
    if (result)
        *result = ok;
    return U(s);
}

// 2026-03-05 09:07:00 UTC, a Thursday in the first week of its month.
constexpr int64_t kThursday = 1772701620;

class PathVariables : public ::testing::Test {
protected:
    void SetUp() override {
        m_table.SetAt(CStringW(u"%DESKTOP%"), CStringW(u"/home/u/Desktop"));
        m_table.SetAt(CStringW(u"%APPDATA%"), CStringW(u"/home/u/.config"));
        m_table.SetAt(CStringW(u"%KRDISK%"), CStringW(u"/media/usb"));
        // This entry exists but is empty, which is a different case from a name that is not in the
        // table.
        m_table.SetAt(CStringW(u"%COOKIES%"), CStringW());
    }

    CNerPathVarTable m_table;
    EnvVar m_tz{"TZ", "UTC"};
    // Were these two set in the environment, "%APPDATA%" and "%COOKIES%" would find a value there
    // and the rows that expect them untouched would fail.
    EnvVar m_appdata{"APPDATA", nullptr};
    EnvVar m_cookies{"COOKIES", nullptr};
    EnvVar m_mine{"KR_PV_TEST", "from-env"};
};

TEST_F(PathVariables, TableEnvironmentAndUnknownNames) {
    const struct {
        const char16_t* path;
        const char16_t* expanded;
    } cases[] = {
        {u"%KRDISK%/jobs/a", u"/media/usb/jobs/a"},
        {u"%desktop%/x", u"/home/u/Desktop/x"}, // looked up without case, replaced as written
        {u"%DESKTOP%/a;%DESKTOP%/b", u"/home/u/Desktop/a;/home/u/Desktop/b"},
        {u"%DESKTOP%/%APPDATA%", u"/home/u/Desktop/%APPDATA%"}, // only the first token uses the table
        {u"%DESKTOP%/%KR_PV_TEST%", u"/home/u/Desktop/from-env"},
        {u"%kr_pv_test%/y", u"from-env/y"}, // environment names are case-blind too
        {u"%COOKIES%/x", u"%COOKIES%/x"},   // an empty table value is no value
        {u"%NOSUCH%/x", u"%NOSUCH%/x"},
        {u"100%", u"100%"},
        {u"50% of %KR_PV_TEST%", u"50% of from-env"}, // "% of %" names nothing
        {u"%%", u"%%"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(Expand(m_table, kThursday, c.path, &ok), std::u16string(c.expanded))
            << testutil::A(NerWideToUtf8(CStringW(c.path)));
        // A name that cannot be resolved stays in the path and is no failure: the call returns
        // true for each row.
        EXPECT_TRUE(ok);
    }
}

TEST_F(PathVariables, DateAndTimeFields) {
    EXPECT_EQ(Expand(m_table, kThursday, u"/b/%YYYY%-%MM%-%DD%"), u"/b/2026-03-05");
    EXPECT_EQ(Expand(m_table, kThursday, u"%DOW% %WOM% %HH%:%II% %MM%"), u"4 1 09:07 03");
    // 22 days after the 5th is the 27th. That is three weeks and one day, so Thursday (4) becomes
    // Friday (5), and days 22 to 28 are the fourth week.
    EXPECT_EQ(Expand(m_table, kThursday + 22 * 86400, u"%DD% %DOW% %WOM%"), u"27 5 4");
    EXPECT_EQ(Expand(m_table, kThursday, u"%yyyy%"), u"%yyyy%"); // exact case only
    // Past the latest time the system converts: the fallback texts.
    EXPECT_EQ(Expand(m_table, NER::kNerLatestTime + 86400, u"%YYYY%-%MM%-%DD% %DOW% %WOM% %HH%:%II%"),
              u"0000-00-00 -1 1 -1:-1");
}

TEST_F(PathVariables, LocalTimeIsUsed) {
    // The sign in TZ is reversed: minus means east. 09:07 UTC becomes 19:07 on the same day.
    EnvVar tz("TZ", "XYZ-10"); // ten hours east of UTC
    EXPECT_EQ(Expand(m_table, kThursday, u"%DD% %HH%"), u"05 19");
}

// The root file system's mount point "/" must not turn "%KRDISK%/dir" into "//dir", the form
// of a network path.
TEST_F(PathVariables, RootVolumeKeepsALocalPath) {
    m_table.SetAt(CStringW(u"%KRDISK%"), CStringW(u"/"));
    EXPECT_EQ(Expand(m_table, kThursday, u"%KRDISK%/jobs/x"), u"/jobs/x");
    EXPECT_EQ(Expand(m_table, kThursday, u"%KRDISK%"), u"/");
}

TEST_F(PathVariables, TooLongExpansionFailsAndKeepsTheTableStep) {
    // The filler alone is as long as the limit, so the expanded folder in front of it takes the
    // result past it.
    std::u16string path = u"%DESKTOP%/" + std::u16string(NER::kNerMaxExpandedChars, u'a');
    CStringW s(path.c_str());
    EXPECT_FALSE(NerExpandPathVariablesWith(m_table, kThursday, s));
    EXPECT_EQ(U(s), u"/home/u/Desktop/" + std::u16string(NER::kNerMaxExpandedChars, u'a'));
}

TEST(PathVariablesProcessTable, HoldsTheProgramVolumeAndSpecialFolders) {
    CStringW folder;
    NerGetModuleFolder(folder);
    // The expected volume is derived on its own, from the program's folder to its mount point, and
    // not read from the table under test.
    std::string rootBytes = NerMountPointOf(std::string(NerPathToNative(folder).GetString()));
    CStringW root = NerPathFromNative(rootBytes.c_str());
    ASSERT_FALSE(root.IsEmpty());
    CStringW path(u"%KRDISK%/data");
    ASSERT_TRUE(NerExpandPathVariables(path));
    // When the program lives on the root file system the mount point is "/", and plain joining
    // would give "//data".
    EXPECT_EQ(U(path), root == CStringW(u"/") ? std::u16string(u"/data") : U(root) + u"/data");

    CNerPathVarTable table;
    NerFillPathVarTable(table);
    CStringW docs;
    ASSERT_TRUE(table.Lookup(CStringW(u"%MYDOCUMENTS%"), docs));
    std::string docsPath, docsErr;
    ASSERT_TRUE(NerXdgSpecialFolder(CSIDL_PERSONAL, docsPath, docsErr)) << docsErr;
    EXPECT_EQ(U(docs), U(NerPathFromNative(docsPath.c_str())));
    CStringW system;
    ASSERT_TRUE(table.Lookup(CStringW(u"%SYSTEM%"), system));
    EXPECT_EQ(U(system), u"/usr/bin");
    // The old text must be overwritten by the empty entry: Lookup succeeds here because the name
    // is in the table.
    CStringW cookies = u"x";
    ASSERT_TRUE(table.Lookup(CStringW(u"%COOKIES%"), cookies));
    EXPECT_TRUE(cookies.IsEmpty()); // Linux has no such folder
}

// The first expansions of the process come from many threads at once: the table is filled
// once and every thread sees it whole.
TEST(ThreadPathVariables, FirstUseFromManyThreads) {
    CStringW folder;
    NerGetModuleFolder(folder);
    CStringW expected(u"%KRDISK%/x");
    CNerPathVarTable table;
    NerFillPathVarTable(table);
    // The expected text comes from a table local to this test, so the shared one is not touched
    // before the threads start. The time does not matter, as the path has no date field.
    NerExpandPathVariablesWith(table, 0, expected);
    std::atomic<bool> go{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // The threads wait here until all eight exist; otherwise the first could be finished
            // before the last one starts, and their first calls would not overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < 50; ++k) {
                CStringW s(u"%KRDISK%/x");
                NerExpandPathVariables(s);
                if (!(s == expected))
                    mismatches.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ComputerName, FromTheEnvironmentElseTheHostName) {
    {
        // The inner scope gives the variable back before the second half of the test runs without
        // it.
        EnvVar name("COMPUTERNAME", "box-7");
        EXPECT_EQ(U(NerGetComputerName()), u"box-7");
    }
    EnvVar none("COMPUTERNAME", nullptr);
    // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it was cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string expected = host[0] ? host : "-UnknownComputer-";
    EXPECT_EQ(testutil::A(NerWideToUtf8(NerGetComputerName())), expected);
    CStringW user(u"%USERNAME%");
    // With the variable gone the name has to come from somewhere else. Its value depends on the
    // machine, so the test just checks that the token was replaced.
    EnvVar noUser("USERNAME", nullptr);
    ASSERT_TRUE(NerExpandPathVariables(user));
    EXPECT_NE(U(user), u"%USERNAME%");
}

} // namespace
