// The stored credentials that answer the login's questions, and the host-key check. The client
// never asks a person: every question is a prompt set answered from the password the file
// system stored on the connection's owner record, at most once per kind in a row, or declined,
// or the attempt ends. The owner's login status tells the file system above why an attempt ended.
//
// Threads: the thread that drives the owner's connection; no locks.
#pragma once

#include "ssh/base/prompt-list.h"
#include "ssh/link/ssh-link.h"

// 1 answered (the first prompt's answer holds the password), 0 declined. Throws SftpException
// code 2 for a question no stored credential answers. An answer buffer too small for the
// password is replaced by one of the password's size; the old one is wiped.
int get_userpass_input(sftp_ssh_link* owner, ssh_prompt_list* prompts, const unsigned char* pending,
                       int pending_len);
// Whether the set's name ends with "password" or "authentication", in any letter case.
bool prompt_asks_password(const ssh_prompt_list* prompts);

// The built-in host-key hook: 1 accept, 0 refuse, never later. With a pinned fingerprint on the
// owner the key must match it first (status 8 otherwise), and a key that matches is accepted
// and becomes the one stored for the host and port, replacing a key stored before under any type
// (status 9, or 2 when none was stored). Without a pin the store decides: a stored equal key is
// accepted, an unknown one stored and accepted (status 2) or, when the owner asks a person first
// (ask_new_host_key), refused (status 10) with the store unchanged, a changed one, or any key of
// the host and port under another type, refused (status 3) with the store unchanged. When the
// stored key differs, its fingerprint is left in the owner's stored_fingerprint.
// The words before the offered key's fingerprint in the failure texts of login status 3, 8 and
// 10; the fingerprint ends at the next blank, ";" or ",". The first-contact words are in the
// text of status 10 alone.
constexpr const char kSshOffersKeyMarker[] = "the server offers ";
constexpr const char kSshShownKeyMarker[] = "the SSH server's host key ";
constexpr const char kSshFirstContactMarker[] = "is not known on this computer yet";

// The failure text of login status 3: the changed-key text, the stored and the offered
// fingerprints, and how the offered key is accepted. A new text (ssh_free).
char* ssh_changed_key_text(const sftp_ssh_link* owner);
// The failure text of login status 8: the pinned and the shown fingerprint, and the side
// switch that sets the pin. A new text (ssh_free).
char* ssh_pin_refusal_text(const sftp_ssh_link* owner);
// The failure text of login status 10: the server met for the first time, the fingerprint of
// the key it offers, and how that key is accepted. A new text (ssh_free).
char* ssh_new_key_text(const sftp_ssh_link* owner);

int host_key_check(sftp_ssh_link* owner, void* frontend, const char* host, int port, const char* key_type,
                   const char* key_text, const char* fingerprint, const unsigned char* key_blob,
                   int key_blob_len, ssh_answer_fn answer, void* ctx);
