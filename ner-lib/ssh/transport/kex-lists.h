// The algorithm families the key exchange offers, by the ids of the settings' preference lists,
// and the host-key, MAC and compression lists. Ciphers whose provider this build of OpenSSL
// cannot load are left out of what is offered.
//
// Threads: constant tables.
#pragma once

#include "ssh/cipher/cipher-alg.h"
#include "ssh/compress/zlib-stream.h"
#include "ssh/hash/hmac.h"
#include "ssh/keys/hostkey-alg.h"
#include "ssh/kex/kex-alg.h"

struct kex_family {
    int n;
    const kex_alg* const* list;
};

struct cipher_family {
    int n;
    const cipher_alg* const* list;
};

// The family of a settings id; null for an unknown id or the WARN marker.
const kex_family* ssh2_kex_family(int id);
const cipher_family* ssh2_cipher_family(int id);

// The host-key algorithms in the order offered: the RSA signatures of RFC 8332 first, so that a
// current server's RSA host key is reached, then the SHA-1 one and DSA.
constexpr int kSshHostKeyAlgCount = 8;
extern const hostkey_alg* const ssh2_hostkey_algs[kSshHostKeyAlgCount];
// The names in that order, as a refusal names them.
extern const char* const kSshHostKeyAlgText;

constexpr int kSshMacCount = 4;
extern const mac_alg* const ssh2_macs[kSshMacCount];
constexpr int kSshBuggyMacCount = 3;
extern const mac_alg* const ssh2_buggymacs[kSshBuggyMacCount];
