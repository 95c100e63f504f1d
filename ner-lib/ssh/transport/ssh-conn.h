// One SSH connection of the client: the protocol version in use, the agreed algorithms and their
// running contexts, the counters that start re-keys, the queue of packets held back during a key
// exchange, the bytes that arrived while processing was frozen, and the packet record with its
// field writers and readers.
//
// The connection never owns the network socket: its owner record (sftp_ssh_link) does. The
// owner feeds whatever the socket gave it, in blocks as they arrive, to ssh_receive_bytes; the
// version exchange, the packet receivers and the protocol routines are step functions that keep
// their resume point and locals in the connection and return when they need more input, so one
// thread interleaves its socket reads with the state machines without blocking inside them.
//
// Fatal protocol errors close the connection and throw SftpException code 9 (ssh_abort_with);
// a connection that ends uncleanly throws code 4; a socket write that fails throws the socket's
// own code and text; exhausted memory throws code 11. Internal checks go to NerAssertReport and
// processing goes on.
//
// Threads: a connection is used by one thread at a time; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ssh/base/byte-chain.h"
#include "ssh/bignum/bignum.h"
#include "ssh/link/ssh-link.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/tree/counted-tree.h"

struct cipher_alg;
struct ssh1_cipher_alg;
struct mac_alg;
struct comp_alg;
struct kex_alg;
struct hostkey_alg;
struct crcda_state;
struct dh_state;

// A region of a packet that a packet log must hide (1) or leave out (2).
struct ssh_pkt_blank {
    int offset;
    int len;
    int type;
};

enum { PKTLOG_EMIT = 0, PKTLOG_BLANK = 1, PKTLOG_OMIT = 2 };

// One SSH-1 or SSH-2 packet, outgoing or incoming.
//
// Outgoing SSH-2: 5 reserved bytes (length, padding length), the message number, then the
// fields; body points behind the message number. Outgoing SSH-1: 12 reserved bytes (length and
// the largest padding), the message number at offset 12. Incoming SSH-2: the whole packet,
// length = 5 + payload, savedpos 6. Incoming SSH-1: padding, message number, data and CRC as
// received, body behind the message number, length = the data's length, savedpos 0.
struct ssh_pkt {
    int length;
    int forcepad; // SSH-2: pad to at least this length before the usual padding
    int type;
    uint32_t sequence;
    unsigned char* data;
    unsigned char* body;
    int savedpos; // incoming: read position; outgoing: where the open string's data begins
    int maxlen;   // capacity of data
    int encrypted_len;
    int logmode;
    int nblanks;
    ssh_pkt_blank* blanks;
};

// A channel of the connection protocol, ordered by its local number; the channel layer keeps
// the rest of what it needs behind the owner pointer.
struct ssh_channel {
    uint32_t localid;
    uint32_t remoteid;
    int closing;
    byte_chain pending_output; // SSH-2 data not yet within the peer's window
    void* layer_data;
    void (*free_layer_data)(void* layer_data);
};

using ssh_packet_handler = void (*)(ssh_conn* ssh, ssh_pkt* pkt);
// The version's protocol routine: user data (or a reason text and -1), or a packet.
using ssh_protocol_fn = void (*)(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
// The version's packet receiver: takes what it needs from the input (advancing it) and gives a
// whole packet, or null when the input ran out first.
using ssh_receiver_fn = ssh_pkt* (*)(ssh_conn* ssh, const unsigned char** in, int* inlen);

// The SSH-2 receiver's locals.
struct ssh2_rdpkt_state {
    int state; // 0 start, 1 first block, 2 the rest
    int len, pad, payload, packetlen, maclen;
    int cipherblk;
    int have; // bytes of the packet read so far
    uint32_t incoming_sequence;
    ssh_pkt* pktin;
};

// The SSH-1 receiver's locals.
struct ssh1_rdpkt_state {
    int state; // 0 start, 1 the length, 2 the rest
    uint32_t len;
    int lenbytes;
    int pad;
    int biglen;
    int to_read;
    unsigned char* p;
    ssh_pkt* pktin;
};

struct ssh_version_state;
struct ssh2_kex_state;

enum {
    SSH_STATE_PREPACKET = 0,
    SSH_STATE_CONNECTED = 1,
    SSH_STATE_INTERMED = 2,
    SSH_STATE_SESSION = 3,
    SSH_STATE_CLOSED = 4
};

// Which meanings of the message numbers that depend on the exchange or the login apply.
enum {
    SSH2_PKTCTX_DHGROUP = 1,
    SSH2_PKTCTX_DHGEX = 2,
    SSH2_PKTCTX_ECDHKEX = 4,
    SSH2_PKTCTX_KEX_MASK = 15,
    SSH2_PKTCTX_PUBLICKEY = 16,
    SSH2_PKTCTX_PASSWORD = 32,
    SSH2_PKTCTX_KBDINTER = 64,
};

// Server work-around bits.
enum {
    BUG_CHOKES_ON_SSH1_IGNORE = 1,
    BUG_SSH2_HMAC = 2,
    BUG_NEEDS_SSH1_PLAIN_PASSWORD = 4,
    BUG_CHOKES_ON_RSA = 8,
    BUG_SSH2_RSA_PADDING = 16,
    BUG_SSH2_DERIVEKEY = 32,
    BUG_SSH2_REKEY = 64,
    BUG_SSH2_PK_SESSIONID = 128,
};

struct ssh_conn {
    sftp_ssh_link* owner;
    void* front_handle;
    char* client_version; // without the line end (SSH-2 only)
    char* server_version;
    void* exchange_hash_ctx; // of the exchange's hash_alg
    int ssh1_compression_on;
    int server_workarounds;

    const ssh1_cipher_alg* cipher; // SSH-1 session cipher
    void* v1_cipher_ctx;
    crcda_state* crcda_ctx;

    const cipher_alg* cscipher;
    const cipher_alg* sccipher;
    void* cs_cipher_ctx;
    void* sc_cipher_ctx;
    const mac_alg* csmac;
    const mac_alg* scmac;
    void* cs_mac_ctx;
    void* sc_mac_ctx;
    const comp_alg* cscomp;
    const comp_alg* sccomp;
    void* cs_comp_ctx; // SSH-1 keeps its zlib states here too
    void* sc_comp_ctx;
    const kex_alg* kex;
    const hostkey_alg* hostkey;
    unsigned char v2_session_id[64];
    int v2_session_id_len;
    // The signature algorithms the server takes for a login (RFC 8308 "server-sig-algs"),
    // whole names only; empty until the server tells.
    char server_sig_algs[512];
    int got_ext_info;
    dh_state* kex_ctx;

    int send_ok;
    int echoing, editing;
    int term_width, term_height;

    counted234* channels;
    ssh_channel* mainchan;
    int exitcode;
    int close_expected;
    int clean_exit;
    int conn_state;
    int size_needed, eof_needed;

    ssh_pkt** queue;
    int queuelen, queuesize;
    int queueing;
    unsigned char* deferred_send_data;
    int deferred_len, deferred_size;

    int fallback_cmd;
    byte_chain banner;
    int pkt_ctx;
    int proto_version;

    int v1_throttle_count;
    int overall_bufsize;
    int throttled_all;
    int v1_stdout_throttling;

    uint32_t v2_outgoing_sequence;

    // Resume points of the step functions.
    int ssh1_rdpkt_crstate;
    int ssh2_rdpkt_crstate;
    int do_ssh_init_crstate;
    int ssh_gotdata_crstate;
    int do_ssh1_login_crstate;
    int do_ssh1_connection_crstate;
    int do_ssh2_transport_crstate;
    int do_ssh2_authconn_crstate;

    ssh_version_state* do_ssh_init_state;
    void* do_ssh1_login_state;
    ssh2_kex_state* do_ssh2_transport_state;
    void* do_ssh2_authconn_state;
    void (*free_layer_states)(ssh_conn* ssh); // releases the two layer states above

    ssh1_rdpkt_state ssh1_rdpkt;
    ssh2_rdpkt_state ssh2_rdpkt;

    int protocol_initial_phase_done;
    ssh_protocol_fn protocol;
    ssh_receiver_fn s_rdpkt;
    ssh_session_layer layer;

    ssh_settings cfg;

    int user_response;
    int frozen;
    byte_chain queued_incoming_data;
    ssh_packet_handler packet_dispatch[256];
    void* qhead; // pending reply handlers of the channel layer
    void* qtail;

    uint32_t incoming_data_size, outgoing_data_size;
    int deferred_data_size;
    uint32_t max_data_size;
    int kex_in_progress;
    uint64_t next_rekey, last_rekey;
    const char* deferred_rekey_reason;
};

// --- life cycle and the owner's operations ----------------------------------------------------

// A new connection with a copy of the settings; the link's random pool gains a user.
ssh_conn* ssh_conn_new(void* frontend, sftp_ssh_link* link, const ssh_settings* cfg);
// Frees everything the connection holds, closes it and releases the record.
void ssh_conn_free(ssh_conn* ssh);
// Feeds received bytes; 1 while the connection is open, 0 once it is closed.
int ssh_receive_bytes(ssh_conn* ssh, const unsigned char* data, int len);
// Hands user data to the protocol routine; the backlog (0 with no protocol yet).
int ssh_send_user_data(ssh_conn* ssh, const unsigned char* data, int len);
int ssh_send_backlog(ssh_conn* ssh);
int ssh_send_ok(ssh_conn* ssh);
void ssh_window_size(ssh_conn* ssh, int width, int height);
// Asks for a key re-exchange for the reason given (SSH-2; nothing for SSH-1).
void ssh_request_rekey(ssh_conn* ssh, const char* reason);

// --- driving ---------------------------------------------------------------------------------

void ssh_freeze(ssh_conn* ssh, int on);
void ssh1_adjust_throttle(ssh_conn* ssh, int delta);
// The completion routine of a hook that answered later; ctx is the connection.
void ssh_user_answer(void* ctx, int answer);
// Writes through the owner's socket; throws the socket's error.
int ssh_write_raw(ssh_conn* ssh, const void* data, int len);
void ssh_note_event_v(ssh_conn* ssh, const char* format, NER::NerArgList args);
template <class... A>
void ssh_note_event(ssh_conn* ssh, const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    ssh_note_event_v(ssh, format, NER::NerArgListOf(slots));
}
[[noreturn]] void ssh_abort_with_v(ssh_conn* ssh, const char* format, NER::NerArgList args);
template <class... A>
[[noreturn]] void ssh_abort_with(ssh_conn* ssh, const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    ssh_abort_with_v(ssh, format, NER::NerArgListOf(slots));
}
// A notice for the person running the job at the level given (the owner's progress sink, else
// the main log).
void ssh_notice_v(ssh_conn* ssh, int level, const char* format, NER::NerArgList args);
template <class... A>
void ssh_notice(ssh_conn* ssh, int level, const char* format, const A&... a) {
    auto slots = NER::NerPackFormatArgs(a...);
    ssh_notice_v(ssh, level, format, NER::NerArgListOf(slots));
}
void ssh_conn_close(ssh_conn* ssh);
// Text meant for a person at a terminal: to standard error, carriage returns dropped.
void ssh_user_write(ssh_conn* ssh, const char* data, int len);
void ssh_user_write_text(ssh_conn* ssh, const char* text);
// The host and port of the owner's open socket ("-(not-connected)-" and 0 without one).
const char* ssh_peer_host(ssh_conn* ssh, int* port);

// --- packets ---------------------------------------------------------------------------------

ssh_pkt* ssh_pkt_create();
void ssh_pkt_release(ssh_pkt* pkt);
ssh_pkt* ssh1_pkt_new(int type);
ssh_pkt* ssh2_pkt_new(int type);
void ssh_pkt_reserve(ssh_pkt* pkt, int length);
void ssh_pkt_add_data(ssh_pkt* pkt, const void* data, int len);
void ssh_pkt_add_byte(ssh_pkt* pkt, unsigned char value);
void ssh_pkt_add_bool(ssh_pkt* pkt, int value);
void ssh_pkt_add_u32(ssh_pkt* pkt, uint32_t value);
void ssh_pkt_begin_string(ssh_pkt* pkt);
void ssh_pkt_add_string_data(ssh_pkt* pkt, const char* text);
void ssh_pkt_add_string_bytes(ssh_pkt* pkt, const void* data, int len);
void ssh_pkt_add_string(ssh_pkt* pkt, const char* text);
void ssh2_pkt_add_mpint(ssh_pkt* pkt, bignum_t b);
void ssh1_pkt_add_mp(ssh_pkt* pkt, bignum_t b);
void ssh_pkt_log_blank(ssh_pkt* pkt, int blanktype);
void ssh_pkt_log_end(ssh_pkt* pkt);

uint32_t ssh_pkt_get_u32(ssh_pkt* pkt);
int ssh_pkt_get_bool(ssh_pkt* pkt);
// A pointer into the packet and the length; no pointer and length 0 when fewer than 4 bytes
// remain or the length's top bit is set; no pointer (the length kept, the position past the
// length field) when the string runs past the packet.
void ssh_pkt_get_string(ssh_pkt* pkt, const char** p, int* length);
const unsigned char* ssh_pkt_get_data(ssh_pkt* pkt, int length);
// Null for a missing string or one whose first byte has its top bit set.
bignum_t ssh2_pkt_get_mpint(ssh_pkt* pkt);
bignum_t ssh1_pkt_get_mp(ssh_pkt* pkt);

// --- channel numbers -------------------------------------------------------------------------

int ssh_channel_order(void* ctx, void* a, void* b);
int ssh_channelfind(void* ctx, void* key, void* channel);
uint32_t ssh_channel_new_id(ssh_conn* ssh);
