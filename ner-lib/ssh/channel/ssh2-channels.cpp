/*
 * Runs the SSH-2 connection phase as a state machine that ssh2_authconn_protocol resumes with a
 * packet or with the owner's bytes. It goes from login to waiting for the session channel, then
 * for the command reply, then into the session. Replies reach it because their message types have
 * no handler; once the channel is confirmed, InstallSessionHandlers routes channel traffic through
 * packet_dispatch instead. Both paths share ssh->mainchan and the channel table. Outgoing bytes
 * wait in pending_output until the server's window lets ssh2_chan_try_send take them; incoming
 * data uses up local_window, which ssh2_chan_set_window refills.
 */
#include "ssh/channel/ssh2-channels.h"

#include <cstring>
#include <string>

#include "ssh/auth/ssh1-login.h"
#include "ssh/auth/userauth.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/channel/ssh1-session.h"
#include "ssh/transport/ssh-internal.h"

namespace {

// The connection phase's resume points (kept in do_ssh2_authconn_crstate).
enum { CP_LOGIN = 0, CP_WAIT_OPEN, CP_WAIT_COMMAND, CP_SESSION };

constexpr int kOpenFailAdministrativelyProhibited = 2;

// Reads a string field as text; empty when it cannot be read.
std::string StringField(ssh_pkt* pkt, bool* ok = nullptr) {
    const char* p = nullptr;
    int n = 0;
    ssh_pkt_get_string(pkt, &p, &n);
    if (ok)
        *ok = p != nullptr;
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

ssh_channel* FindChannel(ssh_conn* ssh, uint32_t id) {
    if (!ssh->channels)
        return nullptr;
    return static_cast<ssh_channel*>(find234(ssh->channels, &id, ssh_channelfind));
}

// Takes the id off the packet, so callers go on with the fields that follow it.
ssh_channel* FindFromPacket(ssh_conn* ssh, ssh_pkt* pkt) {
    return FindChannel(ssh, ssh_pkt_get_u32(pkt));
}

bool IsClosing(ssh_channel* chan) {
    return chan->closing != 0;
}

// The caller takes the channel out of ssh->channels first, as this leaves the table alone. Layer
// data goes before the channel, which holds both its pointer and the function that frees it.
void FreeChan(ssh_channel* chan) {
    byte_chain_clear(&chan->pending_output);
    if (chan->free_layer_data && chan->layer_data)
        chan->free_layer_data(chan->layer_data);
    ssh_free(chan);
}

// --- dispatch handlers ------------------------------------------------------------------------

void OnWindowAdjust(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_channel* chan = FindFromPacket(ssh, pkt);
    if (!chan || IsClosing(chan))
        return;
    ssh2_chan_state* st = ssh2_chan_of(chan);
    // The sum is made in 64 bits because two 32-bit values can pass the top: 0xFFFFFFF0 plus 0x20
    // would wrap to 0x10 and stall sending.
    const uint64_t grown = static_cast<uint64_t>(st->remote_window) + ssh_pkt_get_u32(pkt);
    // A window never exceeds 2^32 - 1 bytes; a server that adds past it is held at the top.
    st->remote_window = grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(grown);
    ssh2_chan_flush(ssh, chan);
}

void OnGlobalRequest(ssh_conn* ssh, ssh_pkt* pkt) {
    // The name is read just to get to the want-reply flag behind it.
    StringField(pkt);
    if (ssh_pkt_get_bool(pkt))
        ssh2_send_packet(ssh, ssh2_pkt_new(SSH2_MSG_REQUEST_FAILURE));
}

void OnChannelData(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_channel* chan = FindFromPacket(ssh, pkt);
    if (!chan)
        return;
    const bool extended = pkt->type == SSH2_MSG_CHANNEL_EXTENDED_DATA;
    // Extended data has a type code before its string; type 1 is standard error, and other types
    // are dropped.
    if (extended && ssh_pkt_get_u32(pkt) != 1)
        return;
    const char* data = nullptr;
    int len = 0;
    ssh_pkt_get_string(pkt, &data, &len);
    if (!data)
        return;
    ssh2_chan_state* st = ssh2_chan_of(chan);
    // A server that sends past the window it was given leaves nothing of it, not a wrapped count.
    const uint32_t n = static_cast<uint32_t>(len);
    st->local_window = n > st->local_window ? 0 : st->local_window - n;
    int backlog = 0;
    if (chan == ssh->mainchan)
        backlog = ssh_deliver_to_owner(ssh->front_handle, extended ? 1 : 0,
                                       reinterpret_cast<const unsigned char*>(data), len);
    // The owner's backlog is held back from the new window, so a slow owner slows the server. With
    // a backlog of 0x100000 the target is 0x300000; at 0x400000 or more no window is granted.
    if (backlog < static_cast<int>(kSshChanInitialWindow))
        ssh2_chan_set_window(ssh, chan, kSshChanInitialWindow - static_cast<uint32_t>(backlog));
}

void OnChannelEof(ssh_conn* ssh, ssh_pkt* pkt) {
    // The session's end comes with its CLOSE; an EOF alone changes nothing here.
    FindFromPacket(ssh, pkt);
}

void OnChannelClose(ssh_conn* ssh, ssh_pkt* pkt) {
    const uint32_t id = ssh_pkt_get_u32(pkt);
    ssh_channel* chan = FindChannel(ssh, id);
    // A channel still half open has no confirmed remoteid to answer with, so its close is an error
    // like that of an unknown one. The lines below use chan and rely on ssh_abort_with not
    // returning.
    if (!chan || ssh2_chan_of(chan)->half_open)
        ssh_abort_with(ssh, "Received CHANNEL_CLOSE for %s channel %d\n", chan ? "half-open" : "nonexistent",
                       static_cast<int>(id));
    // Cleared before the channel is freed; OnOwnerData would otherwise queue onto freed memory.
    if (chan == ssh->mainchan)
        ssh->mainchan = nullptr;
    // The close is answered unless the channel is already marked as closing. The answer needs
    // remoteid, so it is built before the channel is freed.
    if (chan->closing == 0) {
        ssh_pkt* reply = ssh2_pkt_new(SSH2_MSG_CHANNEL_CLOSE);
        ssh_pkt_add_u32(reply, chan->remoteid);
        ssh2_send_packet(ssh, reply);
    }
    remove234(ssh->channels, chan);
    FreeChan(chan);
    // Where the settings want a session channel, the last close ends the connection; without one
    // an empty table is normal.
    if (!ssh->cfg.no_session_channel && size234(ssh->channels) == 0)
        ssh_disconnect_with_reason(ssh, "All channels closed", nullptr, 0, 1);
}

void OnIgnoredOpenReply(ssh_conn*, ssh_pkt*) {}

// The rest of an "exit-signal" request: the standard layout (signal name, core flag, message,
// language) or the old numeric one (signal number, core flag, message, language).
void ReadExitSignal(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh->exitcode = 128;
    // The layouts are tried out on the raw bytes from savedpos, so the packet's read position
    // stays put until one has been chosen.
    const unsigned char* rest = pkt->data + pkt->savedpos;
    const int left = pkt->length - pkt->savedpos;
    // Whether strings at the offset run exactly to the end; the offset after them.
    auto strings_fit = [&](int at, int count) {
        for (int i = 0; i < count; ++i) {
            if (left - at < 4)
                return -1;
            const uint32_t n = ssh_get_u32(rest + at);
            // Comparing with what is left after the length word keeps a huge length from running
            // past the data or turning the offset negative.
            if (n > static_cast<uint32_t>(left - at - 4))
                return -1;
            at += 4 + static_cast<int>(n);
        }
        return at;
    };
    bool numeric_fits = false, standard_fits = false;
    if (left >= 4 && ssh_get_u32(rest) != 0) {
        // Offset 5 skips a four-byte number and the flag byte. Signal 15 with two empty strings is
        // 13 bytes: the offsets 5, 9, 13 fit as numeric, while 15 taken as a name length overruns.
        // TERM with two empty strings is 17 bytes: the name ends at 8, the flag at 9 and the
        // strings at 17, so it is standard.
        numeric_fits = left > 8 && strings_fit(5, 2) == left;
        const int after_name = strings_fit(0, 1);
        standard_fits = after_name >= 0 && after_name < left && strings_fit(after_name + 1, 2) == left;
    } else {
        standard_fits = true;
    }
    std::string signal, core, message;
    // When both layouts fit, or neither does, the details are left out of the event and the exit
    // code stays 128.
    if (numeric_fits != standard_fits) {
        if (numeric_fits) {
            const int number = static_cast<int>(ssh_pkt_get_u32(pkt));
            signal = " " + std::to_string(number);
            ssh->exitcode = 128 + number;
        } else {
            const std::string name = StringField(pkt);
            if (!name.empty())
                signal = " \"" + name + "\"";
        }
        if (ssh_pkt_get_bool(pkt))
            core = " (core dumped)";
        const std::string text = StringField(pkt);
        if (!text.empty())
            message = " (\"" + text + "\")";
    }
    ssh_note_event(ssh, "Server exited on signal%s%s%s", signal.c_str(), core.c_str(), message.c_str());
}

void OnChannelRequest(ssh_conn* ssh, ssh_pkt* pkt) {
    const uint32_t id = ssh_pkt_get_u32(pkt);
    const std::string type = StringField(pkt);
    const int want_reply = ssh_pkt_get_bool(pkt);
    ssh_channel* chan = FindChannel(ssh, id);
    if (!chan) {
        char* text = ssh_printf("Received channel request for nonexistent channel %d", static_cast<int>(id));
        // Frees the text on leaving the block, even if the disconnect throws.
        struct FreeText {
            char* p;
            ~FreeText() { ssh_free(p); }
        } freeText{text};
        ssh_disconnect_with_reason(ssh, text, text, SSH2_DISCONNECT_PROTOCOL_ERROR, 0);
        return;
    }
    int reply = SSH2_MSG_CHANNEL_FAILURE;
    if (chan == ssh->mainchan) {
        if (type == "exit-status") {
            ssh->exitcode = static_cast<int>(ssh_pkt_get_u32(pkt));
            ssh_note_event(ssh, "Server sent command exit status %d", ssh->exitcode);
            reply = SSH2_MSG_CHANNEL_SUCCESS;
        } else if (type == "exit-signal") {
            ReadExitSignal(ssh, pkt);
            reply = SSH2_MSG_CHANNEL_SUCCESS;
        }
    }
    if (want_reply) {
        ssh_pkt* r = ssh2_pkt_new(reply);
        ssh_pkt_add_u32(r, chan->remoteid);
        ssh2_send_packet(ssh, r);
    }
}

void OnChannelOpen(ssh_conn* ssh, ssh_pkt* pkt) {
    const std::string type = StringField(pkt);
    const uint32_t sender = ssh_pkt_get_u32(pkt);
    ssh_pkt_get_u32(pkt); // window
    ssh_pkt_get_u32(pkt); // maximum packet
    const char* reason = type == "auth-agent@openssh.com" ? "Agent forwarding is not enabled"
                                                          : "Unsupported channel type requested";
    ssh_pkt* r = ssh2_pkt_new(SSH2_MSG_CHANNEL_OPEN_FAILURE);
    ssh_pkt_add_u32(r, sender);
    ssh_pkt_add_u32(r, kOpenFailAdministrativelyProhibited);
    ssh_pkt_add_string(r, reason);
    ssh_pkt_add_string(r, "en");
    ssh2_send_packet(ssh, r);
    ssh_note_event(ssh, "Rejected channel open: %s", reason);
}

// --- set-up -----------------------------------------------------------------------------------

void OpenSession(ssh_conn* ssh) {
    // These two can arrive while the open still waits for its answer. The open replies get no
    // handler yet, because they have to fall through to ssh2_authconn_protocol.
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_WINDOW_ADJUST] = OnWindowAdjust;
    ssh->packet_dispatch[SSH2_MSG_GLOBAL_REQUEST] = OnGlobalRequest;
    if (ssh->cfg.no_session_channel)
        return;
    auto* chan = static_cast<ssh_channel*>(ssh_alloc(1, sizeof(ssh_channel)));
    std::memset(static_cast<void*>(chan), 0, sizeof *chan);
    byte_chain_init(&chan->pending_output);
    auto* st = static_cast<ssh2_chan_state*>(ssh_alloc(1, sizeof(ssh2_chan_state)));
    std::memset(st, 0, sizeof *st);
    st->half_open = 1;
    st->local_window = kSshChanInitialWindow;
    chan->layer_data = st;
    chan->free_layer_data = [](void* p) { ssh_free(p); };
    // Set before the insert, since FindChannel searches the table by it.
    chan->localid = ssh_channel_new_id(ssh);
    // In the table from the start, so that a connection that ends before the confirmation
    // frees it with the others.
    insert234(ssh->channels, chan);
    ssh->mainchan = chan;
    ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_CHANNEL_OPEN);
    ssh_pkt_add_string(p, "session");
    ssh_pkt_add_u32(p, chan->localid);
    ssh_pkt_add_u32(p, kSshChanInitialWindow);
    ssh_pkt_add_u32(p, kSshChanMaxPacket);
    ssh2_send_packet(ssh, p);
}

// Success and failure replies to channel requests get no handler here, so the command's answer
// still reaches OnCommandReply.
void InstallSessionHandlers(ssh_conn* ssh) {
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_DATA] = OnChannelData;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_EXTENDED_DATA] = OnChannelData;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_EOF] = OnChannelEof;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_CLOSE] = OnChannelClose;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN_CONFIRMATION] = OnIgnoredOpenReply;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN_FAILURE] = OnIgnoredOpenReply;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_REQUEST] = OnChannelRequest;
    ssh->packet_dispatch[SSH2_MSG_CHANNEL_OPEN] = OnChannelOpen;
}

// The command request for the primary command, or for the fallback once it is in use.
void RequestCommand(ssh_conn* ssh) {
    const char* text;
    int subsystem;
    if (ssh->fallback_cmd) {
        text = ssh->cfg.fallback_command ? ssh->cfg.fallback_command : "";
        subsystem = ssh->cfg.fallback_is_subsystem;
    } else {
        text = ssh->cfg.primary_command_text ? ssh->cfg.primary_command_text : ssh->cfg.primary_command;
        subsystem = ssh->cfg.primary_is_subsystem;
    }
    ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_CHANNEL_REQUEST);
    ssh_pkt_add_u32(p, ssh->mainchan->remoteid);
    if (subsystem) {
        ssh_pkt_add_string(p, "subsystem");
        // The reply asked for here is what moves CP_WAIT_COMMAND on; the exec and shell forms ask
        // for it as well.
        ssh_pkt_add_bool(p, 1);
        ssh_pkt_add_string(p, text);
    } else if (*text) {
        ssh_pkt_add_string(p, "exec");
        ssh_pkt_add_bool(p, 1);
        ssh_pkt_add_string(p, text);
    } else {
        ssh_pkt_add_string(p, "shell");
        ssh_pkt_add_bool(p, 1);
    }
    ssh2_send_packet(ssh, p);
}

// Reached from OnCommandReply once the command has started, or straight from BeginConnection when
// there is no session channel.
void StartSession(ssh_conn* ssh) {
    ssh->conn_state = SSH_STATE_SESSION;
    ssh->do_ssh2_authconn_crstate = CP_SESSION;
    if (ssh->size_needed)
        ssh_window_size(ssh, ssh->term_width, ssh->term_height);
    if (ssh->eof_needed)
        ssh_send_special(ssh, SSH_SPECIAL_EOF);
    if (ssh->mainchan)
        ssh->send_ok = 1;
}

// Starts the connection protocol right after the login.
void BeginConnection(ssh_conn* ssh) {
    ssh->conn_state = SSH_STATE_INTERMED;
    OpenSession(ssh);
    // OpenSession leaves mainchan null when the settings want no session channel, and then there
    // is no reply to wait for.
    if (!ssh->mainchan) {
        InstallSessionHandlers(ssh);
        StartSession(ssh);
        return;
    }
    ssh->do_ssh2_authconn_crstate = CP_WAIT_OPEN;
}

void OnOpenReply(ssh_conn* ssh, ssh_pkt* pkt) {
    ssh_channel* chan = ssh->mainchan;
    if (pkt->type != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION)
        ssh_abort_with(ssh, "%s", "Server refused to open a session");
    // The first field names the client's channel. The reads below must keep the message's order:
    // the server's id, its window, its largest packet.
    if (ssh_pkt_get_u32(pkt) != chan->localid)
        ssh_abort_with(ssh, "%s", "Server's channel confirmation cited wrong channel");
    ssh2_chan_state* st = ssh2_chan_of(chan);
    chan->remoteid = ssh_pkt_get_u32(pkt);
    st->half_open = 0;
    st->kind = 0;
    chan->closing = 0;
    st->remote_window = ssh_pkt_get_u32(pkt);
    st->remote_max_packet = ssh_pkt_get_u32(pkt);
    ssh_note_event(ssh, "%s", "Opened channel for session");
    // Installed before the command goes out, so output that arrives around its reply finds a
    // handler. remoteid is already set, which RequestCommand needs.
    InstallSessionHandlers(ssh);
    RequestCommand(ssh);
    ssh->do_ssh2_authconn_crstate = CP_WAIT_COMMAND;
}

void OnCommandReply(ssh_conn* ssh, ssh_pkt* pkt) {
    if (pkt->type == SSH2_MSG_CHANNEL_SUCCESS) {
        ssh_note_event(ssh, "%s", "Started a shell/command");
        StartSession(ssh);
        return;
    }
    if (pkt->type != SSH2_MSG_CHANNEL_FAILURE)
        ssh_abort_with(ssh, "Unexpected response to shell/command request: packet type %d", pkt->type);
    // The flag is set before the second request, so a refused fallback ends in the abort below
    // instead of another try. The state stays at CP_WAIT_COMMAND for the new reply.
    if (!ssh->fallback_cmd && ssh->cfg.fallback_command && *ssh->cfg.fallback_command) {
        ssh_note_event(ssh, "%s", "Primary command failed; attempting fallback");
        ssh->fallback_cmd = 1;
        RequestCommand(ssh);
        return;
    }
    ssh_abort_with(ssh, "%s", "Server refused to start a shell/command");
}

// The session: the owner's bytes go out on the session channel, then every channel is flushed.
void OnOwnerData(ssh_conn* ssh, const unsigned char* in, int inlen) {
    if (!ssh->mainchan || inlen <= 0)
        return;
    ssh2_chan_queue(ssh->mainchan, in, inlen);
    // Bytes beyond the server's window stay queued and go out from OnWindowAdjust.
    for (int i = 0; ssh->channels && i < size234(ssh->channels); ++i)
        ssh2_chan_flush(ssh, static_cast<ssh_channel*>(elemat234(ssh->channels, i)));
}

} // namespace

const ssh_session_layer ssh2_session_layer = {&ssh2_authconn_protocol, &ssh1_login_protocol,
                                              &ssh1_session_protocol};

ssh2_chan_state* ssh2_chan_of(ssh_channel* chan) {
    return chan ? static_cast<ssh2_chan_state*>(chan->layer_data) : nullptr;
}

void ssh2_chan_queue(ssh_channel* chan, const unsigned char* data, int len) {
    if (len > 0)
        byte_chain_add(&chan->pending_output, data, static_cast<size_t>(len));
}

// With 100000 bytes queued, a window of 40000 and a largest packet of 32768, this sends 32768 and
// then 7232, leaves the window at 0 and returns 60000. The channel must have its state record.
int ssh2_chan_try_send(ssh_conn* ssh, ssh_channel* chan) {
    ssh2_chan_state* st = ssh2_chan_of(chan);
    while (st->remote_window > 0 && byte_chain_size(&chan->pending_output) > 0) {
        // Each message carries as much as the window and the server's largest message allow,
        // gathered over the chain's blocks: a message per block would cost a packet, its MAC
        // and a send for every 512 bytes.
        size_t count = byte_chain_size(&chan->pending_output);
        if (count > st->remote_window)
            count = st->remote_window;
        if (count > st->remote_max_packet)
            count = st->remote_max_packet;
        if (count == 0)
            break; // a server that takes no bytes per message: nothing can go
        ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_CHANNEL_DATA);
        ssh_pkt_reserve(p, p->length + 4 + 4 + static_cast<int>(count));
        ssh_pkt_add_u32(p, chan->remoteid);
        // The blanked stretch runs to ssh_pkt_log_end below, so the channel number is logged and
        // the data is omitted.
        ssh_pkt_log_blank(p, PKTLOG_OMIT);
        ssh_pkt_begin_string(p);
        for (size_t left = count; left > 0;) {
            const void* block = nullptr;
            size_t n = 0;
            // Yields one block from the front; a message that ends inside a block leaves the rest
            // of it at the front of the queue.
            byte_chain_prefix(&chan->pending_output, &block, &n);
            if (n > left)
                n = left;
            ssh_pkt_add_string_bytes(p, block, static_cast<int>(n));
            byte_chain_consume(&chan->pending_output, n);
            left -= n;
        }
        ssh_pkt_log_end(p);
        ssh2_send_packet(ssh, p);
        st->remote_window -= static_cast<uint32_t>(count);
    }
    return static_cast<int>(byte_chain_size(&chan->pending_output));
}

void ssh2_chan_flush(ssh_conn* ssh, ssh_channel* chan) {
    if (!IsClosing(chan))
        ssh2_chan_try_send(ssh, chan);
}

void ssh2_chan_set_window(ssh_conn* ssh, ssh_channel* chan, uint32_t wanted) {
    if (IsClosing(chan))
        return;
    ssh2_chan_state* st = ssh2_chan_of(chan);
    // Waiting until less than half is left spares an adjust message per data packet. For a target
    // of 4194304, 2100000 left sends nothing, while 2000000 left grants 2194304 more. Doubling in
    // 64 bits cannot wrap.
    if (static_cast<uint64_t>(st->local_window) * 2 >= wanted)
        return;
    ssh_pkt* p = ssh2_pkt_new(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    ssh_pkt_add_u32(p, chan->remoteid);
    ssh_pkt_add_u32(p, wanted - st->local_window);
    ssh2_send_packet(ssh, p);
    st->local_window = wanted;
}

// Returns 0 until the session runs and 1 from then on.
int ssh2_authconn_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    if (ssh->do_ssh2_authconn_crstate == CP_LOGIN) {
        if (!ssh2_userauth_done(ssh) && !ssh2_userauth_protocol(ssh, in, inlen, pkt))
            return 0;
        if (!ssh2_userauth_done(ssh))
            return 0;
        // The packet that completes the login ends here and is not passed on as a reply to the
        // channel open.
        BeginConnection(ssh);
        return 0;
    }
    switch (ssh->do_ssh2_authconn_crstate) {
    case CP_WAIT_OPEN:
        if (pkt)
            OnOpenReply(ssh, pkt);
        return 0;
    case CP_WAIT_COMMAND:
        if (pkt)
            OnCommandReply(ssh, pkt);
        return 0;
    // The session state. Channel traffic has its handlers by now, so a packet that gets here was
    // not expected, for instance a second CHANNEL_SUCCESS.
    default:
        if (pkt)
            ssh_abort_with(ssh, "Strange packet received: type %d", pkt->type);
        if (in && inlen > 0)
            OnOwnerData(ssh, in, inlen);
        return 1;
    }
}
