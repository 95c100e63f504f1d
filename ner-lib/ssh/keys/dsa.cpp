/*
 * Reads, writes, fingerprints, verifies and signs with DSA keys in their SSH forms. The readers
 * parse a blob into bignums that KeyOf moves into a dsa_key, which owns them until dss_free_key; a
 * key without x can verify but not sign. The number order p, q, g, y, then x is shared by the
 * readers and writers and must stay the same in both. The functions at the end adapt these typed
 * calls to the untyped pointers of the hostkey_alg_dss table, through which generic code reaches
 * them.
 */
#include "ssh/keys/dsa.h"

#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hash/md5.h"
#include "ssh/keys/key-blob.h"

namespace {

constexpr const char* kDssName = "ssh-dss";

// x is null in a key read from a public blob.
void FreeAll(dsa_key* key) {
    bignum_free(key->p);
    bignum_free(key->q);
    bignum_free(key->g);
    bignum_free(key->y);
    bignum_free(key->x);
}

template <class State>
void AddMpint(State* s, bignum_t a, void (*add)(State*, const void*, size_t)) {
    // Hashes the number in its SSH-2 mpint encoding, so the digest covers the length prefix as
    // well as the value. The buffer may hold the private x, hence the release that wipes.
    const int n = bignum_ssh2_size(a);
    auto* buf = ssh_alloc_array<unsigned char>(static_cast<size_t>(n));
    bignum_write_ssh2(buf, a);
    add(s, buf, static_cast<size_t>(n));
    ssh_free(buf); // wiped
}

// A key of the numbers in the order p, q, g, y and, when given, x.
dsa_key* KeyOf(const bignum_t* n, bool withX) {
    // The numbers are moved, not copied: the caller must not free them afterwards. n[4] is read
    // only when withX is set, so four entries are enough for a public key.
    auto* key = ssh_alloc_array<dsa_key>(1);
    key->p = n[0];
    key->q = n[1];
    key->g = n[2];
    key->y = n[3];
    key->x = withX ? n[4] : nullptr;
    return key;
}

// The signature format gives r and s 20 bytes each, big-endian, so the number must fit in 160
// bits.
void Put160(unsigned char* out, bignum_t a) {
    bignum_to_be_bytes(a, out, 20);
}

} // namespace

void sha1_add_mpint(sha1_state* s, bignum_t a) {
    AddMpint(s, a, sha1_add);
}

void sha512_add_mpint(sha512_state* s, bignum_t a) {
    AddMpint(s, a, sha512_add);
}

// The name comes first in the blob, so a key of another type is refused before any number is read.
dsa_key* dss_read_public(const unsigned char* blob, int len) {
    blob_cursor c{blob, len};
    if (!blob_read_name(&c, kDssName))
        return nullptr;
    bignum_t n[4];
    if (!blob_read_mpints(&c, dss_read_mpint, n, 4))
        return nullptr;
    return KeyOf(n, false);
}

void dss_free_key(dsa_key* key) {
    if (!key)
        return;
    FreeAll(key);
    ssh_free(key);
}

// The result is "0x" and hex for each of p, q, g and y, joined by commas; x is left out. The
// caller frees the text.
char* dss_key_text(dsa_key* key) {
    if (!key->p)
        return nullptr;
    char* parts[4];
    bignum_t nums[4] = {key->p, key->q, key->g, key->y};
    for (int i = 0; i < 4; ++i)
        parts[i] = bignum_to_hex(nums[i]);
    char* t = ssh_strcat_all("0x", parts[0], ",0x", parts[1], ",0x", parts[2], ",0x", parts[3]);
    for (char* p : parts)
        ssh_free(p);
    return t;
}

unsigned char* dss_write_public(dsa_key* key, int* len) {
    // The size given here must be the sum of exactly what is put below, in the order
    // dss_read_public expects.
    BlobWriter w(blob_name_size(kDssName) + bignum_ssh2_size(key->p) + bignum_ssh2_size(key->q) +
                 bignum_ssh2_size(key->g) + bignum_ssh2_size(key->y));
    w.PutName(kDssName);
    w.PutMpint(key->p);
    w.PutMpint(key->q);
    w.PutMpint(key->g);
    w.PutMpint(key->y);
    return w.Finish(len);
}

// Holds x alone; dss_read_private needs the public blob beside it to rebuild the key.
unsigned char* dss_write_private(dsa_key* key, int* len) {
    BlobWriter w(bignum_ssh2_size(key->x));
    w.PutMpint(key->x);
    return w.Finish(len);
}

dsa_key* dss_read_private(const unsigned char* pub, int publen, const unsigned char* priv, int privlen) {
    dsa_key* key = dss_read_public(pub, publen);
    if (!key)
        return nullptr;
    blob_cursor c{priv, privlen};
    // From here on the key owns x, so each failure below frees the whole key.
    key->x = dss_read_mpint(&c);
    if (!key->x) {
        dss_free_key(key);
        return nullptr;
    }
    // A check string of exactly 20 bytes behind x must be the SHA-1 of p, q and g.
    blob_cursor rest = c;
    // The string is read through a copy of the cursor. When none can be read, or its length is not
    // 20, this check is skipped and the one on y below still applies.
    const unsigned char* check = nullptr;
    int checkLen = 0;
    if (blob_read_string(&rest, &check, &checkLen) && checkLen == 20) {
        sha1_state s;
        sha1_begin(&s);
        sha1_add_mpint(&s, key->p);
        sha1_add_mpint(&s, key->q);
        sha1_add_mpint(&s, key->g);
        unsigned char digest[20];
        sha1_finish(&s, digest);
        if (std::memcmp(digest, check, 20) != 0) {
            dss_free_key(key);
            return nullptr;
        }
    }
    // Ties the private half to the public one: y must equal g^x mod p. With p = 23, g = 4 and x =
    // 3, 64 mod 23 gives 18, so any other y is refused.
    bignum_t y = bignum_modpow(key->g, key->x, key->p);
    const bool match = y && bignum_compare(y, key->y) == 0;
    bignum_free(y);
    if (!match) {
        dss_free_key(key);
        return nullptr;
    }
    return key;
}

// Takes five numbers off the front of the caller's buffer. *blob and *len move past them only on
// success, so the caller can go on reading what follows the key.
dsa_key* dss_read_openssh(const unsigned char** blob, int* len) {
    blob_cursor c{*blob, *len};
    bignum_t n[5];
    if (!blob_read_mpints(&c, dss_read_mpint, n, 5))
        return nullptr;
    dsa_key* key = KeyOf(n, true);
    *blob = c.p;
    *len = c.len;
    return key;
}

// The same five numbers in the order dss_read_openssh takes them, so a written key reads back.
int dss_write_openssh(dsa_key* key, unsigned char* buffer, int size) {
    const bignum_t order[5] = {key->p, key->q, key->g, key->y, key->x};
    return blob_write_mpints(order, 5, buffer, size);
}

// The size of a key is the bit length of p; -1 means the blob could not be read.
int dss_public_bits(const unsigned char* blob, int len) {
    dsa_key* key = dss_read_public(blob, len);
    if (!key)
        return -1;
    const int bits = bignum_bit_length(key->p);
    dss_free_key(key);
    return bits;
}

// The MD5 is taken over the public blob, so it does not depend on whether the key holds x. The
// caller frees the text.
char* dss_key_fingerprint(dsa_key* key) {
    int bloblen = 0;
    unsigned char* blob = dss_write_public(key, &bloblen);
    unsigned char digest[16];
    md5_digest(blob, static_cast<size_t>(bloblen), digest);
    ssh_free(blob);
    // Room for 16 bytes at three characters each.
    char hex[48];
    fingerprint_hex(digest, hex);
    return ssh_printf("ssh-dss %d %s", bignum_bit_length(key->p), hex);
}

int dss_verify_signature(dsa_key* key, const unsigned char* sig, int siglen, const unsigned char* data,
                         int datalen) {
    // Zero p or q would leave the modular arithmetic below without a modulus.
    if (!key->p || bignum_bit_length(key->p) == 0 || bignum_bit_length(key->q) == 0)
        return 0;
    blob_cursor c{sig, siglen};
    // A bare signature is just r and s, 40 bytes. The wrapped one adds a 4-byte length and 7-byte
    // name and another 4-byte length, 55 bytes in all.
    if (siglen != 40) {
        // The wrapped form: the name, then the signature string's length, not examined.
        if (!blob_read_name(&c, kDssName) || c.len < 4)
            return 0;
        c.p += 4;
        c.len -= 4;
    }
    if (c.len < 40)
        return 0;
    bignum_t r = dss_read_160(&c);
    bignum_t s = dss_read_160(&c);
    unsigned char digest[20];
    sha1_digest(data, static_cast<size_t>(datalen), digest);
    bignum_t h = bignum_from_be_bytes(digest, 20);
    int ok = 0;
    // A multiple of q has no inverse, so such an s leaves ok at 0.
    bignum_t sq = bignum_mod(s, key->q);
    if (sq && bignum_bit_length(sq) > 0) {
        bignum_t w = bignum_modinv(s, key->q);
        if (w) {
            // With w = 1/s mod q, the signature holds when (g^(h*w) * y^(r*w) mod p) mod q equals
            // r. For p = 23, q = 11, g = 4, y = 18, h = 6 and r = s = 5: w is 9, u1 10 and u2 1,
            // so 6 * 18 mod 23 = 16, and 16 mod 11 = 5 matches r.
            bignum_t u1 = bignum_modmul(h, w, key->q);
            bignum_t u2 = bignum_modmul(r, w, key->q);
            bignum_t gu1 = bignum_modpow(key->g, u1, key->p);
            bignum_t yu2 = bignum_modpow(key->y, u2, key->p);
            bignum_t gy = bignum_modmul(gu1, yu2, key->p);
            bignum_t v = bignum_mod(gy, key->q);
            ok = v && bignum_compare(v, r) == 0 ? 1 : 0;
            for (bignum_t t : {w, u1, u2, gu1, yu2, gy, v})
                bignum_free(t);
        }
    }
    bignum_free(sq);
    bignum_free(r);
    bignum_free(s);
    bignum_free(h);
    return ok;
}

// Derives k from the private key and the message digest instead of drawing it at random, so the
// same key and data give the same signature. k must stay secret and must not serve two different
// digests: either slip lets x be computed from the signatures.
unsigned char* dss_sign_deterministic(dsa_key* key, const unsigned char* data, int datalen, int* siglen) {
    if (!key->x)
        return nullptr;
    unsigned char h[20];
    sha1_digest(data, static_cast<size_t>(datalen), h);
    static const char kLabel[] = "DSA deterministic k generator"; // fed with its terminating zero
    unsigned char a[64], b[64];
    sha512_state s;
    // The first hash binds the label and x into a, the second binds a to the message digest. x is
    // what makes k unpredictable to others.
    sha512_begin(&s);
    sha512_add(&s, kLabel, sizeof kLabel);
    sha512_add_mpint(&s, key->x);
    sha512_finish(&s, a);
    sha512_begin(&s);
    sha512_add(&s, a, 64);
    sha512_add(&s, h, 20);
    sha512_finish(&s, b); // the state is cleansed as it is released
    bignum_t kbig = bignum_from_be_bytes(b, 64);
    ssh_wipe(a, sizeof a);
    ssh_wipe(b, sizeof b);
    // Reducing 512 bits by a q of 160 bits leaves a bias too small to matter; a 160-bit hash would
    // not.
    bignum_t k = bignum_mod(kbig, key->q);
    bignum_free(kbig);
    bignum_t kinv = k ? bignum_modinv(k, key->q) : nullptr;
    if (!kinv) {
        bignum_free(k);
        return nullptr; // k came out as zero modulo q: no signature rather than a wrong one
    }
    bignum_t gk = bignum_modpow(key->g, k, key->p);
    bignum_t r = bignum_mod(gk, key->q);
    bignum_t hnum = bignum_from_be_bytes(h, 20);
    // s = (x * r + h) / k mod q. With q = 11, x = 3, k = 2, r = 5 and h = 6, the sum is 21, the
    // inverse of k is 6, and 126 mod 11 = 5.
    bignum_t xr = bignum_mul_add(key->x, r, hnum);
    bignum_t sig_s = bignum_modmul(kinv, xr, key->q);
    unsigned char rs[40];
    Put160(rs, r);
    Put160(rs + 20, sig_s);
    // k, kinv and xr would each give x away together with the signature, so they are released here
    // with the rest.
    for (bignum_t t : {k, kinv, gk, r, hnum, xr, sig_s})
        bignum_free(t);
    // The wrapped form that dss_verify_signature accepts: the name, then r and s as one 40-byte
    // string.
    BlobWriter w(blob_name_size(kDssName) + 4 + 40);
    w.PutName(kDssName);
    w.PutString(rs, 40);
    ssh_wipe(rs, sizeof rs);
    return w.Finish(siglen);
}

namespace {

// The void pointer that comes back is a dsa_key; the adapters below cast it back, so they must
// only be given keys made by this table's readers.
void* ReadPublic(const unsigned char* blob, int len) {
    return dss_read_public(blob, len);
}
void FreeKey(void* key) {
    dss_free_key(static_cast<dsa_key*>(key));
}
char* KeyText(void* key) {
    return dss_key_text(static_cast<dsa_key*>(key));
}
unsigned char* WritePublic(void* key, int* len) {
    return dss_write_public(static_cast<dsa_key*>(key), len);
}
unsigned char* WritePrivate(void* key, int* len) {
    return dss_write_private(static_cast<dsa_key*>(key), len);
}
void* ReadPrivate(const unsigned char* pub, int publen, const unsigned char* priv, int privlen) {
    return dss_read_private(pub, publen, priv, privlen);
}
void* ReadOpenssh(const unsigned char** blob, int* len) {
    return dss_read_openssh(blob, len);
}
int WriteOpenssh(void* key, unsigned char* buf, int size) {
    return dss_write_openssh(static_cast<dsa_key*>(key), buf, size);
}
char* Fingerprint(void* key) {
    return dss_key_fingerprint(static_cast<dsa_key*>(key));
}
int Verify(void* key, const unsigned char* sig, int siglen, const unsigned char* data, int datalen) {
    return dss_verify_signature(static_cast<dsa_key*>(key), sig, siglen, data, datalen);
}
unsigned char* Sign(void* key, const unsigned char* data, int datalen, int* siglen) {
    return dss_sign_deterministic(static_cast<dsa_key*>(key), data, datalen, siglen);
}

} // namespace

// The entries are matched by position, so their order must follow the fields of hostkey_alg.
// dss_public_bits needs no adapter because it takes a blob rather than a key.
const hostkey_alg hostkey_alg_dss = {
    ReadPublic,   FreeKey,         KeyText,     WritePublic, WritePrivate, ReadPrivate, ReadOpenssh,
    WriteOpenssh, dss_public_bits, Fingerprint, Verify,      Sign,         "ssh-dss",   "dss"};
