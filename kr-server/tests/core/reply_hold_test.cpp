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
#include <string>

#include "kr-server/core/access-log.h"
#include "kr-server/core/reply-hold.h"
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
    // One request's answer, as a verb of the kind leaves it.
    void Answer(const std::string& verb, int* pEnded = nullptr) {
        m_held.Hold(m_sock);
        m_held.BeginVerb(m_fs.Get());
        m_held.EndVerb(CStringA(verb.c_str()), [pEnded] {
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
    KrHeldReplies m_held;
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
    ASSERT_TRUE(m_held.Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
    const std::string got = Arrived();
    EXPECT_EQ(got.rfind("answer of OpenFileEx\n", 0), 0u);
    EXPECT_EQ(got.size(),
              20 * std::string("answer of OpenFileEx\nanswer of WriteBuf\nanswer of "
                               "SetFileModTimeByHandle\nanswer of CloseFile\nanswer of MoveFileEx\n")
                       .size());
    // The next group starts afresh.
    Answer("GetInfo");
    ASSERT_TRUE(m_held.Release(m_sock, e, t));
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
        ASSERT_TRUE(m_held.Release(m_sock, e, t));
    }
    EXPECT_EQ(g_flushes.load(), 0);
    EXPECT_EQ(Arrived().size(), 5 * std::string("answer of WriteBufPosnEx\nanswer of WriteBuf\n").size());
    Answer("SetFileModTimeByHandle");
    Answer("CloseFile");
    ASSERT_TRUE(m_held.Release(m_sock, e, t));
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
    EXPECT_FALSE(m_held.Release(m_sock, e, t));
    EXPECT_NE(NER::NerWideToUtf8(t).Find("Cannot flush the changes to the disk"), -1);
    EXPECT_EQ(Arrived(), "");
    // Once for each answer that promised a change.
    EXPECT_EQ(ended, 2);
}

TEST_F(ReplyHold, ACloseWhileTheAnswerIsHeldLeavesItsSyncToTheFlush) {
    auto* local = static_cast<NER::WinFileSys*>(m_fs.Get());
    m_held.Hold(m_sock);
    m_held.BeginVerb(m_fs.Get());
    EXPECT_TRUE(local->m_bCloseUnsynced);
    m_held.EndVerb("CloseFile", nullptr);
    EXPECT_FALSE(local->m_bCloseUnsynced);
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_held.Release(m_sock, e, t));
    EXPECT_EQ(g_flushes.load(), 1);
}

TEST_F(ReplyHold, HoldingGoesOnOnlyWhileMoreInputIsHere) {
    Answer("CloseFile");
    EXPECT_FALSE(m_held.KeepHolding(m_sock));
    ASSERT_EQ(::write(m_peer, "P", 1), 1);
    EXPECT_TRUE(m_held.KeepHolding(m_sock));
    // A few hundred answers are enough: a client that does not read while it sends would wait
    // on a full buffer.
    for (int i = 0; i < 300; ++i)
        Answer("WriteBuf");
    EXPECT_FALSE(m_held.KeepHolding(m_sock));
}

// The access log's lines of the requests whose answers are held, as the file holds them now
// (read from the folder: asking the log for its file would write what it gathered).
std::string AccessLines(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        all += testutil::ReadAll(entry.path().string());
    return all;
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
    const std::string folder = m_tmp.Path("access");
    std::filesystem::create_directories(folder);
    NerFileServerSettings settings;
    settings.m_sAccessLogFolder = NER::NerUtf8ToWide(CStringA(folder.c_str()));
    KrServerAccessLog().Configure(settings);
    struct Unconfigure {
        ~Unconfigure() { KrServerAccessLog().Configure(NerFileServerSettings()); }
    } unconfigure;
    auto request = [&](const char* verb) {
        m_held.Hold(m_sock);
        KrServerAccessLog().Write("File", "127.0.0.1", "bench", "/d/f.dat", verb);
        Answer(verb);
    };
    const char* const verbs[] = {"OpenFileEx", "WriteBuf", "SetFileModTimeByHandle", "CloseFile", "MoveFileEx"};
    DWORD e = 0;
    CStringW t;
    for (int group = 0; group < 2; ++group) {
        SCOPED_TRACE(group);
        for (const char* verb : verbs)
            request(verb);
        EXPECT_EQ(CountOf(AccessLines(folder), "u=bench"), 5u * group) << "gathered while the answers are held";
        EXPECT_EQ(Arrived(), "");
        ASSERT_TRUE(m_held.Release(m_sock, e, t));
        const std::string lines = AccessLines(folder);
        EXPECT_EQ(CountOf(lines, "u=bench"), 5u * (group + 1)) << lines;
        for (const char* verb : verbs)
            EXPECT_EQ(CountOf(lines, std::string("/d/f.dat ") + verb), static_cast<size_t>(group + 1)) << verb;
        EXPECT_EQ(CountOf(Arrived(), "answer of "), 5u);
    }
    request("CloseFile");
    g_flushError = EIO;
    EXPECT_FALSE(m_held.Release(m_sock, e, t));
    EXPECT_EQ(Arrived(), "");
    EXPECT_EQ(CountOf(AccessLines(folder), "u=bench"), 11u);
    // A line written while no connection holds the log goes out at once.
    KrServerAccessLog().Write("File", "127.0.0.1", "bench", "/alone", "GetInfo");
    EXPECT_EQ(CountOf(AccessLines(folder), "/alone GetInfo"), 1u);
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
