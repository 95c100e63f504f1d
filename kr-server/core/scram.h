// The server half of a SCRAM exchange (RFC 5802) with SHA-256, as NerAuth carries it. The
// server is handed the user's salt, iteration count, server key and stored key (never the
// password), sends salt and count with its nonce, and checks the client's proof against the
// stored key; it sends no server-final message: a proof that verifies authenticates the request.
// Messages here are the decoded texts; the Base64 around them is the caller's.
//
// A client that was verified may prove itself again with another client-final message, without
// a new server-first message, but only under a client nonce not proved before in the exchange
// (it renews its part in front of the server's): the same client-final message twice carries
// the same proof, so accepting it again would let anyone who saw it log in.
//
// Methods (the digests come from NerHashPair of the same kind):
//   3  SHA-256 exchange, PBKDF2-HMAC-SHA-256 over the password
//   4  SHA-256 exchange, PBKDF2-HMAC-SHA-256 over the MD5 of the password as 32 lower-case
//      hexadecimal digits (the form a user store that keeps MD5 hashes holds); ",o=pwdMD5"
//   5  SHA-256 exchange, PBKDF2-HMAC-SHA-512 with a 64-byte salted password; ",o=s256ps512"
//
// Threads: a state is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "portable/base/ner-string.h"
#include "portable/http/ner-hash-pair.h"
#include "platform/types.h"

namespace NER {

constexpr int32_t kScramSha256 = 3;
constexpr int32_t kScramSha256Pbkdf2Md5 = 4;
constexpr int32_t kScramSha256Pbkdf2Sha512 = 5;

enum ScramServerPhase : int32_t {
    enNotStarted = 0,
    enFailed = 1,
    enClientFirstMessageReceived = 2,
    enSetUserInfo = 3,
    enServerFirstMessageSent = 4,
    enClientFinalMessageReceived = 5,
    enClientProofVerified = 6,
    enClientProofRejected = 7,
};

// The most client nonces one exchange proves; past them the client starts a new exchange.
constexpr size_t kScramMaxProofsPerExchange = 256;

struct ScramServerState {
    int32_t m_nMethod = 0;
    NerHashPair m_hashes; // main: H and HMAC of the exchange; second: the key derivation's
    int32_t m_nState = enNotStarted;
    CStringA m_sUserName;
    CStringA m_sClientFirstBare;
    CStringA m_sClientNonce;
    CStringA m_sSalt;
    int32_t m_nIterations = 0;
    CStringA m_sServerKey;
    CStringA m_sStoredKey;
    CStringA m_sServerNonce;
    CStringA m_sNonce;
    CStringA m_sServerFirst;
    CStringA m_sClientFinalWithoutProof;
    CStringA m_sClientProof;
    CStringA m_sAuthMessage;
    std::vector<CStringA> m_provedClientNonces;
};

bool ScramServerStep(ScramServerState& state, const CStringA& message, DWORD& eErr, CStringW& sErr);
void ScramSetUserInfo(ScramServerState& state, int32_t method, const CStringA& salt, int32_t iterations,
                      const CStringA& serverKey, const CStringA& storedKey);
CStringA ScramBuildServerFirst(ScramServerState& state, const CStringA& serverNonce);
bool ScramServerVerifyProof(ScramServerState& state, DWORD& eErr, CStringW& sErr);
CStringA ScramGetUserName(const ScramServerState& state);
void ScramReset(ScramServerState& state);
CStringA ScramDecodeUserName(const CStringA& value);
void ScramSelectHashes(ScramServerState& state, int32_t method);
CStringA ScramHash(const ScramServerState& state, const CStringA& bytes);
CStringA ScramHmac(const ScramServerState& state, const CStringA& key, const CStringA& bytes);

// The keys a user store keeps for a password under a method (RFC 5802): the salted password is
// PBKDF2 with the method's key-derivation digest, client key HMAC(salted, "Client Key"), stored
// key H(client key), server key HMAC(salted, "Server Key"). False for an unknown method or a
// failing library call.
bool ScramDeriveKeys(int32_t method, const CStringA& passwordUtf8, const CStringA& salt, int32_t iterations,
                     CStringA& saltedPassword, CStringA& clientKey, CStringA& storedKey, CStringA& serverKey);

} // namespace NER

using NER::kScramMaxProofsPerExchange;
using NER::kScramSha256;
using NER::kScramSha256Pbkdf2Md5;
using NER::kScramSha256Pbkdf2Sha512;
using NER::ScramBuildServerFirst;
using NER::ScramDecodeUserName;
using NER::ScramDeriveKeys;
using NER::ScramGetUserName;
using NER::ScramHash;
using NER::ScramHmac;
using NER::ScramReset;
using NER::ScramSelectHashes;
using NER::ScramServerPhase;
using NER::enNotStarted;
using NER::enFailed;
using NER::enClientFirstMessageReceived;
using NER::enSetUserInfo;
using NER::enServerFirstMessageSent;
using NER::enClientFinalMessageReceived;
using NER::enClientProofVerified;
using NER::enClientProofRejected;
using NER::ScramServerState;
using NER::ScramServerStep;
using NER::ScramServerVerifyProof;
using NER::ScramSetUserInfo;
