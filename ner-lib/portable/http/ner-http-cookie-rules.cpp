// Set-Cookie parsing, the merge into a connection's jar, and which cookies a request carries.
#include "portable/http/ner-http-cookies.h"

#include <cstring>

#include "platform/atomicfile.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/http/ner-http-site.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool IsIgnoredAttribute(const CStringA& sName) {
    for (const char* p : {"comment", "max-age", "version", "httponly", "secure", "expires"})
        if (sName.CompareNoCase(p) == 0)
            return true;
    return false;
}

// One Set-Cookie line into the map.
void ParseLine(const CStringA& sLine, CNerMap<CStringA, CNerHttpCookie>& cookies, CStringA& sFirstDomainA,
               const CStringA& sHostA, int32_t nPort) {
    CNerHttpCookie* pCurrent = nullptr;
    int nPos = 0;
    bool bEnd = false;
    CStringA sName, sTok, sValue, sSep;
    for (;;) {
        NerHttpCookieToken(sName, sLine, true, nPos, bEnd);
        if (bEnd)
            return;
        sName.TrimRight();
        NerHttpCookieToken(sTok, sLine, true, nPos, bEnd);
        if (bEnd || sTok != "=") {
            // An attribute without a value: Secure is kept, any other is passed over.
            if (pCurrent != nullptr && sName.CompareNoCase("secure") == 0)
                pCurrent->m_bSecure = true;
            if (!bEnd && sTok == ";")
                continue;
            return;
        }
        NerHttpCookieToken(sValue, sLine, false, nPos, bEnd);
        if (bEnd)
            return;
        if (sValue == ";") {
            sValue.Empty();
            sSep = ";";
        } else {
            NerHttpCookieToken(sSep, sLine, true, nPos, bEnd);
        }
        if (IsIgnoredAttribute(sName)) {
        } else if (sName.CompareNoCase("path") == 0) {
            if (pCurrent != nullptr)
                pCurrent->m_sPathA = sValue;
        } else if (sName.CompareNoCase("domain") == 0) {
            CStringA sDomain = sValue;
            sDomain.MakeLower();
            sDomain.Trim();
            sDomain.TrimLeft('.');
            sDomain.TrimRight('.');
            if (!sDomain.IsEmpty() && pCurrent != nullptr)
                pCurrent->m_sDomainA = sDomain;
            if (!sDomain.IsEmpty() && sFirstDomainA.IsEmpty())
                sFirstDomainA = sDomain;
        } else {
            CNerHttpCookie& cookie = cookies[sName];
            cookie.m_sNameA = sName;
            cookie.m_sValueA = sValue;
            cookie.m_sHostA = sHostA;
            cookie.m_nPort = nPort;
            cookie.m_bSecure = false;
            pCurrent = &cookie;
        }
        if (sSep != ";")
            return;
    }
}

// The host equals the domain or lies under it.
bool DomainMatches(const CStringA& sHost, const CStringA& sDomain) {
    if (sHost.CompareNoCase(sDomain.GetString()) == 0)
        return true;
    return sHost.GetLength() > sDomain.GetLength() &&
           sHost.Mid(sHost.GetLength() - sDomain.GetLength()).CompareNoCase(sDomain.GetString()) == 0 &&
           sHost[sHost.GetLength() - sDomain.GetLength() - 1] == '.';
}

bool PathMatches(const CStringA& sRequestPath, const CStringA& sCookiePath) {
    if (sCookiePath.IsEmpty() || sRequestPath == sCookiePath)
        return true;
    // Compared by length, not as a C text: a peer's path may hold a NUL, and a prefix shorter
    // than the cookie's path must not send the index past the request's end.
    const int nCookie = sCookiePath.GetLength();
    if (sRequestPath.GetLength() <= nCookie || sRequestPath.Left(nCookie) != sCookiePath)
        return false;
    return sCookiePath[nCookie - 1] == '/' || sRequestPath[nCookie] == '/';
}

} // namespace

bool NerHttpCookieJar::SaveToFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const {
    // A site file serves every host of the site and has no place for the host that set a cookie:
    // a cookie without Domain is written with its host as the domain, so that read back it still
    // goes to that host (and those under it) only, not to every host of the site.
    NerHttpCookieJar written;
    for (POSITION pos = m_cookies.GetStartPosition(); pos != nullptr;) {
        CNerHttpCookie cookie = m_cookies.GetNext(pos)->m_value;
        if (cookie.m_sDomainA.IsEmpty() && !cookie.m_sHostA.IsEmpty()) {
            cookie.m_sDomainA = cookie.m_sHostA;
            cookie.m_sDomainA.MakeLower();
        }
        written.m_cookies.SetAt(cookie.m_sNameA, cookie);
    }
    CStringA sBytes;
    auto* pInner = new CNerStringStream(&sBytes);
    CNerGzipStream gzip;
    gzip.SetInner(pInner);
    if (!pInner->Open(false, eErr, sErr) || !gzip.Open(false, eErr, sErr) ||
        !written.PutTic(gzip, eErr, sErr) || !gzip.Close(eErr, sErr))
        return false;
    CStringA sNative;
    if (!NerPathToNative(sPath, sNative, eErr, sErr))
        return false;
    NerAtomicWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    const int nErrno = NerWriteFileAtomic(sNative.GetString(), sBytes.GetString(),
                                          static_cast<size_t>(sBytes.GetLength()), options);
    if (nErrno != 0) {
        sErr = u"Cannot write file: " + sPath + u": " + NerUtf8ToWide(std::strerror(nErrno));
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

void NerHttpCookieJar::ParseSetCookies(CStringA& sFirstDomainA, const CStringA& sHostA, int32_t nPort) {
    sFirstDomainA.Empty();
    POSITION pos = m_setCookieLines.GetHeadPosition();
    while (pos != nullptr)
        ParseLine(m_setCookieLines.GetNext(pos), m_cookies, sFirstDomainA, sHostA, nPort);
}

void NerHttpCookieJar::MergeFrom(const NerHttpCookieJar& other, bool& bChanged) {
    bChanged = false;
    POSITION pos = other.m_cookies.GetStartPosition();
    while (pos != nullptr) {
        const auto* pPair = other.m_cookies.GetNext(pos);
        const auto* pHeld = m_cookies.Lookup(pPair->m_key);
        if (pHeld != nullptr && !(pHeld->m_value.m_sValueA == pPair->m_value.m_sValueA))
            bChanged = true;
        m_cookies[pPair->m_key] = pPair->m_value;
    }
}

void NerHttpCookieJar::AppendCookieLine(CStringA& sHeaders, const CStringA& sHostA, const CStringA& sTargetA,
                                        bool bTls, int32_t nPort) const {
    CStringA sHost = sHostA;
    sHost.MakeLower();
    const int nQuery = sTargetA.FindOneOf("?#");
    CStringA sPath = nQuery < 0 ? sTargetA : sTargetA.Left(nQuery);
    if (sPath.IsEmpty())
        sPath = "/";
    CStringA sSite; // the registrable domain of the host, computed when a Domain needs it
    bool bSiteKnown = false;
    CStringA sLine;
    POSITION pos = m_cookies.GetStartPosition();
    while (pos != nullptr) {
        const CNerHttpCookie& c = m_cookies.GetNext(pos)->m_value;
        if (c.m_bSecure && !bTls)
            continue;
        if (c.m_sDomainA.IsEmpty()) {
            if (c.m_sHostA.IsEmpty() || c.m_sHostA.CompareNoCase(sHost.GetString()) != 0)
                continue;
            if (c.m_nPort != 0 && nPort != 0 && c.m_nPort != nPort)
                continue;
        } else {
            // The Domain must cover the host that set it, or any host could plant cookies on
            // another site.
            if (!DomainMatches(sHost, c.m_sDomainA) || !DomainMatches(c.m_sHostA, c.m_sDomainA))
                continue;
            if (!bSiteKnown) {
                const CStringW sUrl = CStringW(u"http://") + NerUtf8ToWide(sHost);
                sSite = NerWideToUtf8(NerGetUrlSiteName(sUrl, true, false, false, false));
                bSiteKnown = true;
            }
            // A Domain wider than the host's registrable domain (a public suffix) is not honoured.
            if (!DomainMatches(c.m_sDomainA, sSite))
                continue;
        }
        if (!PathMatches(sPath, c.m_sPathA))
            continue;
        if (!sLine.IsEmpty())
            sLine.AppendCString("; ");
        sLine.AppendString(c.m_sNameA);
        sLine.AppendChar('=');
        sLine.AppendString(c.m_sValueA);
    }
    if (!sLine.IsEmpty()) {
        sHeaders.AppendCString("Cookie: ");
        sHeaders.AppendString(sLine);
        sHeaders.AppendCString("\r\n");
    }
}

} // namespace NER
