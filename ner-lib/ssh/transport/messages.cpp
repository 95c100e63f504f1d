// The names of message numbers, the transport messages DISCONNECT, IGNORE, DEBUG and
// UNIMPLEMENTED, the end-of-file signal of the session, and the two ways a connection ends.
#include <cstring>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/transport/ssh-hooks.h"
#include "ssh/transport/ssh-internal.h"

namespace {

struct NumberName {
    int n;
    const char* name;
};

const NumberName kSsh1Names[] = {
    {1, "SSH1_MSG_DISCONNECT"},
    {2, "SSH1_SMSG_PUBLIC_KEY"},
    {3, "SSH1_CMSG_SESSION_KEY"},
    {4, "SSH1_CMSG_USER"},
    {6, "SSH1_CMSG_AUTH_RSA"},
    {7, "SSH1_SMSG_AUTH_RSA_CHALLENGE"},
    {8, "SSH1_CMSG_AUTH_RSA_RESPONSE"},
    {9, "SSH1_CMSG_AUTH_PASSWORD"},
    {10, "SSH1_CMSG_REQUEST_PTY"},
    {11, "SSH1_CMSG_WINDOW_SIZE"},
    {12, "SSH1_CMSG_EXEC_SHELL"},
    {13, "SSH1_CMSG_EXEC_CMD"},
    {14, "SSH1_SMSG_SUCCESS"},
    {15, "SSH1_SMSG_FAILURE"},
    {16, "SSH1_CMSG_STDIN_DATA"},
    {17, "SSH1_SMSG_STDOUT_DATA"},
    {18, "SSH1_SMSG_STDERR_DATA"},
    {19, "SSH1_CMSG_EOF"},
    {20, "SSH1_SMSG_EXIT_STATUS"},
    {21, "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION"},
    {22, "SSH1_MSG_CHANNEL_OPEN_FAILURE"},
    {23, "SSH1_MSG_CHANNEL_DATA"},
    {24, "SSH1_MSG_CHANNEL_CLOSE"},
    {25, "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION"},
    {27, "SSH1_SMSG_X11_OPEN"},
    {28, "SSH1_CMSG_PORT_FORWARD_REQUEST"},
    {29, "SSH1_MSG_PORT_OPEN"},
    {30, "SSH1_CMSG_AGENT_REQUEST_FORWARDING"},
    {31, "SSH1_SMSG_AGENT_OPEN"},
    {32, "SSH1_MSG_IGNORE"},
    {33, "SSH1_CMSG_EXIT_CONFIRMATION"},
    {34, "SSH1_CMSG_X11_REQUEST_FORWARDING"},
    {35, "SSH1_CMSG_AUTH_RHOSTS_RSA"},
    {36, "SSH1_MSG_DEBUG"},
    {37, "SSH1_CMSG_REQUEST_COMPRESSION"},
    {39, "SSH1_CMSG_AUTH_TIS"},
    {40, "SSH1_SMSG_AUTH_TIS_CHALLENGE"},
    {41, "SSH1_CMSG_AUTH_TIS_RESPONSE"},
    {70, "SSH1_CMSG_AUTH_CCARD"},
    {71, "SSH1_SMSG_AUTH_CCARD_CHALLENGE"},
    {72, "SSH1_CMSG_AUTH_CCARD_RESPONSE"},
};

const NumberName kSsh2Names[] = {
    {1, "SSH2_MSG_DISCONNECT"},
    {2, "SSH2_MSG_IGNORE"},
    {3, "SSH2_MSG_UNIMPLEMENTED"},
    {4, "SSH2_MSG_DEBUG"},
    {5, "SSH2_MSG_SERVICE_REQUEST"},
    {6, "SSH2_MSG_SERVICE_ACCEPT"},
    {20, "SSH2_MSG_KEXINIT"},
    {21, "SSH2_MSG_NEWKEYS"},
    {50, "SSH2_MSG_USERAUTH_REQUEST"},
    {51, "SSH2_MSG_USERAUTH_FAILURE"},
    {52, "SSH2_MSG_USERAUTH_SUCCESS"},
    {53, "SSH2_MSG_USERAUTH_BANNER"},
    {80, "SSH2_MSG_GLOBAL_REQUEST"},
    {81, "SSH2_MSG_REQUEST_SUCCESS"},
    {82, "SSH2_MSG_REQUEST_FAILURE"},
    {90, "SSH2_MSG_CHANNEL_OPEN"},
    {91, "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION"},
    {92, "SSH2_MSG_CHANNEL_OPEN_FAILURE"},
    {93, "SSH2_MSG_CHANNEL_WINDOW_ADJUST"},
    {94, "SSH2_MSG_CHANNEL_DATA"},
    {95, "SSH2_MSG_CHANNEL_EXTENDED_DATA"},
    {96, "SSH2_MSG_CHANNEL_EOF"},
    {97, "SSH2_MSG_CHANNEL_CLOSE"},
    {98, "SSH2_MSG_CHANNEL_REQUEST"},
    {99, "SSH2_MSG_CHANNEL_SUCCESS"},
    {100, "SSH2_MSG_CHANNEL_FAILURE"},
};

// The numbers whose meaning depends on the exchange or the login.
struct ContextName {
    int ctx;
    int n;
    const char* name;
};

const ContextName kSsh2ContextNames[] = {
    {SSH2_PKTCTX_DHGROUP, 30, "SSH2_MSG_KEXDH_INIT"},
    {SSH2_PKTCTX_DHGROUP, 31, "SSH2_MSG_KEXDH_REPLY"},
    {SSH2_PKTCTX_DHGEX, 34, "SSH2_MSG_KEX_DH_GEX_REQUEST_NEW"},
    {SSH2_PKTCTX_DHGEX, 31, "SSH2_MSG_KEX_DH_GEX_GROUP"},
    {SSH2_PKTCTX_DHGEX, 32, "SSH2_MSG_KEX_DH_GEX_INIT"},
    {SSH2_PKTCTX_DHGEX, 33, "SSH2_MSG_KEX_DH_GEX_REPLY"},
    {SSH2_PKTCTX_PUBLICKEY, 60, "SSH2_MSG_USERAUTH_PK_OK"},
    {SSH2_PKTCTX_PASSWORD, 60, "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ"},
    {SSH2_PKTCTX_KBDINTER, 60, "SSH2_MSG_USERAUTH_INFO_REQUEST"},
    {SSH2_PKTCTX_KBDINTER, 61, "SSH2_MSG_USERAUTH_INFO_RESPONSE"},
};

const char* const kDisconnectReasons[] = {
    "host not allowed to connect",
    "protocol error",
    "key exchange failed",
    "host authentication failed",
    "MAC error",
    "compression error",
    "service not available",
    "protocol version not supported",
    "host key not verifiable",
    "connection lost",
    "by application",
    "too many connections",
    "auth cancelled by user",
    "no more auth methods available",
    "illegal user name",
};

template <size_t N>
const char* Lookup(const NumberName (&table)[N], int n) {
    for (const NumberName& e : table)
        if (e.n == n)
            return e.name;
    return "unknown";
}

} // namespace

const char* ssh1_message_name(int type) {
    return Lookup(kSsh1Names, type);
}

const char* ssh2_message_name(int pkt_ctx, int type) {
    for (const ContextName& e : kSsh2ContextNames)
        if ((pkt_ctx & e.ctx) && e.n == type)
            return e.name;
    return Lookup(kSsh2Names, type);
}

const char* ssh2_disconnect_reason_text(int code) {
    if (code < 1 || code > 15)
        return nullptr;
    return kDisconnectReasons[code - 1];
}

void ssh_send_special(ssh_conn* ssh, int code) {
    if (!ssh || code != SSH_SPECIAL_EOF || ssh->conn_state == SSH_STATE_CLOSED)
        return;
    if (ssh->conn_state != SSH_STATE_SESSION) {
        ssh->eof_needed = 1;
        return;
    }
    if (ssh->proto_version == 1) {
        ssh1_write_packet(ssh, ssh1_pkt_new(SSH1_CMSG_EOF));
    } else if (ssh->mainchan) {
        ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_CHANNEL_EOF);
        ssh_pkt_add_u32(pkt, ssh->mainchan->remoteid);
        ssh2_send_packet(ssh, pkt);
    }
    ssh->send_ok = 0;
    ssh_note_event(ssh, "Sent EOF message");
}

void ssh_disconnect_with_reason(ssh_conn* ssh, const char* client_reason, const char* wire_reason, int code,
                                int clean_exit) {
    const char* shown = client_reason ? client_reason : wire_reason;
    char* text = shown ? ssh_printf("Disconnected: %s", shown) : ssh_strdup("Disconnected");
    struct FreeText {
        char* p;
        ~FreeText() { ssh_free(p); }
    } freeText{text};
    if (wire_reason && ssh->conn_state != SSH_STATE_CLOSED) {
        if (ssh->proto_version == 1) {
            ssh_pkt* pkt = ssh1_pkt_new(SSH1_MSG_DISCONNECT);
            ssh_pkt_add_string(pkt, wire_reason);
            ssh1_write_packet(ssh, pkt);
        } else if (ssh->proto_version == 2) {
            ssh_pkt* pkt = ssh2_pkt_new(SSH2_MSG_DISCONNECT);
            ssh_pkt_add_u32(pkt, static_cast<uint32_t>(code));
            ssh_pkt_add_string(pkt, wire_reason);
            ssh_pkt_add_string(pkt, "en");
            ssh2_send_packet_now(ssh, pkt);
        }
    }
    ssh->close_expected = 1;
    ssh->clean_exit = clean_exit;
    ssh_connection_closed(ssh, text);
}

void ssh_connection_closed(ssh_conn* ssh, const char* text) {
    ssh_conn_close(ssh);
    if (!text)
        text = ssh->close_expected ? "Server closed network connection"
                                   : "Server unexpectedly closed network connection";
    const bool quiet = ssh->close_expected && ssh->clean_exit;
    if (quiet && ssh->exitcode < 0)
        ssh->exitcode = 0;
    ssh_note_event(ssh, "%s", text);
    if (!quiet)
        sftp_throw(4, "%s", text);
}

void ssh2_on_disconnect(ssh_conn* ssh, ssh_pkt* pkt) {
    const int code = static_cast<int>(ssh_pkt_get_u32(pkt));
    const char* msg;
    int msglen;
    ssh_pkt_get_string(pkt, &msg, &msglen);
    if (!msg)
        msglen = 0;
    const char* reason = ssh2_disconnect_reason_text(code);
    char* unknown = reason ? nullptr : ssh_printf("Unknown reason %d", code);
    struct FreeText {
        char* p;
        ~FreeText() { ssh_free(p); }
    } freeText{unknown};
    ssh_abort_with(ssh, "Server disconnected: reason='%s' message='%.*s'", reason ? reason : unknown, msglen,
                   msg ? msg : "");
}

void ssh1_on_disconnect(ssh_conn* ssh, ssh_pkt* pkt) {
    const char* msg;
    int msglen;
    ssh_pkt_get_string(pkt, &msg, &msglen);
    if (!msg)
        msglen = 0;
    ssh_abort_with(ssh, "Server sent disconnect message:\n\"%.*s\"", msglen, msg ? msg : "");
}

namespace {

// The message string of a DEBUG packet as an event.
void NoteDebugMessage(ssh_conn* ssh, ssh_pkt* pkt) {
    const char* msg;
    int msglen;
    ssh_pkt_get_string(pkt, &msg, &msglen);
    if (!msg)
        msglen = 0;
    ssh_note_event(ssh, "Remote debug message: %.*s", msglen, msg ? msg : "");
}

} // namespace

void ssh2_on_debug(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_pkt_get_bool(pkt); // always-display: nothing is displayed here
    NoteDebugMessage(ssh, pkt);
}

void ssh1_on_debug(ssh_conn* ssh, ssh_pkt* pkt) {
    NoteDebugMessage(ssh, pkt);
}

void ssh_on_ignore(ssh_conn*, ssh_pkt*) {}

void ssh2_on_unexpected(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_pkt* reply = ssh2_pkt_new(SSH2_MSG_UNIMPLEMENTED);
    ssh_pkt_add_u32(reply, pkt->sequence);
    ssh2_send_packet_now(ssh, reply);
}

void ssh2_on_ext_info(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh->got_ext_info = 1;
    const uint32_t count = ssh_pkt_get_u32(pkt);
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = nullptr, *value = nullptr;
        int namelen = 0, valuelen = 0;
        ssh_pkt_get_string(pkt, &name, &namelen);
        ssh_pkt_get_string(pkt, &value, &valuelen);
        if (!name || !value)
            return;
        if (namelen != 15 || std::memcmp(name, "server-sig-algs", 15) != 0)
            continue;
        // A list too long for the field keeps its first whole names.
        int keep = valuelen;
        if (keep >= static_cast<int>(sizeof ssh->server_sig_algs)) {
            keep = static_cast<int>(sizeof ssh->server_sig_algs) - 1;
            while (keep > 0 && value[keep] != ',')
                --keep;
        }
        std::memcpy(ssh->server_sig_algs, value, static_cast<size_t>(keep));
        ssh->server_sig_algs[keep] = 0;
    }
}
