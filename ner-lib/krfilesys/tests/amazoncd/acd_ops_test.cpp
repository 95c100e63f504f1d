/*
 * Drives AcdFs and its node cache against the fake service over real TLS connections, and compares
 * what the calls return with what the fake then holds. The base fixture starts a fake with one
 * file, /Docs/c.txt of 5 bytes, and does by hand the token, endpoint and cache steps the
 * operations depend on. Faults are set on the fake just before the call they are to hit, and error
 * kinds and texts are read from the fixture's shared m_e and m_m. A second fixture makes the fake
 * list new items late and counts the name checks and sleeps the cache spends on them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/amazoncd/AcdOps.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"

using namespace NER;
using fstest::RecordingSink;
using fstest::U8;

namespace {

// Stands in for the sleeper, so waits that go through it take no time.
void NoSleep(DWORD) {}

class AcdOpsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        static int count = 0;
        // The process id and a running number give each test a root id of its own, so state kept
        // by root id, such as the access token, is not carried from one test to the next. The fake
        // and the client must get the same id.
        m_root = "ops-root-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        ASSERT_TRUE(m_fake.Start(m_tls, {"--root", m_root}));
        // Also brings the folder into being: Store lists /Docs next to the file from here on.
        m_fake.Command("FILL /Docs/c.txt 5");
        m_fake.Setup(m_client, m_root.c_str());
        m_client.m_pProgress = &m_sink;
        // The order matters: the endpoint request takes the token, and the cache is set up only
        // once the client has its endpoints and is marked connected.
        CStringA token;
        ASSERT_TRUE(m_client.GetAccessToken(false, token, m_e, m_m)) << U8(m_m);
        ASSERT_TRUE(m_client.GetMetadataEndPoint(token, m_e, m_m)) << U8(m_m);
        m_client.m_bConnected = m_client.m_bRetryAllowed = true;
        ASSERT_TRUE(m_cache.Init(m_e, m_m)) << U8(m_m);
        AcdSetSleeperForTesting(&NoSleep);
    }
    // The sleeper is set for the whole process, so it is put back for the tests that follow.
    void TearDown() override { AcdSetSleeperForTesting(nullptr); }
    // "path kind size" of the fake's live nodes.
    std::vector<std::string> Store() {
        std::vector<std::string> out;
        for (const std::string& l : m_fake.Command("LIST")) {
            if (l.rfind("NODE ", 0) != 0)
                continue;
            std::string s = l.substr(5);
            out.push_back(s.substr(0, s.rfind(' ')));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The space after the path keeps /Docs/c from matching the line of /Docs/c.txt. The MD5 is
    // whatever follows the last space.
    std::string Md5Of(const std::string& path) {
        for (const std::string& l : m_fake.Command("LIST"))
            if (l.rfind("NODE " + path + " ", 0) == 0)
                return l.substr(l.rfind(' ') + 1);
        return "";
    }

    tlstest::TlsEnvironment m_tls;
    acdtest::Fake m_fake;
    std::string m_root;
    // The cache holds on to the client and the file system to both, so they must be declared in
    // this order.
    AcdClient m_client;
    AcdCache m_cache{m_client};
    AcdFs m_fs{m_client, m_cache};
    RecordingSink m_sink;
    DWORD m_e = 0;
    CStringW m_m;
};

// Walks one file and one folder through their whole life, then tries the refusals on what is left.
// Paths change case on the way (/New and /new, A.txt and a.txt), because lookups must find an item
// whatever the case of its name.
TEST_F(AcdOpsTest, FoldersFilesAndTransfers) {
    ASSERT_TRUE(m_fs.MakeFolder(u"/New", m_e, m_m)) << U8(m_m);
    EXPECT_TRUE(m_fs.MakeFolder(u"/new", m_e, m_m)) << "a folder that is there is no failure: " << U8(m_m);
    ASSERT_TRUE(m_fs.Upload(u"/New/A.txt", "hello", m_e, m_m)) << U8(m_m);
    CStringA got;
    ASSERT_TRUE(m_fs.Download(u"/new/a.txt", got, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(std::string(got.GetString()), "hello");
    // Uploading to a taken file name replaces the content; the new text is 14 bytes long, which
    // GetInfo and Store must both show.
    ASSERT_TRUE(m_fs.Upload(u"/New/A.txt", "second version", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Download(u"/New/A.txt", got, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(std::string(got.GetString()), "second version");
    NerFileInfo fi;
    ASSERT_TRUE(m_fs.GetInfo(u"/New/A.txt", fi, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(fi.m_nSize, 14);
    // Three kinds of move: a new name in the same folder, a new parent with the same name, and for
    // the folder both at once.
    ASSERT_TRUE(m_fs.Move(false, u"/New/A.txt", u"/New/b.txt", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Move(false, u"/New/b.txt", u"/Docs/b.txt", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Move(true, u"/New", u"/Docs/Moved", m_e, m_m)) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/Moved FOLDER 0", "/Docs/b.txt FILE 14",
                                                 "/Docs/c.txt FILE 5"}));
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs.ListDir(u"/Docs", items, m_e, m_m)) << U8(m_m);
    // The folder Moved and the files b.txt and c.txt.
    EXPECT_EQ(items.GetCount(), 3u);

    // The lambdas capture nothing, so they convert to plain function pointers and the table can
    // hold them; the fixture's file system is handed in at the call.
    struct Refusal {
        const char* what;
        bool (*op)(AcdFs&, DWORD&, CStringW&);
        const char* text;
    };
    const Refusal refusals[] = {
        {"non-empty folder", [](AcdFs& f, DWORD& e, CStringW& m) { return f.DeleteFolder(u"/Docs", e, m); },
         "folder is not empty"},
        {"root", [](AcdFs& f, DWORD& e, CStringW& m) { return f.DeleteFolder(u"/", e, m); },
         "cowardly refusing to delete root folder"},
        {"file as folder", [](AcdFs& f, DWORD& e, CStringW& m) { return f.DeleteFolder(u"/Docs/c.txt", e, m); },
         "attempting to delete file as folder"},
        {"folder as file", [](AcdFs& f, DWORD& e, CStringW& m) { return f.DeleteFile(u"/Docs", e, m); },
         "attempting to delete folder as file"},
        {"folder over a file", [](AcdFs& f, DWORD& e, CStringW& m) { return f.MakeFolder(u"/docs/C.txt", e, m); },
         "item with such path already exists"},
        {"folder over a folder", [](AcdFs& f, DWORD& e, CStringW& m) { return f.Move(true, u"/Docs/Moved", u"/docs", e, m); },
         "move folder: folder already exists at destination"},
        {"file over a folder", [](AcdFs& f, DWORD& e, CStringW& m) { return f.Move(false, u"/Docs/c.txt", u"/Docs/Moved", e, m); },
         "refusing to overwrite folder with a file"},
        {"same path", [](AcdFs& f, DWORD& e, CStringW& m) { return f.Move(false, u"/Docs/c.txt", u"/Docs/c.txt", e, m); },
         "move source and destination are the same"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Emptied before each case, so the text compared can only come from this refusal.
        m_m.Empty();
        EXPECT_FALSE(r.op(m_fs, m_e, m_m));
        EXPECT_EQ(U8(m_m), r.text);
    }
    ASSERT_TRUE(m_fs.DeleteFolder(u"/Docs/Moved", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.DeleteFile(u"/Docs/b.txt", m_e, m_m)) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5"}));
    EXPECT_FALSE(m_fs.GetInfo(u"/Docs/b.txt", fi, m_e, m_m));
    // Kind 17 is what a path without an item gives; the name must be gone from the cache too, not
    // just from the service.
    EXPECT_EQ(m_e, 17u);
}

// Moving onto an existing file replaces it, but the old file may only go once the new one can take
// its place. The test fails the step that changes the parent and checks that both files survive,
// then lets the same move through.
TEST_F(AcdOpsTest, AMoveOntoAFileKeepsTheFileWhenTheMoveFails) {
    ASSERT_TRUE(m_fs.MakeFolder(u"/Other", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Upload(u"/Other/c.txt", "the new one", m_e, m_m)) << U8(m_m);
    // Size alone would not show that the content is the same, so the MD5 is kept for comparison.
    const std::string before = Md5Of("/Docs/c.txt");
    // Hits the PUT that puts the node under its new parent. It is used up by the first move, since
    // the second succeeds without a CLEAR in between.
    m_fake.Fault(R"({"kind":"status","status":400,"method":"PUT","path":"/children/"})");
    EXPECT_FALSE(m_fs.Move(false, u"/Other/c.txt", u"/Docs/c.txt", m_e, m_m));
    EXPECT_NE(U8(m_m).find("changing source parent on move: "), std::string::npos) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5", "/Other FOLDER 0",
                                                 "/Other/c.txt FILE 11"}));
    EXPECT_EQ(Md5Of("/Docs/c.txt"), before);
    NerFileInfo fi;
    // The cache has to agree with the service after the failure: still the old 5 bytes and not the
    // 11 of the file that was to replace it.
    ASSERT_TRUE(m_fs.GetInfo(u"/Docs/c.txt", fi, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(fi.m_nSize, 5);

    ASSERT_TRUE(m_fs.Move(false, u"/Other/c.txt", u"/Docs/c.txt", m_e, m_m)) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 11", "/Other FOLDER 0"}));
    ASSERT_TRUE(m_fs.GetInfo(u"/Docs/c.txt", fi, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(fi.m_nSize, 11);
}

// A download must fail when its bytes do not match the MD5 the service listed, or when the body
// keeps being cut short.
TEST_F(AcdOpsTest, DownloadsAreCheckedAgainstTheListedMd5) {
    struct Case {
        const char* fault;
        bool ok;
        // Zero means the kind is not compared for that row; a wrong MD5 must give kind 4.
        DWORD kind;
    };
    const Case cases[] = {
        {nullptr, true, 0},
        {R"({"kind":"wrong_md5","path":"/content"})", false, 4},
        {R"({"kind":"cut_body","path":"/content","repeat":5})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "none");
        if (c.fault != nullptr)
            m_fake.Fault(c.fault);
        CStringA got;
        // Reset so that a kind left by the case before cannot satisfy the check below.
        m_e = 0;
        EXPECT_EQ(m_fs.Download(u"/Docs/c.txt", got, m_e, m_m), c.ok) << U8(m_m);
        if (c.kind != 0) {
            EXPECT_EQ(m_e, c.kind) << U8(m_m);
        }
        if (c.ok) {
            EXPECT_EQ(got.GetLength(), 5);
        }
        // Drops whatever is left of the fault, such as unused repeats of the cut body, before the
        // next case.
        m_fake.Command("CLEAR");
    }
}

// The listing fills the cache, so a file added behind its back is a name it believes to be free.
// The upload then collides at the service and fails with kind 12, which tells the caller to
// repeat. By then the cache has learned the node, and the second try replaces its content: 7 bytes
// become the 4 of "mine".
TEST_F(AcdOpsTest, ANameTheCacheDidNotKnowIsTakenInAndTheUploadRepeated) {
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs.ListDir(u"/Docs", items, m_e, m_m)) << U8(m_m);
    m_fake.Command("FILL /Docs/late.txt 7"); // made elsewhere after the listing
    EXPECT_FALSE(m_fs.Upload(u"/Docs/late.txt", "mine", m_e, m_m));
    EXPECT_EQ(m_e, 12u) << U8(m_m);
    ASSERT_TRUE(m_fs.Upload(u"/Docs/late.txt", "mine", m_e, m_m)) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5", "/Docs/late.txt FILE 4"}));
}

// The file goes out while the caller is still handing it over, and comes in while the service
// is still sending it: neither side waits for the whole file.
TEST_F(AcdOpsTest, TransfersAreStreamedPieceByPiece) {
    const int kSize = 8 << 20, kPiece = 256 << 10;
    std::string data(kSize, '\0');
    // i * 7 alone would repeat every 256 bytes. The second term changes every 4099 bytes, so
    // pieces swapped or lost on the way alter the content and the MD5.
    for (int i = 0; i < kSize; ++i)
        data[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
    ASSERT_TRUE(m_fs.OpenUpload(u"/Docs/Big.bin", kSize, m_e, m_m)) << U8(m_m);
    // Sends the first quarter only: 2 MiB in 8 pieces of 256 KiB.
    for (int at = 0; at < kSize / 4; at += kPiece)
        ASSERT_TRUE(m_fs.UploadBuf(data.data() + at, kPiece, m_e, m_m)) << U8(m_m);
    long received = 0;
    // Polls for up to 200 times 20 ms, about 4 seconds, because the bytes arrive some time after
    // UploadBuf returns. Half of the 2 MiB is enough, since the rest may still sit in buffers on
    // the way.
    for (int i = 0; i < 200 && received < (1 << 20); ++i) {
        const std::vector<std::string> r = m_fake.Command("RECEIVED");
        received = r.empty() ? 0 : std::stol(r[0].substr(9));
        if (received < (1 << 20))
            ::usleep(20000);
    }
    EXPECT_GE(received, 1 << 20) << "the service had none of the body while the caller sent a quarter";
    for (int at = kSize / 4; at < kSize; at += kPiece)
        ASSERT_TRUE(m_fs.UploadBuf(data.data() + at, kPiece, m_e, m_m)) << U8(m_m);
    // Bytes beyond the announced size are refused before they reach the wire.
    EXPECT_FALSE(m_fs.UploadBuf("x", 1, m_e, m_m));
    EXPECT_EQ(U8(m_m), "more data than the upload's size");
    // The refused extra byte must not spoil the upload: the announced 8 MiB have all been given,
    // so closing succeeds.
    ASSERT_TRUE(m_fs.CloseUpload(true, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(Md5Of("/Docs/Big.bin"), std::string(NerMd5Hex(CStringA(data.data(), kSize)).GetString()));

    // The fake keeps back part of the body until RELEASE. If the first read returned only after
    // the whole file had come, it could not finish here.
    m_fake.Fault(R"({"kind":"hold","path":"/content"})");
    ASSERT_TRUE(m_fs.OpenDownload(u"/docs/big.bin", m_e, m_m)) << U8(m_m);
    std::string got;
    std::vector<char> piece(64 << 10);
    DWORD n = 0;
    ASSERT_TRUE(m_fs.DownloadBuf(piece.data(), static_cast<DWORD>(piece.size()), n, m_e, m_m)) << U8(m_m);
    got.append(piece.data(), n);
    // Still one answer held after the first piece was delivered, so that piece came from an
    // unfinished body.
    EXPECT_EQ(m_fake.Command("HELD"), std::vector<std::string>{"HELD 1"})
        << "the first piece came only after the service sent the whole file";
    m_fake.Command("RELEASE");
    // A full piece means there may be more, and a shorter one is the end. 8 MiB is exactly 128
    // pieces of 64 KiB, so the end shows only in one more read that gives 0 bytes.
    while (n == piece.size()) {
        ASSERT_TRUE(m_fs.DownloadBuf(piece.data(), static_cast<DWORD>(piece.size()), n, m_e, m_m)) << U8(m_m);
        got.append(piece.data(), n);
    }
    ASSERT_TRUE(m_fs.CloseDownload(true, m_e, m_m)) << U8(m_m);
    EXPECT_TRUE(got == data) << got.size();
}

// An upload abandoned half-way, or whose answer never comes, leaves no node at its name; the
// next one goes through on a fresh connection.
TEST_F(AcdOpsTest, ACutUploadLeavesNothingAtTheName) {
    const std::string half(100000, 'h');
    ASSERT_TRUE(m_fs.OpenUpload(u"/Docs/cut.bin", 200000, m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.UploadBuf(half.data(), static_cast<DWORD>(half.size()), m_e, m_m)) << U8(m_m);
    // Closing with false gives the upload up. That is what the caller asked for, so it returns
    // true although half of the bytes are missing.
    EXPECT_TRUE(m_fs.CloseUpload(false, m_e, m_m));
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5"}));

    // Closed before the announced size: refused, the request dropped.
    ASSERT_TRUE(m_fs.OpenUpload(u"/Docs/cut.bin", 200000, m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.UploadBuf(half.data(), static_cast<DWORD>(half.size()), m_e, m_m)) << U8(m_m);
    EXPECT_FALSE(m_fs.CloseUpload(true, m_e, m_m));
    EXPECT_EQ(U8(m_m), "upload ended before its size");

    // Cuts the connection on the request that creates the node, so the client gets no answer and
    // cannot know the outcome. The failure goes to the caller as a network error.
    m_fake.Fault(R"({"kind":"cut","method":"POST","path":"/nodes?suppress"})");
    m_e = 0;
    EXPECT_FALSE(m_fs.Upload(u"/Docs/cut.bin", CStringA(half.data(), static_cast<int>(half.size())), m_e, m_m));
    EXPECT_EQ(m_e, static_cast<DWORD>(kNerErrKindNetwork)) << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5"}));

    // The same upload again, without a CLEAR: the broken connection must not be used for it.
    ASSERT_TRUE(m_fs.Upload(u"/Docs/cut.bin", CStringA(half.data(), static_cast<int>(half.size())), m_e, m_m))
        << U8(m_m);
    EXPECT_EQ(Store(), (std::vector<std::string>{"/Docs FOLDER 0", "/Docs/c.txt FILE 5", "/Docs/cut.bin FILE 100000"}));
}

// Downloads in a row keep both transfer connections: the content host's, which answers the
// redirect, and the storage host's, which sends the bytes; neither is made again per file.
TEST_F(AcdOpsTest, DownloadsInARowKeepTheirConnections) {
    m_fake.Command("FILL /Docs/d.txt 9");
    CStringA got;
    // c.txt comes twice, so a file fetched before is covered as well.
    for (const char16_t* path : {u"/Docs/c.txt", u"/Docs/d.txt", u"/Docs/c.txt"}) {
        ASSERT_TRUE(m_fs.Download(path, got, m_e, m_m)) << U8(m_m);
        // "/Docs/" has six characters, so path[6] is the first letter of the file name: c stands
        // for the 5-byte file and d for the 9-byte one.
        EXPECT_EQ(got.GetLength(), path[6] == u'c' ? 5 : 9);
    }
    // An upload between downloads must not cost either host its connection.
    ASSERT_TRUE(m_fs.Upload(u"/Docs/e.txt", "between", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Download(u"/Docs/e.txt", got, m_e, m_m)) << U8(m_m);
    EXPECT_STREQ(got.GetString(), "between");
    // Counts of connections made since the fake started, so a single reconnect on either host
    // would show as 2.
    EXPECT_EQ(m_fake.Command("CONNS"), std::vector<std::string>{"CONNS content=1 download=1"});
}

} // namespace

// The service lists new items late: what this backend made is confirmed by name before use.
class AcdDeferredTest : public AcdOpsTest {
protected:
    // Static because the sleeper is a plain function pointer and has no fixture to write to.
    static inline int s_sleeps = 0;
    // Counts only waits of 250 ms, the pause between two name checks, so sleeps of other lengths
    // do not disturb the numbers.
    static void CountSleep(DWORD ms) { s_sleeps += ms == 250 ? 1 : 0; }
    void SetUp() override {
        AcdOpsTest::SetUp();
        // Must follow the base SetUp, which installs NoSleep; the counter is cleared because it
        // outlives the test before.
        AcdSetSleeperForTesting(&CountSleep);
        s_sleeps = 0;
    }
    // Whether the cached node of the path carries the mark; -1 when it is not cached.
    int Deferred(const char16_t* path) {
        FsOIDCacheNodeRef ref;
        DWORD e = 0;
        CStringW m;
        if (!FsOIDCacheLookup(m_cache.m_sKey, path, ref, e, m))
            return -1;
        return (ref.m_pNode->m_nFlags & kAcdDeferred) != 0 ? 1 : 0;
    }
    // The name-filtered listings sent since the last call.
    size_t NameChecks() {
        size_t n = 0;
        for (const acdtest::Seen& s : m_fake.Take())
            n += s.target.find("/children?filters=name") != std::string::npos ? 1 : 0;
        return n;
    }
    // The lookup the operations rely on; it asks the service about a deferred node before handing
    // it out.
    bool Resolve(const char16_t* path) {
        FsOIDCacheNodeRef ref;
        return m_cache.Lookup(path, ref, m_e, m_m);
    }
};

TEST_F(AcdDeferredTest, NewFoldersAndUploadsWaitUntilTheServiceListsThem) {
    // Each new item is missing from three listings before it shows.
    m_fake.Command("LAG 3");
    ASSERT_TRUE(m_fs.MakeFolder(u"/New", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Upload(u"/Docs/fresh.txt", "hello", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.Upload(u"/Docs/c.txt", "replaced", m_e, m_m)) << U8(m_m);
    struct Case {
        const char16_t* path;
        // The mark expected right after the item was made, and below it the number of name checks
        // the first lookup needs.
        int marked;
        size_t asks;
    };
    const Case cases[] = {
        {u"/new", 1, 4},        // three listings without it, then the one that shows it
        {u"/docs/fresh.txt", 1, 4},
        {u"/docs/c.txt", 0, 0}, // a replacement is a node the service already lists
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(CStringW(k.path)));
        EXPECT_EQ(Deferred(k.path), k.marked);
        NameChecks();
        s_sleeps = 0;
        ASSERT_TRUE(Resolve(k.path)) << U8(m_m);
        EXPECT_EQ(NameChecks(), k.asks);
        // The pauses lie between the checks, so 4 checks make 3 sleeps. Zero is handled apart
        // because asks is unsigned and 0 - 1 would wrap.
        EXPECT_EQ(s_sleeps, static_cast<int>(k.asks == 0 ? 0 : k.asks - 1));
        EXPECT_EQ(Deferred(k.path), 0);
        ASSERT_TRUE(Resolve(k.path)) << U8(m_m);
        EXPECT_EQ(NameChecks(), 0u) << "a confirmed item is not asked for again";
    }
}

// Listing a folder must not hand out children the service does not show yet, so each deferred
// child is confirmed on the way.
TEST_F(AcdDeferredTest, AListingOfTheFolderConfirmsItsDeferredChildren) {
    m_fake.Command("LAG 2");
    ASSERT_TRUE(m_fs.Upload(u"/Docs/x.txt", "x", m_e, m_m)) << U8(m_m);
    ASSERT_TRUE(m_fs.MakeFolder(u"/Docs/Y", m_e, m_m)) << U8(m_m);
    ASSERT_EQ(Deferred(u"/docs/x.txt"), 1);
    ASSERT_EQ(Deferred(u"/docs/y"), 1);
    NameChecks();
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(m_fs.ListDir(u"/Docs", items, m_e, m_m)) << U8(m_m);
    EXPECT_EQ(items.GetCount(), 3u);
    // With a lag of 2 each of the two children needs three checks: two that miss it and one that
    // finds it.
    EXPECT_EQ(NameChecks(), 6u);
    EXPECT_EQ(Deferred(u"/docs/x.txt"), 0);
    EXPECT_EQ(Deferred(u"/docs/y"), 0);
}

// The wait has an upper limit: after 120 checks the lookup goes on with the cached node, still
// returns true and leaves the mark in place.
TEST_F(AcdDeferredTest, AnItemThatNeverShowsStaysDeferred) {
    m_fake.Command("LAG 1000");
    ASSERT_TRUE(m_fs.MakeFolder(u"/Late", m_e, m_m)) << U8(m_m);
    NameChecks();
    ASSERT_TRUE(Resolve(u"/late")) << U8(m_m);
    EXPECT_EQ(NameChecks(), 120u);
    // Here a pause follows the last check too, as none of them found the item; at 250 ms each the
    // limit comes to 30 seconds.
    EXPECT_EQ(s_sleeps, 120);
    EXPECT_EQ(Deferred(u"/late"), 1);
    ASSERT_TRUE(Resolve(u"/late")) << U8(m_m);
    EXPECT_EQ(NameChecks(), 120u) << "looked for again at the next lookup";
}

// A refusal is not the same as an item that is not listed yet: waiting would not help, so the
// lookup stops checking at once and still succeeds with the node it has.
TEST_F(AcdDeferredTest, ARefusedCheckLeavesTheItemDeferredAndTheLookupGoesOn) {
    m_fake.Command("LAG 1");
    ASSERT_TRUE(m_fs.MakeFolder(u"/Gone", m_e, m_m)) << U8(m_m);
    m_fake.Fault(R"({"kind": "status", "status": 403, "path": "filters=name"})");
    NameChecks();
    ASSERT_TRUE(Resolve(u"/gone")) << U8(m_m);
    EXPECT_EQ(NameChecks(), 1u) << "a failed check is not repeated within the lookup";
    EXPECT_EQ(Deferred(u"/gone"), 1);
    ASSERT_TRUE(Resolve(u"/gone")) << U8(m_m);
    // The refused check did not use up the lag of 1: one listing still misses the folder and the
    // next one shows it, which removes the mark.
    EXPECT_EQ(NameChecks(), 2u);
    EXPECT_EQ(Deferred(u"/gone"), 0);
}
