// The CRC compensation attack detector of SSH-1: with a CBC cipher an attacker can insert
// blocks that leave the packet's CRC-32 intact; before a packet is decrypted, the detector
// looks for repeated 8-byte cipher blocks and tests whether they form such an insertion.
// Packets of up to 7 blocks are searched pairwise, longer ones through a hash table of block
// indexes that grows (4096, 16384, 65536 entries) and is kept between packets.
//
// A length that is not a multiple of 8 or above 262144 bytes is the caller's fault: it is
// reported through NerAssertReport (source "SSHCRCDA") and answered as an attack (1), and no
// byte is read.
//
// Threads: a detector belongs to one connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int SSH_BLOCKSIZE = 8;
constexpr int SSH_MAXBLOCKS = 32 * 1024;

struct crcda_state {
    uint16_t* table; // block indexes; none until first needed
    uint32_t size;   // entries
};

crcda_state* crcda_new();
void crcda_free(crcda_state* s);
// 1 when an attack is detected, else 0. iv may be null.
int crcda_detect(crcda_state* s, const unsigned char* buf, uint32_t len, const unsigned char* iv);
