#include "ssh/keys/key-blob.h"

#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"

bool blob_read_string(blob_cursor* c, const unsigned char** s, int* slen) {
    if (c->len < 4)
        return false;
    const uint32_t n = static_cast<uint32_t>(c->p[0]) << 24 | static_cast<uint32_t>(c->p[1]) << 16 |
                       static_cast<uint32_t>(c->p[2]) << 8 | c->p[3];
    if (n > static_cast<uint32_t>(c->len - 4))
        return false;
    *s = c->p + 4;
    *slen = static_cast<int>(n);
    c->p += 4 + n;
    c->len -= 4 + static_cast<int>(n);
    return true;
}

bool blob_read_name(blob_cursor* c, const char* name) {
    const unsigned char* s = nullptr;
    int n = 0;
    if (!blob_read_string(c, &s, &n))
        return false;
    return static_cast<size_t>(n) == std::strlen(name) && std::memcmp(s, name, static_cast<size_t>(n)) == 0;
}

bignum_t rsa_read_mpint(blob_cursor* c) {
    const unsigned char* s = nullptr;
    int n = 0;
    if (!blob_read_string(c, &s, &n) || n > 2 * kBignumMaxWords)
        return nullptr;
    return bignum_from_be_bytes(s, n);
}

bignum_t dss_read_mpint(blob_cursor* c) {
    const unsigned char* s = nullptr;
    int n = 0;
    if (!blob_read_string(c, &s, &n) || n > 2 * kBignumMaxWords)
        return nullptr;
    if (n > 0 && (s[0] & 0x80))
        return nullptr;
    return bignum_from_be_bytes(s, n);
}

bignum_t dss_read_160(blob_cursor* c) {
    if (c->len < 20)
        return nullptr;
    bignum_t b = bignum_from_be_bytes(c->p, 20);
    c->p += 20;
    c->len -= 20;
    return b;
}

bool blob_read_mpints(blob_cursor* c, bignum_t (*reader)(blob_cursor*), bignum_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = reader(c);
        if (!out[i]) {
            for (int k = 0; k < i; ++k) {
                bignum_free(out[k]);
                out[k] = nullptr;
            }
            return false;
        }
    }
    return true;
}

int blob_write_mpints(const bignum_t* numbers, int count, unsigned char* buffer, int size) {
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += bignum_ssh2_size(numbers[i]);
    if (buffer && size >= total) {
        int at = 0;
        for (int i = 0; i < count; ++i)
            at += bignum_write_ssh2(buffer + at, numbers[i]);
    }
    return total;
}

void fingerprint_hex(const unsigned char digest[16], char out[48]) {
    static const char kDigits[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i)
            out[at++] = ':';
        out[at++] = kDigits[digest[i] >> 4];
        out[at++] = kDigits[digest[i] & 15];
    }
    out[at] = 0;
}

int blob_name_size(const char* name) {
    return 4 + static_cast<int>(std::strlen(name));
}

BlobWriter::BlobWriter(int size)
    : m_buf(ssh_alloc_array<unsigned char>(static_cast<size_t>(size))), m_size(size) {}

BlobWriter::~BlobWriter() {
    ssh_free(m_buf);
}

void BlobWriter::PutBytes(const void* bytes, int len) {
    if (m_at + len > m_size) {
        NerAssertReport("SSHRSA", __LINE__, 0, u"p == blob + bloblen", 1);
        return;
    }
    std::memcpy(m_buf + m_at, bytes, static_cast<size_t>(len));
    m_at += len;
}

void BlobWriter::PutU32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    PutBytes(b, 4);
}

void BlobWriter::PutString(const void* bytes, int len) {
    PutU32(static_cast<uint32_t>(len));
    PutBytes(bytes, len);
}

void BlobWriter::PutName(const char* name) {
    PutString(name, static_cast<int>(std::strlen(name)));
}

void BlobWriter::PutMpint(bignum_t a) {
    const int n = bignum_ssh2_size(a);
    if (m_at + n > m_size) {
        NerAssertReport("SSHRSA", __LINE__, 0, u"p == blob + bloblen", 1);
        return;
    }
    m_at += bignum_write_ssh2(m_buf + m_at, a);
}

unsigned char* BlobWriter::Finish(int* len) {
    if (m_at != m_size)
        NerAssertReport("SSHRSA", __LINE__, 0, u"p == blob + bloblen", 1);
    *len = m_at;
    unsigned char* b = m_buf;
    m_buf = nullptr;
    return b;
}
