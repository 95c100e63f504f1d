// The file port of a running kr-server: the protocol client logs in and works in a home user's
// session and in an administrator's file:/// session, and a raw client's hostile requests get
// their refusals while the folders outside the session stay byte for byte as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/core/KrBlockTransfer.h"
#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-log.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using krservertest::ServerProcess;
using testutil::A;

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

// Every entry under the folder with its kind, link target or contents: what must not change.
std::string Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":";
        if (S_ISLNK(st.st_mode))
            what += std::filesystem::read_symlink(path, ec).string();
        else if (S_ISREG(st.st_mode))
            what += krservertest::ReadFile(path);
        entries[path] = what;
    }
    std::string all;
    for (const auto& [path, what] : entries)
        all += path + "=" + what + "\n";
    return all;
}

constexpr uid_t kDaemon = 1; // the system user daemon

class FilePort : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const std::string t = m_server.Folder();
        for (const char* dir :
             {"homes/alice/sub", "homes/bob", "homes/carol", "homes/dave", "homes/erin", "sentinel/deep"})
            fs::create_directories(t + "/" + dir);
        testutil::WriteAll(t + "/homes/alice/doc.txt", "alice's document");
        testutil::WriteAll(t + "/homes/alice/sub/inner.txt", "inner");
        testutil::WriteAll(t + "/homes/bob/secret.txt", "bob's secret");
        testutil::WriteAll(t + "/sentinel/keep.txt", "sentinel");
        for (const char* user : {"carol", "dave", "erin"})
            testutil::WriteAll(t + "/homes/" + user + "/old.txt", "the old text");
        testutil::WriteAll(t + "/homes/dave/.htaccess", "DAVFSQuota 16\n"); // 16384 bytes
        testutil::WriteAll(t + "/sentinel/deep/keep2.txt", "deep sentinel");
        ASSERT_EQ(::symlink((t + "/sentinel").c_str(), (t + "/homes/alice/out").c_str()), 0);
        ASSERT_EQ(::symlink("../bob", (t + "/homes/alice/to-bob").c_str()), 0);
        // alice's requests act as the system user daemon, who owns her home.
        ASSERT_EQ(::chmod(t.c_str(), 0755), 0);
        ASSERT_EQ(::chmod((t + "/homes").c_str(), 0755), 0);
        for (const char* item :
             {"homes/alice", "homes/alice/doc.txt", "homes/alice/sub", "homes/alice/sub/inner.txt"})
            ASSERT_EQ(::chown((t + "/" + item).c_str(), kDaemon, kDaemon), 0) << item;
        WriteUsers();
        m_before = Snapshot(t + "/sentinel") + Snapshot(t + "/homes/bob");
    }
    void TearDown() override {
        const std::string t = m_server.Folder();
        EXPECT_EQ(Snapshot(t + "/sentinel") + Snapshot(t + "/homes/bob"), m_before);
    }

    void WriteUsers() {
        const std::string t = m_server.Folder();
        auto account = [&](const std::string& user, const std::string& extra) {
            return "<Account> UserID = \"" + user + "\" PasswordClear = \"" + Password(user) + "\" " + extra +
                   " </Account>\n";
        };
        testutil::WriteAll(
            m_server.Profile() + "/users.tix",
            "<AccountList>\nnAccounts = 6\n" +
                account("alice",
                        "HomeFolder = \"" + t + "/homes/alice\" SysUserID = \"daemon\" Impersonate = Yes") +
                account("bob", "HomeFolder = \"" + t + "/homes/bob\"") + account("boss", "IsAdmin = Yes") +
                // The quota's three sources: the account, the home's .htaccess, neither.
                account("carol", "HomeFolder = \"" + t + "/homes/carol\" DiskQuota = 20000") +
                account("dave", "HomeFolder = \"" + t + "/homes/dave\"") +
                account("erin", "HomeFolder = \"" + t + "/homes/erin\"") + "</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
    }
    static std::string Password(const std::string& user) { return user + "-Pass-77"; }

    // The password travels in the URL: the record's stored form needs this process's key. Over
    // krtps the server's generated certificate is pinned by the fingerprint its start printed.
    bool Connect(NER::KrspFileSys& fs, const std::string& user, const std::string& path, bool tls = false,
                 const std::string& pin = "", NER::ICopyProgress* pProgress = nullptr) {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W(std::string(tls ? "krtps://" : "krtp://") + user + ":" + Password(user) +
                        "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/" + path);
        conn.m_sUserID = W(user);
        if (tls) {
            const std::string output = m_server.Output();
            const std::string mark = "SHA-256 fingerprint ";
            const size_t at = output.find(mark);
            if (at == std::string::npos)
                return false;
            const size_t end = output.find(' ', at + mark.size());
            conn.m_sCertPinA =
                pin.empty() ? output.substr(at + mark.size(), end - at - mark.size()).c_str() : pin.c_str();
        }
        return fs.Connect(conn, pProgress, m_e, m_t);
    }

    // The raw client's lines for the cases (a JSON list).
    std::vector<std::string> Raw(const std::string& json) {
        const std::string file = m_server.Folder() + "/cases.json";
        testutil::WriteAll(file, json);
        testpeer::TestProgram program;
        std::string error;
        if (!program.Start({"python3",
                            std::string(KR_SOURCE_ROOT) + "/kr-server/tests/support/file_port_client.py",
                            std::to_string(m_server.FilePort()), file},
                           &error))
            return {"cannot start: " + error};
        std::vector<std::string> lines;
        std::string line;
        while (program.ReadLine(line, 120000))
            lines.push_back(line);
        program.Wait(60000);
        return lines;
    }

    ServerProcess m_server;
    std::string m_before;
    DWORD m_e = 0;
    CStringW m_t;
};

std::vector<std::string> Names(const CNerList<NerFileInfo>& items) {
    std::vector<std::string> names;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
        names.push_back(N(items.GetNext(pos).m_sName));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class FilePortOverEither : public FilePort, public testing::WithParamInterface<bool> {};

TEST_P(FilePortOverEither, AHomeUserListsAndStatsItsHomeOnly) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    if (GetParam()) {
        // Another certificate's fingerprint is refused: the pin is what makes the server trusted.
        NER::KrspFileSys wrong;
        EXPECT_FALSE(Connect(
            wrong, "alice", "qhome://S0", true,
            "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:"
            "EE:FF"));
    }
    ASSERT_TRUE(Connect(fs, "alice", "qhome://S0", GetParam())) << N(m_t);
    EXPECT_EQ(N(fs.HomeFolder()), m_server.Folder() + "/homes/alice");
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(u"/alice", items, m_e, m_t)) << N(m_t);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"doc.txt", "out", "sub", "to-bob"}));
    NerFileInfo info;
    ASSERT_TRUE(fs.GetInfo(u"/alice/doc.txt", info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(info.m_nSize, 16);
    EXPECT_TRUE(info.m_bFile);
    // A missing item is an answer, not a failure of the session.
    EXPECT_FALSE(fs.GetInfo(u"/alice/none.txt", info, m_e, m_t));
    EXPECT_EQ(m_e, 17u) << N(m_t);
    LONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(fs.GetFreeDiskSpace(u"/alice", available, total, free, m_e, m_t)) << N(m_t);
    EXPECT_GT(total, 0);
    EXPECT_LE(available, free);
    // Links out of the home and into another home stay shut.
    for (const char16_t* path : {u"/alice/out", u"/alice/to-bob"}) {
        EXPECT_FALSE(fs.ListDir(path, items, m_e, m_t)) << N(path);
        EXPECT_EQ(m_e, 7u) << N(m_t);
    }
    fs.Disconnect();
}

// The server's top (a Connect of no path) shows the homes' file system, below it its server and
// the homes, and nothing a home session could not reach: links out, another home, another file
// system and the quota file stay shut from here too.
TEST_P(FilePortOverEither, TheServersTopLeadsToTheHomesOnly) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "alice", "", GetParam())) << N(m_t);
    struct Listing {
        const char* path;
        std::vector<std::string> names;
    } listings[] = {
        {"", {"qhome://"}},
        {"/qhome://", {"S0"}},
        {"/qhome://S0", {"alice"}},
        {"/qhome://S0/alice", {"doc.txt", "out", "sub", "to-bob"}},
    };
    for (const Listing& l : listings) {
        CNerList<NerFileInfo> items;
        ASSERT_TRUE(fs.ListDir(W(l.path), items, m_e, m_t)) << l.path << ": " << N(m_t);
        EXPECT_EQ(Names(items), l.names) << l.path;
    }
    NerFileInfo info;
    ASSERT_TRUE(fs.GetInfo(u"/qhome://S0/alice/doc.txt", info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(info.m_nSize, 16);
    const std::string t = m_server.Folder();
    for (const std::string& path :
         {std::string("/qhome://S0/alice/out"), std::string("/qhome://S0/alice/to-bob"),
          std::string("/qhome://S0/bob"), "/file://" + t + "/sentinel", std::string("/qhome://S1/alice"),
          std::string("/qhome://S0x/alice")}) {
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(fs.ListDir(W(path), items, m_e, m_t)) << path;
        EXPECT_TRUE(items.IsEmpty()) << path;
    }
    const std::string quota = t + "/homes/alice/.htaccess";
    EXPECT_FALSE(fs.OpenFile(5, u"/qhome://S0/alice/.htaccess", NER::kKrOpenWrite | NER::kKrOpenCreateAlways,
                             m_e, m_t));
    EXPECT_NE(N(m_t).find("quota file"), std::string::npos) << N(m_t);
    EXPECT_FALSE(std::filesystem::exists(quota));
    // A file written from the top lands in the home, as its system user's.
    ASSERT_TRUE(fs.OpenFile(6, u"/qhome://S0/alice/from-top.txt",
                            NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t))
        << N(m_t);
    ASSERT_TRUE(fs.WriteBufPosn(6, 0, "top", 3, m_e, m_t)) << N(m_t);
    ASSERT_TRUE(fs.CloseFile(6, m_e, m_t)) << N(m_t);
    EXPECT_EQ(krservertest::ReadFile(t + "/homes/alice/from-top.txt"), "top");
    struct stat st {};
    ASSERT_EQ(::lstat((t + "/homes/alice/from-top.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kDaemon);
    fs.Disconnect();

    // An administrator without a home gets this computer's file systems at the top.
    NER::KrspFileSys admin;
    ASSERT_TRUE(Connect(admin, "boss", "", GetParam())) << N(m_t);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(admin.ListDir(u"", items, m_e, m_t)) << N(m_t);
    const std::vector<std::string> top = Names(items);
    EXPECT_NE(std::find(top.begin(), top.end(), "file://"), top.end()) << testing::PrintToString(top);
    EXPECT_EQ(std::find(top.begin(), top.end(), "qhome://"), top.end()) << testing::PrintToString(top);
    items.RemoveAll();
    ASSERT_TRUE(admin.ListDir(W("/file://" + t + "/sentinel"), items, m_e, m_t)) << N(m_t);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"deep", "keep.txt"}));
    admin.Disconnect();
}

namespace {

// What a transfer routine tells about the blocks it compared.
class MessageSink : public NER::ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        m_messages += std::to_string(level) + ":" + N(sText) + "\n";
    }
    std::string m_messages;
};

std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

} // namespace

// Block transfers with a real server: of 48 pieces of the common part one differs, and only it
// travels, down and up, into a new file and into the old one in place.
TEST_P(FilePortOverEither, BlockTransfersMoveOnlyTheChangedPieces) {
    ASSERT_TRUE(m_server.Start());
    constexpr size_t kBlock = 262144;
    const std::string basis = Pattern(6 * kBlock, 5);
    std::string source = basis;
    source[4 * kBlock + 77] ^= 0x5A;
    const std::string home = m_server.Folder() + "/homes/alice";
    testutil::TempFolder near("kr-near");
    MessageSink remoteSink, nearSink;
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "alice", "qhome://S0", GetParam())) << N(m_t);
    fs.m_pProgress = &remoteSink;
    NER::WinFileSys local;
    NER::KrConnectInfo conn;
    conn.m_sUrl = W("file://" + near.Path());
    ASSERT_TRUE(local.Connect(conn, &nearSink, m_e, m_t)) << N(m_t);

    // Down: the server's new version onto the near old one.
    testutil::WriteAll(home + "/src", source);
    ASSERT_EQ(::chown((home + "/src").c_str(), kDaemon, kDaemon), 0);
    testutil::WriteAll(near.Path("basis"), basis);
    LONGLONG length = static_cast<LONGLONG>(source.size());
    ASSERT_TRUE(NER::KrDownloadFileBlock(&fs, u"/alice/src", &local, u"/out", u"/basis",
                                         static_cast<LONGLONG>(basis.size()), length, m_e, m_t))
        << N(m_t);
    EXPECT_EQ(krservertest::ReadFile(near.Path("out")), source);
    EXPECT_NE(remoteSink.m_messages.find("47 out of 48 common blocks (97%) are the same"), std::string::npos)
        << remoteSink.m_messages;

    // Up: the near new version onto the server's old one, beside it and in place.
    testutil::WriteAll(near.Path("src"), source);
    for (const char16_t* target : {u"/alice/fresh", u"/alice/basis"}) {
        SCOPED_TRACE(N(target));
        nearSink.m_messages.clear();
        testutil::WriteAll(home + "/basis", basis);
        ASSERT_EQ(::chown((home + "/basis").c_str(), kDaemon, kDaemon), 0);
        length = static_cast<LONGLONG>(source.size());
        ASSERT_TRUE(NER::KrUploadFileBlock(&local, u"/src", &fs, target, u"/alice/basis", length, m_e, m_t))
            << N(m_t);
        EXPECT_EQ(krservertest::ReadFile(home + N(target).substr(6)), source);
        EXPECT_NE(nearSink.m_messages.find("Upload: 47 out of 48 common blocks (97%) are the same"),
                  std::string::npos)
            << nearSink.m_messages;
    }
    EXPECT_EQ(krservertest::ReadFile(home + "/basis"), source);
    fs.Disconnect();
}

// Whole files of more pieces than the client keeps in flight arrive exact both ways; an upload
// that the home's quota stops in the middle fails with the server's text and leaves the old file
// and no temporary one.
TEST_P(FilePortOverEither, WholeFilesArriveExactAndAQuotaStopsAnUploadMidway) {
    ASSERT_TRUE(m_server.Start());
    constexpr size_t kPiece = 262144;
    const std::string source = Pattern(14 * kPiece + 4321, 8);
    testutil::TempFolder near("kr-near");
    testutil::WriteAll(near.Path("src"), source);
    {
        NER::KrspFileSys fs;
        ASSERT_TRUE(Connect(fs, "boss", "file:///", GetParam())) << N(m_t);
        const std::string far = m_server.Folder() + "/far.bin";
        ASSERT_TRUE(NER::KrUploadFileFromFile(&fs, W(far), W(near.Path("src")), m_e, m_t)) << N(m_t);
        EXPECT_TRUE(krservertest::ReadFile(far) == source);
        testutil::WriteAll(near.Path("back"), "the old near file");
        ASSERT_TRUE(NER::KrDownloadFileToFile(&fs, W(far), W(near.Path("back")), -1, m_e, m_t)) << N(m_t);
        EXPECT_TRUE(krservertest::ReadFile(near.Path("back")) == source);
        fs.Disconnect();
    }
    // Four pieces fit in 1000 KiB, eleven in 3000 KiB: the refusal comes while pieces are still
    // being sent, or only among the replies that the close takes.
    const std::string home = m_server.Folder() + "/homes/erin";
    NER::KrspFileSys fs;
    for (const char* quota : {"1000", "3000"}) {
        SCOPED_TRACE(quota);
        testutil::WriteAll(home + "/.htaccess", std::string("DAVFSQuota ") + quota + "\n");
        ASSERT_TRUE(Connect(fs, "erin", "qhome://S0", GetParam())) << N(m_t);
        EXPECT_FALSE(NER::KrUploadFileFromFile(&fs, u"/erin/old.txt", W(near.Path("src")), m_e, m_t));
        EXPECT_NE(N(m_t).find("Not enough free disk space"), std::string::npos) << N(m_t);
        EXPECT_EQ(krservertest::ReadFile(home + "/old.txt"), "the old text");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".htaccess", "old.txt"}));
        fs.Disconnect();
    }
    ASSERT_TRUE(Connect(fs, "erin", "qhome://S0", GetParam())) << N(m_t);
    // A small upload still fits.
    EXPECT_TRUE(NER::KrUploadFileFromString(&fs, u"/erin/small.txt", "fits", m_e, m_t)) << N(m_t);
    EXPECT_EQ(krservertest::ReadFile(home + "/small.txt"), "fits");
    fs.Disconnect();
}

// A change made in the server's folder reaches a home user who watches the home, under the
// session's own path.
TEST_P(FilePortOverEither, AWatchedHomeReportsChangesMadeOnTheServer) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "alice", "qhome://S0", GetParam())) << N(m_t);
    CNerList<ChangedItem> changes;
    EXPECT_FALSE(fs.GetChangedItems(changes, m_e, m_t)) << "nothing is watched yet";
    ASSERT_TRUE(fs.StartMonitoring(u"/alice", m_e, m_t)) << N(m_t);
    testutil::WriteAll(m_server.Folder() + "/homes/alice/sub/fresh.txt", "made on the server");
    std::vector<std::string> seen;
    for (int i = 0; i < 100 && seen.empty(); ++i) {
        changes.RemoveAll();
        ASSERT_TRUE(fs.GetChangedItems(changes, m_e, m_t)) << N(m_t);
        for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;)
            seen.push_back(N(changes.GetNext(pos).m_sPath));
        if (seen.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(seen.empty()) << "no change reached the client";
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/alice/sub/fresh.txt"), seen.end())
        << testing::PrintToString(seen);
    for (const std::string& path : seen)
        EXPECT_EQ(path.find(m_server.Folder()), std::string::npos) << "a path of the server's disk: " << path;
    ASSERT_TRUE(fs.StopMonitoring(m_e, m_t)) << N(m_t);
    EXPECT_TRUE(fs.StopMonitoring(m_e, m_t)) << N(m_t);
    fs.Disconnect();

    // A session rooted in the home names its changes from that root.
    NER::KrspFileSys rooted;
    ASSERT_TRUE(Connect(rooted, "alice", "qhome://S0/alice", GetParam())) << N(m_t);
    ASSERT_TRUE(rooted.StartMonitoring(u"", m_e, m_t)) << N(m_t);
    testutil::WriteAll(m_server.Folder() + "/homes/alice/sub/second.txt", "again");
    seen.clear();
    for (int i = 0; i < 100 && seen.empty(); ++i) {
        changes.RemoveAll();
        ASSERT_TRUE(rooted.GetChangedItems(changes, m_e, m_t)) << N(m_t);
        for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;)
            seen.push_back(N(changes.GetNext(pos).m_sPath));
        if (seen.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "/sub/second.txt"), seen.end())
        << testing::PrintToString(seen);
    rooted.Disconnect();
}

// Files of every length around the sizes a body is read in (32 KiB, the 64 KiB a request
// brings with its head, the 256 KiB of an upload's block) go up and come back byte for byte,
// the blocks checked beside their writes on plain krtp and whole on krtps.
TEST_P(FilePortOverEither, FilesOfEveryLengthAroundTheBlocksGoUpAndComeBackWhole) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "bob", "qhome://S0", GetParam())) << N(m_t);
    const std::string local = m_server.Folder() + "/local";
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    const size_t sizes[] = {0,     1,      32767,  32768,  32769,      65535,           65536,
                            65537, 262143, 262144, 262145, 2 * 262144, 3 * 262144 + 17, 4194305};
    unsigned seed = 3;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        testutil::WriteAll(local + "/up.bin", bytes);
        ASSERT_TRUE(NER::KrUploadFileFromFile(&fs, u"/bob/up.bin", W(local + "/up.bin"), m_e, m_t)) << N(m_t);
        EXPECT_TRUE(krservertest::ReadFile(m_server.Folder() + "/homes/bob/up.bin") == bytes);
        ASSERT_TRUE(NER::KrDownloadFileToFile(&fs, u"/bob/up.bin", W(local + "/down.bin"),
                                              static_cast<LONGLONG>(size), m_e, m_t))
            << N(m_t);
        EXPECT_TRUE(krservertest::ReadFile(local + "/down.bin") == bytes);
    }
    fs.Disconnect();
    // The fixture's check of bob's home finds it as it was.
    std::filesystem::remove(m_server.Folder() + "/homes/bob/up.bin");
}

// The client's connection as the upload's sender sees it.
class SocketOfClient : public NER::KrspFileSys {
public:
    int Handle() { return m_connection.m_sock.GetHandle(); }
};

// Over krtps the server's decryption sets the pace of an upload: the client holds at most 64 KiB
// written and unsent, so that the rest leaves on its own thread, not in the server's
// acknowledgments. A plain connection, whose client is the slower end, keeps the kernel's
// default (no bound of its own), and so does a connection made anew after the first ended.
TEST_P(FilePortOverEither, OnlyATlsClientBoundsWhatItHoldsUnsent) {
    ASSERT_TRUE(m_server.Start());
    const int expected = GetParam() ? 65536 : 0;
    SocketOfClient fs;
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_TRUE(Connect(fs, "boss", "file:///", GetParam())) << N(m_t);
        ASSERT_TRUE(NER::KrUploadFileFromString(&fs, W(m_server.Folder() + "/unsent.txt"), "sent", m_e, m_t))
            << N(m_t);
        EXPECT_EQ(krservertest::ReadFile(m_server.Folder() + "/unsent.txt"), "sent");
        int limit = -1;
        socklen_t length = sizeof limit;
        ASSERT_EQ(::getsockopt(fs.Handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, &length), 0)
            << std::strerror(errno);
        EXPECT_EQ(limit, expected);
        fs.Disconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FilePortOverEither, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "krtps" : "krtp"; });

// A path of 70,000 bytes makes a request head longer than the server reads: the client gets the
// server's refusal, not a reset connection, and its next request is served as before.
TEST_F(FilePort, APathLongerThanAHeadMayBeIsAnsweredWithAnError) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "bob", "qhome://S0")) << N(m_t);
    NerFileInfo info;
    const CStringW longPath = W("/bob/" + std::string(70000, 'p'));
    EXPECT_FALSE(fs.GetInfo(longPath, info, m_e, m_t));
    EXPECT_NE(N(m_t).find("Request head too long"), std::string::npos) << N(m_t);
    ASSERT_TRUE(fs.GetInfo(u"/bob", info, m_e, m_t)) << N(m_t);
    EXPECT_TRUE(info.m_bFolder);
}

TEST_F(FilePort, AnAdministratorWorksInTheComputersRoot) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "boss", "file:///")) << N(m_t);
    CNerList<NerFileInfo> items;
    ASSERT_TRUE(fs.ListDir(W(m_server.Folder() + "/sentinel"), items, m_e, m_t)) << N(m_t);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"deep", "keep.txt"}));
    // The maintainer runs beside the file port.
    EXPECT_TRUE(m_server.WaitFor("+++ Cleanup Direct Sessions +++"));
    // A home user may not take the computer's root.
    NER::KrspFileSys other;
    EXPECT_FALSE(Connect(other, "alice", "file:///"));
    EXPECT_NE(N(m_t).find("Only Home File System"), std::string::npos) << N(m_t);
}

namespace {

// One request of a raw case, as file_port_client.py takes it.
std::string Req(const std::string& verb, const std::string& uri, int seq, const std::string& auth,
                const std::string& headers = "{}", bool show = true, const std::string& extra = "") {
    return "{\"verb\": \"" + verb + "\", \"uri\": \"" + uri + "\", \"seq\": " + std::to_string(seq) +
           ", \"auth\": \"" + auth + "\", \"headers\": " + headers +
           ", \"show\": " + (show ? "true" : "false") + extra + "}";
}

// A WriteBuf of handle 5 whose body is a block of 128 KiB of one byte, sent with the digest
// "good" (the body's own) or "bad" (a damaged body's).
constexpr int kFilledBlock = 131072;
std::string FilledWrite(int seq, const std::string& auth, char fill, const char* md5) {
    return Req("WriteBuf", "", seq, auth, R"({"dix": "5"})", true,
               ", \"fill\": [" + std::to_string(static_cast<int>(fill)) + ", " + std::to_string(kFilledBlock) +
                   "], \"md5\": \"" + md5 + "\"");
}

// One raw case of requests on one session.
std::string Case(const std::string& name, const std::vector<std::string>& requests) {
    std::string json = "{\"name\": \"" + name + "\", \"requests\": [";
    for (size_t i = 0; i < requests.size(); ++i)
        json += (i ? ", " : "") + requests[i];
    return json + "]}";
}

struct Row {
    std::string name;
    std::vector<std::string> requests;
    std::string expected; // "<status> <start of the reason>"
};

} // namespace

// Each home holds old.txt (one 4096-byte unit); dave's .htaccess takes another. A whole-file
// upload that would pass the quota is refused as disk full and leaves the file it was to
// replace as it was; what fits still goes through.
TEST_F(FilePort, UploadsPastAHomesQuotaFailAndKeepTheOldFile) {
    ASSERT_TRUE(m_server.Start());
    struct Case {
        const char* user;
        size_t fits;   // an upload of this many bytes goes through
        bool limited;  // 30000 bytes are refused
        LONGLONG free; // what the client is told is free before any upload
    } cases[] = {
        {"carol", 8000, true, 20000 - 4096}, // the account's quota
        {"dave", 4000, true, 16384 - 8192},  // the .htaccess's DAVFSQuota 16
        {"erin", 8000, false, -1},           // neither sets one: no limit
    };
    for (const Case& c : cases) {
        const std::string user = c.user;
        const std::string home = m_server.Folder() + "/homes/" + user;
        {
            NER::KrspFileSys fs;
            ASSERT_TRUE(Connect(fs, user, "qhome://S0")) << user << " " << N(m_t);
            LONGLONG available = 0, total = 0, free = 0;
            ASSERT_TRUE(fs.GetFreeDiskSpace(W("/" + user), available, total, free, m_e, m_t)) << N(m_t);
            if (c.free >= 0)
                EXPECT_EQ(available, c.free) << user;
            else
                EXPECT_GT(available, 1000000) << user;
            fs.Disconnect();
        }
        const std::string auth = user + ":" + Password(user);
        auto upload = [&](const std::string& name, size_t size) {
            return "{\"name\": \"" + name + "\", \"requests\": [" +
                   Req("Connect", "qhome://S0", 1, auth, "{}", false) + ", " +
                   Req("UploadFile", "/" + user + "/" + name, 2, auth, "{}", true,
                       ", \"body\": \"" + std::string(size, 'u') + "\"") +
                   "]}";
        };
        const std::vector<std::string> lines =
            Raw("[" + upload("old.txt", 30000) + ", " + upload("new.txt", c.fits) + "]");
        ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
        const std::string kept = krservertest::ReadFile(home + "/old.txt");
        if (c.limited) {
            EXPECT_EQ(lines[0].substr(0, 39), "old.txt 507 Not enough free disk space ") << lines[0];
            EXPECT_TRUE(kept == "the old text") << user << ": " << kept.size() << " bytes";
        } else {
            EXPECT_EQ(lines[0].substr(0, 12), "old.txt 201 ") << lines[0];
            EXPECT_TRUE(kept == std::string(30000, 'u')) << user << ": " << kept.size() << " bytes";
        }
        EXPECT_EQ(lines[1].substr(0, 12), "new.txt 201 ") << user << " " << lines[1];
        EXPECT_EQ(krservertest::ReadFile(home + "/new.txt").size(), c.fits) << user;
    }
}

// Every hostile request gets its refusal, and nothing outside alice's home changes (TearDown).
TEST_F(FilePort, HostileRequestsAreRefused) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    const std::string connect = Req("Connect", "qhome://S0", 1, alice, "{}", false);
    auto after = [&](const std::string& verb, const std::string& uri, const std::string& headers = "{}") {
        return std::vector<std::string>{connect, Req(verb, uri, 2, alice, headers)};
    };
    const std::string bob = "bob:" + Password("bob");
    const std::string bobConnect = Req("Connect", "qhome://S0", 1, bob, "{}", false);
    auto bobAfter = [&](const std::string& verb, const std::string& uri, const std::string& headers) {
        return std::vector<std::string>{bobConnect, Req(verb, uri, 2, bob, headers)};
    };
    const std::string pathRule = "400 Path does not start with '/' or contains . or .. : ";
    const std::string top = Req("Connect", "", 1, alice, "{}", false);
    auto fromTop = [&](const std::string& verb, const std::string& uri, const std::string& headers = "{}") {
        return std::vector<std::string>{top, Req(verb, uri, 2, alice, headers)};
    };
    const std::string t = m_server.Folder();
    std::vector<Row> rows = {
        {"top", {Req("Connect", "", 1, alice)}, "200 ConnectedForListing"},
        {"top-dot-dot", fromTop("ListDir", "/qhome://S0/alice/../bob"),
         pathRule + "/qhome://S0/alice/../bob"},
        {"top-encoded-dots", fromTop("ListDir", "/qhome:%2F%2FS0/alice/%2e%2E/bob"), pathRule},
        {"top-other-home", fromTop("ListDir", "/qhome://S0/bob"), "500 "},
        {"top-link-out", fromTop("ListDir", "/qhome://S0/alice/out"), "500 "},
        {"top-file-url", fromTop("ListDir", "/file://" + t + "/sentinel"), "500 HomeFileSys: not offered"},
        {"top-bare-file", fromTop("GetInfo", "/file://"), "500 HomeFileSys: not offered"},
        {"top-other-server", fromTop("GetInfo", "/qhome://S1/alice/doc.txt"), "500 "},
        {"top-no-slash", fromTop("GetInfo", "qhome://S0/alice"), pathRule + "qhome://S0/alice"},
        {"top-quota-file",
         fromTop("OpenFile", "/qhome://S0/alice/.htaccess", R"({"dix": "1", "rws-mode": "65"})"),
         "500 The home's quota file cannot be changed"},
        {"top-set-root", fromTop("SetRootDir", "/qhome://S0/bob"), "500 cannot set root folder"},
        {"dot-dot", after("ListDir", "/alice/../bob"), pathRule + "/alice/../bob"},
        {"encoded-dots", after("ListDir", "/alice/%2E%2E/bob"), pathRule + "/alice/../bob"},
        {"backslash", after("ListDir", "/alice%5C..%5Cbob"), pathRule},
        {"nul", after("GetInfo", "/alice/a%00b"), pathRule},
        {"cr-lf", after("GetInfo", "/alice/a%0D%0Ab"), pathRule},
        {"no-leading-slash", after("ListDir", "alice"), pathRule + "alice"},
        {"dest-dot-dot", after("GetInfo", "/alice", R"({"dest": "/alice/../../x"})"), pathRule},
        {"target-backslash", after("GetInfo", "/alice", R"({"target": "%5Cetc"})"), pathRule},
        {"link-out", after("ListDir", "/alice/out"), "500 "},
        {"link-to-bob", after("ListDir", "/alice/to-bob"), "500 "},
        {"other-home", after("ListDir", "/bob"), "500 "},
        {"link-absolute", after("CreateLink", "/alice/etc", R"({"target": "%2Fetc"})"),
         "500 A link of a home may only point inside the home"},
        {"link-climbing", after("CreateLinkEx", "/alice/b", R"({"target": "..%2Fbob", "info-mode": "1"})"),
         "500 A link of a home may only point inside the home"},
        {"link-root", after("CreateLink", "/alice/sub/r", R"({"target": "..%2F..%2F..%2F..%2F"})"),
         "500 A link of a home may only point inside the home"},
        // alice runs as daemon: the kernel refuses her chown.
        {"chown-root-impersonated", after("SetFileOwner", "/alice/doc.txt", R"({"owner": "root"})"), "500 "},
        {"chown-root", bobAfter("SetFileOwner", "/bob/secret.txt", R"({"owner": "root"})"),
         "500 Owners and access lists are changed only"},
        {"acl-open",
         bobAfter("SetFileACL", "/bob/secret.txt", R"({"acl": "user::rwx,group::rwx,other::rwx"})"),
         "500 Owners and access lists are changed only"},
        {"descriptor",
         {bobConnect,
          Req("SetSecurityDescr", "/bob/secret.txt", 2, bob, "{}", true, R"(, "body": "root:root 0777")")},
         "500 Owners and access lists are changed only"},
        {"overlong-block",
         {connect, Req("OpenDownload", "/alice/doc.txt", 2, alice, "{}", false),
          Req("DownloadFileBlock", "", 3, alice, "{}", true, R"(, "body": "0 FFFFFFFF x\n")")},
         "500 bad buffer length"},
        {"truncated-block",
         {connect, Req("OpenFile", "/alice/t.bin", 2, alice, R"({"dix": "1", "rws-mode": "65"})", false),
          Req("UploadFileBlock-SendBlocks", "", 3, alice, "{}", true,
              R"(, "body": "!0 4 x\nDATA!4 100 x\nshort")")},
         "500 BlockFileUploadSendBlocks: truncated block"},
        {"setuid-upload",
         after("SetAttributes", "/alice/doc.txt",
               R"({"attributes": ")" + std::to_string(0x80000000u | 04755u) + R"("})"),
         "200 OK"},
        {"user-differs",
         {Req("Connect", "qhome://S0", 1, alice, R"({"user": "bob"})")},
         "500 Users disagree: auth 'alice' vs 'bob'"},
        {"user-case", {Req("Connect", "qhome://S0", 1, alice, R"({"user": " Alice"})")}, "200 Connected"},
        {"login-case",
         {Req("Connect", "qhome://S0", 1, "Alice:" + Password("alice"), R"({"user": "alice"})")},
         "200 Connected"},
        {"no-credentials", {Req("Connect", "qhome://S0", 1, "", R"({"user": "alice"})")}, "401 Unauthorized"},
        {"wrong-password", {Req("Connect", "qhome://S0", 1, "alice:wrong")}, "401 Unauthorized"},
        // A ticket stands for the login only once the mediator confirmed it; none is reachable
        // here, and the connection's own credentials do not stand in for it.
        {"delegated",
         {Req("Connect", "qhome://S0", 1, alice, R"({"dele-auth": "1", "ticket": "t", "fr-user": "bob"})")},
         "403 Direct KrGetServerSharedFolder: "},
        {"delegated-no-ticket",
         {Req("Connect", "qhome://S0", 1, alice, R"({"dele-auth": "1", "fr-user": "bob"})")},
         "403 No Auth Ticket"},
        {"delegated-no-account",
         {Req("Connect", "qhome://S0", 1, "", R"({"dele-auth": "1", "ticket": "t", "user": "nobody"})")},
         "500 Cannot get user: "},
        {"tunnel-manage",
         {Req("BuildTcpTunnel", "127.0.0.1:" + std::to_string(m_server.ManagePort()), 1, alice)},
         "403 Tunnels to the server's own ports are not opened"},
        {"tunnel-not-listed",
         {Req("BuildTcpTunnel", "127.0.0.1:9", 1, alice)},
         "403 Tunnel to 127.0.0.1:9 is not allowed for this account"},
        {"tunnel-no-colon", {Req("BuildTcpTunnel", "nohost", 1, alice)}, "400 Bad tunnel end point: nohost"},
        {"tunnel-bad-port", {Req("BuildTcpTunnel", "127.0.0.1:x", 1, alice)}, "400 Bad port end point: x"},
        {"before-connect",
         {Req("ListDir", "/alice", 1, alice)},
         "500 File System Not Connected for verb ListDir"},
        {"verb-case", after("connect", "/alice"), "400 Unrecognized verb connect. Update"},
        {"seq-zero",
         {connect, Req("ListDir", "/alice", 0, alice)},
         "400 Server (direct) cannot find stored transaction 0"},
        {"empty-session",
         {Req("Connect", "qhome://S0", 1, alice, "{}", true, R"(, "session": "")")},
         "500 Empty SessionID"},
        {"other-computer",
         {Req("Connect", "qhome://S0", 1, alice, R"({"computer": "elsewhere"})")},
         "525 Calling Wrong Computer: elsewhere != "},
        {"post-no-verb",
         {Req("", "", 1, alice, "{}", true, R"(, "target": "/")")},
         "400 No verb in Post Uri"},
        {"relay-verb", {Req("SendReq", "", 1, alice)}, "500 No Forwarder server here"},
        {"diagnostic-uri",
         {Req("", "/ai-krmb-crash", 1, "", "{}", true, R"(, "method": "GET", "target": "/ai-krmb-crash")")},
         "404 "},
        {"echo-small",
         {Req("TestUploadDownload", "", 1, "", R"({"user": "x", "computer": "elsewhere"})", true,
              ", \"body\": \"" + std::string(32768, 'e') + "\"")},
         "500 This is not elsewhere, this is "},
        {"echo-large",
         {Req("TestUploadDownload", "", 1, "", R"({"user": "x", "computer": "elsewhere"})", true,
              ", \"body\": \"" + std::string(65537, 'e') + "\"")},
         "413 TestUploadDownload body above 65536 bytes"},
    };
    // A head beyond what the server reads: refused with its reason, and the connection ends.
    rows.push_back(
        {"oversized-head",
         {Req("Connect", "qhome://S0", 1, alice, "{\"x-filler\": \"" + std::string(70000, 'h') + "\"}")},
         "431 Request head too long"});
    // One account may hold 64 sessions: the 65th is refused. Requests that never logged in
    // leave no session behind, so they do not count.
    Row allowed{"session-64", {}, "200 Connected"};
    // Three: from the fourth on, a connection's refusals hold its answers back.
    for (int i = 0; i < 3; ++i)
        allowed.requests.push_back(Req("Connect", "qhome://S0", 1, "", R"({"user": "bob"})", false,
                                       ", \"session\": \"unauthenticated-" + std::to_string(i) + "\""));
    // bob's sessions of the rows above count too.
    int held = 0;
    for (const Row& row : rows)
        held += row.requests[0] == bobConnect ? 1 : 0;
    for (int i = held; i < 64; ++i)
        allowed.requests.push_back(Req("Connect", "qhome://S0", 1, bob, "{}", i == 63,
                                       ", \"session\": \"cap-" + std::to_string(i) + "\""));
    rows.push_back(allowed);
    rows.push_back({"session-65",
                    {Req("Connect", "qhome://S0", 1, bob, "{}", true, R"(, "session": "cap-64")")},
                    "503 Too many sessions for user bob (at most 64)"});

    std::string json = "[";
    for (const Row& row : rows) {
        json +=
            (json.size() > 1 ? ",\n" : "") + std::string("{\"name\": \"") + row.name + "\", \"requests\": [";
        for (size_t i = 0; i < row.requests.size(); ++i)
            json += (i ? ", " : "") + row.requests[i];
        json += "]}";
    }
    json += "]";
    const std::vector<std::string> lines = Raw(json);
    ASSERT_EQ(lines.size(), rows.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string prefix = rows[i].name + " " + rows[i].expected;
        EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
    }
    EXPECT_FALSE(std::filesystem::exists(t + "/homes/alice/.htaccess"));
    // What the refusals left: no links, no root-owned file, no set-ID bit, no block written.
    const std::string home = m_server.Folder() + "/homes/alice";
    for (const char* name : {"etc", "b", "sub/r"}) {
        struct stat st {};
        EXPECT_NE(::lstat((home + "/" + name).c_str(), &st), 0) << name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((home + "/doc.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kDaemon);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(krservertest::ReadFile(home + "/t.bin"), "");
}

// A resend is answered from the stored answer without running the verb again, on another
// connection too; "Disconnect" ends the session, and the same id then starts afresh.
TEST_F(FilePort, ResendsAreAnsweredFromMemory) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    auto run = [&](const std::vector<std::string>& requests) {
        std::string json = "[{\"name\": \"r\", \"requests\": [";
        for (size_t i = 0; i < requests.size(); ++i)
            json += (i ? ", " : "") + requests[i];
        return Raw(json + "]}]");
    };
    const std::vector<std::string> first = run(
        {Req("Connect", "qhome://S0", 1, alice, "{}", false), Req("GetInfo", "/alice/doc.txt", 2, alice)});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(0, 17), "r 200 SendingInfo");
    // The item changes before the resend: the resend still says what the first run saw, the
    // next request what is there now.
    testutil::WriteAll(m_server.Folder() + "/homes/alice/doc.txt", "alice's document, longer now");
    const std::vector<std::string> again =
        run({Req("GetInfo", "/alice/doc.txt", 2, alice), Req("GetInfo", "/alice/doc.txt", 3, alice),
             Req("Disconnect", "", 4, alice), Req("GetInfo", "/alice/doc.txt", 1, alice)});
    ASSERT_EQ(again.size(), 4u) << testing::PrintToString(again);
    EXPECT_EQ(again[0], first[0]);
    EXPECT_EQ(again[1].substr(0, 17), "r 200 SendingInfo");
    EXPECT_NE(again[1], first[0]);
    EXPECT_EQ(again[2].substr(0, 18), "r 200 Disconnected");
    EXPECT_EQ(again[3].substr(0, 48), "r 500 File System Not Connected for verb GetInfo");
}

// Large writes go ahead while their bodies' digests are checked. One whose body came damaged,
// pipelined between two good ones, is never answered, nor is anything after it: the connection
// ends, and the resends of the damaged write and of the one after it are carried out again at
// the places they were meant for, so the file holds exactly the three good bodies.
TEST_F(FilePort, AWriteWhoseBodyCameDamagedIsWrittenAgainByItsResend) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    constexpr int kBlock = kFilledBlock;
    auto write = [&](int seq, char fill, const char* md5) { return FilledWrite(seq, alice, fill, md5); };
    const std::string first =
        "{\"name\": \"dmg\", \"pipelined\": true, \"requests\": [" +
        Req("Connect", "qhome://S0", 1, alice, "{}", false) + ", " +
        Req("OpenFile", "/alice/up.bin", 2, alice, R"({"dix": "5", "rws-mode": "65"})") + ", " +
        write(3, 'a', "good") + ", " + write(4, 'b', "bad") + ", " + write(5, 'c', "good") + "]}";
    const std::string again = Case("dmg", {write(4, 'b', "good"), write(5, 'c', "good"),
                                           Req("CloseFile", "", 6, alice, R"({"dix": "5"})")});
    const std::vector<std::string> lines = Raw("[" + first + ", " + again + "]");
    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    const char* const expected[] = {"dmg 200 OK", "dmg 200 OK", "dmg 0 ",    "dmg 0 ",
                                    "dmg 200 OK", "dmg 200 OK", "dmg 200 OK"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(lines[i].substr(0, std::strlen(expected[i])), expected[i]) << i << ": " << lines[i];
    const std::string got = krservertest::ReadFile(m_server.Folder() + "/homes/alice/up.bin");
    EXPECT_TRUE(got == std::string(kBlock, 'a') + std::string(kBlock, 'b') + std::string(kBlock, 'c'))
        << got.size();
}

// A close and a rename sent behind a write whose body came damaged are not carried out: the
// file under its temporary name holds the damaged block, and only once the resends have
// written it again does the rename put the file in place.
TEST_F(FilePort, ARenameBehindADamagedWriteWaitsForTheResend) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    constexpr int kBlock = kFilledBlock;
    auto write = [&](int seq, char fill, const char* md5) { return FilledWrite(seq, alice, fill, md5); };
    const std::string close = Req("CloseFile", "", 5, alice, R"({"dix": "5"})");
    const std::string move = Req("MoveFile", "/alice/up.tmp", 6, alice, R"({"dest": "/alice/up.bin"})");
    const std::string home = m_server.Folder() + "/homes/alice";
    const std::vector<std::string> first =
        Raw("[{\"name\": \"dmg\", \"pipelined\": true, \"requests\": [" +
            Req("Connect", "qhome://S0", 1, alice, "{}", false) + ", " +
            Req("OpenFile", "/alice/up.tmp", 2, alice, R"({"dix": "5", "rws-mode": "65"})") + ", " +
            write(3, 'a', "good") + ", " + write(4, 'b', "bad") + ", " + close + ", " + move + "]}]");
    ASSERT_EQ(first.size(), 5u) << testing::PrintToString(first);
    const char* const expected[] = {"dmg 200 OK", "dmg 200 OK", "dmg 0 ", "dmg 0 ", "dmg 0 "};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(first[i].substr(0, std::strlen(expected[i])), expected[i]) << i << ": " << first[i];
    EXPECT_FALSE(std::filesystem::exists(home + "/up.bin"));
    EXPECT_TRUE(std::filesystem::exists(home + "/up.tmp"));

    const std::vector<std::string> again = Raw("[" + Case("dmg", {write(4, 'b', "good"), close, move}) + "]");
    ASSERT_EQ(again.size(), 3u) << testing::PrintToString(again);
    const char* const resent[] = {"dmg 200 OK", "dmg 200 OK", "dmg 201 Moved"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(again[i].substr(0, std::strlen(resent[i])), resent[i]) << i << ": " << again[i];
    EXPECT_FALSE(std::filesystem::exists(home + "/up.tmp"));
    const std::string got = krservertest::ReadFile(home + "/up.bin");
    EXPECT_TRUE(got == std::string(kBlock, 'a') + std::string(kBlock, 'b')) << got.size();
}

// A positioned read old enough to have given up its stored body is read again for its resend:
// the resent answers, old and new, carry the bytes the first ones did.
TEST_F(FilePort, ResentReadsGetTheirBytesWhetherKeptOrReadAgain) {
    std::string data;
    for (int block = 0; block < 6; ++block)
        data += std::string(65536, static_cast<char>('a' + block));
    testutil::WriteAll(m_server.Folder() + "/homes/alice/blocks.bin", data);
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    std::vector<std::string> requests = {
        Req("Connect", "qhome://S0", 1, alice, "{}", false),
        Req("OpenFile", "/alice/blocks.bin", 2, alice, R"({"dix": "9"})", false)};
    auto read = [&](int seq) {
        return Req("ReadBufPosn", "", seq, alice,
                   R"({"dix": "9", "position": ")" + std::to_string((seq - 3) * 65536) +
                       R"(", "length": "65536"})");
    };
    for (int seq = 3; seq <= 8; ++seq)
        requests.push_back(read(seq));
    for (int seq : {3, 5, 7, 8})
        requests.push_back(read(seq));
    const std::vector<std::string> lines = Raw("[" + Case("r", requests) + "]");
    ASSERT_EQ(lines.size(), 10u) << testing::PrintToString(lines);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].substr(0, 16), "r 200 SendingBuf") << lines[i];
        std::string md5 = A(NerMd5Hex(data.data() + i * 65536, 65536));
        for (char& c : md5)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lines[i].substr(lines[i].size() - 32), md5) << i;
    }
    EXPECT_EQ(lines[6], lines[0]);
    EXPECT_EQ(lines[7], lines[2]);
    EXPECT_EQ(lines[8], lines[4]);
    EXPECT_EQ(lines[9], lines[5]);
}

// With RequestAuthentication = No a local ordinary account goes without a login; an
// administrator, and a name no account has, still log in.
TEST_F(FilePort, WithoutRequiredLoginsAdministratorsStillLogIn) {
    m_server.m_extraSettings.push_back("RequestAuthentication = No");
    ASSERT_TRUE(m_server.Start());
    std::vector<Row> rows = {
        {"alice", {Req("Connect", "qhome://S0", 1, "", R"({"user": "alice"})")}, "200 Connected"},
        {"boss", {Req("Connect", "file:///", 1, "", R"({"user": "boss"})")}, "401 Unauthorized"},
        {"nobody", {Req("Connect", "file:///", 1, "", R"({"user": "nobody"})")}, "401 Unauthorized"},
        {"boss-login",
         {Req("Connect", "file:///", 1, "boss:" + Password("boss"), R"({"user": "boss"})")},
         "200 Connected"},
    };
    std::string json = "[";
    for (const Row& row : rows)
        json += (json.size() > 1 ? ",\n" : "") + std::string("{\"name\": \"") + row.name +
                "\", \"requests\": [" + row.requests[0] + "]}";
    const std::vector<std::string> lines = Raw(json + "]");
    ASSERT_EQ(lines.size(), rows.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string prefix = rows[i].name + " " + rows[i].expected;
        EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
    }
}

// Blocks written and read through descriptors; the new file belongs to the account's system
// user, and the server refuses a read larger than a block may be.
// Each request's head, every header in it, is logged at the debug level only: at the level
// krcli runs at, an upload of many small files would log more than it sends. The head shows the
// body's digest over plain krtp; over krtps, whose connection authenticates every byte, the body
// goes without one, and arrives all the same.
TEST_F(FilePort, RequestHeadsAreLoggedAtTheDebugLevelOnly) {
    ASSERT_TRUE(m_server.Start());
    const int32_t level = NER::g_nLogLevel.load();
    const struct {
        int32_t level;
        bool tls;
        bool logged;
    } cases[] = {{2, false, false}, {3, false, false}, {3, true, false}, {4, false, true}, {4, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + (c.tls ? " krtps" : " krtp"));
        NER::g_nLogLevel = c.level;
        MessageSink sink;
        NER::KrspFileSys fs;
        ASSERT_TRUE(Connect(fs, "alice", "qhome://S0", c.tls, "", &sink)) << N(m_t);
        const std::string data = "a small file";
        ASSERT_TRUE(
            fs.OpenFile(7, u"/alice/head.txt", NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t))
            << N(m_t);
        ASSERT_TRUE(fs.WriteBufPosn(7, 0, data.data(), static_cast<DWORD>(data.size()), m_e, m_t)) << N(m_t);
        ASSERT_TRUE(fs.CloseFile(7, m_e, m_t)) << N(m_t);
        fs.Disconnect();
        EXPECT_EQ(krservertest::ReadFile(m_server.Folder() + "/homes/alice/head.txt"), data);
        EXPECT_EQ(sink.m_messages.find("CReq-> ") != std::string::npos, c.logged) << sink.m_messages;
        if (!c.logged)
            continue;
        const size_t head = sink.m_messages.find("POST /WriteBufPosn h=[");
        ASSERT_NE(head, std::string::npos) << sink.m_messages;
        const std::string line = sink.m_messages.substr(head, sink.m_messages.find('\n', head) - head);
        EXPECT_EQ(line.find("x-ner-content-md5: ") != std::string::npos, !c.tls) << line;
    }
    NER::g_nLogLevel = level;
}

TEST_F(FilePort, AHomeUserWritesAndReadsThroughDescriptors) {
    ASSERT_TRUE(m_server.Start());
    NER::KrspFileSys fs;
    ASSERT_TRUE(Connect(fs, "alice", "qhome://S0")) << N(m_t);
    const std::string data = "first block|second block";
    ASSERT_TRUE(fs.OpenFile(7, u"/alice/new.bin", NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t))
        << N(m_t);
    ASSERT_TRUE(fs.WriteBufPosn(7, 0, data.data(), static_cast<DWORD>(data.size()), m_e, m_t)) << N(m_t);
    LONGLONG position = 0;
    ASSERT_TRUE(fs.GetFilePosn(7, position, m_e, m_t)) << N(m_t);
    EXPECT_EQ(position, static_cast<LONGLONG>(data.size()));
    ASSERT_TRUE(fs.SetFileLength(7, 11, m_e, m_t)) << N(m_t);
    ASSERT_TRUE(fs.CloseFile(7, m_e, m_t)) << N(m_t);
    const std::string path = m_server.Folder() + "/homes/alice/new.bin";
    EXPECT_EQ(krservertest::ReadFile(path), "first block");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kDaemon);

    ASSERT_TRUE(fs.OpenFile(3, u"/alice/new.bin", NER::kKrOpenRead, m_e, m_t)) << N(m_t);
    char buffer[64] = {};
    DWORD got = 0;
    ASSERT_TRUE(fs.ReadBufPosn(3, 6, buffer, sizeof buffer, got, m_e, m_t)) << N(m_t);
    EXPECT_EQ(std::string(buffer, got), "block");
    CStringA crc;
    ASSERT_TRUE(fs.ReadBufCrcPosn(3, 0, crc, 5, got, m_e, m_t)) << N(m_t);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(A(crc), A(NerMd5Hex(CStringA("first"))));
    ASSERT_TRUE(fs.Ping(m_e, m_t)) << N(m_t);
    ASSERT_TRUE(fs.CloseFile(3, m_e, m_t)) << N(m_t);
    // A write through a descriptor may not leave the home either.
    EXPECT_FALSE(
        fs.OpenFile(4, u"/alice/out/planted.txt", NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t));
    fs.Disconnect();

    const std::string alice = "alice:" + Password("alice");
    const std::string open = Req("OpenFile", "/alice/doc.txt", 2, alice, R"({"dix": "9"})", false);
    auto row = [&](const std::string& name, const std::string& headers,
                   const std::string& verb = "ReadBufPosn") {
        return "{\"name\": \"" + name + "\", \"requests\": [" +
               Req("Connect", "qhome://S0", 1, alice, "{}", false) + ", " + open + ", " +
               Req(verb, "", 3, alice, headers) + "]}";
    };
    const std::vector<std::string> lines =
        Raw("[" + row("16MiB", R"({"dix": "9", "position": "0", "length": "16777216"})") + ", " +
            row("above", R"({"dix": "9", "position": "0", "length": "16777217"})") + ", " +
            row("4GiB", R"({"dix": "9", "position": "0", "length": "4294967295"})") + ", " +
            row("bad-dix", R"({"dix": "9x", "position": "0", "length": "4"})") + ", " +
            row("no-length", R"({"dix": "9", "position": "0"})") + ", " +
            row("rw-3", R"({"dix": "8", "rws-mode": "3"})", "OpenFile") + ", " +
            row("disposition-12", R"({"dix": "8", "rws-mode": "12"})", "OpenFile") + "]");
    const std::vector<std::string> expected = {
        "16MiB 200 SendingBuf",
        "above 400 length 16777217 above the largest block, 16777216 bytes",
        "4GiB 400 length 4294967295 above the largest block",
        "bad-dix 400 bad UInt64(A) number in dix: 9x",
        "no-length 400 no length",
        "rw-3 400 bad RW mode",
        "disposition-12 400 bad open disposition",
    };
    ASSERT_EQ(lines.size(), expected.size()) << testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << lines[i];
}

// A writer's close may carry the file's times, which the server sets before the handle goes;
// a time that is not a 32-bit count above 0 refuses the close, and the handle goes all the same
// (a write after it finds nothing open).
TEST_F(FilePort, ACloseSetsTheTimesItCarriesAndRefusesBadOnes) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    struct Case {
        const char* name;
        const char* times; // the close's time headers, a JSON object's inside
        const char* answer;
        time_t mtime;      // the file's time after the close; 0: the moment it was written
    } cases[] = {
        {"mod", R"("mod-time": "1600000000")", "200 OK", 1600000000},
        {"mod-and-cre", R"("mod-time": "1600000123", "cre-time": "1500000000")", "200 OK", 1600000123},
        {"largest", R"("mod-time": "4294967295")", "200 OK", 4294967295},
        {"none", "", "200 OK", 0},
        {"zero", R"("mod-time": "0")", "400 bad time with the close: 0", 0},
        {"cre-zero", R"("mod-time": "1600000000", "cre-time": "0")", "400 bad time with the close: 0", 0},
        {"above-32-bits", R"("mod-time": "4294967296")", "400 bad mod-time: 4294967296", 0},
        {"not-a-number", R"("mod-time": "16x")", "400 bad mod-time", 0},
        {"negative", R"("mod-time": "-5")", "400 bad mod-time", 0},
        {"cre-alone", R"("cre-time": "1500000000")", "400 no mod-time", 0},
        {"cre-not-a-number", R"("mod-time": "1600000000", "cre-time": "x")", "400 bad cre-time", 0},
    };
    std::string json = "[";
    for (const Case& c : cases) {
        const std::string times = *c.times ? std::string(", ") + c.times : "";
        json += std::string(json.size() > 1 ? ", " : "") + "{\"name\": \"" + c.name + "\", \"requests\": [" +
                Req("Connect", "qhome://S0", 1, alice, "{}", false) + ", " +
                Req("OpenFile", std::string("/alice/t-") + c.name, 2, alice, R"({"dix": "5", "rws-mode": "65"})",
                    false) +
                ", " + Req("WriteBuf", "", 3, alice, R"({"dix": "5"})", false, ", \"body\": \"some bytes\"") +
                ", " + Req("CloseFile", "", 4, alice, "{\"dix\": \"5\"" + times + "}") + ", " +
                Req("WriteBuf", "", 5, alice, R"({"dix": "5"})", true, ", \"body\": \" more\"") + "]}";
    }
    const std::vector<std::string> lines = Raw(json + "]");
    ASSERT_EQ(lines.size(), 2 * std::size(cases)) << testing::PrintToString(lines);
    const time_t before = ::time(nullptr) - 600;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name = c.name;
        EXPECT_EQ(lines[2 * i].substr(0, name.size() + 1 + std::strlen(c.answer)), name + " " + c.answer)
            << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1].substr(0, name.size() + 4), name + " 500") << "the handle stayed open";
        const std::string path = m_server.Folder() + "/homes/alice/t-" + name;
        EXPECT_EQ(krservertest::ReadFile(path), "some bytes") << name;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << name;
        if (c.mtime != 0)
            EXPECT_EQ(st.st_mtime, c.mtime) << name;
        else
            EXPECT_GT(st.st_mtime, before) << name;
    }
}

// Two accounts alternating on one connection each act as their own system user: alice's files
// belong to daemon, the administrator's (who does not impersonate) to root.
TEST_F(FilePort, AccountsAlternatingOnOneConnectionActAsThemselves) {
    ASSERT_TRUE(m_server.Start());
    const std::string alice = "alice:" + Password("alice");
    const std::string boss = "boss:" + Password("boss");
    const std::string home = m_server.Folder() + "/homes/alice";
    auto write = [&](const std::string& auth, const std::string& session, const std::string& path, int seq) {
        const std::string s = ", \"session\": \"" + session + "\"";
        return Req("OpenFile", path, seq, auth, R"({"dix": "1", "rws-mode": "65"})", false, s) + ", " +
               Req("WriteBufPosn", "", seq + 1, auth, R"({"dix": "1", "position": "0"})", true,
                   s + ", \"body\": \"" + session + "\"") +
               ", " + Req("CloseFile", "", seq + 2, auth, R"({"dix": "1"})", false, s);
    };
    const std::string json = "[{\"name\": \"one\", \"requests\": [" +
                             Req("Connect", "qhome://S0", 1, alice, "{}", false, R"(, "session": "a")") +
                             ", " + Req("Connect", "file:///", 1, boss, "{}", false, R"(, "session": "b")") +
                             ", " + write(alice, "a", "/alice/first.txt", 2) + ", " +
                             write(boss, "b", home + "/boss.txt", 2) + ", " +
                             write(alice, "a", "/alice/second.txt", 5) + "]}]";
    const std::vector<std::string> lines = Raw(json);
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(0, 10), "one 200 OK") << line;
    struct Case {
        const char* file;
        uid_t owner;
    } cases[] = {{"first.txt", kDaemon}, {"boss.txt", 0}, {"second.txt", kDaemon}};
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(::lstat((home + "/" + c.file).c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_uid, c.owner) << c.file;
    }
}

// An administrator's tunnel carries bytes both ways to an end point on this computer.
TEST_F(FilePort, AnAdministratorsTunnelCarriesBytes) {
    ASSERT_TRUE(m_server.Start());
    const int echoPort = krservertest::FreeLoopbackPort();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(echoPort));
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread echo([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        ssize_t n;
        while (c >= 0 && (n = ::recv(c, buffer, sizeof buffer, 0)) > 0)
            ::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (c >= 0)
            ::close(c);
    });

    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_port = htons(static_cast<uint16_t>(m_server.FilePort()));
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string login = A(NerBase64Encode(CStringA(("boss:" + Password("boss")).c_str())));
    const std::string request =
        "POST /BuildTcpTunnel HTTP/1.1\r\nHost: x\r\nuri: 127.0.0.1:" + std::to_string(echoPort) +
        "\r\nx-ner-session: t1\r\nx-ner-seqno: 1\r\nuser: boss\r\nAuthorization: Basic " + login +
        "\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(::send(c, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1)
        head += ch;
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
    const std::string payload = "bytes through the tunnel";
    ASSERT_EQ(::send(c, payload.data(), payload.size(), MSG_NOSIGNAL), static_cast<ssize_t>(payload.size()));
    std::string back;
    char buffer[256];
    while (back.size() < payload.size()) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        back.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(back, payload);
    // The tunnel holds its session: another request of the session, on another connection, is
    // told the session is busy instead of waiting for it.
    const std::vector<std::string> busy =
        Raw("[{\"name\": \"busy\", \"requests\": [" +
            Req("GetInfo", "/", 2, "boss:" + Password("boss"), "{}", true, R"(, "session": "t1")") + "]}]");
    ASSERT_EQ(busy.size(), 1u) << testing::PrintToString(busy);
    const std::string said = "busy 518 End Server is already processing this Request in this Session |";
    EXPECT_EQ(busy[0].substr(0, said.size()), said);
    ::close(c);
    echo.join();
    ::close(listener);
}

// An account deleted through the Manage port loses its sessions: the next request of one is
// refused, and the server says it ended the session.
TEST_F(FilePort, ADeletedAccountsSessionIsRefusedAtItsNextRequest) {
    ASSERT_TRUE(m_server.Start());
    const std::string bob = "bob:" + Password("bob");
    const std::string s = R"(, "session": "kept")";
    const std::vector<std::string> before =
        Raw("[" +
            Case("before", {Req("Connect", "qhome://S0", 1, bob, "{}", false, s),
                            Req("GetInfo", "/bob/secret.txt", 2, bob, "{}", true, s)}) +
            "]");
    ASSERT_EQ(before.size(), 1u) << testing::PrintToString(before);
    EXPECT_EQ(before[0].substr(0, 23), "before 200 SendingInfo ") << before[0];

    testpeer::TestProgram curl;
    std::string error;
    ASSERT_TRUE(curl.Start({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60", "-X",
                            "Manage", "-H", "manage-method: DeleteUser", "-H", "userid: bob", "--digest",
                            "-u", "boss:" + Password("boss"),
                            "http://127.0.0.1:" + std::to_string(m_server.ManagePort()) + "/"},
                           &error))
        << error;
    std::string code;
    curl.ReadLine(code, 60000);
    EXPECT_EQ(curl.Wait(60000), 0);
    ASSERT_EQ(code, "200");

    const std::vector<std::string> after =
        Raw("[" + Case("after", {Req("GetInfo", "/bob/secret.txt", 3, bob, "{}", true, s)}) + "]");
    ASSERT_EQ(after.size(), 1u) << testing::PrintToString(after);
    EXPECT_EQ(after[0].substr(0, 10), "after 401 ") << after[0];
    EXPECT_TRUE(m_server.WaitFor("Delete Session: account gone: kept"));
}

// On a clock moved forward (libfaketime reads the offset from a file at every call) an idle
// session's file system is put to sleep after three minutes and woken by the next request; after
// three hours the session ends, and its next request finds no file system.
TEST_F(FilePort, IdleSessionsSleepThenEndOnAMovedClock) {
    std::string library;
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
          "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1"})
        if (::access(candidate, R_OK) == 0)
            library = candidate;
    ASSERT_FALSE(library.empty()) << "libfaketime is missing (tools/install-deps installs faketime)";
    const std::string clock = m_server.Folder() + "/clock.rc";
    testutil::WriteAll(clock, "+0\n");
    std::string asan = "verify_asan_link_order=0:detect_leaks=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"))
        asan = std::string(old) + ":" + asan;
    ASSERT_TRUE(m_server.Start({}, {"LD_PRELOAD=" + library, "FAKETIME_TIMESTAMP_FILE=" + clock,
                                    "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                    "ASAN_OPTIONS=" + asan}));
    const std::string alice = "alice:" + Password("alice");
    const std::string s = R"(, "session": "idle")";
    auto one = [&](const std::string& request) {
        const std::vector<std::string> lines = Raw("[" + Case("r", {request}) + "]");
        return lines.size() == 1 ? lines[0] : testing::PrintToString(lines);
    };
    EXPECT_EQ(one(Req("Connect", "qhome://S0", 1, alice, "{}", true, s)).substr(0, 15), "r 200 Connected");

    testutil::WriteAll(clock, "+200\n");
    EXPECT_TRUE(m_server.WaitFor("Sleeping Session: Inactive (Receiver): Cleanup: idle", 30000))
        << m_server.Output();
    EXPECT_EQ(one(Req("GetInfo", "/alice/doc.txt", 2, alice, "{}", true, s)).substr(0, 17),
              "r 200 SendingInfo");

    testutil::WriteAll(clock, "+11300\n");
    EXPECT_TRUE(m_server.WaitFor("Deleting Session: Inactive (Receiver): Cleanup: idle", 30000))
        << m_server.Output();
    EXPECT_EQ(one(Req("GetInfo", "/alice/doc.txt", 3, alice, "{}", true, s)).substr(0, 48),
              "r 500 File System Not Connected for verb GetInfo");
}

namespace {

// curl's body and status ("<body> <code>"), logged in with Digest.
std::string CurlStats(int port, const std::string& credentials, const std::string& path) {
    testpeer::TestProgram curl;
    std::string error;
    if (!curl.Start({"curl", "-s", "-S", "--max-time", "60", "--digest", "-u", credentials, "-o", "-", "-w",
                     " %{http_code}", "http://127.0.0.1:" + std::to_string(port) + path},
                    &error))
        return "cannot start curl: " + error;
    std::string line, out;
    while (curl.ReadLine(line, 60000))
        out += line + "\n";
    curl.Wait(60000);
    return out;
}

} // namespace

TEST_F(FilePort, OnlyAdministratorsReadTheStatisticsPages) {
    const std::string limited = m_server.Folder() + "/limited-password";
    testutil::WriteAll(limited, "Limited-Pass-9\n");
    ASSERT_EQ(::chmod(limited.c_str(), 0600), 0);
    m_server.m_extraSettings.push_back("LimitedAccountPasswordFile = \"" + limited + "\"");
    ASSERT_TRUE(m_server.Start());
    const int port = m_server.FilePort();
    const std::string admin = "boss:" + Password("boss");
    struct Page {
        const char* path;
        const char* shows;
    };
    const Page pages[] = {
        {"/krtp-stats", "<tr><td>Server Running</td>"},
        {"/KRTP-Stats", "<tr><td>Processed Requests</td>"},
        // The thread serving the page is one of the live and working threads.
        {"/krtp-stats/threads-live", "<td>GET /krtp-stats/threads-live</td>"},
        {"/krtp-stats/threads-work", "<td>GET /krtp-stats/threads-work</td>"},
        {"/krtp-stats/direct-sessions", "<p>Main Sessions: "},
        {"/krtp-stats/forwarder-sessions", "Forwarder Sessions: 0"},
    };
    for (const Page& p : pages) {
        const std::string out = CurlStats(port, admin, p.path);
        EXPECT_NE(out.find("<html><head><title>Korvelan Server Status</title>"), std::string::npos)
            << p.path << out;
        EXPECT_NE(out.find(p.shows), std::string::npos) << p.path << "\n" << out;
        EXPECT_EQ(out.substr(out.size() - 5), " 200\n") << p.path << out;
    }
    // Logged in, but no administrator: an ordinary account and the limited one.
    for (const std::string& who : {"bob:" + Password("bob"), std::string("crhssra-xvpd:Limited-Pass-9")}) {
        const std::string out = CurlStats(port, who, "/krtp-stats");
        EXPECT_EQ(out.substr(out.size() - 5), " 403\n") << who << out;
        EXPECT_EQ(out.find("Server Running"), std::string::npos) << who << out;
    }
    const std::string wrong = CurlStats(port, "boss:wrong", "/krtp-stats");
    EXPECT_EQ(wrong.substr(wrong.size() - 5), " 401\n") << wrong;
}

// A folder inside the server is shown once, as the URL gave it: the server part of the URL the
// server connected with, then the root folder (not the whole URL and the folder again), and the
// files still go to that folder.
TEST_F(FilePort, AFolderOfTheServerIsShownOnceAsTheUrlGaveIt) {
    ASSERT_TRUE(m_server.Start());
    const std::string t = m_server.Folder();
    const std::string server = "krtp://127.0.0.1:" + std::to_string(m_server.FilePort());
    struct Case {
        const char* user;
        std::string path;     // after the server's "/"
        const char* item;     // a file of the folder
        std::string onServer; // where it lies
    } cases[] = {
        {"alice", "qhome://S0/alice", "/doc.txt", t + "/homes/alice/doc.txt"},
        {"alice", "qhome://S0/alice/sub", "/inner.txt", t + "/homes/alice/sub/inner.txt"},
        {"boss", "file://" + t + "/sentinel", "/keep.txt", t + "/sentinel/keep.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NER::KrspFileSys fs;
        ASSERT_TRUE(Connect(fs, c.user, c.path)) << N(m_t);
        EXPECT_EQ(N(fs.MakeFullUrl(u"")), server + "/" + c.path);
        EXPECT_EQ(N(fs.MakeFullUrl(W(c.item))), server + "/" + c.path + c.item);
        EXPECT_EQ(N(fs.GetRootUrlPrefix() + fs.GetNativePath()), server + "/" + c.path);
        NerFileInfo info;
        ASSERT_TRUE(fs.GetInfo(W(c.item), info, m_e, m_t)) << N(m_t);
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(krservertest::ReadFile(c.onServer).size()));
        fs.Disconnect();
    }
}
