// krfstool's pieces: URL parsing into a parent folder and an item, password masking, local full
// paths, the command table, the sequence line splitter, the GenFiles generator and the verbose
// listing, and the refusal of names from a hostile store by get, copy and replicate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;

namespace {

std::string S(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}
CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}
KrfstoolWords Words(std::initializer_list<std::string> list) {
    KrfstoolWords w;
    for (const std::string& s : list)
        w.Add(W(s));
    return w;
}
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The list of prototypes with the local file system alone.
void FillLocalList() {
    KrFsPrototypeMakers makers;
    KrAddLocalFileSysMaker(makers);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr))
        << S(sErr);
}

TEST(KrfstoolUrl, ParsedIntoParentFolderAndItem) {
    struct Case {
        const char* url;
        const char* parent;
        const char* item;
        const char* user;
        const char* password;
    } cases[] = {
        {"file:///tmp/a/b.txt", "file:///tmp/a", "/b.txt", "", ""},
        {"file:///tmp/a/", "file:///tmp", "/a", "", ""}, // a trailing '/' names the same item
        {"http://h:80/x/y", "http://h/x", "/y", "", ""},
        {"ftp://h:21/x/y", "ftp://h/x", "/y", "", ""},
        {"https://h:443/x/y", "https://h:443/x", "/y", "", ""},
        {"http://h:8080/x/y", "http://h:8080/x", "/y", "", ""},
        {"ftp://me%40mail.org:pa%2Fss@h/x/y", "ftp://h/x", "/y", "me@mail.org", "pa/ss"},
        // Decoded once: an escaped "%" stays a "%".
        {"ftp://me%2540x:p%253Aw%3A@h/x/y", "ftp://h/x", "/y", "me%40x", "p%3Aw:"},
    };
    secretstest::TestInstallation install; // the password is kept encrypted under its master key
    for (const Case& c : cases) {
        KrConnectInfo conn;
        CStringW item, sErr;
        ASSERT_TRUE(KrfstoolParseUrl(W(c.url), conn, item, sErr)) << c.url << ": " << S(sErr);
        EXPECT_EQ(S(conn.m_sUrl), c.parent) << c.url;
        EXPECT_EQ(S(item), c.item) << c.url;
        EXPECT_EQ(S(conn.m_sUserID), c.user) << c.url;
        if (*c.password != '\0')
            EXPECT_EQ(S(conn.GetPasswordPlain()), c.password) << c.url;
    }
    KrConnectInfo conn;
    CStringW item, sErr;
    EXPECT_FALSE(KrfstoolParseUrl(u"http://host", conn, item, sErr));
    EXPECT_EQ(S(sErr), "Empty path in URL 'http://host'");
}

TEST(KrfstoolMask, PasswordsNeverShow) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ftp://bob:secret@host/dir", "ftp://bob:***@host/dir"},
        {"ftp://bob@host/dir", "ftp://bob@host/dir"},
        {"file:///tmp/a@b:c", "file:///tmp/a@b:c"}, // an "@" in the path is no user part
        {"sftp://u:p@ss:w@host:22/", "sftp://u:***@host:22/"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(NerMaskUrlPasswords(W(c.in))), c.out) << c.in;
    EXPECT_EQ(S(KrfstoolMaskLine(u"open ftp://h/x bob hunter2")), "open ftp://h/x bob ***");
    EXPECT_EQ(S(KrfstoolMaskLine(u"OPEN ftp://a:b@h/x")), "OPEN ftp://a:***@h/x");
    EXPECT_EQ(S(KrfstoolMaskLine(u"ls")), "ls");
}

TEST(KrfstoolPaths, LocalFullPath) {
    CStringW cur, sErr, out;
    DWORD eErr = 0;
    ASSERT_TRUE(KrfstoolGetCurrentFolder(cur, eErr, sErr));
    ASSERT_TRUE(KrfstoolLocalFullPath(u"/a/b/../c/", out, sErr));
    EXPECT_EQ(S(out), "/a/c");
    ASSERT_TRUE(KrfstoolLocalFullPath(u"x\\y", out, sErr));
    EXPECT_EQ(S(out), S(cur) + "/x/y");
}

TEST(KrfstoolShellTable, TwentyRowsFoundInAnyCase) {
    for (int i = 0; i < kKrfstoolCommandCount; ++i)
        EXPECT_EQ(KrfstoolCommandTable[i].id, i);
    EXPECT_EQ(KrfstoolFindCommand(u"LS"), 1);
    EXPECT_EQ(KrfstoolFindCommand(u"MList"), 19);
    EXPECT_EQ(KrfstoolFindCommand(u"dir"), -1);
}

TEST(KrfstoolSequence, LinesSplitIntoTokens) {
    struct Case {
        const char* line;
        bool ok;
        std::vector<std::string> tokens;
    } cases[] = {
        {"GetInfo \"/My Folder/a b.txt\"", true, {"GetInfo", "/My Folder/a b.txt"}},
        {"x \"a b\"c\td", true, {"x", "a bc", "d"}},
        {"  ListDir   /   names  ", true, {"ListDir", "/", "names"}},
        {"DeleteFile \"/a", false, {}},
    };
    for (const Case& c : cases) {
        KrfstoolWords t;
        EXPECT_EQ(KrfstoolSplitSequenceLine(W(c.line), t), c.ok) << c.line;
        if (!c.ok)
            continue;
        std::vector<std::string> got;
        for (uint32_t i = 0; i < t.GetCount(); ++i)
            got.push_back(S(t[i]));
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

TEST(KrfstoolSequence, GeneratorIsTheRuntimesLinearCongruence) {
    testutil::TempFolder dir("kr-genfiles");
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW pattern = W(dir.Path("f"));
    ASSERT_TRUE(KrfstoolGenFiles(pattern, 10, 1, 1010, eErr, sErr)) << S(sErr);
    EXPECT_EQ(ReadAll(dir.Path("f-0")), std::string("\x08\x0D\x00\x00\xFA\x43\x00\x00\xB3\x22", 10));
    // Two files of 10 bytes from seed 7: three draws each, the fourth byte pair of each chunk
    // drawn and not written.
    ASSERT_TRUE(KrfstoolGenFiles(W(dir.Path("g")), 10, 2, 7, eErr, sErr));
    KrfstoolRand r(7);
    std::vector<uint32_t> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(r.Next());
    auto bytes = [&](int from) {
        std::string s;
        for (int i = 0; i < 3; ++i) {
            const uint32_t x = v[static_cast<size_t>(from + i)];
            s += static_cast<char>(x & 0xFF);
            s += static_cast<char>(x >> 8);
            s += std::string(2, '\0');
        }
        return s.substr(0, 10);
    };
    EXPECT_EQ(ReadAll(dir.Path("g-0")), bytes(0));
    EXPECT_EQ(ReadAll(dir.Path("g-1")), bytes(3));
    // A count of 0 makes nothing and fails with an empty text.
    EXPECT_FALSE(KrfstoolGenFiles(W(dir.Path("h")), 5, 0, 1, eErr, sErr));
    EXPECT_TRUE(sErr.IsEmpty());
    struct stat st;
    EXPECT_NE(::stat(dir.Path("h-0").c_str(), &st), 0);
}

// A pattern that holds "%d" gets the file's number there; any other gets "-" and the number at
// its end.
TEST(KrfstoolSequence, GeneratedNamesPutTheNumberWhereThePatternSays) {
    testutil::TempFolder dir("kr-genfiles");
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrfstoolGenFiles(W(dir.Path("g%d.bin")), 4, 2, 1, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(KrfstoolGenFiles(W(dir.Path("plain.bin")), 4, 1, 1, eErr, sErr)) << S(sErr);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"g0.bin", "g1.bin", "plain.bin-0"}));
}

TEST(KrfstoolSequence, OperationsAndTheirMessages) {
    KrFileSysPtr fs;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(PerformSequenceOp(u"ListDir /", fs, eErr, sErr));
    EXPECT_EQ(S(sErr), "NULL file sys");
    EXPECT_FALSE(PerformSequenceOp(u"Sleep 10", fs, eErr, sErr)) << "Sleep needs a file system";
    EXPECT_FALSE(PerformSequenceOp(u"DeleteFile \"/a", fs, eErr, sErr));
    EXPECT_EQ(S(sErr), "mismatched double quotes");
    EXPECT_FALSE(PerformSequenceOp(u"Connect", fs, eErr, sErr));
    EXPECT_EQ(S(sErr), "Connect command: missing operand 1 (URL)");
    EXPECT_FALSE(PerformSequenceOp(u"GenFiles /tmp/x 1 seedabc", fs, eErr, sErr));
    EXPECT_EQ(S(sErr), "GenFiles: bad seed param 'abc'");
}

// "ListDir <path> verbose" prints each item's one-line record text, the engine's dump of it.
TEST(KrfstoolSequence, VerboseListingIsTheRecordDump) {
    testutil::TempFolder dir("kr-seq-verbose");
    ASSERT_NO_FATAL_FAILURE(FillLocalList());
    DWORD eErr = 0;
    CStringW sErr;
    WriteAll(dir.Path("a.txt"), "hello");
    ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
    struct tm when = {};
    when.tm_year = 2021 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 7;
    when.tm_isdst = -1;
    const struct timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path("a.txt").c_str(), times, 0), 0);

    KrFileSysPtr fs;
    testing::internal::CaptureStdout();
    const bool connected = PerformSequenceOp(W("Connect file://" + dir.Path()), fs, eErr, sErr);
    const bool listed = PerformSequenceOp(u"ListDir / VERBOSE", fs, eErr, sErr);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected) << S(sErr);
    ASSERT_TRUE(listed) << S(sErr);
    EXPECT_NE(out.find("Listing 2 items\n"), std::string::npos) << out;
    const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    EXPECT_TRUE(
        std::regex_search(out, std::regex("(^|\n)name=a\\.txt folder=0 link=0 file=1 attrs=[0-9A-F]+ size=5 "
                                          "mod-time=2021-03-04 05:06:07 cre-time=(" +
                                          time + ")? ab=[0-9a-f]+ ckt=0 cks= dsply= cmnt=\n")))
        << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("(^|\n)name=sub folder=1 link=0 file=0 attrs=[0-9A-F]+ size=-?[0-9]+ "
                        "mod-time=" +
                        time + " cre-time=(" + time +
                        ")? ab=[0-9a-f]+ ckt=0 cks= "
                        "dsply= cmnt=\n")))
        << out;
    fs.Release();
    KrFileSysDone();
}

// --- a store that hands out names that are no single component ----------------------------------

std::string g_hostileName;

class HostileFs : public WinFileSys {
public:
    KrFileSys* NewInstance() override { return new HostileFs(); }
    bool ListDir(const CStringW& p, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        if (!WinFileSys::ListDir(p, items, eErr, sErr))
            return false;
        NerFileInfo bad;
        bad.SetIsFile();
        bad.m_nSize = 3;
        bad.m_sName = W(g_hostileName);
        items.AddHead(bad);
        return true;
    }
    bool GetInfo(const CStringW& p, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        if (!WinFileSys::GetInfo(p, info, eErr, sErr))
            return false;
        if (!p.IsEmpty())
            info.m_sName = W(g_hostileName);
        return true;
    }
};

class KrfstoolHostile : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        g_hostileName = GetParam();
        KrFsPrototypeMakers makers;
        makers.make[static_cast<int>(KrFsKind::Local)] = [] { return new HostileFs(); };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFillFileSysList(
            makers, [](const CStringW&) { return false; }, eErr, sErr))
            << S(sErr);
        ASSERT_EQ(::mkdir(m_dir.Path("src").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.Path("dst").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.Path("dst/in").c_str(), 0755), 0);
        WriteAll(m_dir.Path("src/f.txt"), "abc");
        WriteAll(m_dir.Path("src/x"), "xyz");
        WriteAll(m_dir.Path("src/b"), "bbb");
    }
    void TearDown() override { KrFileSysDone(); }

    // Nothing but the folder "in" stands in the destination, and "in" is empty.
    void ExpectNothingWritten() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path("dst")))
            names.push_back(e.path().string().substr(m_dir.Path("dst").size()));
        EXPECT_EQ(names, std::vector<std::string>{"/in"});
    }

    testutil::TempFolder m_dir{"kr-hostile"};
};

// get and copy take the name an information call gives; one that names none leaves the URL's
// own name, so the copy lands inside the folder under that name.
TEST_P(KrfstoolHostile, GetRefusesTheName) {
    testing::internal::CaptureStdout();
    const int rc = KrfstoolCmdGet(Words({"get", "file://" + m_dir.Path("src/f.txt"), m_dir.Path("dst/in")}));
    const std::string out = testing::internal::GetCapturedStdout();
    if (GetParam().empty()) {
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(ReadAll(m_dir.Path("dst/in/f.txt")), "abc");
        return;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("Download failed: "), std::string::npos) << out;
    ExpectNothingWritten();
}

TEST_P(KrfstoolHostile, CopyRefusesTheName) {
    testing::internal::CaptureStdout();
    const int rc = KrfstoolCmdCopy(
        Words({"copy", "file://" + m_dir.Path("src/f.txt"), "file://" + m_dir.Path("dst/in")}));
    const std::string out = testing::internal::GetCapturedStdout();
    if (GetParam().empty()) {
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(ReadAll(m_dir.Path("dst/in/f.txt")), "abc");
        return;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("Copy failed: "), std::string::npos) << out;
    ExpectNothingWritten();
}

TEST_P(KrfstoolHostile, ReplicateRefusesTheName) {
    testing::internal::CaptureStdout();
    const int rc = KrfstoolCmdReplicate(
        Words({"replicate", "file://" + m_dir.Path("src"), "file://" + m_dir.Path("dst/in")}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("FAILED: Refused item of '/': "), std::string::npos) << out;
    // The replication root was made; nothing went into it or beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path("dst")))
        names.push_back(e.path().string().substr(m_dir.Path("dst").size()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/in", "/in/src"}));
}

INSTANTIATE_TEST_SUITE_P(Names, KrfstoolHostile, ::testing::Values("../x", "a/b", "", ".."),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::string(info.index == 0   ? "DotDotSlash"
                                                : info.index == 1 ? "Slash"
                                                : info.index == 2 ? "Empty"
                                                                  : "DotDot");
                         });

// The good name of the same store is accepted: get into a folder writes the source's name there.
TEST(KrfstoolGet, IntoAFolderUnderTheSourcesName) {
    testutil::TempFolder dir("kr-get");
    ASSERT_NO_FATAL_FAILURE(FillLocalList());
    WriteAll(dir.Path("a.txt"), "hello");
    ASSERT_EQ(::mkdir(dir.Path("to").c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KrfstoolCmdGet(Words({"get", "file://" + dir.Path("a.txt"), dir.Path("to")})), 0);
    // A failed get over an existing file leaves it as it was.
    WriteAll(dir.Path("keep.txt"), "old content");
    EXPECT_EQ(KrfstoolCmdGet(Words({"get", "file://" + dir.Path("missing.txt"), dir.Path("keep.txt")})), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadAll(dir.Path("to/a.txt")), "hello");
    EXPECT_EQ(ReadAll(dir.Path("keep.txt")), "old content");
    KrFileSysDone();
}

} // namespace
