// The SSH-2 key exchange (RFC 4253 sections 7 to 9): the client's KEXINIT, the agreement with
// the server's, the exchange itself (fixed Diffie-Hellman groups, group exchange of RFC 4419, the
// curve agreements of RFC 5656 and Curve25519), the host key's signature over the exchange hash,
// the host-key check, the switch of keys at NEWKEYS, and the re-exchanges that follow.
//
// The routine is a state machine kept in the connection: each call handles one packet (or a
// re-key request, or a hook's late answer) and returns; 1 once an exchange is complete.
#include <cstring>

#include "portable/base/ner-base.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/kex/dh.h"
#include "ssh/kex/ecdh.h"
#include "ssh/login/credentials.h"
#include "ssh/transport/kex-lists.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

namespace {

// The order of the values is part of the logic: Warnings compares them with < and <= to find which
// questions are already answered, so the three answer states must stay in this order and after
// KS_WAIT_KEXINIT. KS_START is 0 because a freshly allocated state block is expected to begin
// there.
enum KexState {
    KS_START = 0,
    KS_WAIT_KEXINIT,
    KS_WAIT_KEX_ANSWER,
    KS_WAIT_CSCIPHER_ANSWER,
    KS_WAIT_SCCIPHER_ANSWER,
    KS_DROP_GUESS,
    KS_WAIT_GROUP,
    KS_WAIT_DH_REPLY,
    KS_WAIT_ECDH_REPLY,
    KS_WAIT_HOSTKEY_ANSWER,
    KS_WAIT_NEWKEYS,
    KS_IDLE,
};

// The group-exchange bounds this client asks for.
constexpr int kGexMinBits = 1024;
// Sent as the upper limit in the group request, enforced on the prime in OnGroup and hashed in
// OnDhReply. The three uses must agree, or the exchange hash differs from the server's.
constexpr int kGexMaxBits = 8192;
constexpr int kMinRsaHostKeyBits = 1024;
// The number of digest-sized blocks ssh2_derive_key writes. That function has its two blocks
// written out by hand, so a change here needs one there too.
constexpr int kKeyIters = 2;

} // namespace

// Lives as long as the connection does, across re-exchanges. The members set up for one exchange
// are released on the way through it or at its NEWKEYS; ssh2_kex_state_free releases what a
// broken-off exchange leaves behind.
struct ssh2_kex_state {
    int state;
    // In the settings' order of preference. A null entry is the warning marker: what stands after
    // it may be used only once the user agrees. cipherlist works the same way.
    const kex_family* kexlist[kSshKexMax];
    int n_kexlist;
    const cipher_family* cipherlist[kSshCipherMax];
    int n_cipherlist;
    const comp_alg* preferred_comp; // null: "none"
    const mac_alg* const* maclist;
    int nmacs;

    // What Agree chose, held apart from the algorithms in use because the old ones stay in force
    // until NEWKEYS. SendNewKeys takes over the client-to-server half, OnNewKeys the other half.
    const cipher_alg* cscipher_tobe;
    const cipher_alg* sccipher_tobe;
    const mac_alg* csmac_tobe;
    const mac_alg* scmac_tobe;
    const comp_alg* cscomp_tobe;
    const comp_alg* sccomp_tobe;
    int warn_kex, warn_cscipher, warn_sccipher;

    // Both KEXINIT payloads, starting at the message type byte, kept only until AfterWarnings has
    // hashed them. The hash cannot start earlier, as its algorithm is known only after the
    // agreement.
    unsigned char* our_kexinit;
    int our_kexinitlen;
    unsigned char* server_kexinit;
    int server_kexinitlen;

    int pbits;
    // The strength wanted of the exchange, in bits: the longer of the two cipher keys, but no more
    // than the hash yields. It sizes the secret exponent and, in a group exchange, the prime.
    int nbits;
    bignum_t p, g, e, f, K; // e belongs to the DH state
    unsigned char exchange_hash[64];
    // guessok says that the server's first choices equal ours; ignorepkt that a wrongly guessed
    // packet is on its way and must be thrown away.
    int guessok, ignorepkt;
    // Set by the first exchange and not cleared by later ones, so the session identifier stays
    // that of the first exchange hash.
    int got_session_id;
    int first_exchange_done;
    // The message types of the Diffie-Hellman pair. Fixed groups and group exchange number them
    // differently, and these let SendDhInit and OnDhReply serve both.
    int kex_init_value, kex_reply_value;
    ecdh_key* eckey;

    // The host key between its reading and the check's answer.
    void* hkey;
    char* keystr;
    char* fingerprint;
};

namespace {

ssh2_kex_state* State(ssh_conn* ssh) {
    // Allocated at the first call. The block has to come zeroed, since nothing here sets the state
    // to KS_START or the pointers to null.
    if (!ssh->do_ssh2_transport_state)
        ssh->do_ssh2_transport_state = static_cast<ssh2_kex_state*>(ssh_alloc(1, sizeof(ssh2_kex_state)));
    return ssh->do_ssh2_transport_state;
}

// --- the exchange hash -------------------------------------------------------------------------

void HashBytes(ssh_conn* ssh, const void* p, int len) {
    ssh->kex->hash->add_bytes(ssh->exchange_hash_ctx, p, len);
}

void HashU32(ssh_conn* ssh, uint32_t v) {
    // Most significant byte first, as on the wire: 1024 goes in as 00 00 04 00.
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    HashBytes(ssh, b, 4);
}

void HashString(ssh_conn* ssh, const void* p, int len) {
    // The length goes in ahead of the bytes, so that neighbouring strings cannot run together:
    // "ab","c" and "a","bc" hash differently.
    HashU32(ssh, static_cast<uint32_t>(len));
    HashBytes(ssh, p, len);
}

void HashMpint(ssh_conn* ssh, bignum_t b) {
    const int size = bignum_ssh2_size(b);
    auto* buf = ssh_alloc_array<unsigned char>(static_cast<size_t>(size));
    bignum_write_ssh2(buf, b);
    // Added with HashBytes and not HashString: the SSH-2 form of a number carries its own length,
    // and a second one would change the hash.
    HashBytes(ssh, buf, size);
    ssh_free(buf);
}

void DropHash(ssh_conn* ssh) {
    // Only the hash algorithm of ssh->kex can release the context. After a finished hash the
    // pointer is already null, so this frees only the context of an exchange that was broken off.
    if (ssh->exchange_hash_ctx && ssh->kex)
        ssh->kex->hash->free_hash(ssh->exchange_hash_ctx);
    ssh->exchange_hash_ctx = nullptr;
}

// --- lists -----------------------------------------------------------------------------------

void AddName(ssh_pkt* pkt, bool& first, const char* name) {
    // The caller keeps the flag, so one name-list can be built by several loops, as BeginExchange
    // does for the key-exchange names and the extension name after them.
    if (!first)
        ssh_pkt_add_string_data(pkt, ",");
    ssh_pkt_add_string_data(pkt, name);
    first = false;
}

bool Offered(const cipher_alg* c) {
    // Asked both when the list is sent and when the answer is matched, so that AgreeCipher does
    // not pick a cipher that was left out of the offer.
    return ssh_cipher_available(c);
}

void AddCipherNames(ssh_pkt* pkt, const ssh2_kex_state* s) {
    ssh_pkt_begin_string(pkt);
    bool first = true;
    // Null markers are passed over: the server sees one plain list and cannot tell which names lie
    // behind the warning.
    for (int i = 0; i < s->n_cipherlist; ++i)
        if (const cipher_family* f = s->cipherlist[i])
            for (int j = 0; j < f->n; ++j)
                if (Offered(f->list[j]))
                    AddName(pkt, first, f->list[j]->name);
}

void AddMacNames(ssh_pkt* pkt, const ssh2_kex_state* s) {
    ssh_pkt_begin_string(pkt);
    bool first = true;
    for (int i = 0; i < s->nmacs; ++i)
        AddName(pkt, first, s->maclist[i]->wire_name);
}

void AddCompNames(ssh_pkt* pkt, const ssh2_kex_state* s) {
    ssh_pkt_begin_string(pkt);
    bool first = true;
    // Both methods are offered either way and only the order changes: "none" comes first without a
    // preferred method, and last with one.
    AddName(pkt, first, s->preferred_comp ? s->preferred_comp->wire_name : "none");
    AddName(pkt, first, s->preferred_comp ? "none" : comp_alg_zlib.wire_name);
}

// The next name-list of the server's KEXINIT; fatal when it is missing.
void GetList(ssh_conn* ssh, ssh_pkt* pkt, const char** list, int* len) {
    ssh_pkt_get_string(pkt, list, len);
    // The callers use the list without a further test, so they depend on ssh_abort_with not
    // returning. The same holds for the other aborts in the exchange.
    if (!*list)
        ssh_abort_with(ssh, "Server's key exchange packet is truncated");
}

// The first cipher of the client's list that the server's list names; the WARN flag is set when
// a marker was passed on the way.
const cipher_alg* AgreeCipher(const ssh2_kex_state* s, const char* list, int len, int* warn) {
    *warn = 0;
    // The client's order decides and the server's does not matter. With the list A, marker, B, a
    // server naming B and A gives A without a warning; a server naming only B gives B with warn
    // set to 1.
    for (int i = 0; i < s->n_cipherlist; ++i) {
        const cipher_family* f = s->cipherlist[i];
        if (!f) {
            *warn = 1;
            continue;
        }
        for (int j = 0; j < f->n; ++j)
            if (Offered(f->list[j]) && name_list_contains(f->list[j]->name, list, len))
                return f->list[j];
    }
    return nullptr;
}

const mac_alg* AgreeMac(const ssh2_kex_state* s, const char* list, int len) {
    for (int i = 0; i < s->nmacs; ++i)
        if (name_list_contains(s->maclist[i]->wire_name, list, len))
            return s->maclist[i];
    return nullptr;
}

// The preferred method, then "zlib", then "none"; false when the server lists none of them.
bool AgreeComp(const ssh2_kex_state* s, const char* list, int len, const comp_alg** out) {
    // A null entry stands for "none". Without a preferred method the order becomes none, zlib,
    // none, so compression is taken only from a server that refuses to go without. As null is a
    // valid result, success is reported through the return value instead.
    const comp_alg* order[] = {s->preferred_comp, &comp_alg_zlib, nullptr};
    for (const comp_alg* c : order) {
        if (name_list_contains(c ? c->wire_name : "none", list, len)) {
            *out = c;
            return true;
        }
    }
    return false;
}

// --- the steps -------------------------------------------------------------------------------

void BeginExchange(ssh_conn* ssh, ssh2_kex_state* s) {
    // The key-exchange methods share message numbers, and these bits tell which method's meaning
    // applies. The last exchange's bits go now; StartMethod sets the new ones.
    ssh->pkt_ctx &= ~SSH2_PKTCTX_KEX_MASK;
    // The lists are rebuilt from the settings at the start of an exchange, so a re-exchange
    // follows what ssh->cfg holds by then.
    s->n_kexlist = 0;
    for (int i = 0; i < kSshKexMax; ++i) {
        const int id = ssh->cfg.kex_order[i];
        if (id == KEX_WARN) {
            // A marker in the last slot has nothing behind it to warn about and is left out.
            if (i < kSshKexMax - 1)
                s->kexlist[s->n_kexlist++] = nullptr;
        } else if (const kex_family* f = ssh2_kex_family(id)) {
            s->kexlist[s->n_kexlist++] = f;
        }
    }
    s->n_cipherlist = 0;
    for (int i = 0; i < kSshCipherMax; ++i) {
        const int id = ssh->cfg.cipher_order[i];
        if (id == CIPHER_WARN) {
            if (i < kSshCipherMax - 1)
                s->cipherlist[s->n_cipherlist++] = nullptr;
        } else if (id == CIPHER_DES && !ssh->cfg.allow_single_des) {
            // Single DES needs its own permission besides a place in the order. Left out here, it
            // is neither offered nor agreed.
            continue;
        } else if (const cipher_family* f = ssh2_cipher_family(id)) {
            s->cipherlist[s->n_cipherlist++] = f;
        }
    }
    s->preferred_comp = ssh->cfg.compress ? &comp_alg_zlib : nullptr;
    // Holds back ordinary packets until SendNewKeys has the new keys in place. The messages of the
    // exchange itself therefore go out through ssh2_send_packet_now, past the queue.
    ssh->queueing = 1;
    ssh->kex_in_progress = 1;
    ssh_busy_hook(ssh->front_handle, BUSY_WAITING);

    ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_KEXINIT);
    // The random cookie. It is part of the payload that gets hashed, so the exchange hash differs
    // between exchanges even when the lists are the same.
    for (int i = 0; i < 16; ++i)
        ssh_pkt_add_byte(pkt, static_cast<unsigned char>(ssh_rand_byte(&ssh->owner->random)));
    ssh_pkt_begin_string(pkt);
    bool first = true;
    for (int i = 0; i < s->n_kexlist; ++i)
        if (const kex_family* f = s->kexlist[i])
            for (int j = 0; j < f->n; ++j)
                AddName(pkt, first, f->list[j]->name);
    // Asks the server for the signature algorithms it takes for a login (RFC 8308), so that an
    // RSA key signs with a SHA-2 algorithm where the server wants one; only the first exchange
    // may ask.
    if (ssh->v2_session_id_len == 0)
        AddName(pkt, first, "ext-info-c");
    ssh_pkt_begin_string(pkt);
    first = true;
    for (const hostkey_alg* h : ssh2_hostkey_algs)
        AddName(pkt, first, h->wire_name);
    // The protocol has a separate list for each direction, client to server first. The same names
    // go out for both, though the server's two lists may still lead to different choices.
    AddCipherNames(pkt, s);
    AddCipherNames(pkt, s);
    AddMacNames(pkt, s);
    AddMacNames(pkt, s);
    AddCompNames(pkt, s);
    AddCompNames(pkt, s);
    ssh_pkt_add_string(pkt, "");
    ssh_pkt_add_string(pkt, "");
    // No guessed packet follows this KEXINIT, so the first message of the method waits for the
    // server's lists. The zero after it is the protocol's reserved word.
    ssh_pkt_add_bool(pkt, 0);
    ssh_pkt_add_u32(pkt, 0);

    ssh_free(s->our_kexinit);
    // The first five bytes are the packet length (4) and the padding length (1), which the
    // exchange hash does not cover. The copy has to be made before the packet is handed over for
    // sending.
    s->our_kexinitlen = pkt->length - 5;
    s->our_kexinit = ssh_alloc_array<unsigned char>(static_cast<size_t>(s->our_kexinitlen));
    std::memcpy(s->our_kexinit, pkt->data + 5, static_cast<size_t>(s->our_kexinitlen));
    ssh2_send_packet_now(ssh, pkt);
    s->state = KS_WAIT_KEXINIT;
}

// Needs the lists BeginExchange built. The GetList calls follow the order of the fields in the
// packet, so none may be moved or left out: key exchange, host key, then ciphers, MACs,
// compression and languages as pairs, client to server first.
void Agree(ssh_conn* ssh, ssh2_kex_state* s, ssh_pkt* pkt) {
    ssh_free(s->server_kexinit);
    s->server_kexinitlen = pkt->length - 5;
    s->server_kexinit = ssh_alloc_array<unsigned char>(static_cast<size_t>(s->server_kexinitlen));
    std::memcpy(s->server_kexinit, pkt->data + 5, static_cast<size_t>(s->server_kexinitlen));

    // Steps over the server's cookie. Its bytes count in the hash through the copy just made.
    if (!ssh_pkt_get_data(pkt, 16))
        ssh_abort_with(ssh, "Server's key exchange packet is truncated");
    const char* list;
    int len;
    GetList(ssh, pkt, &list, &len);
    // Must be cleared, as a re-exchange still finds the last method here and the loop below runs
    // only while it is null.
    ssh->kex = nullptr;
    s->warn_kex = 0;
    for (int i = 0; i < s->n_kexlist && !ssh->kex; ++i) {
        const kex_family* f = s->kexlist[i];
        // The loop ends with the first match, so the warning is raised only when the chosen method
        // really stands behind the marker.
        if (!f) {
            s->warn_kex = 1;
            continue;
        }
        for (int j = 0; j < f->n; ++j) {
            if (name_list_contains(f->list[j]->name, list, len)) {
                ssh->kex = f->list[j];
                break;
            }
        }
    }
    if (!ssh->kex)
        ssh_abort_with(ssh, "Couldn't agree a key exchange algorithm (available: %.*s)", len, list);
    // The first name sent in our list: the first algorithm of the first entry that is not a
    // marker.
    const kex_alg* firstOurs = nullptr;
    for (int i = 0; i < s->n_kexlist && !firstOurs; ++i)
        if (s->kexlist[i])
            firstOurs = s->kexlist[i]->list[0];
    // A guess counts as right only when both sides put the same name first, whatever is agreed in
    // the end. With ours "a,b" and the server's "b,a" the method is a, yet the server guessed b.
    s->guessok = firstOurs && name_list_first_is(firstOurs->name, list, len);

    GetList(ssh, pkt, &list, &len);
    ssh->hostkey = nullptr;
    // The preference among host keys is the order of this table; the settings have no say in it
    // here.
    for (const hostkey_alg* h : ssh2_hostkey_algs) {
        if (name_list_contains(h->wire_name, list, len)) {
            ssh->hostkey = h;
            break;
        }
    }
    if (!ssh->hostkey)
        ssh_abort_with(ssh, "Couldn't agree a host key algorithm (available: %.*s); this client supports %s",
                       len, list, kSshHostKeyAlgText);
    // The host-key lists must begin alike too, or a guessed packet is void even when the
    // key-exchange method was guessed right.
    s->guessok = s->guessok && name_list_first_is(ssh2_hostkey_algs[0]->wire_name, list, len);

    GetList(ssh, pkt, &list, &len);
    s->cscipher_tobe = AgreeCipher(s, list, len, &s->warn_cscipher);
    if (!s->cscipher_tobe)
        ssh_abort_with(ssh, "Couldn't agree a client-to-server cipher (available: %.*s)", len, list);
    GetList(ssh, pkt, &list, &len);
    s->sccipher_tobe = AgreeCipher(s, list, len, &s->warn_sccipher);
    if (!s->sccipher_tobe)
        ssh_abort_with(ssh, "Couldn't agree a server-to-client cipher (available: %.*s)", len, list);

    GetList(ssh, pkt, &list, &len);
    s->csmac_tobe = AgreeMac(s, list, len);
    if (!s->csmac_tobe)
        ssh_abort_with(ssh, "Couldn't agree a client-to-server MAC algorithm (available: %.*s)", len, list);
    GetList(ssh, pkt, &list, &len);
    s->scmac_tobe = AgreeMac(s, list, len);
    if (!s->scmac_tobe)
        ssh_abort_with(ssh, "Couldn't agree a server-to-client MAC algorithm (available: %.*s)", len, list);

    GetList(ssh, pkt, &list, &len);
    if (!AgreeComp(s, list, len, &s->cscomp_tobe))
        ssh_abort_with(ssh, "Couldn't agree a client-to-server compression method (available: %.*s)", len,
                       list);
    GetList(ssh, pkt, &list, &len);
    if (!AgreeComp(s, list, len, &s->sccomp_tobe))
        ssh_abort_with(ssh, "Couldn't agree a server-to-client compression method (available: %.*s)", len,
                       list);

    // The two language lists are read only to reach the flag that follows them.
    GetList(ssh, pkt, &list, &len);
    GetList(ssh, pkt, &list, &len);
    const int follows = ssh_pkt_get_bool(pkt);
    // Only a wrong guess is thrown away. A right one is left to be handled as the message the
    // method waits for.
    s->ignorepkt = follows && !s->guessok;
}

// Asks about a choice behind WARN: true when the routine may go on now. The choice is reported
// to the person running the job whatever the hook answers.
bool AskWarning(ssh_conn* ssh, ssh2_kex_state* s, const char* what, const char* name, int waitState) {
    ssh_notice(ssh, 2, "SSH: using the %s %s, which the settings list behind the warning marker", what, name);
    // Stays frozen while the question is open; Warnings thaws the connection once the answer is
    // yes.
    ssh_freeze(ssh, 1);
    ssh_ask_algorithm_fn ask =
        ssh->owner && ssh->owner->ask_algorithm ? ssh->owner->ask_algorithm : ssh_ask_algorithm;
    // A negative result means that the answer comes later: ssh_user_answer is given to the hook
    // for that, and the routine is then called again without a packet. Zero means no, and anything
    // above it yes.
    const int answer = ask(ssh->front_handle, what, name, ssh_user_answer, ssh);
    if (answer < 0) {
        s->state = waitState;
        return false;
    }
    ssh->user_response = answer;
    return true;
}

void StartMethod(ssh_conn* ssh, ssh2_kex_state* s);
void AfterWarnings(ssh_conn* ssh, ssh2_kex_state* s);

// Goes through the warnings from the state given; false when the routine waits for an answer.
bool Warnings(ssh_conn* ssh, ssh2_kex_state* s, int from) {
    // Each block runs when its question is not yet settled, and asks only when its answer is not
    // what the routine was woken for. With both ciphers behind the marker, from = KS_WAIT_KEXINIT
    // asks about the first and waits. Called again with from = KS_WAIT_CSCIPHER_ANSWER, it skips
    // the first block, reads the answer in the second without asking again, and goes on to ask in
    // the third.
    if (from <= KS_WAIT_KEX_ANSWER && s->warn_kex) {
        if (from < KS_WAIT_KEX_ANSWER &&
            !AskWarning(ssh, s, "key-exchange algorithm", ssh->kex->name, KS_WAIT_KEX_ANSWER))
            return false;
        // Reached with an immediate answer as well as a late one; AskWarning stores the former in
        // the same field.
        if (ssh->user_response == 0) {
            ssh_disconnect_with_reason(ssh, "User aborted at kex warning", nullptr, 0, 1);
            return false;
        }
        ssh_freeze(ssh, 0);
    }
    if (from <= KS_WAIT_CSCIPHER_ANSWER && s->warn_cscipher) {
        if (from < KS_WAIT_CSCIPHER_ANSWER &&
            !AskWarning(ssh, s, "client-to-server cipher", s->cscipher_tobe->name, KS_WAIT_CSCIPHER_ANSWER))
            return false;
        if (ssh->user_response == 0) {
            ssh_disconnect_with_reason(ssh, "User aborted at cipher warning", nullptr, 0, 1);
            return false;
        }
        ssh_freeze(ssh, 0);
    }
    // Needs no test of from, because KS_WAIT_SCCIPHER_ANSWER is the highest state the callers
    // pass.
    if (s->warn_sccipher) {
        if (from < KS_WAIT_SCCIPHER_ANSWER &&
            !AskWarning(ssh, s, "server-to-client cipher", s->sccipher_tobe->name, KS_WAIT_SCCIPHER_ANSWER))
            return false;
        if (ssh->user_response == 0) {
            ssh_disconnect_with_reason(ssh, "User aborted at cipher warning", nullptr, 0, 1);
            return false;
        }
        ssh_freeze(ssh, 0);
    }
    return true;
}

void AfterWarnings(ssh_conn* ssh, ssh2_kex_state* s) {
    DropHash(ssh);
    // From here the hash collects, in the order the protocol fixes: both version strings, both
    // KEXINIT payloads, then the host key and the method's values when the reply comes. A changed
    // order gives a hash the server's signature does not match.
    ssh->exchange_hash_ctx = ssh->kex->hash->new_hash();
    HashString(ssh, ssh->client_version, static_cast<int>(std::strlen(ssh->client_version)));
    HashString(ssh, ssh->server_version, static_cast<int>(std::strlen(ssh->server_version)));
    HashString(ssh, s->our_kexinit, s->our_kexinitlen);
    ssh_free(s->our_kexinit);
    s->our_kexinit = nullptr;
    if (s->server_kexinitlen > 0)
        HashString(ssh, s->server_kexinit, s->server_kexinitlen);
    ssh_free(s->server_kexinit);
    s->server_kexinit = nullptr;
    // The method must not start yet, or its reply state would take the server's wrong guess for
    // the reply. The packet is awaited first, and StartMethod then runs from KS_DROP_GUESS.
    if (s->ignorepkt) {
        s->state = KS_DROP_GUESS;
        return;
    }
    StartMethod(ssh, s);
}

void SendDhInit(ssh_conn* ssh, ssh2_kex_state* s) {
    ssh_note_event(ssh, "Doing Diffie-Hellman key exchange with hash %s", ssh->kex->hash->display_name);
    ssh_busy_hook(ssh->front_handle, BUSY_CPU);
    // Expects the group in kex_ctx and the message types to be set. The exponent has twice as many
    // bits as the strength wanted, because finding an exponent takes work of about the square root
    // of its range: 256 bits of strength need 512 bits of exponent.
    s->e = dh_make_public(ssh->kex_ctx, s->nbits * 2, &ssh->owner->random);
    if (!s->e)
        ssh_abort_with(ssh, "Diffie-Hellman group is too small for a secret exponent");
    ssh_pkt* pkt = ssh2_pkt_new(s->kex_init_value);
    ssh2_pkt_add_mpint(pkt, s->e);
    ssh2_send_packet_now(ssh, pkt);
    s->state = KS_WAIT_DH_REPLY;
}

void StartMethod(ssh_conn* ssh, ssh2_kex_state* s) {
    // The cap matters with a short hash: a 256-bit cipher key with a 20-byte digest gives 160, as
    // the keys derived later cannot be stronger than the hash they come from.
    const int hashBits = 8 * ssh->kex->hash->digest_len;
    s->nbits = s->cscipher_tobe->keylen > s->sccipher_tobe->keylen ? s->cscipher_tobe->keylen
                                                                   : s->sccipher_tobe->keylen;
    if (s->nbits > hashBits)
        s->nbits = hashBits;

    if (ssh->kex->curve) {
        ssh->pkt_ctx = (ssh->pkt_ctx & ~SSH2_PKTCTX_KEX_MASK) | SSH2_PKTCTX_ECDHKEX;
        ssh_note_event(ssh, "Doing ECDH key exchange with curve %s and hash %s",
                       ssh->kex->curve->openssl_name, ssh->kex->hash->display_name);
        ssh_busy_hook(ssh->front_handle, BUSY_CPU);
        // The key pair is kept until the reply, when OnEcdhReply needs its public half for the
        // hash and its secret half for the shared value.
        s->eckey = ecdh_new_key(ssh->kex);
        if (!s->eckey)
            ssh_abort_with(ssh, "Unable to generate key for ECDH");
        int publen = 0;
        unsigned char* pub = ecdh_public_bytes(s->eckey, &publen);
        if (!pub)
            ssh_abort_with(ssh, "Unable to encode public key for ECDH");
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_KEX_ECDH_INIT);
        ssh_pkt_begin_string(pkt);
        ssh_pkt_add_string_bytes(pkt, pub, publen);
        ssh_free(pub);
        ssh2_send_packet_now(ssh, pkt);
        s->state = KS_WAIT_ECDH_REPLY;
        return;
    }
    // A method without a curve and without group data of its own is a group exchange; OnDhReply
    // tells it apart by the same field.
    if (!ssh->kex->pdata) {
        ssh_note_event(ssh, "Doing Diffie-Hellman group exchange");
        ssh->pkt_ctx |= SSH2_PKTCTX_DHGEX;
        // Doubles the prime for each further 64 bits of strength: 128 gives 512 << 1 = 1024, 192
        // gives 2048 and 256 gives 4096. The limits below catch the ends: 56 gives 512 and is
        // raised to 1024, while 512 gives 65536 and is cut to 8192.
        s->pbits = 512 << ((s->nbits - 1) / 64);
        if (s->pbits < kGexMinBits)
            s->pbits = kGexMinBits;
        if (s->pbits > kGexMaxBits)
            s->pbits = kGexMaxBits;
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_KEX_DH_GEX_REQUEST);
        // Minimum, preferred and maximum size. OnDhReply hashes these same three numbers, so they
        // must change together.
        ssh_pkt_add_u32(pkt, kGexMinBits);
        ssh_pkt_add_u32(pkt, static_cast<uint32_t>(s->pbits));
        ssh_pkt_add_u32(pkt, kGexMaxBits);
        ssh2_send_packet_now(ssh, pkt);
        s->state = KS_WAIT_GROUP;
        return;
    }
    // Both sides know a fixed group already, so the public value can go out at once without the
    // round trip of a group request.
    ssh->pkt_ctx |= SSH2_PKTCTX_DHGROUP;
    ssh->kex_ctx = dh_group_from_kex(ssh->kex);
    s->kex_init_value = SSH2_MSG_KEXDH_INIT;
    s->kex_reply_value = SSH2_MSG_KEXDH_REPLY;
    ssh_note_event(ssh, "Using Diffie-Hellman with standard group \"%s\"", ssh->kex->group_name);
    SendDhInit(ssh, s);
}

void OnGroup(ssh_conn* ssh, ssh2_kex_state* s, ssh_pkt* pkt) {
    if (pkt->type != SSH2_MSG_KEX_DH_GEX_GROUP)
        ssh_abort_with(ssh, "expected key exchange group packet from server");
    s->p = ssh2_pkt_get_mpint(pkt);
    s->g = ssh2_pkt_get_mpint(pkt);
    if (!s->p || !s->g)
        ssh_abort_with(ssh, "unable to read mp-ints from incoming group packet");
    // The server chooses the group: it must be of a size this client asked for, and its
    // generator must not be one that pins the shared secret (1, p - 1) or lies outside it.
    const int bits = bignum_bit_length(s->p);
    if (bits < kGexMinBits || bits > kGexMaxBits)
        ssh_abort_with(ssh, "Server's group exchange prime has %d bits, outside the %d to %d asked for", bits,
                       kGexMinBits, kGexMaxBits);
    // If the subtraction yields null, gOk comes out false and the group is refused. The temporary
    // is released before the abort, which does not come back here.
    bignum_t pMinusOne = bignum_sub(s->p, bignum_one);
    const bool gOk = bignum_compare(s->g, bignum_one) > 0 && pMinusOne && bignum_compare(s->g, pMinusOne) < 0;
    bignum_free(pMinusOne);
    if (!gOk)
        ssh_abort_with(ssh, "Server's group exchange generator is outside 1 < g < p - 1");
    // p and g stay in the state as well, since OnDhReply still has to hash them; OnNewKeys
    // releases them.
    ssh->kex_ctx = dh_group_from_values(s->p, s->g);
    s->kex_init_value = SSH2_MSG_KEX_DH_GEX_INIT;
    s->kex_reply_value = SSH2_MSG_KEX_DH_GEX_REPLY;
    SendDhInit(ssh, s);
}

void CheckHostKey(ssh_conn* ssh, ssh2_kex_state* s, const unsigned char* ks, int kslen,
                  const unsigned char* sig, int siglen);

void OnDhReply(ssh_conn* ssh, ssh2_kex_state* s, ssh_pkt* pkt) {
    if (pkt->type != s->kex_reply_value)
        ssh_abort_with(ssh, "expected key exchange reply packet from server");
    const char* ks;
    int kslen;
    ssh_pkt_get_string(pkt, &ks, &kslen);
    s->f = ssh2_pkt_get_mpint(pkt);
    const char* sig;
    int siglen;
    ssh_pkt_get_string(pkt, &sig, &siglen);
    // The three reads are tested together, before any of them is used or hashed.
    if (!s->f || !ks || !sig)
        ssh_abort_with(ssh, "unable to parse key exchange reply packet");
    s->K = dh_shared_secret(ssh->kex_ctx, s->f);
    if (!s->K)
        ssh_abort_with(ssh, "Server's Diffie-Hellman value is outside 1 < f < p - 1");
    HashString(ssh, ks, kslen);
    // Only a group exchange adds the requested sizes and the group. That binds the server's
    // signature to them, so a request or group altered on the way shows as a signature that does
    // not match.
    if (!ssh->kex->pdata) {
        HashU32(ssh, kGexMinBits);
        HashU32(ssh, static_cast<uint32_t>(s->pbits));
        HashU32(ssh, kGexMaxBits);
        HashMpint(ssh, s->p);
        HashMpint(ssh, s->g);
    }
    HashMpint(ssh, s->e);
    HashMpint(ssh, s->f);
    HashMpint(ssh, s->K);
    if (ssh->kex->hash->digest_len > static_cast<int>(sizeof s->exchange_hash))
        NerAssertReport("SSH", __LINE__, 0, u"ssh->kex->hash->hlen <= sizeof(s->exchange_hash)", 1);
    // Finishing uses up the context. Clearing the pointer afterwards keeps DropHash from releasing
    // it a second time.
    ssh->kex->hash->finish_hash(ssh->exchange_hash_ctx, s->exchange_hash);
    ssh->exchange_hash_ctx = nullptr;
    // Must come after e has been hashed, because e goes with this context.
    dh_free(ssh->kex_ctx);
    ssh->kex_ctx = nullptr;
    s->e = nullptr; // the DH state's
    CheckHostKey(ssh, s, reinterpret_cast<const unsigned char*>(ks), kslen,
                 reinterpret_cast<const unsigned char*>(sig), siglen);
}

void OnEcdhReply(ssh_conn* ssh, ssh2_kex_state* s, ssh_pkt* pkt) {
    if (pkt->type != SSH2_MSG_KEX_ECDH_REPLY)
        ssh_abort_with(ssh, "expected ECDH reply packet from server");
    const char* ks;
    int kslen;
    ssh_pkt_get_string(pkt, &ks, &kslen);
    if (!ks)
        ssh_abort_with(ssh, "unable to parse ECDH reply packet");
    // The hash wants host key, client's value, server's value, shared secret, while the packet
    // holds host key, server's value, signature. Hence our own public value is hashed between two
    // reads of the packet.
    HashString(ssh, ks, kslen);
    int publen = 0;
    unsigned char* pub = ecdh_public_bytes(s->eckey, &publen);
    if (!pub)
        ssh_abort_with(ssh, "Unable to encode public key for ECDH hash");
    HashString(ssh, pub, publen);
    ssh_free(pub);
    const char* qs;
    int qslen;
    ssh_pkt_get_string(pkt, &qs, &qslen);
    if (!qs)
        ssh_abort_with(ssh, "unable to parse ECDH reply packet");
    HashString(ssh, qs, qslen);
    // Null when the server's bytes are no usable point, which ends the connection.
    s->K = ecdh_shared_secret(s->eckey, reinterpret_cast<const unsigned char*>(qs), qslen);
    if (!s->K)
        ssh_abort_with(ssh, "point received in ECDH was not valid");
    const char* sig;
    int siglen;
    ssh_pkt_get_string(pkt, &sig, &siglen);
    if (!sig)
        ssh_abort_with(ssh, "unable to parse key exchange reply packet");
    ecdh_free_key(s->eckey);
    s->eckey = nullptr;
    HashMpint(ssh, s->K);
    ssh->kex->hash->finish_hash(ssh->exchange_hash_ctx, s->exchange_hash);
    ssh->exchange_hash_ctx = nullptr;
    CheckHostKey(ssh, s, reinterpret_cast<const unsigned char*>(ks), kslen,
                 reinterpret_cast<const unsigned char*>(sig), siglen);
}

// alg must be the algorithm that read the key. The pointers are cleared so that
// ssh2_kex_state_free finds nothing left to release after a finished check.
void FreeHostKey(ssh2_kex_state* s, const hostkey_alg* alg) {
    if (s->hkey && alg)
        alg->free_key(s->hkey);
    s->hkey = nullptr;
    ssh_free(s->keystr);
    s->keystr = nullptr;
    ssh_free(s->fingerprint);
    s->fingerprint = nullptr;
}

void SendNewKeys(ssh_conn* ssh, ssh2_kex_state* s);

// Runs straight from CheckHostKey or, with a late answer, from KS_WAIT_HOSTKEY_ANSWER. It
// therefore takes what it needs from the connection and the state, not from the reply packet.
void AfterHostKeyAnswer(ssh_conn* ssh, ssh2_kex_state* s) {
    if (ssh->user_response == 0) {
        FreeHostKey(s, ssh->hostkey);
        ssh_disconnect_with_reason(ssh, "User aborted at host key verification", nullptr, 0, 1);
        return;
    }
    ssh_freeze(ssh, 0);
    // True only in the first exchange, as SendNewKeys below sets the flag; re-exchanges do not log
    // the fingerprint again.
    if (!s->got_session_id) {
        ssh_note_event(ssh, "Host key fingerprint is:");
        ssh_note_event(ssh, "%s", s->fingerprint);
    }
    FreeHostKey(s, ssh->hostkey);
    SendNewKeys(ssh, s);
}

void CheckHostKey(ssh_conn* ssh, ssh2_kex_state* s, const unsigned char* ks, int kslen,
                  const unsigned char* sig, int siglen) {
    const hostkey_alg* alg = ssh->hostkey;
    const int hlen = ssh->kex->hash->digest_len;
    // The signature is checked before anyone is asked, so the question only comes up for a key
    // whose private half the server has shown it holds. The signature covers the exchange hash,
    // which ties the key to this very exchange.
    s->hkey = alg->read_public(ks, kslen);
    if (!s->hkey || !alg->verify(s->hkey, sig, siglen, s->exchange_hash, hlen))
        ssh_abort_with(ssh, "Server's host key did not match the signature supplied");
    if (std::strcmp(alg->short_name, "rsa2") == 0) {
        const int bits = alg->public_bits(ks, kslen);
        if (bits < kMinRsaHostKeyBits)
            ssh_abort_with(
                ssh, "Server's RSA host key has %d bits; this client refuses host keys of fewer than %d",
                bits, kMinRsaHostKeyBits);
    }
    // Both texts are kept in the state rather than in local variables, because the hook may answer
    // after this function has returned.
    s->keystr = alg->key_text(s->hkey);
    s->fingerprint = alg->fingerprint_text(s->hkey);
    ssh_freeze(ssh, 1);
    int port = 0;
    const char* host = ssh_peer_host(ssh, &port);
    ssh_host_key_fn check = ssh->owner && ssh->owner->host_key ? ssh->owner->host_key : host_key_check;
    const int answer = check(ssh->owner, ssh->front_handle, host, port, alg->short_name, s->keystr,
                             s->fingerprint, ks, kslen, ssh_user_answer, ssh);
    if (answer < 0) {
        s->state = KS_WAIT_HOSTKEY_ANSWER;
        return;
    }
    ssh->user_response = answer;
    AfterHostKeyAnswer(ssh, s);
}

// Makes the contexts of one direction from the derived keys.
struct DirectionKeys {
    const cipher_alg* cipher;
    const mac_alg* mac;
    const comp_alg* comp;
    // The letters the protocol mixes into the key derivation, one for each purpose and direction:
    // A and B for the IVs, C and D for the cipher keys, E and F for the MAC keys, client to server
    // first in each pair.
    char keyLetter, ivLetter, macLetter;
};

void CheckKeySpace(ssh_conn* ssh, const cipher_alg* c, const mac_alg* m) {
    // The bytes ssh2_derive_key yields: 40 for a 20-byte digest, 128 for a 64-byte one, which just
    // fills the buffer in MakeDirection.
    const int space = ssh->kex->hash->digest_len * kKeyIters;
    if (space > 128)
        NerAssertReport("SSH", __LINE__, 0, u"sizeof(keyspace) >= ssh->kex->hash->hlen * SSH2_MKKEY_ITERS",
                        1);
    // keylen counts bits, so it is rounded up to bytes: 256 bits need 32, which fits even in 40.
    if ((c->keylen + 7) / 8 > space)
        NerAssertReport("SSH", __LINE__, 0,
                        u"(ssh->cscipher->keylen+7) / 8 <= ssh->kex->hash->hlen * SSH2_MKKEY_ITERS", 1);
    if (c->blksize > space)
        NerAssertReport("SSH", __LINE__, 0,
                        u"ssh->cscipher->blksize <= ssh->kex->hash->hlen * SSH2_MKKEY_ITERS", 1);
    if (m->mac_len > space)
        NerAssertReport("SSH", __LINE__, 0, u"ssh->csmac->len <= ssh->kex->hash->hlen * SSH2_MKKEY_ITERS", 1);
}

void MakeDirection(ssh_conn* ssh, ssh2_kex_state* s, const DirectionKeys& d, void** cipherCtx,
                   void** macCtx) {
    CheckKeySpace(ssh, d.cipher, d.mac);
    // One buffer serves the three derivations in turn, so set_key and set_iv must be done with it
    // when they return. It is wiped at the end, as it still holds the MAC key.
    unsigned char keyspace[128];
    *cipherCtx = d.cipher->make_context();
    ssh2_derive_key(ssh, s->K, s->exchange_hash, d.keyLetter, keyspace);
    d.cipher->set_key(*cipherCtx, keyspace);
    ssh2_derive_key(ssh, s->K, s->exchange_hash, d.ivLetter, keyspace);
    d.cipher->set_iv(*cipherCtx, keyspace);
    *macCtx = d.mac->new_ctx();
    ssh2_derive_key(ssh, s->K, s->exchange_hash, d.macLetter, keyspace);
    d.mac->set_key(*macCtx, keyspace);
    ssh_wipe(keyspace, sizeof keyspace);
}

void SendNewKeys(ssh_conn* ssh, ssh2_kex_state* s) {
    // Has to come before MakeDirection, which derives keys from the session identifier. Later
    // exchanges leave the identifier alone and bring in only their own exchange hash.
    if (!s->got_session_id) {
        const int hlen = ssh->kex->hash->digest_len;
        std::memcpy(ssh->v2_session_id, s->exchange_hash, static_cast<size_t>(hlen));
        ssh->v2_session_id_len = hlen;
        s->got_session_id = 1;
    }
    // This message still goes out under the old keys, so it must be sent before the contexts below
    // are replaced.
    ssh2_send_packet_now(ssh, ssh2_pkt_new(SSH2_MSG_NEWKEYS));
    ssh->outgoing_data_size = 0;
    // The old contexts are released by the algorithms that made them, hence before cscipher, csmac
    // and cscomp are changed. In the first exchange there are none.
    if (ssh->cs_cipher_ctx)
        ssh->cscipher->free_context(ssh->cs_cipher_ctx);
    if (ssh->cs_mac_ctx)
        ssh->csmac->free_ctx(ssh->cs_mac_ctx);
    if (ssh->cs_comp_ctx)
        ssh->cscomp->compress_free(ssh->cs_comp_ctx);
    ssh->cs_cipher_ctx = ssh->cs_mac_ctx = ssh->cs_comp_ctx = nullptr;
    ssh->cscipher = s->cscipher_tobe;
    ssh->csmac = s->csmac_tobe;
    ssh->cscomp = s->cscomp_tobe;
    MakeDirection(ssh, s, {ssh->cscipher, ssh->csmac, ssh->cscomp, 'C', 'A', 'E'}, &ssh->cs_cipher_ctx,
                  &ssh->cs_mac_ctx);
    if (ssh->cscomp)
        ssh->cs_comp_ctx = ssh->cscomp->compress_new();
    ssh_note_event(ssh, "Initialised %.200s client->server encryption", ssh->cscipher->text_name);
    ssh_note_event(ssh, "Initialised %.200s client->server MAC algorithm", ssh->csmac->display_name);
    if (ssh->cscomp && ssh->cscomp->display_name)
        ssh_note_event(ssh, "Initialised %s compression", ssh->cscomp->display_name);
    // Only now, with the new contexts in place, may the held packets go; flushed earlier, they
    // would be sent under the wrong keys. Sending resumes without waiting for the server's
    // NEWKEYS, which concerns the other direction only.
    ssh->queueing = 0;
    ssh2_flush_queue(ssh);
    s->state = KS_WAIT_NEWKEYS;
}

int OnNewKeys(ssh_conn* ssh, ssh2_kex_state* s, ssh_pkt* pkt) {
    if (pkt->type != SSH2_MSG_NEWKEYS)
        ssh_abort_with(ssh, "expected new-keys packet from server");
    // Packets after the server's NEWKEYS come under the new keys, so the receiving side is
    // switched in this call, before the next packet is read.
    ssh->incoming_data_size = 0;
    if (ssh->sc_cipher_ctx)
        ssh->sccipher->free_context(ssh->sc_cipher_ctx);
    if (ssh->sc_mac_ctx)
        ssh->scmac->free_ctx(ssh->sc_mac_ctx);
    if (ssh->sc_comp_ctx)
        ssh->sccomp->decompress_free(ssh->sc_comp_ctx);
    ssh->sc_cipher_ctx = ssh->sc_mac_ctx = ssh->sc_comp_ctx = nullptr;
    ssh->sccipher = s->sccipher_tobe;
    ssh->scmac = s->scmac_tobe;
    ssh->sccomp = s->sccomp_tobe;
    MakeDirection(ssh, s, {ssh->sccipher, ssh->scmac, ssh->sccomp, 'D', 'B', 'F'}, &ssh->sc_cipher_ctx,
                  &ssh->sc_mac_ctx);
    if (ssh->sccomp)
        ssh->sc_comp_ctx = ssh->sccomp->decompress_new();
    ssh_note_event(ssh, "Initialised %.200s server->client encryption", ssh->sccipher->text_name);
    ssh_note_event(ssh, "Initialised %.200s server->client MAC algorithm", ssh->scmac->display_name);
    if (ssh->sccomp && ssh->sccomp->display_name)
        ssh_note_event(ssh, "Initialised %s decompression", ssh->sccomp->display_name);
    // The secret and the group values can go only now: MakeDirection above still derived the
    // server-to-client keys from K.
    bignum_free(s->f);
    bignum_free(s->K);
    bignum_free(s->p);
    bignum_free(s->g);
    s->f = s->K = s->p = s->g = nullptr;

    ssh->kex_in_progress = 0;
    ssh->last_rekey = ssh_tick_now();
    ssh2_arm_rekey_timer(ssh);
    ssh_busy_hook(ssh->front_handle, BUSY_NOT);
    s->first_exchange_done = 1;
    s->state = KS_IDLE;
    return 1;
}

// A call while no exchange runs: a server's KEXINIT or a request of this side.
int OnIdle(ssh_conn* ssh, ssh2_kex_state* s, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    // Our own KEXINIT must go out first, although the server's is already here: Agree needs the
    // lists BeginExchange makes, and the hash needs our payload.
    if (pkt && pkt->type == SSH2_MSG_KEXINIT) {
        ssh_note_event(ssh, "Server initiated key re-exchange");
        BeginExchange(ssh, s);
        Agree(ssh, s, pkt);
        if (Warnings(ssh, s, KS_WAIT_KEXINIT))
            AfterWarnings(ssh, s);
        return 0;
    }
    // A re-key request has no packet, inlen -1 and the reason as text in in. A hook's late answer
    // looks the same but with in null.
    if (!pkt && inlen == -1 && in) {
        const char* reason = reinterpret_cast<const char*>(in);
        if (ssh->server_workarounds & BUG_SSH2_REKEY) {
            ssh_note_event(ssh, "Server bug prevents key re-exchange (%s)", reason);
            // The counters and the timer start again as if the exchange had taken place, so that
            // the limit just reached does not bring the same request back at once.
            ssh->incoming_data_size = ssh->outgoing_data_size = 0;
            ssh2_arm_rekey_timer(ssh);
            return 1;
        }
        ssh_note_event(ssh, "Initiating key re-exchange (%s)", reason);
        BeginExchange(ssh, s);
        return 0;
    }
    return 1;
}

} // namespace

int ssh2_transport_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    ssh2_kex_state* s = State(ssh);
    switch (s->state) {
    case KS_START:
        // Chosen once for the connection, as the server's faults do not change; BeginExchange
        // leaves the MAC table alone in re-exchanges.
        s->maclist = (ssh->server_workarounds & BUG_SSH2_HMAC) ? ssh2_buggymacs : ssh2_macs;
        s->nmacs = (ssh->server_workarounds & BUG_SSH2_HMAC) ? kSshBuggyMacCount : kSshMacCount;
        BeginExchange(ssh, s);
        return 0;
    case KS_WAIT_KEXINIT:
        if (!pkt)
            return 0;
        if (pkt->type != SSH2_MSG_KEXINIT)
            ssh_abort_with(ssh, "expected key exchange packet from server");
        Agree(ssh, s, pkt);
        if (Warnings(ssh, s, KS_WAIT_KEXINIT))
            AfterWarnings(ssh, s);
        return 0;
    case KS_WAIT_KEX_ANSWER:
    case KS_WAIT_CSCIPHER_ANSWER:
    case KS_WAIT_SCCIPHER_ANSWER:
        // The server has nothing to send while it waits for our next message, so a packet here is
        // a protocol error.
        if (pkt)
            ssh_abort_with(ssh, "Unexpected data from server while waiting for user response");
        // Only the call that reports the answer goes on. Others, such as a re-key request with its
        // reason in in, are ignored.
        if (inlen != -1 || in)
            return 0;
        if (Warnings(ssh, s, s->state))
            AfterWarnings(ssh, s);
        return 0;
    case KS_DROP_GUESS:
        if (!pkt)
            return 0;
        // The content is not looked at: this packet is the wrong guess, and receiving it is all
        // that was awaited. The agreed method starts now.
        s->ignorepkt = 0;
        StartMethod(ssh, s);
        return 0;
    case KS_WAIT_GROUP:
        if (pkt)
            OnGroup(ssh, s, pkt);
        return 0;
    case KS_WAIT_DH_REPLY:
        if (pkt)
            OnDhReply(ssh, s, pkt);
        return 0;
    case KS_WAIT_ECDH_REPLY:
        if (pkt)
            OnEcdhReply(ssh, s, pkt);
        return 0;
    case KS_WAIT_HOSTKEY_ANSWER:
        if (pkt)
            ssh_abort_with(ssh, "Unexpected data from server while waiting for user host key response");
        if (inlen != -1 || in)
            return 0;
        AfterHostKeyAnswer(ssh, s);
        return 0;
    case KS_WAIT_NEWKEYS:
        if (!pkt)
            return 0;
        return OnNewKeys(ssh, s, pkt);
    case KS_IDLE:
    default:
        return OnIdle(ssh, s, in, inlen, pkt);
    }
}

void ssh2_kex_state_free(ssh_conn* ssh) {
    ssh2_kex_state* s = ssh->do_ssh2_transport_state;
    // Comes before the test of s, because the hash context belongs to the connection and not to
    // the state block.
    DropHash(ssh);
    if (!s)
        return;
    ssh_free(s->our_kexinit);
    ssh_free(s->server_kexinit);
    bignum_free(s->p);
    bignum_free(s->g);
    bignum_free(s->f);
    bignum_free(s->K);
    ecdh_free_key(s->eckey);
    FreeHostKey(s, ssh->hostkey);
    ssh_free(s);
    // A later call of State would allocate a new block and begin again at KS_START.
    ssh->do_ssh2_transport_state = nullptr;
}

bool name_list_contains(const char* name, const char* list, int listlen) {
    const size_t n = std::strlen(name);
    // Whole names are compared, so "aes" is not found in "aes-x,b". The list has a length and no
    // ending zero. For "a,b" the starts are 0 and 2; the next, 4, lies past the length of 3 and
    // ends the loop.
    for (int at = 0; at <= listlen;) {
        int end = at;
        while (end < listlen && list[end] != ',')
            ++end;
        // The lengths are compared first, so memcmp does not read past the end of the entry.
        if (static_cast<size_t>(end - at) == n && std::memcmp(list + at, name, n) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

bool name_list_first_is(const char* name, const char* list, int listlen) {
    int end = 0;
    while (end < listlen && list[end] != ',')
        ++end;
    const size_t n = std::strlen(name);
    return static_cast<size_t>(end) == n && std::memcmp(list, name, n) == 0;
}

// Writes two digests whatever length is needed, so out must hold 2 * digest_len bytes; the caller
// takes the front part. The first block is hash(K, H, letter, session id), the second hash(K, H,
// first block). With a 32-byte digest they fill bytes 0 to 31 and 32 to 63.
void ssh2_derive_key(ssh_conn* ssh, bignum_t K, const unsigned char* H, char letter, unsigned char* out) {
    const hash_alg* h = ssh->kex->hash;
    const int hlen = h->digest_len;
    // Servers marked with this fault leave the shared secret out of the derivation. Doing the
    // same, in both blocks, is the only way to arrive at their keys.
    const bool withK = !(ssh->server_workarounds & BUG_SSH2_DERIVEKEY);
    unsigned char* kbytes = nullptr;
    int klen = 0;
    if (withK) {
        klen = bignum_ssh2_size(K);
        kbytes = ssh_alloc_array<unsigned char>(static_cast<size_t>(klen));
        bignum_write_ssh2(kbytes, K);
    }
    void* st = h->new_hash();
    if (withK)
        h->add_bytes(st, kbytes, klen);
    h->add_bytes(st, H, hlen);
    h->add_bytes(st, &letter, 1);
    // The session id comes from the first exchange and H from the current one. They are equal the
    // first time and differ after a re-exchange, when even their lengths may not match.
    h->add_bytes(st, ssh->v2_session_id, ssh->v2_session_id_len);
    h->finish_hash(st, out);
    st = h->new_hash();
    if (withK)
        h->add_bytes(st, kbytes, klen);
    h->add_bytes(st, H, hlen);
    // Reads back the block just written to out, so the first hash must be finished before this
    // one.
    h->add_bytes(st, out, hlen);
    h->finish_hash(st, out + hlen);
    ssh_free(kbytes);
}

void ssh2_add_signature(ssh_conn* ssh, ssh_pkt* pkt, const unsigned char* pkblob, int pkblob_len,
                        const unsigned char* sigblob, int sigblob_len) {
    // A server with the RSA padding bug wants the signature as long as the modulus.
    if ((ssh->server_workarounds & BUG_SSH2_RSA_PADDING) && pkblob_len > 11 &&
        std::memcmp(pkblob, "\0\0\0\7ssh-rsa", 11) == 0) {
        // The bytes are widened to unsigned before the shift. A length with its top bit set comes
        // out negative and fails the >= 0 tests below.
        auto u32 = [](const unsigned char* p) {
            return static_cast<int>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 8 | p[3]);
        };
        // 4 bytes of length and the 7 of "ssh-rsa", just compared.
        int pos = 11;
        // Skip the exponent, then count the modulus without its leading zero bytes.
        if (pos + 4 <= pkblob_len) {
            const int elen = u32(pkblob + pos);
            pos += 4;
            if (elen >= 0 && pos + elen + 4 <= pkblob_len) {
                pos += elen;
                int mlen = u32(pkblob + pos);
                pos += 4;
                if (mlen >= 0 && pos + mlen <= pkblob_len) {
                    // A number whose top bit is set carries a zero byte in front: a 2048-bit
                    // modulus takes 257 bytes, and 256 are counted.
                    while (mlen > 0 && pkblob[pos] == 0) {
                        ++pos;
                        --mlen;
                    }
                    if (sigblob_len >= 15) {
                        const int slen = u32(sigblob + 11);
                        // Only a signature shorter than the modulus is rewritten. One of full
                        // length, or a blob whose lengths do not add up, falls through to the
                        // plain form at the end.
                        if (slen >= 0 && 15 + slen <= sigblob_len && slen < mlen) {
                            // With a modulus of 256 bytes and a signature of 255, the outer length
                            // is 15 + 256 = 271: 11 bytes of name, 4 of the new length 256, one
                            // zero byte, then the 255 signature bytes.
                            ssh_pkt_add_u32(pkt, static_cast<uint32_t>(15 + mlen));
                            ssh_pkt_add_data(pkt, sigblob, 11);
                            ssh_pkt_add_u32(pkt, static_cast<uint32_t>(mlen));
                            for (int i = slen; i < mlen; ++i)
                                ssh_pkt_add_byte(pkt, 0);
                            ssh_pkt_add_data(pkt, sigblob + 15, slen);
                            return;
                        }
                    }
                }
            }
        }
    }
    // The usual case: the signature goes in unchanged as one string.
    ssh_pkt_begin_string(pkt);
    ssh_pkt_add_string_bytes(pkt, sigblob, sigblob_len);
}
