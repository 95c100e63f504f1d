// The host keys of the elliptic curves: Ed25519 ("ssh-ed25519", RFC 8709) and ECDSA over the
// NIST curves ("ecdsa-sha2-nistp256", "-nistp384", "-nistp521", RFC 5656). A server whose only
// host key is one of these is reached as one with an RSA key. The curves and the signature
// checks are OpenSSL's; this file reads the blobs the server sends, which are outside input:
// every length is checked, a point that is not on its curve is refused by OpenSSL's import.
// Only the verification of a server's signature is done here: these keys never sign for a
// login.
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hash/md5.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/keys/key-blob.h"

namespace {

// What distinguishes the four kinds.
struct CurveKind {
    const char* wireName;  // the key's and the signature's name
    const char* curveName; // ECDSA: the name inside the key blob; null for Ed25519
    const char* groupName; // OpenSSL's group (ECDSA) or key type (Ed25519)
    int pointBytes;        // the public point's length as sent (uncompressed for ECDSA)
    int bits;
    const EVP_MD* (*digest)();
};

const CurveKind kEd25519{"ssh-ed25519", nullptr, "ED25519", 32, 256, nullptr};
const CurveKind kP256{"ecdsa-sha2-nistp256", "nistp256", "P-256", 65, 256, &EVP_sha256};
const CurveKind kP384{"ecdsa-sha2-nistp384", "nistp384", "P-384", 97, 384, &EVP_sha384};
const CurveKind kP521{"ecdsa-sha2-nistp521", "nistp521", "P-521", 133, 521, &EVP_sha512};

struct CurveKey {
    const CurveKind* kind;
    EVP_PKEY* pkey;
    unsigned char* blob; // the public blob as the server sent it (ssh_alloc)
    int bloblen;
};

EVP_PKEY* PublicKeyOf(const CurveKind& kind, const unsigned char* point, int len) {
    if (kind.curveName == nullptr)
        return EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point, static_cast<size_t>(len));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (build == nullptr)
        return nullptr;
    EVP_PKEY* pkey = nullptr;
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, kind.groupName, 0) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, static_cast<size_t>(len)) ==
            1)
        params = OSSL_PARAM_BLD_to_param(build);
    if (params != nullptr) {
        if (EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)) {
            if (EVP_PKEY_fromdata_init(ctx) != 1 ||
                EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
                pkey = nullptr;
            EVP_PKEY_CTX_free(ctx);
        }
        OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(build);
    // The import takes any octets: the point must also lie on the curve.
    if (pkey != nullptr) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
        const bool valid = check != nullptr && EVP_PKEY_public_check(check) == 1;
        EVP_PKEY_CTX_free(check);
        if (!valid) {
            EVP_PKEY_free(pkey);
            pkey = nullptr;
        }
    }
    return pkey;
}

CurveKey* ReadPublicOf(const CurveKind& kind, const unsigned char* blob, int len) {
    blob_cursor c{blob, len};
    if (!blob_read_name(&c, kind.wireName))
        return nullptr;
    if (kind.curveName != nullptr && !blob_read_name(&c, kind.curveName))
        return nullptr;
    const unsigned char* point = nullptr;
    int pointLen = 0;
    if (!blob_read_string(&c, &point, &pointLen) || pointLen != kind.pointBytes || c.len != 0)
        return nullptr;
    if (kind.curveName != nullptr && point[0] != 0x04)
        return nullptr; // only the uncompressed form is sent
    EVP_PKEY* pkey = PublicKeyOf(kind, point, pointLen);
    if (pkey == nullptr)
        return nullptr;
    auto* key = ssh_alloc_array<CurveKey>(1);
    key->kind = &kind;
    key->pkey = pkey;
    key->blob = ssh_alloc_array<unsigned char>(static_cast<size_t>(len));
    std::memcpy(key->blob, blob, static_cast<size_t>(len));
    key->bloblen = len;
    return key;
}

void FreeKey(void* p) {
    auto* key = static_cast<CurveKey*>(p);
    if (key == nullptr)
        return;
    EVP_PKEY_free(key->pkey);
    ssh_free(key->blob);
    ssh_free(key);
}

// The whole public blob in Base64: the store keeps the key so, as OpenSSH's known_hosts does.
char* KeyText(void* p) {
    const auto* key = static_cast<const CurveKey*>(p);
    const int groups = (key->bloblen + 2) / 3;
    auto* text = ssh_alloc_array<char>(static_cast<size_t>(groups) * 4 + 1);
    for (int i = 0, at = 0; i < key->bloblen; i += 3, at += 4)
        base64_encode_block(key->blob + i, key->bloblen - i < 3 ? key->bloblen - i : 3, text + at);
    text[groups * 4] = 0;
    return text;
}

unsigned char* WritePublic(void* p, int* len) {
    const auto* key = static_cast<const CurveKey*>(p);
    auto* out = ssh_alloc_array<unsigned char>(static_cast<size_t>(key->bloblen));
    std::memcpy(out, key->blob, static_cast<size_t>(key->bloblen));
    *len = key->bloblen;
    return out;
}

unsigned char* NoPrivateBlob(void*, int* len) {
    *len = 0;
    return nullptr;
}
void* NoPrivateKey(const unsigned char*, int, const unsigned char*, int) {
    return nullptr;
}
void* NoOpensshKey(const unsigned char**, int*) {
    return nullptr;
}
int NoOpensshForm(void*, unsigned char*, int) {
    return 0;
}
unsigned char* NoSignature(void*, const unsigned char*, int, int* siglen) {
    *siglen = 0;
    return nullptr;
}

// "<name> <bits> " and the MD5 of the public blob as colon-separated pairs, as for the other kinds.
char* Fingerprint(void* p) {
    const auto* key = static_cast<const CurveKey*>(p);
    unsigned char digest[16];
    md5_digest(key->blob, static_cast<size_t>(key->bloblen), digest);
    char hex[48];
    fingerprint_hex(digest, hex);
    return ssh_printf("%s %d %s", key->kind->wireName, key->kind->bits, hex);
}

// The signature of Ed25519 is its 64 bytes; that of ECDSA the two numbers r and s as mpints,
// turned into the DER form OpenSSL checks.
int VerifyOf(const CurveKind& kind, void* p, const unsigned char* sig, int siglen, const unsigned char* data,
             int datalen) {
    const auto* key = static_cast<const CurveKey*>(p);
    blob_cursor c{sig, siglen};
    const unsigned char* body = nullptr;
    int bodyLen = 0;
    if (!blob_read_name(&c, kind.wireName) || !blob_read_string(&c, &body, &bodyLen))
        return 0;
    std::vector<unsigned char> der;
    if (kind.curveName == nullptr) {
        if (bodyLen != 64)
            return 0;
        der.assign(body, body + bodyLen);
    } else {
        blob_cursor numbers{body, bodyLen};
        const unsigned char* r = nullptr;
        const unsigned char* s = nullptr;
        int rlen = 0, slen = 0;
        if (!blob_read_string(&numbers, &r, &rlen) || !blob_read_string(&numbers, &s, &slen) ||
            numbers.len != 0 || rlen > 67 || slen > 67)
            return 0;
        ECDSA_SIG* pair = ECDSA_SIG_new();
        BIGNUM* br = BN_bin2bn(r, rlen, nullptr);
        BIGNUM* bs = BN_bin2bn(s, slen, nullptr);
        if (pair == nullptr || br == nullptr || bs == nullptr || ECDSA_SIG_set0(pair, br, bs) != 1) {
            BN_free(br);
            BN_free(bs);
            ECDSA_SIG_free(pair);
            return 0;
        }
        unsigned char* encoded = nullptr;
        const int n = i2d_ECDSA_SIG(pair, &encoded);
        ECDSA_SIG_free(pair);
        if (n <= 0)
            return 0;
        der.assign(encoded, encoded + n);
        OPENSSL_free(encoded);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr)
        return 0;
    const EVP_MD* md = kind.digest != nullptr ? kind.digest() : nullptr;
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key->pkey) == 1 &&
                    EVP_DigestVerify(ctx, der.data(), der.size(), data, static_cast<size_t>(datalen)) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? 1 : 0;
}

template <const CurveKind& K>
void* ReadPublic(const unsigned char* blob, int len) {
    return ReadPublicOf(K, blob, len);
}

template <const CurveKind& K>
int PublicBits(const unsigned char* blob, int len) {
    CurveKey* key = ReadPublicOf(K, blob, len);
    FreeKey(key);
    return key != nullptr ? K.bits : -1;
}

template <const CurveKind& K>
int Verify(void* key, const unsigned char* sig, int siglen, const unsigned char* data, int datalen) {
    return VerifyOf(K, key, sig, siglen, data, datalen);
}

template <const CurveKind& K>
constexpr hostkey_alg CurveForm() {
    return {ReadPublic<K>, FreeKey,       KeyText,     WritePublic, NoPrivateBlob, NoPrivateKey, NoOpensshKey,
            NoOpensshForm, PublicBits<K>, Fingerprint, Verify<K>,   NoSignature,   K.wireName,   K.wireName};
}

} // namespace

const hostkey_alg hostkey_alg_ed25519 = CurveForm<kEd25519>();
const hostkey_alg hostkey_alg_ecdsa_nistp256 = CurveForm<kP256>();
const hostkey_alg hostkey_alg_ecdsa_nistp384 = CurveForm<kP384>();
const hostkey_alg hostkey_alg_ecdsa_nistp521 = CurveForm<kP521>();

bool hostkey_curve_blob_from_text(const char* key_type, const char* text, unsigned char** blob, int* len) {
    *blob = nullptr;
    *len = 0;
    const hostkey_alg* alg = nullptr;
    for (const hostkey_alg* a : {&hostkey_alg_ed25519, &hostkey_alg_ecdsa_nistp256,
                                 &hostkey_alg_ecdsa_nistp384, &hostkey_alg_ecdsa_nistp521})
        if (std::strcmp(a->short_name, key_type) == 0)
            alg = a;
    CStringA bytes;
    if (alg == nullptr || !NER::NerBase64Decode(CStringA(text), bytes) || bytes.IsEmpty())
        return false;
    // The text names a key of its type: what it decodes to must read as one.
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.GetString());
    void* key = alg->read_public(raw, bytes.GetLength());
    if (key == nullptr)
        return false;
    alg->free_key(key);
    *blob = ssh_alloc_array<unsigned char>(static_cast<size_t>(bytes.GetLength()));
    std::memcpy(*blob, raw, static_cast<size_t>(bytes.GetLength()));
    *len = bytes.GetLength();
    return true;
}
