/*
 * Checks the path functions mostly through tables of input and expected output: separators, long
 * Windows forms, native byte names, splitting, joining, normalizing, file URLs and valid file
 * names. Tests on the PathReports fixture install CatchReport as the assert hook, because there a
 * report is part of the expected behaviour; the others run without a hook of their own. Two groups
 * go beyond strings: one creates and removes a real file under /tmp, the other compares the
 * program's path with what /proc/self/exe names.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-path.h"
#include "platform/pathcodec.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

using testutil::A;
using testutil::U;

struct Report {
    std::string file;
    std::u16string expr;
};
std::vector<Report> g_reports;

// The two numbers beside the file name and the last argument are dropped, so expectations depend
// on the reporting file and the expression, not on where in the file the check stands.
int CatchReport(const char* file, int, int, const char16_t* expr, int) {
    g_reports.push_back({file, expr ? expr : u""});
    return 1;
}

class PathReports : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NerSetAssertHook(&CatchReport);
    }
    void TearDown() override { NerSetAssertHook(nullptr); }
};

// --- separators -------------------------------------------------------------------------------

TEST_F(PathReports, SeparatorConversionsReportTheWrongForm) {
    CStringW p(u"C:/a/b");
    NerToWindowsPath(p);
    EXPECT_EQ(U(p), u"C:\\a\\b");
    EXPECT_TRUE(g_reports.empty());
    NerToWindowsPath(p); // already Windows form: reported, and still converted
    // The list is not emptied within the test, so each later size is a running total: 1 here, then
    // 2 and 3. An unchanged total proves that the calls in between reported nothing.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].file, "ner-file");
    EXPECT_EQ(g_reports[0].expr, u"sPath.Find('\\\\') < 0");

    // A mixed path is reported for the backslash it already holds, and its slash is still
    // converted.
    CStringA a("x/y\\z");
    NerToWindowsPathA(a);
    EXPECT_STREQ(a.GetString(), "x\\y\\z");
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[1].expr, u"sPathA.Find('\\\\') < 0");

    CStringW w(u"a\\b\\c");
    // The return value counts replaced characters, two here. With false as second argument the
    // replacements are expected and go unreported.
    EXPECT_EQ(NerToPortablePath(w, false), 2);
    EXPECT_EQ(U(w), u"a/b/c");
    EXPECT_EQ(g_reports.size(), 2u);
    CStringW v(u"a\\b");
    // With true a replacement counts as a surprise: one backslash is converted, 1 is returned and
    // a report is made. The path "a/b" below has nothing to replace, so it returns 0 and stays
    // silent under the same flag.
    EXPECT_EQ(NerToPortablePath(v, true), 1);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[2].expr, u"!bVerifyBackslash || nRepl==0");
    CStringW clean(u"a/b");
    EXPECT_EQ(NerToPortablePath(clean, true), 0);
    CStringW nocheck(u"\\\\s\\x");
    EXPECT_EQ(NerToPortablePathNoCheck(nocheck), 3);
    EXPECT_EQ(U(nocheck), u"//s/x");
    EXPECT_EQ(g_reports.size(), 3u);

    CStringW rooted;
    // A drive path gets a leading slash, so that it begins at a root like other portable paths.
    NerToRootedPortablePath(rooted, CStringW(u"C:\\x"));
    EXPECT_EQ(U(rooted), u"/C:/x");
    EXPECT_EQ(U(NerToWindowsPathCopy(CStringW(u"//s/share/d"))), u"\\\\s\\share\\d");
}

// --- kernel and long forms ----------------------------------------------------------------------

TEST_F(PathReports, KernelPathIsTheAbsolutePathItself) {
    CStringW out, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(NerMakeLongPath(CStringW(u"/home/u/a b"), out, eErr, sErr));
    EXPECT_EQ(U(out), u"/home/u/a b");
    EXPECT_FALSE(NerMakeLongPath(CStringW(u"rel/x"), out, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"not absolute file path: rel/x");
    // The error code is reset so that the 6 checked next must come from the call with the empty
    // path and not from the one before.
    eErr = 0;
    EXPECT_FALSE(NerMakeLongPath(CStringW(), out, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_TRUE(g_reports.empty());
    // A "\" is not a separator here, so it is reported; the path is still usable.
    ASSERT_TRUE(NerMakeLongPath(CStringW(u"/a\\b"), out, eErr, sErr));
    EXPECT_EQ(U(out), u"/a\\b");
    // The list was still empty before this call, so the single report belongs to the backslash.
    EXPECT_EQ(g_reports.size(), 1u);
}

// The expected output counts just for rows with ok set; a failing row is checked by its error code
// and message instead.
struct LongCase {
    const char16_t* in;
    bool ok;
    const char16_t* out;
};

TEST(Path, LongWindowsForms) {
    // A drive path or a path with one leading backslash gets "\\?\" put in front. For a server
    // path the two leading backslashes give way to "\\?\UNC\", and a path that has the prefix
    // already stays as it is. "\\=odd" is not taken for a server name and gets the plain prefix,
    // with its own two backslashes kept. "1:" fails because a digit is no drive letter.
    const LongCase cases[] = {
        {u"C:\\x\\y", true, u"\\\\?\\C:\\x\\y"},
        {u"z:", true, u"\\\\?\\z:"},
        {u"\\x", true, u"\\\\?\\\\x"},
        {u"\\\\server\\share\\d", true, u"\\\\?\\UNC\\server\\share\\d"},
        {u"\\\\?\\C:\\already", true, u"\\\\?\\C:\\already"},
        {u"\\\\=odd", true, u"\\\\?\\\\\\=odd"},
        {u"x\\y", false, u""},
        {u"1:\\y", false, u""},
        {u"", false, u""},
    };
    for (const LongCase& c : cases) {
        CStringW out, sErr;
        DWORD eErr = 0;
        bool ok = NerToLongPath(CStringW(c.in), out, eErr, sErr);
        ASSERT_EQ(ok, c.ok) << std::string(CStringA(CStringW(c.in)).GetString());
        if (ok) {
            EXPECT_EQ(U(out), c.out);
        } else {
            EXPECT_EQ(eErr, 6u);
            // The message ends with the input as it was given, which for the empty path leaves
            // nothing after the colon and space.
            EXPECT_EQ(U(sErr), std::u16string(u"not absolute file path: ") + c.in);
        }
    }
}

TEST(Path, FromWindowsForms) {
    // Taking off "\\?\UNC\" has to give back the two backslashes of a server path, while
    // "\\?\C:\a" just loses its prefix.
    const std::pair<const char16_t*, const char16_t*> strip[] = {
        {u"\\\\?\\UNC\\srv\\sh\\a", u"\\\\srv\\sh\\a"},
        {u"\\\\?\\C:\\a", u"C:\\a"},
        {u"C:\\a", u"C:\\a"},
    };
    for (auto& [in, out] : strip) {
        CStringW s;
        NerStripLongPathPrefix(s, CStringW(in));
        EXPECT_EQ(U(s), out);
    }
    // The conversion does more than turn separators: the prefix goes, "." and "b\.." drop out,
    // doubled backslashes become one slash and the trailing one is removed.
    const std::pair<const char16_t*, const char16_t*> from[] = {
        {u"\\\\?\\UNC\\srv\\sh\\a\\", u"//srv/sh/a"},
        {u"\\\\?\\C:\\a\\.\\b\\..\\c\\", u"C:/a/c"},
        {u"C:\\a\\\\b", u"C:/a/b"},
    };
    for (auto& [in, out] : from) {
        CStringW s;
        NerFromWindowsPath(s, CStringW(in));
        EXPECT_EQ(U(s), out);
    }
    // A short name is handed back unchanged and not looked up.
    EXPECT_EQ(U(NerGetLongPathNameWin(CStringW(u"C:\\PROGRA~1"))), u"C:\\PROGRA~1");

    CStringW b;
    // An empty string gets a backslash too, so a caller that must not turn "" into a root has to
    // check first. Adding is idempotent, and removing from a string without a trailing backslash
    // changes nothing.
    NerAddTrailingBackslash(b);
    EXPECT_EQ(U(b), u"\\");
    NerAddTrailingBackslash(b);
    EXPECT_EQ(U(b), u"\\");
    b = u"C:";
    NerAddTrailingBackslash(b);
    EXPECT_EQ(U(b), u"C:\\");
    NerRemoveTrailingBackslash(b);
    NerRemoveTrailingBackslash(b);
    EXPECT_EQ(U(b), u"C:");
}

TEST(Path, NativeNamesKeepBytesThatAreNotUtf8) {
    // E9 before a slash is no complete UTF-8 sequence, so the byte is kept as the lone surrogate
    // DC00 + E9 = DCE9. ED A0 80 is the three-byte pattern of the surrogate D800 and comes out as
    // that unit. Both can be told apart on the way back, which restores the same bytes.
    const char raw[] = "/tmp/caf\xE9/\xED\xA0\x80x";
    CStringW name = NerPathFromNative(raw);
    EXPECT_EQ(U(name), u"/tmp/caf\xdce9/\xd800x");
    CStringA back = NerPathToNative(name);
    EXPECT_EQ(std::string(back.GetString(), back.GetLength()), std::string(raw));
    // With a count the name ends there, before the terminator: two of three bytes are taken.
    EXPECT_EQ(U(NerPathFromNative("abc", 2)), u"ab");
    EXPECT_TRUE(NerPathFromNative(nullptr).IsEmpty());
}

// Plain ASCII names take a shorter way than the decoder; every kind of name comes out as the
// decoder makes it, and back as the same bytes.
TEST(Path, NativeNamesOfEveryKindDecodeAsTheDecoderDoes) {
    const std::string cases[] = {
        "",
        "f0000001.dat",
        std::string("a\0b", 3), // an embedded zero in a counted name
        "caf\xC3\xA9",          // UTF-8
        "caf\xE9",              // not UTF-8
        "x\xF0\x9F\x98\x80",    // beyond 16 bits
        "\x7F~ !",
    };
    for (const std::string& c : cases) {
        const CStringW name = NerPathFromNative(c.data(), static_cast<int>(c.size()));
        // NerPathFromBytes serves as the reference, so a difference between the short way for
        // ASCII and the full decoder would show here.
        EXPECT_EQ(U(name), NerPathFromBytes(c)) << c;
        if (c.find('\0') != std::string::npos)
            continue;
        const CStringA back = NerPathToNative(name);
        EXPECT_EQ(std::string(back.GetString(), back.GetLength()), c) << c;
    }
}

// A name that is not UTF-8 can be created, found again by listing and removed.
TEST(Path, NativeNameThatIsNotUtf8ReachesTheKernelUnchanged) {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dirTemplate[] = "/tmp/kr-path-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    CStringW dir = NerPathFromNative(dirTemplate);
    // FF does not occur in UTF-8, and C3 opens a two-byte sequence that "(" does not continue, so
    // both bytes must survive the way through the wide string.
    CStringW file = dir + CStringW(u"/") + NerPathFromNative("bad\xFF\xC3(");
    CStringA native = NerPathToNative(file);
    FILE* f = ::fopen(native.GetString(), "w");
    ASSERT_NE(f, nullptr);
    ::fclose(f);
    // The expected name is put together from raw bytes without any conversion. Finding the file
    // under it shows that fopen was given these same bytes.
    std::string expect = std::string(dirTemplate) + "/bad\xFF\xC3(";
    EXPECT_EQ(::access(expect.c_str(), F_OK), 0);
    EXPECT_EQ(::unlink(native.GetString()), 0);
    // rmdir succeeds on an empty directory alone, so this also confirms that the unlink hit the
    // file that was created.
    EXPECT_EQ(::rmdir(dirTemplate), 0);
}

// --- trailing separators and parts ----------------------------------------------------------

TEST(Path, TrailingSlashes) {
    struct Case {
        void (*op)(CStringW&);
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {NerAddTrailingSlash, u"", u"/"},
        {NerAddTrailingSlash, u"a", u"a/"},
        {NerAddTrailingSlash, u"a/", u"a/"},
        {NerAddTrailingSlashIfNotEmpty, u"", u""},
        {NerAddTrailingSlashIfNotEmpty, u"a", u"a/"},
        {NerAddTrailingSlashIfNotEmpty, u"a/", u"a/"},
        {NerRemoveTrailingSlash, u"a//", u"a/"},
        {NerRemoveTrailingSlash, u"/", u""},
        {NerRemoveTrailingSlash, u"", u""},
        {NerRemoveTrailingSlashUrl, u"http://", u"http://"},
        {NerRemoveTrailingSlashUrl, u"file:///", u"file:///"},
        {NerRemoveTrailingSlashUrl, u"http://h/", u"http://h"},
        {NerRemoveTrailingSlashUrl, u"http://h", u"http://h"},
    };
    for (const Case& c : cases) {
        CStringW s(c.in);
        c.op(s);
        EXPECT_EQ(U(s), c.out) << "input " << std::string(CStringA(CStringW(c.in)).GetString());
    }
    CStringA a("x/");
    NerRemoveTrailingSlashA(a);
    NerRemoveTrailingSlashA(a);
    EXPECT_STREQ(a.GetString(), "x");
}

TEST(Path, PartsOfAPath) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* parent;
        const char16_t* ext;
        const char16_t* stem;
    };
    // The extension begins at the last dot of the last name, so the dot in the folder "a.b" does
    // not count and "c.tar.gz" gives ".gz". A name that begins with its one dot is all extension
    // and leaves an empty stem. After a trailing slash the name is empty and the parent is what
    // stands before the slash.
    const Case cases[] = {
        {u"/a.b/c", u"c", u"/a.b", u"", u"/a.b/c"},
        {u"/a/c.tar.gz", u"c.tar.gz", u"/a", u".gz", u"/a/c.tar"},
        {u"plain", u"plain", u"", u"", u"plain"},
        {u"dir/", u"", u"dir", u"", u"dir/"},
        {u".hidden", u".hidden", u"", u".hidden", u""},
    };
    for (const Case& c : cases) {
        CStringW name, parent, ext, stem;
        NerGetFileName(name, CStringW(c.path));
        NerGetParentPath(parent, CStringW(c.path));
        NerGetExtension(ext, CStringW(c.path));
        NerRemoveExtension(stem, CStringW(c.path));
        EXPECT_EQ(U(name), c.name);
        EXPECT_EQ(U(parent), c.parent);
        EXPECT_EQ(U(ext), c.ext);
        EXPECT_EQ(U(stem), c.stem);
    }
    CStringW replaced;
    // Only the last extension is exchanged; where the name has none, the new one is appended, even
    // if a folder above contains a dot.
    NerReplaceExtension(replaced, CStringW(u"/a/c.tar.gz"), CStringW(u".zip"));
    EXPECT_EQ(U(replaced), u"/a/c.tar.zip");
    NerReplaceExtension(replaced, CStringW(u"/a.b/c"), CStringW(u".txt"));
    EXPECT_EQ(U(replaced), u"/a.b/c.txt");
    EXPECT_EQ(NerCountSlashes(CStringW(u"//s/a/")), 4);
    EXPECT_EQ(NerCountSlashes(CStringW(u"x")), 0);
}

// --- composition and tests --------------------------------------------------------------------

TEST(Path, JoinCommonFolderAndFullPath) {
    // Joining puts one slash between the parts and drops a trailing one. With "a//" and "/b" just
    // one slash of the pair at the seam goes, so "a//b" keeps its double slash. An empty part adds
    // no slash.
    const std::tuple<const char16_t*, const char16_t*, const char16_t*> joins[] = {
        {u"a/", u"/b", u"a/b"}, {u"a", u"", u"a"},     {u"", u"b", u"b"},
        {u"a", u"b/", u"a/b"},  {u"a/", u"b", u"a/b"}, {u"a//", u"/b", u"a//b"},
    };
    for (auto& [base, rel, out] : joins) {
        CStringW s;
        NerJoinPath(s, CStringW(base), CStringW(rel));
        EXPECT_EQ(U(s), out);
    }
    // The common part ends at a whole folder name: "/x/yy" and "/x/y" share the characters "/x/y",
    // yet the result is "/x". Without a shared folder the result is empty.
    const std::tuple<const char16_t*, const char16_t*, const char16_t*> common[] = {
        {u"/x/yy", u"/x/y", u"/x"},  {u"/x/y", u"/x/y/z", u"/x/y"},
        {u"/x/y", u"/x/yz", u"/x"},  {u"/x/y/z", u"/x/y", u"/x/y"},
        {u"/x/y", u"/x/y", u"/x/y"}, {u"abc", u"abd", u""},
        {u"", u"/x", u""},
    };
    for (auto& [a, b, out] : common) {
        CStringW s;
        NerCommonFolderPath(s, CStringW(a), CStringW(b));
        EXPECT_EQ(U(s), out) << std::string(CStringA(CStringW(a)).GetString()) << " & "
                             << std::string(CStringA(CStringW(b)).GetString());
    }
    // A letter and a colon are enough, even with a relative rest as in "z:rel". On the other side
    // "/" alone does not count as a full path, and neither does a digit before the colon.
    for (const char16_t* full : {u"C:", u"/x", u"//s/share", u"z:rel"})
        EXPECT_TRUE(NerIsFullPath(CStringW(full)));
    for (const char16_t* rel : {u"x", u"1:", u"C", u"/", u"", u"ab/c"})
        EXPECT_FALSE(NerIsFullPath(CStringW(rel)));
}

TEST(Path, Normalize) {
    // ".." removes the folder before it but never the drive: in "C:/x/../../y" the first one takes
    // "x" and the second stays. A path beginning with "//" keeps its "." and ".." and has just its
    // doubled and trailing slashes tidied. In "a/.." the first name of a relative path is likewise
    // not removed.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/a/./b/../c/", u"/a/c"},
        {u"C:/x/../../y", u"C:/../y"},
        {u"//server//share/./a/../b/", u"//server/share/./a/../b"},
        {u"C:\\a\\\\\\b", u"C:/a/b"},
        {u"/a///b", u"/a/b"},
        {u"///a", u"//a"},
        {u"/a/.", u"/a"},
        {u"/a/b/..", u"/a"},
        {u"a/..", u"a/.."},
        {u"//", u"/"},
        {u"", u""},
    };
    for (auto& [in, out] : cases) {
        CStringW s;
        NerNormalizePath(s, CStringW(in));
        EXPECT_EQ(U(s), out) << "input " << std::string(CStringA(CStringW(in)).GetString());
    }
    CStringW s;
    // The separator is passed in, so the same resolving works on Windows forms: "y\.." cancels out
    // and the trailing backslash goes.
    NerResolveDotSegments(s, CStringW(u"x\\y\\..\\z\\"), u'\\', 0);
    EXPECT_EQ(U(s), u"x\\z");
    NerResolveDotSegments(s, CStringW(u"./a"), u'/', 0);
    EXPECT_EQ(U(s), u"a");
}

TEST(Path, CleanPathInput) {
    // Blanks outside the quotes are trimmed, then the quotes go, even when doubled. Blanks inside
    // the quotes belong to the name and stay, as in "' spaced '".
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"  'C:\\dir\\'  ", u"C:/dir"},
        {u"\t/x/y/\n", u"/x/y"},
        {u"''a''", u"a"},
        {u"' spaced '", u" spaced "},
    };
    for (auto& [in, out] : cases) {
        CStringW s(in);
        NerCleanPathInput(s);
        EXPECT_EQ(U(s), out);
    }
}

TEST(Path, FileUrls) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"FILE:///C:/x", u"C:/x"}, {u"file:///home/u", u"home/u"}, {u"smb://srv/share", u"//srv/share"},
        {u"ftp://h/x", u""},        {u"file://h/x", u""},
    };
    for (auto& [in, out] : cases) {
        // The old content shows that a URL which cannot be converted empties the output and does
        // not leave it alone.
        CStringW s(u"junk");
        NerFileUrlToPath(s, CStringW(in));
        EXPECT_EQ(U(s), out);
    }
    CStringW url;
    NerLocalPathToFileUrl(url, CStringW(u"C:\\a\\b"));
    EXPECT_EQ(U(url), u"file:///C:/a/b");
}

TEST(Path, FileNames) {
    struct Case {
        const char16_t* in;
        bool slashInvalid, colonOnly;
        const char16_t* out;
        bool changed;
    };
    // With colonOnly the characters "?" and "*" stay and just ":" is replaced. A slash is governed
    // by slashInvalid alone. Each invalid character gives one "_": the ten after "x" become ten.
    const Case cases[] = {
        {u"a:b/c", true, false, u"a_b_c", true},
        {u"a:b/c", false, true, u"a_b/c", true},
        {u"a:b/c", false, false, u"a_b/c", true},
        {u"a?b*c", false, true, u"a?b*c", false},
        {u"x<>|\"\\\r\n?*:", false, false, u"x__________", true},
        {u"fine name.txt", true, false, u"fine name.txt", false},
        {u"a/b", false, false, u"a/b", false},
    };
    for (const Case& c : cases) {
        CStringW out;
        // Starting from the opposite of the expected value shows that the call writes the flag in
        // both directions.
        bool changed = !c.changed;
        NerMakeValidFileName(out, CStringW(c.in), c.slashInvalid, c.colonOnly, changed);
        EXPECT_EQ(U(out), c.out);
        EXPECT_EQ(changed, c.changed);
        // The comparison in place agrees with the names made valid.
        EXPECT_TRUE(NerValidFileNamesEqual(c.in, c.out, c.slashInvalid, c.colonOnly))
            << A(NerWideToUtf8(out));
        EXPECT_TRUE(NerValidFileNamesEqual(c.out, c.in, c.slashInvalid, c.colonOnly))
            << A(NerWideToUtf8(out));
    }
    struct Pair {
        const char16_t* a;
        const char16_t* b;
        bool slashInvalid, colonOnly;
        bool equal;
    };
    const Pair pairs[] = {
        {u"a:b", u"a?b", false, false, true}, // both become "a_b"
        {u"a:b", u"a?b", false, true, false}, // "?" stays with the colon alone
        {u"a/b", u"a:b", true, true, true},     {u"a/b", u"a:b", false, true, false},
        {u"a_b", u"a*b", false, false, true},   // "_" is what the invalid one becomes
        {u"a*b", u"a*bc", false, false, false}, // one is longer
        {u"abc", u"ab", false, false, false},   {u"", u"", false, false, true},
        {u"", u":", false, false, false},       {u"Ab", u"ab", false, false, false}, // letter case counts
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(NerValidFileNamesEqual(p.a, p.b, p.slashInvalid, p.colonOnly), p.equal)
            << A(NerWideToUtf8(CStringW(p.a)));
        EXPECT_EQ(NerValidFileNamesEqual(p.b, p.a, p.slashInvalid, p.colonOnly), p.equal)
            << A(NerWideToUtf8(CStringW(p.b)));
        CStringW va, vb;
        bool changed = false;
        NerMakeValidFileName(va, CStringW(p.a), p.slashInvalid, p.colonOnly, changed);
        NerMakeValidFileName(vb, CStringW(p.b), p.slashInvalid, p.colonOnly, changed);
        // NerValidFileNamesEqual must give the same answer as making both names valid and
        // comparing the results, so a change to the replacement rules has to be made on both
        // sides.
        EXPECT_EQ(va == vb, p.equal) << A(NerWideToUtf8(va)) << " " << A(NerWideToUtf8(vb));
    }
    CStringW n(u"a\\/:*?\"<>|\r\n\tb");
    // Here a slash and a tab are replaced as well. Without collapsing, the twelve characters
    // between "a" and "b" give twelve underscores.
    NerReplaceInvalidChars(n, false);
    EXPECT_EQ(U(n), u"a____________b");
    // Each pass turns a pair of underscores into one. Eight shrink to 4, 2 and 1; nine shrink to
    // 5, 3 and 2, so two are left over.
    const std::pair<const char16_t*, const char16_t*> collapse[] = {
        {u"x__y", u"x_y"},
        {u"x________y", u"x_y"},   // eight: three halvings
        {u"x_________y", u"x__y"}, // nine is beyond what three passes shrink to one
        {u"a*?b", u"a_b"},
    };
    for (auto& [in, out] : collapse) {
        CStringW c(in);
        NerReplaceInvalidChars(c, true);
        EXPECT_EQ(U(c), out);
    }
}

TEST_F(PathReports, ProgramPaths) {
    CStringW file, folder;
    NerGetModuleFilePath(file);
    NerGetModuleFolder(folder);
    char buffer[2048];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate what it writes; the read above leaves one byte free for this
    // zero.
    buffer[n] = 0;
    EXPECT_EQ(U(file), U(NerPathFromNative(buffer)));
    // The folder plus a slash must be the beginning of the file path, so it comes without a
    // trailing slash. An empty folder would pass this comparison as well, which is why it is ruled
    // out next.
    EXPECT_EQ(U(folder + CStringW(u"/")), U(file.Left(folder.GetLength() + 1)));
    EXPECT_FALSE(folder.IsEmpty());

    CStringW longName;
    // The backslash counts as a separator here, so "b\.." cancels out like "b/..".
    NerGetLongPathName(longName, CStringW(u"/a/./b\\..//c/"));
    EXPECT_EQ(U(longName), u"/a/c");
    EXPECT_TRUE(g_reports.empty());
    // A relative path is reported, but the output is still filled, with its separators converted.
    NerGetLongPathName(longName, CStringW(u"rel\\x"));
    EXPECT_EQ(U(longName), u"rel/x");
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].expr, u"FALSE");
}

} // namespace
