/*
 * Answers the login's questions from the one password stored on the link and decides whether the
 * server's host key is accepted. Both leave their outcome in the owner's login_status, which is
 * also memory: get_userpass_input reads it back to tell a first question from a repeated one.
 * host_key_check records the fingerprints from which the three text functions build their
 * messages, so it must have run before them.
 */
#include "ssh/login/credentials.h"

#include <cstring>
#include <strings.h>

#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"
#include "ssh/base/ssh-text.h"
#include "ssh/hostkeys/hostkey-store.h"

namespace {

// The length test comes first because the subtraction would otherwise point before the text. For
// "login password" and "password" the comparison starts at offset 14 - 8 = 6.
bool EndsWithNoCase(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// Puts the password into the first prompt's answer, growing the buffer to the password's size
// when the login made it smaller.
void Answer(sftp_ssh_link* owner, ssh_prompt* prompt) {
    const char* password = owner->password ? owner->password : "";
    const size_t len = std::strlen(password);
    // The terminator counts: 8 characters need 9 bytes, so a buffer of 8 is replaced and one of 9
    // is used as it is. The size must change together with the pointer.
    if (len + 1 > prompt->answer_size) {
        ssh_free(prompt->result); // wiped on release
        prompt->result = ssh_alloc_array<char>(len + 1);
        prompt->answer_size = len + 1;
    }
    std::memcpy(prompt->result, password, len);
    prompt->result[len] = 0;
}

} // namespace

bool prompt_asks_password(const ssh_prompt_list* prompts) {
    if (!prompts || !prompts->name)
        return false;
    return EndsWithNoCase(prompts->name, "password") || EndsWithNoCase(prompts->name, "authentication");
}

int get_userpass_input(sftp_ssh_link* owner, ssh_prompt_list* prompts, const unsigned char*, int) {
    ssh_prompt* first = prompts->n_prompts > 0 ? prompts->prompts[0] : nullptr;
    // Ends the buffer with a zero up front, since the declined and empty-passphrase paths write no
    // answer.
    if (first && first->result && first->answer_size > 0)
        first->result[first->answer_size - 1] = 0;
    const char* name = prompts->name ? prompts->name : "";
    ssh_debug_print("get_userpass_input: asked for '%s'", name);
    if (std::strcmp(name, "SSH key passphrase") == 0) {
        // The status still says that a passphrase was given, so this question means the last
        // answer did not work. A password question in between changes the status, and a passphrase
        // is then answered again.
        if (owner->login_status == SSH_LOGIN_PASSPHRASE_GIVEN) {
            owner->login_status = SSH_LOGIN_PASSPHRASE_REFUSED;
            return 0;
        }
        // An empty password leaves the answer as it came, yet the question still counts as
        // answered. The password branch below writes the empty text instead.
        if (first && owner->password && owner->password[0])
            Answer(owner, first);
        owner->login_status = SSH_LOGIN_PASSPHRASE_GIVEN;
        return 1;
    }
    if (prompt_asks_password(prompts)) {
        if (owner->login_status == SSH_LOGIN_PASSWORD_GIVEN) {
            owner->login_status = SSH_LOGIN_PASSWORD_REFUSED;
            return 0;
        }
        if (first)
            Answer(owner, first);
        owner->login_status = SSH_LOGIN_PASSWORD_GIVEN;
        return 1;
    }
    // Must not return: no value follows it for the caller.
    sftp_throw(2, "Server is asking for '%s' and we do not have it", name);
}

// The ";" directly behind the offered fingerprint ends it for a reader that searches for the
// marker, so keep one of the agreed separators there.
char* ssh_changed_key_text(const sftp_ssh_link* owner) {
    return ssh_printf(
        "The host key of this SSH server has changed. Login to this server using SSH client to make "
        "sure that this is still the same server. The key stored for it is %s, %s%s; if the server's key "
        "was changed on purpose, accept the new key by giving its fingerprint with the side switch "
        "/hostkey1= or /hostkey2= (krcli job-update <job> /hostkey2=<fingerprint>) or with krfstool "
        "/hostkey=<fingerprint> <url>",
        owner->stored_fingerprint[0] ? owner->stored_fingerprint : "(unreadable)", kSshOffersKeyMarker,
        owner->shown_fingerprint[0] ? owner->shown_fingerprint : "(none shown)");
}

// The pin is printed without a fallback because status 8 is set only when a pin exists.
char* ssh_pin_refusal_text(const sftp_ssh_link* owner) {
    return ssh_printf("%s%s is not the pinned %s; if the server's key was changed on purpose, give its new "
                      "fingerprint with the side switch /hostkey1= or /hostkey2= (krfstool: /hostkey=)",
                      kSshShownKeyMarker,
                      owner->shown_fingerprint[0] ? owner->shown_fingerprint : "(none shown)",
                      owner->pinned_fingerprint);
}

char* ssh_new_key_text(const sftp_ssh_link* owner) {
    return ssh_printf("The host key of this SSH server %s: %s%s; if it is the key the server's owner "
                      "names, accept it by giving its fingerprint with the side switch /hostkey1= or "
                      "/hostkey2= (krfstool: /hostkey=)",
                      kSshFirstContactMarker, kSshOffersKeyMarker,
                      owner->shown_fingerprint[0] ? owner->shown_fingerprint : "(none shown)");
}

int host_key_check(sftp_ssh_link* owner, void*, const char* host, int port, const char* key_type,
                   const char* key_text, const char*, const unsigned char* key_blob, int key_blob_len,
                   ssh_answer_fn, void*) {
    // Emptied first so that no fingerprint of an earlier check gets into this one's texts; without
    // a key blob the shown one stays empty and they print "(none shown)".
    owner->shown_fingerprint[0] = 0;
    owner->stored_fingerprint[0] = 0;
    if (key_blob && key_blob_len > 0)
        hostkey_sha256_fingerprint(key_blob, key_blob_len, owner->shown_fingerprint);
    const bool pinned = owner->pinned_fingerprint[0] != 0;
    // Tested before the store is consulted, so a key that misses the pin leaves the store
    // untouched even if it equals the stored key.
    if (pinned && !hostkey_fingerprint_matches(owner->pinned_fingerprint, owner->shown_fingerprint)) {
        owner->login_status = SSH_LOGIN_HOSTKEY_NOT_PINNED;
        return 0;
    }
    const int known = hostkey_store_lookup(host, port, key_type, key_text);
    // A match leaves login_status alone, so a password or passphrase already marked as given stays
    // marked.
    if (known == HOSTKEY_MATCH)
        return 1;
    // Read before the replacement below, after which the old key could no longer be reported.
    if (known == HOSTKEY_CHANGED)
        hostkey_store_stored_fingerprint(host, port, key_type, owner->stored_fingerprint);
    if (pinned) {
        // The key the user named wins over the one learned at first contact: after a re-key
        // the new pin is how the new key is accepted, so it becomes the stored one.
        hostkey_store_replace(host, port, key_type, key_text);
        // After a key change with a new pin, the first connection ends here with status 9; the
        // next one finds the key stored and returns at the match above.
        owner->login_status =
            known == HOSTKEY_CHANGED ? SSH_LOGIN_HOSTKEY_REPLACED : SSH_LOGIN_HOSTKEY_STORED;
        return 1;
    }
    if (known == HOSTKEY_UNKNOWN && owner->ask_new_host_key) {
        owner->login_status = SSH_LOGIN_HOSTKEY_UNKNOWN;
        return 0;
    }
    if (known == HOSTKEY_UNKNOWN) {
        hostkey_store_save(host, port, key_type, key_text);
        owner->login_status = SSH_LOGIN_HOSTKEY_STORED;
        return 1;
    }
    // Without a pin, any lookup result other than a match or an unknown key ends in refusal.
    owner->login_status = SSH_LOGIN_HOSTKEY_CHANGED;
    return 0;
}
