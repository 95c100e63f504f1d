/*
 * Writes cookies and jars as Tic records, reads them back, loads a site's cookie file and cuts
 * Set-Cookie text into tokens. A load runs from LoadFromFile through the jar's GetTic to one
 * cookie GetTic per list entry. Host, port and the Secure flag are not in the record, so SetOrigin
 * has to follow a load: AppendCookieLine passes over a cookie whose host is empty. The cookie
 * folder is one setting for the whole process, read and written under a mutex.
 */
#include "portable/http/ner-http-cookies.h"

#include <mutex>

#include "portable/formats/ner-stream-layers.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

bool PutTagged(CNerStream& s, char tag, const CStringA& value, DWORD& eErr, CStringW& sErr) {
    return s.PutChar(static_cast<BYTE>(tag), eErr, sErr) && s.PutTicStringA(value, eErr, sErr);
}

} // namespace

bool CNerHttpCookie::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    return s.PutChar('[', eErr, sErr) && PutTagged(s, 'n', m_sNameA, eErr, sErr) &&
           PutTagged(s, 'p', m_sPathA, eErr, sErr) && PutTagged(s, 'm', m_sValueA, eErr, sErr) &&
           PutTagged(s, 'd', m_sDomainA, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

// Fields the record does not name keep what they held, so the jar reads each entry into a fresh
// cookie.
bool CNerHttpCookie::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'n':
            return NerTixRead(s.GetTicStringA(tag, m_sNameA, eErr, sErr));
        case 'm':
            return NerTixRead(s.GetTicStringA(tag, m_sValueA, eErr, sErr));
        case 'p':
            return NerTixRead(s.GetTicStringA(tag, m_sPathA, eErr, sErr));
        case 'd':
            return NerTixRead(s.GetTicStringA(tag, m_sDomainA, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
}

bool NerHttpCookieJar::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("[m(", eErr, sErr))
        return false;
    for (POSITION pos = m_cookies.GetStartPosition(); pos != nullptr;) {
        const auto* pPair = m_cookies.GetNext(pos);
        if (pPair->m_value.m_bSecure)
            continue;
        if (!s.PutChar('\n', eErr, sErr) || !pPair->m_value.PutTic(s, eErr, sErr))
            return false;
    }
    return s.PutString(")]", eErr, sErr);
}

bool NerHttpCookieJar::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        if (tag != 'm')
            return NerTixKey::Unknown;
        // Cleared on reaching the list, so a record without this member leaves the held cookies
        // alone.
        m_cookies.RemoveAll();
        return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
            CNerHttpCookie cookie;
            if (!cookie.GetTic(s, eErr, sErr))
                return false;
            // Looked up before storing, so the first cookie of that name stays in the jar when the
            // read fails.
            if (m_cookies.Lookup(cookie.m_sNameA) != nullptr) {
                sErr = u"key already in Key Map: CNerHttpCookie: ";
                sErr += CStringW(cookie.m_sNameA);
                eErr = kNerErrKindGeneral;
                return false;
            }
            m_cookies.SetAt(cookie.m_sNameA, cookie);
            return true;
        }));
    });
}

bool NerHttpCookieJar::LoadFromFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr stream;
    // The open reports into its own variables, so its text can follow the path in the final
    // message and its kind is replaced by the general one.
    CStringW sOpenErr;
    DWORD eOpen = 0;
    if (!NerOpenReadStream(sPath, true, CStringA(), stream, eOpen, sOpenErr) || !stream) {
        sErr = u"Cannot open file: " + sPath + u": " + sOpenErr;
        eErr = kNerErrKindGeneral;
        return false;
    }
    return GetTic(*stream, eErr, sErr);
}

void NerHttpCookieJar::SetOrigin(const CStringA& sHostA, int32_t nPort) {
    for (POSITION pos = m_cookies.GetStartPosition(); pos != nullptr;) {
        CNerHttpCookie& cookie = m_cookies.GetNext(pos)->m_value;
        cookie.m_sHostA = sHostA;
        cookie.m_nPort = nPort;
    }
}

namespace {

std::mutex g_cookieFolderLock;
CStringW g_sCookieFolder;

} // namespace

void NerHttpSetCookieFolder(const CStringW& sFolder) {
    std::lock_guard<std::mutex> guard(g_cookieFolderLock);
    g_sCookieFolder = sFolder;
}

CStringW NerHttpGetCookieFolder() {
    std::lock_guard<std::mutex> guard(g_cookieFolderLock);
    // The return value is copied while the guard is still held.
    return g_sCookieFolder;
}

// For "a=x=y; Path=/" ParseLine gets "a" and "=", then asks without the equals separator and gets
// "x=y" whole, then ";". A token that reaches the end of the text leaves bEnd false; the next call
// reports the end.
CStringA NerHttpCookieToken(CStringA& sToken, const CStringA& sText, bool bEqualsIsSeparator, int& nPos,
                            bool& bEnd) {
    const int length = sText.GetLength();
    bEnd = false;
    while (nPos < length && (sText[nPos] == ' ' || sText[nPos] == '\t'))
        ++nPos;
    if (nPos >= length) {
        bEnd = true;
        sToken.Empty();
        return sToken;
    }
    const char c = sText[nPos];
    if (c == ';' || (bEqualsIsSeparator && c == '=')) {
        sToken = CStringA(&c, 1);
        ++nPos;
        return sToken;
    }
    const int start = nPos;
    while (nPos < length && sText[nPos] != ';' && !(bEqualsIsSeparator && sText[nPos] == '='))
        ++nPos;
    sToken = sText.Mid(start, nPos - start);
    return sToken;
}

} // namespace NER
