// The key derivation of encrypted OpenSSH key files: bcrypt_pbkdf, a PBKDF2-like loop whose
// round function is bcrypt's expensive Blowfish key schedule (eksblowfish) over SHA-512
// digests of the passphrase and the salt. Written from its published description; the
// Blowfish here is the cipher with its key schedule exposed, which the KDF needs and an
// ordinary cipher interface does not give.
//
// Threads: no shared state; a blowfish_state belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kBlowfishPiWordCount = 18 + 4 * 256;
// The fraction of pi in hexadecimal, 32 bits a word: Blowfish's initial subkeys and S-boxes.
extern const uint32_t kBlowfishPiWords[kBlowfishPiWordCount];

struct blowfish_state {
    uint32_t P[18];
    uint32_t S[4][256];
};

// The initial state (the digits of pi).
void blowfish_init_state(blowfish_state* s);
// Encrypts one block of two words in place.
void blowfish_encipher(const blowfish_state* s, uint32_t* left, uint32_t* right);
// The ordinary Blowfish key schedule on top of the current state (key of 1 to 72 bytes, cycled).
void blowfish_expand0(blowfish_state* s, const unsigned char* key, size_t keylen);
// The key schedule with a salt mixed in (eksblowfish's ExpandKey).
void blowfish_expand(blowfish_state* s, const unsigned char* data, size_t datalen, const unsigned char* key,
                     size_t keylen);

// Fills key[0..keylen) from the passphrase and salt with the given rounds. False (nothing
// written) for zero rounds, an empty salt, or a key length of 0 or above 1024 bytes.
bool bcrypt_pbkdf(const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen,
                  unsigned char* key, size_t keylen, unsigned rounds);
