// The SSH client's multiprecision integers: non-negative numbers for RSA, DSA, Diffie-Hellman,
// the curve code and the SSH-1 login.
//
// A bignum_t points to 16-bit words: element 0 is the length n (0 to 65535), elements 1 to n
// the value, least significant word first. Numbers need not be normalized (words above the
// highest non-zero one may be zero) and every operation treats words beyond a number's length
// as zero; zero has a form of length 0 and one of a single zero word, which compare equal.
// An operation taking a modulus requires a normalized one (non-zero top word).
//
// Every operation that returns a number returns a new one owned by the caller, released with
// bignum_free, which overwrites every word with zeros first; inputs are never changed except by
// bignum_put_bit, bignum_decrement and bignum_normalize. bignum_zero and bignum_one are shared
// read-only constants, never freed or changed. Memory comes from ssh_alloc: exhaustion throws
// SftpException code 11. A broken precondition (a negative shift, a count a number cannot
// hold, a bit beyond the words) is reported through NerAssertReport (source "SSHBN") and the
// operation returns no number (null) or changes nothing.
//
// Threads: numbers belong to one thread at a time; the constants are read-only.
#pragma once

#include <cstdint>

using BignumWord = uint16_t;
using bignum_t = BignumWord*;

extern const bignum_t bignum_zero;
extern const bignum_t bignum_one;

// The most words a number holds.
constexpr int kBignumMaxWords = 65535;

bignum_t bignum_new(int nwords);
bignum_t bignum_copy(bignum_t a);
void bignum_free(bignum_t a);
// In place: lowers the length while it is above 1 and the top word is zero.
void bignum_normalize(bignum_t a);
bignum_t bignum_from_uint32(uint32_t v);
bignum_t bignum_power_of_two(int k);
// From count big-endian bytes: length (count + 1) / 2, then normalized; 0 bytes give length 0.
bignum_t bignum_from_be_bytes(const unsigned char* bytes, int count);
// The same with byte i holding bits 8i to 8i + 7.
bignum_t bignum_from_le_bytes(const unsigned char* bytes, int count);

int bignum_bit_length(bignum_t a);
// Bits 8i to 8i + 7; 0 beyond the words.
int bignum_get_byte(bignum_t a, int i);
int bignum_get_bit(bignum_t a, int i);
// In place; an index beyond the number's words is reported and changes nothing.
void bignum_put_bit(bignum_t a, int i, int value);
// -1, 0 or 1 as a is below, equal to or above b.
int bignum_compare(bignum_t a, bignum_t b);

bignum_t bignum_add(bignum_t a, bignum_t b);
// Null when b > a.
bignum_t bignum_sub(bignum_t a, bignum_t b);
bignum_t bignum_add_uint(bignum_t a, uint32_t v);
// In place, a >= 1: the lowest non-zero word drops by one, the zero words below it become
// 0xFFFF; the length is kept.
void bignum_decrement(bignum_t a);
bignum_t bignum_shift_left(bignum_t a, int k);
bignum_t bignum_shift_right(bignum_t a, int k);
// 2^b - 1 for the bit length b of a, with a's length.
bignum_t bignum_bitmask(bignum_t a);
// a mod m for m from 1 to 65535.
unsigned bignum_mod_u16(bignum_t a, unsigned m);
// The decimal digits, from ssh_alloc ("0" for zero).
char* bignum_to_decimal(bignum_t a);
// The lower-case hexadecimal digits, most significant first, no leading zeros, "0" for zero;
// from ssh_alloc.
char* bignum_to_hex(bignum_t a);

// SSH-1 form: a 16-bit big-endian bit count b, then (b + 7) / 8 bytes. The reader answers the
// bytes the form occupies (storing a new number when out is given), or -1 when fewer than 2,
// or fewer than announced, are available.
int bignum_read_ssh1(const unsigned char* bytes, int available, bignum_t* out);
int bignum_write_ssh1(unsigned char* buffer, bignum_t a);
int bignum_ssh1_size(bignum_t a);

// SSH-2 multiple-precision integer: a 32-bit big-endian count L = bit length / 8 + 1, then L
// bytes, so the first byte never has its top bit set (zero is one zero byte).
int bignum_ssh2_size(bignum_t a);
int bignum_write_ssh2(unsigned char* buffer, bignum_t a);
// The value as exactly count big-endian bytes (higher bytes dropped, missing ones zero).
void bignum_to_be_bytes(bignum_t a, unsigned char* out, int count);

// --- arithmetic -------------------------------------------------------------------------------

bignum_t bignum_mul(bignum_t a, bignum_t b);
// a·b + c (c may be null); room for length a + length b + 1 words (or length c + 1 when c is
// longer), the length set to the highest non-zero word.
bignum_t bignum_mul_add(bignum_t a, bignum_t b, bignum_t c);
// Writes a mod m into the words of rem (up to its length) and adds floor(a / m) into quot,
// which the caller makes zero-filled with a's length; either may be null.
void bignum_divmod(bignum_t a, bignum_t m, bignum_t rem, bignum_t quot);
// a mod m, of m's length.
bignum_t bignum_mod(bignum_t a, bignum_t m);
// floor(a / m), of a's length.
bignum_t bignum_div(bignum_t a, bignum_t m);
// a·b mod m, of m's length, normalized; a and b need not be reduced.
bignum_t bignum_modmul(bignum_t a, bignum_t b, bignum_t m);
// base^exponent mod m, of m's length, normalized: Montgomery for odd m, division otherwise.
bignum_t bignum_modpow(bignum_t base, bignum_t exponent, bignum_t m);
// The same by division-based reduction whatever m is.
bignum_t bignum_modpow_plain(bignum_t base, bignum_t exponent, bignum_t m);
// (a - b) mod m.
bignum_t bignum_modsub(bignum_t a, bignum_t b, bignum_t m);
// y with x·y ≡ 1 (mod m), 0 <= y < m; null when x has no inverse (x ≡ 0, or not coprime to m).
bignum_t bignum_modinv(bignum_t x, bignum_t m);
bignum_t bignum_gcd(bignum_t a, bignum_t b);
