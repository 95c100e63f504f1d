// The settings of one SSH connection. The client keeps no settings on disk: the SFTP file system
// fills a record with the defaults here, changes a few fields for the side it connects, and hands
// it to the connection, which keeps its own copy for its whole life. The record is plain data,
// copied whole; texts are NUL-terminated inside their fields.
//
// The two preference lists (ciphers, key exchanges) hold every id of their mapping exactly once;
// id 0 is the WARN marker: what follows it is still offered, but choosing it is reported.
//
// Threads: a record belongs to whoever fills it, and then to one connection.
#pragma once

#include <cstdio>

constexpr int kSshCipherMax = 6;
constexpr int kSshKexMax = 10;

// Cipher family ids.
enum {
    CIPHER_WARN = 0,
    CIPHER_3DES = 1,
    CIPHER_BLOWFISH = 2,
    CIPHER_AES = 3,
    CIPHER_DES = 4,
    CIPHER_ARCFOUR = 5,
};

// Key-exchange family ids.
enum {
    KEX_WARN = 0,
    KEX_DHGROUP1 = 1,
    KEX_DHGROUP14 = 2,
    KEX_DHGROUP16 = 3,
    KEX_DHGROUP18 = 4,
    KEX_CURVE25519 = 5,
    KEX_ECDH_P256 = 6,
    KEX_ECDH_P384 = 7,
    KEX_ECDH_P521 = 8,
    KEX_DHGEX = 9,
};

// A private key file's name, held by value.
struct ssh_key_path {
    char path[260];
};

// Cuts the text after 259 characters.
ssh_key_path ssh_key_path_from_text(const char* text);
const char* ssh_key_path_text(const ssh_key_path* p);
bool ssh_key_path_is_empty(const ssh_key_path* p);
// Opens the named file with the C library's mode text; null when it cannot be opened.
FILE* ssh_key_path_open(const ssh_key_path* p, const char* mode);

struct ssh_settings {
    char primary_command[512];
    const char* primary_command_text; // used instead of primary_command when set
    const char* fallback_command;
    int no_terminal;
    int compress;
    int kex_order[kSshKexMax];
    int rekey_minutes;
    char rekey_data[16];
    int use_agent;
    int reask_user_name;
    int cipher_order[kSshCipherMax];
    ssh_key_path key_file;
    int protocol_preference; // 0 SSH-1 only, 1 SSH-1 preferred, 2 SSH-2 preferred, 3 SSH-2 only
    int allow_single_des;
    int skip_userauth;
    int allow_ssh1_tis_cryptocard;
    int use_keyboard_interactive;
    int primary_is_subsystem;
    int fallback_is_subsystem;
    int no_session_channel;
    char terminal_type[32];
    char terminal_speed[32];
    char terminal_modes[256]; // "name\tvalue" entries, each NUL-ended, an empty one last
    char user_name[100];
    // Server work-around switches: 0 always on, 1 always off, 2 decided from the server's
    // version.
    int workaround_v1_ignore;
    int workaround_v1_plain_password;
    int workaround_v1_no_rsa;
    int workaround_v2_hmac;
    int workaround_v2_key_derivation;
    int workaround_v2_rsa_padding;
    int workaround_v2_pk_session_id;
    int workaround_v2_no_rekey;
};

// One entry of a preference mapping.
struct ssh_pref_name {
    const char* name;
    int v;
};

// In table order: aes 3, blowfish 2, 3des 1, WARN 0, arcfour 5, des 4.
extern const ssh_pref_name ssh_cipher_names[kSshCipherMax];
// In table order: dh-gex-sha1 9, dh-group14-sha1 2, dh-group16-sha512 3, dh-group18-sha512 4,
// curve25519-sha256@libssh.org 5, the three NIST curves 6 to 8, dh-group1-sha1 1, WARN 0.
extern const ssh_pref_name ssh_kex_names[kSshKexMax];

// The default key-exchange preference text.
extern const char* const kSshDefaultKexText;

// Fills the zeroed record with the defaults; the source is always absent.
void ssh_settings_defaults(const void* source, ssh_settings* s);
// Zeroes the record, fills it with the defaults and returns it.
ssh_settings* ssh_settings_load_defaults(ssh_settings* s);
// The SFTP file system's entry: the source and the name are ignored.
ssh_settings* ssh_settings_load(const void* source, const char* name, ssh_settings* s);

// Writes exactly count ids: the pieces of the comma-separated text that name an entry (exact,
// case-sensitive, each id once), then every id of the mapping not yet taken, in table order.
void ssh_settings_parse_prefs(const char* text, const ssh_pref_name* mapping, int count, int* out);
// The entry's id, or -1.
int ssh_settings_lookup_name(const ssh_pref_name* mapping, int count, const char* name);
