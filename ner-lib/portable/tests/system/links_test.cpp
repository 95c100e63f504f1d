/*
 * Creates links through NerCreateLink in a temporary folder and reads them back through
 * NerGetLinkTarget, checking target text, flags and error messages. Expected values pass through
 * the path conversions between native bytes and wide strings, so those are exercised as well. The
 * helper Read gathers the results of one reading into a struct for the checks. Error cases rely on
 * a plain file occupying the link's name, on a missing item and on unsuitable targets.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-textconv.h"

using namespace fileopstest;
using testutil::A;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

// The flags start as the opposite of what a plain link to a file gives, so a value the reader
// never wrote fails the checks there.
struct LinkFacts {
    bool ok = false, junction = true, folder = true, noTarget = true;
    std::string target, err;
};

LinkFacts Read(const CStringW& path) {
    LinkFacts f;
    CStringW target, sErr;
    DWORD eErr = 0;
    f.ok = NerGetLinkTarget(path, f.junction, target, f.folder, f.noTarget, eErr, sErr);
    f.target = Err(target);
    f.err = Err(sErr);
    return f;
}

} // namespace

TEST(Links, CreateAndReadBack) {
    TempFolder tmp;
    ASSERT_EQ(::mkdir(tmp.Path("dir").c_str(), 0755), 0);
    WriteAll(tmp.Path("file"), "x");
    const struct {
        const char* name;
        bool junction, folderFlag;
        std::string target; // "@" stands for the temporary folder
        // These are the flags expected on reading, which can differ from those given on creation:
        // a link to a folder made with junction false still reads back as a junction.
        bool junctionBack, folderBack;
    } cases[] = {
        {"junction", true, true, "@/dir", true, true},
        {"link to a folder", false, true, "@/dir", true, true},
        {"relative link to a folder", false, true, "dir", true, true},
        {"link to a file", false, false, "@/file", false, false},
        {"dangling link", false, false, "no-such-thing", false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string target = c.target;
        // Only the "@" is cut off and the slash stays, so with a temporary folder /tmp/a the text
        // "@/dir" becomes /tmp/a/dir.
        if (target[0] == '@')
            target = tmp.Path() + target.substr(1);
        // Each case gets its own name, link0 to link4, because creating a link fails where
        // something already exists.
        const std::string link = tmp.Path("link" + std::to_string(n++));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerCreateLink(NER::NerPathFromNative(link.c_str()), c.junction, c.folderFlag,
                                  NER::NerPathFromNative(target.c_str()), eErr, sErr))
            << c.name << ": " << Err(sErr);
        LinkFacts f = Read(NER::NerPathFromNative(link.c_str()));
        EXPECT_TRUE(f.ok) << c.name << ": " << f.err;
        // The stored text has to come back unresolved: the relative target stays "dir".
        EXPECT_EQ(f.target, target) << c.name;
        EXPECT_EQ(f.junction, c.junctionBack) << c.name;
        EXPECT_EQ(f.folder, c.folderBack) << c.name;
        // The dangling link passes this too, so noTarget does not mean that the target is missing.
        EXPECT_FALSE(f.noTarget) << c.name;
    }
}

TEST(Links, NamesThatAreNotUtf8RoundTrip) {
    TempFolder tmp;
    const std::string odd = tmp.Path("caf\xe9"); // Latin-1 byte, not UTF-8
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        NerCreateLink(tmp.W("odd-link"), false, false, NER::NerPathFromNative(odd.c_str()), eErr, sErr))
        << Err(sErr);
    // readlink writes no terminating zero; the zeroed buffer and the byte held back supply it.
    char buf[512] = {};
    ASSERT_GT(::readlink(tmp.Path("odd-link").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), odd);
    CStringW target;
    bool j, f, nt;
    ASSERT_TRUE(NerGetLinkTarget(tmp.W("odd-link"), j, target, f, nt, eErr, sErr));
    // The comparison is made on native bytes, where a lost or replaced 0xE9 would show.
    EXPECT_EQ(A(NER::NerPathToNative(target)), odd);
}

TEST(Links, FailuresAndItemsThatAreNotLinks) {
    TempFolder tmp;
    WriteAll(tmp.Path("file"), "x");
    DWORD eErr = 0;
    CStringW sErr;
    // A plain file: readable, but it has no target.
    LinkFacts f = Read(tmp.W("file"));
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(f.noTarget);
    EXPECT_FALSE(f.junction);
    // rfind with position 0 can match only at the start, so this tests for a prefix; the
    // explanation arrives in the target text while the call itself succeeds.
    EXPECT_EQ(f.target.rfind("target-unknown: DeviceIoControl: ", 0), 0u) << f.target;
    EXPECT_TRUE(Contains(f.target, "(error 87)")) << f.target;
    // Nothing there at all.
    f = Read(tmp.W("missing"));
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.err.rfind("Cannot open link: ", 0), 0u) << f.err;
    // The link's place is taken.
    EXPECT_FALSE(NerCreateLink(tmp.W("file"), false, false, u"/x", eErr, sErr));
    EXPECT_EQ(Err(sErr).rfind("Cannot create symlink: ", 0), 0u) << Err(sErr);
    EXPECT_FALSE(NerCreateLink(tmp.W("file"), true, true, tmp.W(), eErr, sErr));
    // Error 80 is ERROR_FILE_EXISTS.
    EXPECT_TRUE(Contains(Err(sErr), "(error 80)")) << Err(sErr);
    EXPECT_FALSE(Contains(Err(sErr), "symlink")) << Err(sErr);
    // A junction needs a full path as its target.
    EXPECT_FALSE(NerCreateLink(tmp.W("j"), true, true, u"relative/dir", eErr, sErr));
    EXPECT_EQ(Err(sErr).rfind("not absolute file path: ", 0), 0u) << Err(sErr);
    // The refusal must leave nothing behind at the link's name.
    EXPECT_FALSE(Exists(tmp.Path("j")));
    // A target in the Windows form is reported.
    colltest::ReportCatcher reports;
    // The backslash stands at index 2 of the target, so the condition sPath.Find('\\') < 0 is
    // false and gets reported. The catcher has to exist before this call.
    NerCreateLink(tmp.W("w"), false, false, u"C:\\data", eErr, sErr);
    // This stops the test before the first report is read from an empty list.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_TRUE(reports.All()[0].expr == u"sPath.Find('\\\\') < 0");
}
