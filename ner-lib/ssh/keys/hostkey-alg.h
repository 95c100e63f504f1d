// The descriptor through which the transport (host keys), the login and the key-file and
// agent code reach a signature algorithm: RSA with SHA-1 ("ssh-rsa"), SHA-256 and SHA-512
// ("rsa-sha2-256", "rsa-sha2-512", the same keys with the signatures of RFC 8332), DSA
// ("ssh-dss"), and, for host keys only (they verify, never sign), Ed25519 ("ssh-ed25519") and
// ECDSA over the NIST curves ("ecdsa-sha2-nistp256", "-nistp384", "-nistp521"). Keys are the algorithm's own
// records behind void pointers; every result called new belongs to the caller (keys released with free_key,
// texts and blobs with ssh_free).
//
// Threads: the descriptors are constant; keys belong to one connection's thread.
#pragma once

struct hostkey_alg {
    void* (*read_public)(const unsigned char* blob, int len);
    void (*free_key)(void* key);
    char* (*key_text)(void* key);
    unsigned char* (*write_public)(void* key, int* len);
    unsigned char* (*write_private)(void* key, int* len);
    void* (*read_private)(const unsigned char* pub, int publen, const unsigned char* priv, int privlen);
    // Advances the cursor (position and remaining length) past what it read.
    void* (*read_openssh)(const unsigned char** blob, int* len);
    // The size of the numbers in OpenSSH's order; written only when it fits the buffer.
    int (*write_openssh)(void* key, unsigned char* buffer, int size);
    // The key's size in bits; -1 for a blob that does not parse.
    int (*public_bits)(const unsigned char* blob, int len);
    char* (*fingerprint_text)(void* key);
    // 1 when the signature is valid for the data, else 0.
    int (*verify)(void* key, const unsigned char* sig, int siglen, const unsigned char* data, int datalen);
    // A new signature blob, or null when the key cannot sign (no private part, too small, or
    // an inverse that does not exist).
    unsigned char* (*make_signature)(void* key, const unsigned char* data, int datalen, int* siglen);
    const char* wire_name;
    const char* short_name;
};

extern const hostkey_alg hostkey_alg_rsa;        // "ssh-rsa", "rsa2"
extern const hostkey_alg hostkey_alg_rsa_sha256; // "rsa-sha2-256", "rsa2"
extern const hostkey_alg hostkey_alg_rsa_sha512; // "rsa-sha2-512", "rsa2"
extern const hostkey_alg hostkey_alg_dss;        // "ssh-dss", "dss"
// The short names of these are their wire names; their key text is the public blob in Base64.
extern const hostkey_alg hostkey_alg_ed25519;        // "ssh-ed25519"
extern const hostkey_alg hostkey_alg_ecdsa_nistp256; // "ecdsa-sha2-nistp256"
extern const hostkey_alg hostkey_alg_ecdsa_nistp384; // "ecdsa-sha2-nistp384"
extern const hostkey_alg hostkey_alg_ecdsa_nistp521; // "ecdsa-sha2-nistp521"

// The public blob a stored key text of one of the curve kinds names (ssh_alloc, the caller's);
// false for another kind or a text that names no such key.
bool hostkey_curve_blob_from_text(const char* key_type, const char* text, unsigned char** blob, int* len);
