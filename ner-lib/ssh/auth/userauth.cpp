#include "ssh/auth/userauth.h"

#include <cstring>
#include <string>

#include "ssh/auth/userauth-steps.h"
#include "ssh/base/prompt-list.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/login/credentials.h"
#include "ssh/transport/ssh-internal.h"

namespace {

enum {
    UA_START = 0,
    UA_WAIT_USERAUTH_SERVICE,
    UA_WAIT_CONNECTION_SERVICE,
    UA_WAIT_REPLY,    // the reply to the last request, at the top of the method loop
    UA_WAIT_KBD,      // the answer to a keyboard-interactive request or response
    UA_WAIT_PASSWORD, // the answer to a password request
    UA_DONE,
};

// What the last request was, for the texts of a failure.
enum { LAST_NONE = 0, LAST_PASSWORD = 4, LAST_KBD = 5, LAST_KBD_REFUSED = 6 };

constexpr int kUserNameSize = 100;

struct userauth_state {
    int state;
    int last_method;
    bool service_accepted;
    bool authenticated;
    bool kbd_refused;
    bool kbd_asked; // the current keyboard-interactive exchange got a question
    char user_name[kUserNameSize];
};

userauth_state* State(ssh_conn* ssh) {
    if (!ssh->do_ssh2_authconn_state) {
        ssh->do_ssh2_authconn_state = ssh_alloc(1, sizeof(userauth_state));
        ssh->free_layer_states = [](ssh_conn* c) {
            if (c->do_ssh2_authconn_state)
                ssh_wipe(c->do_ssh2_authconn_state, sizeof(userauth_state));
            ssh_free(c->do_ssh2_authconn_state);
            c->do_ssh2_authconn_state = nullptr;
        };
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
        std::strncpy(s->user_name, ssh->cfg.user_name, kUserNameSize - 1);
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
    const ssh2_auth_methods m = ssh2_read_auth_failure(pkt, ssh->cfg.use_keyboard_interactive != 0);
    if (m.partial_success) {
        ssh_user_write_text(ssh, "Further authentication required\r\n");
        ssh_note_event(ssh, "%s", "Further authentication required");
    } else if (s->last_method == LAST_PASSWORD || s->last_method == LAST_KBD) {
        ssh_user_write_text(ssh, "Access denied\r\n");
        ssh_note_event(ssh, "%s", "Access denied");
        if (s->last_method == LAST_PASSWORD && ssh->cfg.reask_user_name) {
            SendNone(ssh, s);
            return;
        }
    }
    const ssh2_auth_progress progress{0, true, false, false, s->kbd_refused};
    switch (ssh2_choose_auth_method(m, progress)) {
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
    default:
        return 1;
    }
}
