/*
 * Runs an SSH-1 session after the login: it asks for a terminal, then for compression, starts a
 * command or shell, and from then on carries input and output. ssh1_session_protocol is the entry
 * point, and do_ssh1_connection_crstate on the connection remembers between calls which reply is
 * awaited. Setup goes one request at a time, because a success or failure reply does not say what
 * it answers. Output, exit status and channel messages go to their own handlers through
 * packet_dispatch, filled on the first call. The entry point returns 0 during setup and 1 on calls
 * made after the command was started.
 */
#include "ssh/channel/ssh1-session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ssh/compress/zlib-stream.h"
#include "ssh/link/ssh-link.h"
#include "ssh/transport/ssh-conn.h"
#include "ssh/transport/ssh-internal.h"
#include "ssh/transport/ssh-messages.h"

namespace {

// CMSG messages go from client to server, SMSG the other way, and MSG in either direction. The
// values are the numbers on the wire and also index packet_dispatch.
enum {
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_CMSG_EXEC_CMD = 13,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_SMSG_EXITSTATUS = 20,
    SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
    SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
    SSH1_MSG_CHANNEL_DATA = 23,
    SSH1_MSG_CHANNEL_CLOSE = 24,
    SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_CMSG_REQUEST_COMPRESSION = 37,
};

// Where the session routine stands (ssh_conn.do_ssh1_connection_crstate).
enum { S1S_START = 0, S1S_WAIT_PTY, S1S_WAIT_COMPRESSION, S1S_RUNNING };

constexpr int kStdinPiece = 512;
constexpr int kOutputBacklogLimit = 32768;

// The terminal modes of RFC 4254 section 8 and their opcodes; the first 18 are characters.
struct TerminalMode {
    const char* name;
    unsigned char opcode;
};
// SendPtyRequest tells the two kinds of mode apart by position in kModes, not by opcode, so a
// character mode added to the table must go before INGPAR's group and raise this count.
constexpr int kCharacterModes = 18;
constexpr TerminalMode kModes[] = {
    {"INTR", 1},    {"QUIT", 2},    {"ERASE", 3},   {"KILL", 4},    {"EOF", 5},      {"EOL", 6},
    {"EOL2", 7},    {"START", 8},   {"STOP", 9},    {"SUSP", 10},   {"DSUSP", 11},   {"REPRINT", 12},
    {"WERASE", 13}, {"LNEXT", 14},  {"FLUSH", 15},  {"SWTCH", 16},  {"STATUS", 17},  {"DISCARD", 18},
    {"IGNPAR", 30}, {"PARMRK", 31}, {"INPCK", 32},  {"ISTRIP", 33}, {"INLCR", 34},   {"IGNCR", 35},
    {"ICRNL", 36},  {"IUCLC", 37},  {"IXON", 38},   {"IXANY", 39},  {"IXOFF", 40},   {"IMAXBEL", 41},
    {"ISIG", 50},   {"ICANON", 51}, {"XCASE", 52},  {"ECHO", 53},   {"ECHOE", 54},   {"ECHOK", 55},
    {"ECHONL", 56}, {"NOFLSH", 57}, {"TOSTOP", 58}, {"IEXTEN", 59}, {"ECHOCTL", 60}, {"ECHOKE", 61},
    {"PENDIN", 62}, {"OPOST", 70},  {"OLCUC", 71},  {"ONLCR", 72},  {"OCRNL", 73},   {"ONOCR", 74},
    {"ONLRET", 75}, {"CS7", 90},    {"CS8", 91},    {"PARENB", 92}, {"PARODD", 93},
};

// A character mode's value: "^X" a control character ("^?" DEL), a number, or the character.
unsigned char CharacterValue(const char* v) {
    if (v[0] == '^' && v[1]) {
        if (v[1] == '?')
            return 127;
        return static_cast<unsigned char>(v[1] & 0x1f);
    }
    // Base 0 accepts decimal, 0x and octal forms: "0x1c" is 28 and "010" is 8. A lone digit is
    // therefore a number, not its character, and an empty value falls through to 0.
    if (v[0] >= '0' && v[0] <= '9')
        return static_cast<unsigned char>(std::strtoul(v, nullptr, 0));
    return static_cast<unsigned char>(v[0]);
}

// Any non-zero leading number counts as true, so "2" and "-1" do; "no", "off" and unknown words
// parse as 0 and are false.
bool BooleanValue(const char* v) {
    return strcasecmp(v, "yes") == 0 || strcasecmp(v, "on") == 0 || strcasecmp(v, "true") == 0 ||
           std::strtol(v, nullptr, 10) != 0;
}

void SendPtyRequest(ssh_conn* ssh) {
    // The configured text gives the output speed first. A part that sscanf cannot read keeps its
    // default: "9600" alone changes ospeed and leaves ispeed at 38400.
    int ospeed = 38400, ispeed = 38400;
    std::sscanf(ssh->cfg.terminal_speed, "%d,%d", &ospeed, &ispeed);
    ssh_pkt* p = ssh1_pkt_new(SSH1_CMSG_REQUEST_PTY);
    ssh_pkt_add_string(p, ssh->cfg.terminal_type);
    ssh_pkt_add_u32(p, static_cast<uint32_t>(ssh->term_height));
    ssh_pkt_add_u32(p, static_cast<uint32_t>(ssh->term_width));
    ssh_pkt_add_u32(p, 0);
    ssh_pkt_add_u32(p, 0);
    // "name\tvalue" entries, each ended by a zero byte, an empty one last.
    const char* end = ssh->cfg.terminal_modes + sizeof ssh->cfg.terminal_modes;
    // The walk ends at the empty entry or at the end of the array, whichever comes first. An entry
    // without a tab, or with a name not in kModes, is left out of the request.
    for (const char* e = ssh->cfg.terminal_modes; e < end && *e; e += std::strlen(e) + 1) {
        const char* tab = std::strchr(e, '\t');
        if (!tab)
            continue;
        const size_t nameLen = static_cast<size_t>(tab - e);
        for (int i = 0; i < static_cast<int>(sizeof kModes / sizeof kModes[0]); ++i) {
            // The lengths are compared too, because strncmp alone would let a shortened name such
            // as "EO" match "EOF".
            if (std::strlen(kModes[i].name) != nameLen || std::strncmp(kModes[i].name, e, nameLen) != 0)
                continue;
            ssh_pkt_add_byte(p, kModes[i].opcode);
            ssh_pkt_add_byte(p,
                             i < kCharacterModes ? CharacterValue(tab + 1) : (BooleanValue(tab + 1) ? 1 : 0));
            break;
        }
    }
    // The two speeds carry 32-bit values, unlike the one-byte values of the modes above; the zero
    // byte after them ends the list.
    ssh_pkt_add_byte(p, 192);
    ssh_pkt_add_u32(p, static_cast<uint32_t>(ispeed));
    ssh_pkt_add_byte(p, 193);
    ssh_pkt_add_u32(p, static_cast<uint32_t>(ospeed));
    ssh_pkt_add_byte(p, 0);
    ssh1_write_packet(ssh, p);
    ssh->do_ssh1_connection_crstate = S1S_WAIT_PTY;
}

void OnPtyReply(ssh_conn* ssh, ssh_pkt* pkt) {
    if (pkt->type == SSH1_SMSG_SUCCESS) {
        int ospeed = 38400, ispeed = 38400;
        std::sscanf(ssh->cfg.terminal_speed, "%d,%d", &ospeed, &ispeed);
        ssh_note_event(ssh, "Allocated pty (ospeed %dbps, ispeed %dbps)", ospeed, ispeed);
    } else if (pkt->type == SSH1_SMSG_FAILURE) {
        // A refusal is not fatal: the caller goes on to AfterPty and the session runs without a
        // terminal.
        ssh_user_write_text(ssh, "Server refused to allocate pty\r\n");
    } else {
        ssh_abort_with(ssh, "%s", "Protocol confusion");
    }
}

void SendCompressionRequest(ssh_conn* ssh) {
    const ssh1_item items[] = {ssh1_item_int(6)};
    ssh1_send_list(ssh, SSH1_CMSG_REQUEST_COMPRESSION, items, 1);
    ssh->do_ssh1_connection_crstate = S1S_WAIT_COMPRESSION;
}

void OnCompressionReply(ssh_conn* ssh, ssh_pkt* pkt) {
    if (pkt->type == SSH1_SMSG_SUCCESS) {
        ssh_note_event(ssh, "%s", "Started compression");
        // Both directions compress from the message after this one on.
        ssh->ssh1_compression_on = 1;
        // StartCommand runs as soon as this handler returns, and its request is the first packet
        // sent with compression on, so both contexts are created here.
        ssh->cs_comp_ctx = sshz_compress_new();
        ssh_note_event(ssh, "%s", "Initialised zlib (RFC1950) compression");
        ssh->sc_comp_ctx = sshz_decompress_new();
        ssh_note_event(ssh, "%s", "Initialised zlib (RFC1950) decompression");
    } else if (pkt->type == SSH1_SMSG_FAILURE) {
        ssh_user_write_text(ssh, "Server refused to compress\r\n");
    } else {
        ssh_abort_with(ssh, "%s", "Protocol confusion");
    }
}

void StartCommand(ssh_conn* ssh) {
    const char* command =
        ssh->cfg.primary_command_text ? ssh->cfg.primary_command_text : ssh->cfg.primary_command;
    // SSH-1 has no subsystems: a subsystem is reached through the fallback command.
    if (ssh->cfg.primary_is_subsystem && ssh->cfg.fallback_command && *ssh->cfg.fallback_command) {
        command = ssh->cfg.fallback_command;
        ssh->fallback_cmd = 1;
    }
    // An empty command asks for the user's login shell instead.
    if (*command) {
        const ssh1_item items[] = {ssh1_item_str(command)};
        ssh1_send_list(ssh, SSH1_CMSG_EXEC_CMD, items, 1);
    } else {
        ssh1_send_list(ssh, SSH1_CMSG_EXEC_SHELL, nullptr, 0);
    }
    ssh_note_event(ssh, "%s", "Started session");
    ssh->conn_state = SSH_STATE_SESSION;
    ssh->do_ssh1_connection_crstate = S1S_RUNNING;
    // A resize or end of input noted during setup is passed on only now, after the request that
    // starts the command.
    if (ssh->size_needed)
        ssh_window_size(ssh, ssh->term_width, ssh->term_height);
    if (ssh->eof_needed)
        ssh_send_special(ssh, SSH_SPECIAL_EOF);
    ssh->send_ok = 1;
}

void OnOutputData(ssh_conn* ssh, ssh_pkt* pkt) {
    const char* data = nullptr;
    int len = 0;
    ssh_pkt_get_string(pkt, &data, &len);
    if (!data)
        ssh_abort_with(ssh, "%s", "Incoming terminal data packet was badly formed");
    const int backlog = ssh_deliver_to_owner(ssh->front_handle, pkt->type == SSH1_SMSG_STDERR_DATA ? 1 : 0,
                                             reinterpret_cast<const unsigned char*>(data), len);
    // The flag keeps the throttle from being raised again by each further packet while the backlog
    // stays high. A backlog of exactly 32768 does not trigger it.
    if (backlog > kOutputBacklogLimit && !ssh->v1_stdout_throttling) {
        ssh->v1_stdout_throttling = 1;
        ssh1_adjust_throttle(ssh, 1);
    }
}

void OnExitStatus(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh->exitcode = static_cast<int>(ssh_pkt_get_u32(pkt));
    ssh_note_event(ssh, "Server sent command exit status %d", ssh->exitcode);
    // The confirmation has to be queued before the disconnect, which ends the connection it
    // travels on.
    ssh1_send_list(ssh, SSH1_CMSG_EXIT_CONFIRMATION, nullptr, 0);
    ssh_disconnect_with_reason(ssh, nullptr, nullptr, 0, 1);
}

// The client opens no SSH-1 channels: a message about one finds none.
void OnChannelNone(ssh_conn*, ssh_pkt*) {}

// With no channels open, a close can only name one that does not exist, so it ends the connection,
// whereas the other channel messages are ignored.
void OnChannelClose(ssh_conn* ssh, ssh_pkt* pkt) {
    const int number = static_cast<int>(ssh_pkt_get_u32(pkt));
    ssh_abort_with(ssh, "Received CHANNEL_CLOSE%s for %s channel %d\n",
                   pkt->type == SSH1_MSG_CHANNEL_CLOSE ? "" : "_CONFIRMATION", "nonexistent", number);
}

// Success and failure replies are left out on purpose: ssh1_session_protocol takes them itself as
// pkt.
void InstallHandlers(ssh_conn* ssh) {
    ssh->packet_dispatch[SSH1_SMSG_STDOUT_DATA] = OnOutputData;
    ssh->packet_dispatch[SSH1_SMSG_STDERR_DATA] = OnOutputData;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_OPEN_CONFIRMATION] = OnChannelNone;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_OPEN_FAILURE] = OnChannelNone;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_CLOSE] = OnChannelClose;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION] = OnChannelClose;
    ssh->packet_dispatch[SSH1_MSG_CHANNEL_DATA] = OnChannelNone;
    ssh->packet_dispatch[SSH1_SMSG_EXITSTATUS] = OnExitStatus;
}

// After the terminal: compression when asked for, else the command.
void AfterPty(ssh_conn* ssh) {
    if (ssh->cfg.compress)
        SendCompressionRequest(ssh);
    else
        StartCommand(ssh);
}

void SendStdin(ssh_conn* ssh, const unsigned char* in, int inlen) {
    // Splits the input into one packet per piece: 1200 bytes go out as 512, 512 and 176.
    for (int at = 0; at < inlen; at += kStdinPiece) {
        const int n = inlen - at < kStdinPiece ? inlen - at : kStdinPiece;
        ssh_pkt* p = ssh1_pkt_new(SSH1_CMSG_STDIN_DATA);
        ssh_pkt_begin_string(p);
        ssh_pkt_add_string_bytes(p, in + at, n);
        ssh1_write_packet(ssh, p);
    }
}

} // namespace

int ssh1_session_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    switch (ssh->do_ssh1_connection_crstate) {
    case S1S_START:
        // Entered with the message that ended the login, which is not ours.
        InstallHandlers(ssh);
        if (!ssh->cfg.no_terminal)
            SendPtyRequest(ssh);
        else
            AfterPty(ssh);
        return 0;
    case S1S_WAIT_PTY:
        // A call without a message, such as one bringing local input, cannot be the awaited reply,
        // so the state stays as it is.
        if (!pkt)
            return 0;
        OnPtyReply(ssh, pkt);
        AfterPty(ssh);
        return 0;
    case S1S_WAIT_COMPRESSION:
        if (!pkt)
            return 0;
        OnCompressionReply(ssh, pkt);
        StartCommand(ssh);
        return 0;
    default:
        // No request is outstanding here, so a stray success or failure is tolerated, while any
        // other type that reaches this point aborts the connection.
        if (pkt) {
            if (pkt->type != SSH1_SMSG_SUCCESS && pkt->type != SSH1_SMSG_FAILURE)
                ssh_abort_with(ssh, "Strange packet received: type %d", pkt->type);
            return 1;
        }
        if (in && inlen > 0)
            SendStdin(ssh, in, inlen);
        return 1;
    }
}
