// The byte queue in 512-byte blocks: appends top up the newest block, reads cross block
// boundaries, and consuming everything leaves an empty chain that starts afresh.
#include <gtest/gtest.h>

#include <string>

#include "portable/base/ner-base.h"
#include "ssh/base/byte-chain.h"
#include "ssh/tests/support/ssh_test_util.h"

namespace {

// Copies the first n bytes and leaves them in the chain. The string gets its full length first,
// since the fetch writes straight into its storage; n must not exceed what the chain holds.
std::string Fetch(const byte_chain& ch, size_t n) {
    std::string out(n, '\0');
    byte_chain_fetch(&ch, out.data(), n);
    return out;
}

TEST(ByteChain, AppendsFillTheTailBlockFirst) {
    byte_chain ch;
    byte_chain_init(&ch);
    sshtest::Rng rng(1);
    const std::string a = rng.Bytes(300), b = rng.Bytes(300), c = rng.Bytes(1000);
    byte_chain_add(&ch, a.data(), a.size());
    byte_chain_add(&ch, b.data(), b.size());
    EXPECT_EQ(byte_chain_size(&ch), 600u);
    const void* p = nullptr;
    size_t n = 0;
    byte_chain_prefix(&ch, &p, &n);
    // Of b's 300 bytes, 212 fill up the first block and 88 open a second one.
    EXPECT_EQ(n, 512u) << "the second append topped up the first block";
    byte_chain_add(&ch, c.data(), c.size());
    EXPECT_EQ(Fetch(ch, 1600), a + b + c);
    EXPECT_EQ(byte_chain_size(&ch), 1600u) << "fetching consumes nothing";
    byte_chain_consume(&ch, 700);
    EXPECT_EQ(byte_chain_size(&ch), 900u);
    EXPECT_EQ(Fetch(ch, 900), (a + b + c).substr(700));
    byte_chain_prefix(&ch, &p, &n);
    // Consuming 700 bytes drops the first block and 188 bytes of the second, so the prefix is the
    // 324 bytes left there, not the whole remainder.
    EXPECT_EQ(n, 1024u - 700u);
    byte_chain_clear(&ch);
    EXPECT_EQ(byte_chain_size(&ch), 0u);
}

TEST(ByteChain, ConsumedToEmptyStartsANewBlock) {
    byte_chain ch;
    byte_chain_init(&ch);
    byte_chain_add(&ch, "hello", 5);
    byte_chain_consume(&ch, 5);
    // Both ends must be cleared: appends top up the tail block, so a stale tail would receive
    // "world".
    EXPECT_EQ(ch.head, nullptr);
    EXPECT_EQ(ch.tail, nullptr);
    byte_chain_add(&ch, "world", 5);
    EXPECT_EQ(Fetch(ch, 5), "world");
    EXPECT_EQ(ch.head, ch.tail);
    byte_chain_clear(&ch);
}

TEST(ByteChain, TakingMoreThanHeldIsReportedAndChangesNothing) {
    static int reports;
    reports = 0;
    // The lambda captures nothing, so the counter is static, and is reset for repeated runs.
    NER::NerSetAssertHook([](const char*, int, int, const char16_t*, int) {
        ++reports;
        return 1;
    });
    byte_chain ch;
    byte_chain_init(&ch);
    byte_chain_add(&ch, "abc", 3);
    char out[8] = "zzzzzzz";
    byte_chain_fetch(&ch, out, 4);
    byte_chain_consume(&ch, 4);
    NER::NerSetAssertHook(nullptr);
    // One report from the fetch and one from the consume, each asking for 4 bytes of 3.
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(std::string(out), "zzzzzzz");
    EXPECT_EQ(byte_chain_size(&ch), 3u);
    EXPECT_EQ(Fetch(ch, 3), "abc");
    byte_chain_clear(&ch);
}

} // namespace
