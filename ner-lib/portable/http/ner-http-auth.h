// Authentication challenges and credentials: the tokenizer of header parameter lists, the
// parser of WWW-Authenticate, Proxy-Authenticate and Authorization values, and the Digest
// answers of a connection.
//
// The parser splits a value into schemes (lower-cased name, the single data token of the
// blob-carrying schemes, the name=value parameters) and chooses the one scheme to answer. In
// challenge mode it chooses only among schemes this client can answer (Basic, Digest, NTLM,
// Passport), most preferred first; the system's own "nerauth" and "nermd5" have no client side
// here, and choosing them would fail every login to the own server that also offers Basic.
//
// Threads: the functions keep no state; a scheme set and a Digest session belong to their caller.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"

namespace NER {

constexpr int32_t kNerHttpAuthNone = 0;
constexpr int32_t kNerHttpAuthBasic = 1;
constexpr int32_t kNerHttpAuthDigest = 2;
constexpr int32_t kNerHttpAuthNtlm = 3;
constexpr int32_t kNerHttpAuthPassport = 6;
constexpr int32_t kNerHttpAuthNerMd5 = 8;
constexpr int32_t kNerHttpAuthNerAuth = 10;

struct NerHttpAuthScheme {
    CStringA m_sNameA; // lower case, trimmed
    CStringA m_sDataA; // the blob of ntlm, negotiate and kerberos; credentials of basic, nermd5
    CNerMap<CStringA, CStringA> m_params; // names as received, compared exactly
};

class NerHttpAuthSchemes : public CNerMap<CStringA, NerHttpAuthScheme> {};

// Reads the next token of a header parameter list from nPos on. Blanks and tabs between tokens
// are skipped; "," and ";" (and "=" when bEqualsIsToken) are tokens of their own; a quoted
// string is one token without its quotes and without escapes; any other run of characters is a
// word. At the end of the text bEnd is set and the token is empty.
void NerHttpNextParamToken(CStringA& sToken, const CStringA& sText, bool bEqualsIsToken, int& nPos,
                           bool& bEnd);

// Parses a challenge list (bCredentials false) or an Authorization value (bCredentials true)
// into schemes and chooses a kind (0 when none offered can be answered). False with kind 2 or
// 9 and a text for an empty or malformed value; the schemes read before the fault stay.
bool NerHttpParseAuthHeader(const CStringA& sValue, NerHttpAuthSchemes& schemes, int32_t& nKind,
                            bool bCredentials, DWORD& eErr, CStringW& sErr);

// The kind of a scheme name (any letter case): -1 for one this system never chooses.
int32_t NerHttpAuthKindOfScheme(const CStringA& sName);

// Appends sValue as the body of a quoted-string: backslash and double quote escaped.
void NerHttpAppendQuoted(CStringA& sOut, const CStringA& sValue);

} // namespace NER

using NER::kNerHttpAuthBasic;
using NER::kNerHttpAuthDigest;
using NER::kNerHttpAuthNerAuth;
using NER::kNerHttpAuthNerMd5;
using NER::kNerHttpAuthNone;
using NER::kNerHttpAuthNtlm;
using NER::kNerHttpAuthPassport;
using NER::NerHttpAppendQuoted;
using NER::NerHttpAuthKindOfScheme;
using NER::NerHttpAuthScheme;
using NER::NerHttpAuthSchemes;
using NER::NerHttpNextParamToken;
using NER::NerHttpParseAuthHeader;
