// SFTP packets: writers that grow the buffer, readers bounded by the packet's length, the
// attribute record on the wire, and the framing on the session channel.
#include <cstring>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/sftp/sftp.h"

namespace {

void Reserve(sftp_pkt* pkt, int more) {
    if (more < 0 || pkt->length > 0x7FFFFFFF - more - 256)
        sftp_throw(kSshOutOfMemoryCode, "%s", kSshOutOfMemoryText);
    const int needed = pkt->length + more;
    if (needed <= pkt->capacity)
        return;
    pkt->capacity = needed + 256;
    pkt->data = static_cast<unsigned char*>(ssh_realloc(pkt->data, static_cast<size_t>(pkt->capacity), 1));
}

uint32_t GetU32At(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

int Left(const sftp_pkt* pkt) {
    return pkt->length - pkt->position;
}

} // namespace

sftp_pkt* sftp_pkt_new(int type) {
    auto* pkt = static_cast<sftp_pkt*>(ssh_alloc(1, sizeof(sftp_pkt)));
    sftp_pkt_add_byte(pkt, static_cast<unsigned char>(type));
    pkt->type = type;
    return pkt;
}

void sftp_pkt_release(sftp_pkt* pkt) {
    if (!pkt)
        return;
    ssh_free(pkt->data);
    ssh_free(pkt);
}

void sftp_pkt_add_data(sftp_pkt* pkt, const void* data, int len) {
    if (len <= 0)
        return;
    Reserve(pkt, len);
    std::memcpy(pkt->data + pkt->length, data, static_cast<size_t>(len));
    pkt->length += len;
}

void sftp_pkt_add_byte(sftp_pkt* pkt, unsigned char value) {
    sftp_pkt_add_data(pkt, &value, 1);
}

void sftp_pkt_add_u32(sftp_pkt* pkt, uint32_t value) {
    const unsigned char b[4] = {static_cast<unsigned char>(value >> 24),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    sftp_pkt_add_data(pkt, b, 4);
}

void sftp_pkt_add_u64(sftp_pkt* pkt, uint64_t value) {
    sftp_pkt_add_u32(pkt, static_cast<uint32_t>(value >> 32));
    sftp_pkt_add_u32(pkt, static_cast<uint32_t>(value));
}

void sftp_pkt_begin_string(sftp_pkt* pkt) {
    sftp_pkt_add_u32(pkt, 0);
    pkt->position = pkt->length;
}

void sftp_pkt_add_string_bytes(sftp_pkt* pkt, const void* data, int len) {
    sftp_pkt_add_data(pkt, data, len);
    const uint32_t n = static_cast<uint32_t>(pkt->length - pkt->position);
    unsigned char* at = pkt->data + pkt->position - 4;
    at[0] = static_cast<unsigned char>(n >> 24);
    at[1] = static_cast<unsigned char>(n >> 16);
    at[2] = static_cast<unsigned char>(n >> 8);
    at[3] = static_cast<unsigned char>(n);
}

void sftp_pkt_add_string_data(sftp_pkt* pkt, const char* text) {
    sftp_pkt_add_string_bytes(pkt, text, static_cast<int>(std::strlen(text)));
}

void sftp_pkt_add_string(sftp_pkt* pkt, const char* text) {
    sftp_pkt_begin_string(pkt);
    sftp_pkt_add_string_data(pkt, text);
}

void sftp_pkt_add_attrs(sftp_pkt* pkt, const sftp_attr_set& a) {
    const uint32_t flags = a.flags & ~static_cast<uint32_t>(SSH_FILEXFER_ATTR_EXTENDED);
    sftp_pkt_add_u32(pkt, flags);
    if (flags & SSH_FILEXFER_ATTR_SIZE)
        sftp_pkt_add_u64(pkt, a.size);
    if (flags & SSH_FILEXFER_ATTR_UIDGID) {
        sftp_pkt_add_u32(pkt, a.uid);
        sftp_pkt_add_u32(pkt, a.gid);
    }
    if (flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        sftp_pkt_add_u32(pkt, a.permissions);
    if (flags & SSH_FILEXFER_ATTR_ACMODTIME) {
        sftp_pkt_add_u32(pkt, a.atime);
        sftp_pkt_add_u32(pkt, a.mtime);
    }
}

bool sftp_pkt_get_byte(sftp_pkt* pkt, unsigned char* value) {
    if (Left(pkt) < 1)
        return false;
    *value = pkt->data[pkt->position++];
    return true;
}

bool sftp_pkt_get_u32(sftp_pkt* pkt, uint32_t* value) {
    if (Left(pkt) < 4)
        return false;
    *value = GetU32At(pkt->data + pkt->position);
    pkt->position += 4;
    return true;
}

bool sftp_pkt_get_u64(sftp_pkt* pkt, uint64_t* value) {
    uint32_t hi = 0, lo = 0;
    if (Left(pkt) < 8 || !sftp_pkt_get_u32(pkt, &hi) || !sftp_pkt_get_u32(pkt, &lo))
        return false;
    *value = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
}

bool sftp_pkt_get_string(sftp_pkt* pkt, const char** data, int* len) {
    if (Left(pkt) < 4)
        return false;
    const uint32_t n = GetU32At(pkt->data + pkt->position);
    // The count must fit in what is left; a count with the top bit set never does.
    if (n > static_cast<uint32_t>(Left(pkt) - 4))
        return false;
    pkt->position += 4;
    *data = reinterpret_cast<const char*>(pkt->data + pkt->position);
    *len = static_cast<int>(n);
    pkt->position += static_cast<int>(n);
    return true;
}

bool sftp_pkt_get_attrs(sftp_pkt* pkt, sftp_attr_set* a) {
    *a = sftp_attr_set{};
    if (!sftp_pkt_get_u32(pkt, &a->flags))
        return false;
    if ((a->flags & SSH_FILEXFER_ATTR_SIZE) && !sftp_pkt_get_u64(pkt, &a->size))
        return false;
    if ((a->flags & SSH_FILEXFER_ATTR_UIDGID) &&
        (!sftp_pkt_get_u32(pkt, &a->uid) || !sftp_pkt_get_u32(pkt, &a->gid)))
        return false;
    if ((a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !sftp_pkt_get_u32(pkt, &a->permissions))
        return false;
    if ((a->flags & SSH_FILEXFER_ATTR_ACMODTIME) &&
        (!sftp_pkt_get_u32(pkt, &a->atime) || !sftp_pkt_get_u32(pkt, &a->mtime)))
        return false;
    if (a->flags & SSH_FILEXFER_ATTR_EXTENDED) {
        uint32_t count = 0;
        if (!sftp_pkt_get_u32(pkt, &count))
            return false;
        // Each pair takes at least 8 bytes: a count past that cannot be real and stops early.
        for (uint32_t i = 0; i < count; ++i) {
            const char* s = nullptr;
            int n = 0;
            if (!sftp_pkt_get_string(pkt, &s, &n) || !sftp_pkt_get_string(pkt, &s, &n))
                return false;
        }
    }
    return true;
}

char* sftp_copy_text(const char* data, int len) {
    auto* out = static_cast<char*>(ssh_alloc(static_cast<size_t>(len) + 1, 1));
    if (len > 0)
        std::memcpy(out, data, static_cast<size_t>(len));
    out[len] = '\0';
    return out;
}

void sftp_pkt_send(sftp_ssh_link* link, sftp_pkt* pkt) {
    const uint32_t n = static_cast<uint32_t>(pkt->length);
    const unsigned char head[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    // Both halves join the channel's queue: one message carries them, and the requests after.
    sftp_send_bytes(link, head, 4);
    sftp_send_bytes(link, pkt->data, pkt->length);
}

sftp_pkt* sftp_recv(sftp_ssh_link* link, int* code, CStringW* message) {
    unsigned char head[4];
    if (!sftp_send_receive_glue(link, head, 4, code, message))
        return nullptr;
    const uint32_t n = GetU32At(head);
    if (n >= kSftpMaxPacket) {
        *code = 4;
        message->Format(u"sftp_recv: bad packet length %d, usually caused by dropped connection",
                        static_cast<int>(n));
        return nullptr;
    }
    auto* pkt = static_cast<sftp_pkt*>(ssh_alloc(1, sizeof(sftp_pkt)));
    pkt->capacity = static_cast<int>(n) + 1;
    pkt->data = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(pkt->capacity), 1));
    pkt->length = static_cast<int>(n);
    bool received = true;
    try {
        received = n == 0 || sftp_send_receive_glue(link, pkt->data, static_cast<int>(n), code, message);
    } catch (...) {
        // A connection that drops mid-packet ends the wait by an exception: the packet goes too.
        sftp_pkt_release(pkt);
        throw;
    }
    if (!received) {
        sftp_pkt_release(pkt);
        return nullptr;
    }
    if (n == 0) {
        sftp_pkt_release(pkt);
        *code = 9;
        *message = u"sftp_recv: no packet type, too short";
        return nullptr;
    }
    pkt->type = pkt->data[0];
    pkt->position = 1;
    return pkt;
}

bool sftp_start(sftp_ssh_link* link, int* version, int* code, CStringW* message) {
    sftp_pkt* init = sftp_pkt_new(SSH_FXP_INIT);
    sftp_pkt_add_u32(init, 3);
    sftp_pkt_send(link, init);
    sftp_pkt_release(init);
    sftp_pkt* reply = sftp_recv(link, code, message);
    if (!reply) {
        CStringW text(u"Requesting SFTP from server: ");
        text += *message;
        *message = text;
        return false;
    }
    struct Release {
        sftp_pkt* p;
        ~Release() { sftp_pkt_release(p); }
    } release{reply};
    *code = 9;
    if (reply->type != SSH_FXP_VERSION) {
        *message = u"did not receive FXP_VERSION";
        return false;
    }
    uint32_t v = 0;
    if (!sftp_pkt_get_u32(reply, &v)) {
        *message = u"malformed FXP_VERSION packet";
        return false;
    }
    if (v > 3) {
        *message = u"remote protocol is more advanced than we support";
        return false;
    }
    *code = 0;
    *version = static_cast<int>(v);
    return true;
}
