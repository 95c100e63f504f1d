// The host keys this user has accepted: the registry key
// Software\Nerin Systems\Korvelan\SshHostKeys of the current user's hive (the platform's
// stand-in keeps it in 0600 files that change atomically; KR_PLATFORM_ROOT moves it). One value
// a host, port and key type, named "<type>@<port>:<host>" and holding the key in its text form.
//
// A host and port has one identity: once any key of it is stored, a key of another type is as
// much a change as another key of the same type, so a man in the middle cannot dodge the check
// by offering only a type the store holds nothing of.
//
// Threads: any thread; the registry serialises the writers.
#pragma once

enum { HOSTKEY_MATCH = 0, HOSTKEY_UNKNOWN = 1, HOSTKEY_CHANGED = 2 };

// HOSTKEY_MATCH when this exact key is stored for the host, port and type; HOSTKEY_CHANGED when
// another key is stored for them, or any key for the host and port under another type;
// HOSTKEY_UNKNOWN otherwise, also when the store cannot be opened.
int hostkey_store_lookup(const char* host, int port, const char* key_type, const char* key_text);
// Records the key, replacing what was there for the host, port and type; false when the store
// cannot be written.
bool hostkey_store_save(const char* host, int port, const char* key_type, const char* key_text);

// Records the key as the only one of the host and port: every key stored for them under any
// type goes. A key the user gives (a pinned fingerprint the server's key matches) replaces the
// one learned at first contact this way. False when the store cannot be written.
bool hostkey_store_replace(const char* host, int port, const char* key_type, const char* key_text);
// The SHA-256 fingerprint (as hostkey_sha256_fingerprint) of the key stored for the host and
// port, of key_type when one of that type is stored, else of another type; false, with out
// empty, when none is stored or its text cannot be read.
bool hostkey_store_stored_fingerprint(const char* host, int port, const char* key_type, char out[96]);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, as ssh-keygen -l prints it.
void hostkey_sha256_fingerprint(const unsigned char* blob, int len, char out[96]);
// Whether a pinned fingerprint names this one: the same text, a "SHA256:" prefix in any case
// and Base64 padding at its end allowed.
bool hostkey_fingerprint_matches(const char* pinned, const char* shown);
