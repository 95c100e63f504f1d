// The record that ties one SFTP file system, its SFTP layer and its SSH connection together.
// It is embedded in the file system and lives as long as it does: it owns the SSH connection,
// points to the file system's socket (which it never owns), carries the stored password that
// answers the login's questions, the login status the login and the host-key check set, the
// server's version line, the SFTP layer's outstanding requests and last error, and what the glue
// between the SFTP layer and the session channel keeps (receive target, kept bytes, timers,
// random pool).
//
// The hooks through which the connection reaches its owner (events, notices, the algorithm and
// host-key questions) are fields here, so that an owner or a test may listen or answer later;
// each one left empty takes the built-in behaviour.
//
// Threads: used by one thread at a time, the one that runs the file system's operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "ssh/timing/random-pool.h"
#include "ssh/timing/ssh-timers.h"
#include "ssh/tree/counted-tree.h"

namespace NER {
class NerSocket;
class ICopyProgress;
} // namespace NER

struct ssh_conn;
struct ssh_pkt;
struct sftp_ssh_link;

// The login statuses the owner turns into its failure text.
enum {
    SSH_LOGIN_NOTHING = 0,
    SSH_LOGIN_HOSTKEY_STORED = 2,   // an unknown host key was stored and accepted
    SSH_LOGIN_HOSTKEY_CHANGED = 3,  // the host key differs from the stored one: refused
    SSH_LOGIN_PASSWORD_REFUSED = 4, // a password question right after the password was given
    SSH_LOGIN_PASSPHRASE_REFUSED = 5,
    SSH_LOGIN_PASSPHRASE_GIVEN = 6,
    SSH_LOGIN_PASSWORD_GIVEN = 7,
    SSH_LOGIN_HOSTKEY_NOT_PINNED = 8, // the host key does not match the pinned fingerprint
    SSH_LOGIN_HOSTKEY_REPLACED = 9,   // the pinned host key replaced another stored one
    SSH_LOGIN_HOSTKEY_UNKNOWN = 10,   // a key never stored, not stored until a person accepts it
};

// A routine of the session layers above the transport (the SSH-2 authentication and connection
// protocol, the SSH-1 login and session): called with user data (a reason text and -1 for a
// request without data) or with a packet; answers 1 once its phase is complete.
using ssh_phase_fn = int (*)(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);

// The layers above the transport; an empty routine drops what would have gone to it.
struct ssh_session_layer {
    ssh_phase_fn ssh2_authconn;
    ssh_phase_fn ssh1_login;
    ssh_phase_fn ssh1_session;
};

// The routine a hook that answers later calls with its answer (ssh_user_answer).
using ssh_answer_fn = void (*)(void* ctx, int answer);

// Asks whether an algorithm listed behind the WARN marker may be used: 1 go on, 0 stop, a
// negative number for an answer that comes later through the routine.
using ssh_ask_algorithm_fn = int (*)(void* frontend, const char* what, const char* name, ssh_answer_fn answer,
                                     void* ctx);
// The host-key check: 1 accept, 0 refuse, negative for an answer that comes later. key_blob
// is the key as the server sent it (the pinned fingerprint is taken over it).
using ssh_host_key_fn = int (*)(sftp_ssh_link* link, void* frontend, const char* host, int port,
                                const char* key_type, const char* key_text, const char* fingerprint,
                                const unsigned char* key_blob, int key_blob_len, ssh_answer_fn answer,
                                void* ctx);

struct sftp_ssh_link {
    char* server_version_text; // 256 bytes, the server's line cut at 255; owned
    char* password;            // owned, wiped when released
    int login_status;
    counted234* m_sftp_requests;

    // The glue of the session channel: the SFTP layer's waiting receive buffer and the bytes
    // still to come into it, the bytes that arrived while none was waiting.
    unsigned char* recv_target;
    int recv_remaining;
    unsigned char* keep;
    int keep_capacity;
    int keep_length;
    ssh_timer_list timers;
    ssh_random_pool random;

    const char* error_text;
    int32_t error_code;
    ssh_conn* ssh;
    NER::NerSocket* socket;

    // The host key's pinned SHA-256 fingerprint ("SHA256:" and unpadded Base64, as ssh-keygen
    // -l prints it); empty for none. When set it must match on every connection.
    char pinned_fingerprint[96];
    // The SHA-256 fingerprint of the host key the server showed last.
    char shown_fingerprint[96];
    // The SHA-256 fingerprint of the key the store held for the server when the shown one
    // differed from it (a refused change, or a pinned key that replaced it); empty otherwise.
    char stored_fingerprint[96];
    // A person connects and is there to be asked: a key the store has never held for the server
    // is refused (status 10) instead of stored, so that the person compares its fingerprint
    // first and accepts it by pinning it.
    bool ask_new_host_key;

    const ssh_session_layer* layer;
    // Notices for the person running the job (level 2: an algorithm chosen behind WARN, a host
    // key stored); without a sink they go to the main log.
    NER::ICopyProgress* progress;
    // Listens to the connection's event lines (tests, diagnosis); they are discarded otherwise.
    void (*on_event)(void* ctx, const char* text);
    void* on_event_ctx;
    ssh_ask_algorithm_fn ask_algorithm; // empty: go on at once
    ssh_host_key_fn host_key;           // empty: host_key_check
};

// Prepares a record once (every field empty); sftp_ssh_link_reset empties it again.
void sftp_ssh_link_init(sftp_ssh_link* link);
// Frees the SSH connection (swallowing an SftpException its end raises), the request tree and
// the timers, wipes the password and the kept bytes, and clears every field but the owner's
// settings: socket, pinned fingerprint, layer, progress and hooks stay.
void sftp_ssh_link_reset(sftp_ssh_link* link);
// Releases the texts and the timer list for good (the owner's end).
void sftp_ssh_link_release_texts(sftp_ssh_link* link);
// Replaces the stored password (a copy; the old one is wiped).
void sftp_ssh_link_set_password(sftp_ssh_link* link, const char* password);

// Takes the session channel's output: standard-output bytes fill the waiting receive buffer
// first, the rest is kept (when a buffer waits); standard-error bytes go to the process's
// standard error. Always 0 (no backlog).
int ssh_deliver_to_owner(void* frontend, int is_stderr, const unsigned char* data, int len);
// Hands the SFTP layer's bytes to the session channel. On an SSH-2 session they wait in the
// channel's queue until sftp_flush_bytes, the next wait for bytes or a queue of a block's size,
// so that requests sent together go out in one message and one write of the socket; an SSH-1
// session sends them at once.
void sftp_send_bytes(sftp_ssh_link* link, const unsigned char* data, int len);
// Sends what waits in the session channel's queue (as far as the server's window allows).
// An SftpException of the connection passes through.
void sftp_flush_bytes(sftp_ssh_link* link);
// Delivers exactly n bytes of the session channel: the kept ones first, then, once the waiting
// bytes are sent, by flushing the socket, reading what it holds and feeding the connection until
// n have arrived. False with the socket's code and text, or code 4 when the connection closed or
// there is no socket.
bool sftp_send_receive_glue(sftp_ssh_link* link, unsigned char* buffer, int n, int* code, CStringW* message);

// One round of the connection's loop: runs the due timers, flushes the socket, reads what it
// holds (at least 1, at most 33000 bytes, waiting up to its receive time-out) and feeds the
// connection. False with the socket's code and text, or code 4 and a text when the connection
// has closed. An SftpException of the connection passes through.
bool ssh_link_pump(sftp_ssh_link* link, int* code, CStringW* message);
