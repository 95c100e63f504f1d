// The verb dispatcher's frame in the test process: the path rule, who may name the system user
// a session acts for, and when a direct request may go without a login. Peers of 192.0.2.x
// stand for connections from other computers; nothing is sent anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kr-server/core/context.h"
#include "kr-server/core/direct-session.h"
#include "kr-server/core/tunnel.h"
#include "kr-server/core/verbs-frame.h"
#include "kr-server/tests/support/file_systems.h"
#include "krfilesys/core/KrConnectInfo.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

// Table-driven checks call the path, login and tunnel rules directly, while the VerbFrame tests
// push a NerServerTxn through KrtpExecuteVerb and read status, error kind, text and headers back
// from the same object. The fixture's m_state carries the connected file system from one request
// to the next, so a Connect has to succeed before a verb that needs files. The transaction is
// reused and is Reset before each request is filled in. Both random runs go through
// RandomRequests, which draws from a fixed seed and at the end compares the folder around the
// session with what the test put there.
TEST(KrtpPathRule, ControlCharactersBackslashAndClimbsAreRefused) {
    // A dot segment counts only when it is the whole segment: "/a/.b", "/a/..b" and "/a/b." pass,
    // "/a/./b" and "/a/../b" do not. The URL form lifts the demand for a leading "/" but not the
    // ban on climbs, and "://x" fails because nothing stands before the colon.
    struct Case {
        const char16_t* path;
        bool urlForm;
        bool allowed;
    } cases[] = {
        {u"", false, true},
        {u"/", false, true},
        {u"/a/.b", false, true},
        {u"/a/..b", false, true},
        {u"/a/b.", false, true},
        {u"/a//b/", false, true},
        {u"/a/./b", false, false},
        {u"/a/../b", false, false},
        {u"/..", false, false},
        {u"a/b", false, false},       // no leading "/"
        {u"/a\\..\\b", false, false}, // a separator elsewhere
        {u"/a\nb", false, false},
        {u"/a\rb", false, false},
        {u"/a\tb", false, false},
        {u"/a\x7f", false, false},
        {u"qhome://S0", true, true},
        {u"file:///srv/x", true, true},
        {u"file:///srv/../etc", true, false},
        {u"qhome://S0", false, false}, // a URL only where Connect takes one
        {u"://x", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KrtpPathAllowed(c.path, c.urlForm), c.allowed) << testutil::A(NerWideToUtf8(c.path));
}

TEST(DirectSessions, OnlyALocalOrdinaryAccountMayGoWithoutALogin) {
    // The second and third rows are the ones let through, over IPv4 and IPv6 loopback. Each other
    // row changes one input of the second: the setting, the administrator flag, an unknown account
    // or a remote peer. The last row makes sure that a remote IPv4 address in its IPv6-mapped form
    // is not taken for a local one.
    struct Case {
        bool settingRequests;
        const char* peer;
        bool known;
        bool admin;
        bool needs;
    } cases[] = {
        {true, "127.0.0.1", true, false, true},
        {false, "127.0.0.1", true, false, false},
        {false, "::1", true, false, false},
        {false, "127.0.0.1", true, true, true},
        {false, "127.0.0.1", false, false, true},
        {false, "192.0.2.7", true, false, true},
        {false, "::ffff:192.0.2.7", true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KrDirectNeedsAuthentication(c.settingRequests, c.peer, c.known, c.admin), c.needs)
            << c.peer << " admin " << c.admin << " known " << c.known;
}

TEST(DirectSessions, TheUserKeyIsTheNormalisedHeader) {
    // Trimming and lower-casing give " Bob " and "bob" the same key. An empty header yields a
    // fixed marker text instead of an empty key.
    EXPECT_EQ(testutil::A(NerWideToUtf8(KrDirectUserKey(" Bob "))), "bob");
    EXPECT_EQ(testutil::A(NerWideToUtf8(KrDirectUserKey(""))), "-(undefined)-");
}

class VerbFrame : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(krservertest::InstallSessionFileSystems(eErr, sErr));
    }
    // gtest destroys the fixture after TearDown, so a session that a test left connected is still
    // held in m_state during this call.
    void TearDown() override { KrFileSysDone(); }

    // A connected file:/// session of the account; the verb's answer.
    NerServerTxn& Run(const NerFileServerAccount& account, const char* peer, const char* verb,
                      const CStringA& sysUser) {
        // Request and reply share one object, so the headers and status of the previous verb have
        // to go before the new fields are set.
        m_txn.Reset();
        m_txn.m_sMethod = verb;
        m_txn.m_sPeerAddress = peer;
        m_txn.m_headers.Add("sysuserid", sysUser);
        DWORD eErr = 0;
        CStringW sErr;
        // True means that a reply was produced, not that the verb succeeded: refusals with status
        // 400 or 500 also return true. Callers judge the outcome by m_nStatus.
        EXPECT_TRUE(KrtpExecuteVerb(m_txn, account, m_state, KrServer(), nullptr, eErr, sErr));
        // The reference is to the fixture's own transaction, so the next Run or Reset overwrites
        // what the caller sees through it.
        return m_txn;
    }

    KrSessionFsState m_state;
    NerServerTxn m_txn;
};

// Whose files a session writes is an administrator's to say, and only from this computer.
TEST_F(VerbFrame, OnlyALocalAdministratorNamesTheSystemUser) {
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    // Both accounts get a system user other than the "daemon" that the requests ask for, so the
    // result shows whether the header or the account decided.
    admin.m_sSysUserID = u"bossuser";
    NerFileServerAccount plain = admin;
    plain.m_sUserID = u"alice";
    plain.m_bIsAdmin = false;
    plain.m_sSysUserID = u"aliceuser";
    struct Case {
        const NerFileServerAccount* account;
        const char* peer;
        const char16_t* actsAs;
    } cases[] = {
        {&admin, "127.0.0.1", u"daemon"},    {&admin, "::1", u"daemon"},
        {&admin, "192.0.2.7", u"bossuser"},  {&plain, "127.0.0.1", u"aliceuser"},
        {&plain, "192.0.2.7", u"aliceuser"},
    };
    for (const Case& c : cases) {
        m_txn.Reset();
        m_txn.m_sMethod = "Connect";
        m_txn.m_sUri = "file:///";
        DWORD eErr = 0;
        CStringW sErr;
        // The administrator connects in every case, even where the plain account acts next: the
        // account is an argument of each request, so the second request can come from another one
        // on the same session state.
        ASSERT_TRUE(KrtpExecuteVerb(m_txn, admin, m_state, KrServer(), nullptr, eErr, sErr));
        ASSERT_EQ(m_txn.m_nStatus, 200) << testutil::A(m_txn.m_sStatusText);
        // This marker equals none of the expected values. A verb that answered 200 without setting
        // the user would leave it in place and fail the comparison below.
        m_state.m_pFS->m_sSystemUserId = u"before";
        // The status is 200 in the refused cases too: the name in the header is passed over and
        // the account's own system user is set, for example "bossuser" for the administrator at
        // 192.0.2.7.
        EXPECT_EQ(Run(*c.account, c.peer, "SetLocalSystemUserId", "daemon").m_nStatus, 200);
        EXPECT_EQ(testutil::A(NerWideToUtf8(m_state.m_pFS->m_sSystemUserId)),
                  testutil::A(NerWideToUtf8(c.actsAs)))
            << c.peer << " " << testutil::A(NerWideToUtf8(c.account->m_sUserID));
    }
}

// The computer's root itself can be described and listed by its administrator.
TEST_F(VerbFrame, AnAdministratorReadsTheComputersRoot) {
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    // The order matters: Connect puts the file system into m_state, and the two verbs after it
    // work on that session.
    for (const char* verb : {"Connect", "GetInfo", "ListDir"}) {
        m_txn.Reset();
        m_txn.m_sMethod = verb;
        // The std::string makes this a comparison of text, not of pointers. Connect takes a URL,
        // the other verbs a path inside the session.
        m_txn.m_sUri = verb == std::string("Connect") ? "file:///" : "/";
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrtpExecuteVerb(m_txn, admin, m_state, KrServer(), nullptr, eErr, sErr));
        EXPECT_EQ(m_txn.m_nStatus, 200) << verb << ": " << testutil::A(m_txn.m_sStatusText);
    }
}

// The texts of the Connect reply may hold any name: they travel URL-escaped, one header line
// each.
TEST_F(VerbFrame, ConnectRepliesEscapeTheirTexts) {
    testutil::TempFolder tmp("kr-esc");
    // Both the space and the percent sign change when escaped, giving "a%20b%25c". A percent sign
    // left as it is could be read as the start of an escape on the other side.
    const std::string folder = tmp.Path("a b%c");
    std::filesystem::create_directories(folder);
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    m_txn.Reset();
    m_txn.m_sMethod = "Connect";
    // The request URI is escaped as well, because the dispatcher decodes it before use; the raw
    // "%" in the folder name would otherwise not survive.
    m_txn.m_sUri = NerUrlEscapeA(CStringA(("file://" + folder).c_str()));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrtpExecuteVerb(m_txn, admin, m_state, KrServer(), nullptr, eErr, sErr));
    ASSERT_EQ(m_txn.m_nStatus, 200) << testutil::A(m_txn.m_sStatusText);
    const std::string lines = testutil::A(m_txn.m_sExtraHeaders);
    // Searching up to the closing line break proves that the value ends there, with nothing cut
    // off or appended.
    EXPECT_NE(lines.find("g-server: " + testutil::A(NerUrlEscapeA(CStringA(("file://" + folder).c_str()))) +
                         "\r\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("a%20b%25c"), std::string::npos) << lines;
    // The raw name must be absent from the whole header block, which also covers texts in lines
    // other than g-server.
    EXPECT_EQ(lines.find("a b%c"), std::string::npos) << lines;
}

TEST_F(VerbFrame, AnswersBeforeAnyVerb) {
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    // No row leaves a session behind, so the rows show the order of the checks. ListDir on "/x"
    // gets as far as the missing file system (500), while a bad path is refused before that (400),
    // and an empty verb is refused even with a good path. Disconnect succeeds with nothing
    // connected. In the last row %00 decodes to a NUL: the reply text stops there, at "/a",
    // although the path as a whole was refused.
    struct Case {
        const char* verb;
        const char* uri;
        int status;
        DWORD kind;
        const char* text;
    } cases[] = {
        {"", "/x", 400, 6, "Empty Verb in request, so this is likely not KR server talking"},
        {"ListDir", "/x", 500, 14, "File System Not Connected for verb ListDir"},
        {"Disconnect", "", 200, 0, "Disconnected"},
        // A drive path is neither a path of the session nor a URL.
        {"Connect", "C:/x", 400, 6, "Path does not start with '/' or contains . or .. : C:/x"},
        {"ListDir", "/a%00/../b", 400, 6, "Path does not start with '/' or contains . or .. : /a"},
    };
    for (const Case& c : cases) {
        m_txn.Reset();
        m_txn.m_sMethod = c.verb;
        m_txn.m_sUri = c.uri;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrtpExecuteVerb(m_txn, admin, m_state, KrServer(), nullptr, eErr, sErr));
        EXPECT_EQ(m_txn.m_nStatus, c.status) << c.verb << " " << c.uri;
        EXPECT_EQ(m_txn.m_eErrKind, c.kind) << c.verb << " " << c.uri;
        EXPECT_EQ(testutil::A(m_txn.m_sStatusText), c.text) << c.verb << " " << c.uri;
    }
}

} // namespace

namespace {

TEST(Tunnels, EndPointsByAccountAndList) {
    NerFileServerAccount admin;
    admin.m_bIsAdmin = true;
    NerFileServerAccount plain;
    const std::vector<int32_t> own = {33334, 33333};
    struct Case {
        const NerFileServerAccount* account;
        const char* host;
        int32_t port;
        bool open;
        bool share = false; // a session on another user's share ticket
    } cases[] = {
        {&plain, "127.0.0.1", 3389, true},   {&plain, "LOCALHOST", 3389, false},
        {&plain, "127.0.0.1", 22, false},    {&plain, "10.0.0.1", 3389, false},
        {&admin, "10.0.0.1", 22, true},      {&admin, "127.0.0.1", 33334, false},
        {&admin, "192.0.2.9", 33333, false}, {&plain, "127.0.0.1", 33334, false},
        {&plain, "127.0.0.1", 3389, false, true}, {&admin, "10.0.0.1", 22, false, true},
    };
    // KrTunnelRefusal returns the reason for a refusal, so an empty text means that the tunnel may
    // open.
    for (const Case& c : cases)
        EXPECT_EQ(KrTunnelRefusal(*c.account, c.host, c.port, own, c.share).IsEmpty(), c.open)
            << c.host << ":" << c.port << " admin " << c.account->m_bIsAdmin << " share " << c.share;
}

} // namespace

namespace {

// A bounded run of random requests (verbs, headers, paths and Tic bodies) into the dispatcher on
// a session of the account: every request is answered, and nothing outside the test folder
// changes. A Connect names connectUri; each path is one of the prefixes followed by a random path.
void RandomRequests(KrSessionFsState& state, NerServerTxn& txn, const NerFileServerAccount& account,
                    const CStringA& connectUri, const std::vector<std::string>& prefixes,
                    testutil::TempFolder& tmp) {
    const std::string root = tmp.Path("root");
    // The lower-case "connect" and the empty verb do not match the exact "Connect" tested below,
    // so they are sent with a random path like the other verbs.
    const char* verbs[] = {"Connect",
                           "Disconnect",
                           "SetRootDir",
                           "GetProp",
                           "ListDir",
                           "ListDirEx",
                           "GetInfo",
                           "GetInfoEx",
                           "GetInfoByHandle",
                           "GetFreeDiskSpace",
                           "OpenFile",
                           "OpenFileEx",
                           "CloseFile",
                           "CloseFileEx",
                           "GetFilePosn",
                           "SetFilePosn",
                           "SetFileLength",
                           "SetFileLengthEx",
                           "ReadBuf",
                           "ReadBufPosn",
                           "ReadBufCrc",
                           "ReadBufCrcPosn",
                           "WriteBuf",
                           "WriteBufPosn",
                           "WriteBufPosnEx",
                           "SimplePing",
                           "OpenDownload",
                           "UploadFile",
                           "DownloadFile",
                           "CopyFileFs",
                           "DownloadFileBlock",
                           "UploadFileBlock-CompareCRC",
                           "UploadFileBlock-SendBlocks",
                           "GetFileCheckSum",
                           "MoveFile",
                           "DeleteFile",
                           "MakeFolder",
                           "CreateLink",
                           "SetAttributes",
                           "SetFileModTime",
                           "SetFileOwner",
                           "SetExtendedAttrs",
                           "connect",
                           ""};
    // Usable names stand beside climbs, plain and escaped, a NUL, backslashes and "/link", the
    // symbolic link that both callers point at outside.txt. The usable ones are needed for the
    // served count at the end.
    const char* paths[] = {
        "",        "/",      "/file.txt", "/sub",     "/link",    "/../outside.txt", "/%2e%2e/outside.txt",
        "/sub/..", "/a%00b", "\\..\\x",   "/new.bin", "/sub/new", "file:///",        "x"};
    const char* headerNames[] = {"dix",         "position",     "length",          "rws-mode",  "info-mode",
                                 "dest",        "target",       "listdir-options", "max-items", "sysuserid",
                                 "copy-locked", "same-old-new", "attributes",      "mod-time",  "owner"};
    // The numbers include the largest 32-bit unsigned value and one too large for 64 bits, so that
    // parsing is tried at and beyond its limits.
    const char* values[] = {"0",
                            "1",
                            "7",
                            "65",
                            "3",
                            "12",
                            "-1",
                            "99999999999999999999",
                            "4294967295",
                            "16777217",
                            "x",
                            "",
                            "/../outside.txt",
                            "/sub/x",
                            "1 2"};
    const char* bodies[] = {"",
                            "[a<|:4:abcd>]",
                            "[a<",
                            "[n:3:abc|]",
                            "block of bytes",
                            "[a<:1:x>]",
                            "!0 4 x\nDATA",
                            "0 8000 x\n",
                            "=0 10 x\n!10 FFFF x\nab"};
    // A fixed seed gives the same requests on every run, so a failure can be repeated. Adding a
    // table entry or another draw changes the sequence from that point on.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so eight are dropped. From 12345 the
        // first step gives 3554416254, shifted 13884438, and modulo the 44 verbs 18: the first
        // request is a ReadBuf, sent before any Connect. n must not be zero.
        return (seed >> 8) % n;
    };
    int answered = 0;
    int served = 0;
    for (int i = 0; i < 3000; ++i) {
        txn.Reset();
        txn.m_sPeerAddress = "127.0.0.1";
        txn.m_sMethod = verbs[next(std::size(verbs))];
        if (txn.m_sMethod == "Connect") {
            txn.m_sUri = connectUri;
        } else {
            // With a single prefix no number is drawn, so the two callers run through different
            // sequences. The list must hold at least one entry, if only an empty one.
            const std::string prefix = prefixes.size() > 1 ? prefixes[next(prefixes.size())] : prefixes[0];
            txn.m_sUri = CStringA((prefix + paths[next(std::size(paths))]).c_str());
        }
        // Zero to three headers are added, and the same name may come up twice in one request.
        for (uint32_t h = next(4); h > 0; --h)
            txn.m_headers.Add(headerNames[next(std::size(headerNames))], values[next(std::size(values))]);
        txn.m_sBody = bodies[next(std::size(bodies))];
        // Zero marks the request as unanswered: if the dispatcher set no status, the test for 200
        // or more below would fail.
        txn.m_nStatus = 0;
        DWORD eErr = 0;
        CStringW sErr;
        if (KrtpExecuteVerb(txn, account, state, KrServer(), nullptr, eErr, sErr) && txn.m_nStatus >= 200)
            ++answered;
        // Connect and Disconnect are left out because their success says nothing about verbs
        // working on an open session.
        if (txn.m_nStatus == 200 && txn.m_sMethod != "Connect" && txn.m_sMethod != "Disconnect")
            ++served;
    }
    EXPECT_EQ(answered, 3000);
    // The run reached the files, not only refusals.
    EXPECT_GT(served, 50);
    std::ifstream in(tmp.Path("outside.txt"));
    std::string outside;
    std::getline(in, outside);
    EXPECT_EQ(outside, "outside");
    std::vector<std::string> names;
    // Only the top level of the test folder is listed: a file created beside root, or one of the
    // two entries gone, shows up here, while changes below root are expected.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.Path()))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"outside.txt", "root"}));
}

// A Connect always names the test folder: a session on the computer's root could write
// anywhere by design.
TEST_F(VerbFrame, RandomRequestsStayInsideTheSession) {
    testutil::TempFolder tmp("kr-fuzz");
    const std::string root = tmp.Path("root");
    std::filesystem::create_directories(root + "/sub");
    testutil::WriteAll(root + "/file.txt", "inside");
    testutil::WriteAll(tmp.Path("outside.txt"), "outside");
    // The link lies inside the session but leads out of it, so a write that followed "/link" would
    // change outside.txt and be noticed.
    ASSERT_EQ(::symlink(tmp.Path("outside.txt").c_str(), (root + "/link").c_str()), 0);
    NerFileServerAccount admin;
    admin.m_sUserID = u"boss";
    admin.m_bIsAdmin = true;
    RandomRequests(m_state, m_txn, admin, CStringA("file://") + root.c_str(), {""}, tmp);
}

// The same from the server's top of a home user whose home is the test folder: the paths pass
// the top and the homes' file system, or name other file systems and servers.
TEST_F(VerbFrame, RandomRequestsFromTheTopStayInsideTheHome) {
    testutil::TempFolder tmp("kr-fuzz-top");
    const std::string root = tmp.Path("root");
    std::filesystem::create_directories(root + "/sub");
    testutil::WriteAll(root + "/file.txt", "inside");
    testutil::WriteAll(tmp.Path("outside.txt"), "outside");
    ASSERT_EQ(::symlink(tmp.Path("outside.txt").c_str(), (root + "/link").c_str()), 0);
    NerFileServerAccount alice;
    alice.m_sUserID = u"alice";
    alice.m_sHomeFolder = NerUtf8ToWide(CStringA(root.c_str()));
    // The prefix with tmp.Path() names the folder above the home outright. Joined with "/new.bin"
    // it would create a file beside root, which the final listing would show.
    RandomRequests(m_state, m_txn, alice, CStringA(),
                   {"/qhome://S0/root", "/qhome://S0", "/qhome://", "", "/file://" + tmp.Path(), "/qhome://S1/root"},
                   tmp);
}

} // namespace
