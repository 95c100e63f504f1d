// Reading and writing the SSH-2 blobs of keys and signatures. Every reader takes outside input
// (host keys, agent answers, key files): a cursor holds the position and the bytes that
// remain, and every length is checked against what remains before a byte is taken, so a
// truncated or lying blob yields nothing, never a read past its end.
//
// Threads: no state.
#pragma once

#include <cstdint>

#include "ssh/bignum/bignum.h"

struct blob_cursor {
    const unsigned char* p;
    int len; // bytes that remain
};

// A 32-bit big-endian length and that many bytes; false (nothing taken) when fewer than 4
// bytes remain or the length exceeds what remains.
bool blob_read_string(blob_cursor* c, const unsigned char** s, int* slen);
// Whether the next string is exactly the name; the cursor moves past it either way.
bool blob_read_name(blob_cursor* c, const char* name);
// A string read as a big-endian number, any first byte accepted; null when missing.
bignum_t rsa_read_mpint(blob_cursor* c);
// The same, refusing a negative SSH-2 mpint (first byte with its top bit set); an empty
// string is zero.
bignum_t dss_read_mpint(blob_cursor* c);
// The next 20 bytes as a big-endian number; null when fewer remain.
bignum_t dss_read_160(blob_cursor* c);

// Reads count numbers with the reader into out; when one is missing, releases those read,
// leaves out all null and answers false.
bool blob_read_mpints(blob_cursor* c, bignum_t (*reader)(blob_cursor*), bignum_t* out, int count);
// The total size of the numbers as SSH-2 mpints; writes them in order when the buffer holds
// them.
int blob_write_mpints(const bignum_t* numbers, int count, unsigned char* buffer, int size);
// The 16 bytes of an MD5 fingerprint as colon-separated lower-case pairs (47 characters and
// the terminator).
void fingerprint_hex(const unsigned char digest[16], char out[48]);

// A blob built in a buffer of a size computed in advance.
class BlobWriter {
public:
    explicit BlobWriter(int size);
    ~BlobWriter();
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;
    void PutU32(uint32_t v);
    void PutString(const void* bytes, int len);
    void PutName(const char* name);
    void PutMpint(bignum_t a);
    void PutBytes(const void* bytes, int len);
    // The buffer (from ssh_alloc, the caller's) and its length; a mismatch between what was
    // written and the size computed in advance is reported (source "SSHRSA").
    unsigned char* Finish(int* len);

private:
    unsigned char* m_buf;
    int m_size;
    int m_at = 0;
};

// The size of an SSH string of a name.
int blob_name_size(const char* name);
