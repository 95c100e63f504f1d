// The HMACs and the packet MACs: RFC 2202 and RFC 4231, the bug-compatible SHA-1 MACs against
// their definition (HMAC-SHA1 keyed with the first 16 bytes), and every descriptor against
// OpenSSL's HMAC over the sequence number and the packet.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/hash/hmac.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Hex;
using sshtest::Unhex;

namespace {

using sshtest::U;

// Returns raw bytes, not hex, so that callers can cut the MAC to length; n is the digest size that
// OpenSSL reports.
std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char out[64];
    unsigned n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), U(data), data.size(), out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
}

// The fn numbers are those of Case::fn below, and anything other than 0 or 1 runs SHA-256. The
// three branches also exercise three call styles: a keyed context with one compute call, a single
// call without a context, and a context fed step by step.
std::string Own(int fn, const std::string& key, const std::string& data) {
    unsigned char out[32];
    switch (fn) {
    case 0: {
        hmac_md5_ctx c;
        hmac_md5_set_key(&c, U(key), key.size());
        hmac_md5_compute(&c, U(data), data.size(), out);
        return std::string(reinterpret_cast<char*>(out), 16);
    }
    case 1:
        hmac_sha1_digest(U(key), key.size(), U(data), data.size(), out);
        return std::string(reinterpret_cast<char*>(out), 20);
    default: {
        hmac_sha256_ctx c;
        hmac_sha256_set_key(&c, U(key), key.size());
        // Setting the key does not replace this step: start opens a message, add feeds it and
        // result closes it, in that order.
        hmac_sha256_start(&c);
        hmac_sha256_add(&c, data.data(), data.size());
        hmac_sha256_result(&c, out);
        return std::string(reinterpret_cast<char*>(out), 32);
    }
    }
}

TEST(SshHmac, PublishedVectors) {
    // Both keys are longer than the 64-byte block, so HMAC must hash them first and key with the
    // digest.
    const std::string aa80(80, '\xaa'), aa131(131, '\xaa');
    const std::string k25 = Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    struct Case {
        int fn; // 0 MD5, 1 SHA-1, 2 SHA-256
        std::string key, data;
        const char* mac; // a prefix of the MAC where the RFC truncates
    } cases[] = {
        {0, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {0, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {0, std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {0, k25, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {0, std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {0, aa80, "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {0, aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
        {1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {1, std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {1, k25, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {1, std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {1, aa80, "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {1, aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {2, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {2, std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {2, k25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {2, std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {2, aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {2, aa131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const std::string mac = Hex(Own(c.fn, c.key, c.data));
        // Only as many hex digits as the vector has are compared. The truncated SHA-256 vector has
        // 32 digits, so 16 of the 32 bytes are checked; a MAC shorter than its vector still fails.
        EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac) << c.fn << ": " << c.data;
    }
}

// The key length and the MAC length vary independently: the plain 96-bit SHA-1 MAC uses 20 key
// bytes and sends 12, while the bug-compatible full one uses 16 and sends 20. Both pointers refer
// to objects owned elsewhere.
struct MacCase {
    const mac_alg* alg;
    const EVP_MD* md;
    size_t keyUsed; // bytes of the derived key the definition keys with
    size_t len;
};

std::vector<MacCase> MacCases() {
    return {
        {&mac_hmac_sha2_256, EVP_sha256(), 32, 32},     {&mac_hmac_sha1, EVP_sha1(), 20, 20},
        {&mac_hmac_sha1_96, EVP_sha1(), 20, 12},        {&mac_hmac_md5, EVP_md5(), 16, 16},
        {&mac_hmac_sha1_bugcompat, EVP_sha1(), 16, 20}, {&mac_hmac_sha1_96_bugcompat, EVP_sha1(), 16, 12}};
}

TEST(SshHmac, PacketMacsAgreeWithTheirDefinition) {
    sshtest::Rng rng(4253);
    for (const MacCase& c : MacCases()) {
        const std::string key = rng.Bytes(64); // a derived key is longer than any MAC key
        void* ctx = c.alg->new_ctx();
        // The key is set once for all 20 packets, so a MAC that left something behind in the
        // context would spoil the next one.
        c.alg->set_key(ctx, U(key));
        for (int trial = 0; trial < 20; ++trial) {
            // The first two trials pin the ends of the range. With 0xFFFFFFFF, the seq + 1 further
            // down wraps to 0, which is well defined for an unsigned type.
            const uint32_t seq =
                trial < 2 ? (trial == 0 ? 0u : 0xFFFFFFFFu) : static_cast<uint32_t>(rng.Next());
            const std::string packet = rng.Bytes(static_cast<size_t>(rng.Below(trial < 10 ? 100 : 35000)));
            // Most significant byte first: 0x01020304 becomes 01 02 03 04. The braces give the
            // string exactly four characters, so zero bytes are kept.
            std::string seqBytes = {static_cast<char>(seq >> 24), static_cast<char>(seq >> 16),
                                    static_cast<char>(seq >> 8), static_cast<char>(seq)};
            // The sequence number goes in front of the packet in the MAC input but is not part of
            // the buffer. The reference key is cut to keyUsed, so a descriptor that read more of
            // the 64 bytes would disagree.
            const std::string expected =
                Hmac(c.md, key.substr(0, c.keyUsed), seqBytes + packet).substr(0, c.len);
            // Eight spare bytes follow the MAC, filled with 0x5A so that a write just past its end
            // shows.
            std::vector<unsigned char> buf(packet.size() + c.len + 8, 0x5A);
            std::memcpy(buf.data(), packet.data(), packet.size());
            // The length counts the packet alone; the MAC is written directly behind it, so the
            // buffer must have room for c.len more bytes.
            c.alg->append_mac(ctx, buf.data(), static_cast<int>(packet.size()), seq);
            EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(buf.data() + packet.size()), c.len)),
                      Hex(expected))
                << c.alg->display_name;
            EXPECT_EQ(buf[packet.size() + c.len], 0x5A) << c.alg->display_name << " wrote past its MAC";
            EXPECT_EQ(c.alg->check_mac(ctx, buf.data(), static_cast<int>(packet.size()), seq), 1);
            // The bytes are the same and only the expected number differs, so a packet replayed or
            // taken out of order is refused.
            EXPECT_EQ(c.alg->check_mac(ctx, buf.data(), static_cast<int>(packet.size()), seq + 1), 0);
        }
        c.alg->free_ctx(ctx);
        EXPECT_EQ(c.alg->mac_len, static_cast<int>(c.len));
        EXPECT_EQ(c.alg->key_len, static_cast<int>(c.keyUsed));
    }
}

TEST(SshHmac, CheckRefusesAnyChangedByteAndLeavesThePacket) {
    sshtest::Rng rng(6);
    for (const MacCase& c : MacCases()) {
        // 32 bytes are enough for the longest key in the table, that of SHA-256.
        const std::string key = rng.Bytes(32);
        void* ctx = c.alg->new_ctx();
        c.alg->set_key(ctx, U(key));
        std::vector<unsigned char> buf(40 + c.len);
        for (size_t i = 0; i < 40; ++i)
            buf[i] = static_cast<unsigned char>(i);
        c.alg->append_mac(ctx, buf.data(), 40, 7);
        const std::vector<unsigned char> good = buf;
        // The loop covers the MAC as well as the packet: with a 12-byte MAC it tries 52 positions.
        for (size_t i = 0; i < buf.size(); ++i) {
            buf[i] ^= 0x01;
            EXPECT_EQ(c.alg->check_mac(ctx, buf.data(), 40, 7), 0) << c.alg->display_name << " byte " << i;
            // A second XOR with the same bit restores the byte, so exactly one byte is wrong in
            // each round.
            buf[i] ^= 0x01;
        }
        // The intact packet must still pass after all those refusals, which shows that a failed
        // check leaves the context usable.
        EXPECT_EQ(c.alg->check_mac(ctx, buf.data(), 40, 7), 1);
        EXPECT_EQ(buf, good);
        c.alg->free_ctx(ctx);
    }
}

TEST(SshHmac, BugCompatibleMacEqualsNormalMacOnTheFirst16Bytes) {
    const std::string key20 = sshtest::Rng(16).Bytes(20);
    void* bug = mac_hmac_sha1_bugcompat.new_ctx();
    void* normal = mac_hmac_sha1.new_ctx();
    mac_hmac_sha1_bugcompat.set_key(bug, U(key20));
    // The descriptor's set_key takes no length, so the 16-byte key is set directly on the context.
    // The cast relies on mac_hmac_sha1 creating an hmac_sha1_ctx.
    hmac_sha1_set_key(static_cast<hmac_sha1_ctx*>(normal), U(key20), 16);
    unsigned char a[64 + 20] = {1, 2, 3}, b[64 + 20] = {1, 2, 3};
    mac_hmac_sha1_bugcompat.append_mac(bug, a, 64, 99);
    mac_hmac_sha1.append_mac(normal, b, 64, 99);
    // Compares packet and MAC together; both arrays began with the same bytes.
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    unsigned char c[64 + 20] = {1, 2, 3};
    // Setting a key again on the same context replaces the 16-byte one, this time with all 20
    // bytes.
    mac_hmac_sha1.set_key(normal, U(key20));
    mac_hmac_sha1.append_mac(normal, c, 64, 99);
    // Without this check, the equality above could also come from a normal MAC that ignored the
    // last four key bytes.
    EXPECT_NE(0, std::memcmp(a + 64, c + 64, 20)) << "the full key gives another MAC";
    ssh_context_free(bug);
    ssh_context_free(normal);
}

TEST(SshHmac, TwoPartsEqualsOneBuffer) {
    hmac_md5_ctx c;
    // The temporary string lives only until the end of this statement, so the pointer is good for
    // this call alone.
    hmac_md5_set_key(&c, U(std::string("k")), 1);
    unsigned char one[16], two[16];
    hmac_md5_compute(&c, U(std::string("first-second")), 12, one);
    // The split at 6 + 6 bytes must leave no mark on the MAC, and the context is used again
    // without setting the key anew.
    hmac_md5_two_parts(&c, U(std::string("first-")), 6, U(std::string("second")), 6, two);
    EXPECT_EQ(0, std::memcmp(one, two, 16));
    // OpenSSL's value rules out both calls agreeing on the same wrong result.
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(one), 16)), Hex(Hmac(EVP_md5(), "k", "first-second")));
}

} // namespace
