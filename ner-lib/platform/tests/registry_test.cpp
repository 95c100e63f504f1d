/*
 * Runs the registry calls against real folders and files under a temporary root and checks both
 * what the calls answer and what lies on disk. A key is a folder, its values are lines of a
 * ".values" file inside it, and a ".lock" file beside that serialises writers. The tests mostly
 * create a key, write through a handle, then read back through the API, through the file's text,
 * or both. Forked children and threads supply competing writers, other user ids and sudden death,
 * while a fault point hook runs test code between the steps of a registry call. The hook, the last
 * error text and the lock wait outlive a single call, so a test that sets the hook or the wait
 * puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "platform/errors.h"
#include "platform/faultpoint.h"
#include "platform/registry.h"
#include "platform/tests/registry_test_util.h"

namespace {

namespace fs = std::filesystem;

// Gives the value's bytes as they are stored: two per UTF-16 unit, then two zero bytes for the
// terminator. u"on" becomes 6 bytes, and 300 characters become 602. Passing false leaves the
// terminator out, to show that the registry stores what it is given and adds nothing.
std::string Bytes(std::u16string_view s, bool terminated = true) {
    std::string out(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    if (terminated)
        out.append(2, '\0');
    return out;
}

// Copies the number in the host's own byte order, which is how the callers of the API hand over a
// REG_DWORD. On a little-endian machine 0x80000001 becomes 01 00 00 80.
std::string Dword(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Binary mode keeps the bytes as they lie on disk. A file that can't be opened gives an empty
// string, so a search for an expected line then fails instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The size passed is exactly that of the string, with no terminator added or required. That lets
// the tests store text of an odd number of bytes, unterminated text and empty data.
LSTATUS Set(HKEY key, const char16_t* name, DWORD type, const std::string& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

// The value's type and bytes, or the error of the read.
LSTATUS Get(HKEY key, const char16_t* name, DWORD& type, std::string& data) {
    DWORD size = 0;
    // The first call has no buffer and only asks for type and size. If it fails, data keeps what
    // it held before, so callers look at data only after ERROR_SUCCESS.
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    data.assign(size, '\0');
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // The second call reports the size again. Cutting to it makes a later comparison of the whole
    // string cover the length as well as the bytes.
    data.resize(size);
    return rc;
}

// Makes every missing key on the path, as a single call for "Software\\A\\B" does. It uses EXPECT
// because ASSERT returns nothing and so can't stand in a function with a result; after a failure
// the test goes on with whatever handle it has. The handle is the caller's to close.
HKEY CreateKey(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
}

// Lists the subkeys by asking for index 0, 1, 2 and so on until the call fails.
// ERROR_NO_MORE_ITEMS is the one failure accepted as the end; another error is recorded as a test
// failure, so a broken listing can't pass for a short one.
std::vector<std::u16string> SubKeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t buf[300];
        // Length is both input and output: the buffer's size going in, the name's length coming
        // out. It must be set again for each index, or a short name would leave too little room
        // for the next.
        DWORD len = 300;
        LSTATUS rc = RegEnumKeyExW(key, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(buf, len);
    }
    return names;
}

TEST(Registry, EveryTypeAndOddDataComeBackAsStored) {
    // The root has to exist before the first registry call, since the hive folders are looked up
    // at the time of use. A later test shows where they lie without it: in the user's
    // configuration folder and under /etc.
    regtest::RegistryRoot root;
    struct Case {
        const char16_t* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {u"Text", REG_SZ, Bytes(u"Nerin Systems")},
        {u"", REG_SZ, Bytes(u"the default value")},
        {u"Path", REG_EXPAND_SZ, Bytes(u"%HOME%\\x=y")},
        {u"Lines", REG_MULTI_SZ, Bytes(std::u16string(u"one\0two\0", 8))},
        {u"Empty", REG_SZ, Bytes(u"")},
        {u"Unterminated", REG_SZ, Bytes(u"abc", false)},
        {u"OddSize", REG_SZ, std::string("abc", 3)},
        {u"Controls", REG_SZ, Bytes(u"a\nb\r\t%00\x7F")},
        {u"Wide", REG_SZ, Bytes(u"Grüße \u4E2D \U0001F600")},
        {u"LoneSurrogates", REG_SZ, Bytes(std::u16string(u"\xD800x\xDCC3\xDCA9"))},
        {u"Number", REG_DWORD, Dword(0x80000001u)},
        {u"ShortNumber", REG_DWORD, std::string("\x01\x02", 2)},
        {u"Big", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\xF8", 8)},
        {u"Blob", REG_BINARY, std::string("\0\xFF\n=\"", 5)},
        {u"Nothing", REG_NONE, std::string()},
        {u"OwnType", 1234, std::string("x", 1)},
        {u"name=with:odd\nchars%", REG_SZ, Bytes(u"v")},
    };
    // All values go into one key, so a name or a content that broke the line format, such as the
    // name holding "=", ":" and a line break, would also damage its neighbours.
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan");
    for (const Case& c : cases)
        ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // A new handle reads the file afresh.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        DWORD type = 0;
        std::string data;
        // The message shows only the first character of the name, cut to one byte. That is enough
        // to find the case and avoids converting the wide names.
        ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS) << std::string(c.name, c.name + 1);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The count shows that no two names were taken for one and that none left a stray extra line.
    // The 17 cases must give 17 values.
    EXPECT_EQ(values, std::size(cases));
    RegCloseKey(key);

    // An administrator can read (and write) the file by hand.
    std::string text = ReadFile(root.User() + "/Software/Nerin Systems/Korvelan/.values");
    // The text starts at the quote and runs to the end of the line, with no closing quote. The
    // leading line break in the pattern makes sure that the match is a whole line and not the tail
    // of another.
    EXPECT_NE(text.find("\nsz:Text=\"Nerin Systems\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ndword:Number=0x80000001\n"), std::string::npos) << text;
    // The five bytes 00 ff 0a 3d 22 are written as pairs of lower-case hex digits without
    // separators. The line break and the "=" in the data therefore can't be read as part of the
    // format.
    EXPECT_NE(text.find("\nbinary:Blob=hex:00ff0a3d22\n"), std::string::npos) << text;
}

TEST(Registry, HandWrittenValuesAreReadAndDamagedFilesRefused) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Policies");
    std::string values = root.Machine() + "/Software/Policies/.values";
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the next read. The line endings are mixed on purpose, and the numbers are decimal
    // where the registry itself writes hex.
    std::ofstream(values) << "# written by hand\r\ndword:NoAutoUpdate=1\nsz:AuthChecker=\"on\nqword:Q=42\n";
    DWORD type = 0;
    std::string data;
    // The handle was opened before the file was written by hand, so this passes only if a read
    // looks at the file as it is now and not at what it was when the key was opened.
    ASSERT_EQ(Get(key, u"noautoupdate", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, Dword(1));
    ASSERT_EQ(Get(key, u"AuthChecker", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes(u"on"));
    ASSERT_EQ(Get(key, u"Q", type, data), ERROR_SUCCESS);
    // 42 is 0x2A, which comes first in the eight bytes, followed by seven zeros.
    EXPECT_EQ(data, std::string("\x2A\0\0\0\0\0\0\0", 8));

    // Each entry breaks a different rule of the format and is tried by itself. 0x100000000, for
    // example, is one more than the largest 32-bit number and must be refused, not cut down to 0.
    const char* damaged[] = {
        "dword:NoAutoUpdate\n",            // no "="
        "nosuchtype:X=1\n",                // unknown type word
        "dword:X=0x100000000\n",           // too large for 32 bits
        "binary:X=hex:0\n",                // half a byte
        "binary:X=hex:zz\n",               // not hex
        "sz:bad%zzname=\"x\n",             // broken escape in the name
        "sz:X=plain text without quote\n", // neither number, text nor hex
    };
    for (const char* line : damaged) {
        // The good line comes first, so the reader has already passed a valid value when it meets
        // the damage. Even that value must not be handed out: one bad line makes the whole file
        // unreadable.
        std::ofstream(values, std::ios::trunc) << "dword:Kept=1\n" << line;
        EXPECT_EQ(Get(key, u"Kept", type, data), ERROR_REGISTRY_CORRUPT) << line;
        // A change must not rewrite the file with the unreadable lines lost.
        EXPECT_EQ(Set(key, u"New", REG_DWORD, Dword(2)), ERROR_REGISTRY_CORRUPT) << line;
        EXPECT_NE(ReadFile(values).find(line), std::string::npos);
    }
    RegCloseKey(key);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Nerin Systems");
    // The path differs from the one above in case and ends in a backslash, yet it has to lead to
    // the same key. The writes below go through both handles in turn to prove it.
    HKEY same = CreateKey(HKEY_CURRENT_USER, u"SOFTWARE\\nerin systems\\");
    ASSERT_EQ(Set(key, u"WindowPos", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(Set(same, u"WINDOWPOS", REG_SZ, Bytes(u"x")), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, u"ÄÖÜ Straße", REG_DWORD, Dword(3)), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"windowpos", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ); // the second write replaced the first
    // Comparing folds one character to one character. Ä matches ä, but ß is never widened to SS,
    // so this name is a different one and the next line's is the same.
    ASSERT_EQ(Get(key, u"äöü STRASSE", type, data), ERROR_FILE_NOT_FOUND); // no expansion of ß
    ASSERT_EQ(Get(key, u"äöü straße", type, data), ERROR_SUCCESS);

    char16_t name[64];
    DWORD len = 64;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // The value was written again as WINDOWPOS and changed its type, but the listing still shows
    // the name it was first given. On success the length doesn't count the terminator.
    EXPECT_EQ(std::u16string(name, len), u"WindowPos");

    HKEY root_key = nullptr;
    // A null path opens the hive's root key itself, here to list what lies at the top.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root_key), ERROR_SUCCESS);
    EXPECT_EQ(SubKeyNames(root_key), std::vector<std::u16string>{u"Software"});
    CreateKey(key, u"beta");
    CreateKey(key, u"Alpha");
    CreateKey(key, u"GAMMA");
    // The order ignores case. Sorted by plain character codes, GAMMA would come before beta,
    // because G (0x47) is less than b (0x62).
    EXPECT_EQ(SubKeyNames(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"GAMMA"}));
    for (HKEY h : {key, same, root_key})
        RegCloseKey(h);
}

// Folders made by hand may name one key in two cases, and a file may carry a key's name: an open
// finds the key the enumeration lists first, among many others, and never the file.
TEST(Registry, AnOpenFindsTheKeyTheEnumerationListsFirst) {
    regtest::RegistryRoot root;
    HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Software\\Jobs");
    // Makes the names "Job Aa" to "Job Vd": the first letter is i % 26 and the second i / 26. For
    // i = 80 that is 2 and 3, so "Job Cd" exists, while "Job Zz" would need i = 675.
    for (int i = 0; i < 100; ++i)
        RegCloseKey(CreateKey(parent, (u"Job " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                       std::u16string(1, static_cast<char16_t>(u'a' + i / 26)))
                                          .c_str()));
    const std::string folder = root.User() + "/Software/Jobs";
    // These entries are made directly in the file system because the API would treat the second
    // folder as the key that is already there. The test needs a file system that tells case apart.
    fs::create_directory(folder + "/Docs");
    fs::create_directory(folder + "/DOCS");
    std::ofstream(folder + "/DOCs") << "not a key";
    std::ofstream(folder + "/Docs/.values") << "dword:Which=2\n";
    std::ofstream(folder + "/DOCS/.values") << "dword:Which=1\n";
    const std::vector<std::u16string> names = SubKeyNames(parent);
    // The 100 jobs and the two folders make 102. The plain file DOCs isn't a key and must not be
    // counted.
    ASSERT_EQ(names.size(), 102u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(parent, u"docs", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"Which", type, data), ERROR_SUCCESS);
    // Both searches run over the same list, so the lower position is the name listed first. The
    // count of 102 above guards against one of the two being absent.
    const bool upperFirst = std::find(names.begin(), names.end(), u"DOCS") <
                            std::find(names.begin(), names.end(), u"Docs");
    EXPECT_TRUE(upperFirst);
    // The file in DOCS holds 1 and the one in Docs holds 2, so the value tells which folder the
    // open chose for "docs", a spelling that neither folder has.
    EXPECT_EQ(data, Dword(1)) << "the folder listed first";
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(parent, u"Job Zz", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(parent, u"job cd", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(parent);
}

// A key's folder is listed in reads of a bounded size: a key with more subkeys than one read
// holds still counts, lists and finds each of them, in any case.
TEST(Registry, AKeyWithMoreSubkeysThanOneReadOfItsFolderFindsEveryOne) {
    regtest::RegistryRoot root;
    HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Software\\Many");
    // 400 entries of 168 bytes each: about twice what one read of the folder takes in.
    const std::string folder = root.User() + "/Software/Many";
    // The padding makes each name 141 characters: 11 for "subkey-000-" and 130 for the tail. With
    // the 19 bytes that head a directory entry and the terminator that is 161, rounded up to 168.
    const std::string tail(130, 'x');
    std::vector<std::u16string> made;
    for (int i = 0; i < 400; ++i) {
        char number[16];
        // Three digits with leading zeros make the order of the names the order of the numbers.
        // That is what lets the listing be checked by index against the names made here.
        std::snprintf(number, sizeof number, "subkey-%03d-", i);
        const std::string name = number + tail;
        fs::create_directory(folder + "/" + name);
        made.emplace_back(name.begin(), name.end());
    }
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 400u);
    struct Case {
        int index;
        bool upper;
    };
    // The cases take the first and last entry and two neighbours in the middle, so that entries
    // from different reads of the folder are met. Two of them are opened in upper case, which
    // can't be answered by looking up the exact folder name.
    for (const Case c : {Case{0, false}, Case{199, true}, Case{200, false}, Case{399, true}}) {
        char16_t listed[300];
        DWORD len = 300;
        ASSERT_EQ(RegEnumKeyExW(parent, static_cast<DWORD>(c.index), listed, &len, nullptr, nullptr, nullptr,
                                nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(listed, len), made[static_cast<size_t>(c.index)]) << "listed in order";
        std::u16string name = made[static_cast<size_t>(c.index)];
        if (c.upper)
            for (char16_t& ch : name)
                ch = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - u'a' + u'A') : ch;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << c.index;
        RegCloseKey(key);
    }
    HKEY key = nullptr;
    // This name has the same length and form as the others and is one number past the last, so the
    // search has to go through the whole folder before it may say that the key is missing.
    const std::string missing = "subkey-400-" + tail;
    EXPECT_EQ(RegOpenKeyExW(parent, std::u16string(missing.begin(), missing.end()).c_str(), 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
}

TEST(Registry, HostileNamesStayInsideTheirKey) {
    regtest::RegistryRoot root;
    // Only the backslash separates keys, so "a/b" and "../../../etc" are single names here. The
    // others would mean something to the file system or to the registry's own files: parent
    // folders, ".values", ".lock", and "%2e%2e", which has to stay distinct from "..".
    const char16_t* names[] = {u"..",      u".",     u"a/b", u"../../../etc", u"%2e%2e",
                               u".values", u".lock", u"/",   u"x\x01y"};
    HKEY base = CreateKey(HKEY_CURRENT_USER, u"Software");
    ASSERT_EQ(Set(base, u"Marker", REG_DWORD, Dword(7)), ERROR_SUCCESS);
    for (const char16_t* n : names) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(base, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The same name is used for the key and for a value in it, so the folder name and the line
        // in the file are both put to the test.
        ASSERT_EQ(Set(key, n, REG_SZ, Bytes(n)), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::vector<std::u16string> expect(std::begin(names), std::end(names));
    // Both lists are sorted by plain character codes, since the listing has an order of its own
    // and only the set of names matters here.
    std::sort(expect.begin(), expect.end());
    std::vector<std::u16string> got = SubKeyNames(base);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expect);
    for (const char16_t* n : names) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(base, n, 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(Get(key, n, type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Bytes(n));
        RegCloseKey(key);
    }
    // The key's own values are intact, and every file lies one level below Software.
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(base, u"Marker", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Dword(7));
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(root.Path()))
        top.insert(e.path().filename());
    // A name that climbed out of its hive would leave a second entry beside "registry" at the top
    // of the test root.
    EXPECT_EQ(top, std::set<std::string>{"registry"});
    for (const auto& e : fs::recursive_directory_iterator(root.User() + "/Software")) {
        fs::path rel = fs::relative(e.path(), root.User() + "/Software");
        EXPECT_NE(*rel.begin(), "..") << e.path();
        // Counts the parts of the relative path. A key folder has one part and its ".values" file
        // two; a name split at "/" would give more.
        EXPECT_LE(std::distance(rel.begin(), rel.end()), 2) << e.path();
    }
    RegCloseKey(base);
}

TEST(Registry, ErrorNumbersTheCallersTest) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\K");
    // 300 characters and a terminator take 602 bytes, far more than the 8-byte buffer below. The
    // size asked for must come back even though the data doesn't fit.
    ASSERT_EQ(Set(key, u"Long", REG_SZ, Bytes(std::u16string(300, u'x'))), ERROR_SUCCESS);
    HKEY missing = nullptr;
    BYTE small[8];
    DWORD size = sizeof small, type = 0;
    char16_t name[4];
    // "Long" has four characters and needs room for a terminator as well, so a buffer of four is
    // one too small and the listing must answer ERROR_MORE_DATA.
    DWORD len = 4;
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\K", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    CreateKey(key, u"Child\\Grandchild");

    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    // Only the user hive has been written to so far, so the same path in the machine hive must not
    // be found. The two hives don't fall back on each other.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"Nope", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 602u);
    EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumValueW(key, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Child is the only direct subkey, so index 1 is already past the end. Grandchild belongs to
    // Child and isn't listed here.
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(Set(readOnly, u"X", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, u"Long"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    // A delete doesn't take subkeys along. The key has to be emptied from the bottom up, which is
    // why the same call succeeds further down, once Grandchild is gone.
    EXPECT_EQ(RegDeleteKeyW(key, u"Child"), ERROR_ACCESS_DENIED); // it still has a subkey
    EXPECT_EQ(RegDeleteKeyW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"S-1-22-1-0", 0, KEY_READ, &missing), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegCreateKeyExW(key, std::u16string(256, u'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &missing, nullptr),
              ERROR_INVALID_PARAMETER);

    // A handle of a key deleted under it answers ERROR_KEY_DELETED, a closed one is invalid.
    HKEY grandchild = CreateKey(key, u"Child\\Grandchild");
    ASSERT_EQ(RegDeleteKeyW(key, u"Child\\Grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(Set(grandchild, u"X", REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(grandchild, u"X", nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(grandchild, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &missing, nullptr),
              ERROR_KEY_DELETED);
    // A handle whose key was deleted still has to be closed, and closing it succeeds. From then on
    // the handle itself is unknown, so the answer changes from ERROR_KEY_DELETED to
    // ERROR_INVALID_HANDLE.
    ASSERT_EQ(RegCloseKey(grandchild), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(grandchild), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(grandchild, u"X", REG_DWORD, Dword(1)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(key, u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(key, u"Child", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    RegCloseKey(readOnly);
    RegCloseKey(key);
}

TEST(Registry, CreateReportsWhetherTheKeyIsNewAndClassesLiveInTheMachineHive) {
    regtest::RegistryRoot root;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Test.Class.1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // The key made above through HKEY_CLASSES_ROOT is reached by its path in the machine hive, in
    // another case. Finding it there shows that both roots lead to one folder, which keeps the
    // case of its first name.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\CLASSES\\test.class.1", 0, nullptr, 0, KEY_READ,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    EXPECT_TRUE(fs::is_directory(root.Machine() + "/Software/Classes/Test.Class.1"));
    EXPECT_EQ(NerRegHiveFolder(HKEY_CURRENT_USER), root.User());
    ::unsetenv("KR_PLATFORM_ROOT");
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    // From here on only the names of the hive folders are asked for. No key is opened while the
    // test root is switched off, so the test leaves the real hives alone.
    EXPECT_EQ(NerRegHiveFolder(HKEY_CURRENT_USER), "/nonexistent-config/korvelan/registry");
    EXPECT_EQ(NerRegHiveFolder(HKEY_LOCAL_MACHINE), "/etc/korvelan/registry");
    ::unsetenv("XDG_CONFIG_HOME");
}

// Two processes change the same key at once: each adds its own values, none may be lost.
TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
    regtest::RegistryRoot root;
    constexpr int kPerWriter = 150;
    // The key is made and closed before the fork, so both processes start with an existing key and
    // each opens a handle of its own.
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Shared");
    RegCloseKey(key);
    // Results go back as numbers because a failed check in the child wouldn't reach the parent's
    // test report. 10 means that the open failed, 11 that a write failed.
    auto writer = [](char16_t tag) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return 10;
        for (int i = 0; i < kPerWriter; ++i) {
            // Builds the name from a tag and three digits: i = 149 gives 1, 4 and 9, so "c-149" in
            // the child and "p-149" in the parent. The tag keeps the two sets of names apart.
            std::u16string name =
                std::u16string(1, tag) + u"-" + std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) +
                static_cast<char16_t>(u'0' + i / 10 % 10) + static_cast<char16_t>(u'0' + i % 10);
            uint32_t v = static_cast<uint32_t>(i);
            if (RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
                ERROR_SUCCESS)
                return 11;
        }
        RegCloseKey(k);
        return 0;
    };
    // The child leaves through _exit, which skips destructors and exit handlers. A normal return
    // would run the rest of the test, and the clean-up of the shared root, a second time.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(writer(u'c'));
    ASSERT_GT(pid, 0);
    int mine = writer(u'p');
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mine, 0);

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Each write reads the whole file, adds one value and replaces the file. If two writers did
    // that from the same starting text, one value would vanish and the count would fall below 300.
    EXPECT_EQ(count, 2u * kPerWriter);
    for (const char16_t* name : {u"c-000", u"c-149", u"p-000", u"p-149"}) {
        DWORD type = 0;
        std::string data;
        EXPECT_EQ(Get(key, name, type, data), ERROR_SUCCESS);
    }
    RegCloseKey(key);
    // No temporary file was left behind.
    for (const auto& e : fs::directory_iterator(root.User() + "/Software/Shared"))
        EXPECT_TRUE(e.path().filename() == ".values" || e.path().filename() == ".lock") << e.path();
}

// Threads of one process sharing one handle, while another thread opens and closes its own.
TEST(Registry, ThreadsSharingAHandleLoseNothing) {
    regtest::RegistryRoot root;
    constexpr int kThreads = 4, kPerThread = 40;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Threads");
    std::vector<std::thread> threads;
    // The threads only count their failures and the main thread checks the sum after joining them,
    // which keeps one bad run from flooding the report.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Thread t and round i give names from "t0-00" to "t3-39". No two threads share a
                // name, so all 160 values must be there at the end. The 0 terminates the array.
                const char16_t name[] = {u't', static_cast<char16_t>(u'0' + t), u'-',
                                         static_cast<char16_t>(u'0' + i / 10),
                                         static_cast<char16_t>(u'0' + i % 10), 0};
                if (Set(key, name, REG_DWORD, Dword(static_cast<uint32_t>(i))) != ERROR_SUCCESS)
                    ++failures;
                HKEY own = nullptr;
                // Opening and closing here changes the set of open handles while the other threads
                // are using the shared one.
                if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, KEY_READ, &own) !=
                        ERROR_SUCCESS ||
                    RegCloseKey(own) != ERROR_SUCCESS)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, static_cast<DWORD>(kThreads * kPerThread));
    RegCloseKey(key);
}

TEST(Registry, UsersReadTheMachineHiveButCannotChangeIt) {
    // Only root can write the machine hive and then take on another user's id, which the child
    // below does.
    REGTEST_REQUIRE_ROOT();
    regtest::RegistryRoot root;
    ::chmod(root.Path().c_str(), 0755); // let the other uid reach the hives
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems\\Korvelan");
    ASSERT_EQ(Set(key, u"NoAutoUpdate", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(key);
    int status = regtest::RunInChild([] {
        // The group goes first: once the user id is given up, the process no longer has the right
        // to change its group. The numbers 20 to 24 tell the parent which step failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 20;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems\\Korvelan", 0, KEY_READ,
                          &k) != ERROR_SUCCESS)
            return 21;
        DWORD type = 0, v = 0, size = 4;
        if (RegQueryValueExW(k, u"NoAutoUpdate", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
                ERROR_SUCCESS ||
            v != 1)
            return 22;
        RegCloseKey(k);
        // The refusal has to come when the key is opened for writing, not only at the first write.
        // The same path opened for reading alone has just worked.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Nerin Systems\\Korvelan", 0,
                          KEY_READ | KEY_SET_VALUE, &k) != ERROR_ACCESS_DENIED)
            return 23;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr) != ERROR_ACCESS_DENIED)
            return 24;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(Registry, AdminOnlyKeysAndTheWaysAUserCouldHaveWrittenOne) {
    REGTEST_REQUIRE_ROOT();
    struct Case {
        const char* what;
        // A null pointer leaves the hive as the registry made it, which is the one case that must
        // count as admin only.
        const char* path; // below the machine hive; empty for the hive folder itself
        // These bits are added to the mode that the folder or file already has. The hive folder
        // also gets the sticky bit, and that must not excuse its being writable by others.
        mode_t addMode;
        uid_t owner;
        bool adminOnly;
        const char* why;
    } cases[] = {
        {"untouched", nullptr, 0, 0, true, ""},
        {"key folder o+w", "Software/Pol", S_IWOTH, 0, false, "can be written by users other than root"},
        {"key folder g+w", "Software/Pol", S_IWGRP, 0, false, "can be written by users other than root"},
        {"key folder owned by a user", "Software/Pol", 0, 1234, false, "is not owned by root"},
        {"values file o+w", "Software/Pol/.values", S_IWOTH, 0, false,
         "can be written by users other than root"},
        {"values file owned by a user", "Software/Pol/.values", 0, 1234, false, "is not owned by root"},
        {"folder on the way", "Software", S_IWOTH, 0, false, "can be written by users other than root"},
        {"hive folder", "", S_IWOTH | S_ISVTX, 0, false, "can be written by users other than root"},
    };
    for (const Case& c : cases) {
        // Each case gets a new root, so the loosened mode or the changed owner of one can't affect
        // the next.
        regtest::RegistryRoot root;
        HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Pol");
        ASSERT_EQ(Set(key, u"NoJobEdit", REG_DWORD, Dword(1)), ERROR_SUCCESS);
        RegCloseKey(key);
        if (c.path) {
            std::string p = root.Machine() + (*c.path ? "/" : "") + c.path;
            struct stat st;
            ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
            ASSERT_EQ(::chmod(p.c_str(), st.st_mode | c.addMode), 0);
            // A group of -1 tells chown to leave the group as it is. An owner of 0 is what the
            // file already has, so those cases test the mode alone.
            ASSERT_EQ(::chown(p.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Pol", 0, KEY_READ, &key), ERROR_SUCCESS)
            << c.what;
        std::u16string why;
        // The answer depends on more than the key's own folder: its ".values" file and each folder
        // on the way down from the hive count too, since whoever can write one of them could swap
        // the key for another.
        EXPECT_EQ(NerRegKeyIsAdminOnly(key, why), c.adminOnly) << c.what;
        std::string whyBytes(why.begin(), why.end()); // the texts here are ASCII
        EXPECT_NE(whyBytes.find(c.why), std::string::npos) << c.what << ": " << whyBytes;
        RegCloseKey(key);
    }
}

TEST(Registry, UserHiveIsPrivate) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Nerin Systems");
    ASSERT_EQ(Set(key, u"v", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(key);
    struct stat st;
    ASSERT_EQ(::stat((root.User() + "/Software/Nerin Systems").c_str(), &st), 0);
    // The mask 077 picks the rights of the group and of all others. Both the folder and the values
    // file must have none of them, so for example 0700 and 0600 pass.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::stat((root.User() + "/Software/Nerin Systems/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// Cuts each UTF-16 unit to one byte, so that the error texts can be searched and printed as
// ordinary strings.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end()); // the texts tested here are ASCII
}

// Lists everything in the folder, including the dot files that the key listing hides. The sort is
// needed because a directory is read in no fixed order.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The fault points the registry passed while a recorder lives, in order.
class PointRecorder {
public:
    // The old list is cleared before the hook is set, so a recorder starts empty even if another
    // one is still alive. The hook captures nothing, and so the names go into a list reached
    // through a static function.
    PointRecorder() {
        Points().clear();
        NerSetFaultPointHookForTesting([](const char* point) { Points().push_back(point); });
    }
    ~PointRecorder() { NerSetFaultPointHookForTesting(nullptr); }
    static std::vector<std::string>& Points() {
        // The list belongs to the class and not to one recorder. It can still be read after the
        // recorder is gone, until the next one clears it.
        static std::vector<std::string> s_points;
        return s_points;
    }
};

TEST(Registry, AValuesFileThatNamesOneValueTwiceKeepsTheFirst) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Twice");
    std::string values = root.Machine() + "/Software/Twice/.values";
    // The later lines repeat Speed in other cases, and once with another type as well. Neither may
    // replace the first line or make the file count as damaged.
    std::ofstream(values) << "dword:Speed=1\nsz:Other=\"x\ndword:SPEED=2\nqword:speed=3\n";
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"speed", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, Dword(1));
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // A change writes the file anew with the value once, under its first name.
    ASSERT_EQ(Set(key, u"Other", REG_DWORD, Dword(9)), ERROR_SUCCESS);
    std::string text = ReadFile(values);
    // The number was written by hand as 1 and comes back as 0x00000001, which shows that the line
    // was written anew and not just copied.
    EXPECT_NE(text.find("\ndword:Speed=0x00000001\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SPEED"), std::string::npos) << text;
    EXPECT_EQ(text.find("speed"), std::string::npos) << text;
    RegCloseKey(key);
}

// Two values of a quarter of the reader's limit each make a file past it, once written as hex.
TEST(Registry, AChangeWhoseFileWouldPassTheReadersLimitIsRefusedBeforeWriting) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Big");
    // Hex takes two characters for a byte, so a quarter of the limit fills half of it in the file.
    // One such value fits; two fill the limit with their digits alone, and their names push the
    // file past it.
    const std::string big(kNerRegMaxValuesFileBytes / 4, '\x5A');
    ASSERT_EQ(Set(key, u"First", REG_BINARY, big), ERROR_SUCCESS);
    std::string values = root.User() + "/Software/Big/.values";
    const auto before = fs::file_size(values);
    // The refusal must come before the old file is touched. If the larger file were written, the
    // reader would turn it away and the key would be lost along with the first value.
    EXPECT_EQ(Set(key, u"Second", REG_BINARY, big), ERROR_INVALID_PARAMETER);
    const std::string why = Narrow(NerRegLastErrorText());
    EXPECT_NE(why.find("'HKEY_CURRENT_USER\\Software\\Big'"), std::string::npos) << why;
    EXPECT_NE(why.find("nothing was changed (error 87)"), std::string::npos) << why;
    // The key stays readable and changeable, with what it held before.
    EXPECT_EQ(fs::file_size(values), before);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"First", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), big.size());
    EXPECT_EQ(Get(key, u"Second", type, data), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Set(key, u"Small", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    // A call that succeeds clears the text of the failure before it, so an old message can't be
    // taken for a new one.
    EXPECT_TRUE(NerRegLastErrorText().empty());
    RegCloseKey(key);
}

TEST(Registry, ANewKeysFolderIsSyncedIntoItsParent) {
    regtest::RegistryRoot root;
    // Software is made before the recorder starts, so only the two new levels A and B show up in
    // the list.
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software");
    RegCloseKey(key);
    {
        PointRecorder points;
        key = CreateKey(HKEY_CURRENT_USER, u"Software\\A\\B");
        RegCloseKey(key);
        // Each level is made and its parent synced before the next one is begun. A new folder's
        // name is stored in its parent, and without that sync a crash could lose the folder
        // together with values already reported as written.
        EXPECT_EQ(PointRecorder::Points(),
                  (std::vector<std::string>{"registry: key folder made", "registry: parent folder synced",
                                            "registry: key folder made", "registry: parent folder synced"}));
        // Starting a second recorder drops the four points seen so far. An empty list afterwards
        // therefore speaks only for the second call, which finds both keys under another case.
        PointRecorder again;
        key = CreateKey(HKEY_CURRENT_USER, u"software\\a\\b");
        RegCloseKey(key);
        EXPECT_TRUE(PointRecorder::Points().empty()); // nothing new, nothing to sync
    }
}

// A lock file that other users could open would let any of them stop every change of a machine
// key: it is the writers' alone, also when an earlier version left it open to them.
TEST(Registry, OtherUsersCannotOpenTheLockOfAMachineKey) {
    REGTEST_REQUIRE_ROOT();
    regtest::RegistryRoot root;
    ::chmod(root.Path().c_str(), 0755); // let the other uid reach the hives
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Locked");
    ASSERT_EQ(Set(key, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    const std::string lock = root.Machine() + "/Software/Policies/Locked/.lock";
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    // The mask also covers the setuid, setgid and sticky bits, so the mode has to be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Acts as another user in a child, because giving up root can't be undone. 0 means that the
    // open was refused with EACCES, 21 that it failed otherwise, 22 that the lock was taken and 23
    // that the file opened but the lock was busy.
    auto tryLock = [&] {
        return regtest::RunInChild([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 20;
            // Opening for reading is enough to call flock with an exclusive lock. For this reason
            // the file must be closed to other users' reading as well as their writing.
            int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return errno == EACCES ? 0 : 21;
            return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 22 : 23;
        });
    };
    EXPECT_EQ(tryLock(), 0);
    // A lock file left open to others is closed to them by the next change.
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    // The data differs from what is stored, so this is a real change; setting a value to what it
    // already holds leaves the values file alone.
    ASSERT_EQ(Set(key, u"V", REG_DWORD, Dword(2)), ERROR_SUCCESS);
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(tryLock(), 0);
    RegCloseKey(key);
}

TEST(Registry, AWriterGivesUpOnAHeldLockWithError33NamingTheKey) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Held");
    ASSERT_EQ(Set(key, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    // A flock lock belongs to the opened file, not to the process. This separate open therefore
    // blocks the registry calls below just as another process would, without a child being needed.
    int holder = ::open((root.Machine() + "/Software/Held/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Shortens the wait so that each refused call returns soon. The setting isn't tied to the
    // handle, and so it is put back at the end of the test.
    NerRegSetLockWaitForTesting(50);
    EXPECT_EQ(Set(key, u"V", REG_DWORD, Dword(2)), ERROR_LOCK_VIOLATION);
    const std::string why = Narrow(NerRegLastErrorText());
    EXPECT_NE(why.find("'HKEY_LOCAL_MACHINE\\Software\\Held' is held by another process"), std::string::npos)
        << why;
    EXPECT_NE(why.find("(error 33)"), std::string::npos) << why;
    // Deleting a value and making a subkey need the lock of the key as well, not only setting a
    // value.
    EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_LOCK_VIOLATION);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_LOCK_VIOLATION);
    // Readers take no lock: the key reads as it was.
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, u"V", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Dword(1));
    ::close(holder);
    // Closing the only descriptor released the lock, and the same handle can write again. A wait
    // that ran out does no lasting harm to it.
    EXPECT_EQ(Set(key, u"V", REG_DWORD, Dword(3)), ERROR_SUCCESS);
    NerRegSetLockWaitForTesting(0);
    RegCloseKey(key);
}

// A writer or a creator of a subkey that arrives in the middle of a delete, after the key's
// files were removed, must not have its change reported as done and lost with the key; the
// delete still succeeds.
HKEY g_lateWriter = nullptr;
// Kept outside the test because the hook captures nothing and can reach only globals. The test
// sets the handle and the counter before it installs the hook.
LSTATUS g_lateResult = ERROR_SUCCESS, g_lateCreate = ERROR_SUCCESS;
int g_lateWrites = 0;

TEST(Registry, AWriterArrivingDuringADeleteFindsTheKeyDeleted) {
    regtest::RegistryRoot root;
    HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Software\\Parent");
    HKEY child = CreateKey(parent, u"Child");
    ASSERT_EQ(Set(child, u"Before", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    g_lateWriter = child;
    g_lateWrites = 0;
    NerSetFaultPointHookForTesting([](const char* point) {
        // Lets the late calls run once. On the first arrival the counter is 0 and goes to 1; on a
        // later one it is above 0 and the hook returns. Other points leave the counter alone,
        // since the name is compared first.
        if (std::string(point) != "registry: key emptied" || g_lateWrites++ > 0)
            return;
        // Runs inside RegDeleteKeyW, between two of its steps, so the late change always comes at
        // the same moment and doesn't depend on the timing of threads.
        g_lateResult = Set(g_lateWriter, u"Late", REG_DWORD, Dword(2));
        HKEY sub = nullptr;
        g_lateCreate =
            RegCreateKeyExW(g_lateWriter, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        if (g_lateCreate == ERROR_SUCCESS)
            RegCloseKey(sub);
    });
    LSTATUS deleted = RegDeleteKeyW(parent, u"Child");
    NerSetFaultPointHookForTesting(nullptr);
    EXPECT_EQ(deleted, ERROR_SUCCESS);
    EXPECT_GE(g_lateWrites, 1) << "the delete never reached the point after emptying the key";
    // ERROR_SUCCESS here would mean that the write was reported as done and then thrown away with
    // the key.
    EXPECT_EQ(g_lateResult, ERROR_KEY_DELETED);
    EXPECT_EQ(g_lateCreate, ERROR_KEY_DELETED);
    EXPECT_EQ(Set(child, u"After", REG_DWORD, Dword(3)), ERROR_KEY_DELETED);
    // Nothing is left of the key, in sight or out of it.
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent, u"Child", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
    // The folder is read directly because the key listing hides what a delete sets aside. Only the
    // parent's own two files may remain.
    for (const std::string& e : Entries(root.User() + "/Software/Parent"))
        EXPECT_TRUE(e == ".lock" || e == ".values") << e;
    RegCloseKey(child);
    RegCloseKey(parent);
}

// A delete killed after it marked the key leaves a hidden folder; the parent must still read as
// having no subkeys and be deletable. A left-over of a process that still runs is not touched.
TEST(Registry, ADeleteKilledHalfWayLeavesNothingThatBlocksTheParent) {
    regtest::RegistryRoot root;
    HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Software\\Doomed");
    HKEY child = CreateKey(parent, u"Child");
    ASSERT_EQ(Set(child, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(child);
    pid_t pid = platformtest::StartChild([] {
        // SIGKILL can't be caught, so no clean-up runs and the folder stays as a crash at this
        // step would leave it. The hook is set in the child alone.
        NerSetFaultPointHookForTesting([](const char* point) {
            if (std::string(point) == "registry: key marked deleted")
                ::raise(SIGKILL);
        });
        HKEY p = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Doomed", 0, KEY_ALL_ACCESS, &p) != ERROR_SUCCESS)
            return 10;
        RegDeleteKeyW(p, u"Child");
        return 11; // the kill did not come
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    const std::string folder = root.User() + "/Software/Doomed";
    std::string leftOver;
    for (const std::string& e : Entries(folder))
        if (e.rfind(".deleted.", 0) == 0)
            leftOver = e;
    // The left-over carries the id of the process that was deleting, which is how a dead process's
    // remains can be told from those of a delete still under way. Searching backwards from
    // position 0 tests for a prefix.
    EXPECT_EQ(leftOver.rfind(".deleted." + std::to_string(pid) + ".", 0), 0u) << leftOver;
    // The values file is still there, so marking the key comes before emptying it. The key is out
    // of sight by then, as the empty list of subkeys shows.
    EXPECT_TRUE(fs::exists(folder + "/" + leftOver + "/.values"));
    EXPECT_TRUE(SubKeyNames(parent).empty());
    RegCloseKey(parent);

    // The same left-over of a process that still runs (the first process) stays, and so does
    // the parent.
    HKEY other = CreateKey(HKEY_CURRENT_USER, u"Software\\Busy");
    RegCloseKey(other);
    // Process 1 runs as long as the system does, so a folder with its id stands for a delete still
    // in progress. The parent must then refuse to go, and the folder must stay.
    fs::create_directory(root.User() + "/Software/Busy/.deleted.1.0");
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Busy"), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(fs::exists(root.User() + "/Software/Busy/.deleted.1.0"));

    // The killed child has been waited for, so its id no longer names a process. Its left-over may
    // be removed, and the parent goes with it.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Doomed"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(folder));
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Doomed", 0, KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);
}

} // namespace

namespace {

// Returns 0 if the path can't be read, and the test checks for that first, so a missing file is
// never mistaken for an unchanged one.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A value set to what it holds already leaves the key's file as it is (each write replaces the
// file, so a new inode is a write); any other change, of the data, the type or the set of values,
// writes it.
TEST(Registry, AValueSetAsItStandsIsNotWrittenAgain) {
    regtest::RegistryRoot root;
    HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Same");
    const std::string values = root.User() + "/Software/Same/.values";
    // The text is three raw bytes without a terminator. Whether data is the same is judged on the
    // bytes and the type alone, so the form of the text doesn't matter.
    ASSERT_EQ(Set(key, u"Folder", REG_SZ, "abc"), ERROR_SUCCESS);
    struct Case {
        const char* what;
        const char16_t* name;
        DWORD type;
        std::string data;
        bool written;
    };
    // The cases run in this order on one key, and each starts from what the one before left. "The
    // same again" counts as unchanged only because the case above it has just stored those bytes
    // as REG_BINARY.
    const Case cases[] = {
        {"the same value", u"Folder", REG_SZ, "abc", false},
        {"the same value under another case of its name", u"FOLDER", REG_SZ, "abc", false},
        {"new data", u"Folder", REG_SZ, "abd", true},
        {"the same data as another type", u"Folder", REG_BINARY, "abd", true},
        {"the same again", u"Folder", REG_BINARY, "abd", false},
        {"a new value", u"Other", REG_DWORD, Dword(7), true},
        {"empty data", u"Folder", REG_BINARY, "", true},
        {"empty data again", u"Folder", REG_BINARY, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ino_t before = InodeOf(values);
        ASSERT_NE(before, 0u);
        ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
        // Fails in both directions: when an equal value causes a write, and when a real change
        // leaves the old file in place.
        EXPECT_EQ(InodeOf(values) != before, c.written);
        DWORD type = 0;
        std::string data;
        // The value is read back in the unwritten cases too, since skipping the write is right
        // only if the key already holds exactly this type and data.
        ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    RegCloseKey(key);
}

} // namespace
