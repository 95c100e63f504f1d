// The private key files the login reads: what kind a file is (from its first bytes) and the
// reader of OpenSSH's files, in both of their forms: the PEM files of OpenSSL ("-----BEGIN RSA
// PRIVATE KEY-----", DSA, PKCS#8, encrypted ones through OpenSSL's own PEM reader with the
// passphrase) and OpenSSH's own "openssh-key-v1" form, plain or encrypted with a key from
// bcrypt_pbkdf. RSA and DSA keys are read; a key of another type is refused with a text that
// names the types that are supported.
//
// A key file is the user's own, but its content is still checked before use: every length
// against what remains, the public part against the private one, the private numbers against
// each other, so that a damaged file gives an error, never a wrong signature or a read past
// its end. Buffers that held key material or a passphrase are wiped before release.
//
// Threads: no shared state.
#pragma once

#include "ssh/keys/hostkey-alg.h"
#include "ssh/settings/ssh-settings.h"

// What keyfile_detect_type finds.
enum {
    KEYFILE_UNREADABLE = 0,
    KEYFILE_NOT_A_KEY = 1,
    KEYFILE_SSH1 = 2,
    KEYFILE_OWN_SSH2 = 3, // the client's own SSH-2 form; no reader of it exists here
    KEYFILE_OPENSSH = 4,
    KEYFILE_OTHER_SSH2 = 5,
};

// A private key read from a file: its algorithm ("ssh-rsa" for every RSA key, whatever
// signature it later makes), the key and its comment (owned).
struct ssh2_userkey {
    const hostkey_alg* alg;
    void* data;
    char* comment;
};

// Why a read failed, as the login reports it.
enum {
    KEYFILE_LOAD_FAILED = 1,      // damaged or unreadable: "Unable to load private key (%s)"
    KEYFILE_WRONG_PASSPHRASE = 2, // encrypted and the passphrase does not open it
    KEYFILE_UNSUPPORTED_TYPE = 3, // a key of a type this client cannot use
};

struct keyfile_error {
    int reason;
    char text[200];
};

// The kind of the file from its first 32 bytes; a file shorter than that is no key.
int keyfile_detect_type(const ssh_key_path* path);
// The text of a kind in "Unable to use this key file (%s)".
const char* keyfile_type_text(int kind);

// Reads an OpenSSH key file (either form) with the passphrase (null or empty for none): the
// key, or null with the error filled.
ssh2_userkey* import_foreign_key(const ssh_key_path* path, const char* passphrase, keyfile_error* error);
// Reads the same from the file's bytes.
ssh2_userkey* import_openssh_key_text(const unsigned char* text, int len, const char* passphrase,
                                      keyfile_error* error);
void ssh2_userkey_free(ssh2_userkey* key);
