// RSA of SSH-2: blobs, text, fingerprint, PKCS#1 v1.5 signatures and the blinded private
// operation.
#include "ssh/keys/rsa.h"

#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hash/md5.h"
#include "ssh/hash/sha1.h"
#include "ssh/hash/sha256.h"
#include "ssh/hash/sha512.h"
#include "ssh/keys/key-blob.h"

namespace {

// Names the key blob for all three signature forms, and the signature itself only for SHA-1.
constexpr const char* kRsaName = "ssh-rsa";

// The DER DigestInfo of each hash, behind the zero byte that ends the padding.
constexpr unsigned char kSha1Prefix[] = {0x00, 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B,
                                         0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr unsigned char kSha256Prefix[] = {0x00, 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48,
                                           0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr unsigned char kSha512Prefix[] = {0x00, 0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48,
                                           0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// What signing and verifying need to know of a hash: both build their block layout from it, so
// they cannot disagree on it.
struct HashForm {
    const unsigned char* prefix;
    int prefixLen;
    int digestLen;
    const char* sigName;
};

// A value other than the two SHA-2 ones falls to SHA-1. Digest must choose the same way, or
// digestLen would not match the bytes it writes.
HashForm FormOf(RsaHash h) {
    switch (h) {
    case RsaHash::Sha256:
        return {kSha256Prefix, static_cast<int>(sizeof kSha256Prefix), 32, "rsa-sha2-256"};
    case RsaHash::Sha512:
        return {kSha512Prefix, static_cast<int>(sizeof kSha512Prefix), 64, "rsa-sha2-512"};
    default:
        return {kSha1Prefix, static_cast<int>(sizeof kSha1Prefix), 20, kRsaName};
    }
}

void Digest(RsaHash h, const unsigned char* data, int len, unsigned char* out) {
    switch (h) {
    case RsaHash::Sha256:
        sha256_digest(data, static_cast<size_t>(len), out);
        break;
    case RsaHash::Sha512:
        sha512_digest(data, static_cast<size_t>(len), out);
        break;
    default:
        sha1_digest(data, static_cast<size_t>(len), out);
        break;
    }
}

// The pointers are set to null after the release, so that clearing the same key again does not
// free a number twice.
void FreeNumbers(rsa_key* key) {
    bignum_free(key->modulus);
    bignum_free(key->public_exponent);
    bignum_free(key->private_exponent);
    bignum_free(key->p);
    bignum_free(key->q);
    bignum_free(key->q_inv);
    key->modulus = key->public_exponent = key->private_exponent = key->p = key->q = key->q_inv = nullptr;
}

// "0x" followed by the digits of a.
char* HexOf(bignum_t a) {
    char* digits = bignum_to_hex(a);
    char* t = ssh_strcat_all("0x", digits);
    ssh_free(digits);
    return t;
}

} // namespace

// On the wire the exponent comes before the modulus. Bytes after the modulus are not looked at.
// The private fields and the comment are not set here, yet rsa_free_key releases them, so this
// depends on ssh_alloc_array handing out zeroed memory.
rsa_key* rsa_read_public(const unsigned char* blob, int len) {
    blob_cursor c{blob, len};
    if (!blob_read_name(&c, kRsaName))
        return nullptr;
    bignum_t e = rsa_read_mpint(&c);
    bignum_t n = e ? rsa_read_mpint(&c) : nullptr;
    if (!e || !n) {
        bignum_free(e);
        return nullptr;
    }
    auto* key = ssh_alloc_array<rsa_key>(1);
    key->public_exponent = e;
    key->modulus = n;
    return key;
}

// Releases what the key holds but not the struct itself, for a key that lives inside something
// else; rsa_free_key does both.
void rsa_key_clear(rsa_key* key) {
    FreeNumbers(key);
    ssh_free(key->comment);
    key->comment = nullptr;
}

void rsa_free_key(rsa_key* key) {
    if (!key)
        return;
    rsa_key_clear(key);
    ssh_free(key);
}

char* rsa_key_text(rsa_key* key) {
    char* e = HexOf(key->public_exponent);
    char* n = HexOf(key->modulus);
    char* t = ssh_strcat_all(e, ",", n);
    ssh_free(e);
    ssh_free(n);
    return t;
}

unsigned char* rsa_write_public(rsa_key* key, int* len) {
    // The size is summed from the same items that are put below; a field added to one must be
    // added to the other.
    BlobWriter w(blob_name_size(kRsaName) + bignum_ssh2_size(key->public_exponent) +
                 bignum_ssh2_size(key->modulus));
    w.PutName(kRsaName);
    w.PutMpint(key->public_exponent);
    w.PutMpint(key->modulus);
    return w.Finish(len);
}

// The order is d, p, q, q_inv, which rsa_read_private relies on. The OpenSSH form has q_inv before
// p, so the two blobs are not interchangeable.
unsigned char* rsa_write_private(rsa_key* key, int* len) {
    BlobWriter w(bignum_ssh2_size(key->private_exponent) + bignum_ssh2_size(key->p) +
                 bignum_ssh2_size(key->q) + bignum_ssh2_size(key->q_inv));
    w.PutMpint(key->private_exponent);
    w.PutMpint(key->p);
    w.PutMpint(key->q);
    w.PutMpint(key->q_inv);
    return w.Finish(len);
}

// The public half comes from its own blob, so rsa_check_private is what ties the two together: a
// private part of another key fails there and the whole key is released.
rsa_key* rsa_read_private(const unsigned char* pub, int publen, const unsigned char* priv, int privlen) {
    rsa_key* key = rsa_read_public(pub, publen);
    if (!key)
        return nullptr;
    blob_cursor c{priv, privlen};
    key->private_exponent = rsa_read_mpint(&c);
    key->p = rsa_read_mpint(&c);
    key->q = rsa_read_mpint(&c);
    key->q_inv = rsa_read_mpint(&c);
    if (!key->private_exponent || !key->p || !key->q || !key->q_inv || !rsa_check_private(key)) {
        rsa_free_key(key);
        return nullptr;
    }
    return key;
}

// Takes modulus, exponent, d, q_inv, p, q from the front of the data. The caller's pointer and
// length move past them only on success, so the caller can go on with what follows the key; on
// failure both stay as they were.
rsa_key* rsa_read_openssh(const unsigned char** blob, int* len) {
    blob_cursor c{*blob, *len};
    bignum_t numbers[6];
    if (!blob_read_mpints(&c, rsa_read_mpint, numbers, 6))
        return nullptr;
    auto* key = ssh_alloc_array<rsa_key>(1);
    key->modulus = numbers[0];
    key->public_exponent = numbers[1];
    key->private_exponent = numbers[2];
    key->q_inv = numbers[3];
    key->p = numbers[4];
    key->q = numbers[5];
    *blob = c.p;
    *len = c.len;
    return key;
}

int rsa_write_openssh(rsa_key* key, unsigned char* buffer, int size) {
    // Must stay in the order rsa_read_openssh assigns its numbers.
    const bignum_t order[6] = {key->modulus, key->public_exponent, key->private_exponent, key->q_inv, key->p,
                               key->q};
    return blob_write_mpints(order, 6, buffer, size);
}

int rsa_public_bits(const unsigned char* blob, int len) {
    rsa_key* key = rsa_read_public(blob, len);
    if (!key)
        return -1;
    const int bits = bignum_bit_length(key->modulus);
    rsa_free_key(key);
    return bits;
}

// MD5 over the whole public blob, name and lengths included. The 48 characters of hex hold 16
// pairs, 15 separators and the terminator.
char* rsa_key_fingerprint(rsa_key* key) {
    int bloblen = 0;
    unsigned char* blob = rsa_write_public(key, &bloblen);
    unsigned char digest[16];
    md5_digest(blob, static_cast<size_t>(bloblen), digest);
    ssh_free(blob);
    char hex[48];
    fingerprint_hex(digest, hex);
    return ssh_printf("ssh-rsa %d %s", bignum_bit_length(key->modulus), hex);
}

// Returns 1 only if the numbers form one key. Example: p = 11, q = 3, modulus 33, e = 3, d = 7,
// q_inv = 4 passes, as 11 * 3 = 33, 21 leaves 1 modulo both 10 and 2, and 4 * 3 = 12 leaves 1
// modulo 11.
int rsa_check_private(rsa_key* key) {
    if (!key->p || !key->q || !key->private_exponent || !key->q_inv || !key->modulus || !key->public_exponent)
        return 0;
    if (bignum_compare(key->p, key->q) <= 0)
        return 0; // p must be the larger prime
    int ok = 1;
    bignum_t pq = bignum_mul(key->p, key->q);
    if (bignum_compare(pq, key->modulus) != 0)
        ok = 0;
    bignum_free(pq);
    bignum_t ed = bignum_mul(key->public_exponent, key->private_exponent);
    // Testing e * d against p - 1 and q - 1 separately accepts d whether it was reduced by (p -
    // 1)(q - 1) or by their least common multiple.
    for (bignum_t prime : {key->p, key->q}) {
        if (!ok)
            break;
        // The decrement works in place, so it is done on a copy; the key's own prime must not
        // change.
        bignum_t pm1 = bignum_copy(prime);
        bignum_decrement(pm1);
        bignum_normalize(pm1);
        bignum_t r = bignum_mod(ed, pm1);
        if (!r || bignum_compare(r, bignum_one) != 0)
            ok = 0;
        bignum_free(r);
        bignum_free(pm1);
    }
    bignum_free(ed);
    if (ok) {
        // q_inv is the inverse of q modulo p, not the other way round, which is why swapped primes
        // cannot pass.
        bignum_t r = bignum_modmul(key->q_inv, key->q, key->p);
        if (!r || bignum_compare(r, bignum_one) != 0)
            ok = 0;
        bignum_free(r);
    }
    return ok;
}

namespace {

// The deterministic blinding value's byte stream: blocks of SHA-512 over A and x, A being
// SHA-512 over the label, the block's sequence number and d.
class BlindingStream {
public:
    // Both numbers are borrowed and must outlive the stream.
    BlindingStream(bignum_t x, bignum_t d) : m_x(x), m_d(d) {}
    ~BlindingStream() { ssh_wipe(m_block, sizeof m_block); }
    int NextByte() {
        if (m_used == 64) {
            MakeBlock();
            m_used = 0;
        }
        return m_block[m_used++];
    }

private:
    // Hashes the number with its length in front, so that neighbouring inputs cannot run into each
    // other.
    static void AddMpint(sha512_state* s, bignum_t a) {
        const int n = bignum_ssh2_size(a);
        auto* buf = ssh_alloc_array<unsigned char>(static_cast<size_t>(n));
        bignum_write_ssh2(buf, a);
        sha512_add(s, buf, static_cast<size_t>(n));
        ssh_free(buf);
    }
    void MakeBlock() {
        static const char kLabel[] = "RSA deterministic blinding";
        unsigned char a[64];
        sha512_state s;
        sha512_begin(&s);
        // The label goes in without its terminating zero.
        sha512_add(&s, kLabel, sizeof kLabel - 1);
        const unsigned char seq[4] = {
            static_cast<unsigned char>(m_seq >> 24), static_cast<unsigned char>(m_seq >> 16),
            static_cast<unsigned char>(m_seq >> 8), static_cast<unsigned char>(m_seq)};
        sha512_add(&s, seq, 4);
        AddMpint(&s, m_d);
        sha512_finish(&s, a);
        sha512_begin(&s);
        sha512_add(&s, a, 64);
        AddMpint(&s, m_x);
        sha512_finish(&s, m_block);
        // This value is derived from d, so it does not stay on the stack.
        ssh_wipe(a, sizeof a);
        // The number changes the next block; without it every block would repeat the first.
        ++m_seq;
    }

    bignum_t m_x, m_d;
    uint32_t m_seq = 0;
    unsigned char m_block[64] = {};
    // Starts as used up, so the first NextByte makes a block before it reads one.
    int m_used = 64;
};

} // namespace

// Computes x^d mod n without raising x itself to d: x is multiplied by r^e first, and the r this
// leaves is divided out at the end. With n = 33, e = 3, d = 7, x = 4, r = 2: 4 * 8 = 32, 32^7
// gives 32, times 17 (the inverse of 2) gives 16, which is 4^7 mod 33. p, q and q_inv are not
// used, so an SSH-1 key with only d works too.
bignum_t rsa_blinded_decrypt(bignum_t x, rsa_key* key) {
    bignum_t n = key->modulus;
    const int bits = bignum_bit_length(n);
    if (bits < 2 || !key->private_exponent)
        return nullptr; // no blinding value lies in 0 < r < n
    // r depends on x and d alone: the same input gives the same r, and no random pool is needed.
    BlindingStream stream(x, key->private_exponent);
    bignum_t r = nullptr;
    for (;;) {
        // Room for all the bits in 16-bit words: 2048 bits take 128.
        r = bignum_new((bits + 15) / 16);
        int byte = 0, left = 0;
        // Fills r from the top bit down, taking each byte's low bit first. A 2048-bit candidate
        // uses 256 bytes, four blocks of the stream. As n has its top bit set, about half of the
        // candidates or more lie below it, so few rounds are needed.
        for (int i = bits - 1; i >= 0; --i) {
            if (left == 0) {
                byte = stream.NextByte();
                left = 8;
            }
            bignum_put_bit(r, i, byte & 1);
            byte >>= 1;
            --left;
        }
        if (bignum_bit_length(r) > 0 && bignum_compare(r, n) < 0)
            break;
        bignum_free(r); // outside 0 < r < n: the next from the continuing stream
    }
    // The inverse is found before the private operation, so an unusable r ends the call before d
    // is used.
    bignum_t rinv = bignum_modinv(r, n);
    if (!rinv) {
        bignum_free(r);
        return nullptr; // r shares a factor with n: only a broken key gets here
    }
    bignum_t re = bignum_modpow(r, key->public_exponent, n);
    bignum_t blinded = bignum_modmul(x, re, n);
    bignum_t signed_ = bignum_modpow(blinded, key->private_exponent, n);
    bignum_t result = bignum_modmul(signed_, rinv, n);
    bignum_free(r);
    bignum_free(rinv);
    bignum_free(re);
    bignum_free(blinded);
    bignum_free(signed_);
    return result;
}

// Returns the signature blob (name, length, number), owned by the caller, or null without a
// private exponent, with a modulus too short for the hash, or when the private operation fails.
unsigned char* rsa_sign_pkcs1(rsa_key* key, RsaHash hash, const unsigned char* data, int datalen,
                              int* siglen) {
    if (!key->private_exponent)
        return nullptr;
    const HashForm f = FormOf(hash);
    // One byte less than the modulus takes, which keeps the block below it. For 2048 bits this is
    // 255; with SHA-256, ffEnd is 255 - 32 - 20 = 203, so 202 bytes of FF follow the 01.
    const int nbytes = (bignum_bit_length(key->modulus) - 1) / 8;
    // At least the leading 01 must fit in front of the prefix; otherwise the memset length below
    // would go negative.
    if (nbytes - f.digestLen - f.prefixLen < 1) {
        NerAssertReport("SSHRSA", __LINE__, 0, u"1 <= nbytes - 20 - ASN1_LEN", 1);
        return nullptr;
    }
    // 01, FF bytes, the zero and DigestInfo, the digest: PKCS#1 v1.5 without its leading zero.
    auto* block = ssh_alloc_array<unsigned char>(static_cast<size_t>(nbytes));
    block[0] = 0x01;
    const int ffEnd = nbytes - f.digestLen - f.prefixLen;
    std::memset(block + 1, 0xFF, static_cast<size_t>(ffEnd - 1));
    std::memcpy(block + ffEnd, f.prefix, static_cast<size_t>(f.prefixLen));
    Digest(hash, data, datalen, block + nbytes - f.digestLen);
    bignum_t in = bignum_from_be_bytes(block, nbytes);
    ssh_free(block);
    bignum_t out = rsa_blinded_decrypt(in, key);
    bignum_free(in);
    if (!out)
        return nullptr;
    // The signature is as long as the modulus, leading zero bytes included: a verifier that
    // takes only that length (RFC 8332) refuses a shorter one, one login in 256.
    const int len = (bignum_bit_length(key->modulus) + 7) / 8;
    BlobWriter w(blob_name_size(f.sigName) + 4 + len);
    w.PutName(f.sigName);
    w.PutU32(static_cast<uint32_t>(len));
    auto* bytes = ssh_alloc_array<unsigned char>(static_cast<size_t>(len));
    // Pads with zeros in front up to len, 256 bytes for a 2048-bit key even when the number itself
    // is shorter.
    bignum_to_be_bytes(out, bytes, len);
    w.PutBytes(bytes, len);
    ssh_free(bytes);
    bignum_free(out);
    return w.Finish(siglen);
}

// Raises the signature to the public exponent and compares the result with the block
// rsa_sign_pkcs1 would have built, byte by byte. Returns 1 for a match and 0 for everything else,
// a malformed blob included.
int rsa_verify_signature(rsa_key* key, RsaHash hash, const unsigned char* sig, int siglen,
                         const unsigned char* data, int datalen) {
    const HashForm f = FormOf(hash);
    if (bignum_bit_length(key->modulus) == 0)
        return 0;
    blob_cursor c{sig, siglen};
    // The name inside the signature must be that of the expected hash, so a SHA-1 signature is
    // refused where SHA-256 was asked for.
    if (!blob_read_name(&c, f.sigName))
        return 0;
    bignum_t s = rsa_read_mpint(&c);
    if (!s)
        return 0;
    bignum_t m = bignum_modpow(s, key->public_exponent, key->modulus);
    bignum_free(s);
    if (!m)
        return 0;
    // Sized for SHA-512, the longest of the three.
    unsigned char digest[64];
    Digest(hash, data, datalen, digest);
    const int k = (bignum_bit_length(key->modulus) + 7) / 8;
    const int tail = f.digestLen + f.prefixLen; // bytes below the FF run
    int ok = 1;
    // Byte 0 is the lowest here, so the block is read from its end: k - 1 is the leading zero that
    // the signing side leaves out, k - 2 the 01.
    if (bignum_get_byte(m, k - 1) != 0)
        ok = 0;
    if (bignum_get_byte(m, k - 2) != 1)
        ok = 0;
    // For 2048 bits and SHA-256, k is 256 and tail 52: bytes 253 down to 52 are the 202 FF bytes.
    // The whole run is compared, so padding cannot be cut short to make room for other data.
    for (int i = k - 3; i >= tail; --i)
        if (bignum_get_byte(m, i) != 0xFF)
            ok = 0;
    for (int i = 0; i < f.prefixLen; ++i)
        if (bignum_get_byte(m, tail - 1 - i) != f.prefix[i])
            ok = 0;
    for (int i = 0; i < f.digestLen; ++i)
        if (bignum_get_byte(m, f.digestLen - 1 - i) != digest[i])
            ok = 0;
    bignum_free(m);
    return ok;
}

namespace {

// These wrappers turn the table's void* into rsa_key*; a key must therefore go only to functions
// of the algorithm family that read it.
void* ReadPublic(const unsigned char* blob, int len) {
    return rsa_read_public(blob, len);
}
void FreeKey(void* key) {
    rsa_free_key(static_cast<rsa_key*>(key));
}
char* KeyText(void* key) {
    return rsa_key_text(static_cast<rsa_key*>(key));
}
unsigned char* WritePublic(void* key, int* len) {
    return rsa_write_public(static_cast<rsa_key*>(key), len);
}
unsigned char* WritePrivate(void* key, int* len) {
    return rsa_write_private(static_cast<rsa_key*>(key), len);
}
void* ReadPrivate(const unsigned char* pub, int publen, const unsigned char* priv, int privlen) {
    return rsa_read_private(pub, publen, priv, privlen);
}
void* ReadOpenssh(const unsigned char** blob, int* len) {
    return rsa_read_openssh(blob, len);
}
int WriteOpenssh(void* key, unsigned char* buf, int size) {
    return rsa_write_openssh(static_cast<rsa_key*>(key), buf, size);
}
char* Fingerprint(void* key) {
    return rsa_key_fingerprint(static_cast<rsa_key*>(key));
}

// The table's function pointers have no parameter for the hash, so it is fixed by the template and
// each form gets its own pair of functions.
template <RsaHash H>
int Verify(void* key, const unsigned char* sig, int siglen, const unsigned char* data, int datalen) {
    return rsa_verify_signature(static_cast<rsa_key*>(key), H, sig, siglen, data, datalen);
}
template <RsaHash H>
unsigned char* Sign(void* key, const unsigned char* data, int datalen, int* siglen) {
    return rsa_sign_pkcs1(static_cast<rsa_key*>(key), H, data, datalen, siglen);
}

// The three forms share the key's blobs and differ in their signatures.
template <RsaHash H>
constexpr hostkey_alg RsaForm(const char* wireName) {
    // The entries are matched to the fields of hostkey_alg by position alone, so the order here
    // must follow that struct.
    return {ReadPublic,   FreeKey,         KeyText,     WritePublic, WritePrivate, ReadPrivate, ReadOpenssh,
            WriteOpenssh, rsa_public_bits, Fingerprint, Verify<H>,   Sign<H>,      wireName,    "rsa2"};
}

} // namespace

// A key read through one of these can be used through the others, since their blobs all carry
// "ssh-rsa". Each name passed here equals the sigName FormOf gives for the same hash, so the
// signature is labelled with the algorithm's own name.
const hostkey_alg hostkey_alg_rsa = RsaForm<RsaHash::Sha1>("ssh-rsa");
const hostkey_alg hostkey_alg_rsa_sha256 = RsaForm<RsaHash::Sha256>("rsa-sha2-256");
const hostkey_alg hostkey_alg_rsa_sha512 = RsaForm<RsaHash::Sha512>("rsa-sha2-512");
