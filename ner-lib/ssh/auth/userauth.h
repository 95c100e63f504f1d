// The SSH-2 user authentication (RFC 4252): the service request, the "none" request, then the
// SSH agent's keys, the key file's key, keyboard-interactive (RFC 4256) and password in the
// login's order, every question answered by the stored credentials. RSA keys sign with the
// SHA-2 algorithm the server lists (RFC 8332), else with SHA-1. A key the server accepted but
// that cannot be signed counts as refused. A resumable step function: it returns after each
// request it sends and goes on when the reply arrives.
//
// Not here: the connection protocol that follows the login.
//
// Threads: the thread that drives the connection.
#pragma once

struct ssh_conn;
struct ssh_pkt;

// The layer routine for ssh_session_layer.ssh2_authconn: 1 once the user is logged in.
int ssh2_userauth_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
// Whether the connection's user is logged in.
bool ssh2_userauth_done(const ssh_conn* ssh);
