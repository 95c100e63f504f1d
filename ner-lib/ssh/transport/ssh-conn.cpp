// The connection record's life, the byte feeder that drives the version exchange and the packet
// receivers, freezing and the answers of hooks, and the few ways bytes and texts leave it.
#include "ssh/transport/ssh-conn.h"

#include <unistd.h>

#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-log.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/crc/crc-attack.h"
#include "ssh/hash/hash-alg.h"
#include "ssh/hash/hmac.h"
#include "ssh/kex/dh.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

namespace {

constexpr const char* kNotConnectedHost = "-(not-connected)-";

void FreeChannel(ssh_channel* c) {
    byte_chain_clear(&c->pending_output);
    if (c->free_layer_data && c->layer_data)
        c->free_layer_data(c->layer_data);
    ssh_free(c);
}

// Hands the protocol routine each whole packet the receiver makes of the input.
void ReceiveOnePacket(ssh_conn* ssh, const unsigned char** in, int* inlen) {
    ssh_pkt* pkt = ssh->s_rdpkt(ssh, in, inlen);
    if (!pkt)
        return;
    ssh_pkt_guard release{pkt};
    ssh->protocol(ssh, nullptr, 0, pkt);
}

void DrainHeld(ssh_conn* ssh) {
    while (!ssh->frozen && ssh->conn_state != SSH_STATE_CLOSED &&
           byte_chain_size(&ssh->queued_incoming_data) > 0) {
        const void* block;
        size_t count;
        byte_chain_prefix(&ssh->queued_incoming_data, &block, &count);
        const auto* p = static_cast<const unsigned char*>(block);
        int left = static_cast<int>(count);
        ReceiveOnePacket(ssh, &p, &left);
        byte_chain_consume(&ssh->queued_incoming_data, count - static_cast<size_t>(left));
    }
}

void FeedBytes(ssh_conn* ssh, const unsigned char* data, int len) {
    if (ssh->ssh_gotdata_crstate == 0)
        ssh->ssh_gotdata_crstate = 1; // the version phase
    if (ssh->ssh_gotdata_crstate == 1) {
        while (len > 0 && ssh->conn_state != SSH_STATE_CLOSED) {
            int used = 0;
            const int more = ssh_version_exchange(ssh, data, len, &used);
            data += used;
            len -= used;
            if (!more) {
                ssh->ssh_gotdata_crstate = 2;
                break;
            }
        }
        if (ssh->ssh_gotdata_crstate != 2)
            return;
    }
    while (ssh->conn_state != SSH_STATE_CLOSED &&
           (len > 0 || byte_chain_size(&ssh->queued_incoming_data) > 0)) {
        if (ssh->frozen) {
            byte_chain_add(&ssh->queued_incoming_data, data, static_cast<size_t>(len));
            return;
        }
        if (byte_chain_size(&ssh->queued_incoming_data) == 0)
            ReceiveOnePacket(ssh, &data, &len);
        else
            DrainHeld(ssh);
    }
}

} // namespace

ssh_conn* ssh_conn_new(void* frontend, sftp_ssh_link* link, const ssh_settings* cfg) {
    auto* ssh = static_cast<ssh_conn*>(ssh_alloc(1, sizeof(ssh_conn)));
    ssh->owner = link;
    ssh->front_handle = frontend;
    ssh->cfg = *cfg;
    ssh->exitcode = -1;
    ssh->proto_version = 0;
    ssh->conn_state = SSH_STATE_PREPACKET;
    ssh->max_data_size = ssh_parse_size(ssh->cfg.rekey_data);
    byte_chain_init(&ssh->queued_incoming_data);
    byte_chain_init(&ssh->banner);
    if (link && link->layer)
        ssh->layer = *link->layer;
    ssh->channels = create234(nullptr, ssh_channel_order);
    if (link)
        ssh_random_ref(&link->random, &link->timers);
    return ssh;
}

void ssh_conn_free(ssh_conn* ssh) {
    if (!ssh)
        return;
    if (ssh->v1_cipher_ctx && ssh->cipher)
        ssh->cipher->free_context(ssh->v1_cipher_ctx);
    if (ssh->cs_cipher_ctx)
        ssh->cscipher->free_context(ssh->cs_cipher_ctx);
    if (ssh->sc_cipher_ctx)
        ssh->sccipher->free_context(ssh->sc_cipher_ctx);
    if (ssh->cs_mac_ctx)
        ssh->csmac->free_ctx(ssh->cs_mac_ctx);
    if (ssh->sc_mac_ctx)
        ssh->scmac->free_ctx(ssh->sc_mac_ctx);
    if (ssh->cs_comp_ctx) {
        if (ssh->cscomp)
            ssh->cscomp->compress_free(ssh->cs_comp_ctx);
        else
            sshz_compress_free(static_cast<sshz_compress_state*>(ssh->cs_comp_ctx));
    }
    if (ssh->sc_comp_ctx) {
        if (ssh->sccomp)
            ssh->sccomp->decompress_free(ssh->sc_comp_ctx);
        else
            sshz_decompress_free(static_cast<sshz_decompress_state*>(ssh->sc_comp_ctx));
    }
    if (ssh->kex_ctx)
        dh_free(ssh->kex_ctx);
    for (int i = 0; i < ssh->queuelen; ++i)
        ssh_pkt_release(ssh->queue[i]);
    ssh_free(ssh->queue);
    if (ssh->free_layer_states)
        ssh->free_layer_states(ssh);
    ssh_conn_close(ssh);
    destroy234(ssh->channels);
    ssh_free(ssh->deferred_send_data);
    ssh_version_state_free(ssh);
    ssh2_kex_state_free(ssh);
    ssh_pkt_release(ssh->ssh2_rdpkt.pktin);
    ssh_pkt_release(ssh->ssh1_rdpkt.pktin);
    ssh_free(ssh->client_version);
    ssh_free(ssh->server_version);
    crcda_free(ssh->crcda_ctx);
    byte_chain_clear(&ssh->queued_incoming_data);
    byte_chain_clear(&ssh->banner);
    ssh_closed_hook(ssh->front_handle);
    sftp_ssh_link* owner = ssh->owner;
    ssh_free(ssh);
    if (owner)
        ssh_random_unref(&owner->random);
}

int ssh_receive_bytes(ssh_conn* ssh, const unsigned char* data, int len) {
    if (ssh->conn_state != SSH_STATE_CLOSED && len > 0)
        FeedBytes(ssh, data, len);
    return ssh->conn_state == SSH_STATE_CLOSED ? 0 : 1;
}

int ssh_send_user_data(ssh_conn* ssh, const unsigned char* data, int len) {
    if (!ssh || !ssh->protocol || ssh->conn_state == SSH_STATE_CLOSED)
        return 0;
    ssh->protocol(ssh, data, len, nullptr);
    return ssh_send_backlog(ssh);
}

int ssh_send_backlog(ssh_conn* ssh) {
    int backlog = ssh->throttled_all ? ssh->overall_bufsize : 0;
    if (ssh->proto_version == 2 && ssh->mainchan && !ssh->mainchan->closing)
        backlog += static_cast<int>(byte_chain_size(&ssh->mainchan->pending_output));
    return backlog;
}

int ssh_send_ok(ssh_conn* ssh) {
    return ssh->send_ok;
}

void ssh_window_size(ssh_conn* ssh, int width, int height) {
    ssh->term_width = width;
    ssh->term_height = height;
    if (ssh->conn_state == SSH_STATE_INTERMED) {
        ssh->size_needed = 1;
        return;
    }
    if (ssh->conn_state != SSH_STATE_SESSION || ssh->cfg.no_terminal)
        return;
    if (ssh->proto_version == 1) {
        ssh_pkt* pkt = ssh1_pkt_new(SSH1_CMSG_WINDOW_SIZE);
        ssh_pkt_add_u32(pkt, static_cast<uint32_t>(height));
        ssh_pkt_add_u32(pkt, static_cast<uint32_t>(width));
        ssh_pkt_add_u32(pkt, 0);
        ssh_pkt_add_u32(pkt, 0);
        ssh1_write_packet(ssh, pkt);
    } else if (ssh->mainchan) {
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_CHANNEL_REQUEST);
        ssh_pkt_add_u32(pkt, ssh->mainchan->remoteid);
        ssh_pkt_add_string(pkt, "window-change");
        ssh_pkt_add_bool(pkt, 0);
        ssh_pkt_add_u32(pkt, static_cast<uint32_t>(width));
        ssh_pkt_add_u32(pkt, static_cast<uint32_t>(height));
        ssh_pkt_add_u32(pkt, 0);
        ssh_pkt_add_u32(pkt, 0);
        ssh2_send_packet(ssh, pkt);
    }
}

void ssh_request_rekey(ssh_conn* ssh, const char* reason) {
    if (ssh->proto_version == 2 && ssh->conn_state != SSH_STATE_CLOSED && !ssh->kex_in_progress)
        ssh2_transport_protocol(ssh, reinterpret_cast<const unsigned char*>(reason), -1, nullptr);
}

void ssh_freeze(ssh_conn* ssh, int on) {
    ssh->frozen = on;
}

void ssh1_adjust_throttle(ssh_conn* ssh, int delta) {
    const int old = ssh->v1_throttle_count;
    ssh->v1_throttle_count += delta;
    if (ssh->v1_throttle_count < 0)
        NerAssertReport("SSH", __LINE__, 0, u"ssh->v1_throttle_count >= 0", 1);
    if (old == 0 && ssh->v1_throttle_count > 0)
        ssh_freeze(ssh, 1);
    else if (old > 0 && ssh->v1_throttle_count == 0)
        ssh_freeze(ssh, 0);
}

void ssh_user_answer(void* ctx, int answer) {
    auto* ssh = static_cast<ssh_conn*>(ctx);
    if (ssh->conn_state == SSH_STATE_CLOSED)
        return;
    ssh->user_response = answer;
    if (ssh->proto_version == 1) {
        if (ssh->layer.ssh1_login)
            ssh->layer.ssh1_login(ssh, nullptr, -1, nullptr);
    } else {
        ssh2_transport_protocol(ssh, nullptr, -1, nullptr);
    }
    DrainHeld(ssh);
}

int ssh_write_raw(ssh_conn* ssh, const void* data, int len) {
    NER::NerSocket* socket = ssh->owner ? ssh->owner->socket : nullptr;
    if (!socket || !socket->IsConnected())
        sftp_throw(4, "SFTP became disconnected on send");
    DWORD eErr = 0;
    CStringW sErr;
    if (!socket->SendData(data, static_cast<uint32_t>(len), eErr, sErr)) {
        SftpException e;
        e.code = static_cast<int>(eErr);
        e.message = sErr;
        throw e;
    }
    return len;
}

void ssh_note_event_v(ssh_conn* ssh, const char* format, NER::NerArgList args) {
    char* text = ssh_vprintf(format, args);
    ssh_event_hook(ssh->front_handle, text);
    ssh_free(text);
}

void ssh_abort_with_v(ssh_conn* ssh, const char* format, NER::NerArgList args) {
    char* text = ssh_vprintf(format, args);
    ssh_conn_close(ssh);
    ssh_event_hook(ssh->front_handle, text);
    SftpException e;
    e.code = 9;
    e.message = CStringW(text);
    ssh_free(text);
    throw e;
}

void ssh_notice_v(ssh_conn* ssh, int level, const char* format, NER::NerArgList args) {
    char* text = ssh_vprintf(format, args);
    NER::ICopyProgress* progress = ssh->owner ? ssh->owner->progress : nullptr;
    if (progress) {
        progress->Message(level, CStringW(text));
    } else if (NER::g_nLogLevel.load(std::memory_order_relaxed) >= level) {
        CStringA line(text);
        line += "\n";
        NER::NerMainLog().WriteUtf8(line);
    }
    ssh_free(text);
}

void ssh_conn_close(ssh_conn* ssh) {
    ssh->conn_state = SSH_STATE_CLOSED;
    if (ssh->owner)
        ssh_timer_forget(&ssh->owner->timers, ssh);
    if (!ssh->channels)
        return;
    while (void* c = removeat234(ssh->channels, 0))
        FreeChannel(static_cast<ssh_channel*>(c));
    ssh->mainchan = nullptr;
}

void ssh_user_write(ssh_conn*, const char* data, int len) {
    int start = 0;
    for (int i = 0; i <= len; ++i) {
        if (i == len || data[i] == '\r') {
            for (int at = start; at < i;) {
                const ssize_t n = ::write(2, data + at, static_cast<size_t>(i - at));
                if (n <= 0)
                    return;
                at += static_cast<int>(n);
            }
            start = i + 1;
        }
    }
}

void ssh_user_write_text(ssh_conn* ssh, const char* text) {
    ssh_user_write(ssh, text, static_cast<int>(std::strlen(text)));
}

const char* ssh_peer_host(ssh_conn* ssh, int* port) {
    NER::NerSocket* socket = ssh->owner ? ssh->owner->socket : nullptr;
    if (!socket || !socket->IsConnected()) {
        *port = 0;
        return kNotConnectedHost;
    }
    *port = socket->GetPeerSocketAddress().GetPort();
    return socket->GetHost().GetString();
}

int ssh_channel_order(void*, void* a, void* b) {
    const uint32_t x = static_cast<ssh_channel*>(a)->localid, y = static_cast<ssh_channel*>(b)->localid;
    return x < y ? -1 : x > y ? 1 : 0;
}

int ssh_channelfind(void*, void* key, void* channel) {
    const uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<ssh_channel*>(channel)->localid;
    return x < y ? -1 : x > y ? 1 : 0;
}

uint32_t ssh_channel_new_id(ssh_conn* ssh) {
    constexpr uint32_t kFirst = 256;
    // The channels hold numbers from 256 up in order: the first position whose channel does not
    // carry 256 + its position is where the first gap is.
    int lo = 0, hi = size234(ssh->channels);
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        auto* c = static_cast<ssh_channel*>(elemat234(ssh->channels, mid));
        if (c->localid == kFirst + static_cast<uint32_t>(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    uint32_t id = kFirst + static_cast<uint32_t>(lo);
    if (find234(ssh->channels, &id, ssh_channelfind) != nullptr)
        NerAssertReport("SSH", __LINE__, 0, u"NULL == find234(ssh->channels, &i, ssh_channelfind)", 1);
    return id;
}
