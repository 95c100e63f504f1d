/*
 * Derives key bytes from a passphrase and salt by running a deliberately slow Blowfish-based hash
 * many times. bcrypt_pbkdf hashes both inputs with SHA-512 and calls BcryptHash once per round for
 * each output block. BcryptHash rebuilds a whole Blowfish state through the expand functions,
 * which mix a key into P and then let Refill replace P and the S-boxes. Byte order and the order
 * of steps are part of the result: any change yields other keys, and existing key files no longer
 * decrypt.
 */
#include "ssh/keys/bcrypt-pbkdf.h"

#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/hash/sha512.h"

namespace {

constexpr size_t kHashBytes = 32; // one bcrypt hash: eight words
// At this limit the key takes 32 blocks of 32 bytes, each costing the full number of rounds.
constexpr size_t kMaxKeyBytes = 1024;

// The additions wrap modulo 2^32, as Blowfish requires.
uint32_t F(const blowfish_state* s, uint32_t x) {
    return ((s->S[0][x >> 24] + s->S[1][(x >> 16) & 0xff]) ^ s->S[2][(x >> 8) & 0xff]) + s->S[3][x & 0xff];
}

// The next four bytes of the data as a big-endian word, wrapping round at its end.
uint32_t StreamWord(const unsigned char* data, size_t len, size_t* at) {
    // len must not be 0, since data[0] would still be read after the wrap. The position carries
    // over between calls: five bytes A B C D E give ABCD, then EABC.
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        if (*at >= len)
            *at = 0;
        w = (w << 8) | data[(*at)++];
    }
    return w;
}

// A 64-byte digest holds 16 words, so P[16] and P[17] take its first two words again.
void MixKey(blowfish_state* s, const unsigned char* key, size_t keylen) {
    size_t at = 0;
    for (uint32_t& p : s->P)
        p ^= StreamWord(key, keylen, &at);
}

// Encrypts the running block through the subkeys and S-boxes, replacing them as it goes; with
// data, each block is first XORed with the data's next two words.
void Refill(blowfish_state* s, const unsigned char* data, size_t datalen) {
    // l and r carry over from block to block, so every output depends on those before it: 9
    // encryptions fill P and 512 the S-boxes. The data position runs on too, so with a 64-byte
    // salt the S-boxes begin at its byte 8, after 18 words.
    uint32_t l = 0, r = 0;
    size_t at = 0;
    auto next = [&](uint32_t* out0, uint32_t* out1) {
        if (data) {
            l ^= StreamWord(data, datalen, &at);
            r ^= StreamWord(data, datalen, &at);
        }
        blowfish_encipher(s, &l, &r);
        *out0 = l;
        *out1 = r;
    };
    for (int i = 0; i < 18; i += 2)
        next(&s->P[i], &s->P[i + 1]);
    for (auto& box : s->S)
        for (int k = 0; k < 256; k += 2)
            next(&box[k], &box[k + 1]);
}

// One bcrypt hash of the digests of passphrase and salt, 32 bytes, its words little-endian.
void BcryptHash(const unsigned char pass[64], const unsigned char salt[64], unsigned char out[kHashBytes]) {
    auto* s = static_cast<blowfish_state*>(ssh_alloc(1, sizeof(blowfish_state)));
    blowfish_init_state(s);
    blowfish_expand(s, salt, 64, pass, 64);
    // The salt goes in before the passphrase in each of the 64 turns; the two calls do not
    // commute.
    for (int i = 0; i < 64; ++i) {
        blowfish_expand0(s, salt, 64);
        blowfish_expand0(s, pass, 64);
    }
    static const char kText[] = "OxychromaticBlowfishSwatDynamite";
    uint32_t words[8];
    size_t at = 0;
    // The length passed leaves out the terminating zero, so the 32 characters fill the eight words
    // exactly.
    for (uint32_t& w : words)
        w = StreamWord(reinterpret_cast<const unsigned char*>(kText), kHashBytes, &at);
    // Each pair of words is encrypted 64 times on its own, with no chaining between pairs.
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 8; j += 2)
            blowfish_encipher(s, &words[j], &words[j + 1]);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
    ssh_wipe(words, sizeof words);
    ssh_free(s); // wiped on release
}

} // namespace

void blowfish_init_state(blowfish_state* s) {
    std::memcpy(s->P, kBlowfishPiWords, sizeof s->P);
    std::memcpy(s->S, kBlowfishPiWords + 18, sizeof s->S);
}

void blowfish_encipher(const blowfish_state* s, uint32_t* left, uint32_t* right) {
    uint32_t l = *left, r = *right;
    // Each pass does two rounds with the roles of l and r exchanged instead of swapping them,
    // which is why the halves cross over in the final assignments.
    for (int i = 0; i < 16; i += 2) {
        l ^= s->P[i];
        r ^= F(s, l);
        r ^= s->P[i + 1];
        l ^= F(s, r);
    }
    *left = r ^ s->P[17];
    *right = l ^ s->P[16];
}

void blowfish_expand0(blowfish_state* s, const unsigned char* key, size_t keylen) {
    MixKey(s, key, keylen);
    Refill(s, nullptr, 0);
}

void blowfish_expand(blowfish_state* s, const unsigned char* data, size_t datalen, const unsigned char* key,
                     size_t keylen) {
    MixKey(s, key, keylen);
    Refill(s, data, datalen);
}

bool bcrypt_pbkdf(const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen,
                  unsigned char* key, size_t keylen, unsigned rounds) {
    // A salt of more than 1 MiB is refused as well. These tests come before any write to key.
    if (rounds < 1 || saltlen == 0 || keylen == 0 || keylen > kMaxKeyBytes || saltlen > (1u << 20))
        return false;
    // The output is spread over the blocks: byte i of block n goes to key[i * stride + n], so
    // every part of the key costs the whole work.
    const size_t stride = (keylen + kHashBytes - 1) / kHashBytes;
    // The bytes taken from each block, at most 32. For keylen 48, stride is 2 and amount 24: block
    // 1 fills the even positions and block 2 the odd ones.
    const size_t amount = (keylen + stride - 1) / stride;
    unsigned char sha_pass[64], sha_salt[64], out[kHashBytes], tmp[kHashBytes];
    sha512_digest(pass, passlen, sha_pass);
    auto* counted = static_cast<unsigned char*>(ssh_alloc(saltlen + 4, 1));
    std::memcpy(counted, salt, saltlen);
    size_t left = keylen;
    // The block number starts at 1 and follows the salt as four big-endian bytes, so each block
    // starts from a different salt digest.
    for (uint32_t count = 1; left > 0; ++count) {
        counted[saltlen] = static_cast<unsigned char>(count >> 24);
        counted[saltlen + 1] = static_cast<unsigned char>(count >> 16);
        counted[saltlen + 2] = static_cast<unsigned char>(count >> 8);
        counted[saltlen + 3] = static_cast<unsigned char>(count);
        sha512_digest(counted, saltlen + 4, sha_salt);
        BcryptHash(sha_pass, sha_salt, tmp);
        std::memcpy(out, tmp, sizeof out);
        // Later rounds use the digest of the previous hash as their salt, and out gathers the XOR
        // of all of them. With rounds equal to 1 the first hash is the result.
        for (unsigned r = 1; r < rounds; ++r) {
            sha512_digest(tmp, sizeof tmp, sha_salt);
            BcryptHash(sha_pass, sha_salt, tmp);
            for (size_t j = 0; j < sizeof out; ++j)
                out[j] ^= tmp[j];
        }
        const size_t take = amount < left ? amount : left;
        size_t i = 0;
        for (; i < take; ++i) {
            // The last stretch of the key may be shorter than the stride. For keylen 67 (stride 3,
            // amount 23), block 2 stops at i = 22, where dest would be 67; the blocks give 23 + 22
            // + 22 bytes.
            const size_t dest = i * stride + (count - 1);
            if (dest >= keylen)
                break;
            key[dest] = out[i];
        }
        left -= i;
    }
    ssh_wipe(sha_pass, sizeof sha_pass);
    ssh_wipe(sha_salt, sizeof sha_salt);
    ssh_wipe(out, sizeof out);
    ssh_wipe(tmp, sizeof tmp);
    ssh_free(counted);
    return true;
}
