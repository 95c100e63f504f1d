// The ciphers of SSH-2 and SSH-1 as records the transport picks by name, all over OpenSSL's
// EVP interface: AES in CTR and CBC, triple DES and Blowfish in CBC and in the SDCTR mode of
// RFC 4344 (a counter run through the cipher's ECB, which OpenSSL lacks for them), single DES,
// and arcfour128/256 with the first 1536 key-stream bytes thrown away (RFC 4345); for SSH-1
// the three separate CBC stages of its triple DES, its Blowfish with the words of each block
// in little-endian order, and single DES.
//
// Blowfish, DES and RC4 live in OpenSSL 3's legacy provider, which is loaded into a library
// context of this module's own, so the rest of the process keeps OpenSSL's defaults.
//
// A context is made for one direction of one connection. set_key takes key_bytes from the
// start of what it is given and set_iv the block size; both may come in either order, and each
// restarts the chaining. encrypt and decrypt work in place on whole blocks, the chaining or
// counter carried from packet to packet. Contexts come from the wiping allocator and their EVP
// contexts are cleansed when freed. A cipher whose provider cannot be had throws SftpException
// code 9 when a context is made; ssh_cipher_available tells beforehand.
//
// Threads: the records are constant and the provider is loaded once; contexts belong to one
// connection's thread.
#pragma once

constexpr int SSH_CIPHER_IS_CBC = 1;

struct cipher_alg {
    void* (*make_context)();
    void (*free_context)(void* ctx);
    void (*set_iv)(void* ctx, const unsigned char* iv);
    void (*set_key)(void* ctx, const unsigned char* key);
    void (*encrypt)(void* ctx, unsigned char* blk, int len);
    void (*decrypt)(void* ctx, unsigned char* blk, int len);
    const char* name;
    int blksize;
    int keylen; // bits
    int flags;
    const char* text_name;
    int key_bytes; // bytes set_key takes
};

extern const cipher_alg ssh_3des_ctr;         // "3des-ctr"
extern const cipher_alg ssh_3des_cbc;         // "3des-cbc"
extern const cipher_alg ssh_blowfish_ctr;     // "blowfish-ctr", 256-bit key
extern const cipher_alg ssh_blowfish_cbc;     // "blowfish-cbc", 128-bit key
extern const cipher_alg ssh_aes256_ctr;       // "aes256-ctr"
extern const cipher_alg ssh_aes256_cbc;       // "aes256-cbc"
extern const cipher_alg ssh_rijndael_lysator; // "rijndael-cbc@lysator.liu.se"
extern const cipher_alg ssh_aes192_ctr;       // "aes192-ctr"
extern const cipher_alg ssh_aes192_cbc;       // "aes192-cbc"
extern const cipher_alg ssh_aes128_ctr;       // "aes128-ctr"
extern const cipher_alg ssh_aes128_cbc;       // "aes128-cbc"
extern const cipher_alg ssh_des_cbc;          // "des-cbc"
extern const cipher_alg ssh_des_sshcom;       // "user@example.com", single DES CBC
extern const cipher_alg ssh_arcfour256;       // "arcfour256"
extern const cipher_alg ssh_arcfour128;       // "arcfour128"

// Whether a context of the cipher can be made here (its provider is there).
bool ssh_cipher_available(const cipher_alg* alg);

struct ssh1_cipher_alg {
    void* (*make_context)();
    // The 32-byte session key.
    void (*set_key)(void* ctx, const unsigned char* key);
    void (*encrypt)(void* ctx, unsigned char* blk, int len);
    void (*decrypt)(void* ctx, unsigned char* blk, int len);
    void (*free_context)(void* ctx);
    const char* text_name;
};

extern const ssh1_cipher_alg ssh1_3des;     // three separate CBC stages, keys from bytes 0, 8, 16
extern const ssh1_cipher_alg ssh1_des;      // CBC, key from bytes 0 to 7
extern const ssh1_cipher_alg ssh1_blowfish; // CBC over the whole 32-byte key, little-endian words
