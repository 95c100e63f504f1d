// RSA of SSH-1: the public key forms, session-key encryption, the private operation of the
// challenge, the fingerprint and the text.
#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hash/md5.h"
#include "ssh/keys/key-blob.h"
#include "ssh/keys/rsa.h"

namespace {

// The bit count announced in front of an SSH-1 number and the bytes it takes, or -1.
int Ssh1NumberSize(const unsigned char* p, int len) {
    // With no place to store the number, the call only measures it: two bytes of bit count plus
    // the value's bytes. The 17-bit exponent 65537 takes 2 + 3 = 5.
    return bignum_read_ssh1(p, len, nullptr);
}

// Starts behind the two-byte bit count, so a number announced with 0 bits has no bytes to look at
// and counts as zero.
bool ValueIsZero(const unsigned char* p, int size) {
    for (int i = 2; i < size; ++i)
        if (p[i])
            return false;
    return true;
}

} // namespace

// The layout is a four-byte bit count, then exponent and modulus when order is 0, modulus and
// exponent otherwise. Returns the bytes used, or -1. A null key means check and measure only;
// modulus_bytes is set only along with a key and points into the caller's bytes.
int rsa1_read_public(const unsigned char* bytes, int len, rsa_key* key, const unsigned char** modulus_bytes,
                     int order) {
    if (len < 4)
        return -1;
    const int announced =
        static_cast<int>(static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]);
    const unsigned char* p = bytes + 4;
    int left = len - 4;
    const unsigned char* first = p;
    const int firstSize = Ssh1NumberSize(p, left);
    if (firstSize < 0)
        return -1;
    const unsigned char* second = p + firstSize;
    const int secondSize = Ssh1NumberSize(second, left - firstSize);
    if (secondSize < 0)
        return -1;
    const unsigned char* mod = order == 0 ? second : first;
    const int modSize = order == 0 ? secondSize : firstSize;
    const unsigned char* exp = order == 0 ? first : second;
    if (ValueIsZero(mod, modSize))
        return -1;
    if (key) {
        key->bits = announced;
        bignum_read_ssh1(mod, modSize, &key->modulus);
        bignum_read_ssh1(exp, order == 0 ? firstSize : secondSize, &key->public_exponent);
        // Leaves out the bit count: a 1024-bit modulus takes 130 bytes, giving 128, the block
        // width rsa1_encrypt works with.
        key->bytes = modSize - 2;
        if (modulus_bytes)
            *modulus_bytes = mod + 2;
    }
    return 4 + firstSize + secondSize;
}

int rsa1_read_private_exponent(const unsigned char* bytes, int len, rsa_key* key) {
    bignum_t d = nullptr;
    const int n = bignum_read_ssh1(bytes, len, &d);
    if (n < 0)
        return -1;
    // The old exponent is released only once the new one is read, so a failed read leaves the key
    // unchanged.
    bignum_free(key->private_exponent);
    key->private_exponent = d;
    return n;
}

// Writes the form rsa1_read_public takes with order 0. The bit count is measured from the modulus,
// not copied from key->bits.
unsigned char* rsa1_write_public(rsa_key* key, int* len) {
    const int n = 4 + bignum_ssh1_size(key->public_exponent) + bignum_ssh1_size(key->modulus);
    auto* blob = ssh_alloc_array<unsigned char>(static_cast<size_t>(n));
    const uint32_t bits = static_cast<uint32_t>(bignum_bit_length(key->modulus));
    blob[0] = static_cast<unsigned char>(bits >> 24);
    blob[1] = static_cast<unsigned char>(bits >> 16);
    blob[2] = static_cast<unsigned char>(bits >> 8);
    blob[3] = static_cast<unsigned char>(bits);
    int at = 4;
    at += bignum_write_ssh1(blob + at, key->public_exponent);
    at += bignum_write_ssh1(blob + at, key->modulus);
    *len = at;
    return blob;
}

int rsa1_public_blob_len(const unsigned char* blob, int len) {
    if (len < 4)
        return -1;
    const int a = Ssh1NumberSize(blob + 4, len - 4);
    if (a < 0)
        return -1;
    const int b = Ssh1NumberSize(blob + 4 + a, len - 4 - a);
    if (b < 0)
        return -1;
    return 4 + a + b;
}

// The buffer holds len bytes of data on entry and needs room for key->bytes, since the ciphertext
// replaces them in place. With 128 and 32: 00 02, 93 random bytes, 00 at index 95, data from 96.
int rsa1_encrypt(unsigned char* buffer, int len, rsa_key* key, ssh_random_pool* pool) {
    const int bytes = key->bytes;
    if (bytes < len + 4)
        return 0;
    // Source and target overlap when the data fills more than half the block, hence memmove.
    std::memmove(buffer + bytes - len, buffer, static_cast<size_t>(len));
    buffer[0] = 0x00;
    buffer[1] = 0x02;
    for (int i = 2; i < bytes - len - 1; ++i) {
        // The receiver takes the first zero after 00 02 as the end of the padding, so no padding
        // byte may be zero.
        int r;
        do
            r = ssh_rand_byte(pool);
        while (r == 0);
        buffer[i] = static_cast<unsigned char>(r);
    }
    buffer[bytes - len - 1] = 0x00;
    bignum_t m = bignum_from_be_bytes(buffer, bytes);
    bignum_t c = bignum_modpow(m, key->public_exponent, key->modulus);
    bignum_free(m);
    if (!c)
        return 0;
    bignum_to_be_bytes(c, buffer, bytes);
    bignum_free(c);
    return 1;
}

bignum_t rsa1_private_op(bignum_t input, rsa_key* key) {
    return rsa_blinded_decrypt(input, key);
}

// Four hex digits for each started 16 bits; the 20 covers both "0x", the comma and the terminator.
// For 1024 bits and 65537: 256 + 8 + 20 = 284.
int rsa1_key_text_len(rsa_key* key) {
    return (bignum_bit_length(key->modulus) + 15) / 16 * 4 +
           (bignum_bit_length(key->public_exponent) + 15) / 16 * 4 + 20;
}

void rsa1_key_text(char* buffer, rsa_key* key) {
    char* t = rsa_key_text(key);
    std::strcpy(buffer, t);
    ssh_free(t);
}

// Hashes the bare bytes of modulus and exponent, without lengths or a name, unlike
// rsa_key_fingerprint.
void rsa1_key_fingerprint(char* buffer, int size, rsa_key* key) {
    if (size <= 0)
        return;
    const int nlen = (bignum_bit_length(key->modulus) + 7) / 8;
    const int elen = (bignum_bit_length(key->public_exponent) + 7) / 8;
    auto* raw = ssh_alloc_array<unsigned char>(static_cast<size_t>(nlen + elen));
    bignum_to_be_bytes(key->modulus, raw, nlen);
    bignum_to_be_bytes(key->public_exponent, raw + nlen, elen);
    unsigned char digest[16];
    md5_digest(raw, static_cast<size_t>(nlen + elen), digest);
    ssh_free(raw);
    char* text = ssh_printf("%d ", bignum_bit_length(key->modulus));
    char hex[48];
    fingerprint_hex(digest, hex);
    char* full = ssh_strcat_all(text, hex);
    ssh_free(text);
    std::strncpy(buffer, full, static_cast<size_t>(size - 1));
    buffer[size - 1] = 0;
    ssh_free(full);
    const int used = static_cast<int>(std::strlen(buffer));
    // The comment needs room for a space and the terminator; with less, it is left out.
    if (key->comment && used < size - 1) {
        buffer[used] = ' ';
        std::strncpy(buffer + used + 1, key->comment, static_cast<size_t>(size - used - 2));
        buffer[size - 1] = 0;
    }
}
