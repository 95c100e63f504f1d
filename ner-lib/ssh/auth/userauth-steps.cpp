#include "ssh/auth/userauth-steps.h"

#include <algorithm>
#include <cstring>

#include "ssh/transport/ssh-internal.h"

void ssh2_userauth_banner_start(ssh_conn* ssh) {
    byte_chain_clear(&ssh->banner);
    ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER] = &ssh2_on_userauth_banner;
}

void ssh2_userauth_banner_stop(ssh_conn* ssh) {
    ssh->packet_dispatch[SSH2_MSG_USERAUTH_BANNER] = nullptr;
    byte_chain_clear(&ssh->banner);
}

void ssh2_on_userauth_banner(ssh_conn* ssh, ssh_pkt* pkt) {
    if (byte_chain_size(&ssh->banner) > kSshBannerLimit)
        return;
    const char* text = nullptr;
    int len = 0;
    ssh_pkt_get_string(pkt, &text, &len);
    if (text && len > 0)
        byte_chain_add(&ssh->banner, text, static_cast<size_t>(len));
}

void ssh2_userauth_banner_discard(ssh_conn* ssh) {
    byte_chain_clear(&ssh->banner);
}

ssh2_auth_methods ssh2_read_auth_failure(ssh_pkt* pkt, bool use_keyboard_interactive) {
    ssh2_auth_methods m{};
    const char* list = nullptr;
    int len = 0;
    ssh_pkt_get_string(pkt, &list, &len);
    if (!list)
        return m;
    m.partial_success = ssh_pkt_get_bool(pkt) != 0;
    m.publickey = name_list_contains("publickey", list, len);
    m.password = name_list_contains("password", list, len);
    m.kbd = use_keyboard_interactive && name_list_contains("keyboard-interactive", list, len);
    return m;
}

ssh2_auth_next ssh2_choose_auth_method(const ssh2_auth_methods& methods, const ssh2_auth_progress& progress) {
    if (methods.publickey && !progress.agent_done && progress.agent_keys > 0)
        return SSH2_AUTH_AGENT_KEY;
    if (methods.publickey && progress.have_key_file && !progress.tried_key_file)
        return SSH2_AUTH_KEY_FILE;
    if (methods.kbd && !progress.kbd_refused)
        return SSH2_AUTH_KEYBOARD;
    if (methods.password)
        return SSH2_AUTH_PASSWORD;
    return SSH2_AUTH_NONE_LEFT;
}

std::vector<unsigned char> ssh2_userauth_signed_data(const ssh_conn* ssh, const ssh_pkt* request) {
    // Sized first and filled in place: the session id is at most its buffer, and an outgoing
    // packet keeps five bytes for the length and padding before its message number.
    const size_t idLen = static_cast<size_t>(
        std::clamp(ssh->v2_session_id_len, 0, static_cast<int>(sizeof ssh->v2_session_id)));
    const size_t prefix = (ssh->server_workarounds & BUG_SSH2_PK_SESSIONID) ? 0 : 4;
    const size_t body = request->length > 5 ? static_cast<size_t>(request->length - 5) : 0;
    std::vector<unsigned char> out(prefix + idLen + body);
    unsigned char* p = out.data();
    if (prefix != 0) {
        ssh_put_u32(p, static_cast<uint32_t>(idLen));
        p += prefix;
    }
    if (idLen != 0)
        std::memcpy(p, ssh->v2_session_id, idLen);
    if (body != 0)
        std::memcpy(p + idLen, request->data + 5, body);
    return out;
}
