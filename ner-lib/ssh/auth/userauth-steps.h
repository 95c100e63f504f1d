// The steps of the SSH-2 user authentication that stand on their own: the banner collector,
// the reading of a failure reply and the choice of the next method. The login routine strings
// them together; they keep no state of their own.
//
// Threads: the thread that drives the connection.
#pragma once

#include <cstdint>

#include <vector>

struct ssh_conn;
struct ssh_pkt;

// Banner text is collected only while the connection's banner chain holds at most this much;
// a banner that arrives beyond it is dropped, so a server cannot fill memory with banners.
constexpr uint32_t kSshBannerLimit = 0x20000;

// Empties the banner chain and installs the handler of SSH_MSG_USERAUTH_BANNER.
void ssh2_userauth_banner_start(ssh_conn* ssh);
// Removes the handler and empties the chain.
void ssh2_userauth_banner_stop(ssh_conn* ssh);
// The handler: appends the banner's text to the chain within the limit. Banners are never shown
// or logged.
void ssh2_on_userauth_banner(ssh_conn* ssh, ssh_pkt* pkt);
// Drops the banner text collected so far.
void ssh2_userauth_banner_discard(ssh_conn* ssh);

// What an SSH_MSG_USERAUTH_FAILURE says the server still accepts.
struct ssh2_auth_methods {
    bool publickey;
    bool password;
    bool kbd; // listed and keyboard-interactive switched on in the settings
    bool partial_success;
};

// Reads the method name-list and the partial-success flag of a failure reply. A list that is
// missing or runs past the packet counts as an empty list: no method is left.
ssh2_auth_methods ssh2_read_auth_failure(ssh_pkt* pkt, bool use_keyboard_interactive);

// The methods in the order they are tried.
enum ssh2_auth_next {
    SSH2_AUTH_AGENT_KEY,
    SSH2_AUTH_KEY_FILE,
    SSH2_AUTH_KEYBOARD,
    SSH2_AUTH_PASSWORD,
    SSH2_AUTH_NONE_LEFT,
};

// What the login has tried so far.
struct ssh2_auth_progress {
    int agent_keys; // agent keys still on offer (0 when the key file is not among them)
    bool agent_done;
    bool have_key_file; // a key file's public blob is loaded
    bool tried_key_file;
    bool kbd_refused;
};

// The next method to try: agent keys, the key file, keyboard-interactive, password, in that
// order, each only while the server lists it.
ssh2_auth_next ssh2_choose_auth_method(const ssh2_auth_methods& methods, const ssh2_auth_progress& progress);

// The data a public-key request signs (RFC 4252 section 7): the session identifier as an SSH
// string, or bare for a server with the session-identifier bug, then the request's payload from
// its message number to its end.
std::vector<unsigned char> ssh2_userauth_signed_data(const ssh_conn* ssh, const ssh_pkt* request);
