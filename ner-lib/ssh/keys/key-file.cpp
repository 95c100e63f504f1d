#include "ssh/keys/key-file.h"

#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/keys/bcrypt-pbkdf.h"
#include "ssh/keys/dsa.h"
#include "ssh/keys/key-blob.h"
#include "ssh/keys/rsa.h"

namespace {

constexpr long kMaxKeyFileBytes = 1 << 20;
constexpr const char kOpensshBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char kOpensshEnd[] = "-----END OPENSSH PRIVATE KEY-----";
constexpr const char kMagic[] = "openssh-key-v1"; // with its terminating zero byte
constexpr const char kSupported[] = "the supported types are RSA and DSA";

// A buffer from the wiping allocator, released on every way out.
struct Owned {
    unsigned char* p = nullptr;
    int len = 0;
    ~Owned() { ssh_free(p); }
};

ssh2_userkey* Fail(keyfile_error* e, int reason, const char* text) {
    e->reason = reason;
    std::snprintf(e->text, sizeof e->text, "%s", text);
    return nullptr;
}

ssh2_userkey* Unsupported(keyfile_error* e, const char* type) {
    e->reason = KEYFILE_UNSUPPORTED_TYPE;
    std::snprintf(e->text, sizeof e->text, "OpenSSH SSH-2 private key of type %.60s; %s", type, kSupported);
    return nullptr;
}

bool ReadFile(const ssh_key_path* path, Owned* out) {
    FILE* f = ssh_key_path_open(path, "rb");
    if (!f)
        return false;
    out->p = static_cast<unsigned char*>(ssh_alloc(kMaxKeyFileBytes + 1, 1));
    out->len = static_cast<int>(std::fread(out->p, 1, kMaxKeyFileBytes, f));
    std::fclose(f);
    return true;
}

const unsigned char* Find(const unsigned char* text, int len, const char* what) {
    const size_t n = std::strlen(what);
    for (int i = 0; i + static_cast<int>(n) <= len; ++i)
        if (std::memcmp(text + i, what, n) == 0)
            return text + i;
    return nullptr;
}

// The Base64 between the armour lines, decoded; false for a character outside the alphabet.
bool Unarmour(const unsigned char* from, const unsigned char* to, Owned* out) {
    Owned clean;
    clean.p = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(to - from) + 1, 1));
    for (const unsigned char* c = from; c < to; ++c)
        if (*c != '\n' && *c != '\r' && *c != ' ' && *c != '\t')
            clean.p[clean.len++] = *c;
    if (clean.len == 0 || clean.len % 4 != 0)
        return false;
    out->p = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(clean.len) / 4 * 3 + 1, 1));
    const int n = EVP_DecodeBlock(out->p, clean.p, clean.len);
    if (n < 0)
        return false;
    int pad = 0;
    while (pad < 2 && clean.p[clean.len - 1 - pad] == '=')
        ++pad;
    out->len = n - pad;
    return true;
}

const cipher_alg* const kFileCiphers[] = {&ssh_aes256_ctr, &ssh_aes192_ctr, &ssh_aes128_ctr, &ssh_aes256_cbc,
                                          &ssh_aes192_cbc, &ssh_aes128_cbc, &ssh_3des_cbc};

const cipher_alg* FileCipher(const unsigned char* name, int len) {
    for (const cipher_alg* c : kFileCiphers)
        if (std::strlen(c->name) == static_cast<size_t>(len) && std::memcmp(c->name, name, len) == 0)
            return c;
    return nullptr;
}

bool Is(const unsigned char* s, int len, const char* name) {
    return std::strlen(name) == static_cast<size_t>(len) &&
           std::memcmp(s, name, static_cast<size_t>(len)) == 0;
}

uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// RSA keys keep the larger prime first; OpenSSH and OpenSSL do not promise that order.
bool NormaliseRsa(rsa_key* key) {
    if (!key->p || !key->q)
        return false;
    if (bignum_compare(key->p, key->q) < 0) {
        bignum_t t = key->p;
        key->p = key->q;
        key->q = t;
        bignum_free(key->q_inv);
        key->q_inv = bignum_modinv(key->q, key->p);
        if (!key->q_inv)
            return false;
    }
    return rsa_check_private(key) == 1;
}

bool DsaConsistent(const dsa_key* key) {
    bignum_t y = bignum_modpow(key->g, key->x, key->p);
    const bool ok = y && bignum_compare(y, key->y) == 0;
    bignum_free(y);
    return ok;
}

// The private numbers of the key type at the cursor, checked, as a key of the client.
ssh2_userkey* ReadPrivate(const unsigned char* type, int typelen, blob_cursor* c, keyfile_error* e) {
    const unsigned char* at = c->p;
    int left = c->len;
    auto* key = ssh_alloc_array<ssh2_userkey>(1);
    if (Is(type, typelen, "ssh-rsa")) {
        rsa_key* rsa = rsa_read_openssh(&at, &left);
        if (!rsa || !NormaliseRsa(rsa)) {
            rsa_free_key(rsa);
            ssh_free(key);
            return Fail(e, KEYFILE_LOAD_FAILED, "the RSA key's numbers do not agree");
        }
        key->alg = &hostkey_alg_rsa;
        key->data = rsa;
    } else if (Is(type, typelen, "ssh-dss")) {
        dsa_key* dsa = dss_read_openssh(&at, &left);
        if (!dsa || !DsaConsistent(dsa)) {
            dss_free_key(dsa);
            ssh_free(key);
            return Fail(e, KEYFILE_LOAD_FAILED, "the DSA key's numbers do not agree");
        }
        key->alg = &hostkey_alg_dss;
        key->data = dsa;
    } else {
        ssh_free(key);
        char name[64];
        std::snprintf(name, sizeof name, "%.*s", typelen < 60 ? typelen : 60,
                      reinterpret_cast<const char*>(type));
        return Unsupported(e, name);
    }
    c->p = at;
    c->len = left;
    return key;
}

bool SamePublic(ssh2_userkey* key, const unsigned char* pub, int publen) {
    int len = 0;
    unsigned char* mine = key->alg->write_public(key->data, &len);
    const bool same = mine && len == publen && std::memcmp(mine, pub, static_cast<size_t>(len)) == 0;
    ssh_free(mine);
    return same;
}

// The private section of an openssh-key-v1 file, decrypted in place.
bool Decrypt(const unsigned char* cipher_name, int cipher_len, blob_cursor kdf, const char* passphrase,
             unsigned char* priv, int privlen, keyfile_error* e) {
    const cipher_alg* cipher = FileCipher(cipher_name, cipher_len);
    if (!cipher) {
        e->reason = KEYFILE_LOAD_FAILED;
        std::snprintf(e->text, sizeof e->text, "the key file's cipher %.*s is not supported",
                      cipher_len < 60 ? cipher_len : 60, reinterpret_cast<const char*>(cipher_name));
        return false;
    }
    const unsigned char* salt = nullptr;
    int saltlen = 0;
    if (!blob_read_string(&kdf, &salt, &saltlen) || kdf.len < 4 || saltlen == 0) {
        Fail(e, KEYFILE_LOAD_FAILED, "the key file's bcrypt options are damaged");
        return false;
    }
    const uint32_t rounds = U32(kdf.p);
    if (privlen % cipher->blksize != 0) {
        Fail(e, KEYFILE_LOAD_FAILED, "the key file's private part is not whole blocks");
        return false;
    }
    if (!passphrase || !*passphrase) {
        Fail(e, KEYFILE_WRONG_PASSPHRASE, "the key file is encrypted and no passphrase is stored");
        return false;
    }
    const int keybytes = cipher->key_bytes, ivbytes = cipher->blksize;
    unsigned char material[64 + 16];
    if (!bcrypt_pbkdf(passphrase, std::strlen(passphrase), salt, static_cast<size_t>(saltlen), material,
                      static_cast<size_t>(keybytes + ivbytes), rounds)) {
        Fail(e, KEYFILE_LOAD_FAILED, "the key file's bcrypt options are damaged");
        return false;
    }
    void* ctx = cipher->make_context();
    cipher->set_key(ctx, material);
    cipher->set_iv(ctx, material + keybytes);
    cipher->decrypt(ctx, priv, privlen);
    cipher->free_context(ctx);
    ssh_wipe(material, sizeof material);
    return true;
}

ssh2_userkey* ReadOpensshV1(const unsigned char* raw, int rawlen, const char* passphrase, keyfile_error* e) {
    const int magiclen = static_cast<int>(sizeof kMagic); // with the zero byte
    if (rawlen < magiclen || std::memcmp(raw, kMagic, static_cast<size_t>(magiclen)) != 0)
        return Fail(e, KEYFILE_LOAD_FAILED, "not an openssh-key-v1 key");
    blob_cursor c{raw + magiclen, rawlen - magiclen};
    const unsigned char *cipher = nullptr, *kdfname = nullptr, *kdfopts = nullptr, *pub = nullptr,
                        *priv = nullptr;
    int cipherlen = 0, kdfnamelen = 0, kdfoptslen = 0, publen = 0, privlen = 0;
    if (!blob_read_string(&c, &cipher, &cipherlen) || !blob_read_string(&c, &kdfname, &kdfnamelen) ||
        !blob_read_string(&c, &kdfopts, &kdfoptslen) || c.len < 4)
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's header is damaged");
    const uint32_t nkeys = U32(c.p);
    c.p += 4;
    c.len -= 4;
    if (nkeys != 1)
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file holds more than one key");
    if (!blob_read_string(&c, &pub, &publen) || !blob_read_string(&c, &priv, &privlen))
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's keys are damaged");
    blob_cursor pc{pub, publen};
    const unsigned char* pubtype = nullptr;
    int pubtypelen = 0;
    if (!blob_read_string(&pc, &pubtype, &pubtypelen))
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's public key is damaged");
    if (!Is(pubtype, pubtypelen, "ssh-rsa") && !Is(pubtype, pubtypelen, "ssh-dss")) {
        char name[64];
        std::snprintf(name, sizeof name, "%.*s", pubtypelen < 60 ? pubtypelen : 60,
                      reinterpret_cast<const char*>(pubtype));
        return Unsupported(e, name);
    }
    const bool plain = Is(cipher, cipherlen, "none");
    if (plain != Is(kdfname, kdfnamelen, "none") || (!plain && !Is(kdfname, kdfnamelen, "bcrypt")))
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's key derivation is not supported");
    Owned secret;
    secret.p = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(privlen) + 1, 1));
    secret.len = privlen;
    std::memcpy(secret.p, priv, static_cast<size_t>(privlen));
    if (!plain &&
        !Decrypt(cipher, cipherlen, blob_cursor{kdfopts, kdfoptslen}, passphrase, secret.p, privlen, e))
        return nullptr;
    blob_cursor s{secret.p, secret.len};
    // Two equal check words: after a decryption with the wrong key they differ.
    if (s.len < 8 || U32(s.p) != U32(s.p + 4))
        return Fail(e, plain ? KEYFILE_LOAD_FAILED : KEYFILE_WRONG_PASSPHRASE,
                    plain ? "the key file's private part is damaged" : "wrong passphrase");
    s.p += 8;
    s.len -= 8;
    const unsigned char* type = nullptr;
    int typelen = 0;
    if (!blob_read_string(&s, &type, &typelen) || typelen != pubtypelen ||
        std::memcmp(type, pubtype, static_cast<size_t>(typelen)) != 0)
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's private part is damaged");
    ssh2_userkey* key = ReadPrivate(type, typelen, &s, e);
    if (!key)
        return nullptr;
    const unsigned char* comment = nullptr;
    int commentlen = 0;
    bool ok = blob_read_string(&s, &comment, &commentlen) && SamePublic(key, pub, publen);
    // The padding is 1, 2, 3, ...: anything else means a damaged file.
    for (int i = 0; ok && i < s.len; ++i)
        ok = s.p[i] == static_cast<unsigned char>(i + 1);
    if (!ok) {
        ssh2_userkey_free(key);
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's private part is damaged");
    }
    key->comment = static_cast<char*>(ssh_alloc(static_cast<size_t>(commentlen) + 1, 1));
    std::memcpy(key->comment, comment, static_cast<size_t>(commentlen));
    return key;
}

// --- PEM through OpenSSL ----------------------------------------------------------------------

int PassphraseCallback(char* buf, int size, int, void* u) {
    const char* pass = static_cast<const char*>(u);
    if (!pass || !*pass)
        return -1;
    const int n = static_cast<int>(std::strlen(pass));
    if (n > size)
        return -1;
    std::memcpy(buf, pass, static_cast<size_t>(n));
    return n;
}

// The OpenSSL number as an SSH-2 mpint appended to the buffer.
bool PutParam(EVP_PKEY* k, const char* name, unsigned char* buf, int size, int* at) {
    BIGNUM* b = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &b) != 1 || !b)
        return false;
    const int n = BN_num_bytes(b);
    const int lead = n > 0 && BN_is_bit_set(b, n * 8 - 1) ? 1 : 0;
    bool ok = *at + 4 + lead + n <= size;
    if (ok) {
        const uint32_t len = static_cast<uint32_t>(n + lead);
        buf[*at] = static_cast<unsigned char>(len >> 24);
        buf[*at + 1] = static_cast<unsigned char>(len >> 16);
        buf[*at + 2] = static_cast<unsigned char>(len >> 8);
        buf[*at + 3] = static_cast<unsigned char>(len);
        *at += 4;
        if (lead)
            buf[(*at)++] = 0;
        BN_bn2bin(b, buf + *at);
        *at += n;
    }
    BN_clear_free(b);
    return ok;
}

ssh2_userkey* ReadPem(const unsigned char* text, int len, const char* passphrase, keyfile_error* e) {
    const bool encrypted =
        Find(text, len, "Proc-Type: 4,ENCRYPTED") || Find(text, len, "BEGIN ENCRYPTED PRIVATE KEY");
    BIO* bio = BIO_new_mem_buf(text, len);
    EVP_PKEY* k =
        bio ? PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, const_cast<char*>(passphrase))
            : nullptr;
    BIO_free(bio);
    if (!k) {
        ERR_clear_error(); // the failure is told here; OpenSSL's queue is shared with TLS
        if (encrypted)
            return Fail(e, KEYFILE_WRONG_PASSPHRASE,
                        passphrase && *passphrase ? "wrong passphrase"
                                                  : "the key file is encrypted and no passphrase is stored");
        if (Find(text, len, "BEGIN EC PRIVATE KEY"))
            return Unsupported(e, "ECDSA");
        return Fail(e, KEYFILE_LOAD_FAILED, "the PEM key cannot be read");
    }
    const int id = EVP_PKEY_get_base_id(k);
    constexpr int kSize = 8 * 1024 * 4 + 64;
    Owned numbers;
    numbers.p = static_cast<unsigned char*>(ssh_alloc(kSize, 1));
    bool ok = false;
    const char* type = nullptr;
    if (id == EVP_PKEY_RSA) {
        type = "ssh-rsa";
        ok = PutParam(k, OSSL_PKEY_PARAM_RSA_N, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_RSA_E, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_RSA_D, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.p, kSize, &numbers.len);
    } else if (id == EVP_PKEY_DSA) {
        type = "ssh-dss";
        ok = PutParam(k, OSSL_PKEY_PARAM_FFC_P, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_FFC_Q, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_FFC_G, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_PUB_KEY, numbers.p, kSize, &numbers.len) &&
             PutParam(k, OSSL_PKEY_PARAM_PRIV_KEY, numbers.p, kSize, &numbers.len);
    }
    EVP_PKEY_free(k);
    if (!type)
        return Unsupported(e, id == EVP_PKEY_EC        ? "ECDSA"
                              : id == EVP_PKEY_ED25519 ? "ssh-ed25519"
                                                       : "unknown");
    if (!ok)
        return Fail(e, KEYFILE_LOAD_FAILED, "the PEM key's numbers cannot be read");
    blob_cursor c{numbers.p, numbers.len};
    ssh2_userkey* key =
        ReadPrivate(reinterpret_cast<const unsigned char*>(type), static_cast<int>(std::strlen(type)), &c, e);
    if (key)
        key->comment = ssh_strdup("");
    return key;
}

} // namespace

int keyfile_detect_type(const ssh_key_path* path) {
    FILE* f = ssh_key_path_open(path, "rb");
    if (!f)
        return KEYFILE_UNREADABLE;
    char head[32];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n < sizeof head)
        return KEYFILE_NOT_A_KEY;
    if (std::memcmp(head, "SSH PRIVATE KEY FILE FORMAT 1.1\n", 32) == 0)
        return KEYFILE_SSH1;
    if (std::memcmp(head, "-----BEGIN ", 11) == 0)
        return KEYFILE_OPENSSH;
    if (std::memcmp(head, "---- BEGIN SSH2 ENCRYPTED PRIVAT", 32) == 0)
        return KEYFILE_OTHER_SSH2;
    return KEYFILE_NOT_A_KEY;
}

const char* keyfile_type_text(int kind) {
    switch (kind) {
    case KEYFILE_UNREADABLE:
        return "unable to open file";
    case KEYFILE_NOT_A_KEY:
        return "not a private key";
    case KEYFILE_SSH1:
        return "SSH-1 private key";
    case KEYFILE_OWN_SSH2:
        return "Korvelan SSH-2 private key";
    case KEYFILE_OPENSSH:
        return "OpenSSH SSH-2 private key";
    case KEYFILE_OTHER_SSH2:
        return "ssh.com SSH-2 private key";
    default:
        return "INTERNAL ERROR";
    }
}

ssh2_userkey* import_openssh_key_text(const unsigned char* text, int len, const char* passphrase,
                                      keyfile_error* e) {
    e->reason = 0;
    e->text[0] = 0;
    const unsigned char* begin = Find(text, len, kOpensshBegin);
    if (!begin)
        return ReadPem(text, len, passphrase, e);
    const unsigned char* body = begin + std::strlen(kOpensshBegin);
    const unsigned char* end = Find(body, static_cast<int>(text + len - body), kOpensshEnd);
    Owned raw;
    if (!end || !Unarmour(body, end, &raw))
        return Fail(e, KEYFILE_LOAD_FAILED, "the key file's Base64 is damaged");
    return ReadOpensshV1(raw.p, raw.len, passphrase, e);
}

ssh2_userkey* import_foreign_key(const ssh_key_path* path, const char* passphrase, keyfile_error* e) {
    Owned text;
    if (!ReadFile(path, &text))
        return Fail(e, KEYFILE_LOAD_FAILED, "unable to open file");
    return import_openssh_key_text(text.p, text.len, passphrase, e);
}

void ssh2_userkey_free(ssh2_userkey* key) {
    if (!key)
        return;
    if (key->data)
        key->alg->free_key(key->data);
    ssh_free(key->comment);
    ssh_free(key);
}
