// Requests whose replies are taken later, in groups, against the recording fake: a whole-file
// upload is its open, writes, the source's times and its close, answered together; the first
// refusal among them is the upload's; a plain call made while groups wait takes their replies
// instead of dropping them; a connection lost fails every group still waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-textconv.h"

namespace {

using copytest::Err;
using copytest::Ok;
using krtptest::Fake;
using krtptest::Record;

std::string N(const CStringW& s) {
    const CStringA utf8 = NER::NerWideToUtf8(s);
    return std::string(utf8.GetString(), static_cast<size_t>(utf8.GetLength()));
}

std::vector<std::string> Verbs(const std::vector<krtptest::Request>& requests) {
    std::vector<std::string> verbs;
    for (const krtptest::Request& r : requests)
        verbs.push_back(r.verb);
    return verbs;
}

class KrtpGrouped : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        ASSERT_TRUE(Ok(m_fs.Connect(Record(m_fake.Url("/r")), nullptr, e.code, e.text), e));
        m_fake.Take(2); // Connect and SetRootDir
    }
    void TearDown() override { m_fs.Disconnect(); }
    // An upload of the bytes to the path, with the transfer record the copy routine hands over.
    bool Upload(const std::string& path, const std::string& bytes, const NerFileInfo& record) {
        m_fs.m_TransferInfo = record;
        const CStringW p = NER::NerUtf8ToWide(CStringA(path.c_str()));
        if (!m_fs.OpenUpload(p, bytes.size(), e.code, e.text))
            return false;
        if (!bytes.empty() && !m_fs.UploadBuf(bytes.data(), static_cast<DWORD>(bytes.size()), e.code, e.text))
            return false;
        return m_fs.CloseUpload(true, e.code, e.text);
    }

    Fake m_fake;
    NER::KrspFileSys m_fs{true};
    Err e;
};

// The upload's requests, and whether the source's times go with it: from the copy routine's
// record, never from an empty one nor from what the instance's own last download left there.
TEST_F(KrtpGrouped, AnUploadIsItsOpenWritesTimesAndClose) {
    const std::vector<std::string> withTimes = {"OpenFileEx", "WriteBuf", "SetFileModTimeByHandle",
                                                "CloseFile"};
    const std::vector<std::string> without = {"OpenFileEx", "WriteBuf", "CloseFile"};
    struct Case {
        const char* what;
        bool record;     // the copy routine hands the source's record over
        bool downloaded; // the instance downloaded a file first and kept its record
        const std::vector<std::string>* verbs;
    };
    const Case cases[] = {
        {"a copy's record", true, false, &withTimes},
        {"no record", false, false, &without},
        {"the last download's record", false, true, &without},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NerFileInfo record;
        if (c.record) {
            record.m_nModTime = 1600000123;
            record.m_nCreTime = 1600000001;
            record.m_nSize = 5;
        }
        if (c.downloaded) {
            m_fake.Rule(
                R"({"verb": "OpenLockedFile", "headers": {"locked-length": "4", "locked-modtime": "1500000000"}})");
            m_fake.Rule(R"({"verb": "CloseFile"})");
            ASSERT_TRUE(Ok(m_fs.OpenDownload(u"/down.bin", 4, e.code, e.text), e));
            ASSERT_TRUE(Ok(m_fs.CloseDownload(true, e.code, e.text), e));
            m_fake.Take(2);
            ASSERT_EQ(m_fs.m_TransferInfo.m_nModTime, 1500000000u);
            record = m_fs.m_TransferInfo;
        }
        ASSERT_TRUE(Upload("/up.bin", "hello", record)) << N(e.text) << m_fake.Story();
        const std::vector<krtptest::Request> got = m_fake.Take(c.verbs->size());
        EXPECT_EQ(Verbs(got), *c.verbs) << m_fake.Story();
        EXPECT_EQ(got[0].Header("info-mode"), "1");
        EXPECT_EQ(got[0].Header("rws-mode"), "65");
        if (c.record) {
            EXPECT_EQ(got[2].Header("mod-time"), "1600000123");
            EXPECT_EQ(got[2].Header("cre-time"), "1600000001");
            EXPECT_EQ(got[2].Header("dix"), "0");
        }
        EXPECT_EQ(m_fake.Dump("/up.bin"), "hello");
        // The record was for this upload alone.
        EXPECT_EQ(m_fs.m_TransferInfo.m_nModTime, 0u);
    }
}

// The first refusal among the group's requests is the upload's, whichever later request fails
// because of it; the connection stays in step: the next call gets its own answer.
TEST_F(KrtpGrouped, TheFirstRefusalIsTheUploads) {
    struct Case {
        const char* verb;
        const char* reason;
        bool created; // the refused upload left a file under its name
    };
    for (const Case& c :
         {Case{"OpenFileEx", "no room for a new name", false}, Case{"WriteBuf", "disk quota exceeded", true},
          Case{"CloseFile", "cannot close the file", true}}) {
        SCOPED_TRACE(c.verb);
        m_fake.Command(R"({"clear": true})");
        m_fake.Rule(std::string(R"({"verb": ")") + c.verb + R"(", "status": 500, "reason": ")" + c.reason +
                    R"(", "headers": {"x-ner-err": "6"}})");
        NerFileInfo source;
        source.m_nModTime = 1600000000;
        EXPECT_FALSE(Upload("/refused" + std::string(c.verb) + ".bin", "some bytes", source));
        EXPECT_NE(N(e.text).find(c.reason), std::string::npos) << N(e.text);
        m_fake.Command(R"({"clear": true})");
        NerFileInfo info;
        const CStringW path =
            NER::NerUtf8ToWide(CStringA(("/refused" + std::string(c.verb) + ".bin").c_str()));
        const bool found = m_fs.GetInfo(path, info, e.code, e.text);
        EXPECT_EQ(found, c.created) << N(e.text) << m_fake.Story();
        if (!found) {
            EXPECT_EQ(e.code, 17u) << N(e.text);
        }
        EXPECT_EQ(m_fake.Accepted(), 1) << m_fake.Story();
    }
}

// A large upload whose blocks are hashed on the digest threads while earlier ones travel: every
// write goes in its order with its own body's digest, the file arrives whole; a refused write
// among them fails the upload with the server's text and the connection stays in step.
TEST_F(KrtpGrouped, ALargeUploadsBlocksGoInOrderEachWithItsOwnDigest) {
    constexpr size_t kPiece = 65536;
    std::string bytes(9 * kPiece + 100, '\0');
    unsigned seed = 11;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    auto upload = [&](const CStringW& path) {
        m_fs.m_TransferInfo = NerFileInfo();
        if (!m_fs.OpenUpload(path, bytes.size(), e.code, e.text))
            return false;
        for (size_t at = 0; at < bytes.size(); at += kPiece)
            if (!m_fs.UploadBuf(bytes.data() + at, static_cast<DWORD>(std::min(kPiece, bytes.size() - at)),
                                e.code, e.text))
                break;
        return m_fs.CloseUpload(true, e.code, e.text);
    };
    ASSERT_TRUE(upload(u"/big.bin")) << N(e.text) << m_fake.Story();
    const std::vector<krtptest::Request> got = m_fake.Take(12);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got.front().verb, "OpenFileEx");
    EXPECT_EQ(got.back().verb, "CloseFile");
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const krtptest::Request& write = got[i + 1];
        ASSERT_EQ(write.verb, "WriteBuf");
        EXPECT_TRUE(write.Body() == bytes.substr(i * kPiece, kPiece));
        const CStringA md5 =
            NerMd5Hex(write.Body().data(), static_cast<int>(write.Body().size())).MakeLower();
        EXPECT_EQ(write.Header("x-ner-content-md5"), std::string(md5.GetString()));
    }
    EXPECT_TRUE(m_fake.Dump("/big.bin") == bytes);

    m_fake.Rule(R"({"verb": "WriteBuf", "after": 2, "status": 507, "reason": "Not enough free disk space",
                "headers": {"x-ner-err": "10"}})");
    EXPECT_FALSE(upload(u"/refused.bin"));
    EXPECT_NE(N(e.text).find("Not enough free disk space"), std::string::npos) << N(e.text);
    m_fake.Command(R"({"clear": true})");
    NerFileInfo info;
    EXPECT_TRUE(Ok(m_fs.GetInfo(u"/big.bin", info, e.code, e.text), e)) << m_fake.Story();
    EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(bytes.size()));
}

// A long upload keeps two sets of digest lanes' worth of writes on the wire (16 with the open
// among them) before it takes an answer, so that the server hashes one set while the next
// arrives: with only the conveyor's ten, every few blocks the client waited for answers that
// waited for the blocks it held back. The window never runs past the 21 requests a session
// keeps for resending, and the file arrives whole at every length around its edge.
TEST_F(KrtpGrouped, ALongUploadKeepsTwoLaneSetsOfWritesOnTheWire) {
    constexpr size_t kPiece = 4096;
    struct Case {
        size_t writes;
        size_t tail; // bytes of a last, shorter write
        size_t onTheWire; // requests without their answer once the writes are out
    };
    const Case cases[] = {
        {14, 0, 15}, {15, 0, 16}, {15, 1, 16}, {16, 0, 16}, {40, 0, 16}, {40, 100, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.writes) + " writes and " + std::to_string(c.tail));
        std::string bytes(c.writes * kPiece + c.tail, '\0');
        unsigned seed = static_cast<unsigned>(c.writes * 7 + c.tail);
        for (char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 16);
        }
        m_fs.m_TransferInfo = NerFileInfo();
        ASSERT_TRUE(Ok(m_fs.OpenUpload(u"/long.bin", bytes.size(), e.code, e.text), e));
        size_t most = 0;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            ASSERT_TRUE(Ok(m_fs.UploadBuf(bytes.data() + at,
                                          static_cast<DWORD>(std::min(kPiece, bytes.size() - at)), e.code,
                                          e.text),
                           e))
                << m_fake.Story();
            most = std::max(most, m_fs.GroupedOnTheWire());
        }
        EXPECT_EQ(m_fs.GroupedOnTheWire(), c.onTheWire);
        EXPECT_EQ(most, c.onTheWire);
        ASSERT_TRUE(Ok(m_fs.CloseUpload(true, e.code, e.text), e)) << m_fake.Story();
        EXPECT_EQ(m_fs.GroupedOnTheWire(), 0u);
        EXPECT_TRUE(m_fake.Dump("/long.bin") == bytes) << m_fake.Story();
        m_fake.Take(0);
    }
    EXPECT_EQ(m_fake.Accepted(), 1) << m_fake.Story();
}

// Uploads that leave their replies on the wire: each one's group is taken later, a plain call
// in between takes the replies into their groups instead of dropping them, and a refused write
// fails its own group only.
TEST_F(KrtpGrouped, DeferredUploadsAreAnsweredByTheirGroups) {
    m_fake.Rule(R"({"verb": "WriteBuf", "after": 1, "status": 507, "reason": "Not enough free disk space",
                "headers": {"x-ner-err": "10"}})");
    m_fs.m_bDeferUploads = true;
    std::vector<uint64_t> groups;
    NerFileInfo none;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Upload("/f" + std::to_string(i) + ".bin", "bytes " + std::to_string(i), none))
            << N(e.text);
        groups.push_back(m_fs.LastUploadGroup());
    }
    m_fs.m_bDeferUploads = false;
    EXPECT_EQ(m_fs.GroupedOnTheWire(), 9u);
    NerFileInfo info;
    ASSERT_TRUE(Ok(m_fs.GetInfo(u"/f0.bin", info, e.code, e.text), e)) << m_fake.Story();
    EXPECT_EQ(m_fs.GroupedOnTheWire(), 0u);
    const bool expected[] = {true, false, true};
    for (size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(i);
        NER::KrspFileSys::GroupOutcome out;
        EXPECT_EQ(m_fs.TakeGroup(groups[i], out, e.code, e.text), expected[i]) << N(e.text);
        if (!expected[i]) {
            EXPECT_NE(N(out.sErr).find("Not enough free disk space"), std::string::npos) << N(out.sErr);
        }
    }
    EXPECT_EQ(m_fake.Accepted(), 1) << m_fake.Story();
    EXPECT_EQ(m_fake.Dump("/f2.bin"), "bytes 2");
}

// A connection lost while groups wait: without reconnection each of them fails with a network
// failure (which a copy makes again); with it, the oldest request without an answer goes again
// on a new connection under its own number, and its group takes the server's answer to it
// (this fake forgets handles with their connection, a server keeps them with the session).
TEST_F(KrtpGrouped, ALostConnectionFailsOrResendsTheWaitingGroups) {
    struct Case {
        bool reconnect;
        DWORD codeA; // 0: the group succeeds
        DWORD codeB;
        int closes; // CloseFile requests numbered as the first upload's close
    };
    for (const Case& c : {Case{false, 4u, 4u, 1}, Case{true, 9u, 0u, 2}}) {
        SCOPED_TRACE(c.reconnect ? "reconnecting" : "not reconnecting");
        m_fake.Command(R"({"clear": true})");
        m_fake.Rule(R"({"verb": "CloseFile", "action": "cut"})");
        m_fs.m_bAllowReconnect = c.reconnect;
        m_fs.m_bDeferUploads = true;
        NerFileInfo none;
        ASSERT_TRUE(Upload("/a.bin", "aaa", none)) << N(e.text);
        const uint64_t a = m_fs.LastUploadGroup();
        ASSERT_TRUE(Upload("/b.bin", "bbb", none)) << N(e.text);
        const uint64_t b = m_fs.LastUploadGroup();
        m_fs.m_bDeferUploads = false;
        NER::KrspFileSys::GroupOutcome out;
        EXPECT_EQ(m_fs.TakeGroup(a, out, e.code, e.text), c.codeA == 0) << m_fake.Story();
        if (c.codeA != 0) {
            EXPECT_EQ(e.code, c.codeA) << N(e.text) << m_fake.Story();
        }
        EXPECT_EQ(m_fs.TakeGroup(b, out, e.code, e.text), c.codeB == 0) << N(e.text) << m_fake.Story();
        if (c.codeB != 0) {
            EXPECT_EQ(e.code, c.codeB) << N(e.text);
        }
        m_fs.m_bAllowReconnect = true;
        NerFileInfo info;
        EXPECT_TRUE(Ok(m_fs.GetInfo(u"/a.bin", info, e.code, e.text), e)) << m_fake.Story();
        m_fake.Story();
        const std::vector<krtptest::Request> got = m_fake.Take(0);
        int closes = 0;
        std::string firstClose;
        for (const krtptest::Request& r : got) {
            if (r.verb != "CloseFile")
                continue;
            if (firstClose.empty())
                firstClose = r.seq;
            closes += r.seq == firstClose ? 1 : 0;
        }
        EXPECT_EQ(closes, c.closes) << m_fake.Story();
    }
}

} // namespace
