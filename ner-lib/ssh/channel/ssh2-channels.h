// The SSH-2 connection protocol (RFC 4254) that follows the login: one "session" channel that
// starts the SFTP subsystem (or, when the server refuses it, the fallback command that runs an
// SFTP server), the owner's bytes carried over it within the server's window, and the client's
// own window kept open for bulk downloads. The client opens no other channel: every channel the
// server opens and every global request is refused.
//
// ssh2_authconn_protocol is the layer routine a connection's owner installs
// (ssh_session_layer.ssh2_authconn): the login runs first, the connection protocol once the user
// is in.
//
// Threads: the thread that drives the connection.
#pragma once

#include <cstdint>

#include "ssh/link/ssh-link.h"

struct ssh_conn;
struct ssh_pkt;
struct ssh_channel;

// The client's window when the channel opens, the largest data message it accepts, and the
// window the top-up restores.
constexpr uint32_t kSshChanInitialWindow = 0x400000;
constexpr uint32_t kSshChanMaxPacket = 0x4000;

// The channel layer's record of a channel, held behind ssh_channel.layer_data.
struct ssh2_chan_state {
    int kind;      // 0: the session channel
    int half_open; // the open is not yet confirmed
    uint32_t remote_window;
    uint32_t remote_max_packet;
    uint32_t local_window;
};

// The login, then the connection protocol: the routine for ssh_session_layer.ssh2_authconn.
int ssh2_authconn_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
// The layer record for an owner's link: ssh2_authconn_protocol, and for a server that speaks
// only SSH-1, the SSH-1 login and session.
extern const ssh_session_layer ssh2_session_layer;

// The channel layer's state of a channel (null for a channel without one).
ssh2_chan_state* ssh2_chan_of(ssh_channel* chan);
// Appends bytes to the channel's queue.
void ssh2_chan_queue(ssh_channel* chan, const unsigned char* data, int len);
// Sends from the queue as far as the server's window allows; the bytes still queued.
int ssh2_chan_try_send(ssh_conn* ssh, ssh_channel* chan);
// ssh2_chan_try_send unless the channel is closing.
void ssh2_chan_flush(ssh_conn* ssh, ssh_channel* chan);
// Tops the client's window up to wanted once it has fallen below half of it.
void ssh2_chan_set_window(ssh_conn* ssh, ssh_channel* chan, uint32_t wanted);
