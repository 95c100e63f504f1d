// A queue of bytes in blocks of 512: appends top up the newest block and then add blocks, so
// nothing held ever moves; reads take from the oldest block. The SSH connection keeps its
// outgoing and not yet processed incoming bytes in such chains.
//
// Consuming or fetching more than the chain holds is a caller's fault: it is reported through
// NerAssertReport (source "MISC") and nothing is consumed or copied.
//
// Threads: a chain belongs to one connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_chain_block {
    byte_chain_block* next;
    uint32_t end;   // bytes filled
    uint32_t start; // bytes already consumed
    unsigned char data[512];
};

struct byte_chain {
    byte_chain_block* head = nullptr;
    byte_chain_block* tail = nullptr;
    uint32_t buffersize = 0;
};

void byte_chain_init(byte_chain* ch);
// Frees every block; the chain is empty afterwards.
void byte_chain_clear(byte_chain* ch);
uint32_t byte_chain_size(const byte_chain* ch);
void byte_chain_add(byte_chain* ch, const void* bytes, size_t count);
// The oldest block's unread bytes and their count (null and 0 when empty).
void byte_chain_prefix(const byte_chain* ch, const void** bytes, size_t* count);
void byte_chain_consume(byte_chain* ch, size_t count);
// Copies the first count bytes without consuming them.
void byte_chain_fetch(const byte_chain* ch, void* out, size_t count);
