// The cipher records: NIST vectors for AES and DES, SDCTR against a counter built by hand over
// OpenSSL's ECB, arcfour against an RC4 written here with its 1536 discarded bytes, the SSH-1
// triple DES and Blowfish against their stages built by hand, and every record's chaining
// carried across calls.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssh/cipher/cipher-alg.h"
#include "ssh/tests/support/ssh_test_util.h"

using sshtest::Hex;
using sshtest::Unhex;

namespace {

// The records take unsigned bytes while the tests keep them in std::string. The pointer aims into
// the string's own buffer, so writing through it changes the string, and it holds only until the
// string is resized or destroyed.
unsigned char* U(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* C(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs the record over data in one direction, key and IV set first.
std::string Crypt(const cipher_alg* alg, const std::string& key, const std::string& iv, std::string data,
                  bool encrypt, bool ivFirst = false) {
    // The data comes in by value, so the record works in place on a copy and the caller's string
    // stays as it was. For the block ciphers the length has to be whole blocks.
    void* ctx = alg->make_context();
    // Both orders must give the same result: a record whose key setup cleared or overwrote the IV
    // would fail the tests that set the IV first.
    if (ivFirst) {
        alg->set_iv(ctx, C(iv));
        alg->set_key(ctx, C(key));
    } else {
        alg->set_key(ctx, C(key));
        alg->set_iv(ctx, C(iv));
    }
    (encrypt ? alg->encrypt : alg->decrypt)(ctx, U(data), static_cast<int>(data.size()));
    // The context carries the chaining state, so each call of Crypt starts afresh with its own.
    alg->free_context(ctx);
    return data;
}

TEST(SshCipher, NistVectors) {
    struct Case {
        const cipher_alg* alg;
        const char *key, *iv, *plain, *cipher;
    } cases[] = {
        // FIPS-197 appendix C: the first CBC block under a zero IV is the block cipher itself.
        {&ssh_aes128_cbc, "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {&ssh_aes192_cbc, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {&ssh_aes256_cbc, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00000000000000000000000000000000", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        // SP 800-38A F.2.1, F.2.5, F.5.1, F.5.5.
        {&ssh_aes128_cbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
        {&ssh_aes256_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
        {&ssh_rijndael_lysator, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
        {&ssh_aes128_ctr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"},
        {&ssh_aes256_ctr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172a",
         "601ec313775789a5b7a7f504bbf3d228"},
        // FIPS 81 and the DES validation example, as the first CBC block under a zero IV.
        {&ssh_des_cbc, "0123456789abcdef", "0000000000000000", "4e6f772069732074", "3fa40e8a984d4815"},
        {&ssh_des_sshcom, "133457799bbcdff1", "0000000000000000", "0123456789abcdef", "85e813540f0ab405"},
        // SP 800-67: triple DES of three keys, the first block.
        {&ssh_3des_cbc, "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000",
         "5468652071756663", "a826fd8ce53b855f"},
    };
    for (const Case& c : cases) {
        const std::string key = Unhex(c.key), iv = Unhex(c.iv), plain = Unhex(c.plain);
        // Hex is compared rather than raw bytes so that a failure prints readable values; the
        // vectors are therefore written in the lower case that Hex gives.
        EXPECT_EQ(Hex(Crypt(c.alg, key, iv, plain, true)), c.cipher) << c.alg->name;
        // Decryption starts from the published ciphertext, not from the line above's output, so an
        // error shared by both directions cannot cancel itself out.
        EXPECT_EQ(Hex(Crypt(c.alg, key, iv, Unhex(c.cipher), false)), c.plain) << c.alg->name;
        EXPECT_EQ(Hex(Crypt(c.alg, key, iv, plain, true, true)), c.cipher) << c.alg->name << ", IV set first";
    }
}

// OpenSSL's ECB of one block, the building block of the references below.
class Ecb {
public:
    // A library context of its own keeps the legacy provider, which has Blowfish and single DES,
    // out of the process-wide one. Loading a provider by hand stops OpenSSL from loading the
    // default one by itself, so both are loaded here; triple DES comes from the default provider.
    Ecb(const char* name, const std::string& key, bool encrypt) {
        m_lib = OSSL_LIB_CTX_new();
        m_legacy = OSSL_PROVIDER_load(m_lib, "legacy");
        m_default = OSSL_PROVIDER_load(m_lib, "default");
        m_cipher = EVP_CIPHER_fetch(m_lib, name, nullptr);
        m_ctx = EVP_CIPHER_CTX_new();
        // The order matters: the first call picks the cipher and direction without a key, then the
        // key length is set, and only then the key is given. Blowfish assumes 16 bytes unless told
        // otherwise and would ignore the rest of a 32-byte key. The final -1 keeps the direction
        // chosen first.
        EVP_CipherInit_ex(m_ctx, m_cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_key_length(m_ctx, static_cast<int>(key.size()));
        EVP_CipherInit_ex(m_ctx, nullptr, nullptr, C(key), nullptr, -1);
        // With padding on, a decrypting context holds back the last block until the final call,
        // which Block does not make; the output would then lag behind the input.
        EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    }
    // The cipher context and the fetched cipher go first, since they depend on the providers, and
    // the library context that holds everything goes last.
    ~Ecb() {
        EVP_CIPHER_CTX_free(m_ctx);
        EVP_CIPHER_free(m_cipher);
        OSSL_PROVIDER_unload(m_legacy);
        OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_lib);
    }
    // ECB keeps no state between blocks, so one object can be asked for blocks in any order and
    // gives the same answer for the same input. The input must be whole blocks, and the output has
    // the same length.
    std::string Block(const std::string& in) {
        std::string out(in.size(), '\0');
        int n = 0;
        EVP_CipherUpdate(m_ctx, U(out), &n, C(in), static_cast<int>(in.size()));
        return out;
    }

private:
    // The object owns all of these handles and releases them in its destructor, which is why it is
    // handed to CbcByHand by reference.
    OSSL_LIB_CTX* m_lib;
    OSSL_PROVIDER* m_legacy;
    OSSL_PROVIDER* m_default;
    EVP_CIPHER* m_cipher;
    EVP_CIPHER_CTX* m_ctx;
};

// The result has the length of a, so b must be at least as long.
std::string Xor(const std::string& a, const std::string& b) {
    std::string r = a;
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<char>(r[i] ^ b[i]);
    return r;
}

TEST(SshCipher, SdctrEqualsACounterBuiltByHand) {
    struct Case {
        const cipher_alg* alg;
        // The counter is encrypted for both directions, so one encrypting ECB reference serves to
        // check encryption and decryption alike.
        const char* ecb;
        int keyBytes;
    } cases[] = {{&ssh_3des_ctr, "DES-EDE3-ECB", 24}, {&ssh_blowfish_ctr, "BF-ECB", 32}};
    sshtest::Rng rng(4344);
    for (const Case& c : cases) {
        const std::string key = rng.Bytes(static_cast<size_t>(c.keyBytes));
        // A counter whose low bytes wrap while the data runs.
        std::string iv = rng.Bytes(8);
        // With the last three bytes at ff ff f0, blocks 0 to 15 use f0 to ff in the lowest byte.
        // Block 16 then carries through all three bytes into byte 4, early in the 300 blocks.
        iv[5] = iv[6] = iv[7] = '\xff';
        iv[7] = '\xf0';
        const std::string data = rng.Bytes(8 * 300);
        Ecb ecb(c.ecb, key, true);
        std::string expected, counter = iv;
        for (size_t at = 0; at < data.size(); at += 8) {
            expected += Xor(data.substr(at, 8), ecb.Block(counter));
            // Adds one to a big-endian counter: the loop moves to the next higher byte only while
            // the byte just raised has wrapped to zero. So 01 ff ff ff becomes 02 00 00 00, and 00
            // 00 00 05 stops after one step.
            for (int k = 7; k >= 0 && ++counter[static_cast<size_t>(k)] == 0; --k) {
            }
        }
        // In pieces of whole blocks, to see the counter carried from call to call.
        void* ctx = c.alg->make_context();
        c.alg->set_key(ctx, C(key));
        c.alg->set_iv(ctx, C(iv));
        std::string got = data;
        for (size_t at = 0; at < got.size();) {
            // The minimum cuts the last piece to what is left. Pieces stay multiples of 8 because
            // a part of a block would leave keystream over, and this test does not ask what a
            // record does with it.
            const size_t n = std::min(got.size() - at, 8 * static_cast<size_t>(1 + rng.Below(200)));
            c.alg->encrypt(ctx, U(got) + at, static_cast<int>(n));
            at += n;
        }
        c.alg->free_context(ctx);
        EXPECT_EQ(Hex(got), Hex(expected)) << c.alg->name;
        // The hand-built ciphertext is decrypted in one call, which checks the other direction and
        // the unsplit path together.
        EXPECT_EQ(Crypt(c.alg, key, iv, expected, false), data) << c.alg->name;
    }
}

// RC4 as its definition has it: the key schedule, then the output generator.
std::string Rc4Stream(const std::string& key, size_t skip, size_t n) {
    // A permutation of 0 to 255; both loops only swap entries, so it remains one throughout.
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        // The key repeats until 256 steps are done, so it must not be empty. The cast to unsigned
        // char keeps key bytes of 0x80 and above from being added as negative numbers.
        j = (j + s[i] + static_cast<unsigned char>(key[static_cast<size_t>(i) % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    std::string out;
    // The generator runs through the skipped bytes too, because each step changes the state that
    // later bytes depend on. With skip 1536 and n 5000 it takes 6536 steps and keeps the last
    // 5000.
    for (size_t k = 0, i = 0, j = 0; k < skip + n; ++k) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        // The output index is read after the swap, as RC4 defines it; reading it before would give
        // another stream.
        if (k >= skip)
            out += static_cast<char>(s[(s[i] + s[j]) & 255]);
    }
    return out;
}

TEST(SshCipher, ArcfourDropsTheFirst1536Bytes) {
    sshtest::Rng rng(4345);
    for (const cipher_alg* alg : {&ssh_arcfour128, &ssh_arcfour256}) {
        // keylen counts bits, so the two records get keys of 16 and 32 bytes.
        const std::string key = rng.Bytes(static_cast<size_t>(alg->keylen / 8));
        const std::string data = rng.Bytes(5000);
        EXPECT_EQ(Hex(Crypt(alg, key, "", data, true)), Hex(Xor(data, Rc4Stream(key, 1536, data.size()))))
            << alg->name;
        // The counter-check: against the stream from its very first byte the result must differ,
        // so a record that forgot the discard could not pass.
        EXPECT_NE(Hex(Crypt(alg, key, "", data, true)), Hex(Xor(data, Rc4Stream(key, 0, data.size()))));
    }
}

TEST(SshCipher, ChainingCarriesOverBetweenCalls) {
    const cipher_alg* all[] = {&ssh_3des_ctr,   &ssh_3des_cbc,   &ssh_blowfish_ctr,     &ssh_blowfish_cbc,
                               &ssh_aes256_ctr, &ssh_aes256_cbc, &ssh_rijndael_lysator, &ssh_aes192_ctr,
                               &ssh_aes192_cbc, &ssh_aes128_ctr, &ssh_aes128_cbc,       &ssh_des_cbc,
                               &ssh_des_sshcom, &ssh_arcfour256, &ssh_arcfour128};
    sshtest::Rng rng(6);
    for (const cipher_alg* alg : all) {
        EXPECT_TRUE(ssh_cipher_available(alg)) << alg->name;
        // Not an equality, because DES uses only seven bits of each key byte: 8 bytes carry 56
        // bits, and 24 bytes carry 168.
        EXPECT_EQ(alg->key_bytes * 8 >= alg->keylen, true) << alg->name;
        const std::string key = rng.Bytes(static_cast<size_t>(alg->key_bytes));
        const std::string iv = rng.Bytes(static_cast<size_t>(alg->blksize));
        const std::string data = rng.Bytes(static_cast<size_t>(alg->blksize) * 97);
        const std::string whole = Crypt(alg, key, iv, data, true);
        EXPECT_NE(whole, data);
        // Each direction needs its own context, since both advance their chaining state with every
        // piece.
        void* enc = alg->make_context();
        void* dec = alg->make_context();
        alg->set_key(enc, C(key));
        alg->set_iv(enc, C(iv));
        alg->set_key(dec, C(key));
        alg->set_iv(dec, C(iv));
        std::string pieces = data, back;
        for (size_t at = 0; at < pieces.size();) {
            // Pieces are cut at block boundaries; for arcfour the block size is 1, so any length
            // will do.
            const size_t n =
                std::min(pieces.size() - at, static_cast<size_t>(alg->blksize) * (1 + rng.Below(9)));
            alg->encrypt(enc, U(pieces) + at, static_cast<int>(n));
            // A copy is decrypted, so that pieces keeps the ciphertext for the comparison with the
            // one-call result below.
            std::string part = pieces.substr(at, n);
            alg->decrypt(dec, U(part), static_cast<int>(n));
            back += part;
            at += n;
        }
        EXPECT_EQ(pieces, whole) << alg->name;
        EXPECT_EQ(back, data) << alg->name;
        // The flag must be set exactly for the CBC records. All but one of them have "cbc" in
        // their name; the exception is ssh_des_sshcom, hence the second condition. A new CBC
        // record without "cbc" in its name has to be added here.
        EXPECT_EQ((alg->flags & SSH_CIPHER_IS_CBC) != 0,
                  std::string(alg->name).find("cbc") != std::string::npos ||
                      std::string(alg->name) == "user@example.com")
            << alg->name;
        alg->free_context(enc);
        alg->free_context(dec);
    }
}

TEST(SshCipher, RecordsCarryTheirNames) {
    // Two records may share a text and still differ in name, as both AES-256 CBC entries do. The
    // bits are the key strength that counts, so DES shows 56 and not 64.
    struct {
        const cipher_alg* alg;
        const char* name;
        int blk, bits;
        const char* text;
    } table[] = {
        {&ssh_3des_ctr, "3des-ctr", 8, 168, "triple-DES SDCTR"},
        {&ssh_3des_cbc, "3des-cbc", 8, 168, "triple-DES CBC"},
        {&ssh_blowfish_ctr, "blowfish-ctr", 8, 256, "Blowfish-256 SDCTR"},
        {&ssh_blowfish_cbc, "blowfish-cbc", 8, 128, "Blowfish-128 CBC"},
        {&ssh_aes256_ctr, "aes256-ctr", 16, 256, "AES-256 SDCTR"},
        {&ssh_aes256_cbc, "aes256-cbc", 16, 256, "AES-256 CBC"},
        {&ssh_rijndael_lysator, "rijndael-cbc@lysator.liu.se", 16, 256, "AES-256 CBC"},
        {&ssh_aes192_ctr, "aes192-ctr", 16, 192, "AES-192 SDCTR"},
        {&ssh_aes192_cbc, "aes192-cbc", 16, 192, "AES-192 CBC"},
        {&ssh_aes128_ctr, "aes128-ctr", 16, 128, "AES-128 SDCTR"},
        {&ssh_aes128_cbc, "aes128-cbc", 16, 128, "AES-128 CBC"},
        {&ssh_des_cbc, "des-cbc", 8, 56, "single-DES CBC"},
        {&ssh_des_sshcom, "user@example.com", 8, 56, "single-DES CBC"},
        {&ssh_arcfour256, "arcfour256", 1, 256, "Arcfour-256"},
        {&ssh_arcfour128, "arcfour128", 1, 128, "Arcfour-128"},
    };
    for (const auto& t : table) {
        EXPECT_STREQ(t.alg->name, t.name);
        EXPECT_EQ(t.alg->blksize, t.blk) << t.name;
        EXPECT_EQ(t.alg->keylen, t.bits) << t.name;
        EXPECT_STREQ(t.alg->text_name, t.text);
    }
}

// CBC by hand over one block's ECB.
std::string CbcByHand(Ecb& ecb, std::string& chain, const std::string& data, bool encrypt) {
    // The ECB object must have been made for the same direction as encrypt. The chain is both
    // input and output: the IV on entry, the last ciphertext block on return, so a further call
    // would continue the stream. The data must be a multiple of 8 bytes.
    std::string out;
    for (size_t at = 0; at < data.size(); at += 8) {
        const std::string block = data.substr(at, 8);
        if (encrypt) {
            chain = ecb.Block(Xor(block, chain));
            out += chain;
        } else {
            // The old chain value has to be used before it is replaced by this ciphertext block,
            // which the next block needs.
            out += Xor(ecb.Block(block), chain);
            chain = block;
        }
    }
    return out;
}

std::string Ssh1Crypt(const ssh1_cipher_alg* alg, const std::string& key,
                      const std::vector<std::string>& parts, bool encrypt) {
    // No IV is set here: the SSH-1 tests rely on a new context starting from zero. One context
    // serves all the parts, so the chaining has to carry over from part to part.
    void* ctx = alg->make_context();
    alg->set_key(ctx, C(key));
    std::string out;
    // Taken by value on purpose, as the record overwrites the bytes in place and the caller's
    // parts are const.
    for (std::string p : parts) {
        (encrypt ? alg->encrypt : alg->decrypt)(ctx, U(p), static_cast<int>(p.size()));
        out += p;
    }
    alg->free_context(ctx);
    return out;
}

TEST(SshCipher1, TripleDesIsThreeSeparateCbcStages) {
    sshtest::Rng rng(1995);
    const std::string key = rng.Bytes(32);
    const std::vector<std::string> parts = {rng.Bytes(16), rng.Bytes(64), rng.Bytes(8)};
    std::string all;
    for (const std::string& p : parts)
        all += p;
    // Encrypt, decrypt, encrypt, each with its own 8 bytes of the key. The last 8 of the 32 bytes
    // are not used by this reference.
    Ecb e1("DES-ECB", key.substr(0, 8), true), d2("DES-ECB", key.substr(8, 8), false),
        e3("DES-ECB", key.substr(16, 8), true);
    // One chain value for each stage is the point of the test; ordinary triple DES in CBC would
    // keep a single one around all three.
    std::string c1(8, '\0'), c2(8, '\0'), c3(8, '\0');
    // Read from the inside out: the innermost call is the first stage, and each stage runs over
    // the whole data before the next begins.
    const std::string expected =
        CbcByHand(e3, c3, CbcByHand(d2, c2, CbcByHand(e1, c1, all, true), false), true);
    EXPECT_EQ(Hex(Ssh1Crypt(&ssh1_3des, key, parts, true)), Hex(expected));
    // Decryption is cut at 40 bytes, while encryption was cut at 16 and 80, so the result must not
    // depend on where the calls divide the data.
    EXPECT_EQ(Ssh1Crypt(&ssh1_3des, key, {expected.substr(0, 40), expected.substr(40)}, false), all);
    // Three equal keys make it single DES in CBC.
    const std::string same = key.substr(0, 8) + key.substr(0, 8) + key.substr(0, 8) + key.substr(24);
    // With equal keys the second stage undoes the first, both starting from a zero chain, and only
    // the third stage's single DES remains.
    EXPECT_EQ(Ssh1Crypt(&ssh1_3des, same, parts, true), Ssh1Crypt(&ssh1_des, same, parts, true));
}

TEST(SshCipher1, BlowfishTakesLittleEndianWords) {
    sshtest::Rng rng(1996);
    const std::string key = rng.Bytes(32);
    const std::vector<std::string> parts = {rng.Bytes(24), rng.Bytes(40)};
    std::string all;
    for (const std::string& p : parts)
        all += p;
    // Reverses the bytes of each 4-byte word, 0 1 2 3 to 3 2 1 0. It is its own inverse, so the
    // same function converts the input and the output.
    auto swapWords = [](std::string s) {
        for (size_t i = 0; i + 4 <= s.size(); i += 4) {
            std::swap(s[i], s[i + 3]);
            std::swap(s[i + 1], s[i + 2]);
        }
        return s;
    };
    Ecb bf("BF-ECB", key, true);
    std::string chain(8, '\0');
    // The swap is applied outside the whole CBC run. That equals swapping around every block,
    // because XOR works byte by byte and does not care about their order.
    const std::string expected = swapWords(CbcByHand(bf, chain, swapWords(all), true));
    EXPECT_EQ(Hex(Ssh1Crypt(&ssh1_blowfish, key, parts, true)), Hex(expected));
    EXPECT_EQ(Ssh1Crypt(&ssh1_blowfish, key, {expected}, false), all);
    Ecb plainBf("BF-ECB", key, true);
    // A new zero chain is needed, since the first one now holds the last ciphertext block.
    std::string chain2(8, '\0');
    EXPECT_NE(Hex(expected), Hex(CbcByHand(plainBf, chain2, all, true)))
        << "the byte order differs from plain CBC";
}

TEST(SshCipher1, SingleDesIsCbcFromAZeroIv) {
    sshtest::Rng rng(1997);
    const std::string key = rng.Bytes(32);
    const std::string data = rng.Bytes(48);
    Ecb des("DES-ECB", key.substr(0, 8), true);
    std::string chain(8, '\0');
    // The record gets the data in two calls and the reference in one, so this checks the zero
    // start, the carried chain and the use of the first 8 key bytes together.
    EXPECT_EQ(Hex(Ssh1Crypt(&ssh1_des, key, {data.substr(0, 16), data.substr(16)}, true)),
              Hex(CbcByHand(des, chain, data, true)));
}

} // namespace
