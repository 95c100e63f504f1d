#include "ssh/auth/userauth.h"

#include <cstring>
#include <string>
#include <vector>

#include "ssh/agent/agent-client.h"
#include "ssh/auth/agent-keys.h"
#include "ssh/auth/userauth-steps.h"
#include "ssh/base/prompt-list.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/keys/key-file.h"
#include "ssh/login/credentials.h"
#include "ssh/transport/ssh-internal.h"

namespace {

enum {
    UA_START = 0,
    UA_WAIT_USERAUTH_SERVICE,
    UA_WAIT_CONNECTION_SERVICE,
    UA_WAIT_REPLY,       // the reply to the last request, at the top of the method loop
    UA_WAIT_KBD,         // the answer to a keyboard-interactive request or response
    UA_WAIT_PASSWORD,    // the answer to a password request
    UA_WAIT_AGENT_OFFER, // the answer to the offer of an agent key
    UA_WAIT_FILE_OFFER,  // the answer to the offer of the key file's key
    UA_DONE,
};

// What the last request was, for the texts of a failure.
enum {
    LAST_NONE = 0,
    LAST_SIGNED = 1,
    LAST_FILE_OFFER = 2,
    LAST_AGENT_OFFER = 3,
    LAST_PASSWORD = 4,
    LAST_KBD = 5,
    LAST_KBD_REFUSED = 6,
};

constexpr int kUserNameSize = 100;

struct userauth_state {
    int state;
    int last_method;
    bool service_accepted;
    bool authenticated;
    bool kbd_refused;
    bool kbd_asked; // the current keyboard-interactive exchange got a question
    char user_name[kUserNameSize];
    ssh2_auth_methods methods; // what the server's last failure still listed

    // The key file's public part, read before the first request.
    unsigned char* file_blob; // owned
    int file_blob_len;
    char* file_comment; // owned
    bool tried_key_file;

    // The agent's keys: its answer (owned), the list over it, the walk, the key file's match.
    unsigned char* agent_answer;
    int agent_answer_len;
    ssh_agent_list agent;
    int agent_keys; // keys on offer: the list's count, 1 for the key file's match, or 0
    int agent_cursor;
    int agent_index;
    int match_cursor; // -1: the key file is not in the agent
    int match_index;
    bool agent_done;
    ssh_agent_key agent_key; // the key on offer now
    bool agent_key_is_match;
};

void FreeState(ssh_conn* c) {
    auto* s = static_cast<userauth_state*>(c->do_ssh2_authconn_state);
    if (s) {
        ssh_free(s->file_blob);
        ssh_free(s->file_comment);
        ssh_free(s->agent_answer);
        ssh_wipe(s, sizeof(userauth_state));
    }
    ssh_free(s);
    c->do_ssh2_authconn_state = nullptr;
}

userauth_state* State(ssh_conn* ssh) {
    if (!ssh->do_ssh2_authconn_state) {
        ssh->do_ssh2_authconn_state = ssh_alloc(1, sizeof(userauth_state));
        ssh->free_layer_states = FreeState;
        static_cast<userauth_state*>(ssh->do_ssh2_authconn_state)->match_cursor = -1;
    }
    return static_cast<userauth_state*>(ssh->do_ssh2_authconn_state);
}

void SendServiceRequest(ssh_conn* ssh, const char* service) {
    ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_SERVICE_REQUEST);
    ssh_pkt_add_string(p, service);
    ssh2_send_packet(ssh, p);
}

ssh_pkt* NewRequest(userauth_state* s, const char* method) {
    ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_USERAUTH_REQUEST);
    ssh_pkt_add_string(p, s->user_name);
    ssh_pkt_add_string(p, "ssh-connection");
    ssh_pkt_add_string(p, method);
    return p;
}

// A declined question ends the attempt cleanly; the login status tells the owner why.
[[noreturn]] void EndUnableToAuthenticate(ssh_conn* ssh) {
    ssh_disconnect_with_reason(ssh, nullptr, "Unable to authenticate", SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER,
                               1);
    sftp_throw(2, "Disconnected: %s", "Unable to authenticate");
}

// Asks the stored credentials; the set is freed (its answers wiped) by the guard.
struct PromptGuard {
    ssh_prompt_list* p;
    ~PromptGuard() { ssh_prompt_list_free(p); }
};

void TakeUserName(ssh_conn* ssh, userauth_state* s) {
    std::memset(s->user_name, 0, sizeof s->user_name);
    if (ssh->cfg.user_name[0]) {
        // The field was zeroed above: its last byte stays the end of the text.
        std::memcpy(s->user_name, ssh->cfg.user_name, ::strnlen(ssh->cfg.user_name, kUserNameSize - 1));
        return;
    }
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name = ssh_strdup("SSH login name");
    ssh_prompt_add(g.p, ssh_strdup("login as: "), 1, kUserNameSize);
    // No stored credential answers a login name: this throws code 2.
    if (!get_userpass_input(ssh->owner, g.p, nullptr, 0))
        EndUnableToAuthenticate(ssh);
    std::strncpy(s->user_name, g.p->prompts[0]->result, kUserNameSize - 1);
}

void SendNone(ssh_conn* ssh, userauth_state* s) {
    TakeUserName(ssh, s);
    ssh2_send_packet(ssh, NewRequest(s, "none"));
    s->last_method = LAST_NONE;
    s->kbd_refused = false;
    s->tried_key_file = false;
    s->agent_done = false;
    if (s->match_cursor >= 0) {
        s->agent_cursor = s->match_cursor;
        s->agent_index = s->match_index;
    } else {
        s->agent_cursor = ssh_agent_list_start(&s->agent);
        s->agent_index = 0;
    }
    s->state = UA_WAIT_REPLY;
}

void StartKeyboard(ssh_conn* ssh, userauth_state* s) {
    s->last_method = LAST_KBD;
    s->kbd_asked = false;
    ssh_pkt* p = NewRequest(s, "keyboard-interactive");
    ssh_pkt_add_string(p, ""); // language tag
    ssh_pkt_add_string(p, ""); // submethods
    ssh2_send_packet(ssh, p);
    s->state = UA_WAIT_KBD;
}

std::string Field(ssh_pkt* pkt) {
    const char* p = nullptr;
    int n = 0;
    ssh_pkt_get_string(pkt, &p, &n);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// One INFO_REQUEST: the prompts go to the stored credentials, the answers back in one padded
// burst, hidden from the packet log.
void AnswerInfoRequest(ssh_conn* ssh, ssh_pkt* pkt) {
    const std::string name = Field(pkt);
    const std::string instruction = Field(pkt);
    Field(pkt); // language tag
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name =
        name.empty() ? ssh_strdup("SSH server authentication") : ssh_printf("SSH server: %s", name.c_str());
    g.p->show_name = name.empty() ? 0 : 1;
    g.p->instructions = ssh_printf("Using keyboard-interactive authentication.%s%s",
                                   instruction.empty() ? "" : "\n", instruction.c_str());
    g.p->show_instructions = 1;
    const uint32_t count = ssh_pkt_get_u32(pkt);
    for (uint32_t i = 0; i < count; ++i) {
        const char* text = nullptr;
        int len = 0;
        ssh_pkt_get_string(pkt, &text, &len);
        if (!text)
            ssh_abort_with(ssh, "%s", "Malformed keyboard-interactive request from server");
        const int echo = ssh_pkt_get_bool(pkt);
        const std::string prompt = len == 0 ? "<server failed to send prompt>: " : std::string(text, len);
        ssh_prompt_add(g.p, ssh_strdup(prompt.c_str()), echo, kUserNameSize);
    }
    if (g.p->n_prompts > 0 && !get_userpass_input(ssh->owner, g.p, nullptr, 0))
        EndUnableToAuthenticate(ssh);
    ssh_pkt* r = ssh2_pkt_new(SSH2_MSG_USERAUTH_INFO_RESPONSE);
    ssh_pkt_add_u32(r, static_cast<uint32_t>(g.p->n_prompts));
    for (uint64_t i = 0; i < g.p->n_prompts; ++i) {
        ssh_pkt_log_blank(r, PKTLOG_BLANK);
        ssh_pkt_add_string(r, g.p->prompts[i]->result);
        ssh_pkt_log_end(r);
    }
    ssh2_send_padded(ssh, r, 256);
}

void SendPassword(ssh_conn* ssh, userauth_state* s) {
    int port = 0;
    const char* host = ssh_peer_host(ssh, &port);
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name = ssh_strdup("SSH password");
    ssh_prompt_add(g.p, ssh_printf("%.90s@%.90s's password: ", s->user_name, host), 0, kUserNameSize);
    if (!get_userpass_input(ssh->owner, g.p, nullptr, 0))
        EndUnableToAuthenticate(ssh);
    ssh_pkt* p = NewRequest(s, "password");
    ssh_pkt_add_bool(p, 0);
    ssh_pkt_log_blank(p, PKTLOG_BLANK);
    ssh_pkt_add_string(p, g.p->prompts[0]->result);
    ssh_pkt_log_end(p);
    ssh2_send_padded(ssh, p, 256);
    ssh_note_event(ssh, "%s", "Sent password");
    s->last_method = LAST_PASSWORD;
    s->state = UA_WAIT_PASSWORD;
}

// The server asks for a new password. A password change is never made: the question goes to
// the stored credentials, which decline it right after the password was given.
[[noreturn]] void RefusePasswordChange(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_note_event(ssh, "%s", "Server requested password change");
    ssh_user_write_text(ssh, "Server requested password change\r\n");
    const std::string text = Field(pkt);
    PromptGuard g{ssh_prompt_list_new(ssh->owner)};
    g.p->for_server = 1;
    g.p->name = ssh_strdup("New SSH password");
    g.p->instructions = ssh_strdup(text.c_str());
    for (const char* q : {"Current password (blank for previously entered password): ",
                          "Enter new password: ", "Confirm new password: "})
        ssh_prompt_add(g.p, ssh_strdup(q), 0, kUserNameSize);
    get_userpass_input(ssh->owner, g.p, nullptr, 0);
    EndUnableToAuthenticate(ssh);
}

// --- public keys ---------------------------------------------------------------------------

bool IsName(const char* p, int len, const char* name) {
    return static_cast<size_t>(len) == std::strlen(name) &&
           std::memcmp(p, name, static_cast<size_t>(len)) == 0;
}

// The signature algorithm for a key of the type: an RSA key signs with SHA-2 where the server
// said it takes it (RFC 8332), else with SHA-1 as "ssh-rsa"; null for a type not used here.
const hostkey_alg* SignatureAlg(const ssh_conn* ssh, const char* type, int typelen) {
    if (IsName(type, typelen, "ssh-dss"))
        return &hostkey_alg_dss;
    if (!IsName(type, typelen, "ssh-rsa"))
        return nullptr;
    const int n = static_cast<int>(std::strlen(ssh->server_sig_algs));
    if (name_list_contains("rsa-sha2-512", ssh->server_sig_algs, n))
        return &hostkey_alg_rsa_sha512;
    if (name_list_contains("rsa-sha2-256", ssh->server_sig_algs, n))
        return &hostkey_alg_rsa_sha256;
    return &hostkey_alg_rsa;
}

uint32_t AgentFlags(const hostkey_alg* alg) {
    if (alg == &hostkey_alg_rsa_sha512)
        return SSH_AGENT_RSA_SHA2_512;
    if (alg == &hostkey_alg_rsa_sha256)
        return SSH_AGENT_RSA_SHA2_256;
    return 0;
}

// The key type at the start of a public blob.
bool BlobType(const unsigned char* blob, int len, const char** type, int* typelen) {
    if (len < 4)
        return false;
    const uint32_t n = ssh_get_u32(blob);
    if (n > static_cast<uint32_t>(len - 4))
        return false;
    *type = reinterpret_cast<const char*>(blob + 4);
    *typelen = static_cast<int>(n);
    return true;
}

ssh_pkt* PublicKeyRequest(userauth_state* s, bool signed_request, const hostkey_alg* alg,
                          const unsigned char* blob, int bloblen) {
    ssh_pkt* p = NewRequest(s, "publickey");
    ssh_pkt_add_bool(p, signed_request ? 1 : 0);
    ssh_pkt_add_string(p, alg->wire_name);
    ssh_pkt_begin_string(p);
    ssh_pkt_add_string_bytes(p, blob, bloblen);
    return p;
}

void KeyFileUnusable(ssh_conn* ssh, const char* path, const char* text) {
    ssh_note_event(ssh, "Unable to use this key file (%s)", text);
    char* out = ssh_printf("Unable to use key file \"%.150s\" (%s)\r\n", path, text);
    ssh_user_write_text(ssh, out);
    ssh_free(out);
}

void KeyFileUnloadable(ssh_conn* ssh, const char* path, const char* text) {
    ssh_note_event(ssh, "Unable to load private key (%s)", text);
    char* out = ssh_printf("Unable to load private key file \"%.150s\" (%s)\r\n", path, text);
    ssh_user_write_text(ssh, out);
    ssh_free(out);
}

// Reads the key file's public part before the first request. A key file that cannot be used
// is told and left out; the login goes on with the other methods.
void ReadKeyFile(ssh_conn* ssh, userauth_state* s) {
    const ssh_key_path* key_path = &ssh->cfg.key_file;
    if (ssh_key_path_is_empty(key_path))
        return;
    const char* path = ssh_key_path_text(key_path);
    ssh_note_event(ssh, "Reading private key file \"%.150s\"", path);
    const int kind = keyfile_detect_type(key_path);
    if (kind != KEYFILE_OPENSSH) {
        KeyFileUnusable(ssh, path, keyfile_type_text(kind));
        return;
    }
    keyfile_error error{};
    ssh2_userkey* key = import_foreign_key(key_path, ssh->owner->password, &error);
    if (!key) {
        if (error.reason == KEYFILE_UNSUPPORTED_TYPE) {
            KeyFileUnusable(ssh, path, error.text);
            return;
        }
        // The stored password is the key's passphrase: one that does not open the key is the
        // reason the owner gives if the login then fails.
        if (error.reason == KEYFILE_WRONG_PASSPHRASE)
            ssh->owner->login_status = SSH_LOGIN_PASSPHRASE_REFUSED;
        KeyFileUnloadable(ssh, path, error.text);
        return;
    }
    s->file_blob = key->alg->write_public(key->data, &s->file_blob_len);
    s->file_comment = ssh_strdup(key->comment ? key->comment : "");
    ssh2_userkey_free(key);
}

// Asks the agent for its SSH-2 keys. With a key file, only the agent's copy of it is offered
// (or no agent key at all), so the server sees each key once.
void ReadAgentKeys(ssh_conn* ssh, userauth_state* s) {
    if (!ssh->cfg.use_agent || !agent_is_running())
        return;
    ssh_note_event(ssh, "%s", "SSH agent is running. Requesting keys.");
    const unsigned char request[] = {0, 0, 0, 1, SSH2_AGENTC_REQUEST_IDENTITIES};
    agent_send_request(request, sizeof request, &s->agent_answer, &s->agent_answer_len);
    if (!ssh_agent_list_open(&s->agent, s->agent_answer, s->agent_answer_len))
        return;
    ssh_note_event(ssh, "SSH agent has %d SSH-2 keys", s->agent.count);
    if (s->agent.truncated)
        ssh_note_event(ssh, "%s", "Agent key list packet was truncated");
    s->agent_keys = s->agent.count;
    if (!s->file_blob)
        return;
    ssh_agent_key k;
    int cursor = 0;
    if (ssh_agent_list_find(&s->agent, s->file_blob, s->file_blob_len, &cursor, &k)) {
        ssh_note_event(ssh, "Agent key #%d matches configured key file", k.index);
        s->match_cursor = cursor;
        s->match_index = k.index;
    } else {
        ssh_note_event(ssh, "%s", "Configured key file not in SSH agent");
        s->agent_keys = 0;
    }
}

void ChooseNext(ssh_conn* ssh, userauth_state* s);

// After an agent key: the key file's match ends the agent's turn and stands for the key file;
// otherwise the walk moves on.
void AfterAgentKey(userauth_state* s) {
    if (s->agent_key_is_match) {
        s->agent_done = true;
        s->tried_key_file = true;
    } else if (s->agent_index >= s->agent.count) {
        s->agent_done = true;
    }
}

// Offers the next agent key of a type this client signs for; keys of other types (ed25519,
// ECDSA) are passed over.
void OfferAgentKey(ssh_conn* ssh, userauth_state* s) {
    for (;;) {
        s->agent_key_is_match = s->match_cursor >= 0;
        int index = s->agent_index;
        if (!ssh_agent_list_next(&s->agent, &s->agent_cursor, &index, &s->agent_key)) {
            s->agent_done = true;
            ChooseNext(ssh, s);
            return;
        }
        s->agent_index = index;
        if (SignatureAlg(ssh, s->agent_key.alg, s->agent_key.alg_len))
            break;
        ssh_note_event(ssh, "Agent key #%d is of an unsupported type: %.*s", s->agent_key.index,
                       s->agent_key.alg_len, s->agent_key.alg);
        AfterAgentKey(s);
        if (s->agent_done) {
            ChooseNext(ssh, s);
            return;
        }
    }
    ssh_note_event(ssh, "Trying agent key #%d", s->agent_key.index);
    const hostkey_alg* alg = SignatureAlg(ssh, s->agent_key.alg, s->agent_key.alg_len);
    ssh2_send_packet(ssh, PublicKeyRequest(s, false, alg, s->agent_key.blob, s->agent_key.blob_len));
    s->last_method = LAST_AGENT_OFFER;
    s->state = UA_WAIT_AGENT_OFFER;
}

// The server takes the agent key: the agent signs the request. No signature (no agent, a
// refusal, a signature of another algorithm) counts as a refused key, so the login goes on
// with the next method instead of waiting for a reply the server will never send.
void SignWithAgent(ssh_conn* ssh, userauth_state* s) {
    const hostkey_alg* alg = SignatureAlg(ssh, s->agent_key.alg, s->agent_key.alg_len);
    ssh_pkt* p = PublicKeyRequest(s, true, alg, s->agent_key.blob, s->agent_key.blob_len);
    const std::vector<unsigned char> data = ssh2_userauth_signed_data(ssh, p);
    int reqlen = 0;
    unsigned char* req = agent_sign_request(s->agent_key.blob, s->agent_key.blob_len, data.data(),
                                            static_cast<int>(data.size()), AgentFlags(alg), &reqlen);
    unsigned char* answer = nullptr;
    int answer_len = 0;
    agent_send_request(req, reqlen, &answer, &answer_len);
    ssh_free(req);
    if (answer && answer_len > 4 && answer[4] != SSH2_AGENT_SIGN_RESPONSE && answer[4] != 5) {
        ssh_free(answer);
        ssh_pkt_release(p);
        ssh_abort_with(ssh, "%s", "SSH agent failed to answer challenge");
    }
    int siglen = 0;
    const unsigned char* sig = agent_sign_answer_signature(answer, answer_len, &siglen);
    const char* sigtype = nullptr;
    int sigtypelen = 0;
    if (!sig || !BlobType(sig, siglen, &sigtype, &sigtypelen) ||
        !IsName(sigtype, sigtypelen, alg->wire_name)) {
        ssh_free(answer);
        ssh_pkt_release(p);
        ssh_note_event(ssh, "%s", "SSH agent gave no signature: key refused");
        // The key file's own copy may still sign where the agent would not.
        if (s->agent_key_is_match)
            s->agent_done = true;
        else
            AfterAgentKey(s);
        ChooseNext(ssh, s);
        return;
    }
    ssh_note_event(ssh, "%s", "Sending the agent's response");
    ssh2_add_signature(ssh, p, s->agent_key.blob, s->agent_key.blob_len, sig, siglen);
    ssh_free(answer);
    ssh2_send_packet(ssh, p);
    s->last_method = LAST_SIGNED;
    AfterAgentKey(s);
    s->state = UA_WAIT_REPLY;
}

void OfferKeyFile(ssh_conn* ssh, userauth_state* s) {
    s->tried_key_file = true;
    const char* type = nullptr;
    int typelen = 0;
    BlobType(s->file_blob, s->file_blob_len, &type, &typelen);
    const hostkey_alg* alg = SignatureAlg(ssh, type, typelen);
    ssh2_send_packet(ssh, PublicKeyRequest(s, false, alg, s->file_blob, s->file_blob_len));
    ssh_note_event(ssh, "%s", "Offered public key");
    s->state = UA_WAIT_FILE_OFFER;
}

// The server takes the key file's key: the private key is read again with the stored
// password and signs. A key that cannot be read now counts as refused (see SignWithAgent).
void SignWithKeyFile(ssh_conn* ssh, userauth_state* s) {
    ssh_note_event(ssh, "%s", "Offer of public key accepted");
    keyfile_error error{};
    ssh2_userkey* key = import_foreign_key(&ssh->cfg.key_file, ssh->owner->password, &error);
    int bloblen = 0;
    unsigned char* blob = key ? key->alg->write_public(key->data, &bloblen) : nullptr;
    if (!key || bloblen != s->file_blob_len ||
        std::memcmp(blob, s->file_blob, static_cast<size_t>(bloblen)) != 0) {
        char* out =
            ssh_printf("Unable to load private key (%s)\r\n", key ? "the key file changed" : error.text);
        ssh_user_write_text(ssh, out);
        ssh_free(out);
        ssh_free(blob);
        ssh2_userkey_free(key);
        s->last_method = LAST_FILE_OFFER;
        ChooseNext(ssh, s);
        return;
    }
    const char* type = nullptr;
    int typelen = 0;
    BlobType(blob, bloblen, &type, &typelen);
    const hostkey_alg* alg = SignatureAlg(ssh, type, typelen);
    ssh_pkt* p = PublicKeyRequest(s, true, alg, blob, bloblen);
    const std::vector<unsigned char> data = ssh2_userauth_signed_data(ssh, p);
    int siglen = 0;
    unsigned char* sig = alg->make_signature(key->data, data.data(), static_cast<int>(data.size()), &siglen);
    if (!sig) {
        ssh_user_write_text(ssh, "Unable to load private key (the key cannot sign)\r\n");
        ssh_pkt_release(p);
        ssh_free(blob);
        ssh2_userkey_free(key);
        s->last_method = LAST_FILE_OFFER;
        ChooseNext(ssh, s);
        return;
    }
    ssh2_add_signature(ssh, p, blob, bloblen, sig, siglen);
    ssh_free(sig);
    ssh_free(blob);
    ssh2_userkey_free(key);
    ssh2_send_packet(ssh, p);
    s->last_method = LAST_SIGNED;
    s->state = UA_WAIT_REPLY;
}

// Chooses and starts the next method from what the server's last failure listed.
void ChooseNext(ssh_conn* ssh, userauth_state* s) {
    const ssh2_auth_progress progress{s->agent_keys, s->agent_done, s->file_blob != nullptr,
                                      s->tried_key_file, s->kbd_refused};
    switch (ssh2_choose_auth_method(s->methods, progress)) {
    case SSH2_AUTH_AGENT_KEY:
        OfferAgentKey(ssh, s);
        return;
    case SSH2_AUTH_KEY_FILE:
        OfferKeyFile(ssh, s);
        return;
    case SSH2_AUTH_KEYBOARD:
        StartKeyboard(ssh, s);
        return;
    case SSH2_AUTH_PASSWORD:
        SendPassword(ssh, s);
        return;
    default:
        // Trying again cannot help: the server accepts nothing this client has, so the owner
        // gets a failure it does not retry (a retry loop would lock the account).
        ssh_disconnect_with_reason(ssh, nullptr, "No supported authentication methods available",
                                   SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, 1);
        sftp_throw(2, "Disconnected: %s", "No supported authentication methods available");
    }
}

// The top of the method loop with a reply in hand: success ends the login, a failure chooses
// the next method.
void OnReply(ssh_conn* ssh, userauth_state* s, ssh_pkt* pkt) {
    ssh2_userauth_banner_discard(ssh);
    if (pkt->type == SSH2_MSG_USERAUTH_SUCCESS) {
        ssh_note_event(ssh, "%s", "Access granted");
        s->authenticated = true;
        s->state = UA_DONE;
        ssh2_userauth_banner_stop(ssh);
        return;
    }
    if (pkt->type != SSH2_MSG_USERAUTH_FAILURE)
        ssh_abort_with(ssh, "Strange packet received during authentication: type %d", pkt->type);
    s->methods = ssh2_read_auth_failure(pkt, ssh->cfg.use_keyboard_interactive != 0);
    if (s->methods.partial_success) {
        ssh_user_write_text(ssh, "Further authentication required\r\n");
        ssh_note_event(ssh, "%s", "Further authentication required");
    } else if (s->last_method == LAST_FILE_OFFER) {
        ssh_user_write_text(ssh, "Server refused our key\r\n");
        ssh_note_event(ssh, "%s", "Server refused public key");
    } else if (s->last_method == LAST_AGENT_OFFER) {
        ssh_note_event(ssh, "%s", "Server refused public key");
    } else if (s->last_method == LAST_SIGNED || s->last_method == LAST_PASSWORD ||
               s->last_method == LAST_KBD) {
        ssh_user_write_text(ssh, "Access denied\r\n");
        ssh_note_event(ssh, "%s", "Access denied");
        if (s->last_method == LAST_PASSWORD && ssh->cfg.reask_user_name) {
            SendNone(ssh, s);
            return;
        }
    }
    ChooseNext(ssh, s);
}

} // namespace

bool ssh2_userauth_done(const ssh_conn* ssh) {
    const auto* s = static_cast<const userauth_state*>(ssh->do_ssh2_authconn_state);
    return s && s->authenticated;
}

int ssh2_userauth_protocol(ssh_conn* ssh, const unsigned char*, int, ssh_pkt* pkt) {
    userauth_state* s = State(ssh);
    switch (s->state) {
    case UA_START:
        if (ssh->cfg.skip_userauth) {
            SendServiceRequest(ssh, "ssh-connection");
            s->state = UA_WAIT_CONNECTION_SERVICE;
        } else {
            SendServiceRequest(ssh, "ssh-userauth");
            s->state = UA_WAIT_USERAUTH_SERVICE;
        }
        return 0;
    case UA_WAIT_USERAUTH_SERVICE:
        if (!pkt)
            return 0;
        s->service_accepted = pkt->type == SSH2_MSG_SERVICE_ACCEPT;
        if (!s->service_accepted) {
            SendServiceRequest(ssh, "ssh-connection");
            s->state = UA_WAIT_CONNECTION_SERVICE;
            return 0;
        }
        ssh2_userauth_banner_start(ssh);
        ReadKeyFile(ssh, s);
        ReadAgentKeys(ssh, s);
        SendNone(ssh, s);
        return 0;
    case UA_WAIT_CONNECTION_SERVICE:
        if (!pkt)
            return 0;
        if (pkt->type != SSH2_MSG_SERVICE_ACCEPT)
            ssh_abort_with(ssh, "%s", "Server refused service request");
        s->authenticated = true;
        s->state = UA_DONE;
        return 1;
    case UA_WAIT_REPLY:
        if (!pkt)
            return 0;
        OnReply(ssh, s, pkt);
        return s->state == UA_DONE ? 1 : 0;
    case UA_WAIT_KBD:
        if (!pkt)
            return 0;
        if (pkt->type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
            s->kbd_asked = true;
            AnswerInfoRequest(ssh, pkt);
            return 0;
        }
        if (!s->kbd_asked) {
            // Refused before any question: not a wrong answer, and not tried again.
            s->last_method = LAST_KBD_REFUSED;
            s->kbd_refused = true;
            if (pkt->type == SSH2_MSG_USERAUTH_FAILURE)
                ssh_note_event(ssh, "%s", "Keyboard-interactive authentication refused");
        }
        s->state = UA_WAIT_REPLY;
        OnReply(ssh, s, pkt);
        return s->state == UA_DONE ? 1 : 0;
    case UA_WAIT_PASSWORD:
        if (!pkt)
            return 0;
        if (pkt->type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ)
            RefusePasswordChange(ssh, pkt);
        s->state = UA_WAIT_REPLY;
        OnReply(ssh, s, pkt);
        return s->state == UA_DONE ? 1 : 0;
    case UA_WAIT_AGENT_OFFER:
        if (!pkt)
            return 0;
        if (pkt->type == SSH2_MSG_USERAUTH_PK_OK) {
            SignWithAgent(ssh, s);
            return 0;
        }
        AfterAgentKey(s);
        s->state = UA_WAIT_REPLY;
        OnReply(ssh, s, pkt);
        return s->state == UA_DONE ? 1 : 0;
    case UA_WAIT_FILE_OFFER:
        if (!pkt)
            return 0;
        if (pkt->type == SSH2_MSG_USERAUTH_PK_OK) {
            SignWithKeyFile(ssh, s);
            return 0;
        }
        s->last_method = LAST_FILE_OFFER;
        s->state = UA_WAIT_REPLY;
        OnReply(ssh, s, pkt);
        return s->state == UA_DONE ? 1 : 0;
    default:
        return 1;
    }
}
