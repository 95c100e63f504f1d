/*
 * Runs the server side of a SCRAM login as a phase machine over one ScramServerState. A
 * client-first message resets the state, the caller then supplies the user's keys, the
 * server-first text is built and kept, and a client-final message is parsed and its proof checked.
 * Parsing and checking are separate: ScramServerStep accepts a client-final message without
 * judging its proof, so a login counts only once ScramServerVerifyProof returns true. The texts
 * both sides sign are kept in the state, byte for byte. ScramDeriveKeys stands apart and computes
 * the keys from a password.
 */
#include "kr-server/core/scram.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-base64-checked.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

constexpr DWORD kRefused = 2;

// A negative newState leaves the phase as it is, so the message is refused but the exchange can go
// on; any other value moves the exchange to that phase. The result comes from NerFail, so callers
// return it directly.
bool Fail(ScramServerState& state, int32_t newState, const char16_t* text, DWORD& eErr, CStringW& sErr) {
    if (newState >= 0)
        state.m_nState = newState;
    return NerFail(eErr, sErr, kRefused, CStringW(text));
}

// Gives the caller no result to branch on, so code after it must cope with the condition being
// false.
void Expect(bool ok, int line, const char16_t* what) {
    if (!ok)
        NerAssertReport("scram", line, 0, what, 1);
}

} // namespace

// Undoes the escapes SCRAM uses for comma and equals sign: "a=2Cb" becomes "a,b". It is a single
// pass, so "=3D2C" gives "=2C" and is not decoded again. Any other "=" sequence, lower-case "=2c"
// included, is kept as it came.
CStringA ScramDecodeUserName(const CStringA& value) {
    CStringA out;
    const int n = value.GetLength();
    for (int i = 0; i < n; ++i) {
        if (value[i] == '=' && i + 2 < n) {
            const CStringA code = value.Mid(i, 3);
            if (code == "=2C") {
                out += ',';
                // Two here and one from the loop skip the three characters of the escape.
                i += 2;
                continue;
            }
            if (code == "=3D") {
                out += '=';
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

void ScramSelectHashes(ScramServerState& state, int32_t method) {
    Expect(method >= kScramSha256 && method <= kScramSha256Pbkdf2Sha512, __LINE__, u"ScramSelectHashes: method");
    state.m_nMethod = method;
    // A method outside 3 to 5 initialises the pair with 0, although m_nMethod keeps the value
    // given.
    state.m_hashes.Init(method >= kScramSha256 && method <= kScramSha256Pbkdf2Sha512 ? method : 0);
}

// Leaves m_nMethod and m_hashes alone; ScramSetUserInfo sets both anew before they are used in the
// next exchange.
void ScramReset(ScramServerState& state) {
    state.m_nState = enNotStarted;
    state.m_sUserName.Empty();
    state.m_sClientFirstBare.Empty();
    state.m_sClientNonce.Empty();
    state.m_sSalt.Empty();
    state.m_nIterations = 0;
    state.m_sServerKey.Empty();
    state.m_sStoredKey.Empty();
    state.m_sServerNonce.Empty();
    state.m_sNonce.Empty();
    state.m_sServerFirst.Empty();
    state.m_sClientFinalWithoutProof.Empty();
    state.m_sClientProof.Empty();
    state.m_sAuthMessage.Empty();
    state.m_provedClientNonces.clear();
}

// Tells the messages apart by the attributes present, not by the phase: n and r without p is
// client-first, p and r without n is client-final, and anything else fails the exchange. Unknown
// attributes are skipped, and of a repeated one the last counts.
bool ScramServerStep(ScramServerState& state, const CStringA& message, DWORD& eErr, CStringW& sErr) {
    CStringA first, n, r, p;
    bool hasN = false, hasR = false, hasP = false;
    int pos = 0;
    bool isFirst = true;
    const int length = message.GetLength();
    while (pos < length) {
        int comma = message.Find(",", pos);
        if (comma < 0)
            comma = length;
        const CStringA attribute = message.Mid(pos, comma - pos);
        pos = comma + 1;
        // The first attribute is kept whole because a client-final message opens with its channel
        // binding, which belongs to the signed text.
        if (isFirst)
            first = attribute;
        isFirst = false;
        if (attribute.StartsWith("n=")) {
            hasN = true;
            n = attribute.Mid(2);
        } else if (attribute.StartsWith("r=")) {
            hasR = true;
            r = attribute.Mid(2);
        } else if (attribute.StartsWith("p=")) {
            hasP = true;
            p = attribute.Mid(2);
        }
    }
    CStringA proof;
    if (hasP && !NerBase64DecodeChecked(p, proof))
        return Fail(state, enFailed, u"SCRAM Auth: bad request - bad base64 encoding", eErr, sErr);

    if (hasN && hasR && !hasP) {
        ScramReset(state);
        state.m_sUserName = ScramDecodeUserName(n);
        // Uses n as received, escapes included, since the client signed that form; the decoded
        // name would give another signature for a name with a comma.
        state.m_sClientFirstBare = "n=" + n + ",r=" + r;
        state.m_sClientNonce = r;
        state.m_nState = enClientFirstMessageReceived;
        return true;
    }
    if (!hasN && hasP && hasR) {
        if (state.m_nState == enNotStarted)
            return Fail(state, -1, u"SCRAM Auth: reauth", eErr, sErr);
        // Phases 3 to 6 pass, so a verified client may prove itself again. After a failure or a
        // rejected proof only a new client-first message helps.
        if (state.m_nState < enSetUserInfo || state.m_nState > enClientProofVerified)
            return Fail(state, -1, u"SCRAM Auth: protocol error", eErr, sErr);
        CStringA clientNonce = state.m_sClientNonce;
        // A differing nonce is accepted if it still ends in the server's part. With client part
        // "abc" and "abcXYZ" stored, "defXYZ" gives serverNonce "XYZ" and clientNonce "def".
        if (!(r == state.m_sNonce)) {
            const CStringA serverNonce = state.m_sNonce.Mid(state.m_sClientNonce.GetLength());
            if (!r.EndsWith(serverNonce))
                return Fail(state, -1, u"SCRAM Auth: server nonce mismatch", eErr, sErr);
            clientNonce = r.Left(r.GetLength() - serverNonce.GetLength());
        }
        const auto& proved = state.m_provedClientNonces;
        if (std::find(proved.begin(), proved.end(), clientNonce) != proved.end())
            return Fail(state, -1, u"SCRAM Auth: replayed request", eErr, sErr);
        if (proved.size() >= kScramMaxProofsPerExchange)
            return Fail(state, -1, u"SCRAM Auth: reauth", eErr, sErr);
        // Both nonces change together, because the next renewal cuts the server's part out of
        // m_sNonce by the length of m_sClientNonce.
        state.m_sNonce = r;
        state.m_sClientNonce = clientNonce;
        state.m_sClientProof = proof;
        // Rebuilds the signed part: "c=biws,r=abcXYZ,p=..." gives "c=biws,r=abcXYZ".
        state.m_sClientFinalWithoutProof = first + ",r=" + r;
        state.m_nState = enClientFinalMessageReceived;
        return true;
    }
    return Fail(state, enFailed, u"SCRAM Auth: bad request", eErr, sErr);
}

// Belongs between the client-first message and ScramBuildServerFirst, which reads the salt, the
// count and the method set here.
void ScramSetUserInfo(ScramServerState& state, int32_t method, const CStringA& salt, int32_t iterations,
                      const CStringA& serverKey, const CStringA& storedKey) {
    Expect(state.m_nState == enClientFirstMessageReceived, __LINE__, u"ScramSetUserInfo: state");
    state.m_sSalt = salt;
    state.m_nIterations = iterations;
    state.m_sServerKey = serverKey;
    state.m_sStoredKey = storedKey;
    ScramSelectHashes(state, method);
    state.m_nState = enSetUserInfo;
}

CStringA ScramBuildServerFirst(ScramServerState& state, const CStringA& serverNonce) {
    Expect(state.m_nState == enSetUserInfo, __LINE__, u"ScramBuildServerFirst: state");
    CStringA sanitised = serverNonce;
    for (int i = 0; i < sanitised.GetLength(); ++i) {
        const unsigned c = static_cast<unsigned char>(sanitised[i]);
        // Maps each byte into the printable range 33 to 126, where printable characters stay the
        // same. Byte 0 gives 223, then 223 % 94 = 35, then 68, which is "D". A comma would end the
        // r= attribute early, so it becomes "~".
        char s = static_cast<char>(((c - 33u) & 0xFFu) % 94u + 33u);
        if (s == ',')
            s = '~';
        sanitised.SetAt(i, s);
    }
    state.m_sServerNonce = sanitised;
    state.m_sNonce = state.m_sClientNonce + sanitised;
    CStringA first;
    first.Format("r=%s,s=%s,i=%d", state.m_sNonce.GetString(), NerBase64Encode(state.m_sSalt).GetString(),
                 state.m_nIterations);
    if (state.m_nMethod == kScramSha256Pbkdf2Md5)
        first += ",o=pwdMD5";
    else if (state.m_nMethod == kScramSha256Pbkdf2Sha512)
        first += ",o=s256ps512";
    // The signature covers this exact text, so the caller must send it unchanged.
    state.m_sServerFirst = first;
    state.m_nState = enServerFirstMessageSent;
    return first;
}

// Empty when no digest is selected or the library call fails; callers take an empty result as
// failure.
CStringA ScramHash(const ScramServerState& state, const CStringA& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state.m_hashes.m_pMain == nullptr ||
        EVP_Digest(bytes.GetString(), static_cast<size_t>(bytes.GetLength()), digest, &length,
                   state.m_hashes.m_pMain, nullptr) != 1)
        return CStringA();
    return CStringA(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

CStringA ScramHmac(const ScramServerState& state, const CStringA& key, const CStringA& bytes) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state.m_hashes.m_pMain == nullptr ||
        HMAC(state.m_hashes.m_pMain, key.GetString(), key.GetLength(),
             reinterpret_cast<const unsigned char*>(bytes.GetString()), static_cast<size_t>(bytes.GetLength()),
             mac, &length) == nullptr)
        return CStringA();
    return CStringA(reinterpret_cast<const char*>(mac), static_cast<int>(std::min(length, 64u)));
}

// The client sends its key XORed with a signature only the stored key can produce. Applying the
// same XOR again recovers the client key (0x5A ^ 0x3C = 0x66), and its hash must equal the stored
// key.
bool ScramServerVerifyProof(ScramServerState& state, DWORD& eErr, CStringW& sErr) {
    if (state.m_nState != enClientFinalMessageReceived)
        return Fail(state, enFailed, u"SCRAM Auth: unexpected request", eErr, sErr);
    state.m_sAuthMessage = state.m_sClientFirstBare + "," + state.m_sServerFirst + "," +
                           state.m_sClientFinalWithoutProof;
    const CStringA signature = ScramHmac(state, state.m_sStoredKey, state.m_sAuthMessage);
    // The XOR below indexes the signature by the proof's length, so the two must be equally long.
    // An empty signature means the HMAC failed.
    if (signature.IsEmpty() || signature.GetLength() != state.m_sClientProof.GetLength())
        return Fail(state, enFailed, u"SCRAM Auth: signature length mismatch", eErr, sErr);
    CStringA clientKey = state.m_sClientProof;
    for (int i = 0; i < clientKey.GetLength(); ++i)
        clientKey.SetAt(i, static_cast<char>(clientKey[i] ^ signature[i]));
    const CStringA hashed = ScramHash(state, clientKey);
    if (hashed.GetLength() != state.m_sStoredKey.GetLength())
        return Fail(state, enFailed, u"SCRAM Auth: key length mismatch", eErr, sErr);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a key matched. It reads one length from both sides, hence the check before it.
    if (CRYPTO_memcmp(hashed.GetString(), state.m_sStoredKey.GetString(), static_cast<size_t>(hashed.GetLength())) !=
        0)
        return Fail(state, enClientProofRejected, u"Wrong password", eErr, sErr);
    // Entered only after the proof verified; ScramServerStep searches this list to refuse a
    // replay.
    state.m_provedClientNonces.push_back(state.m_sClientNonce);
    state.m_nState = enClientProofVerified;
    return true;
}

// The name is the client's claim from its first message. It is proved only in
// enClientProofVerified.
CStringA ScramGetUserName(const ScramServerState& state) {
    Expect(state.m_nState >= enClientFirstMessageReceived, __LINE__, u"ScramGetUserName: state");
    return state.m_sUserName;
}

bool ScramDeriveKeys(int32_t method, const CStringA& passwordUtf8, const CStringA& salt, int32_t iterations,
                     CStringA& saltedPassword, CStringA& clientKey, CStringA& storedKey, CStringA& serverKey) {
    if (method < kScramSha256 || method > kScramSha256Pbkdf2Sha512 || iterations <= 0)
        return false;
    // A throwaway state that only carries the digests ScramHmac and ScramHash read.
    ScramServerState keys;
    ScramSelectHashes(keys, method);
    const CStringA secret = method == kScramSha256Pbkdf2Md5 ? NerMd5Hex(passwordUtf8) : passwordUtf8;
    const int saltedLength = keys.m_hashes.m_nSecondSize;
    unsigned char salted[EVP_MAX_MD_SIZE];
    if (PKCS5_PBKDF2_HMAC(secret.GetString(), secret.GetLength(),
                          reinterpret_cast<const unsigned char*>(salt.GetString()), salt.GetLength(), iterations,
                          keys.m_hashes.m_pSecond, saltedLength, salted) != 1)
        return false;
    saltedPassword = CStringA(reinterpret_cast<const char*>(salted), saltedLength);
    // Wipes the stack copy only; the caller still holds the salted password and must take care of
    // it.
    OPENSSL_cleanse(salted, sizeof salted);
    clientKey = ScramHmac(keys, saltedPassword, "Client Key");
    storedKey = ScramHash(keys, clientKey);
    serverKey = ScramHmac(keys, saltedPassword, "Server Key");
    return !clientKey.IsEmpty() && !storedKey.IsEmpty() && !serverKey.IsEmpty();
}

} // namespace NER
