/*
 * Checks the translation between local paths and URLs, and the splitting of URLs into their parts,
 * with tables of inputs and exact results. Tables that map one string to one string go through a
 * shared checker that takes the function as a pointer, while the tests for parts and users have
 * row types of their own. Most tests depend on nothing but their inputs; the one for service hosts
 * changes a setting that the conversion reads and must put it back, and the one for expansion
 * relies on an environment variable that exists while its guard object lives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/core/KrUrl.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using testutil::U;

namespace {

struct Case {
    std::u16string in;
    std::u16string out;
};

// The checks are EXPECT and not ASSERT, so a wrong row does not hide the rows after it. The trace
// names the input by narrowing each UTF-16 unit to a char, which is readable as long as the inputs
// stay ASCII.
void Check(CStringW (*fn)(const CStringW&), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        EXPECT_EQ(U(fn(CStringW(c.in.c_str()))), c.out);
    }
}

} // namespace

TEST(KrUrl, PathToUrlRules) {
    Check(KrPathToUrl, {
                           // POSIX paths, the local form on this system
                           {u"/", u"file:///"},
                           {u"/x", u"file:///x"},
                           {u"/home/bob/Data", u"file:///home/bob/Data"},
                           // ... whose "\\" is a character of a name, as on every Linux path
                           {u"/home/bob/a\\b", u"file:///home/bob/a\\b"},
                           {u"/\\\\srv\\x", u"file:///\\\\srv\\x"},
                           // drive paths, portable volumes, home paths
                           {u"C:\\Data\\x", u"file:///C:/Data/x"},
                           {u"C:", u"file:///C:"},
                           {u"=Stick\\backup", u"file:///=Stick/backup"},
                           {u"=Stick/backup", u"file:///=Stick/backup"},
                           {u"~/docs", u"file:///~/docs"},
                           {u"=", u"="},
                           {u"~", u"~"},
                           // network paths: "\\=" is a computer-bound local path
                           {u"\\\\=PC1\\C:\\d", u"file://=PC1/C:/d"},
                           {u"\\\\=X", u"file://=X"},
                           {u"\\\\srv\\share\\d", u"smb://srv/share/d"},
                           // ... and the forms KrUrlToLocalPath shows them in
                           {u"//srv/share/d", u"smb://srv/share/d"},
                           {u"//=PC1/home/d", u"file://=PC1/home/d"},
                           {u"///x", u"file://///x"},
                           // the mobile-device file system
                           {u"wm:dev", u"wm://dev"},
                           {u"WM:dev", u"wm://dev"},
                           {u"wm:", u"wm://"},
                           {u"wm://dev", u"wm://dev"},
                           {u"wm:\\dev", u"wm:/dev"},
                           // service web URLs become backend URLs; only the scheme changes
                           {u"http://s3.amazonaws.com/bucket/k", u"s3://s3.amazonaws.com/bucket/k"},
                           {u"HTTPS://S3.AMAZONAWS.COM/Bucket", u"s3s://s3.amazonaws.com/Bucket"},
                           {u"http://www.amazon.com/clouddrive", u"acd://www.amazon.com/clouddrive"},
                           {u"https://www.amazon.com/x", u"acds://www.amazon.com/x"},
                           {u"https://d.docs.live.net/abc/Docs", u"sds://d.docs.live.net/abc/Docs"},
                           {u"http://d.docs.live.net/abc", u"http://d.docs.live.net/abc"},
                           {u"sd://abc/x", u"sds://abc/x"},
                           {u"SD://abc", u"sds://abc"},
                           // everything else as it came, separators made "/"
                           {u"ftp://h/x", u"ftp://h/x"},
                           {u"ftp://h\\a", u"ftp://h/a"},
                           {u"krtp://bob.korvelan/x", u"krtp://bob.korvelan/x"},
                           {u"relative/path", u"relative/path"},
                           {u"", u""},
                       });
}

TEST(KrUrl, ServiceHostsAreSettings) {
    // The hosts are a setting shared by the whole process. Without saving them here and restoring
    // them at the end, later conversions in the same run would use the hosts of this test.
    const KrUrlServiceHosts saved = KrGetUrlServiceHosts();
    KrUrlServiceHosts hosts;
    hosts.sS3Endpoint = u"objects.example.net";
    hosts.sCloudDriveWeb = u"";
    KrSetUrlServiceHosts(hosts);
    // The host is matched without regard to case and comes out in lower case, while the rest of
    // the URL is kept.
    EXPECT_EQ(U(KrPathToUrl(u"http://Objects.Example.net/b")), u"s3://objects.example.net/b");
    // The new endpoint replaces the former one and is not added to it, so this URL no longer gets
    // a backend scheme.
    EXPECT_EQ(U(KrPathToUrl(u"http://s3.amazonaws.com/b")), u"http://s3.amazonaws.com/b");
    // An empty host setting switches its rule off.
    EXPECT_EQ(U(KrPathToUrl(u"http://")), u"http://");
    KrSetUrlServiceHosts(saved);
}

TEST(KrUrl, UrlToLocalPathRules) {
    Check(KrUrlToLocalPath, {
                                {u"file:///home/bob/x", u"/home/bob/x"},
                                {u"FILE:///srv/data", u"/srv/data"},
                                {u"file:///", u"/"},
                                {u"file:///C:/d/x", u"/C:/d/x"},
                                {u"file:///=Stick/b", u"=Stick/b"},
                                {u"file://=PC1/home/d", u"//=PC1/home/d"},
                                {u"smb://srv/share", u"//srv/share"},
                                {u"SMB://srv/share/a", u"//srv/share/a"},
                                {u"file:///home/a\\b", u"/home/a\\b"},
                                {u"ftp://h/x", u"ftp://h/x"},
                                {u"file://host/x", u"file://host/x"},
                                {u"/already/a/path", u"/already/a/path"},
                            });
    // A local path survives the round trip.
    for (const char16_t* p : {u"/", u"/x", u"/home/bob/My Data", u"/home/bob/a\\b", u"=Stick/b",
                              u"//srv/share/a", u"//=PC1/home/d"})
        EXPECT_EQ(U(KrUrlToLocalPath(KrPathToUrl(p))), std::u16string(p));
}

TEST(KrUrl, ExpandPathToUrl) {
    envtest::ScopedEnv env("KR_URL_TEST_FOLDER", "/srv/kr");
    // The flag decides about the conversion only: the variable is replaced in both calls, and with
    // false the result stays a path.
    EXPECT_EQ(U(KrExpandPathToUrl(u"%KR_URL_TEST_FOLDER%/x", true)), u"file:///srv/kr/x");
    EXPECT_EQ(U(KrExpandPathToUrl(u"%KR_URL_TEST_FOLDER%/x", false)), u"/srv/kr/x");
    // An unknown variable keeps its percent signs, so a URL that merely contains such characters
    // is not damaged.
    EXPECT_EQ(U(KrExpandPathToUrl(u"ftp://h/%NO_SUCH_VARIABLE_HERE%", true)),
              u"ftp://h/%NO_SUCH_VARIABLE_HERE%");
}

TEST(KrUrl, Parts) {
    // Prefix, host and path of a row, joined together, give the URL again. The getters cut the
    // string and neither normalise nor drop a character.
    struct Parts {
        std::u16string url, prefix, host, path;
        bool noServer, aboveServer;
    };
    const std::vector<Parts> cases = {
        {u"ftp://h:21/x", u"ftp://", u"h:21", u"/x", false, false},
        {u"ftp://h/a/b", u"ftp://", u"h", u"/a/b", false, false},
        {u"ftp://h", u"ftp://", u"h", u"", false, false},
        {u"file:///C:/x", u"file://", u"", u"/C:/x", false, false},
        {u"file:///home", u"file://", u"", u"/home", false, false},
        {u"smb://", u"smb://", u"", u"", true, true},
        {u"", u"", u"", u"", true, true},
        {u"hostonly", u"", u"hostonly", u"", false, false},
        {u"abc/def", u"", u"abc", u"/def", false, false},
        {u"krtp://bob.korvelan", u"krtp://", u"bob.korvelan", u"", false, true},
        {u"krtp://Bob.KORVELAN", u"krtp://", u"Bob.KORVELAN", u"", false, true},
        {u"krtp://pc1.bob.korvelan", u"krtp://", u"pc1.bob.korvelan", u"", false, false},
        {u"krtp://bob.korvelan/x", u"krtp://", u"bob.korvelan", u"/x", false, false},
        {u"krtp://.korvelan", u"krtp://", u".korvelan", u"", false, true},
        {u"http://a://b/c", u"http://", u"a:", u"//b/c", false, false},
    };
    for (const Parts& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        const CStringW url(c.url.c_str());
        EXPECT_EQ(U(KrUrlGetPrefix(url)), c.prefix);
        EXPECT_EQ(U(KrUrlGetHost(url)), c.host);
        EXPECT_EQ(U(KrUrlGetPath(url)), c.path);
        EXPECT_EQ(KrUrlNamesNoServer(url), c.noServer);
        EXPECT_EQ(KrUrlIsAboveServer(url), c.aboveServer);
    }
}

TEST(KrUrl, TheUserOfTheHostPart) {
    struct Case {
        std::u16string url, user, server;
    };
    const std::vector<Case> cases = {
        {u"sftp://bob@h:22/x", u"bob", u"h:22"},
        {u"sftp://bob:pw@h/x", u"bob", u"h"},
        {u"ftp://ann%40ex.test@h/d", u"ann@ex.test", u"h"},
        {u"ftp://a@b@h:21", u"a@b", u"h:21"}, // the last "@" ends the user
        {u"ftp://:pw@h/", u"", u"h"},
        {u"ftp://h:21/a@b", u"", u"h:21"}, // an "@" of the path is no user part
        {u"krtp://alice@127.0.0.1:24000/qhome://S0/alice", u"alice", u"127.0.0.1:24000"},
        {u"smb://", u"", u""},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        // Both results start out filled, so the rows that expect empty strings prove that the
        // function clears them and does not just leave them alone.
        CStringW user = u"earlier", server = u"earlier";
        KrUrlSplitHost(CStringW(c.url.c_str()), user, server);
        EXPECT_EQ(U(user), c.user);
        EXPECT_EQ(U(server), c.server);
    }
}
