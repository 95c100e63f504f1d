#include "portable/http/ner-http-auth.h"

#include <string_view>

#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Mixed into the client nonce so that it is not the nonce's plain MD5; no peer recomputes it.
constexpr const char* kCNonceSalt = "korvelan-digest-cnonce-mix-v01";

bool IsWordEnd(char ch, bool bEqualsIsToken) {
    return ch == ' ' || ch == '\t' || ch == '"' || ch == ',' || ch == ';' || (bEqualsIsToken && ch == '=');
}

template <class S>
bool HasLineBreakOrNul(const S& s) {
    for (int i = 0; i < s.GetLength(); ++i) {
        const auto ch = s[i];
        if (ch == '\r' || ch == '\n' || ch == '\0')
            return true;
    }
    return false;
}

CStringA ParamOf(const NerHttpAuthScheme& scheme, const char* pszName) {
    CStringA sValue;
    scheme.m_params.Lookup(CStringA(pszName), sValue);
    return sValue;
}

// Preference weights of the schemes a client may choose; -1 for one never chosen.
int WeightOfKind(int32_t nKind) {
    switch (nKind) {
    case kNerHttpAuthBasic:
        return 0;
    case kNerHttpAuthNerMd5:
        return 1;
    case kNerHttpAuthDigest:
        return 2;
    case kNerHttpAuthNtlm:
        return 3;
    case kNerHttpAuthPassport:
        return 6;
    case kNerHttpAuthNerAuth:
        return 9;
    default:
        return -1;
    }
}

void Fail(DWORD eKind, const char16_t* pszText, DWORD& eErr, CStringW& sErr) {
    eErr = eKind;
    sErr = pszText;
}

} // namespace

namespace {

// The text as a view, and a view made a string: the one allocation a kept value costs.
std::string_view ViewOf(const CStringA& text) {
    return std::string_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

CStringA StringOf(std::string_view view) {
    return CStringA(view.data(), static_cast<int>(view.size()));
}

// The tokenizer over a view: the token is a view into the text, so reading a value allocates
// nothing until the caller keeps it.
std::string_view NextToken(std::string_view text, bool bEqualsIsToken, int& nPos, bool& bEnd) {
    bEnd = false;
    const int n = static_cast<int>(text.size());
    if (nPos < 0)
        nPos = 0;
    while (nPos < n && (text[nPos] == ' ' || text[nPos] == '\t'))
        ++nPos;
    if (nPos >= n) {
        bEnd = true;
        return std::string_view();
    }
    const char ch = text[nPos];
    if (ch == ',' || ch == ';' || (bEqualsIsToken && ch == '=')) {
        ++nPos;
        return text.substr(nPos - 1, 1);
    }
    if (ch == '"') {
        const size_t start = static_cast<size_t>(nPos) + 1;
        const size_t close = text.find('"', start);
        if (close == std::string_view::npos) {
            nPos = n;
            return text.substr(start);
        }
        nPos = static_cast<int>(close) + 1;
        return text.substr(start, close - start);
    }
    const int nStart = nPos;
    while (nPos < n && !IsWordEnd(text[nPos], bEqualsIsToken))
        ++nPos;
    return text.substr(static_cast<size_t>(nStart), static_cast<size_t>(nPos - nStart));
}

} // namespace

void NerHttpNextParamToken(CStringA& sToken, const CStringA& sText, bool bEqualsIsToken, int& nPos,
                           bool& bEnd) {
    sToken = StringOf(NextToken(ViewOf(sText), bEqualsIsToken, nPos, bEnd));
}

int32_t NerHttpAuthKindOfScheme(const CStringA& sName) {
    static const struct {
        const char* pszName;
        int32_t nKind;
    } kKinds[] = {{"basic", kNerHttpAuthBasic},   {"digest", kNerHttpAuthDigest},
                  {"ntlm", kNerHttpAuthNtlm},     {"passport1.4", kNerHttpAuthPassport},
                  {"nermd5", kNerHttpAuthNerMd5}, {"nerauth", kNerHttpAuthNerAuth}};
    for (const auto& k : kKinds)
        if (sName.CompareNoCase(k.pszName) == 0)
            return k.nKind;
    return -1;
}

namespace {

// Reads the name=value list of one challenge. Returns true when another scheme name follows
// (nPos is on it), false at the end of the value or on a fault (bFault set).
bool ReadParams(std::string_view value, NerHttpAuthScheme& scheme, int& nPos, bool& bFault, DWORD& eErr,
                CStringW& sErr) {
    int nRemembered = -1;
    bool bEnd = false;
    for (;;) {
        const std::string_view name = NextToken(value, true, nPos, bEnd);
        if (bEnd)
            return false;
        if (name == ";")
            return true;
        std::string_view tok = NextToken(value, true, nPos, bEnd);
        if (bEnd || tok != "=") {
            // After "name=value," a word without "=" names the next challenge of the line.
            if (nRemembered >= 0 && (bEnd || (tok != "," && tok != ";"))) {
                nPos = nRemembered;
                return true;
            }
            Fail(kNerErrKindBadData, u"bad = after name", eErr, sErr);
            bFault = true;
            return false;
        }
        const std::string_view val = NextToken(value, true, nPos, bEnd);
        if (bEnd) {
            Fail(kNerErrKindBadData, u"bad token after name =", eErr, sErr);
            bFault = true;
            return false;
        }
        scheme.m_params[StringOf(name)] = StringOf(val);
        tok = NextToken(value, true, nPos, bEnd);
        if (bEnd)
            return false;
        if (tok == ";")
            return true;
        if (tok != ",") {
            Fail(kNerErrKindBadData, u"no , after name=value", eErr, sErr);
            bFault = true;
            return false;
        }
        nRemembered = nPos;
    }
}

// The scheme name as the map keeps it: trimmed, in lower case.
CStringA SchemeNameOf(std::string_view token) {
    CStringA name = StringOf(token);
    name.Trim();
    name.MakeLower();
    return name;
}

} // namespace

bool NerHttpParseAuthHeader(const CStringA& sValue, NerHttpAuthSchemes& schemes, int32_t& nKind,
                            bool bCredentials, DWORD& eErr, CStringW& sErr) {
    schemes.RemoveAll();
    nKind = kNerHttpAuthNone;
    if (sValue.IsEmpty()) {
        Fail(kNerErrKindServerAuth, u"no auth header", eErr, sErr);
        return false;
    }
    const std::string_view value = ViewOf(sValue);
    int nPos = 0;
    bool bEnd = false;
    for (;;) {
        const std::string_view token = NextToken(value, false, nPos, bEnd);
        if (bEnd)
            break;
        if (token == ";" || token == ",")
            continue; // an empty challenge between separators
        const CStringA sTok = SchemeNameOf(token);
        NerHttpAuthScheme& scheme = schemes[sTok];
        scheme.m_sNameA = sTok;
        scheme.m_sDataA.Empty();
        if (bCredentials && (sTok == "basic" || sTok == "nermd5")) {
            const std::string_view data = NextToken(value, false, nPos, bEnd);
            if (bEnd)
                break;
            scheme.m_sDataA = StringOf(data);
            continue;
        }
        if (sTok == "ntlm" || sTok == "negotiate" || sTok == "kerberos") {
            const std::string_view data = NextToken(value, false, nPos, bEnd);
            if (!bEnd && data != ";")
                scheme.m_sDataA = StringOf(data);
            if (!bEnd && data == ";")
                continue;
            break;
        }
        bool bFault = false;
        if (!ReadParams(value, scheme, nPos, bFault, eErr, sErr)) {
            if (bFault)
                return false;
            break;
        }
    }
    if (schemes.IsEmpty()) {
        Fail(kNerErrKindServerAuth, u"no authentication methods", eErr, sErr);
        return false;
    }
    int nBest = -1;
    POSITION pos = schemes.GetStartPosition();
    while (pos != nullptr) {
        const auto* pPair = schemes.GetNext(pos);
        const int32_t k = NerHttpAuthKindOfScheme(pPair->m_key);
        // A client cannot answer the system's own schemes; a server reading credentials can.
        if (!bCredentials && (k == kNerHttpAuthNerMd5 || k == kNerHttpAuthNerAuth))
            continue;
        const int w = WeightOfKind(k);
        if (w > nBest) {
            nBest = w;
            nKind = k;
        }
    }
    return true;
}

void NerHttpAppendQuoted(CStringA& sOut, const CStringA& sValue) {
    for (int i = 0; i < sValue.GetLength(); ++i) {
        const char ch = sValue[i];
        if (ch == '\\' || ch == '"')
            sOut.AppendChar('\\');
        sOut.AppendChar(ch);
    }
}

bool NerHttpDigestSession::OnChallenge(const NerHttpAuthSchemes& schemes, const CStringW& sUserId,
                                       const CStringW& sPasswd, bool& bStale, DWORD& eErr, CStringW& sErr) {
    Reset();
    bStale = false;
    const auto* pPair = schemes.Lookup(CStringA("digest"));
    NerHttpAuthScheme empty;
    const NerHttpAuthScheme& scheme = pPair != nullptr ? pPair->m_value : empty;
    const CStringA sUserA = NerWideToUtf8(sUserId);
    const CStringA sRealmA = ParamOf(scheme, "realm");
    const CStringA sNonceA = ParamOf(scheme, "nonce");
    const CStringA sOpaqueA = ParamOf(scheme, "opaque");
    if (HasLineBreakOrNul(sUserId) || HasLineBreakOrNul(sRealmA) || HasLineBreakOrNul(sNonceA) ||
        HasLineBreakOrNul(sOpaqueA)) {
        Fail(kNerErrKindGeneral, u"Digest user name or challenge holds CR, LF or NUL", eErr, sErr);
        return false;
    }
    m_sRealmA = sRealmA;
    m_sNonceA = sNonceA;
    m_sOpaqueA = sOpaqueA;
    m_bMd5Sess = ParamOf(scheme, "algorithm").CompareNoCase("MD5-sess") == 0;
    // A challenge without qop expects the answer of the first Digest form, with neither client
    // nonce nor count; answering it with qop=auth gives a response such a server cannot check.
    const CStringA sQopA = ParamOf(scheme, "qop");
    m_nQop = sQopA.IsEmpty() ? 0 : sQopA.CompareNoCase("auth-int") == 0 ? 2 : 1;
    bStale = ParamOf(scheme, "stale").CompareNoCase("true") == 0;
    CStringA sMix = m_sNonceA;
    sMix.AppendCString(kCNonceSalt);
    m_sCNonceA = NerMd5Hex(sMix).Left(8);
    CStringA sA1 = sUserA;
    sA1.AppendChar(':');
    sA1.AppendString(m_sRealmA);
    sA1.AppendChar(':');
    sA1.AppendString(NerWideToUtf8(sPasswd));
    m_sSessKeyA = NerMd5Hex(sA1);
    if (m_bMd5Sess) {
        CStringA sSess;
        sSess.Format("%s:%s:%s", m_sSessKeyA.GetString(), m_sNonceA.GetString(), m_sCNonceA.GetString());
        m_sSessKeyA = NerMd5Hex(sSess);
    }
    return true;
}

CStringA& NerHttpDigestSession::BuildAuthorization(CStringA& sLine, const CStringA& sMethodA,
                                                   const CStringA& sUriA, const CStringW& sUserId) {
    if (m_sSessKeyA.IsEmpty())
        NerAssertReport(__FILE__, __LINE__, 0, u"!m_sSessKeyA.IsEmpty()", 1);
    CStringA sA2;
    sA2.Format("%s:%s", sMethodA.GetString(), sUriA.GetString());
    const CStringA sHa2 = NerMd5Hex(sA2);
    CStringA sResp;
    if (m_nQop != 0) {
        ++m_nNonceCount;
        sResp.Format("%s:%s:%08x:%s:auth:%s", m_sSessKeyA.GetString(), m_sNonceA.GetString(), m_nNonceCount,
                     m_sCNonceA.GetString(), sHa2.GetString());
    } else {
        sResp.Format("%s:%s:%s", m_sSessKeyA.GetString(), m_sNonceA.GetString(), sHa2.GetString());
    }
    const CStringA sResponse = NerMd5Hex(sResp);
    auto quoted = [&sLine](const char* pszName, const CStringA& sValue) {
        sLine.AppendCString(pszName);
        sLine.AppendChar('"');
        NerHttpAppendQuoted(sLine, sValue);
        sLine.AppendChar('"');
    };
    sLine = "Authorization: Digest ";
    quoted("username=", NerWideToUtf8(sUserId));
    quoted(",realm=", m_sRealmA);
    quoted(",uri=", sUriA);
    sLine.AppendCString(m_bMd5Sess ? ",algorithm=MD5-sess" : ",algorithm=MD5");
    quoted(",nonce=", m_sNonceA);
    if (m_nQop != 0)
        quoted(",cnonce=", m_sCNonceA);
    if (!m_sOpaqueA.IsEmpty())
        quoted(",opaque=", m_sOpaqueA);
    if (m_nQop != 0) {
        CStringA sNc;
        sNc.Format(",qop=auth,nc=%08x", m_nNonceCount);
        sLine.AppendString(sNc);
    }
    quoted(",response=", sResponse);
    sLine.AppendCString("\r\n");
    return sLine;
}

} // namespace NER
