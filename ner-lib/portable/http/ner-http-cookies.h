// Cookies of the HTTP client: the cookie record, the container that holds a response's
// Set-Cookie lines and a map of cookies by name (a transaction's response cookies, a
// connection's cookie jar), their Tic form, the cookie file of a site (a gzip stream of the
// jar's Tic record), and the token reader of Set-Cookie values.
//
// The Tic form of a jar is "[m(" followed, for every cookie, by a line feed and the cookie's
// record "[n<name>p<path>m<value>d<domain>]" (each a Tic string), then ")]". The reader takes
// the members of a record in any order and skips letters it does not know; a jar that names a
// cookie twice is refused.
//
// Threads: a container belongs to its transaction or connection; nothing here is shared.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

class CNerStream;

class CNerHttpCookie {
public:
    // "[", "n" name, "p" path, "m" value, "d" domain, "]".
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // A record "[...]": n, m, p and d into the four texts, other members skipped.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);

    CStringA m_sNameA;
    CStringA m_sValueA;
    CStringA m_sPathA;
    CStringA m_sDomainA; // lower case, without surrounding dots
    // Kept in memory only: the host and port that set the cookie (a cookie without Domain goes
    // back to that origin alone; port 0 stands for any) and its Secure attribute (sent over TLS
    // only). A loader of a site file gives its cookies the origin they were loaded for. A Secure
    // cookie is never written to a site file, which has no place for the flag: read back without
    // it, it would go out over plain HTTP.
    CStringA m_sHostA;
    int32_t m_nPort = 0;
    bool m_bSecure = false;
};

class NerHttpCookieJar {
public:
    NerHttpCookieJar() : m_cookies(17, 0.75f, 0.25f, 2.25f, 10) {}

    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // Reads a jar written by PutTic; its "m" member replaces the cookies held. A cookie named
    // twice fails with "key already in Key Map: CNerHttpCookie: <name>" (kind 6), the cookies
    // read before it kept.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // The jar of a cookie file (a gzip stream). A file that cannot be opened fails with
    // "Cannot open file: <path>: <reason>" (kind 6) and leaves the jar as it was.
    bool LoadFromFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr);
    // Gives every cookie held the origin it was loaded for.
    void SetOrigin(const CStringA& sHostA, int32_t nPort);
    // Writes the jar whole as a cookie file (a gzip stream of its Tic record) through a private
    // temporary that is synced and renamed, mode 0600, so a reader never sees half a file and no
    // other user can read the cookies. Fails with "Cannot write file: <path>: <reason>" (kind 6).
    bool SaveToFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) const;

    // Parses the Set-Cookie lines of a response from sHostA into the map; sFirstDomainA gets
    // the first Domain attribute read. Malformed text never fails: the parsing of that line
    // stops and the cookies read so far count. Secure and HttpOnly do not end a line, so a
    // Path after them still counts.
    void ParseSetCookies(CStringA& sFirstDomainA, const CStringA& sHostA, int32_t nPort = 0);
    // Stores a copy of every cookie of the other container; bChanged tells whether a cookie
    // already held got another value (a new cookie alone does not count as a change).
    void MergeFrom(const NerHttpCookieJar& other, bool& bChanged);
    // Appends "Cookie: ...\r\n" with the cookies that may go to this request: a cookie without
    // Domain only to the host and port that set it (nPort 0: any port), one with Domain only to that domain
    // and the hosts under it when the domain lies within the host's registrable domain; only under its Path;
    // a Secure one only over TLS. Nothing is appended when no cookie qualifies.
    void AppendCookieLine(CStringA& sHeaders, const CStringA& sHostA, const CStringA& sTargetA, bool bTls,
                          int32_t nPort = 0) const;

    CNerList<CStringA> m_setCookieLines; // the Set-Cookie values of a response, in arrival order
    CNerMap<CStringA, CNerHttpCookie> m_cookies;
};

// The folder of the sites' cookie files, set by the file-system layer's start-up; empty (as in a
// program that never sets it) turns cookie files off.
void NerHttpSetCookieFolder(const CStringW& sFolder);
CStringW NerHttpGetCookieFolder();

// The next token of a Set-Cookie value from position on: blanks (spaces, tabs) are skipped; at
// the end the end flag is set and the token is empty; ";" is a token, and so is "=" when
// equals is a separator; any other token runs to the end, a ";" or (in that mode) an "=", its
// inner and trailing blanks included, and the position stays on the character that ended it.
CStringA NerHttpCookieToken(CStringA& sToken, const CStringA& sText, bool bEqualsIsSeparator, int& nPos,
                            bool& bEnd);

} // namespace NER

using NER::CNerHttpCookie;
using NER::NerHttpCookieJar;
using NER::NerHttpCookieToken;
using NER::NerHttpGetCookieFolder;
using NER::NerHttpSetCookieFolder;
