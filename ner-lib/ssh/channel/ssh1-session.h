// The SSH-1 session that follows the SSH-1 login: a terminal when the settings want one,
// compression when they ask for it, then the command (for SFTP the fallback command that runs
// an SFTP server, since SSH-1 has no subsystems); the owner's bytes go out as standard input in
// pieces of at most 512 bytes, the command's output comes back to the owner, and its exit status
// is confirmed and ends the connection cleanly. SSH-1 has no channels the client opens: the
// channel messages a server sends find none.
//
// ssh1_session_protocol is the layer routine a connection's owner installs
// (ssh_session_layer.ssh1_session), beside ssh1_login_protocol.
//
// Threads: the thread that drives the connection.
#pragma once

struct ssh_conn;
struct ssh_pkt;

// Entered after the login with every packet that has no handler, and with the owner's bytes.
int ssh1_session_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
