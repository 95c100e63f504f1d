#include "ssh/base/byte-chain.h"

#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"

namespace {
constexpr uint32_t kBlock = sizeof(byte_chain_block::data);
}

void byte_chain_init(byte_chain* ch) {
    ch->head = ch->tail = nullptr;
    ch->buffersize = 0;
}

void byte_chain_clear(byte_chain* ch) {
    while (byte_chain_block* b = ch->head) {
        ch->head = b->next;
        ssh_free(b);
    }
    ch->tail = nullptr;
    ch->buffersize = 0;
}

uint32_t byte_chain_size(const byte_chain* ch) {
    return ch->buffersize;
}

void byte_chain_add(byte_chain* ch, const void* bytes, size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    ch->buffersize += static_cast<uint32_t>(count);
    if (ch->tail && ch->tail->end < kBlock) {
        const size_t room = kBlock - ch->tail->end;
        const size_t n = count < room ? count : room;
        std::memcpy(ch->tail->data + ch->tail->end, p, n);
        ch->tail->end += static_cast<uint32_t>(n);
        p += n;
        count -= n;
    }
    while (count > 0) {
        const size_t n = count < kBlock ? count : kBlock;
        auto* b = ssh_alloc_array<byte_chain_block>(1);
        std::memcpy(b->data, p, n);
        b->end = static_cast<uint32_t>(n);
        if (ch->tail)
            ch->tail->next = b;
        else
            ch->head = b;
        ch->tail = b;
        p += n;
        count -= n;
    }
}

void byte_chain_prefix(const byte_chain* ch, const void** bytes, size_t* count) {
    if (!ch->head) {
        *bytes = nullptr;
        *count = 0;
        return;
    }
    *bytes = ch->head->data + ch->head->start;
    *count = ch->head->end - ch->head->start;
}

void byte_chain_consume(byte_chain* ch, size_t count) {
    if (ch->buffersize < count) {
        NerAssertReport("MISC", __LINE__, 0, u"ch->buffersize >= len", 1);
        return;
    }
    while (count > 0) {
        byte_chain_block* b = ch->head;
        if (!b) {
            NerAssertReport("MISC", __LINE__, 0, u"ch->head != NULL", 1);
            return;
        }
        const size_t avail = b->end - b->start;
        if (count < avail) {
            b->start += static_cast<uint32_t>(count);
            ch->buffersize -= static_cast<uint32_t>(count);
            return;
        }
        count -= avail;
        ch->buffersize -= static_cast<uint32_t>(avail);
        ch->head = b->next;
        if (!ch->head)
            ch->tail = nullptr;
        ssh_free(b);
    }
}

void byte_chain_fetch(const byte_chain* ch, void* out, size_t count) {
    if (ch->buffersize < count) {
        NerAssertReport("MISC", __LINE__, 0, u"ch->buffersize >= len", 1);
        return;
    }
    auto* dst = static_cast<unsigned char*>(out);
    for (const byte_chain_block* b = ch->head; count > 0; b = b->next) {
        if (!b) {
            NerAssertReport("MISC", __LINE__, 0, u"tmp != NULL", 1);
            return;
        }
        const size_t avail = b->end - b->start;
        const size_t n = count < avail ? count : avail;
        std::memcpy(dst, b->data + b->start, n);
        dst += n;
        count -= n;
    }
}
