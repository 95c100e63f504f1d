// The packet record: construction with its reserved header, the field writers and the field
// readers that take outside input (every length is checked against what remains).
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/keys/rsa.h"
#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-internal.h"

namespace {

constexpr int kGrowthSlack = 256;

// Every append of a packet goes through here: it grows the buffer and records what an open
// blank region covers.
unsigned char* Append(ssh_pkt* pkt, int len) {
    ssh_pkt_reserve(pkt, pkt->length + len);
    unsigned char* at = pkt->data + pkt->length;
    if (pkt->logmode != PKTLOG_EMIT) {
        pkt->blanks = static_cast<ssh_pkt_blank*>(
            ssh_realloc(pkt->blanks, static_cast<size_t>(pkt->nblanks) + 1, sizeof(ssh_pkt_blank)));
        pkt->blanks[pkt->nblanks].offset =
            pkt->length - (pkt->body ? static_cast<int>(pkt->body - pkt->data) : 0);
        pkt->blanks[pkt->nblanks].len = len;
        pkt->blanks[pkt->nblanks].type = pkt->logmode;
        ++pkt->nblanks;
    }
    pkt->length += len;
    return at;
}

ssh_pkt* NewWithHeader(int reserved, int type) {
    ssh_pkt* pkt = ssh_pkt_create();
    ssh_pkt_reserve(pkt, reserved + 1);
    pkt->length = reserved;
    pkt->data[reserved] = static_cast<unsigned char>(type);
    pkt->length = reserved + 1;
    pkt->type = type;
    pkt->body = pkt->data + pkt->length;
    return pkt;
}

int Left(const ssh_pkt* pkt) {
    return pkt->length - pkt->savedpos;
}

} // namespace

ssh_pkt* ssh_pkt_create() {
    return static_cast<ssh_pkt*>(ssh_alloc(1, sizeof(ssh_pkt)));
}

void ssh_pkt_release(ssh_pkt* pkt) {
    if (!pkt)
        return;
    ssh_free(pkt->data);
    ssh_free(pkt->blanks);
    ssh_free(pkt);
}

ssh_pkt* ssh1_pkt_new(int type) {
    return NewWithHeader(12, type);
}

ssh_pkt* ssh2_pkt_new(int type) {
    return NewWithHeader(5, type);
}

void ssh_pkt_reserve(ssh_pkt* pkt, int length) {
    if (pkt->maxlen >= length)
        return;
    const int bodyAt = pkt->body ? static_cast<int>(pkt->body - pkt->data) : -1;
    pkt->maxlen = length + kGrowthSlack;
    pkt->data = static_cast<unsigned char*>(ssh_realloc(pkt->data, static_cast<size_t>(pkt->maxlen), 1));
    if (bodyAt >= 0)
        pkt->body = pkt->data + bodyAt;
}

void ssh_pkt_add_data(ssh_pkt* pkt, const void* data, int len) {
    if (len <= 0)
        return;
    std::memcpy(Append(pkt, len), data, static_cast<size_t>(len));
}

void ssh_pkt_add_byte(ssh_pkt* pkt, unsigned char value) {
    *Append(pkt, 1) = value;
}

void ssh_pkt_add_bool(ssh_pkt* pkt, int value) {
    ssh_pkt_add_byte(pkt, value ? 1 : 0);
}

void ssh_pkt_add_u32(ssh_pkt* pkt, uint32_t value) {
    ssh_put_u32(Append(pkt, 4), value);
}

void ssh_pkt_begin_string(ssh_pkt* pkt) {
    ssh_pkt_add_u32(pkt, 0);
    pkt->savedpos = pkt->length;
}

void ssh_pkt_add_string_bytes(ssh_pkt* pkt, const void* data, int len) {
    ssh_pkt_add_data(pkt, data, len);
    ssh_put_u32(pkt->data + pkt->savedpos - 4, static_cast<uint32_t>(pkt->length - pkt->savedpos));
}

void ssh_pkt_add_string_data(ssh_pkt* pkt, const char* text) {
    ssh_pkt_add_string_bytes(pkt, text, static_cast<int>(std::strlen(text)));
}

void ssh_pkt_add_string(ssh_pkt* pkt, const char* text) {
    ssh_pkt_begin_string(pkt);
    ssh_pkt_add_string_data(pkt, text);
}

void ssh2_pkt_add_mpint(ssh_pkt* pkt, bignum_t b) {
    const int size = bignum_ssh2_size(b);
    bignum_write_ssh2(Append(pkt, size), b);
}

void ssh1_pkt_add_mp(ssh_pkt* pkt, bignum_t b) {
    const int size = bignum_ssh1_size(b);
    bignum_write_ssh1(Append(pkt, size), b);
}

void ssh_pkt_log_blank(ssh_pkt* pkt, int blanktype) {
    pkt->logmode = blanktype;
}

void ssh_pkt_log_end(ssh_pkt* pkt) {
    pkt->logmode = PKTLOG_EMIT;
}

uint32_t ssh_pkt_get_u32(ssh_pkt* pkt) {
    if (Left(pkt) < 4)
        return 0;
    const uint32_t v = ssh_get_u32(pkt->body + pkt->savedpos);
    pkt->savedpos += 4;
    return v;
}

int ssh_pkt_get_bool(ssh_pkt* pkt) {
    if (Left(pkt) < 1)
        return 0;
    return pkt->body[pkt->savedpos++] != 0;
}

void ssh_pkt_get_string(ssh_pkt* pkt, const char** p, int* length) {
    *p = nullptr;
    *length = 0;
    if (Left(pkt) < 4)
        return;
    const uint32_t len = ssh_get_u32(pkt->body + pkt->savedpos);
    if (len & 0x80000000u)
        return;
    *length = static_cast<int>(len);
    pkt->savedpos += 4;
    if (Left(pkt) < *length)
        return;
    *p = reinterpret_cast<const char*>(pkt->body + pkt->savedpos);
    pkt->savedpos += *length;
}

const unsigned char* ssh_pkt_get_data(ssh_pkt* pkt, int length) {
    if (length < 0 || Left(pkt) < length)
        return nullptr;
    const unsigned char* p = pkt->body + pkt->savedpos;
    pkt->savedpos += length;
    return p;
}

bignum_t ssh2_pkt_get_mpint(ssh_pkt* pkt) {
    const char* p;
    int length;
    ssh_pkt_get_string(pkt, &p, &length);
    if (!p)
        return nullptr;
    if (length > 0 && (static_cast<unsigned char>(p[0]) & 0x80))
        return nullptr;
    return bignum_from_be_bytes(reinterpret_cast<const unsigned char*>(p), length);
}

bignum_t ssh1_pkt_get_mp(ssh_pkt* pkt) {
    bignum_t b = nullptr;
    const int used = bignum_read_ssh1(pkt->body + pkt->savedpos, Left(pkt), &b);
    if (used < 0)
        return nullptr;
    pkt->savedpos += used;
    return b;
}
