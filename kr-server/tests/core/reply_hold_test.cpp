// The answers a file-port connection holds: nothing leaves before the flush that makes the
// changes they report durable, the answers of many changes share one flush, answers that
// report no change need none, a failed flush drops every held answer and ends their sessions,
// and the verbs' closes on a local volume leave their sync to the flush.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>
#include <string>

#include "kr-server/core/access-log.h"
#include "kr-server/core/reply-hold.h"
#include "kr-server/tests/support/access_log_folder.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace {

std::atomic<int> g_flushes{0};
std::atomic<int> g_flushError{0};

int CountingFlush(int) {
    ++g_flushes;
    return g_flushError.load();
}

class ReplyHold : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(40000);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_sock.Attach(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address, 5, 5);
        m_peer = fds[1];
        ::fcntl(m_peer, F_SETFL, ::fcntl(m_peer, F_GETFL) | O_NONBLOCK);
        g_flushes = 0;
        g_flushError = 0;
        KrSetVolumeFlushHookForTesting(&CountingFlush);
        m_fs = new NER::WinFileSys();
        NER::KrConnectInfo conn;
        conn.m_sUrl = NER::NerUtf8ToWide(CStringA(("file://" + m_tmp.Path()).c_str()));
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_fs->Connect(conn, nullptr, e, t)) << NER::NerWideToUtf8(t).GetString();
    }
    void TearDown() override {
        KrSetVolumeFlushHookForTesting(nullptr);
        ::close(m_peer);
    }
    // One request's answer, as a verb of the kind leaves it; run carries out the verb's work
    // on the file system, where the test needs it done.
    void Answer(const std::string& verb, int* pEnded = nullptr, const std::function<void()>& run = {}) {
        m_held->Hold(m_sock);
        m_held->BeginVerb(m_fs.Get());
        if (run)
            run();
        m_held->EndVerb(CStringA(verb.c_str()), [pEnded] {
            if (pEnded != nullptr)
                ++*pEnded;
        });
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_sock.SendString(CStringA(("answer of " + verb + "\n").c_str()), e, t));
        ASSERT_TRUE(m_sock.Flush(e, t));
    }
    std::string Arrived() {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_peer, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

    testutil::TempFolder m_tmp{"kr-reply-hold"};
    NER::NerSocket m_sock;
    int m_peer = -1;
    NER::KrFileSysPtr m_fs;
    // A fresh one stands for a new connection.
    std::unique_ptr<KrHeldReplies> m_held = std::make_unique<KrHeldReplies>();
};

TEST_F(ReplyHold, TheAnswersOfManyChangesLeaveTogetherAfterOneFlush) {
    for (int i = 0; i < 20; ++i) {
        Answer("OpenFileEx");
        Answer("WriteBuf");
        Answer("SetFileModTimeByHandle");
        Answer("CloseFile");
        Answer("MoveFileEx");
    }
    EXPECT_EQ(Arrived(), "");
    EXPECT_EQ(g_flushes.load(), 0);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_held->Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
    const std::string got = Arrived();
    EXPECT_EQ(got.rfind("answer of OpenFileEx\n", 0), 0u);
    EXPECT_EQ(got.size(),
              20 * std::string("answer of OpenFileEx\nanswer of WriteBuf\nanswer of "
                               "SetFileModTimeByHandle\nanswer of CloseFile\nanswer of MoveFileEx\n")
                       .size());
    // The next group starts afresh.
    Answer("GetInfo");
    ASSERT_TRUE(m_held->Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
    EXPECT_EQ(Arrived(), "answer of GetInfo\n");
}

// A large upload: the answers of its writes go out each time the pipeline runs dry without a
// flush of the volume; its close's answer waits for one.
TEST_F(ReplyHold, AnUploadsWritesWaitForNoFlushItsCloseDoes) {
    DWORD e = 0;
    CStringW t;
    for (int round = 0; round < 5; ++round) {
        Answer("WriteBufPosnEx");
        Answer("WriteBuf");
        ASSERT_TRUE(m_held->Release(m_sock, e, t));
    }
    EXPECT_EQ(g_flushes.load(), 0);
    EXPECT_EQ(Arrived().size(), 5 * std::string("answer of WriteBufPosnEx\nanswer of WriteBuf\n").size());
    Answer("SetFileModTimeByHandle");
    Answer("CloseFile");
    ASSERT_TRUE(m_held->Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
    EXPECT_EQ(Arrived(), "answer of SetFileModTimeByHandle\nanswer of CloseFile\n");
}

TEST_F(ReplyHold, AFailedFlushDropsTheAnswersAndEndsTheirSessions) {
    int ended = 0;
    Answer("OpenFileEx", &ended);
    Answer("CloseFile", &ended);
    Answer("GetInfo", &ended);
    g_flushError = EIO;
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(m_held->Release(m_sock, e, t));
    EXPECT_NE(NER::NerWideToUtf8(t).Find("Cannot flush the changes to the disk"), -1);
    EXPECT_EQ(Arrived(), "");
    // Once for each answer that promised a change.
    EXPECT_EQ(ended, 2);
}

TEST_F(ReplyHold, ACloseWhileTheAnswerIsHeldLeavesItsSyncToTheFlush) {
    auto* local = static_cast<NER::WinFileSys*>(m_fs.Get());
    m_held->Hold(m_sock);
    m_held->BeginVerb(m_fs.Get());
    EXPECT_TRUE(local->m_bCloseUnsynced);
    m_held->EndVerb("CloseFile", nullptr);
    EXPECT_FALSE(local->m_bCloseUnsynced);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_held->Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
}

TEST_F(ReplyHold, HoldingGoesOnOnlyWhileMoreInputIsHere) {
    Answer("CloseFile");
    EXPECT_FALSE(m_held->KeepHolding(m_sock));
    ASSERT_EQ(::write(m_peer, "P", 1), 1);
    EXPECT_TRUE(m_held->KeepHolding(m_sock));
    // A few hundred answers are enough: a client that does not read while it sends would wait
    // on a full buffer.
    for (int i = 0; i < 300; ++i)
        Answer("WriteBuf");
    EXPECT_FALSE(m_held->KeepHolding(m_sock));
}

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// The requests' lines reach the access log together, before the answers of their group go out,
// also when the flush fails and the answers are dropped: each request keeps its line.
TEST_F(ReplyHold, TheAccessLinesOfAGroupGoOutTogetherBeforeItsAnswers) {
    const krservertest::AccessLogFolder log(m_tmp.Path("access"));
    auto request = [&](const char* verb) {
        m_held->Hold(m_sock);
        KrServerAccessLog().Write("File", "127.0.0.1", "bench", "/d/f.dat", verb);
        Answer(verb);
    };
    const char* const verbs[] = {"OpenFileEx", "WriteBuf", "SetFileModTimeByHandle", "CloseFile",
                                 "MoveFileEx"};
    DWORD e = 0;
    CStringW t;
    for (int group = 0; group < 2; ++group) {
        SCOPED_TRACE(group);
        for (const char* verb : verbs)
            request(verb);
        EXPECT_EQ(CountOf(log.Lines(), "u=bench"), 5u * group)
            << "gathered while the answers are held";
        EXPECT_EQ(Arrived(), "");
        ASSERT_TRUE(m_held->Release(m_sock, e, t));
        const std::string lines = log.Lines();
        EXPECT_EQ(CountOf(lines, "u=bench"), 5u * (group + 1)) << lines;
        for (const char* verb : verbs)
            EXPECT_EQ(CountOf(lines, std::string("/d/f.dat ") + verb), static_cast<size_t>(group + 1))
                << verb;
        EXPECT_EQ(CountOf(Arrived(), "answer of "), 5u);
    }
    request("CloseFile");
    g_flushError = EIO;
    EXPECT_FALSE(m_held->Release(m_sock, e, t));
    EXPECT_EQ(Arrived(), "");
    EXPECT_EQ(CountOf(log.Lines(), "u=bench"), 11u);
    // A line written while no connection holds the log goes out at once.
    KrServerAccessLog().Write("File", "127.0.0.1", "bench", "/alone", "GetInfo");
    EXPECT_EQ(CountOf(log.Lines(), "/alone GetInfo"), 1u);
}

// Each fsync of a file or folder instead of the volume's flush: which inode, and whether any
// answer had reached the client by then.
struct ItemFlush {
    std::pair<dev_t, ino_t> inode;
    bool answered = false;
};
std::vector<ItemFlush> g_itemFlushes;
int g_peerForFlush = -1;
std::atomic<int> g_itemFlushError{0};

int RecordingItemFlush(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    char c;
    const bool answered = ::recv(g_peerForFlush, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    g_itemFlushes.push_back({{st.st_dev, st.st_ino}, answered});
    return g_itemFlushError.load();
}

class ReplyHoldItems : public ReplyHold {
protected:
    void SetUp() override {
        ReplyHold::SetUp();
        g_itemFlushes.clear();
        g_itemFlushError = 0;
        g_peerForFlush = m_peer;
        KrSetItemFlushHookForTesting(&RecordingItemFlush);
        std::filesystem::create_directories(m_tmp.Path("in"));
        std::filesystem::create_directories(m_tmp.Path("out"));
    }
    void TearDown() override {
        KrSetItemFlushHookForTesting(nullptr);
        ReplyHold::TearDown();
    }
    void Do(bool ok, const char* what) {
        EXPECT_TRUE(ok) << what << ": " << NER::NerWideToUtf8(m_t).GetString();
    }
    // Blocks of 64 KiB that make a file large enough to be synced on its own.
    static constexpr size_t kLarge = 16;
    // The verbs of one upload into path: the file made, written in blocks and closed.
    void Upload(const std::u16string& path, size_t nBlocks) {
        const std::string block(64 * 1024, 'k');
        Answer("OpenFileEx", nullptr, [&] {
            Do(m_fs->OpenFile(7, path.c_str(), NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t),
               "open");
        });
        for (size_t i = 0; i < nBlocks; ++i)
            Answer("WriteBuf", nullptr, [&] {
                Do(m_fs->WriteBuf(7, block.data(), static_cast<DWORD>(block.size()), m_e, m_t), "write");
            });
        Answer("CloseFile", nullptr, [&] { Do(m_fs->CloseFile(7, m_e, m_t), "close"); });
    }
    std::pair<dev_t, ino_t> Inode(const std::string& rel) {
        struct stat st {};
        EXPECT_EQ(::stat(m_tmp.Path(rel).c_str(), &st), 0) << rel;
        return {st.st_dev, st.st_ino};
    }
    DWORD m_e = 0;
    CStringW m_t;
};

// What the server acknowledged is durable by the path taken: before any answer goes, on a
// connection that writes large files, an fsync of every file the group wrote or made and of
// every folder it made a name in, and only those; or, where the changes are more, others or
// small files, the volume's flush.
TEST_F(ReplyHoldItems, TheAnswersWaitForAnFsyncOfEachItemTheGroupChanged) {
    struct Case {
        const char* name;
        std::function<void()> verbs;
        std::vector<std::string> synced; // the files and folders, relative to the root
        int volumeFlushes;
        bool afterLargeFile = true; // the connection closed a large file just before
    };
    const std::vector<Case> cases = {
        {"the first file of a connection: the volume",
         [this] { Upload(u"/in/first.bin", kLarge); },
         {},
         1,
         false},
        {"the first file of a connection, its open answered alone: the volume for the open, the file's "
         "own fsync for its close",
         [this] {
             Answer("OpenFileEx", nullptr, [&] {
                 Do(m_fs->OpenFile(7, u"/in/alone.bin", NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e,
                                   m_t),
                    "open");
             });
             ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t));
             EXPECT_TRUE(g_itemFlushes.empty());
             Arrived();
             const std::string block(64 * 1024 * kLarge, 'a');
             Answer("WriteBuf", nullptr, [&] {
                 Do(m_fs->WriteBuf(7, block.data(), static_cast<DWORD>(block.size()), m_e, m_t), "write");
             });
             Answer("CloseFile", nullptr, [&] { Do(m_fs->CloseFile(7, m_e, m_t), "close"); });
         },
         {"in/alone.bin"},
         1,
         false},
        {"one big file", [this] { Upload(u"/in/big.bin", 64); }, {"in/big.bin", "in"}, 0},
        {"a file renamed into place",
         [this] {
             Upload(u"/in/.part", kLarge);
             Answer("MoveFileEx", nullptr,
                    [&] { Do(m_fs->MoveFile(u"/in/.part", u"/out/final", m_e, m_t), "move"); });
         },
         {"out/final", "in", "out"},
         0},
        {"a new folder with a file",
         [this] {
             Answer("MakeFolderEx", nullptr, [&] { Do(m_fs->MakeFolder(u"/new", m_e, m_t), "mkdir"); });
             Upload(u"/new/f", kLarge);
         },
         {"new", ".", "new/f"},
         0},
        {"a folder moved by MoveFile",
         [this] {
             std::filesystem::create_directories(m_tmp.Path("in/sub"));
             Answer("MoveFile", nullptr,
                    [&] { Do(m_fs->MoveFile(u"/in/sub", u"/out/sub", m_e, m_t), "move"); });
         },
         {"out/sub", "in", "out"},
         0},
        {"a file read: nothing to sync",
         [this] {
             testutil::WriteAll(m_tmp.Path("in/old"), "old");
             Answer("OpenFile", nullptr, [&] {
                 Do(m_fs->OpenFile(8, u"/in/old", NER::kKrOpenRead | NER::kKrOpenExisting, m_e, m_t), "open");
             });
             Answer("CloseFile", nullptr, [&] { Do(m_fs->CloseFile(8, m_e, m_t), "close"); });
         },
         {},
         0},
        {"four large files",
         [this] {
             for (const char16_t* name : {u"/in/f1", u"/in/f2", u"/in/f3", u"/in/f4"})
                 Upload(name, kLarge);
         },
         {"in/f1", "in/f2", "in/f3", "in/f4", "in"},
         0},
        {"one small file: the volume", [this] { Upload(u"/in/small", kLarge - 1); }, {}, 1},
        {"a rename after a small file: the volume",
         [this] {
             Upload(u"/in/.small", 1);
             ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t));
             Arrived();
             Answer("MoveFileEx", nullptr,
                    [&] { Do(m_fs->MoveFile(u"/in/.small", u"/out/small", m_e, m_t), "move"); });
         },
         {},
         2},
        {"many small files: the volume",
         [this] {
             for (int i = 0; i < 12; ++i)
                 Upload(u"/in/s" + std::u16string(1, static_cast<char16_t>(u'a' + i)), 1);
         },
         {},
         1},
        {"a change no verb notes: the volume",
         [this] {
             Upload(u"/in/kept", kLarge);
             testutil::WriteAll(m_tmp.Path("in/gone"), "x");
             Answer("DeleteFileEx", nullptr, [&] { Do(m_fs->DeleteFile(u"/in/gone", m_e, m_t), "delete"); });
         },
         {},
         1},
        {"a close that noted nothing: the volume", [this] { Answer("CloseFile"); }, {}, 1},
    };
    int warm = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.afterLargeFile)
            m_held = std::make_unique<KrHeldReplies>();
        if (c.afterLargeFile) {
            Upload(u"/warm" + std::u16string(1, static_cast<char16_t>(u'a' + warm++)), kLarge);
            ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t));
            Arrived();
        }
        g_flushes = 0;
        g_itemFlushes.clear();
        c.verbs();
        EXPECT_EQ(Arrived(), "");
        ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t)) << NER::NerWideToUtf8(m_t).GetString();
        EXPECT_NE(Arrived(), "");
        EXPECT_EQ(g_flushes.load(), c.volumeFlushes);
        std::set<std::pair<dev_t, ino_t>> want, got;
        for (const std::string& rel : c.synced)
            want.insert(Inode(rel));
        for (const ItemFlush& one : g_itemFlushes) {
            got.insert(one.inode);
            EXPECT_FALSE(one.answered) << "an answer left before its change was synced";
        }
        EXPECT_EQ(got, want);
    }
}

// The file's content is synced before the folders that name it, and a failed fsync drops the
// group's answers and ends their sessions, as a failed flush of the volume does.
TEST_F(ReplyHoldItems, AFailedFsyncDropsTheAnswersAndTheFileGoesBeforeItsFolder) {
    Upload(u"/in/zero", kLarge);
    ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t));
    Arrived();
    g_itemFlushes.clear();
    g_flushes = 0;
    Upload(u"/in/first", kLarge);
    ASSERT_TRUE(m_held->Release(m_sock, m_e, m_t));
    ASSERT_FALSE(g_itemFlushes.empty());
    EXPECT_EQ(g_itemFlushes.back().inode, Inode("in"));
    for (size_t i = 0; i + 1 < g_itemFlushes.size(); ++i)
        EXPECT_EQ(g_itemFlushes[i].inode, Inode("in/first")) << i;
    Arrived();
    int ended = 0;
    Answer("OpenFileEx", &ended, [&] {
        Do(m_fs->OpenFile(9, u"/in/second", NER::kKrOpenWrite | NER::kKrOpenCreateAlways, m_e, m_t), "open");
    });
    const std::string block(64 * 1024 * kLarge, 's');
    Answer("WriteBuf", &ended,
           [&] { Do(m_fs->WriteBuf(9, block.data(), static_cast<DWORD>(block.size()), m_e, m_t), "write"); });
    Answer("CloseFile", &ended, [&] { Do(m_fs->CloseFile(9, m_e, m_t), "close"); });
    g_itemFlushError = EIO;
    EXPECT_FALSE(m_held->Release(m_sock, m_e, m_t));
    EXPECT_NE(NER::NerWideToUtf8(m_t).Find("Cannot flush the changes to the disk"), -1);
    EXPECT_EQ(Arrived(), "");
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(g_flushes.load(), 0);
}

TEST(ReplyHoldVerbs, TheVerbsThatChangeTheDiskWaitForTheFlush) {
    for (const char* verb : {"OpenFile", "OpenFileEx", "CloseFile", "CloseFileEx", "MoveFile", "MoveFileEx",
                             "DeleteFile", "MakeFolder", "CreateLink", "UploadFile", "CopyFileFs",
                             "SetFileModTime", "SetFileLengthByName", "SetAttributes", "SetFileOwnerACL"})
        EXPECT_TRUE(KrVerbChangesDisk(verb)) << verb;
    // Reads, and what goes into an open file: its close promises that.
    for (const char* verb : {"GetInfo",
                             "GetInfoEx",
                             "ListDirEx",
                             "ReadBuf",
                             "ReadBufPosn",
                             "OpenLockedFile",
                             "Connect",
                             "Disconnect",
                             "SetRootDir",
                             "SetFilePosn",
                             "SetLocalSystemUserId",
                             "SimplePing",
                             "GetFileCheckSum",
                             "WriteBuf",
                             "WriteBufPosn",
                             "WriteBufPosnEx",
                             "SetFileModTimeByHandle",
                             "SetFileModTimeByHandleEx",
                             "SetFileLength",
                             "SetFileLengthEx"})
        EXPECT_FALSE(KrVerbChangesDisk(verb)) << verb;
}

} // namespace
