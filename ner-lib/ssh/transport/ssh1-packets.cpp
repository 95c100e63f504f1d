// The SSH-1 packet protocol: a 32-bit length, 1 to 8 bytes of padding, the message number, the
// data and a CRC-32, everything after the length encrypted once the login has switched the
// session cipher on; every encrypted packet is checked for the CRC compensation attack before
// it is decrypted.
#include <climits>
#include <cstring>

#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/crc/crc-attack.h"
#include "ssh/crc/crc32-ssh1.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

namespace {

// The largest SSH-1 packet accepted: what the protocol allows, and what the attack detector
// can vouch for.
constexpr uint32_t kSsh1MaxPacketLength = 262144;

} // namespace

int ssh1_build_packet(ssh_conn* ssh, ssh_pkt* pkt, int* offset) {
    ssh_packet_log_hook(ssh->front_handle, PKT_OUTGOING, pkt->data[12], ssh1_message_name(pkt->data[12]),
                        pkt->data + 12, pkt->length - 12, pkt->nblanks, pkt->blanks);
    ssh_free(pkt->blanks);
    pkt->blanks = nullptr;
    pkt->nblanks = 0;

    if (ssh->ssh1_compression_on) {
        unsigned char* out = nullptr;
        int outlen = 0;
        sshz_compress(static_cast<sshz_compress_state*>(ssh->cs_comp_ctx), pkt->data + 12, pkt->length - 12,
                      &out, &outlen);
        pkt->length = 12;
        ssh_pkt_add_data(pkt, out, outlen);
        ssh_free(out);
    }
    ssh_pkt_reserve(pkt, pkt->length + 4);
    const int len = pkt->length - 8; // message number, data and the CRC
    const int pad = 8 - len % 8;
    const int start = len % 8;
    ssh_rand_bytes(&ssh->owner->random, pkt->data + start, static_cast<size_t>(12 - start));
    const uint32_t crc = crc32_ssh1(pkt->data + start + 4, static_cast<size_t>(pkt->length - start - 4));
    ssh_put_u32(pkt->data + pkt->length, crc);
    ssh_put_u32(pkt->data + start, static_cast<uint32_t>(len));
    if (ssh->cipher)
        ssh->cipher->encrypt(ssh->v1_cipher_ctx, pkt->data + start + 4, pad + len);
    *offset = start;
    return 4 + pad + len;
}

void ssh1_write_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_pkt_guard release{pkt};
    int offset = 0;
    const int len = ssh1_build_packet(ssh, pkt, &offset);
    const int backlog = ssh_write_raw(ssh, pkt->data + offset, len) - len;
    if (backlog > 32768) {
        ssh->throttled_all = 1;
        ssh->overall_bufsize = backlog;
    }
}

void ssh1_defer_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_pkt_guard release{pkt};
    int offset = 0;
    const int len = ssh1_build_packet(ssh, pkt, &offset);
    if (ssh->deferred_len + len > ssh->deferred_size) {
        ssh->deferred_size = ssh->deferred_len + len + 128;
        ssh->deferred_send_data = static_cast<unsigned char*>(
            ssh_realloc(ssh->deferred_send_data, static_cast<size_t>(ssh->deferred_size), 1));
    }
    std::memcpy(ssh->deferred_send_data + ssh->deferred_len, pkt->data + offset, static_cast<size_t>(len));
    ssh->deferred_len += len;
}

ssh1_item ssh1_item_int(uint32_t v) {
    ssh1_item i{};
    i.kind = PKT_INT;
    i.u = v;
    return i;
}
ssh1_item ssh1_item_char(unsigned char v) {
    ssh1_item i{};
    i.kind = PKT_CHAR;
    i.u = v;
    return i;
}
ssh1_item ssh1_item_data(const void* p, int len) {
    ssh1_item i{};
    i.kind = PKT_DATA;
    i.p = p;
    i.len = len;
    return i;
}
ssh1_item ssh1_item_str(const char* s) {
    ssh1_item i{};
    i.kind = PKT_STR;
    i.s = s;
    return i;
}
ssh1_item ssh1_item_bignum(bignum_t b) {
    ssh1_item i{};
    i.kind = PKT_BIGNUM;
    i.b = b;
    return i;
}
ssh1_item ssh1_item_mark(int kind) {
    ssh1_item i{};
    i.kind = kind;
    return i;
}

ssh_pkt* ssh1_pkt_from_list(ssh_conn*, int type, const ssh1_item* items, int count) {
    ssh_pkt* pkt = ssh1_pkt_new(type);
    for (int n = 0; n < count && items[n].kind != PKT_END; ++n) {
        const ssh1_item& it = items[n];
        switch (it.kind) {
        case PKT_INT:
            ssh_pkt_add_u32(pkt, it.u);
            break;
        case PKT_CHAR:
            ssh_pkt_add_byte(pkt, static_cast<unsigned char>(it.u));
            break;
        case PKT_DATA:
            ssh_pkt_add_data(pkt, it.p, it.len);
            break;
        case PKT_STR:
            ssh_pkt_add_string(pkt, it.s);
            break;
        case PKT_BIGNUM:
            ssh1_pkt_add_mp(pkt, it.b);
            break;
        case PKT_NOLOG:
            ssh_pkt_log_end(pkt);
            break;
        case PKT_BLANK:
            ssh_pkt_log_blank(pkt, PKTLOG_BLANK);
            break;
        case PKT_OMIT:
            ssh_pkt_log_blank(pkt, PKTLOG_OMIT);
            break;
        default:
            break;
        }
    }
    return pkt;
}

void ssh1_send_list(ssh_conn* ssh, int type, const ssh1_item* items, int count) {
    ssh1_write_packet(ssh, ssh1_pkt_from_list(ssh, type, items, count));
}

void ssh1_defer_list(ssh_conn* ssh, int type, const ssh1_item* items, int count) {
    ssh1_defer_packet(ssh, ssh1_pkt_from_list(ssh, type, items, count));
}

ssh_pkt* ssh1_receive_packet(ssh_conn* ssh, const unsigned char** in, int* inlen) {
    ssh1_rdpkt_state* st = &ssh->ssh1_rdpkt;
    if (st->state == 0) {
        st->pktin = ssh_pkt_create();
        st->len = 0;
        st->lenbytes = 0;
        st->state = 1;
    }
    if (st->state == 1) {
        while (st->lenbytes < 4 && *inlen > 0) {
            st->len = st->len << 8 | **in;
            ++*in;
            --*inlen;
            ++st->lenbytes;
        }
        if (st->lenbytes < 4)
            return nullptr;
        // A length below 5 leaves no room for the message number and the CRC.
        if (st->len < 5)
            ssh_abort_with(ssh, "Incoming packet length %u is too small: the data stream is corrupt",
                           st->len);
        if (st->len > kSsh1MaxPacketLength || st->len + 8 > static_cast<uint32_t>(INT_MAX))
            ssh_abort_with(ssh, "Extremely large packet length from server suggests data stream corruption");
        st->pad = 8 - static_cast<int>(st->len % 8);
        st->biglen = static_cast<int>(st->len) + st->pad;
        st->pktin->length = static_cast<int>(st->len) - 5;
        ssh_pkt_reserve(st->pktin, st->biglen);
        st->to_read = st->biglen;
        st->p = st->pktin->data;
        st->state = 2;
    }
    const int take = st->to_read < *inlen ? st->to_read : *inlen;
    std::memcpy(st->p, *in, static_cast<size_t>(take));
    st->p += take;
    st->to_read -= take;
    *in += take;
    *inlen -= take;
    if (st->to_read > 0)
        return nullptr;

    ssh_pkt* pkt = st->pktin;
    st->pktin = nullptr;
    st->state = 0;
    ssh_pkt_guard guard{pkt};
    if (ssh->cipher) {
        if (crcda_detect(ssh->crcda_ctx, pkt->data, static_cast<uint32_t>(st->biglen), nullptr))
            ssh_abort_with(ssh, "Network attack (CRC compensation) detected!");
        ssh->cipher->decrypt(ssh->v1_cipher_ctx, pkt->data, st->biglen);
    }
    const uint32_t crc = crc32_ssh1(pkt->data, static_cast<size_t>(st->biglen - 4));
    if (crc != ssh_get_u32(pkt->data + st->biglen - 4))
        ssh_abort_with(ssh, "Incorrect CRC received on packet");
    pkt->body = pkt->data + st->pad + 1;
    pkt->savedpos = 0;
    if (ssh->ssh1_compression_on) {
        unsigned char* out = nullptr;
        int outlen = 0;
        if (!sshz_decompress(static_cast<sshz_decompress_state*>(ssh->sc_comp_ctx), pkt->body - 1,
                             pkt->length + 1, &out, &outlen, static_cast<int>(kSsh1MaxPacketLength)) ||
            outlen < 1) {
            ssh_free(out);
            ssh_abort_with(ssh, "Zlib decompression encountered invalid data");
        }
        ssh_pkt_reserve(pkt, st->pad + outlen);
        pkt->body = pkt->data + st->pad + 1;
        std::memcpy(pkt->body - 1, out, static_cast<size_t>(outlen));
        pkt->length = outlen - 1;
        ssh_free(out);
    }
    pkt->type = pkt->body[-1];
    ssh_packet_log_hook(ssh->front_handle, PKT_INCOMING, pkt->type, ssh1_message_name(pkt->type),
                        pkt->body - 1, pkt->length + 1, 0, nullptr);
    guard.p = nullptr;
    return pkt;
}

void ssh1_dispatch_packet(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    if (ssh->conn_state == SSH_STATE_CLOSED)
        return;
    if (pkt) {
        if (ssh_packet_handler h = ssh->packet_dispatch[pkt->type]) {
            h(ssh, pkt);
            return;
        }
    }
    if (!ssh->protocol_initial_phase_done) {
        if (!ssh->layer.ssh1_login || !ssh->layer.ssh1_login(ssh, in, inlen, pkt))
            return;
        ssh->protocol_initial_phase_done = 1;
        if (ssh->conn_state == SSH_STATE_CLOSED)
            return;
    }
    if (ssh->layer.ssh1_session)
        ssh->layer.ssh1_session(ssh, in, inlen, pkt);
}

void ssh1_dispatch_init(ssh_conn* ssh) {
    for (auto& slot : ssh->packet_dispatch)
        slot = nullptr;
    ssh->packet_dispatch[SSH1_MSG_DISCONNECT] = ssh1_on_disconnect;
    ssh->packet_dispatch[SSH1_MSG_IGNORE] = ssh_on_ignore;
    ssh->packet_dispatch[SSH1_MSG_DEBUG] = ssh1_on_debug;
}

void ssh1_start_cipher(ssh_conn* ssh, const ssh1_cipher_alg* cipher, const unsigned char* session_key) {
    if (ssh->v1_cipher_ctx && ssh->cipher)
        ssh->cipher->free_context(ssh->v1_cipher_ctx);
    ssh->cipher = cipher;
    ssh->v1_cipher_ctx = cipher->make_context();
    cipher->set_key(ssh->v1_cipher_ctx, session_key);
    if (!ssh->crcda_ctx)
        ssh->crcda_ctx = crcda_new();
    ssh_note_event(ssh, "Initialised %s encryption", cipher->text_name);
}
