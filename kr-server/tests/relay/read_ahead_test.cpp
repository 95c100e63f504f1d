// The read ahead of relayed sessions against a file model that answers the handle verbs as the
// verb dispatcher does (a position per handle, reads that move it): whatever the client asks
// after a block was read ahead, it sees what reads carried out in turn would have shown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kr-server/relay/read-ahead.h"
#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-server-txn.h"

namespace {

// Two handles on one content; the runner is called from the worker's and the read-ahead thread,
// one at a time (the lock only lets a race show as a wrong answer, not a crash).
struct FileModel {
    std::string content;
    std::map<std::string, long long> position = {{"1", 0}, {"2", 0}};
    std::mutex lock;
    std::atomic<int> reads{0};
    std::atomic<int> busy{0};
    std::atomic<bool> overlapped{false};

    bool Run(NER::NerServerTxn& txn) {
        if (busy.fetch_add(1) != 0)
            overlapped = true;
        std::lock_guard<std::mutex> guard(lock);
        const std::string dix = txn.GetHeader("dix").GetString();
        long long& at = position[dix];
        txn.m_nStatus = 200;
        if (txn.m_sMethod == "ReadBuf") {
            ++reads;
            const size_t length = std::strtoul(txn.GetHeader("length").GetString(), nullptr, 10);
            const size_t from = std::min(content.size(), static_cast<size_t>(at));
            const std::string piece = content.substr(from, length);
            at = static_cast<long long>(from + piece.size());
            txn.m_sRespBody = CStringA(piece.data(), static_cast<int>(piece.size()));
            txn.m_sExtraHeaders.Format("read: %d\r\n", static_cast<int>(piece.size()));
        } else if (txn.m_sMethod == "GetFilePosn") {
            txn.m_sExtraHeaders.Format("position: %lld\r\n", at);
        } else if (txn.m_sMethod == "SetFilePosn") {
            at = std::atoll(txn.GetHeader("position").GetString());
        } else {
            txn.m_nStatus = 400;
        }
        --busy;
        return true;
    }
};

struct Answer {
    int status = 0;
    std::string body, extra;
};

Answer Ask(NER::KrRelayedReadAhead& ahead, const std::string& verb, const std::string& dix,
           const std::string& length = "", const std::string& position = "") {
    NER::NerServerTxn txn;
    txn.m_sMethod = verb.c_str();
    txn.m_headers.Add("dix", dix.c_str());
    if (!length.empty())
        txn.m_headers.Add("length", length.c_str());
    if (!position.empty())
        txn.m_headers.Add("position", position.c_str());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(ahead.Run(txn, eErr, sErr));
    Answer a;
    a.status = txn.m_nStatus;
    a.body.assign(txn.m_sRespBody.GetString(), static_cast<size_t>(txn.m_sRespBody.GetLength()));
    a.extra = txn.m_sExtraHeaders.GetString();
    return a;
}

std::string Content(size_t n) {
    std::string s(n, '\0');
    for (size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>('a' + (k * 7 + k / 13) % 26);
    return s;
}

std::string Md5Line(const std::string& body) {
    return "x-ner-content-md5: " +
           std::string(NER::NerMd5Hex(body.data(), static_cast<int>(body.size())).GetString()) + "\r\n";
}

TEST(RelayReadAhead, AFileReadToItsEndIsServedFromReadsMadeAhead) {
    FileModel file;
    file.content = Content(10 * 1000 + 345);
    NER::KrRelayedReadAhead ahead(
        [&file](NER::NerServerTxn& txn, DWORD&, CStringW&) { return file.Run(txn); });
    std::string got;
    for (int block = 0; block < 11; ++block) {
        const Answer a = Ask(ahead, "ReadBuf", "1", "1000");
        ASSERT_EQ(a.status, 200);
        ASSERT_EQ(a.body, file.content.substr(block * 1000, 1000)) << "block " << block;
        // Every block carries the checksum of its own bytes.
        EXPECT_NE(a.extra.find(Md5Line(a.body)), std::string::npos) << a.extra;
        got += a.body;
    }
    EXPECT_EQ(got, file.content);
    EXPECT_EQ(ahead.Taken(), 10);
    // The short last block ends the reading ahead: no read goes past the end.
    EXPECT_EQ(file.reads.load(), 11);
    const Answer at = Ask(ahead, "GetFilePosn", "1");
    EXPECT_NE(at.extra.find("position: 10345\r\n"), std::string::npos) << at.extra;
    EXPECT_FALSE(file.overlapped.load());
}

// After two blocks of handle 1 (the third read ahead), the client asks something else: the
// answers are those of reads in turn.
TEST(RelayReadAhead, AnyOtherRequestSeesTheClientsOwnPosition) {
    struct Case {
        const char* name;
        std::string verb, dix, length, position;
        std::string body;     // of the request itself (ReadBuf)
        std::string position1; // handle 1's position afterwards
        std::string next;      // a plain ReadBuf of 1000 on handle 1 afterwards
    };
    const std::string c = Content(8000);
    const std::vector<Case> cases = {
        {"position asked", "GetFilePosn", "1", "", "", "", "2000", c.substr(2000, 1000)},
        {"shorter read", "ReadBuf", "1", "500", "", c.substr(2000, 500), "2500", c.substr(2500, 1000)},
        {"other handle", "ReadBuf", "2", "1000", "", c.substr(0, 1000), "2000", c.substr(2000, 1000)},
        {"seek back", "SetFilePosn", "1", "", "100", "", "100", c.substr(100, 1000)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FileModel file;
        file.content = c;
        NER::KrRelayedReadAhead ahead(
            [&file](NER::NerServerTxn& txn, DWORD&, CStringW&) { return file.Run(txn); });
        ASSERT_EQ(Ask(ahead, "ReadBuf", "1", "1000").body, c.substr(0, 1000));
        ASSERT_EQ(Ask(ahead, "ReadBuf", "1", "1000").body, c.substr(1000, 1000));
        const Answer a = Ask(ahead, k.verb, k.dix, k.length, k.position);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, k.body);
        ahead.Settle();
        {
            std::lock_guard<std::mutex> guard(file.lock);
            EXPECT_EQ(std::to_string(file.position["1"]), k.position1);
        }
        EXPECT_EQ(Ask(ahead, "ReadBuf", "1", "1000").body, k.next);
    }
}

// A worker that ends leaves the session's file where the client left it, read ahead or not.
TEST(RelayReadAhead, TheEndOfTheWorkerPutsTheReadAheadBack) {
    FileModel file;
    file.content = Content(5000);
    {
        NER::KrRelayedReadAhead ahead(
            [&file](NER::NerServerTxn& txn, DWORD&, CStringW&) { return file.Run(txn); });
        ASSERT_EQ(Ask(ahead, "ReadBuf", "1", "1000").body.size(), 1000u);
    }
    EXPECT_EQ(file.reads.load(), 2);
    EXPECT_EQ(file.position["1"], 1000);
}

} // namespace
