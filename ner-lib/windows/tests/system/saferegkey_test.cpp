/*
 * Exercises CSafeRegKey and the one-call NerReg functions against a registry that each test sets
 * up through its own RegistryRoot. The root is declared before the key objects, so it outlives
 * them. Calls return success as a bool and put the reason for a failure in sErr, and the tests
 * compare that text closely, because it must name the value or subkey and the full key path. Some
 * tests go below the class, writing values with raw registry calls or looking at the folders in
 * which the keys are stored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "windows/system/SafeRegKey.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "platform/tests/registry_test_util.h"

namespace {

namespace fs = std::filesystem;

// Narrows text for comparison and for test output. Each unit from 0x80 up becomes one question
// mark, so differences between non-ASCII characters are lost.
std::string A(const CStringW& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// Catches the assertion reports of one test.
struct Reports {
    static inline std::vector<std::string> s_expr;
    static int Hook(const char* file, int, int, const char16_t* expr, int) {
        // A report is stored as file, colon, expression, for example SafeRegKey:FALSE. A null
        // expression leaves nothing after the colon.
        s_expr.push_back(std::string(file) + ":" + (expr ? A(CStringW(expr)) : std::string()));
        return 1;
    }
    Reports() {
        s_expr.clear();
        NER::NerSetAssertHook(&Hook);
    }
    ~Reports() { NER::NerSetAssertHook(nullptr); }
};

constexpr const char16_t* kKey = u"Software\\Nerin Systems\\Test";

// Stores exactly the given bytes under any type, without adding a terminating zero, so tests can
// create values that SetString and SetDword do not produce. A failed ASSERT in here ends this
// helper, not the test that called it.
void SetRaw(DWORD type, const char16_t* name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(SafeRegKey, PathsNameTheRootAndEveryKeyOnTheWay) {
    regtest::RegistryRoot root;
    CSafeRegKey key, child;
    CStringW sErr;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kKey, sErr)) << A(sErr);
    EXPECT_EQ(A(key.GetPath()), "HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test");
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Test\\Sub", sErr));
    // The same object is reused: a successful Open replaces both its handle and its path, so the
    // child below starts from the shorter key.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"Software\\Nerin Systems", sErr));
    ASSERT_TRUE(child.OpenChild(key, u"Test\\Sub", sErr));
    EXPECT_EQ(A(child.GetPath()), "HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test\\Sub");
    // A child opened into its own parent object.
    ASSERT_TRUE(key.OpenChild(key, u"Test", sErr));
    EXPECT_EQ(A(key.GetPath()), "HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test");

    struct RootCase {
        HKEY root;
        const char* name;
    } roots[] = {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
                 {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                 {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
                 {HKEY_USERS, "HKEY_USERS"}};
    for (const RootCase& c : roots)
        EXPECT_EQ(A(NerRegRootName(c.root)), c.name);
    Reports reports;
    // A handle outside the named roots gives an empty name and one assertion report. The catcher
    // is created just before this call, so the list holds nothing from the lookups above.
    EXPECT_EQ(A(NerRegRootName(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u)))), "");
    EXPECT_EQ(reports.s_expr, std::vector<std::string>{"SafeRegKey:FALSE"});
}

TEST(SafeRegKey, AFailedOpenLeavesTheKeyItHeld) {
    regtest::RegistryRoot root;
    CSafeRegKey key;
    CStringW sErr;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kKey, sErr));
    ASSERT_TRUE(key.SetDword(5, u"v", sErr));
    // The handle is remembered to show that a failed open neither closes nor swaps it. Reading v
    // afterwards proves that it still works, which comparing the handles alone would not.
    HKEY held = key.GetHandle();
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"Software\\Missing", sErr));
    EXPECT_EQ(A(sErr).rfind("Cannot open registry key 'Software\\Missing' in 'HKEY_CURRENT_USER': ", 0), 0u)
        << A(sErr);
    EXPECT_NE(A(sErr).find("(error 2)"), std::string::npos);
    EXPECT_EQ(key.GetHandle(), held);
    DWORD v = 0;
    EXPECT_TRUE(key.GetDword(v, u"v", sErr));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(key.OpenChild(key, u"Missing", sErr));
    // The message gives the subkey as it was passed and the complete path of the parent, so the
    // path must still be intact when the text is built, even though parent and target are the same
    // object.
    EXPECT_EQ(
        A(sErr).rfind(
            "Cannot open registry key 'Missing' in 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test': ", 0),
        0u)
        << A(sErr);
    EXPECT_EQ(key.GetHandle(), held);
}

TEST(SafeRegKey, KeyObjectsWithoutAKeyNameWhatIsMissing) {
    regtest::RegistryRoot root;
    CSafeRegKey none, other;
    CStringW sErr, s;
    DWORD v = 0, len = 8;
    char16_t buf[8];
    CNerBlob blob;
    struct Case {
        std::function<bool()> call;
        const char* text;
    } cases[] = {
        {[&] { return none.GetDword(v, u"a", sErr); },
         "Cannot get registry value 'a' in '': parent was not created"},
        {[&] { return none.GetString(s, u"b", sErr); },
         "Cannot get registry value 'b' in '': parent was not created"},
        {[&] { return none.GetBinary(blob, u"c", sErr); },
         "Cannot get registry value 'c' in '': parent was not created"},
        {[&] { return none.SetString(u"x", u"d", sErr); },
         "Cannot set registry value 'd' in '': parent was not created"},
        {[&] { return none.SetDword(1, u"e", sErr); },
         "Cannot set registry value 'e' in '': parent was not created"},
        {[&] { return none.EnumKey(0, buf, &len, nullptr, nullptr, nullptr, sErr); },
         "Cannot enum registry key in '': parent was not created"},
        {[&] { return none.EnumValue(0, buf, &len, nullptr, nullptr, nullptr, sErr); },
         "Cannot enum registry value in '': parent was not created"},
        {[&] {
             return none.QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, sErr);
         },
         "Cannot query info key in '': parent was not created"},
        {[&] { return other.OpenChild(none, u"f", sErr); },
         "Could not create parent registry key '' for key 'f'"},
        {[&] { return other.Create(nullptr, u"g", sErr); }, "Create: No parent for registry key 'g'"},
    };
    for (const Case& c : cases) {
        // Clearing the text first makes sure that it comes from this call and was not left by the
        // case before.
        sErr.Empty();
        EXPECT_FALSE(c.call()) << c.text;
        EXPECT_EQ(A(sErr), c.text);
    }
    // The deletion is still asked of the registry, whose answer names the fault.
    EXPECT_FALSE(none.DeleteValue(u"h", sErr));
    EXPECT_EQ(A(sErr).rfind("Cannot delete registry value 'h' in '': ", 0), 0u) << A(sErr);
    // Error 6 is the Windows code for an invalid handle, which is the registry's answer to a
    // deletion without an open key.
    EXPECT_NE(A(sErr).find("(error 6)"), std::string::npos) << A(sErr);

    // Open with no root reports the subkey and still asks the registry.
    Reports reports;
    EXPECT_FALSE(other.Open(nullptr, u"Software\\X", sErr));
    // The report carries the subkey as its expression, so an assertion log shows which open had no
    // root.
    EXPECT_EQ(reports.s_expr, std::vector<std::string>{"SafeRegKey:Software\\X"});
    EXPECT_EQ(A(sErr).rfind("Cannot open registry key 'Software\\X' in '': ", 0), 0u) << A(sErr);
}

TEST(SafeRegKey, DwordsAreReadOnlyFromFourByteDwordValues) {
    regtest::RegistryRoot root;
    struct Case {
        const char16_t* name;
        DWORD type;
        std::string data;
        bool ok;
    } cases[] = {
        {u"dword", REG_DWORD, std::string("\x07\0\0\0", 4), true},
        {u"binary4", REG_BINARY, std::string("\x07\0\0\0", 4), false},
        {u"dword2", REG_DWORD, std::string("\x07\0", 2), false},
        {u"qword", REG_QWORD, std::string("\x07\0\0\0\0\0\0\0", 8), false},
        {u"text", REG_SZ, std::string("7\0\0\0", 4), false},
    };
    for (const Case& c : cases)
        SetRaw(c.type, c.name, c.data);
    CSafeRegKey key;
    CStringW sErr;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, kKey, sErr));
    for (const Case& c : cases) {
        // 99 is in none of the stored values, so finding it after a failed read shows that the
        // output was left alone. Callers can therefore preset a default.
        DWORD v = 99;
        EXPECT_EQ(key.GetDword(v, c.name, sErr), c.ok) << A(CStringW(c.name));
        EXPECT_EQ(v, c.ok ? 7u : 99u);
        if (!c.ok) {
            EXPECT_EQ(A(sErr), "Cannot read registry value '" + A(CStringW(c.name)) +
                                   "' in 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test'");
        }
    }
    DWORD v = 99;
    EXPECT_FALSE(key.GetDword(v, u"missing", sErr));
    EXPECT_EQ(v, 99u);
}

TEST(SafeRegKey, StringsOfEveryLengthAndOtherValuesReadAsText) {
    regtest::RegistryRoot root;
    CSafeRegKey key;
    CStringW sErr;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kKey, sErr));
    // The lengths cover empty text, both sides of 260 units, where a fixed path-sized buffer would
    // end, and one far larger. The repeating alphabet makes lost or shifted text visible: unit 25
    // is z and unit 26 is a again.
    for (int n : {0, 1, 258, 259, 260, 261, 5000}) {
        CStringW text;
        for (int i = 0; i < n; ++i)
            text += static_cast<char16_t>(u'a' + i % 26);
        ASSERT_TRUE(key.SetString(text, u"s", sErr)) << A(sErr);
        // Old content makes the empty case meaningful, since a read that did nothing would leave
        // "old" behind.
        CStringW back = u"old";
        ASSERT_TRUE(key.GetString(back, u"s", sErr)) << n;
        EXPECT_TRUE(back == text) << n;
    }
    // A number read as text: its four bytes are two units, less the terminating one.
    ASSERT_TRUE(key.SetDword(0x00420041u, u"n", sErr));
    CStringW s;
    ASSERT_TRUE(key.GetString(s, u"n", sErr));
    EXPECT_EQ(A(s), "A");
    // Values too short for a terminating zero read as empty text.
    SetRaw(REG_BINARY, u"one", std::string("x", 1));
    ASSERT_TRUE(key.GetString(s, u"one", sErr));
    EXPECT_TRUE(s.IsEmpty());
    s = u"kept";
    EXPECT_FALSE(key.GetString(s, u"missing", sErr));
    EXPECT_EQ(A(sErr),
              "Cannot read registry value 'missing' in 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test'");

    CNerBlob blob;
    ASSERT_TRUE(key.GetBinary(blob, u"n", sErr));
    ASSERT_EQ(blob.GetCount(), 4u);
    EXPECT_EQ(blob.GetData()[0], 0x41);
    // A failed binary read empties the blob, unlike GetDword, which keeps the caller's value.
    EXPECT_FALSE(key.GetBinary(blob, u"missing", sErr));
    EXPECT_EQ(blob.GetCount(), 0u);
}

TEST(SafeRegKey, EnumerationEndsWithAReportedFailure) {
    regtest::RegistryRoot root;
    CSafeRegKey key, sub;
    CStringW sErr;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kKey, sErr));
    for (const char16_t* name : {u"b", u"A", u"c"})
        ASSERT_TRUE(sub.Create(HKEY_CURRENT_USER, (CStringW(kKey) + u"\\" + name).GetString(), sErr));
    ASSERT_TRUE(key.SetDword(1, u"first", sErr));
    ASSERT_TRUE(key.SetString(u"x", u"second", sErr));

    CNerArray<CStringW> names;
    ASSERT_TRUE(key.GetSubKeyNames(names, sErr));
    ASSERT_EQ(names.GetCount(), 3u);
    // The keys were created as b, A, c and come back sorted by name.
    EXPECT_EQ(A(names[0]) + A(names[1]) + A(names[2]), "Abc");
    ASSERT_TRUE(key.GetValueNames(names, sErr));
    // The array held three key names before this call. A count of two shows that it is refilled,
    // not extended.
    ASSERT_EQ(names.GetCount(), 2u);
    EXPECT_EQ(A(names[0]) + "," + A(names[1]), "first,second");

    char16_t buf[16];
    DWORD len = 16;
    // Valid indexes are 0 to 2, so 3 is the first one past the end. Running out of keys returns
    // false with an error text like any other failure, so a loop that ends on false cannot tell
    // the two apart by the result.
    EXPECT_FALSE(key.EnumKey(3, buf, &len, nullptr, nullptr, nullptr, sErr));
    EXPECT_EQ(A(sErr), "Cannot enum registry key 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test'");
    // The length is both input and output in the Windows enumeration calls, so it is set to the
    // buffer size again before it is reused.
    len = 16;
    EXPECT_FALSE(key.EnumValue(2, buf, &len, nullptr, nullptr, nullptr, sErr));
    EXPECT_EQ(A(sErr), "Cannot enum registry value 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test'");
    DWORD subkeys = 0, values = 0, longest = 0;
    ASSERT_TRUE(key.QueryInfo(nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &longest, nullptr,
                              nullptr, nullptr, sErr));
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(values, 2u);
    // The longest value name is "second" with 6 characters, counted without a terminating zero;
    // "first" has 5.
    EXPECT_EQ(longest, 6u);
}

TEST(SafeRegKey, DeleteKeyTreeRemovesEverythingBelowAndReportsAMissingKey) {
    regtest::RegistryRoot root;
    CSafeRegKey key;
    CStringW sErr;
    // Branches of different depth make the deletion descend and come back up, since a key with
    // subkeys cannot be removed by a plain key deletion. Keep is a sibling of Tree and has to
    // survive.
    for (const char16_t* path : {u"Software\\T\\Tree\\a\\a1\\a11", u"Software\\T\\Tree\\a\\a2",
                                 u"Software\\T\\Tree\\b", u"Software\\T\\Keep"}) {
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, path, sErr));
        ASSERT_TRUE(key.SetDword(1, u"v", sErr));
    }
    // The loop left the object on Software\T\Keep, so it is moved to the parent of the tree, with
    // the access that deleting needs.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"Software\\T", sErr, kNerRegWriteAccess));
    ASSERT_TRUE(key.DeleteKeyTree(u"Tree", sErr)) << A(sErr);
    CNerArray<CStringW> names;
    ASSERT_TRUE(key.GetSubKeyNames(names, sErr));
    ASSERT_EQ(names.GetCount(), 1u);
    EXPECT_EQ(A(names[0]), "Keep");
    EXPECT_FALSE(fs::exists(root.User() + "/Software/T/Tree"));

    // The tree is already gone, so the second attempt fails while opening it, and the text speaks
    // of opening instead of deleting.
    EXPECT_FALSE(key.DeleteKeyTree(u"Tree", sErr));
    EXPECT_EQ(A(sErr).rfind("Cannot open registry key 'Tree' in 'HKEY_CURRENT_USER\\Software\\T': ", 0), 0u)
        << A(sErr);

    // The one-call form, with the root itself as the parent.
    NerRegDeleteKeyTree(HKEY_CURRENT_USER, nullptr, u"Software");
    EXPECT_FALSE(fs::exists(root.User() + "/Software"));
}

// Failed registry calls name the value or subkey, the key's path and, where the registry
// answered with an error, its text.
TEST(SafeRegKey, FailedCallsNameTheKeyAndTheSystemsText) {
    regtest::RegistryRoot root;
    const std::string path = "HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test";
    // The expected text is taken from the same lookup that supplies error texts, so the test does
    // not depend on its wording.
    const std::string denied = A(NerGetWin32ErrorText(ERROR_ACCESS_DENIED));
    CSafeRegKey writable, readOnly, doomed, key;
    CStringW sErr, s;
    DWORD v = 0;
    ASSERT_TRUE(writable.Create(HKEY_CURRENT_USER, kKey, sErr)) << A(sErr);
    ASSERT_TRUE(writable.SetDword(1, u"v", sErr));
    ASSERT_TRUE(readOnly.Open(HKEY_CURRENT_USER, kKey, sErr, KEY_READ)) << A(sErr);
    ASSERT_TRUE(writable.Create(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Test\\Doomed", sErr));
    // The order matters here. The second object must open the key while it exists, and writable
    // must move back to the parent before it can delete Doomed by name. What remains is an open
    // handle to a key that is gone, which makes the later reads and queries fail.
    ASSERT_TRUE(doomed.Open(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Test\\Doomed", sErr));
    ASSERT_TRUE(writable.Open(HKEY_CURRENT_USER, kKey, sErr, kNerRegWriteAccess));
    ASSERT_EQ(RegDeleteKeyW(writable.GetHandle(), u"Doomed"), ERROR_SUCCESS);
    const std::string doomedPath = path + "\\Doomed";
    // Windows limits a key name to 255 characters. With 300, the creation is refused with error
    // 87, an invalid parameter.
    const CStringW longName = CStringW(u"Software\\") + CStringW(std::u16string(300, u'k').c_str());
    CNerArray<CStringW> names;
    struct Case {
        std::function<bool()> call;
        std::string text; // the whole text, or its beginning when tail is set
        const char* tail;
    } cases[] = {
        {[&] { return key.Create(HKEY_CURRENT_USER, longName.GetString(), sErr); },
         "Cannot create registry key '" + A(longName) + "' in 'HKEY_CURRENT_USER': ", "(error 87)"},
        {[&] { return readOnly.SetDword(2, u"v", sErr); },
         "Cannot set registry value 'v' in '" + path + "': " + denied, nullptr},
        {[&] { return readOnly.SetString(u"x", u"s", sErr); },
         "Cannot set registry value 's' in '" + path + "': " + denied, nullptr},
        {[&] { return readOnly.DeleteValue(u"v", sErr); },
         "Cannot delete registry value 'v' in '" + path + "': " + denied, nullptr},
        {[&] { return writable.DeleteValue(u"missing", sErr); },
         "Cannot delete registry value 'missing' in '" + path + "': ", "(error 2)"},
        {[&] {
             return doomed.QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, sErr);
         },
         "Cannot query registry key '" + doomedPath + "'", nullptr},
        {[&] { return doomed.GetSubKeyNames(names, sErr); }, "Cannot query registry key '" + doomedPath + "'",
         nullptr},
        {[&] { return doomed.GetDword(v, u"v", sErr); },
         "Cannot read registry value 'v' in '" + doomedPath + "'", nullptr},
        {[&] { return doomed.GetString(s, u"v", sErr); },
         "Cannot read registry value 'v' in '" + doomedPath + "'", nullptr},
    };
    for (const Case& c : cases) {
        sErr.Empty();
        EXPECT_FALSE(c.call()) << c.text;
        // Without a tail the whole text must match. With one, c.text is just the beginning and the
        // error number must follow somewhere, as in the deletion of "missing" with (error 2). The
        // failed reads and queries have no system text at all, while the failed changes do.
        if (c.tail == nullptr) {
            EXPECT_EQ(A(sErr), c.text);
        } else {
            EXPECT_EQ(A(sErr).rfind(c.text, 0), 0u) << A(sErr);
            EXPECT_NE(A(sErr).find(c.tail), std::string::npos) << A(sErr);
        }
    }
    EXPECT_TRUE(readOnly.GetDword(v, u"v", sErr)); // the refused changes changed nothing
    EXPECT_EQ(v, 1u);
}

// A subkey the registry refuses to remove (here it holds a file that is no part of any key)
// ends the tree deletion with the deletion text, and the subkey stays.
TEST(SafeRegKey, DeleteKeyTreeReportsAKeyThatCannotBeRemoved) {
    regtest::RegistryRoot root;
    CSafeRegKey key;
    CStringW sErr;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, u"Software\\T\\Tree\\Inner", sErr));
    std::FILE* f = std::fopen((root.User() + "/Software/T/Tree/Inner/.foreign").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"Software\\T", sErr, kNerRegWriteAccess));
    EXPECT_FALSE(key.DeleteKeyTree(u"Tree", sErr));
    // Subkeys go first, so the deletion stops at Inner. The message therefore names Inner and its
    // parent Tree, not the Tree that the caller asked to delete.
    EXPECT_EQ(A(sErr), "Cannot delete key 'Inner' in 'HKEY_CURRENT_USER\\Software\\T\\Tree': '" +
                           A(NerGetWin32ErrorText(ERROR_DIR_NOT_EMPTY)) + "'");
    EXPECT_TRUE(fs::exists(root.User() + "/Software/T/Tree/Inner"));
}

TEST(SafeRegKey, OneCallFunctions) {
    regtest::RegistryRoot root;
    // The short read functions report no failure. The variable serves as default and result in
    // one, so 42 must survive a missing key.
    DWORD v = 42;
    NerRegReadDword(v, HKEY_CURRENT_USER, kKey, u"missing");
    EXPECT_EQ(v, 42u);
    CStringW sErr;
    EXPECT_FALSE(NerRegReadDwordEx(v, HKEY_CURRENT_USER, kKey, u"missing", 0, sErr));
    EXPECT_EQ(A(sErr).rfind("Cannot open registry key", 0), 0u) << A(sErr);

    // The key did not exist a moment ago, as the failed open above shows, so writing a value also
    // creates the path to it.
    NerRegWriteDword(7, HKEY_CURRENT_USER, kKey, u"n");
    NerRegWriteString(u"text", HKEY_CURRENT_USER, kKey, u"s");
    NerRegReadDword(v, HKEY_CURRENT_USER, kKey, u"n");
    EXPECT_EQ(v, 7u);
    CStringW s;
    NerRegReadString(s, HKEY_CURRENT_USER, kKey, u"s");
    EXPECT_EQ(A(s), "text");
    // The value s exists but holds text, so this fails at the read, while the earlier failure was
    // at opening the key.
    EXPECT_FALSE(NerRegReadDwordEx(v, HKEY_CURRENT_USER, kKey, u"s", 0, sErr));
    EXPECT_EQ(A(sErr),
              "Cannot read registry value 's' in 'HKEY_CURRENT_USER\\Software\\Nerin Systems\\Test'");
    EXPECT_TRUE(NerRegWriteStringEx(u"t2", HKEY_CURRENT_USER, kKey, u"s", 0, sErr));
    EXPECT_TRUE(NerRegReadStringEx(s, HKEY_CURRENT_USER, kKey, u"s", 0, sErr));
    EXPECT_EQ(A(s), "t2");

    NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"n");
    v = 1;
    EXPECT_FALSE(NerRegReadDwordEx(v, HKEY_CURRENT_USER, kKey, u"n", 0, sErr));

    // Starting at -1 shows that the call itself sets the count to 0.
    int failures = -1;
    NerRegDeleteValueAllViews(HKEY_CURRENT_USER, kKey, u"s", true, failures);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(NerRegReadStringEx(s, HKEY_CURRENT_USER, kKey, u"s", 0, sErr));
    NerRegDeleteValueAllViews(HKEY_CURRENT_USER, u"Software\\Missing", u"s", true, failures);
    EXPECT_EQ(failures, 0); // nothing there is nothing to fail
}

TEST(SafeRegKey, WritabilityTestsLeaveTheirKeysButNoValue) {
    regtest::RegistryRoot root;
    EXPECT_TRUE(NerRegTestHkcuWritable());
    CSafeRegKey key;
    CStringW sErr;
    // Nothing in this test created the key directly, so the open succeeds because the writability
    // check made it. The value count of 0 then shows that no trial value stayed behind.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"Software\\Nerin Systems", sErr));
    DWORD values = 99;
    ASSERT_TRUE(key.QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                              nullptr, sErr));
    EXPECT_EQ(values, 0u);

    // The expected answer depends on the account running the tests: root may write to the
    // machine-wide hives, other users may not.
    EXPECT_EQ(NerRegTestHklmWritable(), ::geteuid() == 0);
    EXPECT_EQ(NerRegTestHkcrWritable(), ::geteuid() == 0);
    EXPECT_FALSE(key.Open(HKEY_CLASSES_ROOT, u"Test.Class.1", sErr));
}

TEST(SafeRegKey, MachineHiveIsNotWritableForUsers) {
    REGTEST_REQUIRE_ROOT();
    regtest::RegistryRoot root;
    ::chmod(root.Path().c_str(), 0755);
    ASSERT_TRUE(NerRegTestHklmWritable()); // makes the key path as root
    // Giving up root cannot be undone within a process, so this part runs in a child. The distinct
    // exit codes tell which step failed: 20 for the change of user, 21 for an unexpected write, 22
    // for a wrong failure count.
    int status = regtest::RunInChild([] {
        // The group must change first, because after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 20;
        if (NerRegTestHklmWritable())
            return 21;
        int failures = 0;
        NerRegDeleteValueAllViews(HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems", u"plw", true, failures);
        // The key exists, made above as root, so the refusals are counted. A missing key would
        // give 0, as OneCallFunctions shows.
        return failures == 2 ? 0 : 22;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
