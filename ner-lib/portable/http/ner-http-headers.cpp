#include "portable/http/ner-http-headers.h"

#include <string>

#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

CStringA LowerA(const CStringA& text) {
    CStringA lower = text;
    lower.MakeLower();
    return lower;
}

// Keys whose values never reach a log: credentials, cookies and the system's own secrets.
bool IsSecretKey(const CStringA& key) {
    static const char* const kSecret[] = {"proxy-authorization", "cookie",    "set-cookie", "password",
                                          "sys-user-pwd",        "otp-value", "ticket",     "pass-hash"};
    for (const char* secret : kSecret)
        if (key == secret)
            return true;
    return false;
}

// In a request head text: a name (with its colon) and the form its whole line is cut to.
struct MaskedLine {
    const char* name;
    const char* shown;
};
constexpr MaskedLine kMaskedLines[] = {
    {"www-authenticate:", "www-auth: ..."},
    {"authorization:", "auth: ..."},
    {"ticket:", "ticket: ..."},
    {"cookie:", "cookie: ..."},
    {"password:", "password: ..."},
    {"sys-user-pwd:", "sys-user-pwd: ..."},
    {"otp-value:", "otp-value: ..."},
    {"pass-hash:", "pass-hash: ..."},
};

// Every occurrence of the name, whatever its case, up to the end of its line (the CR LF stays)
// becomes the shown text. The search goes on after the shown text, which may hold the name.
void MaskLines(CStringA& text, const MaskedLine& masked) {
    int at = 0;
    for (;;) {
        at = NerFindExA(text, masked.name, at, false, false);
        if (at < 0)
            return;
        int end = text.Find("\r\n", at);
        if (end < 0)
            end = text.GetLength();
        text = text.Left(at) + masked.shown + text.Mid(end);
        at += static_cast<int>(std::char_traits<char>::length(masked.shown));
    }
}

} // namespace

void NerHttpHeaderMap::Add(const CStringA& sName, const CStringA& sValue) {
    const CStringA key = LowerA(sName);
    if (CPair* pPair = Lookup(key)) {
        pPair->m_value.m_sValueA += "; ";
        pPair->m_value.m_sValueA += sValue;
        return;
    }
    SetAt(key, NerHttpHeaderEntry{sName, sValue});
}

CStringA NerHttpHeaderMap::Get(const CStringA& sLowerName) const {
    // Servers ask a request's headers many times each: only the value is shared out, the entry
    // is not copied to get at it.
    const CPair* pPair = Lookup(sLowerName);
    return pPair != nullptr ? pPair->m_value.m_sValueA : CStringA();
}

void NerHttpHeaderMap::AppendLogText(CStringA& sText) const {
    for (POSITION pos = GetStartPosition(); pos != nullptr;) {
        const CPair* pPair = GetNext(pos);
        const CStringA& key = pPair->m_key;
        if (key == "cache-control" || key == "pragma" || key == "date" || key == "host")
            continue;
        if (key == "authorization")
            sText += "auth=...|";
        else if (IsSecretKey(key))
            sText.AppendFormat("%s=...|", key);
        else
            sText.AppendFormat("%s=%s|", key, NerEscapeNonPrintableA(pPair->m_value.m_sValueA));
    }
}

void NerHttpHeaderMap::AppendLines(CStringA& sText) const {
    for (POSITION pos = GetStartPosition(); pos != nullptr;) {
        const CPair* pPair = GetNext(pos);
        if (!pPair->m_value.m_sValueA.IsEmpty())
            sText.AppendFormat("%s: %s\r\n", pPair->m_value.m_sNameA, pPair->m_value.m_sValueA);
    }
}

void NerHttpAppendHeaderLine(CStringA& sText, const CStringA& sName, const CStringA& sValue) {
    if (sName.IsEmpty() || sValue.IsEmpty())
        return;
    sText.AppendFormat("%s: %s\r\n", sName, sValue);
}

void NerHttpHeaderLogText(const CStringA& sHeaders, const NerHttpHeaderMap& extra, int64_t n64BodyLen,
                          CStringA& sText, CStringA& sBodyText) {
    CStringA text = LowerA(sHeaders);
    for (POSITION pos = extra.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = extra.GetNext(pos);
        if (!pPair->m_value.m_sValueA.IsEmpty())
            text.AppendFormat("%s: %s\r\n", pPair->m_key, pPair->m_value.m_sValueA);
    }
    for (const MaskedLine& masked : kMaskedLines)
        MaskLines(text, masked);
    text.Replace("\r\n", "|");
    sText = NerEscapeNonPrintableA(text);
    sBodyText = NerHttpBodyLengthText(n64BodyLen);
}

CStringA NerHttpBodyLengthText(int64_t n64Length) {
    if (n64Length == -1)
        return "[unknown]";
    if (n64Length == -2)
        return "[chunked]";
    CStringA text;
    text.Format("%lld", static_cast<long long>(n64Length));
    return text;
}

} // namespace NER
