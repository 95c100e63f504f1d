// The SSH-1 login (protocol 1.5): the server's two RSA keys and the host-key check, the session
// key sent under both keys, the session cipher, the user name, then the SSH agent's SSH-1 keys
// (RSA challenges the agent answers) and the password from the stored credentials, with the
// IGNORE packets that hide its length where the server takes them. A resumable step function
// like the SSH-2 login. Key files are not read for SSH-1 (no reader of the SSH-1 key file
// exists here): a configured one is reported as unusable and the login goes on without it.
//
// Threads: the thread that drives the connection.
#pragma once

struct ssh_conn;
struct ssh_pkt;

// The layer routine for ssh_session_layer.ssh1_login: 1 once the user is logged in.
int ssh1_login_protocol(ssh_conn* ssh, const unsigned char* in, int inlen, ssh_pkt* pkt);
// Whether the connection's SSH-1 user is logged in.
bool ssh1_login_done(const ssh_conn* ssh);
