// The routines the parts of the transport call of each other: the version exchange, the SSH-2
// and SSH-1 packet layers, the key exchange and the transport messages. Not for the owner of a
// connection, which uses ssh-conn.h.
//
// Threads: one connection's thread.
#pragma once

#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-messages.h"

// --- small pieces --------------------------------------------------------------------------

inline void ssh_put_u32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint32_t ssh_get_u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Releases a packet at the end of the scope, also when the connection throws.
struct ssh_pkt_guard {
    ssh_pkt* p;
    ~ssh_pkt_guard() { ssh_pkt_release(p); }
};

// --- version exchange ------------------------------------------------------------------------

// Reads the server's identification from the block (advancing *used over what it took): 1 while
// it needs more, 0 once the exchange is done.
int ssh_version_exchange(ssh_conn* ssh, const unsigned char* data, int len, int* used);
int ssh_version_compare(const char* a, const char* b);
void ssh_version_fixup(char* line);
void ssh_server_bug_flags(ssh_conn* ssh, const char* line);
// The software version this client sends (before the fix-up).
const char* ssh_build_version_text();
void ssh_version_state_free(ssh_conn* ssh);

// The longest identification line, its line end included, and the bounds of what may come
// before it.
constexpr int kSshMaxVersionLine = 255;
constexpr int kSshMaxPreVersionLines = 1024;
constexpr int kSshMaxPreVersionBytes = 64 * 1024;

// --- SSH-2 packets ---------------------------------------------------------------------------

// The largest packet length field accepted, and the most a decompressed payload may hold.
constexpr int kSsh2MaxPacketLength = 35000;
constexpr int kSsh2MaxDecompressed = 35000;

int ssh2_build_packet(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_send_packet(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_send_packet_now(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_defer_packet(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_defer_packet_now(ssh_conn* ssh, ssh_pkt* pkt, int noignore);
void ssh_send_deferred(ssh_conn* ssh);
void ssh2_queue_packet(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_flush_queue(ssh_conn* ssh);
void ssh2_send_padded(ssh_conn* ssh, ssh_pkt* pkt, int padsize);
ssh_pkt* ssh2_receive_packet(ssh_conn* ssh, const unsigned char** in, int* inlen);
void ssh2_dispatch_packet(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
void ssh2_dispatch_init(ssh_conn* ssh);
void ssh2_rekey_timer(void* ctx, uint64_t now);
// Arms the time limit of re-keys when the settings have one.
void ssh2_arm_rekey_timer(ssh_conn* ssh);

// --- SSH-2 key exchange ----------------------------------------------------------------------

// 1 when the exchange is complete for now, 0 while it waits.
int ssh2_transport_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
void ssh2_kex_state_free(ssh_conn* ssh);
bool name_list_contains(const char* name, const char* list, int listlen);
bool name_list_first_is(const char* name, const char* list, int listlen);
// Two hash lengths of key material for the letter.
void ssh2_derive_key(ssh_conn* ssh, bignum_t K, const unsigned char* H, char letter, unsigned char* out);
void ssh2_add_signature(ssh_conn* ssh, ssh_pkt* pkt, const unsigned char* pkblob, int pkblob_len,
                        const unsigned char* sigblob, int sigblob_len);

// --- SSH-1 packets ---------------------------------------------------------------------------

// Item kinds of ssh1_pkt_from_list.
enum {
    PKT_END = 0,
    PKT_INT = 1,
    PKT_CHAR = 2,
    PKT_DATA = 3,
    PKT_STR = 4,
    PKT_BIGNUM = 5,
    PKT_NOLOG = 6,
    PKT_BLANK = 7,
    PKT_OMIT = 8
};
struct ssh1_item {
    int kind;
    uint32_t u;
    const void* p;
    int len;
    const char* s;
    bignum_t b;
};
ssh1_item ssh1_item_int(uint32_t v);
ssh1_item ssh1_item_char(unsigned char v);
ssh1_item ssh1_item_data(const void* p, int len);
ssh1_item ssh1_item_str(const char* s);
ssh1_item ssh1_item_bignum(bignum_t b);
ssh1_item ssh1_item_mark(int kind);

int ssh1_build_packet(ssh_conn* ssh, ssh_pkt* pkt, int* offset);
void ssh1_write_packet(ssh_conn* ssh, ssh_pkt* pkt);
void ssh1_defer_packet(ssh_conn* ssh, ssh_pkt* pkt);
ssh_pkt* ssh1_pkt_from_list(ssh_conn* ssh, int type, const ssh1_item* items, int count);
void ssh1_send_list(ssh_conn* ssh, int type, const ssh1_item* items, int count);
void ssh1_defer_list(ssh_conn* ssh, int type, const ssh1_item* items, int count);
ssh_pkt* ssh1_receive_packet(ssh_conn* ssh, const unsigned char** in, int* inlen);
void ssh1_dispatch_packet(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
void ssh1_dispatch_init(ssh_conn* ssh);
// Switches the SSH-1 session cipher on with the 32-byte session key (the login's last step):
// from here every packet in both directions is encrypted and checked for the CRC attack.
void ssh1_start_cipher(ssh_conn* ssh, const ssh1_cipher_alg* cipher, const unsigned char* session_key);

// --- transport messages ----------------------------------------------------------------------

void ssh_send_special(ssh_conn* ssh, int code);
enum { SSH_SPECIAL_EOF = 12 };
void ssh_disconnect_with_reason(ssh_conn* ssh, const char* client_reason, const char* wire_reason, int code,
                                int clean_exit);
void ssh_connection_closed(ssh_conn* ssh, const char* text);
void ssh2_on_disconnect(ssh_conn* ssh, ssh_pkt* pkt);
void ssh1_on_disconnect(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_on_debug(ssh_conn* ssh, ssh_pkt* pkt);
void ssh1_on_debug(ssh_conn* ssh, ssh_pkt* pkt);
void ssh_on_ignore(ssh_conn* ssh, ssh_pkt* pkt);
void ssh2_on_unexpected(ssh_conn* ssh, ssh_pkt* pkt);
// Keeps the server's "server-sig-algs" (RFC 8308); other extensions are not used.
void ssh2_on_ext_info(ssh_conn* ssh, ssh_pkt* pkt);
