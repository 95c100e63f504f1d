/*
 * Runs the client's side of an SSH-1 login as a state machine that takes one packet per call. The
 * server's keys give the session identifier and the host-key question; the session key then goes
 * out encrypted under both keys and the cipher starts. After the user name, NextMethod picks what
 * to try: agent keys, TIS, CryptoCard or the password, and a refusal leads back to it. The
 * progress lives in one record hung on the connection, which FreeState wipes and releases.
 */
#include "ssh/auth/ssh1-login.h"

#include <cstring>
#include <string>

#include "ssh/agent/agent-client.h"
#include "ssh/base/prompt-list.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/cipher/cipher-alg.h"
#include "ssh/hash/md5.h"
#include "ssh/keys/key-file.h"
#include "ssh/keys/rsa.h"
#include "ssh/login/credentials.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/transport/ssh-internal.h"

namespace {

// The state says which packet is awaited. S1_WAIT_PUBLIC_KEY has to stay 0, as a new record gets
// no other starting state.
enum {
    S1_WAIT_PUBLIC_KEY = 0,
    S1_WAIT_HOSTKEY_ANSWER,
    S1_WAIT_CIPHER_SUCCESS,
    S1_WAIT_USER_REPLY,
    S1_WAIT_AGENT_CHALLENGE,
    S1_WAIT_AGENT_RESULT,
    S1_WAIT_PASSWORD_REPLY,
    S1_WAIT_TIS_CHALLENGE,
    S1_WAIT_CCARD_CHALLENGE,
    S1_DONE,
};

// The first ten are packet types. The SSH1_AUTH_ and SSH1_CIPHER_ values are bit positions in the
// server's masks: 3DES is 3, so its bit is 8. The cipher number also goes out in the session key
// packet.
enum {
    SSH1_CMSG_AUTH_RSA = 6,
    SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
    SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_AUTH_TIS = 39,
    SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
    SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
    SSH1_CMSG_AUTH_CCARD = 70,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
    SSH1_CMSG_AUTH_CCARD_RESPONSE = 72,
    SSH1_AUTH_TIS = 5,
    SSH1_AUTH_CCARD = 16,
    SSH1_CIPHER_DES = 2,
    SSH1_CIPHER_3DES = 3,
    SSH1_CIPHER_BLOWFISH = 6,
};

// Room for 99 characters and the closing zero.
constexpr int kUserNameSize = 100;

// Created by a raw allocation and wiped as bytes, so members must stay plain data: a std::string
// here would never be constructed. The counters and flags are expected to start at zero.
struct ssh1_login_state {
    int state;
    unsigned char session_key[32];
    unsigned char session_id[16];
    rsa_key server_key;
    rsa_key host_key;
    unsigned char cookie[8];
    uint32_t cipher_mask;
    uint32_t auth_mask;
    // The number sent to the server; cipher beside it points at the matching shared algorithm
    // table and is not owned.
    int cipher_type;
    const ssh1_cipher_alg* cipher;
    bool warn_cipher;
    char user_name[kUserNameSize];
    // Also set in advance for a server that chokes on RSA, which keeps the agent out of the login.
    bool tried_agent;
    bool tis_refused;
    bool ccard_refused;
    bool authenticated;
    // The agent's SSH-1 keys: its answer (owned) and the walk over it.
    unsigned char* agent_answer;
    int agent_answer_len;
    // The number of keys the agent claims, 0 when it has none or its list turned out broken.
    int agent_count;
    int agent_index;
    // Byte offset in agent_answer of the entry to offer next; the first entry starts at 9.
    int agent_at;
    rsa_key agent_key; // the key on offer: exponent and modulus
};

// Registered by State as the connection's cleanup. The keys and the answer go first, since the
// wipe erases the pointers to them; the pointer on the connection is cleared so that a later call
// cannot reach the freed record.
void FreeState(ssh_conn* c) {
    auto* s = static_cast<ssh1_login_state*>(c->do_ssh1_login_state);
    if (s) {
        rsa_key_clear(&s->server_key);
        rsa_key_clear(&s->host_key);
        rsa_key_clear(&s->agent_key);
        ssh_free(s->agent_answer);
        ssh_wipe(s, sizeof *s);
    }
    ssh_free(s);
    c->do_ssh1_login_state = nullptr;
}

// Makes the record on first use and registers its cleanup at the same moment, so a record never
// exists without a way to release it.
ssh1_login_state* State(ssh_conn* ssh) {
    if (!ssh->do_ssh1_login_state) {
        ssh->do_ssh1_login_state = ssh_alloc(1, sizeof(ssh1_login_state));
        ssh->free_layer_states = FreeState;
    }
    return static_cast<ssh1_login_state*>(ssh->do_ssh1_login_state);
}

// Frees the prompts, and with them the typed secret, on each way out, exceptions included.
// Pointers to a prompt's result end with the guard.
struct PromptGuard {
    ssh_prompt_list* p;
    ~PromptGuard() { ssh_prompt_list_free(p); }
};

// A declined question ends the attempt cleanly; the login status tells the owner why.
[[noreturn]] void EndUnableToAuthenticate(ssh_conn* ssh) {
    ssh_disconnect_with_reason(ssh, nullptr, "Unable to authenticate", 0, 1);
    // The throw keeps the promise of noreturn: callers go on to read the prompt's result without
    // another check.
    sftp_throw(2, "Disconnected: %s", "Unable to authenticate");
}

// The position moves only after a key was read, so two calls in a row read the server key and then
// the host key.
bool ReadKey(ssh_pkt* pkt, rsa_key* key) {
    const int used =
        rsa1_read_public(pkt->body + pkt->savedpos, pkt->length - pkt->savedpos, key, nullptr, 0);
    if (used < 0)
        return false;
    pkt->savedpos += used;
    return true;
}

// Writes exactly k->bytes bytes, big-endian; out must have that much room.
void ModulusBytes(const rsa_key* k, unsigned char* out) {
    bignum_to_be_bytes(k->modulus, out, k->bytes);
}

void SendSessionKey(ssh_conn* ssh, ssh1_login_state* s);

// The server's keys: the session identifier, the host-key question.
void OnPublicKey(ssh_conn* ssh, ssh1_login_state* s, ssh_pkt* pkt) {
    if (pkt->type != SSH1_SMSG_PUBLIC_KEY)
        ssh_abort_with(ssh, "%s", "Public key packet not received");
    ssh_note_event(ssh, "%s", "Received public keys");
    const unsigned char* cookie = ssh_pkt_get_data(pkt, 8);
    if (!cookie)
        ssh_abort_with(ssh, "%s", "SSH-1 public key packet stopped before random cookie");
    std::memcpy(s->cookie, cookie, 8);
    if (!ReadKey(pkt, &s->server_key) || !ReadKey(pkt, &s->host_key))
        ssh_abort_with(ssh, "%s", "Failed to read SSH-1 public keys from public key packet");
    ssh_pkt_get_u32(pkt); // the server's protocol flags: none is used
    s->cipher_mask = ssh_pkt_get_u32(pkt);
    s->auth_mask = ssh_pkt_get_u32(pkt);
    char fingerprint[128];
    rsa1_key_fingerprint(fingerprint, sizeof fingerprint, &s->host_key);
    ssh_note_event(ssh, "%s", "Host key fingerprint is:");
    ssh_note_event(ssh, "      %s", fingerprint);
    // These limits guard what follows: ids has room for two moduli of 2048 bytes and the cookie,
    // and SendSessionKey encrypts into a buffer of 2048. The bit test makes sure that each modulus
    // fits its stated size, 1024 bits in 128 bytes for example.
    if (s->host_key.bytes * 8 < bignum_bit_length(s->host_key.modulus) ||
        s->server_key.bytes * 8 < bignum_bit_length(s->server_key.modulus) || s->host_key.bytes > 2048 ||
        s->server_key.bytes > 2048)
        ssh_abort_with(ssh, "%s", "SSH-1 public keys were badly formatted");
    unsigned char ids[2048 * 2 + 8];
    ModulusBytes(&s->host_key, ids);
    ModulusBytes(&s->server_key, ids + s->host_key.bytes);
    std::memcpy(ids + s->host_key.bytes + s->server_key.bytes, s->cookie, 8);
    // The session identifier is the MD5 of host modulus, server modulus and cookie, in this order,
    // as the server computes it too. With moduli of 128 and 96 bytes the digest covers 232 bytes.
    md5_digest(ids, static_cast<size_t>(s->host_key.bytes + s->server_key.bytes + 8), s->session_id);
    for (unsigned char& b : s->session_key)
        b = static_cast<unsigned char>(ssh_rand_byte(&ssh->owner->random));

    const int len = rsa1_key_text_len(&s->host_key);
    std::string text(static_cast<size_t>(len), '\0');
    rsa1_key_text(text.data(), &s->host_key);
    // The length from rsa1_key_text_len sizes the buffer; the string is then cut at the zero that
    // ends the text.
    text.resize(std::strlen(text.c_str()));
    int port = 0;
    const char* host = ssh_peer_host(ssh, &port);
    int bloblen = 0;
    unsigned char* blob = rsa1_write_public(&s->host_key, &bloblen);
    // The connection stays frozen while the question is open; SendSessionKey thaws it on either
    // answer.
    ssh_freeze(ssh, 1);
    ssh_host_key_fn check = ssh->owner->host_key ? ssh->owner->host_key : host_key_check;
    // A negative answer means the user has not decided yet: the login then waits for
    // ssh1_login_protocol to be called with no packet and a length of -1. The text, fingerprint
    // and blob passed here do not outlive this function, so a check that answers later cannot keep
    // the pointers.
    const int answer = check(ssh->owner, ssh->front_handle, host, port, "rsa", text.c_str(), fingerprint,
                             blob, bloblen, ssh_user_answer, ssh);
    ssh_free(blob);
    if (answer < 0) {
        s->state = S1_WAIT_HOSTKEY_ANSWER;
        return;
    }
    ssh->user_response = answer;
    SendSessionKey(ssh, s);
}

// The first of the configured ciphers the server has; AES and arcfour have no SSH-1 form.
void ChooseCipher(ssh_conn* ssh, ssh1_login_state* s) {
    bool warn = false;
    for (int id : ssh->cfg.cipher_order) {
        int type = 0;
        const ssh1_cipher_alg* alg = nullptr;
        // CIPHER_WARN is a divider in the preference list: ciphers after it are used with a
        // warning. With Blowfish, CIPHER_WARN, 3DES and a server mask of 8, Blowfish fails the
        // mask test and 3DES is taken with warn_cipher set.
        if (id == CIPHER_WARN) {
            warn = true;
            continue;
        }
        if (id == CIPHER_AES) {
            ssh_note_event(ssh, "%s", "AES not supported in SSH-1, skipping");
            continue;
        }
        if (id == CIPHER_3DES)
            type = SSH1_CIPHER_3DES, alg = &ssh1_3des;
        else if (id == CIPHER_BLOWFISH)
            type = SSH1_CIPHER_BLOWFISH, alg = &ssh1_blowfish;
        else if (id == CIPHER_DES)
            type = SSH1_CIPHER_DES, alg = &ssh1_des;
        // An id without an SSH-1 cipher leaves alg null and is passed over.
        if (alg && (s->cipher_mask & (1u << type))) {
            s->cipher_type = type;
            s->cipher = alg;
            s->warn_cipher = warn;
            return;
        }
    }
    // Nothing matched. A server that has 3DES was ruled out by the configured list; one without it
    // breaks the protocol, which requires 3DES.
    if (s->cipher_mask & (1u << SSH1_CIPHER_3DES))
        ssh_abort_with(ssh, "%s", "No supported ciphers found");
    ssh_abort_with(ssh, "%s", "Server violates SSH-1 protocol by not supporting 3DES encryption");
}

// Entered straight from OnPublicKey or later, once the user has answered; user_response must hold
// the answer by then, and 0 means the key was rejected.
void SendSessionKey(ssh_conn* ssh, ssh1_login_state* s) {
    ssh_freeze(ssh, 0);
    if (!ssh->user_response) {
        ssh_disconnect_with_reason(ssh, "User aborted at host key verification", nullptr, 0, 1);
        return;
    }
    // The smaller key encrypts first, because its output has to fit inside the larger one. With a
    // server key of 96 bytes and a host key of 128, the 32 bytes grow to 96 and then to 128.
    rsa_key* small = s->server_key.bytes < s->host_key.bytes ? &s->server_key : &s->host_key;
    rsa_key* large = small == &s->server_key ? &s->host_key : &s->server_key;
    unsigned char buf[2048];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, s->session_key, 32);
    // Only the copy to be sent is mixed with the session identifier, which ties it to this
    // exchange; the cipher below starts with the plain session key.
    for (int i = 0; i < 16; ++i)
        buf[i] ^= s->session_id[i];
    if (!rsa1_encrypt(buf, 32, small, &ssh->owner->random) ||
        !rsa1_encrypt(buf, small->bytes, large, &ssh->owner->random)) {
        // Wiped before the abort, which does not come back here, as buf may still hold the key
        // material.
        ssh_wipe(buf, sizeof buf);
        ssh_abort_with(ssh, "%s", "SSH-1 public key encryptions failed due to bad formatting");
    }
    ssh_note_event(ssh, "%s", "Encrypted session key");
    ChooseCipher(ssh, s);
    if (s->warn_cipher && ssh->owner->ask_algorithm)
        ssh->owner->ask_algorithm(ssh->front_handle, "cipher", s->cipher->text_name, nullptr, nullptr);
    ssh_note_event(ssh, "%s",
                   s->cipher_type == SSH1_CIPHER_DES        ? "Using single-DES encryption"
                   : s->cipher_type == SSH1_CIPHER_BLOWFISH ? "Using Blowfish encryption"
                                                            : "Using 3DES encryption");
    bignum_t value = bignum_from_be_bytes(buf, large->bytes);
    ssh_wipe(buf, sizeof buf);
    const ssh1_item items[] = {ssh1_item_char(static_cast<unsigned char>(s->cipher_type)),
                               ssh1_item_data(s->cookie, 8), ssh1_item_bignum(value), ssh1_item_int(1)};
    // This packet must leave before the cipher starts: the server learns the key from it and could
    // not read it encrypted. Once the cipher has the session key, the record's copy is no longer
    // needed and is wiped.
    ssh1_send_list(ssh, SSH1_CMSG_SESSION_KEY, items, 4);
    bignum_free(value);
    ssh_note_event(ssh, "%s", "Trying to enable encryption...");
    ssh1_start_cipher(ssh, s->cipher, s->session_key);
    ssh_wipe(s->session_key, sizeof s->session_key);
    s->state = S1_WAIT_CIPHER_SUCCESS;
}

// Takes the user name from the settings or asks for it, and keeps it for the password prompt. A
// name longer than 99 bytes is cut.
void SendUser(ssh_conn* ssh, ssh1_login_state* s) {
    std::memset(s->user_name, 0, sizeof s->user_name);
    if (ssh->cfg.user_name[0]) {
        // The field was zeroed above: its last byte stays the end of the text.
        std::memcpy(s->user_name, ssh->cfg.user_name, ::strnlen(ssh->cfg.user_name, kUserNameSize - 1));
    } else {
        PromptGuard g{ssh_prompt_list_new(ssh->owner)};
        g.p->for_server = 1;
        g.p->name = ssh_strdup("SSH login name");
        ssh_prompt_add(g.p, ssh_strdup("login as: "), 1, kUserNameSize);
        if (!get_userpass_input(ssh->owner, g.p, nullptr, 0)) // throws code 2
            EndUnableToAuthenticate(ssh);
        // strncpy may leave no closing zero; the cleared last byte of the field supplies it.
        std::strncpy(s->user_name, g.p->prompts[0]->result, kUserNameSize - 1);
    }
    const ssh1_item items[] = {ssh1_item_str(s->user_name)};
    ssh1_send_list(ssh, SSH1_CMSG_USER, items, 1);
    ssh_note_event(ssh, "Sent username \"%s\"", s->user_name);
    s->tried_agent = (ssh->server_workarounds & BUG_CHOKES_ON_RSA) != 0;
    // A key file has no part in this login: its kind is logged and shown to the user, and the
    // login goes on without it.
    if (!ssh_key_path_is_empty(&ssh->cfg.key_file)) {
        const char* path = ssh_key_path_text(&ssh->cfg.key_file);
        ssh_note_event(ssh, "Reading private key file \"%.150s\"", path);
        const char* kind = keyfile_type_text(keyfile_detect_type(&ssh->cfg.key_file));
        ssh_note_event(ssh, "Unable to use this key file (%s)", kind);
        char* out = ssh_printf("Unable to use key file \"%.150s\" (%s)\r\n", path, kind);
        ssh_user_write_text(ssh, out);
        ssh_free(out);
    }
    s->state = S1_WAIT_USER_REPLY;
}

void NextMethod(ssh_conn* ssh, ssh1_login_state* s);
void LoggedIn(ssh_conn* ssh, ssh1_login_state* s);

uint32_t U32At(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Offers the agent's next SSH-1 key; false when none is left.
bool OfferAgentKey(ssh_conn* ssh, ssh1_login_state* s) {
    // Each call offers at most one key and returns to wait for the server. The index and offset
    // have moved on by then, so a refusal only needs another call.
    while (s->agent_index < s->agent_count) {
        rsa_key_clear(&s->agent_key);
        const unsigned char* p = s->agent_answer + s->agent_at;
        const int left = s->agent_answer_len - s->agent_at;
        const int used = rsa1_read_public(p, left, &s->agent_key, nullptr, 0);
        // An entry is a public key, then a comment with its 32-bit length. With 200 bytes left and
        // a key of 150, the comment may take up to 46; one of 20 moves agent_at by 174. The test
        // for 4 remaining bytes must come before the length is read.
        if (used < 0 || left - used < 4 || U32At(p + used) > static_cast<uint32_t>(left - used - 4)) {
            ssh_note_event(ssh, "%s", "Agent key list packet was truncated");
            // The entries after a broken one cannot be located, so the rest of the list is given
            // up and the login goes on with the other methods.
            s->agent_count = 0;
            return false;
        }
        s->agent_at += used + 4 + static_cast<int>(U32At(p + used));
        ssh_note_event(ssh, "Trying agent key #%d", s->agent_index);
        ++s->agent_index;
        const ssh1_item items[] = {ssh1_item_bignum(s->agent_key.modulus)};
        ssh1_send_list(ssh, SSH1_CMSG_AUTH_RSA, items, 1);
        s->state = S1_WAIT_AGENT_CHALLENGE;
        return true;
    }
    return false;
}

// Asks the agent once for its SSH-1 keys. An agent without them (OpenSSH's) answers with a
// failure, which counts as no keys.
void ReadAgentKeys(ssh_conn* ssh, ssh1_login_state* s) {
    // Set before the request, so that an agent without an answer is not asked again on the next
    // pass.
    s->tried_agent = true;
    ssh_note_event(ssh, "%s", "SSH agent is running. Requesting keys.");
    const unsigned char request[] = {0, 0, 0, 1, SSH1_AGENTC_REQUEST_RSA_IDENTITIES};
    agent_send_request(request, sizeof request, &s->agent_answer, &s->agent_answer_len);
    // Nine bytes are the length, the type and the key count. On this way out agent_count stays 0
    // and OfferAgentKey finds nothing to offer.
    if (!s->agent_answer || s->agent_answer_len < 9 ||
        s->agent_answer[4] != SSH1_AGENT_RSA_IDENTITIES_ANSWER) {
        ssh_note_event(ssh, "%s", "SSH agent has no SSH-1 keys");
        return;
    }
    // The mask keeps the count from turning negative as an int. A count too high does no harm,
    // since OfferAgentKey checks each entry against the bytes left.
    s->agent_count = static_cast<int>(U32At(s->agent_answer + 5) & 0x7fffffff);
    s->agent_at = 9;
    ssh_note_event(ssh, "SSH agent has %d SSH-1 keys", s->agent_count);
}

// The challenge of an agent key: the agent decrypts it and answers with the response.
void OnAgentChallenge(ssh_conn* ssh, ssh1_login_state* s, ssh_pkt* pkt) {
    // Any other packet counts as a refusal of the offered key; NextMethod then offers the next one
    // or moves to another method.
    if (pkt->type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
        ssh_note_event(ssh, "%s", "Key refused");
        NextMethod(ssh, s);
        return;
    }
    ssh_note_event(ssh, "%s", "Received RSA challenge");
    bignum_t challenge = nullptr;
    if (bignum_read_ssh1(pkt->body + pkt->savedpos, pkt->length - pkt->savedpos, &challenge) < 0)
        ssh_abort_with(ssh, "%s", "Server's RSA challenge was badly formatted");
    const int e = bignum_ssh1_size(s->agent_key.public_exponent), n = bignum_ssh1_size(s->agent_key.modulus),
              c = bignum_ssh1_size(challenge);
    // Type, modulus bit count, three numbers, session identifier and a final 32-bit value. A
    // 1024-bit modulus and challenge take 130 bytes each and the exponent 65537 takes 5, so the
    // body is 290 bytes and the buffer 294.
    const int body = 1 + 4 + e + n + c + 16 + 4;
    auto* req = static_cast<unsigned char*>(ssh_alloc(static_cast<size_t>(body) + 4, 1));
    ssh_put_u32(req, static_cast<uint32_t>(body));
    req[4] = SSH1_AGENTC_RSA_CHALLENGE;
    ssh_put_u32(req + 5, static_cast<uint32_t>(bignum_bit_length(s->agent_key.modulus)));
    // The numbers start after the length, type and bit count. Their order, exponent, modulus,
    // challenge, is fixed by the agent protocol; the session identifier follows because the
    // response is a digest over it too.
    int at = 9;
    at += bignum_write_ssh1(req + at, s->agent_key.public_exponent);
    at += bignum_write_ssh1(req + at, s->agent_key.modulus);
    at += bignum_write_ssh1(req + at, challenge);
    std::memcpy(req + at, s->session_id, 16);
    ssh_put_u32(req + at + 16, 1);
    bignum_free(challenge);
    unsigned char* answer = nullptr;
    int answer_len = 0;
    // Blocks the login until the agent answers or a wait runs out.
    agent_send_request(req, body + 4, &answer, &answer_len);
    ssh_free(req);
    // The response is 16 bytes after the 5 of length and type, so an answer needs at least 21.
    if (answer && answer_len >= 5 + 16 && answer[4] == SSH1_AGENT_RSA_RESPONSE) {
        ssh_note_event(ssh, "%s", "Sending the agent's response");
        const ssh1_item items[] = {ssh1_item_data(answer + 5, 16)};
        ssh1_send_list(ssh, SSH1_CMSG_AUTH_RSA_RESPONSE, items, 1);
        ssh_free(answer);
        s->state = S1_WAIT_AGENT_RESULT;
        return;
    }
    ssh_note_event(ssh, "%s",
                   answer ? "SSH agent failed to answer challenge" : "No reply received from SSH agent");
    ssh_free(answer);
    // The server waits for a response to its challenge: a wrong one is refused and the next
    // key or method follows.
    unsigned char zero[16] = {};
    const ssh1_item items[] = {ssh1_item_data(zero, 16)};
    ssh1_send_list(ssh, SSH1_CMSG_AUTH_RSA_RESPONSE, items, 1);
    s->state = S1_WAIT_AGENT_RESULT;
}

// The password, hidden among IGNORE packets of every length near its own where the server
// takes them, so that its length does not show on the wire.
void SendPassword(ssh_conn* ssh, ssh1_login_state* s) {
    int port = 0;
    const char* host = ssh_peer_host(ssh, &port);
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name = ssh_strdup("SSH password");
    ssh_prompt_add(g.p, ssh_printf("%.90s@%.90s's password: ", s->user_name, host), 0, kUserNameSize);
    if (!get_userpass_input(ssh->owner, g.p, nullptr, 0))
        EndUnableToAuthenticate(ssh);
    // Points into the prompt list that g owns, so the password must be handed over for sending
    // before this function returns.
    const char* pw = g.p->prompts[0]->result;
    const int n = static_cast<int>(std::strlen(pw));
    // Three ways to send, by what the server can bear: among decoys, bare, or padded to a fixed
    // length. The decoys need a server that copes with IGNORE packets.
    if (!(ssh->server_workarounds & (BUG_CHOKES_ON_SSH1_IGNORE | BUG_NEEDS_SSH1_PLAIN_PASSWORD))) {
        // A password of up to 15 bytes is hidden among the lengths 0 to 15, a longer one in its
        // block of eight: 20 bytes gives 16 to 23. The range always holds n, so the password goes
        // out exactly once.
        const int bottom = n > 15 ? n & ~7 : 0;
        const int top = n > 15 ? n | 7 : 15;
        for (int i = bottom; i <= top; ++i) {
            if (i == n) {
                const ssh1_item items[] = {ssh1_item_mark(PKT_BLANK), ssh1_item_str(pw)};
                ssh1_defer_list(ssh, SSH1_CMSG_AUTH_PASSWORD, items, 2);
            } else {
                std::string filler(static_cast<size_t>(i), '\0');
                // Filler bytes run from 1 to 255. A zero would end the C string passed on below
                // and shorten the decoy, leaving a gap in the lengths.
                for (char& ch : filler)
                    ch = static_cast<char>(1 + ssh_rand_byte(&ssh->owner->random) % 255);
                const ssh1_item items[] = {ssh1_item_str(filler.c_str())};
                ssh1_defer_list(ssh, SSH1_MSG_IGNORE, items, 1);
            }
        }
        ssh_note_event(ssh, "%s", "Sending password with camouflage packets");
        // The packets were only queued so far; they leave together, so that timing does not single
        // out the real one.
        ssh_send_deferred(ssh);
    } else if (ssh->server_workarounds & BUG_NEEDS_SSH1_PLAIN_PASSWORD) {
        ssh_note_event(ssh, "%s", "Sending unpadded password");
        const ssh1_item items[] = {ssh1_item_mark(PKT_BLANK), ssh1_item_str(pw)};
        ssh1_send_list(ssh, SSH1_CMSG_AUTH_PASSWORD, items, 2);
    } else {
        ssh_note_event(ssh, "%s", "Sending length-padded password");
        unsigned char padded[64];
        const int len = n <= 63 ? 64 : n;
        // Password, a zero, then random bytes up to 64: for 10 characters the zero is at 10 and
        // the filler at 11 to 63. The zero marks the end for a server that reads a C string. From
        // 64 bytes on the password goes out at its own length.
        if (n <= 63) {
            std::memcpy(padded, pw, static_cast<size_t>(n));
            padded[n] = 0;
            for (int i = n + 1; i < 64; ++i)
                padded[i] = static_cast<unsigned char>(ssh_rand_byte(&ssh->owner->random));
        }
        ssh_pkt* p = ssh1_pkt_new(SSH1_CMSG_AUTH_PASSWORD);
        ssh_pkt_log_blank(p, PKTLOG_BLANK);
        ssh_pkt_begin_string(p);
        ssh_pkt_add_string_bytes(p, n <= 63 ? padded : reinterpret_cast<const unsigned char*>(pw), len);
        ssh_pkt_log_end(p);
        ssh1_write_packet(ssh, p);
        ssh_wipe(padded, sizeof padded);
    }
    ssh_note_event(ssh, "%s", "Sent password");
    s->state = S1_WAIT_PASSWORD_REPLY;
}

// The challenge-response methods, TIS and CryptoCard, differ only in their numbers and texts.
struct ChallengeMethod {
    // Bit position in the server's mask of offered methods: TIS tests 0x20 and CryptoCard 0x10000.
    int auth_bit;
    int request, challenge, response;
    const char* name;       // "TIS", "CryptoCard"
    const char* prompt_set; // the prompt set's name, which the stored credentials answer
    int show_name;
};

constexpr ChallengeMethod kTis = {SSH1_AUTH_TIS,
                                  SSH1_CMSG_AUTH_TIS,
                                  SSH1_SMSG_AUTH_TIS_CHALLENGE,
                                  SSH1_CMSG_AUTH_TIS_RESPONSE,
                                  "TIS",
                                  "SSH TIS authentication",
                                  1};
constexpr ChallengeMethod kCcard = {SSH1_AUTH_CCARD,
                                    SSH1_CMSG_AUTH_CCARD,
                                    SSH1_SMSG_AUTH_CCARD_CHALLENGE,
                                    SSH1_CMSG_AUTH_CCARD_RESPONSE,
                                    "CryptoCard",
                                    "SSH CryptoCard authentication",
                                    0};

void RequestChallenge(ssh_conn* ssh, ssh1_login_state* s, const ChallengeMethod& m) {
    ssh_note_event(ssh, "Requested %s authentication", m.name);
    ssh1_send_list(ssh, m.request, nullptr, 0);
    s->state = &m == &kTis ? S1_WAIT_TIS_CHALLENGE : S1_WAIT_CCARD_CHALLENGE;
}

// The server's answer to a TIS or CryptoCard request: a challenge, which the stored credentials
// answer as a prompt (its text, or "Response: " with the challenge in the instructions), or a
// refusal, after which the method is not asked for again.
void OnChallenge(ssh_conn* ssh, ssh1_login_state* s, ssh_pkt* pkt, const ChallengeMethod& m) {
    // Without a challenge the method is over. Only a refusal here marks it as refused; a wrong
    // response to a challenge does not, so the next pass asks for a new challenge.
    if (pkt->type != m.challenge) {
        if (pkt->type != SSH1_SMSG_FAILURE) {
            // As after the user name: any answer but a refusal lets the user in.
            LoggedIn(ssh, s);
            return;
        }
        ssh_note_event(ssh, "%s authentication declined", m.name);
        if (&m == &kTis) {
            s->tis_refused = true;
        } else {
            s->ccard_refused = true;
            ssh_user_write_text(ssh, "CryptoCard authentication refused.\r\n");
        }
        NextMethod(ssh, s);
        return;
    }
    const char* text = nullptr;
    int len = 0;
    ssh_pkt_get_string(pkt, &text, &len);
    if (!text)
        ssh_abort_with(ssh, "%s challenge packet was badly formed", m.name);
    ssh_note_event(ssh, "Received %s challenge", m.name);
    // The text comes with a length, so it is copied into a string before it is searched and used
    // as C text.
    const std::string challenge(text, static_cast<size_t>(len));
    // A line break marks a challenge that brings its own prompt, and it is shown whole as the
    // prompt. "Code 1234" has none: it goes under "Using TIS authentication." in the instructions,
    // and the prompt reads "Response: ".
    const bool isPrompt = challenge.find('\n') != std::string::npos;
    const std::string suffix = isPrompt ? std::string() : challenge;
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name = ssh_strdup(m.prompt_set);
    g.p->show_name = m.show_name;
    g.p->instructions =
        ssh_printf("Using %s authentication.%s%s", m.name, suffix.empty() ? "" : "\n", suffix.c_str());
    g.p->show_instructions = 1;
    ssh_prompt_add(g.p, ssh_strdup(isPrompt ? challenge.c_str() : "Response: "), 0, kUserNameSize);
    if (!get_userpass_input(ssh->owner, g.p, nullptr, 0))
        EndUnableToAuthenticate(ssh);
    const ssh1_item items[] = {ssh1_item_mark(PKT_BLANK), ssh1_item_str(g.p->prompts[0]->result)};
    ssh1_send_list(ssh, m.response, items, 2);
    ssh_note_event(ssh, "%s", "Sent password");
    // From here a response is judged like a password, by the same state.
    s->state = S1_WAIT_PASSWORD_REPLY;
}

// One pass of the loop: the agent's keys once, TIS and CryptoCard where the settings allow
// them and the server offers them, then the password.
void NextMethod(ssh_conn* ssh, ssh1_login_state* s) {
    if (!s->tried_agent && ssh->cfg.use_agent && agent_is_running())
        ReadAgentKeys(ssh, s);
    // Also runs without an agent: the count is then 0 and nothing is offered. Keys left from an
    // earlier pass are offered before any other method.
    if (OfferAgentKey(ssh, s))
        return;
    if (ssh->cfg.allow_ssh1_tis_cryptocard) {
        if (!s->tis_refused && (s->auth_mask & (1u << kTis.auth_bit))) {
            RequestChallenge(ssh, s, kTis);
            return;
        }
        if (!s->ccard_refused && (s->auth_mask & (1u << kCcard.auth_bit))) {
            RequestChallenge(ssh, s, kCcard);
            return;
        }
    }
    SendPassword(ssh, s);
}

// The one place that marks the user as logged in; ssh1_login_done and the return value of
// ssh1_login_protocol follow from it.
void LoggedIn(ssh_conn* ssh, ssh1_login_state* s) {
    s->authenticated = true;
    s->state = S1_DONE;
    ssh_note_event(ssh, "%s", "Authentication successful");
}

} // namespace

// False as well when the record does not exist, before the login starts or after its cleanup.
bool ssh1_login_done(const ssh_conn* ssh) {
    const auto* s = static_cast<const ssh1_login_state*>(ssh->do_ssh1_login_state);
    return s && s->authenticated;
}

// Gives 1 once the user is logged in, on that call and on later ones, and 0 while the login goes
// on. Failures leave through an abort or an exception, not through the return value.
int ssh1_login_protocol(ssh_conn* ssh, const unsigned char*, int inlen, ssh_pkt* pkt) {
    ssh1_login_state* s = State(ssh);
    // While the host-key question is open only the wake-up call counts, with no packet and a
    // length of -1; anything else is ignored.
    if (s->state == S1_WAIT_HOSTKEY_ANSWER) {
        if (!pkt && inlen == -1)
            SendSessionKey(ssh, s);
        return 0;
    }
    if (s->state == S1_DONE)
        return 1;
    if (!pkt)
        return 0;
    switch (s->state) {
    case S1_WAIT_PUBLIC_KEY:
        OnPublicKey(ssh, s, pkt);
        return 0;
    case S1_WAIT_CIPHER_SUCCESS:
        if (pkt->type != SSH1_SMSG_SUCCESS)
            ssh_abort_with(ssh, "%s", "Encryption not successfully enabled");
        ssh_note_event(ssh, "%s", "Successfully started encryption");
        SendUser(ssh, s);
        return 0;
    case S1_WAIT_USER_REPLY:
        if (pkt->type != SSH1_SMSG_FAILURE) {
            LoggedIn(ssh, s);
            return 1;
        }
        // NextMethod never completes a login by itself, since each method needs another reply, so
        // 0 is right after it.
        NextMethod(ssh, s);
        return 0;
    case S1_WAIT_AGENT_CHALLENGE:
        OnAgentChallenge(ssh, s, pkt);
        return 0;
    case S1_WAIT_AGENT_RESULT:
        if (pkt->type == SSH1_SMSG_SUCCESS) {
            ssh_note_event(ssh, "%s", "the agent's response accepted");
            LoggedIn(ssh, s);
            return 1;
        }
        ssh_note_event(ssh, "%s", "the agent's response not accepted");
        NextMethod(ssh, s);
        return 0;
    case S1_WAIT_TIS_CHALLENGE:
        OnChallenge(ssh, s, pkt, kTis);
        // OnChallenge may have logged the user in without a challenge, so the result is read from
        // the state.
        return s->state == S1_DONE ? 1 : 0;
    case S1_WAIT_CCARD_CHALLENGE:
        OnChallenge(ssh, s, pkt, kCcard);
        return s->state == S1_DONE ? 1 : 0;
    case S1_WAIT_PASSWORD_REPLY:
        if (pkt->type == SSH1_SMSG_SUCCESS) {
            LoggedIn(ssh, s);
            return 1;
        }
        // Only success and failure are valid here; another type means the two sides are out of
        // step, and the login is aborted.
        if (pkt->type != SSH1_SMSG_FAILURE)
            ssh_abort_with(ssh, "Strange packet received, type %d", pkt->type);
        ssh_note_event(ssh, "%s", "Authentication refused");
        NextMethod(ssh, s);
        return 0;
    default:
        return 0;
    }
}
