// The crypto module: Base64 in two alphabets, hexadecimal text, digests (MD5, SHA-256,
// HMAC-SHA256, CRC-32), a one-byte check value, GUID text, random values, salts and session
// ids; the string encryption of stored passwords; the repeatable AES of encrypted names, the
// versioned encrypted block, and protected data for secrets saved without a user's password.
//
// Byte blocks are a pointer and a 32-bit signed length, or a CStringA whose characters are the
// bytes. Failures come back as false with an error text (and an error kind where the signature
// has one); broken preconditions are also reported through NerAssertReport (source "ner-crypt").
//
// Every random value comes from OpenSSL's generator (NerSystemRandomBytes: the kernel's); when
// the generator fails, the call fails instead of handing out something predictable. The copies
// of plain text and passwords that a call makes on the way (their UTF-8 forms, decrypted
// blocks) are wiped before their memory is freed; what the caller receives is the caller's.
//
// Threads: no function keeps state between calls except the session counter, which is atomic,
// and the test seam of the random source. Every call has its own cipher context: any thread may
// call anything at the same time.
#pragma once

#include <cstdint>

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "platform/unknown.h"

namespace NER {

// --- Base64 and hex ----------------------------------------------------------------------------

// Standard form (RFC 4648 section 4, "=" padding) or, with fileNameSafe, the "-" and "_"
// alphabet without padding; one line, never broken. An empty source gives empty text. A
// missing source (null pointer, negative length, or a text too long for a string) gives
// "--cannot encode base64--" and a report.
CStringA NerBase64Encode(const void* data, int length, bool fileNameSafe = false);
CStringA NerBase64Encode(const CStringA& data, bool fileNameSafe = false);

// Decoding is lenient: both alphabets may be mixed, every other character ("=" and white space
// too) is skipped, a zero byte where a group would begin ends the input, and a last group of 1
// counted character gives nothing. The forms fail only when the output cannot be allocated.
CStringA NerBase64Decode(const CStringA& text); // empty after a failure (reported)
bool NerBase64Decode(const CStringA& text, CStringA& bytes);
// A buffer from malloc of the decoded length, which the caller frees (also for length 0).
bool NerBase64Decode(const CStringA& text, BYTE*& bytes, int& length);
bool NerBase64Decode(const CStringA& text, CNerArray<BYTE>& bytes);

// Two lower-case digits per byte, in memory order.
CStringA NerHexEncode(const void* data, int length);

// --- digests ---------------------------------------------------------------------------------

struct NerMd5Digest {
    BYTE bytes[16];
};

bool NerMd5(const void* data, int length, NerMd5Digest& digest, CStringW& sErr);
// 32 lower-case digits; empty when the digest cannot be computed.
CStringA NerMd5Hex(const void* data, int length);
CStringA NerMd5Hex(const CStringA& data);
CStringW NerMd5HexW(const void* data, int length);

// MD5 of bytes that arrive in pieces (a file read block by block). After a failed Update or
// Final the object stays failed until Reset; Final may be called once per Reset.
// The cipher library is first asked by the first Update or Final: every backend's prototype
// holds a stream, and a run that never hashes would otherwise start the library (its
// configuration and providers) only to build them.
class CNerMd5Stream {
public:
    CNerMd5Stream() = default;
    ~CNerMd5Stream();
    CNerMd5Stream(const CNerMd5Stream&) = delete;
    CNerMd5Stream& operator=(const CNerMd5Stream&) = delete;

    void Reset();
    bool Update(const void* data, int length);
    bool Final(NerMd5Digest& digest);

private:
    // Starts the digest a Reset (or the construction) asked for; false when the stream failed.
    bool Begin();

    void* m_ctx = nullptr; // the cipher library's digest context
    bool m_bOk = false;
    bool m_bPending = true; // reset, the digest not started yet
};

void NerSha256(const void* data, int length, BYTE digest[32]);
CStringA NerSha256Hex(const void* data, int length);
// The length of the MAC written to mac (32).
int NerHmacSha256(const void* key, int keyLength, const void* message, int messageLength, BYTE mac[32]);

// The CRC-32 of zlib (reflected 0xEDB88320, started from 0).
uint32_t NerCrc32(const void* data, int length);
uint32_t NerCrc32(const CStringA& data);

// For each byte: rotate the check right by one bit within 8 bits, then add the byte.
void NerCheckByte(const void* data, int length, BYTE& check);
void NerCheckByte(const CStringA& data, BYTE& check);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
CStringW NerGuidToString(const GUID& guid);

// --- random values -----------------------------------------------------------------------------

// False (reported) when the generator fails or count is negative; the buffer holds no usable
// bytes then.
bool NerRandBytes(void* buffer, int count);
// count random bytes; empty for a count of 0 or less and when the generator fails.
CStringA NerRandomBytes(int count);
// A value in [0, range), every value equally likely: draws of the bytes that hold the range
// are read little-endian and redrawn while they fall into the incomplete top stretch. False
// for a range of 0 and when the generator fails.
bool NerRandomInRange(uint32_t range, uint32_t& value);
// The same for callers without a failure path: 0 after a failure, which is reported.
uint32_t NerRandomInRange(uint32_t range);
// length bytes (at least 4) from the kernel's generator, the last four replaced by the process
// id (little-endian). False with the system's error; the array then holds no random data.
bool NerSystemRandomBytes(int length, CNerArray<BYTE>& bytes, DWORD& eErr, CStringW& sErr);
// 2 * count lower-case hexadecimal digits for a name no other call, of this process or another,
// gives: temporary and private names, not secrets. Drawn from the kernel's generator, so that a
// program that needs no secret never starts OpenSSL's (a millisecond of its start-up); without
// the kernel's, from the process id, a counter and the clock. Empty for a count of 0 or less.
CStringA NerUniqueNameHex(int count);
// 8 random bytes; false (reported) when the generator fails.
bool NerMakeSalt(BYTE salt[8]);
// 32 lower-case hex digits, different on every call; false (and empty) when the generator fails.
bool NerMakeSessionId(const CStringA& seed, CStringA& id);

// Test seam: every draw from OpenSSL's or the kernel's generator goes to this function instead
// while it is set (true when it filled the buffer). Null restores the generators. Returns the
// source it replaces.
using NerRandomSource = bool (*)(void* buffer, int count);
NerRandomSource NerSetRandomSourceForTest(NerRandomSource source);

// --- string encryption -------------------------------------------------------------------------

// AES-256-CBC of the UTF-8 text followed by its CRC-32 as "%08x", under EVP_BytesToKey (SHA-1,
// the module's fixed salt, 10 rounds) of the UTF-8 password, as standard Base64. Equal inputs
// give equal texts; the empty string maps to empty text both ways. The password is the user's
// or the configured one: a value saved with no such password goes to NerEncryptLocalSaved.
bool KrEncryptString(const CStringW& plain, const CStringW& password, CStringA& text, CStringW& sErr);
bool KrDecryptString(const CStringA& text, const CStringW& password, CStringA& plainUtf8, CStringW& sErr);
bool KrDecryptString(const CStringA& text, const CStringW& password, CStringW& plain, CStringW& sErr);
inline bool KrDecryptStringW(const CStringA& text, const CStringW& password, CStringW& plain,
                             CStringW& sErr) {
    return KrDecryptString(text, password, plain, sErr);
}

// --- repeatable AES and the versioned block ----------------------------------------------------

// AES-256-CBC of the bytes under EVP_BytesToKey (SHA-1, 1024 rounds) with a salt made from the
// check byte of the input, followed by that check byte: equal inputs give equal bytes,
// 16 * k + 1 of them.
bool NerEncryptAesRepeatable(const CStringA& input, const CStringA& password, CStringA& output,
                             CStringW& sErr);
// A wrong password fails ("bad decryption password or options"), by the padding or the check byte.
bool NerDecryptAes(const CStringA& input, const CStringA& password, CStringA& output, CStringW& sErr);

// Version 1, the iteration count, the padding field, the salt (the module's fixed salt when
// repeatable, else a fresh one), AES-256-CBC of (SHA-1 prefix, length, data), then the CRC-32
// of all of it. False only when no fresh salt can be had or the cipher fails; output empty then.
bool NerEncryptBlob(const void* data, int length, const CStringA& password, bool repeatable, WORD iterations,
                    WORD padding, CNerArray<BYTE>& output);
// The block in Base64 (file-name-safe or standard).
bool NerEncryptBlobText(const CStringA& data, const CStringA& password, bool repeatable, WORD iterations,
                        WORD padding, bool fileNameSafe, CStringA& text);
// False for a block that is too short, has a wrong CRC or an unknown version. A wrong password
// returns true with wrongPassword set and an empty output.
bool NerDecryptBlob(const void* block, int length, const CStringA& password, bool& wrongPassword,
                    CNerArray<BYTE>& output, CStringW& sErr);
// The text form: false, with the output as it was, for text that does not decode, a damaged
// block and a wrong password ("wrong decryption password", kind 6).
bool NerDecryptBlobText(const CStringA& text, const CStringA& password, CStringA& output, CStringW& sErr);
bool NerDecryptBlobText(const CStringA& text, const CStringA& password, CStringA& output, DWORD& eErr,
                        CStringW& sErr);
inline bool NerDecryptAesText(const CStringA& text, const CStringA& password, CStringA& output,
                              CStringW& sErr) {
    return NerDecryptBlobText(text, password, output, sErr);
}

// --- protected data ----------------------------------------------------------------------------

// The UTF-8 bytes and their terminating zero, sealed for the current user or, with machine,
// for the computer (platform/protect.h), as standard Base64. Empty maps to empty both ways.
// These are for secrets saved without a password the user gives: nothing is ever sealed under a
// key built into the program.
bool NerProtectData(const CStringW& text, bool machine, CStringA& output, DWORD& eErr, CStringW& sErr);
bool NerProtectData(const CStringA& utf8, bool machine, CStringA& output, DWORD& eErr, CStringW& sErr);
bool NerUnprotectData(const CStringA& text, CStringW& output, DWORD& eErr, CStringW& sErr);
bool NerUnprotectData(const CStringA& text, CStringA& utf8, DWORD& eErr, CStringW& sErr);

// A stored value that is either plain or "encrd:" (any case) and a protected text.
bool NerDecryptLocalSaved(const CStringA& stored, CStringA& output, DWORD& eErr, CStringW& sErr);
// The writing side: "encrd:" and the protected text (empty stays empty).
bool NerEncryptLocalSaved(const CStringA& plainUtf8, bool machine, CStringA& stored, DWORD& eErr,
                          CStringW& sErr);

} // namespace NER

using NER::CNerMd5Stream;
using NER::KrDecryptString;
using NER::KrDecryptStringW;
using NER::KrEncryptString;
using NER::NerBase64Decode;
using NER::NerBase64Encode;
using NER::NerCheckByte;
using NER::NerCrc32;
using NER::NerDecryptAes;
using NER::NerDecryptAesText;
using NER::NerDecryptBlob;
using NER::NerDecryptBlobText;
using NER::NerDecryptLocalSaved;
using NER::NerEncryptAesRepeatable;
using NER::NerEncryptBlob;
using NER::NerEncryptBlobText;
using NER::NerEncryptLocalSaved;
using NER::NerGuidToString;
using NER::NerHexEncode;
using NER::NerHmacSha256;
using NER::NerMakeSalt;
using NER::NerMakeSessionId;
using NER::NerMd5;
using NER::NerMd5Digest;
using NER::NerMd5Hex;
using NER::NerMd5HexW;
using NER::NerProtectData;
using NER::NerRandBytes;
using NER::NerRandomBytes;
using NER::NerRandomInRange;
using NER::NerRandomSource;
using NER::NerSetRandomSourceForTest;
using NER::NerSha256;
using NER::NerSha256Hex;
using NER::NerSystemRandomBytes;
using NER::NerUniqueNameHex;
using NER::NerUnprotectData;
