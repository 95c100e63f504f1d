/*
 * Searches a packet's 8-byte blocks for repeats and, on finding one, runs a CRC over a pattern of
 * marks to decide whether the copies could cancel out in the packet's checksum. crcda_detect does
 * the search, pairwise or through the hash table in crcda_state, and passes a repeated block to
 * crcda_check_block for the verdict. The table's memory outlives the call, but its entries index
 * the current buffer and are refilled for each packet that uses it.
 */
#include "ssh/crc/crc-attack.h"

#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/crc/crc32-ssh1.h"

namespace {

// Both markers lie above the highest block index, 32767 for a packet of 262144 bytes, so no index
// can be mistaken for one.
constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint16_t kIv = 0xFFFE;
// A power of two, and growth by factors of 4 keeps it one, so that size - 1 works as a mask.
constexpr uint32_t kMinSize = 4096;

const unsigned char kOne[4] = {1, 0, 0, 0};
const unsigned char kZero[4] = {0, 0, 0, 0};

uint32_t crcda_crc_word(uint32_t crc, const unsigned char word[4]) {
    return crc32_ssh1_update(crc, word, 4);
}

bool SameBlock(const unsigned char* a, const unsigned char* b) {
    return std::memcmp(a, b, SSH_BLOCKSIZE) == 0;
}

// Whether the blocks equal to S, marked ONE and the others ZERO, give a CRC of zero: the
// insertion would then leave the packet's CRC as it was.
bool crcda_check_block(const unsigned char* S, const unsigned char* buf, uint32_t len,
                       const unsigned char* iv) {
    // Started at 0, the CRC stays 0 over zero marks, so the result depends only on where the
    // copies of S lie.
    uint32_t crc = 0;
    if (iv && SameBlock(S, iv)) {
        crc = crcda_crc_word(crc, kOne);
        crc = crcda_crc_word(crc, kZero);
    }
    for (const unsigned char* c = buf; c < buf + len; c += SSH_BLOCKSIZE) {
        crc = crcda_crc_word(crc, SameBlock(S, c) ? kOne : kZero);
        crc = crcda_crc_word(crc, kZero);
    }
    return crc == 0;
}

uint32_t First32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

crcda_state* crcda_new() {
    auto* s = ssh_alloc_array<crcda_state>(1);
    s->size = kMinSize;
    return s;
}

void crcda_free(crcda_state* s) {
    if (!s)
        return;
    ssh_free(s->table);
    ssh_free(s);
}

int crcda_detect(crcda_state* s, const unsigned char* buf, uint32_t len, const unsigned char* iv) {
    if (len > static_cast<uint32_t>(SSH_MAXBLOCKS * SSH_BLOCKSIZE) || len % SSH_BLOCKSIZE != 0) {
        NerAssertReport("SSHCRCDA", __LINE__, 0,
                        u"!(len > (SSH_MAXBLOCKS * SSH_BLOCKSIZE) || len % SSH_BLOCKSIZE != 0)", 1);
        return 1; // a packet this detector cannot vouch for is not let through
    }
    if (len <= 7 * SSH_BLOCKSIZE) {
        for (const unsigned char* c = buf; c < buf + len; c += SSH_BLOCKSIZE) {
            if (iv && SameBlock(c, iv))
                return crcda_check_block(c, buf, len, iv) ? 1 : 0;
            for (const unsigned char* d = buf; d < c; d += SSH_BLOCKSIZE) {
                if (SameBlock(c, d)) {
                    if (crcda_check_block(c, buf, len, iv))
                        return 1;
                    // One match is enough: the check has already counted all the copies of c in
                    // the packet.
                    break;
                }
            }
        }
        return 0;
    }

    const uint32_t nblocks = len / SSH_BLOCKSIZE;
    uint32_t size = s->size;
    // Keeps at least a third of the slots free, so probing always meets an empty one: 2732 blocks
    // ask for 4098 entries and move the table from 4096 to 16384.
    while (size < nblocks * 3 / 2)
        size *= 4;
    if (!s->table || size != s->size) {
        ssh_free(s->table);
        s->table = ssh_alloc_array<uint16_t>(size);
        s->size = size;
    }
    const uint32_t mask = s->size - 1;
    for (uint32_t i = 0; i < s->size; ++i)
        s->table[i] = kEmpty;
    if (iv)
        s->table[First32(iv) & mask] = kIv;
    for (uint32_t j = 0; j < nblocks; ++j) {
        const unsigned char* c = buf + j * SSH_BLOCKSIZE;
        uint32_t i = First32(c) & mask;
        for (; s->table[i] != kEmpty; i = (i + 1) & mask) {
            const unsigned char* other = s->table[i] == kIv ? iv : buf + s->table[i] * SSH_BLOCKSIZE;
            if (SameBlock(c, other)) {
                if (crcda_check_block(c, buf, len, iv))
                    return 1;
                break;
            }
        }
        // After a match this overwrites an entry of equal content, the IV's included, so later
        // probes still find that block.
        s->table[i] = static_cast<uint16_t>(j);
    }
    return 0;
}
