// The digests: the published vectors of RFC 1321 and FIPS 180-4 for each function, messages
// fed in pieces across the block and padding boundaries, the processor's compression against
// the portable one, the descriptors, and OpenSSL's digests of random messages of many sizes.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "ssh/hash/cpu-features.h"
#include "ssh/hash/hash-alg.h"
#include "ssh/hash/md5.h"
#include "ssh/hash/sha1.h"
#include "ssh/hash/sha256.h"
#include "ssh/hash/sha512.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Hex;

namespace {

// Failure messages stream these values as plain numbers, so "function 2" in the output is SHA-256.
enum Fn { kMd5, kSha1, kSha256, kSha384, kSha512 };

// The digest of the message fed in pieces of the given size (0: at once).
std::string Digest(Fn fn, const std::string& m, size_t piece = 0) {
    // Sized for the longest digest, the 64 bytes of SHA-512. A shorter one fills only the first n
    // bytes, and n keeps the unset rest out of the hex.
    unsigned char out[64];
    size_t n = 0;
    // The auto parameters let one lambda drive each add function with its own state type.
    auto feed = [&](auto add, auto* state) {
        // Zero needs its own path because the loop below would never advance with a step of 0. It
        // also makes one add call of length 0 for an empty message, where the loop makes no call
        // at all.
        if (piece == 0) {
            add(state, m.data(), m.size());
            return;
        }
        // The last piece is cut to what remains: 65 bytes in pieces of 64 go in as 64 and then 1.
        for (size_t at = 0; at < m.size(); at += piece)
            add(state, m.data() + at, std::min(piece, m.size() - at));
    };
    switch (fn) {
    case kMd5: {
        md5_state s;
        md5_begin(&s);
        feed(md5_add, &s);
        md5_finish(&s, out);
        n = 16;
        break;
    }
    case kSha1: {
        sha1_state s;
        sha1_begin(&s);
        feed(sha1_add, &s);
        sha1_finish(&s, out);
        n = 20;
        break;
    }
    case kSha256: {
        sha256_state s;
        sha256_begin(&s);
        feed(sha256_add, &s);
        sha256_finish(&s, out);
        n = 32;
        break;
    }
    // The state type is the one SHA-512 uses, so the compiler would accept calls of the two
    // families mixed up. The digests differ in their starting values as well as in length, so
    // begin and finish must both be the sha384 ones.
    case kSha384: {
        sha512_state s;
        sha384_begin(&s);
        feed(sha384_add, &s);
        sha384_finish(&s, out);
        n = 48;
        break;
    }
    case kSha512: {
        sha512_state s;
        sha512_begin(&s);
        feed(sha512_add, &s);
        sha512_finish(&s, out);
        n = 64;
        break;
    }
    }
    return Hex(std::string(reinterpret_cast<char*>(out), n));
}

const std::string kAbc = "abc";
// 56 bytes, or 448 bits: with the 0x80 byte and the 8-byte length this no longer fits one 64-byte
// block, so the padding runs into a second.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same case for the 128-byte blocks of SHA-384 and SHA-512: 112 bytes, the 0x80 byte and a
// 16-byte length make 129.
const std::string k896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
                         "nopqrlmnopqrsmnopqrstnopqrstu";
// Exactly 15625 blocks of 64 bytes, so the padding forms a block of its own.
const std::string kMillionA(1000000, 'a');

TEST(SshHash, PublishedVectors) {
    // Each row sets either message or text and leaves the other null. Long inputs are referred to
    // by pointer, so the table holds no copies of them.
    struct Case {
        Fn fn;
        const std::string* message;
        const char* text; // when message is null
        const char* digest;
    } cases[] = {
        {kMd5, nullptr, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {kMd5, nullptr, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {kMd5, &kAbc, nullptr, "900150983cd24fb0d6963f7d28e17f72"},
        {kMd5, nullptr, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {kMd5, nullptr, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {kMd5, nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {kMd5, nullptr, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {kSha1, nullptr, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {kSha1, &kAbc, nullptr, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kSha1, &k448, nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {kSha1, &kMillionA, nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {kSha256, nullptr, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kSha256, &kAbc, nullptr, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kSha256, &k448, nullptr, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kSha256, &kMillionA, nullptr, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {kSha384, &kAbc, nullptr,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {kSha384, &k896, nullptr,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {kSha512, &kAbc, nullptr,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454"
         "d4423643ce80e2a9ac94fa54ca49f"},
        {kSha512, &k896, nullptr,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d"
         "329eeb6dd26545e96e55b874be909"},
    };
    for (const Case& c : cases) {
        // text may be read only when message is null, since building a std::string from a null
        // pointer is undefined.
        const std::string m = c.message ? *c.message : std::string(c.text);
        EXPECT_EQ(Digest(c.fn, m), c.digest) << "function " << c.fn << " over " << m.size() << " bytes";
    }
}

TEST(SshHash, PiecesAcrossBlockAndPaddingBoundaries) {
    sshtest::Rng rng(180);
    // 55 bytes need one padding block, 56 two; the others straddle whole blocks.
    for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        // For 64-byte blocks, 119 and 120 repeat the 55 and 56 step one block later: 119 + 1 + 8
        // fills 128 bytes exactly, and 120 needs a third block.
        const std::string m = rng.Bytes(len);
        for (Fn fn : {kMd5, kSha1, kSha256, kSha384, kSha512}) {
            // The reference comes from the same functions, so this test shows only that splitting
            // changes nothing; the correct values are pinned by the published vectors.
            const std::string whole = Digest(fn, m);
            // 63 stops one byte short of a 64-byte block, so the next piece must complete it and
            // carry on; 64 meets the boundary, and 65 runs one byte over.
            for (size_t piece : {1u, 63u, 64u, 65u})
                EXPECT_EQ(Digest(fn, m, piece), whole) << fn << " len " << len << " piece " << piece;
        }
    }
}

TEST(SshHash, ProcessorCompressionEqualsThePortableOne) {
    // Without the extensions both sides would run the same code, and their agreement would prove
    // nothing.
    if (!sshhash::CpuHasShaExtensions())
        GTEST_SKIP() << "this processor has no SHA extensions: only the portable compression runs";
    sshtest::Rng rng(11);
    for (int trial = 0; trial < 50; ++trial) {
        // Adding 1 rules out a count of zero, which would compress nothing. With several blocks
        // the chaining from one to the next is compared too.
        const size_t blocks = 1 + static_cast<size_t>(rng.Below(5));
        const std::string data = rng.Bytes(64 * blocks);
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        uint32_t a1[5], b1[5];
        // Both copies start from the same random words, not the standard initial values, because
        // compression must work from whatever state earlier blocks left. Each call updates its
        // array in place.
        for (int i = 0; i < 5; ++i)
            a1[i] = b1[i] = static_cast<uint32_t>(rng.Next());
        sha1_compress(a1, p, blocks);
        sshhash::Sha1CompressPortable(b1, p, blocks);
        EXPECT_EQ(0, std::memcmp(a1, b1, sizeof a1));
        uint32_t a2[8], b2[8];
        for (int i = 0; i < 8; ++i)
            a2[i] = b2[i] = static_cast<uint32_t>(rng.Next());
        sha256_compress(a2, p, blocks);
        sshhash::Sha256CompressPortable(b2, p, blocks);
        EXPECT_EQ(0, std::memcmp(a2, b2, sizeof a2));
    }
}

TEST(SshHash, RandomMessagesAgreeWithOpenSsl) {
    sshtest::Rng rng(4096);
    struct {
        Fn fn;
        const EVP_MD* md;
    } fns[] = {{kMd5, EVP_md5()},
               {kSha1, EVP_sha1()},
               {kSha256, EVP_sha256()},
               {kSha384, EVP_sha384()},
               {kSha512, EVP_sha512()}};
    for (int trial = 0; trial < 60; ++trial) {
        // The first 30 trials stay short, so the padding makes up much of the work; the later ones
        // run through many blocks.
        const std::string m = rng.Bytes(static_cast<size_t>(rng.Below(trial < 30 ? 300 : 40000)));
        for (const auto& f : fns) {
            unsigned char out[64];
            unsigned n = 0;
            EVP_Digest(m.data(), m.size(), out, &n, f.md, nullptr);
            // The added 1 keeps the piece size from being 0, which Digest takes as "at once".
            // OpenSSL supplies the length n, so a digest of the wrong length fails as well.
            EXPECT_EQ(Digest(f.fn, m, 1 + static_cast<size_t>(rng.Below(200))),
                      Hex(std::string(reinterpret_cast<char*>(out), n)));
        }
    }
}

TEST(SshHash, DescriptorsGiveTheirDigests) {
    const struct {
        const hash_alg* alg;
        Fn fn;
        int len;
        const char* name;
    } algs[] = {{&hash_alg_sha1, kSha1, 20, "SHA-1"},
                {&hash_alg_sha256, kSha256, 32, "SHA-256"},
                {&hash_alg_sha384, kSha384, 48, "SHA-384"},
                {&hash_alg_sha512, kSha512, 64, "SHA-512"}};
    const std::string m = sshtest::Rng(5).Bytes(333);
    for (const auto& a : algs) {
        EXPECT_EQ(a.alg->digest_len, a.len);
        EXPECT_STREQ(a.alg->display_name, a.name);
        void* s = a.alg->new_hash();
        // The two calls cover all 333 bytes, and the second starts in the middle of a block, as
        // 100 is a multiple of neither 64 nor 128. No begin call is needed after new_hash.
        a.alg->add_bytes(s, m.data(), 100);
        a.alg->add_bytes(s, m.data() + 100, 233);
        unsigned char out[64];
        // This is the last use of s: free_hash is called here only for a state that was never
        // finished.
        a.alg->finish_hash(s, out);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(a.len))),
                  Digest(a.fn, m));
        a.alg->free_hash(a.alg->new_hash()); // an abandoned state is released
    }
}

TEST(SshHash, CopiedStateContinuesOnItsOwn) {
    sha256_state s;
    sha256_begin(&s);
    sha256_add(&s, "hello ", 6);
    // The copy is taken with six bytes pending, less than a block, so those bytes must travel with
    // it. If the two shared any storage, adding "world" to s would change the digest of copy.
    sha256_state copy = s;
    sha256_add(&s, "world", 5);
    sha256_add(&copy, "there", 5);
    unsigned char a[32], b[32];
    sha256_finish(&s, a);
    sha256_finish(&copy, b);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(a), 32)), Digest(kSha256, "hello world"));
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), 32)), Digest(kSha256, "hello there"));
}

} // namespace
