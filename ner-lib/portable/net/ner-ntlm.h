// NTLM version 1 over HTTP: the negotiate message (type 1) and the authenticate message
// (type 3) the client sends, and the server's challenge (type 2) it reads, each as the Base64
// text of an "NTLM" Authorization or Proxy-Authorization line.
//
// The authenticate message carries the NT response in both response fields. The LM response
// is never made: it is the DES of the upper-cased password in two 7-byte halves, and it gives
// away any password of up to 14 characters to a cheap search. Servers that speak NTLMv1 accept
// the NT response in the LM field. No NTLMv2, session security, signing or version field.
//
// Names longer than 512 UTF-16 units are refused (kind 6): no real domain or account name comes
// near it, and the message's offsets and lengths stay far inside their 16-bit fields.
//
// Threads: free functions without shared state; a challenge record belongs to its connection.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class NerHttpAuthSchemes;

constexpr int kNerNtlmMaxNameUnits = 512;

// The NTLM challenge of a server or a proxy: what the last type 2 message said.
struct NerNtlmChallenge {
    void Reset() { *this = NerNtlmChallenge(); }

    CStringW m_sTargetName;
    BYTE m_challenge[8] = {};
};

// The Base64 of the 32-byte negotiate message (always the same text).
CStringA& NerNtlmBuildType1(const NerNtlmChallenge& challenge, CStringA& sOut);

// Reads the challenge out of the data of the "ntlm" entry of the schemes: the server challenge,
// and the target name when its buffer lies within the message. "empty NTLM method" for no data,
// "returned Type2 is too short" below 32 bytes. Sets no error kind; the caller does.
bool NerNtlmParseType2(NerNtlmChallenge& challenge, const NerHttpAuthSchemes& schemes, CStringW& sErr);

// The Base64 of the authenticate message for a user id ("DOMAIN\user", "user@realm" or "user",
// which takes the challenge's target name as its domain) and password; empty for an empty user
// id. A domain, user or password over 512 units fails with kind 6.
bool NerNtlmBuildType3(const NerNtlmChallenge& challenge, CStringA& sOut, const CStringW& sUserId,
                       const CStringW& sPassword, DWORD& eErr, CStringW& sErr);

// The MD4 of the password's UTF-16LE bytes.
void NerNtlmNtHash(const CStringW& sPassword, uint8_t hash[16]);
// The three DES encryptions of the challenge under the hash spread over three keys.
void NerNtlmResponse(const uint8_t hash[16], const uint8_t challenge[8], uint8_t response[24]);

} // namespace NER

using NER::kNerNtlmMaxNameUnits;
using NER::NerNtlmBuildType1;
using NER::NerNtlmBuildType3;
using NER::NerNtlmChallenge;
using NER::NerNtlmNtHash;
using NER::NerNtlmParseType2;
using NER::NerNtlmResponse;
