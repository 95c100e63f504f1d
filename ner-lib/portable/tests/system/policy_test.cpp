/*
 * Loads tables of policies, with and without reading the registry, and checks which values win
 * over the defaults. A test builds a Table on its stack, hands it to NerPolicyLoad, which installs
 * it, and then looks at the rows or asks NerPolicyFind. WriteAdministratorValues fills the machine
 * hive with good and badly typed values; a RegistryRoot has to exist before it is called. The
 * fixture uninstalls the table after each test. Tests that expect values to be accepted from the
 * hive need root, since a key that is not owned by root is refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-policy.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/tests/registry_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::U;

constexpr const char16_t* kPolicyKey = u"Software\\Policies\\Nerin Systems\\Korvelan";

// Meant for messages and comparisons with plain text: a character outside ASCII becomes "?", so
// two different names can look the same here.
std::string A(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// A table shaped like the main program's, with a few defaults of its own.
struct Table {
    NerPolicy rows[9] = {
        {3, u"ForceTray", u"Show the tray icon only", u""},
        {3, u"NoAutoUpdate", u"Disable AutoUpdate", u""},
        {3, u"NoJobEdit", u"Do not allow to change job paths or options", u""},
        {3, u"NoJobExport", u"Do not allow exporting jobs", u"yes"},
        {1, u"AuthChecker", u"Verify credentials at start", u""},
        {2, u"SSLCustomRootCANames", u"Additional root CA certificates to trust", u"default-ca"},
        {3, u"DisableFTP", u"Disable FTP file system", u""},
        {1, u"SSLCertSubjectMatch", u"Certificate Subject Template to match", u""},
        {0, u"", u"", u""},
    };
    const NerPolicy& operator[](int i) const { return rows[i]; }
};

// Writes the bytes as they are, so type and size may disagree on purpose. The key is created when
// it is missing. A failed ASSERT leaves just this function; the calling test goes on.
void SetRaw(const char16_t* name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The four bytes as they lie in memory, which is how a REG_DWORD is handed to the registry.
std::string Dword(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Two bytes for each character and a two-byte terminator: "yes" takes 8 bytes.
std::string Text(std::u16string_view s) {
    std::string out(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    return out.append(2, '\0');
}

// The values an administrator set, of the right and of the wrong kinds.
void WriteAdministratorValues() {
    SetRaw(u"ForceTray", REG_DWORD, Dword(2));
    SetRaw(u"NoAutoUpdate", REG_DWORD, Dword(0));
    SetRaw(u"NoJobEdit", REG_SZ, Text(u"yes"));                     // a yes/no value must be a number
    SetRaw(u"NoJobExport", REG_BINARY, std::string("\1\0\0\0", 4)); // of the right size, wrong type
    SetRaw(u"AuthChecker", REG_SZ, Text(u"yes"));
    SetRaw(u"DisableFTP", REG_DWORD, std::string("\1\0", 2));
    SetRaw(u"SSLCertSubjectMatch", REG_SZ, Text(u"CN=*.example.com"));
}

// Every test installs a table of its own on the stack; none may stay installed after it.
class Policy : public ::testing::Test {
protected:
    // Lookups return references into the installed rows, so a table left installed would point
    // into a stack frame that is gone. A null table uninstalls it.
    void TearDown() override {
        CStringW sErr;
        NerPolicyLoad(false, kPolicyKey, nullptr, sErr);
    }
};

TEST_F(Policy, RecordsStartFromTheirDefaults) {
    struct Case {
        // The flag is true for the exact text "yes"; a capital letter or a trailing blank makes it
        // false. The text itself is kept unchanged in each case.
        const char16_t* def;
        bool flag;
    } cases[] = {{u"yes", true}, {u"Yes", false}, {u"no", false}, {u"", false}, {u"yes ", false}};
    for (const Case& c : cases) {
        NerPolicy p(3, u"P", u"d", c.def);
        EXPECT_EQ(p.GetBool(), c.flag) << A(CStringW(c.def));
        EXPECT_EQ(U(p.GetValue()), std::u16string(c.def));
    }
}

TEST_F(Policy, WithoutReadingEveryPolicyKeepsItsDefaultAndCanBeFound) {
    regtest::RegistryRoot root;
    // The hive holds values that differ from the defaults, ForceTray being 2 for example, so
    // reading it in spite of the false argument would show up below.
    WriteAdministratorValues();
    Table t;
    CStringW sErr;
    ASSERT_TRUE(NerPolicyLoad(false, kPolicyKey, t.rows, sErr));
    // Comparing addresses shows that the caller's own row is returned and not a copy, so the table
    // must live as long as lookups are made.
    EXPECT_EQ(&NerPolicyFind(u"NoJobExport"), &t[3]);
    EXPECT_TRUE(NerPolicyFind(u"NoJobExport").GetBool());
    EXPECT_FALSE(NerPolicyFind(u"ForceTray").GetBool());
    EXPECT_EQ(A(NerPolicyFind(u"SSLCustomRootCANames").GetValue()), "default-ca");
}

TEST_F(Policy, LookupsAreExactAndMissOnAnEmptyRecord) {
    Table t;
    CStringW sErr;
    ASSERT_TRUE(NerPolicyLoad(false, kPolicyKey, t.rows, sErr));
    // Wrong case, a trailing blank and an unknown name all miss. The empty name gives a record of
    // kind 0 as well, although the closing row is named that way.
    for (const char16_t* name : {u"forcetray", u"ForceTray ", u"", u"Unknown"}) {
        const NerPolicy& p = NerPolicyFind(name);
        EXPECT_EQ(p.m_nKind, 0) << A(CStringW(name));
        EXPECT_FALSE(p.GetBool());
        EXPECT_TRUE(p.GetValue().IsEmpty());
    }
    EXPECT_EQ(&NerPolicyFind(u"x"), &NerPolicyFind(u"y")); // one shared empty record
    // The table t is still alive here, so a miss shows that the null pointer really uninstalled
    // it.
    ASSERT_TRUE(NerPolicyLoad(false, kPolicyKey, nullptr, sErr));
    EXPECT_EQ(NerPolicyFind(u"ForceTray").m_nKind, 0);
}

TEST_F(Policy, AMissingKeyKeepsEveryDefault) {
    regtest::RegistryRoot root;
    Table t;
    CStringW sErr;
    // The result is false and sErr is filled, yet the table is installed with its defaults, so a
    // caller may go on after this failure.
    EXPECT_FALSE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr));
    // rfind from position 0 tests for a prefix. The text after it is the system's own reason and
    // is not compared.
    EXPECT_EQ(A(sErr).rfind("Cannot open registry key 'Software\\Policies\\Nerin Systems\\Korvelan' in "
                            "'HKEY_LOCAL_MACHINE': ",
                            0),
              0u)
        << A(sErr);
    EXPECT_EQ(&NerPolicyFind(u"ForceTray"), &t[0]); // installed all the same
    EXPECT_TRUE(t[3].GetBool());
    EXPECT_EQ(A(t[5].GetValue()), "default-ca");
}

struct Expect {
    // An index into the rows of Table, so reordering those rows means changing the expectations as
    // well.
    int row;
    bool flag;
    const char* value;
};

TEST_F(Policy, ValuesFromTheAdministratorsHive) {
    // The values have to belong to root to be accepted, and files written by another user would be
    // refused before they were read.
    REGTEST_REQUIRE_ROOT();
    regtest::RegistryRoot root;
    WriteAdministratorValues();
    Table t;
    CStringW sErr;
    ASSERT_TRUE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr)) << A(sErr);
    const Expect expect[] = {
        {0, true, "yes"},               // 2 counts as yes
        {1, false, "no"},               // 0 is no
        {2, false, ""},                 // a text is ignored
        {3, true, "yes"},               // a binary value is ignored: the default stays
        {4, false, "yes"},              // a text policy keeps its flag
        {5, false, "default-ca"},       // missing
        {6, false, ""},                 // a two-byte number is ignored
        {7, false, "CN=*.example.com"}, //
    };
    for (const Expect& e : expect) {
        EXPECT_EQ(t[e.row].GetBool(), e.flag) << A(t[e.row].m_sName);
        EXPECT_EQ(A(t[e.row].GetValue()), e.value) << A(t[e.row].m_sName);
    }
    EXPECT_TRUE(NerPolicyFind(u"ForceTray").GetBool());
}

// A second read sees only what the hive holds then: a value or a key the administrator removed
// takes its policies back to their defaults.
TEST_F(Policy, ALaterReadForgetsWhatTheHiveNoLongerHolds) {
    REGTEST_REQUIRE_ROOT();
    enum class Removal { Value, Key };
    // Each round builds a registry and a table of its own. Removing two values leaves a readable
    // key, so the load succeeds; removing the key makes it fail, but the old values must be gone
    // either way.
    for (const Removal removal : {Removal::Value, Removal::Key}) {
        regtest::RegistryRoot root;
        WriteAdministratorValues();
        Table t;
        CStringW sErr;
        ASSERT_TRUE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr)) << A(sErr);
        // Confirms that the first load took the values over; without this the checks after the
        // second load could pass on rows that had never changed.
        ASSERT_TRUE(t[0].GetBool());
        ASSERT_EQ(A(t[7].GetValue()), "CN=*.example.com");
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        if (removal == Removal::Value) {
            EXPECT_EQ(RegDeleteValueW(key, u"ForceTray"), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteValueW(key, u"SSLCertSubjectMatch"), ERROR_SUCCESS);
            RegCloseKey(key);
            EXPECT_TRUE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr)) << A(sErr);
            // What stays in the hive is read again.
            EXPECT_EQ(A(t[4].GetValue()), "yes");
        } else {
            RegCloseKey(key);
            EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey), ERROR_SUCCESS);
            EXPECT_FALSE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr));
            // AuthChecker was "yes" from the first load; with the key gone it must fall back to
            // its empty default although the load fails.
            EXPECT_EQ(A(t[4].GetValue()), "");
        }
        EXPECT_FALSE(t[0].GetBool()) << static_cast<int>(removal);
        EXPECT_EQ(A(t[0].GetValue()), "") << static_cast<int>(removal);
        EXPECT_EQ(A(t[7].GetValue()), "") << static_cast<int>(removal);
        EXPECT_TRUE(t[3].GetBool()) << static_cast<int>(removal); // a default of "yes" stays
    }
}

TEST_F(Policy, UnknownKindsAreReportedAndSkipped) {
    REGTEST_REQUIRE_ROOT();
    regtest::RegistryRoot root;
    WriteAdministratorValues();
    // The row of unknown kind stands first, so a correct ForceTray after it shows that the load
    // skips the row and goes on.
    NerPolicy rows[] = {{7, u"Odd", u"", u""}, {3, u"ForceTray", u"", u""}, {0, u"", u"", u""}};
    // The hook is a plain function pointer, so its lambda cannot capture and writes to a static
    // instead. A static survives when the test is repeated in one process, hence the clear.
    static std::vector<int> s_lines;
    s_lines.clear();
    NER::NerSetAssertHook([](const char* file, int line, int, const char16_t*, int) {
        if (std::string(file) == "ner-policy")
            s_lines.push_back(line);
        return 1;
    });
    CStringW sErr;
    EXPECT_TRUE(NerPolicyLoad(true, kPolicyKey, rows, sErr));
    // The fixture's TearDown does not touch the hook, so it is removed here, ahead of the checks.
    NER::NerSetAssertHook(nullptr);
    // The position handed to the hook is compared exactly: moving the reporting statement within
    // its source means updating this number. The single element also shows that one report was
    // made.
    EXPECT_EQ(s_lines, std::vector<int>{75});
    EXPECT_TRUE(rows[1].GetBool());
}

// A key any user could have written is no administrator's lock-down: all of it is ignored.
TEST_F(Policy, HivesUsersCanWriteAreRefused) {
    REGTEST_REQUIRE_ROOT();
    struct Case {
        const char* what;
        const char* path; // below the machine hive
        // Added to the permissions the path already has; 0 leaves them alone. In the same way the
        // owner 0 is root and changes nothing, so each row spoils one property.
        mode_t addMode;
        uid_t owner;
    } cases[] = {
        {"key folder writable by others", "Software/Policies/Nerin Systems/Korvelan", S_IWOTH, 0},
        {"key folder writable by the group", "Software/Policies/Nerin Systems/Korvelan", S_IWGRP, 0},
        {"key folder owned by a user", "Software/Policies/Nerin Systems/Korvelan", 0, 4321},
        {"values file writable by others", "Software/Policies/Nerin Systems/Korvelan/.values", S_IWOTH, 0},
        {"values file owned by a user", "Software/Policies/Nerin Systems/Korvelan/.values", 0, 4321},
        {"a folder above owned by a user", "Software/Policies", 0, 4321},
        {"the hive folder writable by others", "", S_IWOTH, 0},
    };
    for (const Case& c : cases) {
        regtest::RegistryRoot root;
        WriteAdministratorValues();
        // An empty path stands for the hive folder itself, so no slash is added.
        std::string p = root.Machine() + (*c.path ? "/" : "") + c.path;
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        ASSERT_EQ(::chmod(p.c_str(), st.st_mode | c.addMode), 0);
        // A group of -1 tells chown to leave the group as it is.
        ASSERT_EQ(::chown(p.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        Table t;
        CStringW sErr;
        EXPECT_FALSE(NerPolicyLoad(true, kPolicyKey, t.rows, sErr)) << c.what;
        EXPECT_EQ(
            A(sErr).rfind("Administrator policies in "
                          "'HKEY_LOCAL_MACHINE\\Software\\Policies\\Nerin Systems\\Korvelan' are ignored",
                          0),
            0u)
            << c.what << ": " << A(sErr);
        // A row with a foreign owner must name ownership as the reason, the others the write
        // permission.
        EXPECT_NE(A(sErr).find(c.owner ? "is not owned by root" : "can be written by users other than root"),
                  std::string::npos)
            << c.what << ": " << A(sErr);
        // Nothing of the key was taken over.
        EXPECT_FALSE(t[0].GetBool()) << c.what;
        EXPECT_TRUE(t[0].GetValue().IsEmpty()) << c.what;
        EXPECT_TRUE(t[7].GetValue().IsEmpty()) << c.what;
        // Even a refused key leaves the table installed with its defaults, so lookups go on
        // working.
        EXPECT_EQ(&NerPolicyFind(u"ForceTray"), &t[0]);
    }
}

} // namespace
