// The SSH-2 binary packet protocol (RFC 4253 section 6): padding, MAC, compression and
// encryption of outgoing packets, the receiver that takes incoming bytes apart in blocks, the
// routing of each incoming packet, and the re-key triggers of data volume and time.
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

namespace {

constexpr int kThrottleAbove = 32768;

bool IsCbc(const cipher_alg* c) {
    return c && (c->flags & SSH_CIPHER_IS_CBC);
}

void LogPacket(ssh_conn* ssh, int direction, ssh_pkt* pkt, const unsigned char* payload, int len) {
    const int type = payload && len > 0 ? payload[0] : pkt->type;
    ssh_packet_log_hook(ssh->front_handle, direction, type, ssh2_message_name(ssh->pkt_ctx, type), payload,
                        len, pkt->nblanks, pkt->blanks);
}

void CheckOutgoingLimit(ssh_conn* ssh) {
    if (!ssh->kex_in_progress && ssh->max_data_size != 0 && ssh->outgoing_data_size > ssh->max_data_size)
        ssh_request_rekey(ssh, "too much data sent");
}

} // namespace

int ssh2_build_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    LogPacket(ssh, PKT_OUTGOING, pkt, pkt->data + 5, pkt->length - 5);
    ssh_free(pkt->blanks);
    pkt->blanks = nullptr;
    pkt->nblanks = 0;

    if (ssh->cscomp) {
        unsigned char* out = nullptr;
        int outlen = 0;
        if (ssh->cscomp->compress_packet(ssh->cs_comp_ctx, pkt->data + 5, pkt->length - 5, &out, &outlen)) {
            pkt->length = 5;
            ssh_pkt_add_data(pkt, out, outlen);
        }
        ssh_free(out);
    }

    int cipherblk = ssh->cscipher ? ssh->cscipher->blksize : 8;
    if (cipherblk < 8)
        cipherblk = 8;
    int padding = 4;
    if (pkt->forcepad > pkt->length + padding)
        padding = pkt->forcepad - pkt->length;
    padding += (cipherblk - (pkt->length + padding) % cipherblk) % cipherblk;
    if (padding > 255)
        NerAssertReport("SSH", __LINE__, 0, u"padding <= 255", 1);
    const int maclen = ssh->csmac ? ssh->csmac->mac_len : 0;
    ssh_pkt_reserve(pkt, pkt->length + padding + maclen);
    pkt->data[4] = static_cast<unsigned char>(padding);
    ssh_rand_bytes(&ssh->owner->random, pkt->data + pkt->length, static_cast<size_t>(padding));
    ssh_put_u32(pkt->data, static_cast<uint32_t>(pkt->length + padding - 4));
    if (ssh->csmac)
        ssh->csmac->append_mac(ssh->cs_mac_ctx, pkt->data, pkt->length + padding, ssh->v2_outgoing_sequence);
    ++ssh->v2_outgoing_sequence;
    if (ssh->cscipher)
        ssh->cscipher->encrypt(ssh->cs_cipher_ctx, pkt->data, pkt->length + padding);
    pkt->encrypted_len = pkt->length + padding;
    return pkt->length + padding + maclen;
}

void ssh2_send_packet_now(ssh_conn* ssh, ssh_pkt* pkt) {
    if (IsCbc(ssh->cscipher)) {
        // CBC packets go out behind an IGNORE packet, so that the first block of a packet is
        // never chained from a cipher block an attacker has already seen (RFC 4251 9.3.1).
        ssh2_defer_packet_now(ssh, pkt, 0);
        ssh_send_deferred(ssh);
        return;
    }
    ssh_pkt_guard release{pkt};
    const int len = ssh2_build_packet(ssh, pkt);
    ssh_write_raw(ssh, pkt->data, len);
    ssh->outgoing_data_size += static_cast<uint32_t>(pkt->encrypted_len);
    CheckOutgoingLimit(ssh);
}

void ssh2_send_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    if (ssh->queueing)
        ssh2_queue_packet(ssh, pkt);
    else
        ssh2_send_packet_now(ssh, pkt);
}

void ssh2_defer_packet_now(ssh_conn* ssh, ssh_pkt* pkt, int noignore) {
    if (IsCbc(ssh->cscipher) && ssh->deferred_len == 0 && !noignore) {
        ssh_pkt* ignore = ssh2_pkt_new(SSH2_MSG_IGNORE);
        ssh_pkt_add_string(ignore, "");
        ssh2_defer_packet_now(ssh, ignore, 1);
    }
    ssh_pkt_guard release{pkt};
    const int len = ssh2_build_packet(ssh, pkt);
    if (ssh->deferred_len + len > ssh->deferred_size) {
        ssh->deferred_size = ssh->deferred_len + len + 128;
        ssh->deferred_send_data = static_cast<unsigned char*>(
            ssh_realloc(ssh->deferred_send_data, static_cast<size_t>(ssh->deferred_size), 1));
    }
    std::memcpy(ssh->deferred_send_data + ssh->deferred_len, pkt->data, static_cast<size_t>(len));
    ssh->deferred_len += len;
    ssh->deferred_data_size += pkt->encrypted_len;
}

void ssh2_defer_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    if (ssh->queueing)
        ssh2_queue_packet(ssh, pkt);
    else
        ssh2_defer_packet_now(ssh, pkt, 0);
}

void ssh_send_deferred(ssh_conn* ssh) {
    if (ssh->deferred_len == 0)
        return;
    unsigned char* data = ssh->deferred_send_data;
    const int len = ssh->deferred_len;
    ssh->deferred_send_data = nullptr;
    ssh->deferred_len = 0;
    ssh->deferred_size = 0;
    struct FreeData {
        unsigned char* p;
        ~FreeData() { ssh_free(p); }
    } freeData{data};
    const int backlog = ssh_write_raw(ssh, data, len) - len;
    if (backlog > kThrottleAbove) {
        ssh->throttled_all = 1;
        ssh->overall_bufsize = backlog;
    }
    ssh->outgoing_data_size += static_cast<uint32_t>(ssh->deferred_data_size);
    ssh->deferred_data_size = 0;
    if (ssh->proto_version == 2)
        CheckOutgoingLimit(ssh);
}

void ssh2_queue_packet(ssh_conn* ssh, ssh_pkt* pkt) {
    if (!ssh->queueing)
        NerAssertReport("SSH", __LINE__, 0, u"ssh->queueing", 1);
    if (ssh->queuelen >= ssh->queuesize) {
        ssh->queuesize = ssh->queuelen + 32;
        ssh->queue = static_cast<ssh_pkt**>(
            ssh_realloc(ssh->queue, static_cast<size_t>(ssh->queuesize), sizeof(ssh_pkt*)));
    }
    ssh->queue[ssh->queuelen++] = pkt;
}

void ssh2_flush_queue(ssh_conn* ssh) {
    if (ssh->queueing)
        NerAssertReport("SSH", __LINE__, 0, u"!ssh->queueing", 1);
    const int n = ssh->queuelen;
    ssh->queuelen = 0;
    for (int i = 0; i < n; ++i) {
        ssh_pkt* pkt = ssh->queue[i];
        ssh->queue[i] = nullptr;
        ssh2_defer_packet_now(ssh, pkt, 0);
    }
    ssh_send_deferred(ssh);
}

void ssh2_send_padded(ssh_conn* ssh, ssh_pkt* pkt, int padsize) {
    ssh2_defer_packet(ssh, pkt);
    if (ssh->cscipher) {
        const int blk = ssh->cscipher->blksize;
        int size = padsize - ssh->deferred_len;
        size += blk - 1;
        size -= size % blk;
        if (ssh->cscomp)
            size -= ssh->cscomp->disable_next(ssh->cs_comp_ctx);
        ssh_pkt* ignore = ssh2_pkt_new(SSH2_MSG_IGNORE);
        ssh_pkt_begin_string(ignore);
        for (int i = 0; i < size; ++i) {
            const auto b = static_cast<unsigned char>(ssh_rand_byte(&ssh->owner->random));
            ssh_pkt_add_string_bytes(ignore, &b, 1);
        }
        ssh2_defer_packet(ssh, ignore);
    }
    if (!ssh->queueing)
        ssh_send_deferred(ssh);
}

ssh_pkt* ssh2_receive_packet(ssh_conn* ssh, const unsigned char** in, int* inlen) {
    ssh2_rdpkt_state* st = &ssh->ssh2_rdpkt;
    if (st->state == 0) {
        st->pktin = ssh_pkt_create();
        st->cipherblk = ssh->sccipher ? ssh->sccipher->blksize : 8;
        if (st->cipherblk < 8)
            st->cipherblk = 8;
        ssh_pkt_reserve(st->pktin, st->cipherblk);
        st->have = 0;
        st->state = 1;
    }
    ssh_pkt* pkt = st->pktin;
    if (st->state == 1) {
        const int take = st->cipherblk - st->have < *inlen ? st->cipherblk - st->have : *inlen;
        std::memcpy(pkt->data + st->have, *in, static_cast<size_t>(take));
        st->have += take;
        *in += take;
        *inlen -= take;
        if (st->have < st->cipherblk)
            return nullptr;
        if (ssh->sccipher)
            ssh->sccipher->decrypt(ssh->sc_cipher_ctx, pkt->data, st->cipherblk);
        const uint32_t raw = ssh_get_u32(pkt->data);
        st->len = static_cast<int>(raw);
        st->pad = pkt->data[4];
        if (raw > static_cast<uint32_t>(kSsh2MaxPacketLength) || st->pad < 4 || st->len - st->pad < 1 ||
            (st->len + 4) % st->cipherblk != 0)
            ssh_abort_with(ssh, "Incoming packet was garbled on decryption: len=%d", st->len);
        st->payload = st->len - st->pad - 1;
        pkt->length = st->payload + 5;
        st->packetlen = st->len + 4;
        st->maclen = ssh->scmac ? ssh->scmac->mac_len : 0;
        ssh_pkt_reserve(pkt, st->packetlen + st->maclen);
        st->state = 2;
    }
    const int total = st->packetlen + st->maclen;
    const int take = total - st->have < *inlen ? total - st->have : *inlen;
    std::memcpy(pkt->data + st->have, *in, static_cast<size_t>(take));
    st->have += take;
    *in += take;
    *inlen -= take;
    if (st->have < total)
        return nullptr;

    if (ssh->sccipher && st->packetlen > st->cipherblk)
        ssh->sccipher->decrypt(ssh->sc_cipher_ctx, pkt->data + st->cipherblk, st->packetlen - st->cipherblk);
    pkt->encrypted_len = st->packetlen;
    if (ssh->scmac &&
        !ssh->scmac->check_mac(ssh->sc_mac_ctx, pkt->data, st->packetlen, st->incoming_sequence))
        ssh_abort_with(ssh, "Incorrect MAC received on packet");
    pkt->sequence = st->incoming_sequence++;

    if (ssh->sccomp && pkt->length > 5) {
        unsigned char* out = nullptr;
        int outlen = 0;
        if (!ssh->sccomp->decompress_packet(ssh->sc_comp_ctx, pkt->data + 5, pkt->length - 5, &out, &outlen,
                                            kSsh2MaxDecompressed)) {
            ssh_free(out);
            ssh_abort_with(ssh, "Zlib decompression encountered invalid data");
        }
        ssh_pkt_reserve(pkt, outlen + 5);
        std::memcpy(pkt->data + 5, out, static_cast<size_t>(outlen));
        pkt->length = outlen + 5;
        ssh_free(out);
    }
    st->pktin = nullptr;
    st->state = 0;
    if (pkt->length < 6) {
        ssh_pkt_release(pkt);
        ssh_abort_with(ssh, "Incoming packet carries no message number");
    }
    pkt->savedpos = 6;
    pkt->body = pkt->data;
    pkt->type = pkt->data[5];
    LogPacket(ssh, PKT_INCOMING, pkt, pkt->data + 5, pkt->length - 5);
    return pkt;
}

void ssh2_dispatch_packet(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    if (ssh->conn_state == SSH_STATE_CLOSED)
        return;
    if (pkt) {
        ssh->incoming_data_size += static_cast<uint32_t>(pkt->encrypted_len);
        if (!ssh->kex_in_progress && ssh->max_data_size != 0 && ssh->incoming_data_size > ssh->max_data_size)
            ssh_request_rekey(ssh, "too much data received");
        if (ssh->conn_state == SSH_STATE_CLOSED)
            return;
        if (ssh_packet_handler h = ssh->packet_dispatch[pkt->type]) {
            h(ssh, pkt);
            return;
        }
    }
    if (!ssh->protocol_initial_phase_done || (pkt && pkt->type >= 20 && pkt->type < 50)) {
        if (ssh2_transport_protocol(ssh, in, inlen, pkt) && !ssh->protocol_initial_phase_done) {
            ssh->protocol_initial_phase_done = 1;
            if (ssh->layer.ssh2_authconn && ssh->conn_state != SSH_STATE_CLOSED)
                ssh->layer.ssh2_authconn(ssh, nullptr, 0, nullptr);
        }
        return;
    }
    if (ssh->layer.ssh2_authconn)
        ssh->layer.ssh2_authconn(ssh, in, inlen, pkt);
}

void ssh2_dispatch_init(ssh_conn* ssh) {
    for (auto& slot : ssh->packet_dispatch)
        slot = ssh2_on_unexpected;
    const int handled[] = {3, 5, 6, 20, 21, 30, 31, 32, 33, 50, 51, 52, 53, 60, 61, 80, 81, 82};
    for (int n : handled)
        ssh->packet_dispatch[n] = nullptr;
    for (int n = 90; n <= 100; ++n)
        ssh->packet_dispatch[n] = nullptr;
    ssh->packet_dispatch[SSH2_MSG_DISCONNECT] = ssh2_on_disconnect;
    ssh->packet_dispatch[SSH2_MSG_IGNORE] = ssh_on_ignore;
    ssh->packet_dispatch[SSH2_MSG_DEBUG] = ssh2_on_debug;
    ssh->packet_dispatch[SSH2_MSG_EXT_INFO] = ssh2_on_ext_info;
}

void ssh2_rekey_timer(void* ctx, uint64_t now) {
    auto* ssh = static_cast<ssh_conn*>(ctx);
    if (ssh->conn_state == SSH_STATE_CLOSED || ssh->kex_in_progress || ssh->cfg.rekey_minutes == 0)
        return;
    if (static_cast<int64_t>(now - ssh->next_rekey) >= 0)
        ssh_request_rekey(ssh, "timeout");
}

void ssh2_arm_rekey_timer(ssh_conn* ssh) {
    if (ssh->cfg.rekey_minutes <= 0 || !ssh->owner)
        return;
    ssh->next_rekey = ssh_timer_schedule(
        &ssh->owner->timers, static_cast<uint64_t>(ssh->cfg.rekey_minutes) * 60000, ssh2_rekey_timer, ssh);
}
