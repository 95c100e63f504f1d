// The SSH agent's key list: entries read by the lengths they hold, the configured key found in
// it, and broken answers that must cost their keys but never a read past the answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ssh/auth/agent-keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put_u32(Bytes* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b->push_back(static_cast<unsigned char>(v >> s));
}

void put_string(Bytes* b, const std::string& s) {
    put_u32(b, static_cast<uint32_t>(s.size()));
    b->insert(b->end(), s.begin(), s.end());
}

// A key blob as a server sees it: the algorithm name, then the key's own fields.
std::string blob(const std::string& alg, const std::string& body) {
    Bytes b;
    put_string(&b, alg);
    put_string(&b, body);
    return std::string(b.begin(), b.end());
}

struct Entry {
    std::string blob;
    std::string comment;
};

// The answer the agent sends: length, type, count, entries. count < 0 takes the entries' count.
Bytes answer(const std::vector<Entry>& entries, int64_t count = -1, unsigned char type = 12) {
    Bytes body;
    body.push_back(type);
    put_u32(&body, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(entries.size()) : count));
    for (const Entry& e : entries) {
        put_string(&body, e.blob);
        put_string(&body, e.comment);
    }
    // The length in front of the body it counts, written into the body's own vector: an insert
    // of one vector into another draws g++ 12's false "read from a region of size 0".
    Bytes length;
    put_u32(&length, static_cast<uint32_t>(body.size()));
    body.insert(body.begin(), length.begin(), length.end());
    return body;
}

std::string str(const char* p, int n) {
    return std::string(p, static_cast<size_t>(n));
}

const std::vector<Entry> kThree = {
    {blob("ssh-rsa", "rsa-key-one"), "alice@one"},
    {blob("ssh-ed25519", "ed-key"), "alice@ed"},
    {blob("ssh-dss", "dsa-key"), ""},
};

TEST(AgentKeyList, WalksEveryEntryWithItsAlgorithmAndComment) {
    const Bytes a = answer(kThree);
    ssh_agent_list list;
    ASSERT_TRUE(ssh_agent_list_open(&list, a.data(), static_cast<int>(a.size())));
    EXPECT_EQ(list.count, 3);
    EXPECT_FALSE(list.truncated);

    int cursor = ssh_agent_list_start(&list), index = 0;
    ssh_agent_key key{};
    std::vector<std::string> seen;
    while (ssh_agent_list_next(&list, &cursor, &index, &key)) {
        EXPECT_EQ(str(reinterpret_cast<const char*>(key.blob), key.blob_len), kThree[key.index].blob);
        seen.push_back(str(key.alg, key.alg_len) + "|" + str(key.comment, key.comment_len));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ssh-rsa|alice@one", "ssh-ed25519|alice@ed", "ssh-dss|"}));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(cursor, static_cast<int>(a.size()));
}

TEST(AgentKeyList, FindsTheConfiguredKeyByItsWholeBlob) {
    const Bytes a = answer(kThree);
    ssh_agent_list list;
    ASSERT_TRUE(ssh_agent_list_open(&list, a.data(), static_cast<int>(a.size())));

    const std::string& want = kThree[2].blob;
    int cursor = -1;
    ssh_agent_key key{};
    ASSERT_TRUE(ssh_agent_list_find(&list, reinterpret_cast<const unsigned char*>(want.data()),
                                    static_cast<int>(want.size()), &cursor, &key));
    EXPECT_EQ(key.index, 2);
    // The cursor reads that same entry again, as the login does when it offers the match.
    int index = key.index;
    ssh_agent_key again{};
    ASSERT_TRUE(ssh_agent_list_next(&list, &cursor, &index, &again));
    EXPECT_EQ(str(again.alg, again.alg_len), "ssh-dss");

    // A blob that only starts like an entry's, or is one byte longer, is no match.
    for (const std::string& other : {kThree[0].blob.substr(0, kThree[0].blob.size() - 1),
                                     kThree[0].blob + "x", blob("ssh-rsa", "rsa-key-two")}) {
        SCOPED_TRACE(other.size());
        EXPECT_FALSE(ssh_agent_list_find(&list, reinterpret_cast<const unsigned char*>(other.data()),
                                         static_cast<int>(other.size()), &cursor, &key));
    }
}

// Answers a broken or hostile agent may send: each must give only its complete entries.
TEST(AgentKeyList, BrokenAnswersKeepOnlyCompleteEntries) {
    struct Case {
        const char* what;
        Bytes data;
        bool identities;
        int count;
        bool truncated;
    };
    Bytes cut = answer(kThree);
    cut.resize(cut.size() - 3); // the last comment runs past the end
    Bytes huge_len = answer({kThree[0]});
    huge_len.resize(9);
    put_u32(&huge_len, 0xfffffff0u); // a blob length that would wrap a position
    huge_len.insert(huge_len.end(), 8, 'z');
    Bytes no_alg = answer({{"ab", "short blob"}, kThree[0]});
    const std::vector<Case> cases = {
        {"three entries, count says 4", answer(kThree, 4), true, 3, true},
        {"count near 2^32", answer(kThree, 0xffffffffLL), true, 3, true},
        {"count 1 of three", answer(kThree, 1), true, 1, false},
        {"last entry cut", cut, true, 2, true},
        {"blob length wraps", huge_len, true, 0, true},
        {"blob without an algorithm name", no_alg, true, 0, true},
        {"no count", Bytes{0, 0, 0, 1, 12}, true, 0, true},
        {"empty list", answer({}), true, 0, false},
        {"failure answer", Bytes{0, 0, 0, 1, 5}, false, 0, false},
        {"another type", answer(kThree, -1, 2), false, 0, false},
        {"four bytes", Bytes{0, 0, 0, 0}, false, 0, false},
        {"nothing", Bytes{}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer lies alone in its own block, so that a read past it is caught.
        std::vector<unsigned char> owned(c.data);
        ssh_agent_list list;
        EXPECT_EQ(ssh_agent_list_open(&list, owned.empty() ? nullptr : owned.data(),
                                      static_cast<int>(owned.size())),
                  c.identities);
        EXPECT_EQ(list.count, c.count);
        EXPECT_EQ(list.truncated, c.truncated);
        int cursor = ssh_agent_list_start(&list), index = 0, walked = 0;
        ssh_agent_key key{};
        while (ssh_agent_list_next(&list, &cursor, &index, &key))
            ++walked;
        EXPECT_EQ(walked, c.count);
        EXPECT_LE(cursor, static_cast<int>(owned.size()) > 9 ? static_cast<int>(owned.size()) : 9);
    }
}

} // namespace
