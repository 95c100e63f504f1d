/*
 * Makes a key pair for one exchange, gives out its public bytes and combines it with the peer's
 * public bytes into the shared secret. An ecdh_key pairs OpenSSL's key with the curve record,
 * whose montgomery flag chooses between raw keys and SEC1 points in both directions. PeerKey turns
 * the received bytes into an OpenSSL key, or null, before ecdh_shared_secret derives anything from
 * them.
 */
#include "ssh/kex/ecdh.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "ssh/base/ssh-memory.h"

struct ecdh_key {
    // Points into the kex record and is not freed with the key, so the record must outlive it.
    const ssh_curve* curve;
    EVP_PKEY* pkey;
};

namespace {

// The length is tested before the first byte is read, so an empty point is refused without
// touching it. With a 32-byte field a point takes 1 + 2 * 32 = 65 bytes. The caller frees the key
// returned.
EVP_PKEY* PeerKey(const ssh_curve* curve, const unsigned char* peer, int len) {
    if (curve->montgomery) {
        if (len != curve->field_bytes)
            return nullptr;
        return EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, static_cast<size_t>(len));
    }
    // An uncompressed point: 04, x and y, each of the field's size.
    if (len != 1 + 2 * curve->field_bytes || peer[0] != 0x04)
        return nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    // The parameters only point at the curve name and the peer's bytes, so both must stay in place
    // until EVP_PKEY_fromdata has run.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve->openssl_name),
                                         0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(peer),
                                          static_cast<size_t>(len)),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    if (!key)
        return nullptr;
    // The point must lie on the curve and not be the point at infinity.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool ok = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

} // namespace

ecdh_key* ecdh_new_key(const kex_alg* kex) {
    if (!kex->curve)
        return nullptr;
    EVP_PKEY* pkey = kex->curve->montgomery
                         ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                         : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kex->curve->openssl_name);
    if (!pkey)
        return nullptr;
    auto* key = ssh_alloc_array<ecdh_key>(1);
    key->curve = kex->curve;
    key->pkey = pkey;
    return key;
}

// Each branch asks OpenSSL for the size first, with a null buffer, then fetches the bytes. *len is
// set only on success.
unsigned char* ecdh_public_bytes(ecdh_key* key, int* len) {
    size_t n = 0;
    if (key->curve->montgomery) {
        if (EVP_PKEY_get_raw_public_key(key->pkey, nullptr, &n) != 1)
            return nullptr;
        auto* out = ssh_alloc_array<unsigned char>(n);
        if (EVP_PKEY_get_raw_public_key(key->pkey, out, &n) != 1) {
            ssh_free(out);
            return nullptr;
        }
        *len = static_cast<int>(n);
        return out;
    }
    if (EVP_PKEY_get_octet_string_param(key->pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &n) != 1)
        return nullptr;
    auto* out = ssh_alloc_array<unsigned char>(n);
    // PeerKey on the other end would take nothing but the uncompressed form, so an encoding of
    // another length or first byte is not handed out.
    if (EVP_PKEY_get_octet_string_param(key->pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out, n, &n) != 1 ||
        n != static_cast<size_t>(1 + 2 * key->curve->field_bytes) || out[0] != 0x04) {
        ssh_free(out);
        return nullptr;
    }
    *len = static_cast<int>(n);
    return out;
}

bignum_t ecdh_shared_secret(ecdh_key* key, const unsigned char* peer, int len) {
    EVP_PKEY* theirs = PeerKey(key->curve, peer, len);
    if (!theirs)
        return nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr);
    // Holds the longest result, the 66-byte x coordinate of P-521. n goes in as the capacity and
    // comes back as the length written.
    unsigned char secret[72];
    size_t n = sizeof secret;
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, theirs) == 1 &&
                    EVP_PKEY_derive(ctx, secret, &n) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(theirs);
    bignum_t k = nullptr;
    if (ok) {
        // ORing all the bytes together, with no early exit, keeps the time independent of where
        // the first non-zero byte lies.
        unsigned char any = 0;
        for (size_t i = 0; i < n; ++i)
            any |= secret[i];
        if (any != 0) // an all-zero X25519 result comes from a point of small order
            k = bignum_from_be_bytes(secret, static_cast<int>(n));
    }
    // Reached on failure as well, so no partial secret stays on the stack.
    ssh_wipe(secret, sizeof secret);
    return k;
}

void ecdh_free_key(ecdh_key* key) {
    if (!key)
        return;
    EVP_PKEY_free(key->pkey); // OpenSSL clears the private key
    ssh_free(key);
}
